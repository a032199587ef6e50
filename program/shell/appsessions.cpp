// The session table of a main window: sessions in tab order, the current
// session, creating, switching, reordering, shutting down and deleting
// sessions, the broadcasts over all of them, and the holder that keeps a
// session alive while code uses it.
#include "program/shell/app.h"

#include "program/shell/chatbar.h"
#include "program/shell/qor.h"
#include "program/shell/tabs.h"
#include "program/shell/thumbnails.h"
#include "program/scripting/rexxscript.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// CURRENTSESSIONPTR

CURRENTSESSIONPTR::CURRENTSESSIONPTR(APP& app)
{
    // The current session is read and counted under SessionLock, so no table change made elsewhere
    // under that lock can come between the read and AddUse.
    MUTEXLOCK lock(app.SessionLock);
    Retain(app.CurrentSession.load());
}

// Retain does not let go of what was held before. Callers either start empty or call Release
// first, as operator= does.
void CURRENTSESSIONPTR::Retain(SESSION* session)
{
    Session = session;
    if (Session)
        Session->AddUse();
}

// The pointer is cleared, so a second Release drops no further use.
void CURRENTSESSIONPTR::Release()
{
    if (Session)
        Session->ReleaseUse();
    Session = nullptr;
}

CURRENTSESSIONPTR& CURRENTSESSIONPTR::operator=(SESSION* session)
{
    // Assigning the session already held keeps its one use, rather than releasing it and taking it
    // again.
    if (session == Session)
        return *this;
    Release();
    Retain(session);
    return *this;
}

// ---------------------------------------------------------------------------
// Creating and closing

