// The quick-connect history and its registry form.
#include "program/hostdir/phonequick.h"

#include "program/session/dialtext.h"
#include "program/session/session.h"
#include "program/settings/optsbase.h"
#include "program/settings/passwordcache.h"
#include "program/shell/miscclasses.h"
#include "plugins/sdk/passwordcacheapi.h"

#include "velmot/core/hash.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/wincallbacks.h"
#include "velmot/gui/wincontrols.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The profile file used when a record names none, and by the built-in first record.
char const kStandardProfile[] = "Standard.qor";

// Cuts blanks and tabs from both ends, so " host\t" becomes "host". Null or all-blank text gives
// an empty string.
std::string QuickTrimmed(char const* text)
{
    std::string s = text ? text : "";
    size_t const from = s.find_first_not_of(" \t");
    if (from == std::string::npos)
        return "";
    size_t const to = s.find_last_not_of(" \t");
    return s.substr(from, to - from + 1);
}

std::string Resource(char const* id)
{
    return OSYS::GetStringFromResource(id).Buf();
}

// A value of the record; a key the record lacks gives an empty text.
std::string Value(HASH const& h, char const* key)
{
    return h.CheckKey(key) ? QuickTrimmed(h[key].Buf()) : std::string();
}

} // namespace

// The matcher may be empty, in which case Match does nothing.
QUICKCONNECTHISTORY::QUICKCONNECTHISTORY(MATCH match) : Matcher(std::move(match)) {}

// Passes the record's device and emulation parameters to the matcher, tagged 0 for the device and
// 1 for the emulation. An empty parameter is skipped. Both LOAD and STORE call this for each
// record.
void QUICKCONNECTHISTORY::Match(DIALHISTORY& r)
{
    if (!Matcher)
        return;
    if (r.deviceparm[0])
        Matcher(0, r.deviceid, r.deviceparm);
    if (r.emulationparm[0])
        Matcher(1, r.emulationid, r.emulationparm);
}

