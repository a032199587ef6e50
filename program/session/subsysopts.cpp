// The plug-in options dialog: the pane a module fills, the frame around it,
// and the layer operations that open them.
#include "program/session/subsysopts.h"

#include "program/session/comm.h"
#include "program/session/emulation.h"
#include "program/session/sessionlink.h"
#include "program/session/subsys.h"

#include "plugins/sdk/qorpublic.h"
#include "plugins/sdk/qorsubsystem.h"
#include "velmot/core/dllinterface.h"
#include "velmot/core/logit.h"
#include "velmot/core/osyssync.h"
#include "velmot/gui/helpfile.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include "platform/nibs/nib.h"
#include "platform/services/folders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Builds a control id from a four-character kind and a number, for example ("EDIT", 35); the array
// size of 5 accepts only a four-letter literal and its NUL.
CONTROLID OptsId(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// The pane of a module that brings none of its own.
constexpr char const* kEmptyPane = "DLG_WIN_SUBSYSOPTDLG";
// The longest layout name taken from a plug-in.
constexpr size_t kMaxLayoutName = 128;

// The folder of a bundle's layouts: "<PlugIns>/<module>/nibs".
std::string NibFolderOf(DLLINTERFACE const* dll)
{
    // No interface or no module name gives an empty name, and so an empty folder, which makes
    // BundleHasPane answer false.
    std::string module = dll && dll->ModuleName() ? dll->ModuleName() : "";
    // Strips ".so" and then ".dll", ignoring case, so "comm.so" becomes "comm". A name that is
    // only the ending, such as ".so", is kept whole because its size must exceed the ending's.
    for (char const* ending : {".so", ".dll"}) {
        size_t const n = std::strlen(ending);
        if (module.size() > n && stricmp(module.c_str() + module.size() - n, ending) == 0)
            module.resize(module.size() - n);
    }
    // For module "comm" this gives PlugInsFolder() + "/comm/nibs".
    return module.empty() ? std::string() : plat::PlugInsFolder() + "/" + module + "/nibs";
}

// Whether the bundle's layouts hold the window `name` with a pane (a user
// pane or placard first) to take.
bool BundleHasPane(DLLINTERFACE const* dll, std::string const& name)
{
    std::string const folder = NibFolderOf(dll);
    if (folder.empty())
        return false;
    // Once the layouts are opened, every path leaves through CloseNib below.
    plat::NibRef nib = plat::OpenNib(folder);
    if (!nib)
        return false;
    bool found = false;
    if (plat::NibWindow const* window = plat::FindNibWindow(nib, name)) {
        // Only the window's first control is looked at; a window whose first control is neither
        // kind is refused, even if a later one would fit.
        if (!window->controls.empty()) {
            plat::OSType const kind = window->controls.front().kind;
            found = kind == plat::FourCC("upan") || kind == plat::FourCC("plac");
        }
    }
    plat::CloseNib(nib);
    return found;
}

} // namespace

// ---------------------------------------------------------------------------
// The pane

QORSUBSYSOPTSDIALOG::QORSUBSYSOPTSDIALOG(CONTROLPARENT parent, char const* resource, void* module,
                                         QORSUBSYSTEM* object, char* parm, int max, signed char frame)
    : QORSUBSYSOPTSDLGBASE(parent, resource, OptsId("IDC_", 10), static_cast<DLLINTERFACE const*>(module)),
      pObject(object), Parm(parm), ParmMax(max), Frame(frame)
{
}

// Deleting the pane is what writes the plug-in's answer into Parm; when GetResult refuses, Parm
// keeps what it held.
QORSUBSYSOPTSDIALOG::~QORSUBSYSOPTSDIALOG()
{
    GetResult(Parm, ParmMax, nullptr);
}

int QORSUBSYSOPTSDIALOG::OnPaint()
{
    return QORSUBSYSOPTSDLGBASE::OnPaint();
}

bool QORSUBSYSOPTSDIALOG::OnPushbutton(CONTROLID id)
{
    // The empty pane has no object, so its buttons are reported as not handled.
    return pObject ? pObject->OnOptsDialogPushbutton(*this, id) != 0 : false;
}

bool QORSUBSYSOPTSDIALOG::OnControlEvent(int event, CONTROL const& control, void*)
{
    return pObject ? pObject->OnOptsDialogControlEvent(*this, event, control) != 0 : false;
}

