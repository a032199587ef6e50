// Dial requests: every way of asking a session to dial fills its queue and
// starts it (AutoDial), which decides per entry whether it is dialled in
// this session, in a new tab or in a new main window.
#include "program/session/session.h"

#include "program/hostdir/phonebook.h"
#include "program/hostdir/phonequick.h"
#include "program/hostdir/phonetable.h"
#include "program/session/dialtext.h"
#include "program/settings/adminopts.h"
#include "program/settings/optsbase.h"
#include "plugins/sdk/passwordcacheapi.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <cstring>
#include <strings.h>

namespace {

std::string RequestResource(char const* id)
{
    return OSYS::GetStringFromResource(id).Buf();
}

// The profile's file name without its folder.
std::string ProfileFile(SESSIONPROFILE& profile)
{
    FILENAME name = profile.GetCurrentFilename();
    return name.JustFile().Buf();
}

// A text field of a record, up to its size.
template <size_t N>
std::string Field(char const (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

std::string TrimEnd(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string Trim(std::string const& text)
{
    size_t const from = text.find_first_not_of(" \t");
    return from == std::string::npos ? std::string() : TrimEnd(text.substr(from));
}

} // namespace

// AutoDial walks the queue from its head, and each entry either stays here or is moved out. After
// a move the queue has changed, so the walk restarts at the first handle with position 1. It
// returns true only when entries are left queued for this session, after posting event 8200 to
// itself. Otherwise it switches to the first session it created, if any.
bool SESSION::AutoDial()
{
    if (DialQueue.GetCount() == 0)
        return false;
    DialQueue.ClearCounters();
    SESSION* firstNew = nullptr;
    int position = 1;
    for (int h = DialQueue.GetFirst(); h != -1;) {
        _PHONEBOOK_300 e;
        // An entry that can no longer be copied is dropped, and the walk restarts from the head so
        // the position count stays right.
        if (!GetItemCopyFromQueueHandle(h, &e)) {
            // Gone from the host directory meanwhile.
            DialQueue.DeleteEntry(h, 0);
            h = DialQueue.GetFirst();
            position = 1;
            continue;
        }
        // The command-line flag is read and cleared at the first entry examined, so only that
        // entry sees it set.
        bool const fromCommandLine = StartedFromCommandLine;
        StartedFromCommandLine = false;
        if (!KeepInThisSession) {
            // The temporary entry takes its mode from TempEntryNewWindow, which DialFromData sets;
            // directory entries use their own newwindow field. When donewwinkeys is set,
            // KeyState(18) forces mode 2, otherwise KeyState(17) forces mode 4, and the first
            // check wins.
            int mode = h == TEMPENTRY ? TempEntryNewWindow : e.newwindow;
            if (e.donewwinkeys) {
                if (KeyState(18))
                    mode = 2;
                else if (KeyState(17))
                    mode = 4;
            }
            // Busy means a device is online, or this entry is not the first one kept here. Take
            // three mode-3 entries with nothing online. The first stays at position 1. The second
            // is at position 2 and goes to a new session, and the walk restarts. The first stays
            // again, and the third is then at position 2 and also goes.
            bool const busy = (CommLayer.Device() && CommLayer.QueryOnline() != 0) || position != 1;
            // Mode 1 moves the entry to a new instance only when busy. Mode 2 always moves it,
            // unless the walk came from the command line. The entry is passed only by its handle,
            // e.g. handle 12 gives "[#12]".
            if ((mode == 1 && busy) || (mode == 2 && !fromCommandLine)) {
                DialQueue.DeleteEntry(h, 0);
                char entryArg[32];
                snprintf(entryArg, sizeof entryArg, "[#%d]", e.handle);
                std::string pos;
                // The position argument is passed only when it is enabled and not empty.
                if (e.donewwinpos && e.newwinpos[0])
                    pos = std::string("/POS:") + e.newwinpos;
                Host.NewDialInstance(entryArg, pos.empty() ? nullptr : pos.c_str());
                h = DialQueue.GetFirst();
                position = 1;
                continue;
            }
            // Mode 3 (only when busy) and mode 4 hand the entry to a new session opened with the
            // entry's profile file. A stored icon of 0 becomes -1; any other value is passed less
            // one.
            if ((mode == 3 && busy) || mode == 4) {
                SESSION* added = Host.NewDialSession(e.optfile, e.icon ? e.icon - 1 : -1);
                DialQueue.DeleteEntry(h, 0);
                if (added) {
                    if (!firstNew)
                        firstNew = added;
                    // The temporary entry lives only in this session's TempEntry, so it is copied
                    // across. Its mode is set to 0, which matches none of the branches above, so
                    // unless keys override, the new session keeps it.
                    if (h == TEMPENTRY) {
                        memcpy(&added->TempEntry, &TempEntry, sizeof TempEntry);
                        added->TempEntryNewWindow = 0;
                    }
                    added->DialQueue.AddEntry(h, 0);
                    // This is the same event AutoDial posts to its own session when entries
                    // remain.
                    added->PostEvent(8200, 0, nullptr);
                }
                h = DialQueue.GetFirst();
                position = 1;
                continue;
            }
        }
        // The entry stays in this session, so the walk moves on and the position grows.
        h = DialQueue.GetNext(h);
        ++position;
    }
    // KeepInThisSession counts for a single AutoDial call only.
    KeepInThisSession = false;
    if (DialQueue.GetCount() > 0) {
        DialDone.Reset();
        PostEvent(8200, 0, nullptr);
        return true;
    }
    // Focus moves to a new session only when nothing is left to dial here.
    if (firstNew)
        Host.SwitchToSession(*firstNew);
    return false;
}

// DialFromData replaces the whole queue with a copy of the entry under the TEMPENTRY handle. It
// returns 1 only when AutoDial left the entry queued in this session. It returns 0 on null, or
// when the entry was moved elsewhere.
int SESSION::DialFromData(_PHONEBOOK_300 const* entry, int newWindow)
{
    LOGIT("SESSION::DialFromData (newwindow= %d)\n", newWindow);
    if (!entry)
        return 0;
    DialQueue.Clear();
    memcpy(&TempEntry, entry, sizeof TempEntry);
    TempEntry.handle = TEMPENTRY;
    TempEntryNewWindow = newWindow;
    // An empty profile file, or one equal (ignoring case) to the IDS_DEFAULT text, becomes the
    // current profile's file name. This gives AutoDial's new-session branch a concrete file.
    if (!TempEntry.optfile[0] || stricmp(TempEntry.optfile, RequestResource("IDS_DEFAULT").c_str()) == 0)
        OPTSBASE::CopyText(TempEntry.optfile, sizeof TempEntry.optfile, ProfileFile(Prof).c_str());
    DialQueue.AddEntry(TEMPENTRY, 0);
    int didit = AutoDial() ? 1 : 0;
    LOGIT("SESSION::DialFromData done, didit= %d\n", didit);
    return didit;
}

int SESSION::DialConnectString(char const* text)
{
    // Device names are resolved through CommLayer, and only redacted text reaches the log.
    dialtext::CONNECTSTRING c = dialtext::ParseConnectString(
        text, [this](std::string const& name) { return CommLayer.QueryIDFromName(name.c_str()); });
    LOGIT("SESSION::DialConnectString %s\n", dialtext::Redact(text ? text : "").c_str());
    int device = Prof.data.ActiveDevice;
    int emulation = Prof.data.ActiveEmulation;
    if (c.HasDevice) {
        // A named device that cannot be resolved comes back as -1; the user is told and nothing is
        // dialled. The name is capped at 200 chars so the message fits in 300 bytes.
        if (c.Device == -1) {
            char buf[300];
            snprintf(buf, sizeof buf, "%.200s: No such device!", c.DeviceName.c_str());
            Notify(buf, 0);
            return 0;
        }
        device = c.Device;
    }
    int didit = 0;
    PHONEBOOK* book = Host.HostDirectory();
    // An empty target dials nothing and returns 0, but the secrets below are still wiped.
    if (!c.Target.empty()) {
        _PHONEBOOK_300 entry{};
        // With a host directory, the directory builds the entry. Without one, a minimal entry is
        // filled here: the target becomes the number, and its first 64 chars, read as code page
        // 1252, become the name.
        if (book) {
            book->PhonebookEntryFromData(*this, &entry, c.Target.c_str(), device, nullptr, emulation, nullptr, -1,
                                         nullptr, 0, c.Login.c_str());
        } else {
            PHONEBOOK::PrepareEntry(&entry);
            OPTSBASE::CopyText(entry.number, sizeof entry.number, c.Target.c_str());
            WSTRING name(c.Target.substr(0, 64).c_str(), 1252);
            OPTSBASE::CopyWide(entry.name, 65, name.Buf());
            entry.deviceid = device;
            entry.emu = emulation;
            entry.protocol = -1;
            // Simple dialling is set for every device id except 1, 2, 6 and 7.
            entry.dosimpledial = device != 1 && device != 2 && device != 6 && device != 7;
        }
        // The entry keeps the login as given; the device gets it escaped
        // once, when it is dialled.
        OPTSBASE::CopyText(entry.username, sizeof entry.username, c.User.c_str());
        OPTSBASE::CopyText(entry.password, sizeof entry.password, c.Password.c_str());
        OPTSBASE::CopyText(entry.authfile, sizeof entry.authfile, c.KeyFile.c_str());
        // The command-line script applies only while the flag is still set; AutoDial clears it.
        if (StartedFromCommandLine) {
            OPTSBASE::CopyText(entry.script, sizeof entry.script, CommandLineScript[0].c_str());
            OPTSBASE::CopyText(entry.scriptparm, sizeof entry.scriptparm, CommandLineScript[1].c_str());
        }
        didit = DialFromData(&entry, 0);
        // DialFromData has already copied the entry into TempEntry, so this copy, which holds the
        // password, can be zeroed.
        memset(&entry, 0, sizeof entry);
    }
    for (std::string* secret : {&c.Login, &c.Password})
        std::fill(secret->begin(), secret->end(), '\0');
    LOGIT("SESSION::DialConnectString done, didit= %d\n", didit);
    return didit;
}

// With no valid last host, the active device is reopened with its stored options, and the method
// returns 1 once a device exists. Otherwise a copy of the last host is dialled under the current
// profile with mode 3. That mode hands it to a new session only when this one is busy.
int SESSION::DialByReconnect()
{
    if (!CanReconnect())
        return 0;
    if (!CurrentHost.LastValid) {
        int const dev = Prof.data.ActiveDevice;
        LOGIT("SESSION::DialByReconnect opens device %d again\n", dev);
        CommLayer.OpenDevice(dev, Prof.data.DeviceOpts[dev]);
        if (!CommLayer.Device())
            return 0;
        CarrierAfterOpen();
        return 1;
    }
    _PHONEBOOK_300 entry;
    memcpy(&entry, &CurrentHost.Last, sizeof entry);
    entry.handle = 0;
    entry.newwindow = 0;
    OPTSBASE::CopyText(entry.optfile, sizeof entry.optfile, ProfileFile(Prof).c_str());
    return DialFromData(&entry, 3);
}

int SESSION::DialManualDialog()
{
    // DeviceId and EmulationId of -1 make QuickConnect fall back to the profile's active ones.
    QUICKCONNECTDATA data{};
    data.DeviceId = -1;
    data.EmulationId = -1;
    OPTSBASE::CopyText(data.Profile, sizeof data.Profile, ProfileFile(Prof).c_str());
    int rc = QuickConnect(&data);
    if (rc == 0)
        return 0;
    // An empty host is accepted only for device ids 1 and 12; otherwise nothing is dialled.
    if (!data.Host[0] && data.DeviceId != 1 && data.DeviceId != 12)
        return 0;
    PHONEBOOK* book = Host.HostDirectory();
    if (!book)
        return 0;
    _PHONEBOOK_300 entry{};
    // "-" and the stored options: the entry brings none of its own, so the
    // dialling takes the profile's (the device never sees the "-").
    char const* deviceOpts = data.DeviceOpts[0] == '-' ? nullptr : data.DeviceOpts;
    char const* emulationOpts = data.EmulationOpts[0] == '-' ? nullptr : data.EmulationOpts;
    book->PhonebookEntryFromData(*this, &entry, data.Host, data.DeviceId, deviceOpts, data.EmulationId, emulationOpts,
                                 -1, data.Profile, data.DialType, data.Login);
    // The entry keeps the login's fields as typed; the device gets them
    // escaped once, when it is dialled.
    for (auto [field, size] : {std::pair<char*, size_t>{entry.username, sizeof entry.username},
                               {entry.password, sizeof entry.password},
                               {entry.authfile, sizeof entry.authfile}}) {
        // Each field is read up to its size, decoded and written back, and the temporary text is
        // wiped.
        std::string text = dialtext::LoginFieldDecode(std::string(field, strnlen(field, size)));
        OPTSBASE::CopyText(field, size, text.c_str());
        explicit_bzero(text.data(), text.size());
    }
    // The login buffer is wiped once the entry has taken its fields.
    explicit_bzero(data.Login, sizeof data.Login);
    int result = 0;
    // A save result opens the save dialog instead of dialling. Without a main window, a null
    // window is passed.
    if (rc == QUICKCONNECT_SAVE) {
        // Kept for later: as an entry, a user button or a desktop shortcut.
        WINDOW const none(static_cast<plat::WindowRef>(nullptr));
        WINDOW const* main = MainWindow();
        result = book->DialSaveAsDialog(&entry, 0, main ? *main : none);
    } else {
        result = DialFromData(&entry, 3);
    }
    // The entry is zeroed because it holds the login.
    memset(&entry, 0, sizeof entry);
    return result;
}

// QuickConnect fills the form from data and runs the dialog. Only on a non-zero return does it
// write the choices back into data and the history. A device of -1, or an emulation of -1 or -2,
// falls back to the profile's active one.
int SESSION::QuickConnect(QUICKCONNECTDATA* data)
{
    if (!data)
        return 0;
    SESSIONPROFILEDATA& p = Prof.data;
    int device = data->DeviceId == -1 ? p.ActiveDevice : data->DeviceId;
    int emulation = data->EmulationId == -1 || data->EmulationId == -2 ? p.ActiveEmulation : data->EmulationId;
    // A field left empty stands for the profile's stored options ("-").
    auto deviceOpts = [&p](std::string given, int id) {
        // Only device ids 1..23 and emulation ids 0..31 have stored options; outside them an empty
        // field stays empty. For example, an empty field with device 5 and stored "x" gives "-x".
        if (given.empty() && id >= 1 && id <= 23)
            given = "-" + Field(p.DeviceOpts[id]);
        return given;
    };
    auto emulationOpts = [&p](std::string given, int id) {
        if (given.empty() && id >= 0 && id <= 31)
            given = "-" + Field(p.EmulationOpts[id]);
        return given;
    };
    // The current profile is shown as the IDS_DEFAULTASCURRENT text and is mapped back to
    // IDS_DEFAULT on return.
    std::string const current = RequestResource("IDS_DEFAULTASCURRENT");
    QUICKCONNECTFORM form;
    form.DeviceOpts = deviceOpts(Field(data->DeviceOpts), device);
    form.EmulationOpts = emulationOpts(Field(data->EmulationOpts), emulation);
    form.DeviceName = CommLayer.QueryNameFromID(device).Buf();
    form.EmulationName = EmuLayer.QueryNameFromID(emulation).Buf();
    std::string host = Field(data->Host);
    // A port is split off at the colon that FindColonForPort picks, e.g. "host:22" gives Host
    // "host" and Port "22".
    size_t const colon = dialtext::FindColonForPort(host);
    if (colon != std::string::npos) {
        form.Port = host.substr(colon + 1);
        host.resize(colon);
    }
    form.Host = TrimEnd(host);
    form.Profile = data->Profile[0] ? Field(data->Profile) : current;
    form.DialType = data->DialType;
    ADMINOPTS const* admin = Host.AdminOptions();
    // Storing passwords is offered unless the admin options disable it.
    form.StoreAllowed = !(admin && admin->DisableStoredPasswords);
    bool const showOnStart = Settings.data.AutoShow == 2;
    form.ShowOnStart = showOnStart;

    QUICKCONNECTHISTORY history([this](int layer, int id, char* parm) {
        // Layer 0 goes to CommLayer and any other layer goes to EmuLayer, matching parameters
        // within 128 bytes.
        SUBSYS& subsys = layer == 0 ? static_cast<SUBSYS&>(CommLayer) : static_cast<SUBSYS&>(EmuLayer);
        subsys.MatchParms(id, parm, 128, 1, 0);
    });
    // The history is loaded before the dialog, so the dialog can offer earlier records.
    history.DialHistoryFunction(QUICKCONNECTHISTORY::LOAD, nullptr);
    int rc = QuickConnectDialog(form, history);
    if (rc != 0) {
        data->Result = 3;
        // Device and emulation are resolved again from the names chosen in the dialog.
        device = CommLayer.QueryIDFromName(form.DeviceName.c_str());
        emulation = EmuLayer.QueryIDFromName(form.EmulationName.c_str());
        data->DeviceId = device;
        data->EmulationId = emulation;
        // The options go through the same lambdas again, so a cleared field becomes "-" plus the
        // stored options, both in data and in the history record.
        std::string const devOpts = deviceOpts(form.DeviceOpts, device);
        std::string const emuOpts = emulationOpts(form.EmulationOpts, emulation);
        OPTSBASE::CopyText(data->DeviceOpts, sizeof data->DeviceOpts, devOpts.c_str());
        OPTSBASE::CopyText(data->EmulationOpts, sizeof data->EmulationOpts, emuOpts.c_str());
        std::string const profile =
            stricmp(form.Profile.c_str(), current.c_str()) == 0 ? RequestResource("IDS_DEFAULT") : form.Profile;
        OPTSBASE::CopyText(data->Profile, sizeof data->Profile, profile.c_str());
        data->DialType = form.DialType;
        host = TrimEnd(form.Host);

        DIALHISTORY record{};
        record.deviceid = device;
        record.emulationid = emulation;
        OPTSBASE::CopyText(record.number, sizeof record.number, host.c_str());
        OPTSBASE::CopyText(record.port, sizeof record.port, form.Port.c_str());
        OPTSBASE::CopyText(record.user, sizeof record.user, form.User.c_str());
        OPTSBASE::CopyText(record.keyfile, sizeof record.keyfile, form.KeyFile.c_str());
        // The global key choice is stored as the text "1" or "0".
        snprintf(record.globauthfile, sizeof record.globauthfile, "%d", form.GlobalKey ? 1 : 0);
        OPTSBASE::CopyText(record.deviceparm, sizeof record.deviceparm, devOpts.c_str());
        OPTSBASE::CopyText(record.emulationparm, sizeof record.emulationparm, emuOpts.c_str());
        OPTSBASE::CopyText(record.sessionprofile, sizeof record.sessionprofile, profile.c_str());
        // The record is added and stored even if the host is rejected just below.
        history.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &record);
        history.DialHistoryFunction(QUICKCONNECTHISTORY::STORE, nullptr);

        // On failure the host is cleared. DialManualDialog then dials nothing unless its device
        // exception applies.
        if (!dialtext::QuickConnectHost(host, form.Port, device, 64)) {
            // Cut, it would name another host: nothing is dialled.
            char text[200];
            snprintf(text, sizeof text, "%.100s...: the host name and port are too long", host.c_str());
            Notify(text, 0);
            host.clear();
        }
        OPTSBASE::CopyText(data->Host, sizeof data->Host, host.c_str());
        // The login is always cleared first, and only devices 8 and 9 fill it again.
        memset(data->Login, 0, sizeof data->Login);
        if (device == 8 || device == 9) {
            std::string login = dialtext::QuickConnectLogin(form.User, form.Password, form.GlobalKey, form.KeyFile);
            // A login that does not fit is left out rather than cut.
            if (login.size() < sizeof data->Login)
                OPTSBASE::CopyText(data->Login, sizeof data->Login, login.c_str());
            else
                LOGIT("SESSION::QuickConnect: the login does not fit, the device asks for it\n");
            explicit_bzero(login.data(), login.size());
            std::string const user = Trim(form.User);
            // The cache key is "user@host", or the host alone when the trimmed user is empty. For
            // example, user " bob " and host "h" give "bob@h".
            std::string const ref = user.empty() ? host : user + "@" + host;
            PASSWORDCACHEAPI* cache = PasswordCache();
            if (cache && !host.empty()) {
                // The password is saved only when the user asked and admin allows it; otherwise
                // the login is saved with an empty password.
                std::string password = form.StorePassword && form.StoreAllowed ? Trim(form.Password) : "";
                cache->SaveLogin(10, ref.c_str(), user.c_str(), password.c_str());
                explicit_bzero(password.data(), password.size());
            }
        }
    }
    // The typed password is wiped whether or not the dialog was accepted.
    explicit_bzero(form.Password.data(), form.Password.size());
    // Settings are saved only when the show-on-start choice changed; AutoShow 2 means it is on.
    if (form.ShowOnStart != showOnStart) {
        Settings.data.AutoShow = form.ShowOnStart ? 2 : 0;
        Settings.Save();
    }
    LOGIT("SESSION::QuickConnect done, rc= %d\n", rc);
    return rc;
}

int SESSION::DialByName(char const* names, bool keepHere)
{
    // Names are separated by "|", and empty names, unknown names and handles of 0 or less are
    // skipped. For example, "a||b" queues a and b if both are found.
    DialQueue.Clear();
    if (!names)
        return 0;
    KeepInThisSession = keepHere;
    PHONEBOOK* book = Host.HostDirectory();
    // At most 511 bytes and 31 names; the rest is not looked at.
    std::string list(names, strnlen(names, 511));
    int count = 0;
    // The "<=" lets a trailing "|" yield a final empty name, which is skipped. Without a host
    // directory nothing is queued and 0 is returned.
    for (size_t from = 0; book && from <= list.size() && count < 31; ++count) {
        size_t bar = list.find('|', from);
        std::string name = list.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        int handle = name.empty() ? -1 : book->Table().FindHandleFromName(name.c_str());
        if (handle > 0)
            DialQueue.AddEntry(handle, 0);
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    if (DialQueue.GetCount() == 0) {
        // AutoDial will not run to reset KeepInThisSession, so it is reset here.
        KeepInThisSession = false;
        return 0;
    }
    return AutoDial() ? 1 : 0;
}

// DialByHotkey returns 1 whenever the key maps to an entry, even when dial is 0, so a key can be
// tested without dialling. AutoDial's result is not passed back.
int SESSION::DialByHotkey(int key, int dial)
{
    PHONEBOOK* book = Host.HostDirectory();
    if (key == 0 || !book)
        return 0;
    int handle = book->Table().FindHandleFromHotkey(key);
    if (handle <= 0)
        return 0;
    if (dial) {
        DialQueue.Clear();
        DialQueue.AddEntry(handle, 0);
        AutoDial();
    }
    return 1;
}

int SESSION::DialByMenuId(int id)
{
    // The queue is cleared even when the id is 0 or there is no host directory.
    DialQueue.Clear();
    PHONEBOOK* book = Host.HostDirectory();
    if (id == 0 || !book)
        return 0;
    int handle = book->Table().FindHandleFromMenuID(id);
    if (handle <= 0)
        return 0;
    DialQueue.AddEntry(handle, 0);
    return AutoDial() ? 1 : 0;
}