int APP::NewSession(char const* profile, char const* keymap, char const* translation, CURRENTSESSIONPTR* holder,
                    int colour, signed char background, wchar_t const* title, char const* connect,
                    char const* script)
{
    LOGIT("APP::NewSession fnsessionprofile= %s, fnkeymapfile= %s, fntranslatefile= %s, idxcolor= %d\n",
          profile ? profile : "<NULL>", keymap ? keymap : "<NULL>", translation ? translation : "<NULL>", colour);
    LOGIT("APP::NewSession title= %ls, connectstring= %s, startupscript= %s\n", title ? title : L"<NULL>",
          connect ? "<given>" : "<NULL>", script ? script : "<NULL>");
    // A profile name that starts with '<' is refused and treated as none, so Standard.qor is
    // loaded instead.
    if (!VCHECK(profile == nullptr || profile[0] != '<', "fnsessionprofile==NULL || fnsessionprofile[0]!='<'",
                profile))
        profile = nullptr;
    // When the table is full, the holder is emptied so the caller sees no session, and the result
    // is 0.
    if (GetNumSessions() >= MAXSESSIONS) {
        if (holder)
            holder->Release();
        return 0;
    }
    // The lock is held for the rest of the creation, including loading the profile and opening the
    // device.
    MUTEXLOCK lock(SessionLock);
    int const newIdx = NumSessions;
    SIZE const client = GetClientSize();
    // The session's rectangle is at least 1x1 even when the client area has no size.
    SESSION* session = MakeSession(RECT{0, 0, std::max<int>(client.cx, 1), std::max<int>(client.cy, 1)});
    // The slot takes the session's first use; NumSessions counts it only after this.
    SessionTable[static_cast<size_t>(newIdx)].Retain(session);
    ++NumSessions;
    // The new session's window stays hidden until it becomes the current
    // one.
    session->Show(false);

    // An empty title or profile counts as none. A missing or empty keymap or translation falls
    // back to the standard file.
    if (title && !*title)
        title = nullptr;
    if (profile && !*profile)
        profile = nullptr;
    if (!keymap || !*keymap)
        keymap = "Standard.qky";
    if (!translation || !*translation)
        translation = "Standard.qtr";

    session->Prof.Load(profile ? profile : "Standard.qor");
    int& emulation = session->Prof.data.ActiveEmulation;
    // The emulation goes through InstalledEmulation and is written back into the profile data, so
    // SetEmulation further down uses the result.
    emulation = InstalledEmulation(session->EmuLayer, emulation);
    // A later start's "/DEV:" and "/EMU:" work on its tab as a first
    // start's on the first one, before the modules are made.
    if (!TabDevice.empty() || !TabEmulation.empty())
        ApplyModuleSwitches(*session, TabDevice.empty() ? nullptr : TabDevice.c_str(),
                            TabEmulation.empty() ? nullptr : TabEmulation.c_str());
    session->RemakeAll();
    session->TermInit();
    session->TermInit2(keymap, translation);

    WSTRING label;
    if (title) {
        session->EmuLayer.SetCustomTitleWide(title);
        label = title;
    } else {
        label = OSYS::GetWideStringFromResource("IDS_UNTITLED");
    }
    int rc = -1;
    // The tab is active at once unless it is a background tab. Its index is checked against newIdx
    // below, which keeps the bar and the table in the same order.
    if (pTabsbar)
        rc = pTabsbar->AddButtonWide(label.Buf(), session, colour, !background);
    // Only a background session whose profile has Dynamic 2 is offered the size of the current
    // session's window.
    if (background && session->Prof.data.Dynamic == 2) {
        CURRENTSESSIONPTR current(*this);
        if (current) {
            SIZE const size = current->CONTROL::GetSize();
            int cx = size.cx, cy = size.cy;
            session->OfferWindow(&cx, &cy, size.cx, size.cy, true);
        }
    }
    // Tabs show from two sessions on, or always when the setting asks for it.
    TabsVisible = NumSessions >= 2 || ProgSettings.data.ShowTabsAlways;
    TrackChanges(false, 0, 0);
    if (pTabsbar)
        VASSERT(rc == newIdx, "rc==newidx", nullptr);
    // The holder takes a second use, so the session outlives the caller's use of it.
    if (holder)
        *holder = session;

    // The device opens for the new tab as it does for the first one; a tab
    // made to run a program (an editor) runs it on the local shell device.
    int dev = session->Prof.data.ActiveDevice;
    // A device index is used only from 0 to 23. Any other index leaves the options empty, and no
    // device opens below.
    std::string options = dev >= 0 && dev < 24 ? session->Prof.data.DeviceOpts[dev] : "";
    // A tab program replaces the profile's device with 11 and options "[11]" plus the program, so
    // "vi notes" gives "[11]vi notes".
    if (!TabProgram.empty()) {
        dev = 11;
        options = "[11]" + TabProgram;
    }
    if (!session->EmuLayer.UpAndRunning())
        session->EmuLayer.SetEmulation(emulation, 0);
    if (!TabProgram.empty()) {
        // The profile's device, opened with its settings, gives way, and
        // what it showed goes with it.
        session->CommLayer.CloseDevice();
        session->CommLayer.PurgeLine(0, 0);
        session->ProcessEvent(8410, 0, nullptr);
    }
    // A tab made for a connection gets its device from the dial.
    bool const dialled = TabProgram.empty() && connect && *connect &&
                         (connect[0] != '^' || NamesAConnection(connect));
    if (dev >= 0 && dev < 24 && !session->CommLayer.Device() && !dialled)
        session->CommLayer.OpenDevice(dev, options.c_str());
    session->CarrierAfterOpen();

    if (script && *script) {
        // The script is copied, cut to the size of the member buffer, because the posted event
        // carries only a pointer to it. With a connect text the script is not posted here.
        snprintf(StartupScriptText, sizeof StartupScriptText, "%s", script);
        if (!connect || !*connect)
            PostEvent(8125, 0, StartupScriptText);
    }
    LOGIT("APP::NewSession before connection\n");
    // "CALL:home" becomes "^CALL=home", "host:23" becomes "^CONNECT=host:23", and a text starting
    // with '^' is used as it stands. The result is cut to 255 characters.
    if (connect && *connect) {
        std::string text;
        if (connect[0] == '^')
            text = connect;
        else if (strncmp(connect, "CALL:", 5) == 0)
            text = std::string("^CALL=") + (connect + 5);
        else
            text = std::string("^CONNECT=") + connect;
        snprintf(ConnectText, 256, "%s", text.c_str());
        session->DoString(ConnectText);
    }
    // The thumbnails are closed only from the main thread.
    if (TARVOAPP::IsMainThread())
        ShowThumbnails(0, 0);
    LOGIT("APP::NewSession done, newidx= %d\n", newIdx);
    return newIdx;
}