bool QORSUBSYSOPTSDIALOG::GetResult(char* buf, int max, CONTROL* field)
{
    // With no object, no buffer, no room or an invalid pane, buf is left untouched.
    if (!pObject || !buf || max < 1 || !IsValid())
        return false;
    // Whatever room the caller names, the plug-in writes into a buffer of
    // its own, read up to its first NUL or its end.
    int const room = std::min(max, MAXANSWER);
    // One byte beyond MAXANSWER, zeroed, so a plug-in that fills all MAXANSWER bytes still leaves
    // a terminator.
    std::vector<char> text(MAXANSWER + 1, '\0');
    int rc = 0;
    // An exception from the plug-in counts the same as a zero answer.
    try {
        rc = pObject->OnOptsDialogGetVaues(*this, text.data(), MAXANSWER);
    } catch (...) {
        rc = 0;
    }
    if (rc == 0) {
        LOGIT("QORSUBSYSOPTSDIALOG::GetResult: the module gave no answer\n");
        return false;
    }
    // For example, with max 512 and a 700-character answer, room is 512, so len is 511 and
    // buf[511] gets the NUL.
    size_t const len = std::min(strnlen(text.data(), MAXANSWER), static_cast<size_t>(room - 1));
    memcpy(buf, text.data(), len);
    buf[len] = '\0';
    if (field)
        field->SetControlText(buf);
    return true;
}

// ---------------------------------------------------------------------------
// The layer's operations

char const* SUBSYS::OptionsHelpTopic(int type, int id)
{
    // Emulation and transfer get one topic per type; every other type goes by the device id below.
    if (type == SS_TYPE_EMULATION)
        return "DLG_WIN_OPTS_EMULATION";
    if (type == SS_TYPE_TRANSFER)
        return "DLG_WIN_OPTS_TRANSFER";
    // Ids not listed, such as 2 or 5, fall back to the general device topic.
    switch (id) {
    case 1:
        return "HLP_MODEM";
    case 3:
        return "HLP_TELNET";
    case 4:
        return "HLP_NAMEDPIPE";
    case 6:
        return "HLP_ISDN";
    case 7:
        return "HLP_TAPI";
    case 9:
        return "HLP_SSH";
    case 10:
        return "HLP_SSL";
    case 11:
        return "HLP_LOCALSHELL";
    default:
        return "HLP_DEVICES";
    }
}

int SUBSYS::GetIdFromListbox(CONTROLPARENT parent, CONTROLID list)
{
    POPUPBOX popup(parent, list);
    // No valid pop-up or no selected item gives -1.
    if (!popup.IsValid() || popup.GetSelectedItem(0) < 0)
        return -1;
    STRING const name = popup.GetSelectedItemText(0);
    // The shown text is turned back into an id by QueryIDFromName; empty text gives -1.
    return name.IsEmpty() ? -1 : QueryIDFromName(name.Buf());
}

QORSUBSYSOPTSDIALOG* SUBSYS::LoadOptionsSubDialog(CONTROLPARENT parent, int id, int max, char* parm,
                                                  signed char flag)
{
    // When there is no object, the empty pane is built with no module and no object.
    QORSUBSYSTEM* object = FindObject(id);
    void* module = nullptr;
    std::string resource = kEmptyPane;
    if (object) {
        int language = 0;
        {
            // Lock is held only to read the records; the plug-in's GetOptsDialogId call below runs
            // after it is released.
            MUTEXLOCK lock(Lock);
            for (int i = 0; i < Count; ++i) {
                if (Records[i].object == object) {
                    module = Records[i].init.Module;
                    // The language comes from the record's QORPUBLIC, or 0 when the record has
                    // none.
                    language = Records[i].init.Public ? Records[i].init.Public->Language : 0;
                    break;
                }
            }
        }
        char const* name = object->GetOptsDialogId(language);
        // At most 128 characters of the plug-in's name are taken, so a name with no NUL in that
        // span is cut there.
        std::string const wanted = name ? std::string(name, strnlen(name, kMaxLayoutName)) : std::string();
        // The plug-in's layout is used only when its module is known, the name is not empty and
        // the bundle's layouts hold that window with a pane first.
        if (module && !wanted.empty() && BundleHasPane(static_cast<DLLINTERFACE const*>(module), wanted)) {
            resource = wanted;
        } else {
            // Without its layout the module's pane operations would work on
            // controls that are not there: the empty pane, and no module.
            LOGIT("SUBSYS::LoadOptionsSubDialog: no pane \"%s\" for id %d\n", wanted.c_str(), id);
            object = nullptr;
            module = nullptr;
        }
    }
    // A pane is always returned and the caller owns it; deleting it writes the answer into parm.
    auto* pane = new QORSUBSYSOPTSDIALOG(parent, resource.c_str(), module, object, parm, max, flag);
    if (object) {
        // The module sees its own text, never more than the pane may hold.
        char text[QORSUBSYSOPTSDIALOG::MAXANSWER] = {};
        if (parm && max > 0) {
            size_t const len = strnlen(parm, static_cast<size_t>(std::min(max, QORSUBSYSOPTSDIALOG::MAXANSWER) - 1));
            memcpy(text, parm, len);
        }
        // Only a plug-in's own pane is initialised; the empty pane gets no call.
        object->OnOptsDialogInit(*pane, text);
    }
    return pane;
}