void QUICKCONNECTHISTORY::DialHistoryFunction(int op, DIALHISTORY const* record)
{
    switch (op) {
    case ADD: {
        // ADD without a record does nothing.
        if (!record)
            return;
        // The record is copied first, so the shift below cannot overwrite it when it points into
        // Records.
        DIALHISTORY const added = *record;
        int found = -1;
        // A record matches when it has a device, the same number ignoring case, and the same port.
        // The last slot is not searched, because it is dropped anyway when nothing matches.
        for (int i = 0; i < COUNT - 1 && found < 0; ++i)
            // (Host names are the same whatever their case.)
            if (Records[i].deviceid && stricmp(Records[i].number, added.number) == 0 &&
                strcmp(Records[i].port, added.port) == 0)
                found = i;
        // Records before the match (or all but the last) move one place
        // down, over the match.
        int const last = found < 0 ? COUNT - 1 : found;
        // Example: with a match at index 2, records 0 and 1 move to 1 and 2, the old copy at 2 is
        // overwritten, and the new record goes to 0. With no match, the last record falls off.
        memmove(&Records[1], &Records[0], sizeof Records[0] * static_cast<size_t>(last));
        Records[0] = added;
        break;
    }
    case LOAD: {
        // The stored list is copied out, and its object closed, before any record is built.
        std::vector<std::string> items;
        {
            RECENTFILES list("Connections", "Connection", COUNT);
            for (int i = 0; i < list.NumItems(); ++i)
                items.emplace_back(list[i]->Buf());
        }
        // An empty history starts with a single record for "localhost" using the standard profile.
        if (items.empty()) {
            HASH h;
            h["DeviceId"] = STRING("11");
            h["Number"] = STRING("localhost");
            h["EmulationId"] = STRING("18");
            h["SessionProfile"] = STRING(kStandardProfile);
            items.emplace_back(h.AsString().Buf());
        }
        // All records are cleared first, so slots past the loaded ones have device 0 and count as
        // empty everywhere else.
        memset(Records, 0, sizeof Records);
        std::string const standard = Resource("IDS_DEFAULT");
        std::string const current = Resource("IDS_DEFAULTASCURRENT");
        int filled = 0;
        // At most COUNT items are read. Skipped items leave no gap, because filled advances only
        // for kept items.
        for (size_t i = 0; i < items.size() && i < COUNT; ++i) {
            char const* text = items[i].c_str();
            // "<digit>|...": an item of an older form.
            if (isdigit(static_cast<unsigned char>(text[0])) && text[1] == '|')
                continue;
            HASH const h{STRING(text)};
            DIALHISTORY& r = Records[filled++];
            // strtol gives 0 for an empty or non-numeric value, which leaves the record marked as
            // empty.
            r.deviceid = static_cast<int32_t>(strtol(Value(h, "DeviceId").c_str(), nullptr, 10));
            r.emulationid = static_cast<int32_t>(strtol(Value(h, "EmulationId").c_str(), nullptr, 10));
            OPTSBASE::CopyText(r.number, sizeof r.number, Value(h, "Number").c_str());
            OPTSBASE::CopyText(r.port, sizeof r.port, Value(h, "Port").c_str());
            OPTSBASE::CopyText(r.user, sizeof r.user, Value(h, "User").c_str());
            OPTSBASE::CopyText(r.keyfile, sizeof r.keyfile, Value(h, "Keyfile").c_str());
            // Only the first character of the global-key flag is kept; PickHistory checks it for
            // '1'.
            OPTSBASE::CopyText(r.globauthfile, 2, Value(h, "GlobAuthfile").c_str());
            OPTSBASE::CopyText(r.deviceparm, sizeof r.deviceparm, Value(h, "DeviceParm").c_str());
            OPTSBASE::CopyText(r.emulationparm, sizeof r.emulationparm, Value(h, "EmulationParm").c_str());
            std::string profile = Value(h, "SessionProfile");
            // A missing profile becomes the standard file. A stored IDS_DEFAULT text is shown as
            // the IDS_DEFAULTASCURRENT text, and STORE maps it back.
            if (profile.empty())
                profile = kStandardProfile;
            else if (profile == standard)
                profile = current;
            OPTSBASE::CopyText(r.sessionprofile, sizeof r.sessionprofile, profile.c_str());
            Match(r);
        }
        LOGIT("QUICKCONNECTHISTORY loaded %d records\n", filled);
        break;
    }
    case STORE: {
        // The stored list is rebuilt from scratch on every store, in record order.
        RECENTFILES list("Connections", "Connection", COUNT);
        list.DeleteAllItems();
        std::string const standard = Resource("IDS_DEFAULT");
        std::string const current = Resource("IDS_DEFAULTASCURRENT");
        for (DIALHISTORY& r : Records) {
            std::string const number = QuickTrimmed(r.number);
            // Empty slots, and records whose number is only blanks, are not stored. The number is
            // written trimmed.
            if (!r.deviceid || number.empty())
                continue;
            Match(r);
            HASH h;
            h["DeviceId"] = STRING(std::to_string(r.deviceid).c_str());
            h["EmulationId"] = STRING(std::to_string(r.emulationid).c_str());
            h["Number"] = STRING(number.c_str());
            h["Port"] = STRING(r.port);
            h["User"] = STRING(r.user);
            h["Keyfile"] = STRING(r.keyfile);
            h["GlobAuthfile"] = STRING(r.globauthfile);
            h["DeviceParm"] = STRING(r.deviceparm);
            h["EmulationParm"] = STRING(r.emulationparm);
            // The current-profile text, compared ignoring case, is written back as the IDS_DEFAULT
            // text, reversing what LOAD does.
            h["SessionProfile"] =
                STRING(stricmp(r.sessionprofile, current.c_str()) == 0 ? standard.c_str() : r.sessionprofile);
            list.AppendItem(h.AsString());
        }
        list.Save();
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The dialog

namespace {

// Builds control ids the same way as the options dialog does.
CONTROLID QuickId(char const (&kind)[5], int n)
{
    return CONTROLID{OptsFourCC(kind), n};
}

// The dial types of the modem's dial commands.
char const kDialTypes[] = "Std.|#2|#3|#4";

} // namespace

PHONEQUICKCONNECTDIALOG::PHONEQUICKCONNECTDIALOG(WINDOW const& parent, char const* resource, SESSION& session,
                                                 QUICKCONNECTFORM& form, QUICKCONNECTHISTORY& history)
    : DATADIALOGBOX(resource, parent, nullptr), S(session), Form(form), History(history)
{
    // The dialog edits its own copies of the form's values; Form is written back only in Process.
    Port = Form.Port.c_str();
    User = Form.User.c_str();
    Password = Form.Password.c_str();
    KeyFile = Form.KeyFile.c_str();
    DevOpts = Form.DeviceOpts.c_str();
    EmuOpts = Form.EmulationOpts.c_str();
    DevName = Form.DeviceName.c_str();
    EmuName = Form.EmulationName.c_str();
    DialType = Form.DialType;
    Store = Form.StorePassword;
    Global = Form.GlobalKey;
    ShowStart = Form.ShowOnStart;

    // A record whose device or emulation cannot be loaded takes the
    // current one.
    for (DIALHISTORY& r : History.Records) {
        if (!r.deviceid)
            continue;
        if (S.CommLayer.QueryNameFromID(r.deviceid).IsEmpty())
            r.deviceid = S.CommLayer.QueryIDFromCurrent() > 0 ? S.CommLayer.QueryIDFromCurrent()
                                                               : S.Prof.data.ActiveDevice;
        // A negative emulation id is left unchanged.
        if (r.emulationid >= 0 && S.EmuLayer.QueryNameFromID(r.emulationid).IsEmpty())
            r.emulationid = S.Prof.data.ActiveEmulation;
    }
    // QueryList fills names (pointing into buf) and ids side by side. DeviceIds keeps the ids in
    // the same order as Devices, which SelectedDevice relies on.
    char* names[65] = {};
    char buf[65 * 64];
    int ids[65] = {};
    int const n = S.CommLayer.QueryList(names, buf, ids, 64, -1, 0);
    for (int i = 0; i < n; ++i) {
        Devices.AppendItem(STRING(names[i]));
        DeviceIds.push_back(ids[i]);
    }
    int const m = S.EmuLayer.QueryList(names, buf, ids, 63, -1, 0);
    for (int i = 0; i < m; ++i)
        Emulations.AppendItem(STRING(names[i]));

    // The profile list starts with the current-profile entry, followed by the .qor files.
    FillSessionProfiles(S, Profiles);
    Profile = Form.Profile.c_str();

    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 33), Port, 7));
    AddItem(new LISTDATADIALOGITEM(QuickId("DROP", 7), &DialType, kDialTypes));
    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 31), User, 32));
    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 32), Password, 95));
    AddItem(new CHECKDATADIALOGITEM(QuickId("CHEC", 31), &Store));
    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 34), KeyFile, 255));
    AddItem(new CHECKDATADIALOGITEM(QuickId("CHEC", 30), &Global));
    AddItem(new LISTSTRINGDATADIALOGITEM(QuickId("DROP", 11), Profile, Profiles));
    AddItem(new LISTSTRINGDATADIALOGITEM(QuickId("DROP", 20), DevName, Devices));
    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 35), DevOpts, 127));
    AddItem(new LISTSTRINGDATADIALOGITEM(QuickId("DROP", 21), EmuName, Emulations));
    AddItem(new ENTRYDATADIALOGITEM(QuickId("EDIT", 36), EmuOpts, 127));
    AddItem(new CHECKDATADIALOGITEM(QuickId("CHEC", 15), &ShowStart));

    // The store box names the store: " $(where)" becomes a blank and the
    // store's text (a file store says it is not encrypted).
    CONTROL const store(GetControlParent(), QuickId("CHEC", 31));
    // The replacement works on the label text taken from the layout.
    STRING label = store.GetText();
    label.Replace(" $(where)", (" " + PASSWORDCACHE::StoreWhere()).c_str());
    store.SetControlText(label.Buf());
}