int APP::CloseSession(int idx)
{
    LOGIT("APP::CloseSession idx= %d\n", idx);
    MUTEXLOCK lock(SessionLock);
    // A close asked for while another close runs, from events during a shutdown for example,
    // returns 0 and does nothing.
    if (CloseInProgress)
        return 0;
    CloseInProgress = true;
    int rc = 0;
    if (VCHECK(idx >= 0 && idx < NumSessions, "idxsession>=0 && idxsession<this->NumSessions", nullptr)) {
        SESSION* session = SessionTable[static_cast<size_t>(idx)].Get();
        if (VCHECK(!session->IsShuttingDown(), "!psession->IsInShutdown()", nullptr)) {
            ShutdownSession(session);
            // When the current tab closes, its right neighbour becomes current, or its left one
            // when it is the last tab. With three tabs, closing index 2 switches to 1.
            if (session == CurrentSession.load() && NumSessions > 1) {
                int const next = idx + 1 < NumSessions ? idx + 1 : idx - 1;
                // With a tabs bar, the switch goes through activating the tab, and the assert
                // below checks that it happened.
                if (pTabsbar)
                    pTabsbar->Activate(next);
                else
                    SwitchSession(next);
                VASSERT(CurrentSession.load() != session, "this->pCurrentSession!=psession", nullptr);
            }
            DeleteSession(session);
            TabsVisible = NumSessions >= 2 || ProgSettings.data.ShowTabsAlways;
            TrackChanges(false, 0, 0);
            rc = 1;
        }
    }
    CloseInProgress = false;
    LOGIT("APP::CloseSession done, rc= %d\n", rc);
    return rc;
}

void APP::ShutdownSession(SESSION* session)
{
    LOGIT("APP::ShutdownSession psession= %p\n", static_cast<void*>(session));
    // A null session is ignored.
    if (!session)
        return;
    if (TARVOAPP::IsMainThread())
        ShowThumbnails(0, 0);
    MUTEXLOCK lock(SessionLock);
    // The shutdown flag is set first, and then the tab is marked as closing and redrawn at once,
    // before the steps below, which may take time.
    session->SetShuttingDown(true);
    if (pTabsbar) {
        int idx = pTabsbar->FindButton(static_cast<void*>(session));
        if (VCHECK(idx >= 0 && idx < NumSessions, "idxsession>=0 && idxsession<this->NumSessions", nullptr)) {
            pTabsbar->SetButtonClosing(idx, 1);
            pTabsbar->FlushRedraw();
        }
    }
    // The session's script stops (TermCleanup, event 8140, waiting for its
    // thread); the transfer's file I/O stops with its own part.
    session->CommLayer.CloseDevice();
    session->TermCleanup();
    session->RunEventScript("CLOSE");
    session->EmuLayer.Cleanup();
    session->Screen.Cleanup();
}

void APP::DeleteSession(SESSION* session)
{
    LOGIT("APP::DeleteSession psession= %p\n", static_cast<void*>(session));
    MUTEXLOCK lock(SessionLock);
    // The index is looked up under the lock the deletion holds.
    int const idx = FindSessionIdx(session);
    if (!VCHECK(idx != -1, "FALSE", nullptr))
        return;
    LOGIT("APP::DeleteSession for idx= %d\n", idx);
    if (pTabsbar)
        pTabsbar->DeleteButton(idx);
    // The slot gives up its hold; the sessions behind move down with theirs.
    SessionTable[static_cast<size_t>(idx)].Release();
    // Each session behind the deleted one moves one slot down, and the tabs bar must show it at
    // the same new index.
    for (int i = idx; i + 1 < NumSessions; ++i) {
        // The hold moves with the session.
        SessionTable[static_cast<size_t>(i)] = std::move(SessionTable[static_cast<size_t>(i + 1)]);
        SESSION* moved = SessionTable[static_cast<size_t>(i)].Get();
        if (pTabsbar)
            VASSERT(pTabsbar->FindButton(static_cast<void*>(moved)) == i, "idx2==i", nullptr);
    }
    // The session leaves the table and the notices and is hidden, but it is not deleted here:
    // holders may still be using it, so it waits on DeadList.
    --NumSessions;
    Notices.erase(session);
    session->TermDestroy();
    session->Show(false);
    DeadList.push_back(session);
    // Deleted by the queue tick once nothing uses it.
    ArmQueueTick(500);
}