int SUBSYS::OptionsDialog(CONTROLPARENT parent, int id, char* parm, int max, CONTROLID target)
{
    // No buffer or no room returns 0 without opening anything.
    if (!parm || max < 1)
        return 0;
    // The working copy holds at most 1023 characters whatever the caller's
    // room; the switch is the "-" in front.
    char buffer[QORSUBSYSOPTSDIALOG::MAXANSWER] = {};
    // The length is bounded by max, so an unterminated parm is never read past its room.
    size_t const given = strnlen(parm, static_cast<size_t>(max));
    char const* start = parm;
    size_t len = given;
    signed char on = 1;
    // For example, "-baud=9600" gives on = 0 and a working copy of "baud=9600".
    if (len > 0 && *start == '-') {
        on = 0;
        ++start;
        --len;
    }
    len = std::min(len, sizeof buffer - 1);
    memcpy(buffer, start, len);
    // The pane is told the smaller of the caller's room and MAXANSWER.
    int const room = std::min(max, QORSUBSYSOPTSDIALOG::MAXANSWER);

    WINDOW const owner(parent);
    int rc = 0;
    {
        SUBSYSOPTSDIALOGBOX box(this, id, buffer, room, &on, owner.GetWindow());
        // A frame that could not be built returns 0 and leaves parm as given.
        if (!box.IsValid())
            return 0;
        rc = box.Process();
    }
    // Closing without OK leaves parm unchanged.
    if (rc == 0)
        return 0;
    // The switch is put back in front: on = 0 with buffer "x" gives "-x".
    std::string result = on ? "" : "-";
    result.append(buffer, strnlen(buffer, sizeof buffer));
    // The result is cut to max - 1 characters, so parm always ends in a NUL.
    size_t const out = std::min(result.size(), static_cast<size_t>(max - 1));
    memcpy(parm, result.data(), out);
    parm[out] = '\0';
    // The caller's field is updated only when a non-empty target id is given.
    if (target != CONTROLID{})
        CONTROL(parent, target).SetControlText(parm);
    return rc;
}

// ---------------------------------------------------------------------------
// The frame

SUBSYSOPTSDIALOGBOX::SUBSYSOPTSDIALOGBOX(SUBSYS* host, int id, char* buffer, int max, signed char* on,
                                         plat::WindowRef owner)
    : DIALOG("DLG_WIN_SUBSYSTEM", owner), Host(host), Switch(on), SubId(id)
{
    if (!IsValid())
        return;
    CONTROLPARENT const client = GetClientParent();
    // The pane works on the caller's working copy with frame flag 1; its deletion in Process
    // writes the answer there.
    pPane = Host->LoadOptionsSubDialog(client, id, max, buffer, 1);

    STRING const name = Host->QueryNameFromID(id);
    STRING title = GetText();
    // The layout's title holds "$(NAME)", which is replaced by the module's name.
    title.Replace("$(NAME)", name.Buf());
    SetText(title.Buf());
    SetControlText(OptsId("STAT", 0), name.Buf());
    // The id is kept in a hidden field, and HelpTopic reads it back from there.
    SetControlText(OptsId("EDIT", 0), STRING(id).Buf());
    ShowControl(OptsId("EDIT", 0), false);

    // The pane takes the placeholder's place with its own height; the
    // window grows or shrinks by what that changes.
    CONTROL const place(client, OptsId("RECT", 1));
    CONTROL const frame(client, OptsId("STAT", 0));
    SIZE const size = GetClientSize();
    RECT const p = place.GetRect();
    RECT const f = frame.GetRect();
    // The margins are measured before any resize; for a client 400 high with the placeholder
    // ending at 300, PaneMargin is 100.
    PaneMargin = size.cy - p.bottom;
    FrameMargin = size.cy - f.bottom;
    FullWidth = size.cx;
    RECT const ok = CONTROL(client, OptsId("OKAY", 0)).GetRect();
    ButtonMargin = size.cy - ok.top;
    // The placeholder's own height is kept when there is no valid pane.
    int paneHeight = p.bottom - p.top;
    if (pPane && pPane->IsValid()) {
        SIZE const ps = pPane->GetSize();
        paneHeight = ps.cy;
        pPane->Move(p.left, p.top, ps.cx, ps.cy);
    }
    place.Move(p.left, p.top, p.right - p.left, paneHeight);
    place.Show(false);
    // With p.top 50, a pane 200 high and PaneMargin 100, FullHeight is 350, so a 400-high client
    // shrinks the window by 50.
    FullHeight = p.top + paneHeight + PaneMargin;
    SIZE const outer = GetSize();
    // The outer size changes by the client's difference, so the window frame keeps its own size.
    Size(outer.cx, outer.cy + FullHeight - size.cy);
    OnSized();
}