PHONEQUICKCONNECTDIALOG::~PHONEQUICKCONNECTDIALOG()
{
    // The dialog's password copy is wiped when the dialog is destroyed.
    if (Password.Buffer)
        explicit_bzero(Password.Buffer, static_cast<size_t>(Password.BufLen));
}

int PHONEQUICKCONNECTDIALOG::SelectedDevice()
{
    // The device is looked up by the list's shown text, ignoring case, and mapped to its id
    // through DeviceIds. Returns -1 when no name matches.
    POPUPBOX list(GetControlParent(), QuickId("DROP", 20));
    STRING const name = list.GetSelectedItemText(0);
    for (int i = 0; i < Devices.NumItems(); ++i)
        if (stricmp(Devices[i]->Buf(), name.Buf()) == 0)
            return DeviceIds[static_cast<size_t>(i)];
    return -1;
}

int PHONEQUICKCONNECTDIALOG::SelectedEmulation()
{
    POPUPBOX list(GetControlParent(), QuickId("DROP", 21));
    STRING const name = list.GetSelectedItemText(0);
    // Returns -1 when nothing is selected; otherwise the emulation layer resolves the name to an
    // id.
    return name.IsEmpty() ? -1 : S.EmuLayer.QueryIDFromName(name.Buf());
}