void APP::DeleteDeadSessions()
{
    MUTEXLOCK lock(SessionLock);
    // The index moves on only when an entry stays, since erase moves the rest down.
    for (size_t i = 0; i < DeadList.size();) {
        SESSION* session = DeadList[i];
        // A session is deleted once nothing uses it: no holder, and no
        // handler of its own on the stack.
        if (session->UseCount() == 0 && !session->IsHeld()) {
            DeadList.erase(DeadList.begin() + static_cast<std::ptrdiff_t>(i));
            // Deletion happens under SessionLock, once nothing holds the session.
            delete session;
        } else {
            ++i;
        }
    }
}

void APP::StopAllScripts()
{
    // The sessions are held while their scripts are waited for: the wait
    // lets the window events run.
    std::vector<CURRENTSESSIONPTR> halted;
    {
        // Stop is asked for under the lock, but the waiting below happens outside it, so the
        // window events the wait lets run can take the lock.
        MUTEXLOCK lock(SessionLock);
        for (int i = 0; i < NumSessions; ++i) {
            auto* session = dynamic_cast<SCRIPTSESSION*>(SessionTable[static_cast<size_t>(i)].Get());
            if (session && session->Rexx().IsRunning()) {
                session->Rexx().Stop(false);
                halted.emplace_back(session);
            }
        }
    }
    if (halted.empty())
        return;
    LOGIT("APP::StopAllScripts %d scripts halted\n", static_cast<int>(halted.size()));
    // All scripts share one deadline, so the whole wait is at most kStopWaitMs, not that much for
    // each script.
    long long const until = REXXSCRIPT::Now() + REXXSCRIPT::kStopWaitMs;
    for (CURRENTSESSIONPTR const& session : halted)
        static_cast<SCRIPTSESSION&>(*session).Rexx().WaitForEnd(until);
}

int APP::DeadSessionCount()
{
    MUTEXLOCK lock(SessionLock);
    return static_cast<int>(DeadList.size());
}

// ---------------------------------------------------------------------------
// Switching and moving