SUBSYSOPTSDIALOGBOX::~SUBSYSOPTSDIALOGBOX()
{
    // Process normally has already deleted the pane, and deleting a null pointer does nothing.
    delete pPane;
    pPane = nullptr;
}

STRING SUBSYSOPTSDIALOGBOX::HelpTopic() const
{
    // Text that is not a number reads as 0, which for devices gives the general topic.
    long const id = strtol(GetControlText(OptsId("EDIT", 0)).Buf(), nullptr, 10);
    // Without a host, the device topics are used.
    return STRING(SUBSYS::OptionsHelpTopic(Host ? Host->Type() : SS_TYPE_DEVICE, static_cast<int>(id)));
}

bool SUBSYSOPTSDIALOGBOX::OnHelp()
{
    HELPFILE* help = HELPFILE::GetInstance();
    // Falls back to DIALOG's help when the help file is unusable or does not show the topic.
    if (!help->IsValid())
        return DIALOG::OnHelp();
    if (!help->Display(HelpTopic().Buf()))
        return DIALOG::OnHelp();
    return true;
}

bool SUBSYSOPTSDIALOGBOX::OnPushbutton(CONTROLID id)
{
    // The Help button is handled here and never reaches DIALOG.
    if (id == OptsId("HELP", 0)) {
        OnHelp();
        return true;
    }
    return DIALOG::OnPushbutton(id);
}

void SUBSYSOPTSDIALOGBOX::ShowSwitched(bool on)
{
    CONTROLPARENT const client = GetClientParent();
    if (pPane)
        pPane->Show(on);
    // STAT 2 is shown only while the switch is off, in place of the pane.
    CONTROL(client, OptsId("STAT", 2)).Show(!on);
    int height = FullHeight;
    if (!on) {
        RECT const text = CONTROL(client, OptsId("STAT", 2)).GetRect();
        // With the switch off, the window fits that text: a bottom of 80 and a FrameMargin of 60
        // give 164.
        height = text.bottom + 24 + FrameMargin;
    }
    SIZE const client_size = GetClientSize();
    SIZE const outer = GetSize();
    Size(outer.cx, outer.cy + height - client_size.cy);
    OnSized();
}

bool SUBSYSOPTSDIALOGBOX::OnControlEvent(int event, CONTROL const& control, void* data)
{
    // CHEC 49 is the switch; each click lays the window out again.
    if (event == CONTROLEVENT_CLICKED && control.GetId() == OptsId("CHEC", 49)) {
        ShowSwitched(IsControlChecked(OptsId("CHEC", 49)));
        return true;
    }
    return DIALOG::OnControlEvent(event, control, data);
}

bool SUBSYSOPTSDIALOGBOX::OnSized()
{
    // The name frame reaches down to the margin kept below it.
    CONTROL const frame(GetClientParent(), OptsId("STAT", 0));
    if (frame.IsValid()) {
        RECT const f = frame.GetRect();
        int const bottom = GetClientSize().cy - FrameMargin;
        // The height is kept at 0 or more, so a window shorter than the margin cannot make it
        // negative.
        frame.Move(f.left, f.top, f.right - f.left, std::max<int>(bottom - f.top, 0));
    }
    // The buttons keep their distance from the bottom.
    int const top = GetClientSize().cy - ButtonMargin;
    for (CONTROLID const id : {OptsId("HELP", 0), OptsId("BACK", 0), OptsId("OKAY", 0)}) {
        CONTROL const button(GetClientParent(), id);
        if (!button.IsValid())
            continue;
        RECT const b = button.GetRect();
        button.Move(b.left, top, b.right - b.left, b.bottom - b.top);
    }
    return false;
}