// Reads the module tag at the start of an options text: an optional '-' followed by "[n]". For
// example, "-[9] x" gives 9, while "[9" without a closing bracket, "[x]" or a negative number
// gives -1.
int PHONEQUICKCONNECTDIALOG::OptionsTag(char const* text)
{
    if (!text)
        return -1;
    if (*text == '-')
        ++text;
    int id = -1;
    char close = 0;
    if (text[0] != '[' || sscanf(text, "[%d%c", &id, &close) != 2 || close != ']' || id < 0)
        return -1;
    return id;
}

std::string PHONEQUICKCONNECTDIALOG::OptionsFor(int layer, int id)
{
    // Text typed for this module earlier in the dialog takes precedence over the profile.
    auto const typed = Typed[layer].find(id);
    if (typed != Typed[layer].end())
        return typed->second;
    SESSIONPROFILEDATA const& p = S.Prof.data;
    // Otherwise the profile's stored options for the id are returned with a leading "-". strnlen
    // keeps the copy inside the fixed field even without a terminator. Ids outside 1..23 for
    // devices or 0..31 for emulations give empty text.
    if (layer == 0 && id >= 1 && id <= 23)
        return "-" + std::string(p.DeviceOpts[id], strnlen(p.DeviceOpts[id], sizeof p.DeviceOpts[id]));
    if (layer == 1 && id >= 0 && id <= 31)
        return "-" + std::string(p.EmulationOpts[id], strnlen(p.EmulationOpts[id], sizeof p.EmulationOpts[id]));
    return "";
}

void PHONEQUICKCONNECTDIALOG::FollowModule(int layer, int id)
{
    // Nothing happens when there is no selection or the module is unchanged, so reselecting the
    // same module keeps the field as typed.
    if (id < 0 || id == OptionsOf[layer])
        return;
    ENTRYFIELD field(GetControlParent(), QuickId("EDIT", layer == 0 ? 35 : 36));
    // The field's text is saved under the module it was showing. For example, after typing options
    // for device 3, switching to 9 and back to 3 restores the typed text.
    if (OptionsOf[layer] >= 0)
        Typed[layer][OptionsOf[layer]] = field.GetText().Buf();
    field.SetText(OptionsFor(layer, id).c_str());
    OptionsOf[layer] = id;
}

bool PHONEQUICKCONNECTDIALOG::OptionsAgree()
{
    CONTROLPARENT const p = GetControlParent();
    for (int layer = 0; layer < 2; ++layer) {
        int const chosen = layer == 0 ? SelectedDevice() : SelectedEmulation();
        CONTROLID const id = QuickId("EDIT", layer == 0 ? 35 : 36);
        STRING const text = ENTRYFIELD(p, id).GetText();
        int const tag = OptionsTag(text.Buf());
        // A text without a tag, a tag naming the chosen module, or no selection is accepted as it
        // stands.
        if (chosen < 0 || tag < 0 || tag == chosen)
            continue;
        SUBSYS& modules = layer == 0 ? static_cast<SUBSYS&>(S.CommLayer) : static_cast<SUBSYS&>(S.EmuLayer);
        std::string other = modules.QueryNameFromID(tag).Buf();
        // A tag the layer does not know is shown as "[n]".
        if (other.empty())
            other = "[" + std::to_string(tag) + "]";
        std::string const name = modules.QueryNameFromID(chosen).Buf();
        STRING message;
        message.Format(OSYS::GetStringFromResource("IDS_QUICK_OPTIONS_ELSEWHERE").Buf(), text.Buf(), other.c_str(),
                       name.c_str(), name.c_str());
        LOGIT("PHONEQUICKCONNECTDIALOG options %s refused for %s\n", text.Buf(), name.c_str());
        S.Host.ErrorMsg(message.Buf());
        // Focus moves to the offending field, and false makes the caller swallow the push, so the
        // dialog stays open.
        CONTROL(p, id).SetFocus();
        return false;
    }
    return true;
}