int APP::SwitchSession(int idx)
{
    LOGIT("APP::SwitchSessions idx= %d\n", idx);
    // The thumbnail overview is closed before any switch.
    ShowThumbnails(0, 0);
    MUTEXLOCK lock(SessionLock);
    // An index outside the table still returns 1.
    if (!VCHECK(idx >= 0 && idx < NumSessions, "idxswitchto>=0 && idxswitchto<this->NumSessions", nullptr))
        return 1;
    SESSION* next = SessionTable[static_cast<size_t>(idx)].Get();
    SESSION* previous = CurrentSession.load();
    if (next != previous) {
        SwitchInProgress = true;
        // CurrentSession changes before the windows are shown and hidden, so readers see the new
        // session at once.
        CurrentSession.store(next);
        // The window of the new tab takes the terminal area at once.
        if (previous) {
            RECT const r = previous->CONTROL::GetRect();
            next->Move(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        next->Show(true);
        next->SetBackgroundTab(false);
        if (previous) {
            previous->Show(false);
            previous->SetBackgroundTab(true);
        }
        SwitchInProgress = false;
        UpdateStatusbar(false);
        next->TrackChanges(true);
        // The bar is activated only when it shows another tab, so the bar and the table agree
        // without a second switch.
        if (pTabsbar && pTabsbar->ActiveIndex() != idx)
            pTabsbar->Activate(idx);
        LastCx = -1;
        PostUserMessage(MSG_DOSIZING, 1, 0);
    }
    // Focus is posted even when the tab was already current.
    PostUserMessage(MSG_SETFOCUS, 0, 0);
    LOGIT("APP::SwitchSessions done\n");
    return 1;
}

int APP::SwitchNextSession(int direction)
{
    LOGIT("APP::SwitchNextSession fwdback= %d\n", direction);
    int const count = GetNumSessions();
    int rc = 0;
    if (count > 0) {
        // The step wraps at both ends. With three tabs, 2 plus 1 gives 0, and 0 minus 1 gives 2.
        int current = pTabsbar ? pTabsbar->ActiveIndex() : FindSessionIdx(CurrentSession.load());
        int target = current + direction;
        if (target < 0)
            target = count - 1;
        else if (target >= count)
            target = 0;
        rc = pTabsbar ? pTabsbar->Activate(target) : SwitchSession(target);
    }
    LOGIT("APP::SwitchNextSession done, rc= %d\n", rc);
    return rc;
}

int APP::DragSession(int from, int to)
{
    MUTEXLOCK lock(SessionLock);
    if (!VCHECK(from >= 0 && from < NumSessions, "idxfrom<this->NumSessions", nullptr) ||
        !VCHECK(to >= 0 && to < NumSessions, "idxto<this->NumSessions", nullptr))
        return 1;
    // Dropping a tab on its own place changes nothing.
    if (from == to)
        return 1;
    if (pTabsbar)
        pTabsbar->DragButton(from, to);
    // Each session keeps exactly its one hold: the slots are rotated.
    auto first = SessionTable.begin();
    // From 1 to 3, [A,B,C,D] becomes [A,C,D,B]. From 3 to 1, it becomes [A,D,B,C].
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    CheckTabOrder();
    if (pTabsbar)
        pTabsbar->Activate(to);
    return 1;
}

void APP::CheckTabOrder()
{
    if (!pTabsbar)
        return;
    for (int i = 0; i < NumSessions; ++i)
        VASSERT(pTabsbar->FindButton(static_cast<void*>(SessionTable[static_cast<size_t>(i)].Get())) == i, "idx2==i",
                nullptr);
}

// ---------------------------------------------------------------------------
// Lookups

int APP::FindSessionIdx(SESSION const* session)
{
    // Callers that already hold SessionLock call this, as DeleteSession does, and so does
    // GetSessionPtr through GetNumSessions. SessionLock must therefore allow the same thread to
    // take it again.
    MUTEXLOCK lock(SessionLock);
    for (int i = 0; i < NumSessions; ++i) {
        if (SessionTable[static_cast<size_t>(i)].Get() == session)
            return i;
    }
    // An absent or null session gives -1.
    return -1;
}

int APP::FindSessionIdx(wchar_t const* name)
{
    MUTEXLOCK lock(SessionLock);
    // Lookup by name goes through the tab names. It gives -1 without a tabs bar or with a null
    // name.
    return pTabsbar && name ? pTabsbar->FindButton(name) : -1;
}

int APP::GetNumSessions()
{
    MUTEXLOCK lock(SessionLock);
    return NumSessions;
}

SESSION* APP::GetSessionPtr(int idx)
{
    MUTEXLOCK lock(SessionLock);
    // The pointer carries no use of its own. To keep the session alive past this call, wrap it in
    // a CURRENTSESSIONPTR.
    return idx >= 0 && idx < GetNumSessions() ? SessionTable[static_cast<size_t>(idx)].Get() : nullptr;
}

WSTRING APP::GetSessionTabName(SESSION* session)
{
    if (!pTabsbar)
        return WSTRING();
    int idx = pTabsbar->FindButton(static_cast<void*>(session));
    // A session with no tab gives an empty name.
    if (!VCHECK(idx != -1, "idxtab!=-1", nullptr))
        return WSTRING();
    return pTabsbar->GetNameWide(idx);
}

// ---------------------------------------------------------------------------
// Tab state by session

void APP::SetSessionTabTraffic(SESSION& session, int receive, int send)
{
    if (!pTabsbar)
        return;
    int idx = pTabsbar->FindButton(static_cast<void*>(&session));
    // A session with no tab is skipped without a check failing, unlike the setters below.
    if (idx != -1)
        pTabsbar->SetButtonTraffic(idx, receive, send);
}

void APP::SetSessionTabBlinking(SESSION& session, bool on)
{
    if (!pTabsbar)
        return;
    int idx = pTabsbar->FindButton(static_cast<void*>(&session));
    if (VCHECK(idx != -1, "idxtab!=-1", nullptr))
        pTabsbar->SetButtonBlinking(idx, on ? 1 : 0);
}

void APP::SetSessionTabOnline(SESSION* session, signed char on)
{
    if (!pTabsbar)
        return;
    int idx = pTabsbar->FindButton(static_cast<void*>(session));
    if (VCHECK(idx != -1, "idxtab!=-1", nullptr))
        pTabsbar->SetButtonOnline(idx, on);
}

void APP::SetSessionTabNameWide(SESSION& session, wchar_t const* name)
{
    if (!pTabsbar)
        return;
    int idx = pTabsbar->FindButton(static_cast<void*>(&session));
    if (VCHECK(idx != -1, "idxtab!=-1", nullptr))
        pTabsbar->RenameButtonWide(idx, name ? name : L"");
}

void APP::SetSessionColor(SESSION* session, int colour)
{
    if (!pTabsbar)
        return;
    int idx = pTabsbar->FindButton(static_cast<void*>(session));
    if (VCHECK(idx != -1, "idxtab!=-1", nullptr)) {
        pTabsbar->SetButtonColorCode(idx, colour);
        // Only a colour change calls TrackChanges.
        TrackChanges(false, 0, 0);
    }
}

void APP::SetSessionTabsNoneActive(signed char flag)
{
    // The bar is touched only when its state differs from the flag.
    if (pTabsbar && pTabsbar->NoneActive() != (flag != 0))
        pTabsbar->SetNoneActive(flag != 0);
}

// ---------------------------------------------------------------------------
// Thumbnails

int APP::ShowThumbnails(signed char show, signed char select)
{
    LOGIT("APP::ShowThumbnails show= %d, select= %d\n", show, select);
    // The old overview is taken under ThumbnailsLock and deleted outside it, so any call first
    // closes what is open.
    THUMBNAILS* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(ThumbnailsLock);
        old = pThumbnails;
        pThumbnails = nullptr;
        ThumbnailsOpen.store(false);
    }
    delete old;
    // This returns 0 when no overview was asked for, when the window is closing, or when there is
    // no session.
    if (!show || Closing || GetNumSessions() == 0)
        return 0;
    // The new overview is made outside the lock and published under it.
    auto* made = new THUMBNAILS(*this, MSG_TABSBAR, select);
    {
        std::lock_guard<std::mutex> guard(ThumbnailsLock);
        pThumbnails = made;
        ThumbnailsOpen.store(true);
    }
    return 1;
}

void APP::SetThumbnailDirty(SESSION& session)
{
    std::lock_guard<std::mutex> guard(ThumbnailsLock);
    // Dirty marks are dropped while no overview is open.
    if (pThumbnails)
        pThumbnails->SetDirty(&session);
}

// ---------------------------------------------------------------------------
// Broadcasts

void APP::AllSessions_PostUserMessage(int msg, MSGWORD p1, MSGWORD p2)
{
    LOGIT("APP::AllSessions_PostUserMessage msg= %d\n", msg);
    MUTEXLOCK lock(SessionLock);
    for (int i = 0; i < NumSessions; ++i)
        SessionTable[static_cast<size_t>(i)]->PostUserMessage(msg, p1, p2);
}

void APP::AllSessions_PostEvent(int event, short parm, char const* text, int mode)
{
    LOGIT("APP::AllSessions_PostEvent event= %d\n", event);
    MUTEXLOCK lock(SessionLock);
    for (int i = 0; i < NumSessions; ++i) {
        SESSION* s = SessionTable[static_cast<size_t>(i)].Get();
        // Online is asked only of sessions that have a device. Mode -1 posts to all sessions, 1
        // only to online ones, and 2 only to those reading 0, so a session with no device counts
        // as offline.
        int const online = s->CommLayer.Device() ? s->CommLayer.QueryOnline() : 0;
        bool const chosen = mode == -1 || (mode == 1 && online > 0) || (mode == 2 && online == 0);
        if (chosen)
            s->PostEvent(event, parm, text);
    }
}

int APP::AllSessions_CanQuit()
{
    LOGIT("APP::AllSessions_CanQuit\n");
    // The questions run loops of their own, in which tabs may close: every
    // session is held while it is asked.
    std::vector<std::unique_ptr<CURRENTSESSIONPTR>> holds;
    {
        // The uses are taken under the lock, which is released before any question is asked.
        MUTEXLOCK lock(SessionLock);
        for (int i = 0; i < NumSessions; ++i)
            holds.push_back(std::make_unique<CURRENTSESSIONPTR>(SessionTable[static_cast<size_t>(i)].Get()));
    }
    int rc = 1;
    for (auto& hold : holds) {
        bool all = false;
        // Sessions already shutting down are not asked.
        if (hold->Get()->IsShuttingDown())
            continue;
        // The first refusal ends the asking with 0. A session that sets all ends the asking with
        // 1.
        if (!hold->Get()->CanQuit(&all)) {
            rc = 0;
            break;
        }
        if (all)
            break;
    }
    LOGIT("APP::AllSessions_CanQuit, rc= %d\n", rc);
    return rc;
}

void APP::AllSessions_PostKeys(WSTRING const& keys)
{
    LOGIT("APP::AllSessions_PostKeys (len= %d)\n", keys.Length());
    MUTEXLOCK lock(SessionLock);
    for (int i = 0; i < NumSessions; ++i)
        SessionTable[static_cast<size_t>(i)]->PostKeys(keys.Buf(), keys.Length(), true);
    LOGIT("APP::AllSessions_PostKeys done\n");
}

void APP::AllSessions_PostLine(std::wstring const& text)
{
    LOGIT("APP::AllSessions_PostLine (len= %d)\n", static_cast<int>(text.size()));
    MUTEXLOCK lock(SessionLock);
    for (int i = 0; i < NumSessions; ++i) {
        SESSION& session = *SessionTable[static_cast<size_t>(i)];
        // The line is prepared for each session on its own, since what is sent may differ per
        // session.
        std::wstring const line = CHATBAR::Prepare(session, text);
        session.PostKeys(line.c_str(), static_cast<int>(line.size()), true);
    }
}

int APP::OnSessionDisconnect(SESSION* session)
{
    LOGIT("APP::OnSessionDisconnect psession= %p\n", static_cast<void*>(session));
    int didit = 0;
    int const count = GetNumSessions();
    // A tab is closed only when others remain; the close is posted and the session noted in
    // EndedTabs. A lone tab closes the window only with DisconCloseWin.
    if (ProgSettings.data.DisconCloseTab && count > 1) {
        {
            MUTEXLOCK lock(SessionLock);
            EndedTabs.push_back(session);
        }
        PostUserMessage(MSG_TABSBAR, 2, reinterpret_cast<MSGWORD>(session));
        didit = 1;
    } else if (ProgSettings.data.DisconCloseWin && count == 1) {
        OnClose();
        didit = 1;
    }
    LOGIT("APP::OnSessionDisconnect done, didit= %d\n", didit);
    return didit;
}

int APP::NewInstance(char const* profile, char const* entry, char const* extra)
{
    LOGIT("APP::NewInstance\n");
    std::string line = "/Q";
    // A profile of "a.qor" gives /Q "/O:a.qor", and an entry and extra text follow in the same
    // way.
    if (profile && *profile)
        line += std::string(" \"/O:") + profile + "\"";
    if (entry && *entry)
        line += std::string(" \"/P:") + entry + "\"";
    if (extra && *extra)
        line += std::string(" ") + extra;
    line = line.substr(0, 255);
    // The text goes with the message and is not freed here.
    char* text = strdup(line.c_str());
    DARWINDOW::DeliverMessage(false, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                              reinterpret_cast<MSGWORD>(text), 0);
    LOGIT("APP::NewInstance done, rc= %d\n", 1);
    return 1;
}

// ---------------------------------------------------------------------------
// What the dialling asks of the window

void APP::TabOnline(SESSION& session, bool on)
{
    SetSessionTabOnline(&session, static_cast<signed char>(on));
}

SESSION* APP::NewDialSession(char const* profile, int colour)
{
    CURRENTSESSIONPTR added;
    char const* file = profile && *profile ? profile : "Standard.qor";
    // The holder keeps the new session in use until this returns; the pointer returned carries no
    // use.
    if (!NewSession(file, nullptr, nullptr, &added, colour, 0, nullptr, nullptr, nullptr))
        return nullptr;
    return added.Get();
}

bool APP::NewDialInstance(char const* entryArg, char const* posArg)
{
    // NewInstance always returns 1, so this is always true.
    return NewInstance(nullptr, entryArg, posArg) != 0;
}

void APP::SwitchToSession(SESSION& session)
{
    int idx = FindSessionIdx(&session);
    // A session that is not in the table is ignored.
    if (idx >= 0)
        SwitchSession(idx);
}

bool APP::TabsProcessKey(KEYBOARDEVENT const& key)
{
    // No keys go to the tabs while the window closes.
    return pTabsbar && !Closing && pTabsbar->ProcessKey(key) != 0;
}

void APP::ShowMainWindow(bool front)
{
    // A minimized window is restored before it is shown.
    if (IsMinimized())
        Restore();
    Show(true);
    if (front)
        BringToForeground();
}

void APP::HideMainWindow()
{
    Show(false);
}

bool APP::MainWindowVisible()
{
    // A minimized window counts as visible.
    return IsVisible() || IsMinimized();
}