int SUBSYSOPTSDIALOGBOX::Process(bool noshow)
{
    // The check box and the layout are set from *Switch before the window is shown.
    bool const on = Switch && *Switch != 0;
    SetControlChecked(OptsId("CHEC", 49), on);
    ShowSwitched(on);
    int const rc = DIALOG::Process(noshow);
    // The pane leaves its answer in the buffer as it goes.
    delete pPane;
    pPane = nullptr;
    // The switch is copied back only when the dialog is closed with OK.
    if (rc != 0 && Switch)
        *Switch = IsControlChecked(OptsId("CHEC", 49)) ? 1 : 0;
    return rc;
}

// ---------------------------------------------------------------------------
// The push functions of the module lists

namespace {

// The option text of the field, or "-" and the profile's string of id
// when the field is empty; normalised for id.
bool OptionText(SUBSYS& layer, char const* stored, CONTROLPARENT parent, CONTROLID field, int id, char* text,
                int size)
{
    ENTRYFIELD entry(parent, field);
    // A missing field makes the push function return without a dialog.
    if (!entry.IsValid())
        return false;
    STRING const shown = entry.GetText();
    snprintf(text, static_cast<size_t>(size), "%s", shown.Buf());
    // The profile string is taken up to 128 characters, and snprintf cuts the whole text to size.
    if (!*text)
        snprintf(text, static_cast<size_t>(size), "-%.*s", static_cast<int>(stored ? strnlen(stored, 128) : 0),
                 stored ? stored : "");
    layer.MatchParms(id, text, size, 1, 1);
    return true;
}

} // namespace

void COMM::PushFnctDeviceOptions(void* context, CONTROLID idc, CONTROLPARENT parent, STRING*)
{
    auto* comm = static_cast<COMM*>(context);
    // Only the device list, DROP 20, is accepted.
    if (!comm || idc != OptsId("DROP", 20)) {
        LOGIT("COMM::PushFnctDeviceOptions: not the device list\n");
        return;
    }
    int const id = comm->GetIdFromListbox(parent, idc);
    // -1 means nothing was chosen or the name is unknown.
    if (id == -1)
        return;
    char text[512] = {};
    if (!OptionText(*comm, comm->Link().ParmString(SS_TYPE_DEVICE, id), parent, OptsId("EDIT", 35), id, text,
                    sizeof text))
        return;
    // OptionsDialog writes the result back into EDIT 35 itself.
    comm->OptionsDialog(parent, id, text, sizeof text, OptsId("EDIT", 35));
    CONTROL const files(parent, OptsId("CHEC", 30));
    if (id == 9 && files.IsValid()) {
        // Only the open SSH device can tell; any other answers "yes".
        char answer[128] = "1";
        // The device is asked only when one is open and the current module is 9; otherwise "1"
        // stays and the box is enabled.
        if (comm->Device() && comm->QueryIDFromCurrent() == 9) {
            answer[0] = '\0';
            comm->HandleDeviceCommand("QUERYAUTHFILES", answer, sizeof answer, nullptr);
            // Terminates the answer whatever the command wrote into it.
            answer[sizeof answer - 1] = '\0';
        }
        // A non-zero number enables the box; text that is not a number reads as 0 and disables it.
        files.Enable(strtol(answer, nullptr, 10) != 0);
    }
}

void EMULATION::PushFnctEmulationOptions(void* context, CONTROLID idc, CONTROLPARENT parent, STRING*)
{
    auto* emulation = static_cast<EMULATION*>(context);
    // Only the emulation list, DROP 21, is accepted.
    if (!emulation || idc != OptsId("DROP", 21)) {
        LOGIT("EMULATION::PushFnctEmulationOptions: not the emulation list\n");
        return;
    }
    int const id = emulation->GetIdFromListbox(parent, idc);
    if (id == -1)
        return;
    char text[512] = {};
    if (!OptionText(*emulation, emulation->Link().ParmString(SS_TYPE_EMULATION, id), parent, OptsId("EDIT", 36), id,
                    text, sizeof text))
        return;
    // Unlike the device list, nothing follows the dialog here.
    emulation->OptionsDialog(parent, id, text, sizeof text, OptsId("EDIT", 36));
}