void PHONEQUICKCONNECTDIALOG::FillSessionProfiles(SESSION& session, STRINGARRAY& out)
{
    // Index 0 is always the current-profile entry; PushFnctSessionProfile tests for it.
    out.AppendItem(OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT"));
    std::vector<std::string> files;
    FILENAME folder(WORKDIR::GetCurrent().Buf(), session.OptsPath().Buf());
    if (DIR* dir = opendir(folder.Buf())) {
        while (dirent* e = readdir(dir)) {
            size_t const len = strlen(e->d_name);
            // Only names longer than four characters that end in ".qor", in any case, are kept, up
            // to 511 files.
            if (len > 4 && stricmp(e->d_name + len - 4, ".qor") == 0 && files.size() < 511)
                files.emplace_back(e->d_name);
        }
        closedir(dir);
    }
    // Sorting ignores case, so the order does not depend on the directory's order.
    std::sort(files.begin(), files.end(),
              [](std::string const& a, std::string const& b) { return stricmp(a.c_str(), b.c_str()) < 0; });
    for (std::string const& f : files)
        out.AppendItem(STRING(f.c_str()));
}

void PHONEQUICKCONNECTDIALOG::FillSessionProfileList(SESSION& session, POPUPBOX& list)
{
    STRINGARRAY names;
    FillSessionProfiles(session, names);
    list.DeleteAllItems();
    list.InsertItems(names, -1);
}

void PHONEQUICKCONNECTDIALOG::PushFnctSessionProfile(void* session, CONTROLID id, CONTROLPARENT parent, STRING*)
{
    if (!session)
        return;
    SESSION& s = *static_cast<SESSION*>(session);
    POPUPBOX list(parent, id);
    // This is read before the edit, because the list is refilled afterwards.
    bool const wasCurrent = list.GetSelectedItem(0) == 0;
    STRING const answer = s.EditProfileOfList(id, parent);
    // An empty answer means the edit changed nothing, and the list is left as it was.
    if (answer.IsEmpty())
        return;
    FillSessionProfileList(s, list);
    // The session's own profile edited in place stays "the current one".
    if (wasCurrent && strcmp(answer.Buf(), s.Prof.GetCurrentFilename().Buf()) == 0) {
        list.SelectItem(0, 1);
        return;
    }
    // After a deletion, the first entry (the current profile) is selected.
    if (strcmp(answer.Buf(), "<deleted>") == 0) {
        if (list.GetItemCount() > 0)
            list.SelectItem(0, 1);
        return;
    }
    // The answer may be a path, while the list holds bare file names, so only the part after the
    // last '/' is looked up.
    char const* const slash = strrchr(answer.Buf(), '/');
    int const at = list.FindString(slash ? slash + 1 : answer.Buf());
    if (at >= 0)
        list.SelectItem(at, 1);
}

void PHONEQUICKCONNECTDIALOG::SelectText(CONTROLID id, char const* text)
{
    if (!text)
        return;
    POPUPBOX list(GetControlParent(), id);
    int const at = list.FindString(text);
    if (at >= 0)
        list.SelectItem(at, 1);
}

void PHONEQUICKCONNECTDIALOG::ValuesToDialog()
{
    DATADIALOGBOX::ValuesToDialog();
    // The combo lists only records that have a device, and HistoryIndex maps each combo item to
    // its record. For example, with record 1 empty, items 0 and 1 are records 0 and 2.
    COMBOBOX host(GetControlParent(), QuickId("EDIT", 30));
    host.DeleteAllItems();
    HistoryIndex.clear();
    for (int i = 0; i < QUICKCONNECTHISTORY::COUNT; ++i) {
        if (!History.Records[i].deviceid)
            continue;
        host.AddItem(History.Records[i].number);
        HistoryIndex.push_back(i);
    }
    host.SetControlText(Form.Host.c_str());
    // On the first pass, the option fields are taken as belonging to the modules selected from the
    // form, so FollowModule starts from them.
    if (First) {
        OptionsOf[0] = SelectedDevice();
        OptionsOf[1] = SelectedEmulation();
    }
    // An empty destination takes the first record, unless the settings say
    // no or the window was started with a device of its own.
    bool const preselect = !S.Settings.data.NoQuickDialPreselect && !DeviceGiven;
    if (First && Form.Host.empty() && preselect && !HistoryIndex.empty())
        PickHistory(0);
    DeviceChanged();
    // Sizing uses the first-pass flag here; DeviceChanged skipped sizing while First was still
    // set.
    SizeDialWindow(First ? 1 : 0, SelectedDevice());
    First = false;
    EnableLogin();
}

void PHONEQUICKCONNECTDIALOG::PickHistory(int index)
{
    // An out-of-range index or an empty record is ignored.
    if (index < 0 || index >= QUICKCONNECTHISTORY::COUNT || !History.Records[index].deviceid)
        return;
    // Shown lets OnControlEvent skip picking a record that is already displayed.
    Shown = index;
    DIALHISTORY const& r = History.Records[index];
    CONTROLPARENT const p = GetControlParent();
    SelectText(QuickId("DROP", 20), S.CommLayer.QueryNameFromID(r.deviceid).Buf());
    if (r.emulationid >= 0)
        SelectText(QuickId("DROP", 21), S.EmuLayer.QueryNameFromID(r.emulationid).Buf());
    // The password cache knows the login under the user and the host as
    // the quick connect dials it ("anna@[::1]:22").
    std::string user = r.user;
    std::string host = r.number;
    dialtext::QuickConnectHost(host, r.port, r.deviceid, sizeof r.number - 1);
    std::string const key = user.empty() ? host : user + "@" + host;
    STRING cachedUser, cachedPassword;
    PASSWORDCACHEAPI* cache = S.PasswordCache();
    // The cached user replaces the record's user only when it is not empty; a cached password is
    // used whenever one is found.
    if (cache && cache->GetLogin(10, key.c_str(), &cachedUser, &cachedPassword) && cachedUser.NotEmpty())
        user = cachedUser.Buf();
    CONTROL(p, QuickId("EDIT", 30)).SetControlText(r.number);
    ENTRYFIELD(p, QuickId("EDIT", 33)).SetText(r.port);
    ENTRYFIELD(p, QuickId("EDIT", 31)).SetText(user.c_str());
    ENTRYFIELD(p, QuickId("EDIT", 32)).SetText(cachedPassword.Buf());
    // The store box is checked only when a cached password was found.
    CONTROL(p, QuickId("CHEC", 31)).SetControlValue(cachedPassword.NotEmpty() ? 1 : 0);
    ENTRYFIELD(p, QuickId("EDIT", 34)).SetText(r.keyfile);
    CONTROL(p, QuickId("CHEC", 30)).SetControlValue(r.globauthfile[0] == '1' ? 1 : 0);
    ENTRYFIELD(p, QuickId("EDIT", 35)).SetText(r.deviceparm);
    ENTRYFIELD(p, QuickId("EDIT", 36)).SetText(r.emulationparm);
    // The record's options are those of its device and emulation.
    Typed[0].clear();
    Typed[1].clear();
    // OptionsOf now matches the selection, so the DeviceChanged call below leaves the just-set
    // option fields alone.
    OptionsOf[0] = SelectedDevice();
    OptionsOf[1] = SelectedEmulation();
    POPUPBOX profiles(p, QuickId("DROP", 11));
    int at = profiles.FindString(r.sessionprofile);
    if (at < 0)
        at = profiles.FindString("Standard.qor");
    if (at >= 0)
        profiles.SelectItem(at, 1);
    // The local copy of the cached password is wiped once it has been placed in the field.
    if (cachedPassword.Buffer)
        explicit_bzero(cachedPassword.Buffer, static_cast<size_t>(cachedPassword.BufLen));
    // This runs last so that field visibility and sizing follow the record's device.
    DeviceChanged();
}

void PHONEQUICKCONNECTDIALOG::EmulationChanged()
{
    FollowModule(1, SelectedEmulation());
}

void PHONEQUICKCONNECTDIALOG::DeviceChanged()
{
    int const device = SelectedDevice();
    FollowModule(0, device);
    CONTROLPARENT const p = GetControlParent();
    // These ids decide whether the port row or the dial-type row is shown; any other device shows
    // neither.
    bool const port = device == 3 || device == 8 || device == 9 || device == 10;
    bool const dial = device == 1;
    CONTROL(p, QuickId("EDIT", 33)).Show(port);
    CONTROL(p, QuickId("STAT", 1)).Show(port);
    CONTROL(p, QuickId("DROP", 7)).Show(dial);
    CONTROL(p, QuickId("STAT", 2)).Show(dial);
    // The SSH device says how many key files it would offer on its own:
    // with none, the box that asks for them is off.
    if (device == 9 && !KeyFilesAsked) {
        // The query is made only once per dialog. If it fails or gives no digit, KeyFiles keeps
        // its value.
        KeyFilesAsked = true;
        if (auto* ssh = static_cast<QORDEVICE*>(S.CommLayer.FindObject(9))) {
            char answer[256] = {};
            if (ssh->HandleDeviceCommand("QUERYAUTHFILES", answer, 32, nullptr) && isdigit(answer[0] & 0xFF))
                KeyFiles = atoi(answer);
        }
    }
    // The destination ends before the port or dial type, else at the
    // right margin.
    CONTROL const host(p, QuickId("EDIT", 30));
    RECT const r = host.GetRect();
    RECT const next = CONTROL(p, QuickId("STAT", 1)).GetRect();
    RECT const margin = CONTROL(p, QuickId("EDIT", 35)).GetRect();
    // With a port or dial-type row, the destination ends 8 pixels before that row's label;
    // otherwise it ends at the right edge of the device-options field.
    int const right = port || dial ? next.left - 8 : margin.right;
    host.Move(r.left, r.top, right - r.left, r.bottom - r.top);
    // During the first ValuesToDialog, sizing is left to that call.
    if (!First)
        SizeDialWindow(0, device);
    EnableLogin();
}

void PHONEQUICKCONNECTDIALOG::SizeDialWindow(signed char initial, int device)
{
    // The last visible row depends on the device: LASTROW_LOGIN for 9, LASTROW_USER for 8, and
    // LASTROW_OTHER for any other. The buttons go 14 below it.
    int const last = device == 9 ? LASTROW_LOGIN : device == 8 ? LASTROW_USER : LASTROW_OTHER;
    int const top = last + 14;
    CONTROLPARENT const p = GetControlParent();
    for (CONTROLID id : {QuickId("PUS\\", 0), QuickId("BACK", 0), QuickId("OKAY", 0)}) {
        CONTROL const button(p, id);
        RECT const r = button.GetRect();
        button.Move(r.left, top, r.right - r.left, r.bottom - r.top);
    }
    // The rows past the last one are not reached by the keyboard either.
    for (CONTROLID id : {QuickId("TEXT", 2), QuickId("EDIT", 31)})
        CONTROL(p, id).Show(device == 8 || device == 9);
    for (CONTROLID id : {QuickId("TEXT", 1), QuickId("EDIT", 32), QuickId("CHEC", 31), QuickId("TEXT", 3), QuickId("EDIT", 34),
                         QuickId("PUSH", 1), QuickId("CHEC", 30)})
        CONTROL(p, id).Show(device == 9);
    SIZE const client = GetClientSize();
    SIZE const outer = GetSize();
    // Example: if the client area is 300 high, the outer window 330, and the wanted height 250,
    // the window becomes 280 high. Its width is kept.
    int const height = top + 28 + 16;
    Size(outer.cx, outer.cy + height - client.cy);
    (void)initial;
}

void PHONEQUICKCONNECTDIALOG::EnableLogin()
{
    int const device = SelectedDevice();
    CONTROLPARENT const p = GetControlParent();
    bool const login = device == 9;
    // Device 9 gets the full login, while device 8 gets only the user name.
    bool const user = login || device == 8;
    CONTROL(p, QuickId("TEXT", 2)).Enable(user);
    CONTROL(p, QuickId("EDIT", 31)).Enable(user);
    // The password, key file and browse button are enabled only once a user name is typed.
    bool const named = login && ENTRYFIELD(p, QuickId("EDIT", 31)).GetText().NotEmpty();
    CONTROL(p, QuickId("TEXT", 1)).Enable(login);
    CONTROL(p, QuickId("TEXT", 3)).Enable(login);
    for (CONTROLID id : {QuickId("EDIT", 32), QuickId("EDIT", 34), QuickId("PUSH", 1)})
        CONTROL(p, id).Enable(named);
    // The global-key box also needs the SSH device to have reported a key-file count other than
    // zero.
    CONTROL(p, QuickId("CHEC", 30)).Enable(named && KeyFiles != 0);
    // Without StoreAllowed, the store box is disabled and also cleared.
    CONTROL(p, QuickId("CHEC", 31)).Enable(named && Form.StoreAllowed);
    if (!Form.StoreAllowed)
        CONTROL(p, QuickId("CHEC", 31)).SetControlValue(0);
}

bool PHONEQUICKCONNECTDIALOG::OnControlEvent(int event, CONTROL const& control, void* data)
{
    CONTROLID const id = control.GetId();
    if (event == CONTROLEVENT_SELECTED && id == QuickId("EDIT", 30)) {
        COMBOBOX host(GetControlParent(), QuickId("EDIT", 30));
        // Picking a history item fills every field from that record, unless it is the record
        // already shown.
        int const item = host.GetSelectedItem(0);
        if (item >= 0 && item < static_cast<int>(HistoryIndex.size()) &&
            HistoryIndex[static_cast<size_t>(item)] != Shown)
            PickHistory(HistoryIndex[static_cast<size_t>(item)]);
    } else if (event == CONTROLEVENT_SELECTED && id == QuickId("DROP", 20)) {
        DeviceChanged();
    } else if (event == CONTROLEVENT_SELECTED && id == QuickId("DROP", 21)) {
        EmulationChanged();
    }
    // Enabling is checked again on every event, so typing a user name enables the password fields
    // at once.
    EnableLogin();
    return DATADIALOGBOX::OnControlEvent(event, control, data);
}

bool PHONEQUICKCONNECTDIALOG::OnPushbutton(CONTROLID id)
{
    CONTROLPARENT const p = GetControlParent();
    if (id == QuickId("PUSH", 1)) {
        // The key-file chooser starts in the settings' SSH path under the working directory.
        // Cancelling leaves the field as it was.
        FILENAME start(WORKDIR::GetCurrent().Buf(), S.Settings.data.SshPath);
        STRING const chosen = S.Host.AskFilename(OSYS::GetStringFromResource("IDS_QUICK_CHOOSEKEY").Buf(),
                                                 start.Buf(), this);
        if (chosen.NotEmpty())
            ENTRYFIELD(p, QuickId("EDIT", 34)).SetText(chosen.Buf());
        return true;
    }
    // The options of the chosen device or emulation, on the text of its
    // field; the device's also says whether the SSH key-file box applies.
    if (id == QuickId("PUSH", 40)) {
        COMM::PushFnctDeviceOptions(&S.CommLayer, QuickId("DROP", 20), p, nullptr);
        return true;
    }
    if (id == QuickId("PUSH", 41)) {
        EMULATION::PushFnctEmulationOptions(&S.EmuLayer, QuickId("DROP", 21), p, nullptr);
        return true;
    }
    if (id == QuickId("PUSH", 4)) {
        PushFnctSessionProfile(&S, QuickId("DROP", 11), p, nullptr);
        return true;
    }
    // Connect and save take the options only for the modules they name.
    if ((id == QuickId("OKAY", 0) || id == QuickId("PUS\\", 0)) && !OptionsAgree())
        return true;
    return DATADIALOGBOX::OnPushbutton(id);
}

bool PHONEQUICKCONNECTDIALOG::OnDialogDismissed(int code)
{
    // The combo box is the dialog's own: read while the window stands.
    if (code != 0)
        Form.Host = CONTROL(GetControlParent(), QuickId("EDIT", 30)).GetText().Buf();
    return DATADIALOGBOX::OnDialogDismissed(code);
}

int PHONEQUICKCONNECTDIALOG::Process(signed char noshow)
{
    int const rc = DATADIALOGBOX::Process(noshow);
    // What the user chose; stored by the items unless cancelled.
    if (rc != 0) {
        Form.Port = Port.Buf();
        Form.DialType = DialType;
        Form.User = User.Buf();
        Form.Password = Password.Buf();
        Form.StorePassword = Store != 0;
        Form.KeyFile = KeyFile.Buf();
        Form.GlobalKey = Global != 0;
        Form.Profile = Profile.Buf();
        Form.DeviceName = DevName.Buf();
        Form.DeviceOpts = DevOpts.Buf();
        Form.EmulationName = EmuName.Buf();
        Form.EmulationOpts = EmuOpts.Buf();
    }
    // The box is read either way: a change is kept even when cancelled.
    Form.ShowOnStart = CONTROL(GetControlParent(), QuickId("CHEC", 15)).GetControlValue() != 0;
    return rc;
}
