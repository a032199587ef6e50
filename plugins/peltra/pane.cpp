// The options pane of the module (layouts "DLG_SUBSYS_OPTIONS_ENGLISH" and
// "DLG_SUBSYS_OPTIONS_GERMAN" in <PlugIns>/peltra/nibs) and its texts.
#include "plugins/peltra/codepage.h"
#include "plugins/peltra/peltra.h"
#include "plugins/peltra/screen.h"
#include "plugins/sdk/commapi.h"
#include "plugins/sdk/subsysoptsdialog.h"
#include "velmot/core/logit.h"
#include "velmot/gui/winentry.h"
#include "velmot/gui/winlists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One set of ids serves both layouts, so both must use the same kind and number for each control.
constexpr CONTROLID kDevName{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kTermType{plat::FourCC("DROP"), 1};
constexpr CONTROLID kCodePage{plat::FourCC("DROP"), 2};
constexpr CONTROLID kScheme{plat::FourCC("DROP"), 3};
constexpr CONTROLID kDestructive{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kReturnEnter{plat::FourCC("CHEC"), 2};
constexpr CONTROLID kEuro{plat::FourCC("CHEC"), 3};
constexpr CONTROLID kPcCommands{plat::FourCC("CHEC"), 4};
// The device names a host takes are 10 characters long.
constexpr int kDevNameLength = 10;

// One localized text that GetString finds by Id. Ids 300 to 305 are the color scheme names in
// scheme order, and 310 to 316 are the texts of a host's program request.
struct TEXT {
    int Id;
    char const* Text;
};

// Both tables need the same ids: an id missing from the German table is not looked up in the
// English one and gives the error text instead. Text 311 is a format with two %s: the command,
// then an outcome text.
TEXT const kEnglish[] = {
    {300, "Blue on white"},
    {301, "Red on white"},
    {302, "Neutral on black"},
    {303, "Bright white on black"},
    {304, "IBM5250 style on black"},
    {305, "TN5250 style on black"},
    {310, "The host asks to start a program on this computer:"},
    {311, "[5250] The host asks to start \"%s\": %s"},
    {312, "refused (PC commands are off for this session)"},
    {313, "refused (no user to ask)"},
    {314, "refused by the user"},
    {315, "could not be started"},
    {316, "started"},
};

TEXT const kGerman[] = {
    {300, "Blau auf weiß"},
    {301, "Rot auf weiß"},
    {302, "Neutral auf schwarz"},
    {303, "Helles weiß auf schwarz"},
    {304, "IBM5250-Stil auf schwarz"},
    {305, "TN5250-Stil auf schwarz"},
    {310, "Der Host möchte auf diesem Computer ein Programm starten:"},
    {311, "[5250] Der Host möchte \"%s\" starten: %s"},
    {312, "abgelehnt (PC-Befehle sind für diese Sitzung aus)"},
    {313, "abgelehnt (niemand zu fragen)"},
    {314, "vom Benutzer abgelehnt"},
    {315, "konnte nicht gestartet werden"},
    {316, "gestartet"},
};

// A null host counts as English; only Language 49 selects the German texts.
bool German(QORPUBLIC const* host)
{
    return host && host->Language == 49;
}

} // namespace

char const* PELTRA::GetString(int id) const
{
    // A linear search of one table, in which the first entry with the id wins.
    auto find = [id](auto const& table) -> char const* {
        for (TEXT const& t : table) {
            if (t.Id == id)
                return t.Text;
        }
        return nullptr;
    };
    char const* text = German(Public) ? find(kGerman) : find(kEnglish);
    // An unknown id gives a visible placeholder instead of null, so callers can pass the result
    // straight to a printf-style call.
    return text ? text : "<string error>";
}

// Chooses by the language passed in, not by the host's setting that GetString uses; any language
// but 49 gets the English layout.
char const* PELTRA::GetOptsDialogId(int language)
{
    return language == 49 ? "DLG_SUBSYS_OPTIONS_GERMAN" : "DLG_SUBSYS_OPTIONS_ENGLISH";
}

int PELTRA::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    CONTROLPARENT const parent = pane.AsParent();
    POPUPBOX types(parent, kTermType);
    POPUPBOX pages(parent, kCodePage);
    POPUPBOX schemes(parent, kScheme);
    ENTRYFIELD device(parent, kDevName);
    types.InitPopupBox(1);
    pages.InitPopupBox(1);
    schemes.InitPopupBox(1);
    for (PELTRATERMTYPE const& t : peltra_termtypes)
        types.AddItem(t.Text);
    // Names are added in id order, so a list index equals the ColorScheme value kept in the
    // options.
    for (int id = 300; id <= 305; ++id)
        schemes.AddItem(GetString(id));
    bool const german = German(Public);
    for (TN5250_COUNTRY const& c : tn5250_countries) {
        char line[96];
        // Shows the number padded to three digits plus the country's name, so Number "37" shows as
        // "037 (...)". List index equals the tn5250_countries index, which GetVaues maps back to
        // the Number.
        snprintf(line, sizeof line, "%03d (%s)", atoi(c.Number), german ? c.German : c.English);
        pages.AddItem(line);
    }
    // The first four characters (the tag) are skipped without being checked. A null or shorter
    // text gives default options.
    PELTRAOPTIONS const o = parm && strlen(parm) >= 4 ? peltra_parseoptions(parm + 4) : PELTRAOPTIONS{};
    // Out-of-range indexes select the first entry, as SetParm does.
    types.SelectItem(o.TermType >= 0 && o.TermType < PELTRA_TERMTYPES ? o.TermType : 0, 1);
    schemes.SelectItem(o.ColorScheme >= 0 && o.ColorScheme < TN5250_SCHEMES ? o.ColorScheme : 0, 1);
    pane.SetControlChecked(kDestructive, o.Destructive != 0);
    pane.SetControlChecked(kReturnEnter, o.ReturnEnter != 0);
    pane.SetControlChecked(kEuro, o.Euro != 0);
    pane.SetControlChecked(kPcCommands, o.PcCommands != 0);
    int page = 0;
    // Selects the entry whose Number equals the stored code page text. With no match the first
    // entry stays, and if several match, the last one wins.
    for (int i = 0; i < TN5250_COUNTRIES; ++i) {
        if (o.CodePage == tn5250_countries[i].Number)
            page = i;
    }
    pages.SelectItem(page, 1);
    device.SetTextLength(kDevNameLength);
    // The placeholder "*" (no device name) shows as an empty field; GetVaues turns an empty field
    // back into "*".
    std::string const name = o.DevName == "*" ? std::string() : o.DevName.substr(0, kDevNameLength);
    pane.SetControlText(kDevName, name.c_str());
    // While the host reports online (QueryOnline returns 1), the terminal type can't be changed.
    if (Public && Public->Comm && Public->Comm->QueryOnline() == 1)
        pane.EnableControl(kTermType, false);
    return 1;
}

int PELTRA::OnOptsDialogPushbutton(QORSUBSYSOPTSDIALOG&, CONTROLID)
{
    return 0;
}

int PELTRA::OnOptsDialogControlEvent(QORSUBSYSOPTSDIALOG&, int, CONTROL const&)
{
    return 1;
}

// Writes the tag, the type index, the code page Number, the device name, the scheme, then the four
// check boxes as 0 or 1, each ending in "|". This is the layout peltra_parseoptions reads.
int PELTRA::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    CONTROLPARENT const parent = pane.AsParent();
    // Clamping keeps indexes inside the tables, so a missing selection such as -1 becomes 0.
    int const type = std::clamp(POPUPBOX(parent, kTermType).GetSelectedItem(0), 0, PELTRA_TERMTYPES - 1);
    int const page = std::clamp(POPUPBOX(parent, kCodePage).GetSelectedItem(0), 0, TN5250_COUNTRIES - 1);
    int const scheme = std::clamp(POPUPBOX(parent, kScheme).GetSelectedItem(0), 0, TN5250_SCHEMES - 1);
    // The "|" closes the option fields: a name cannot hold one.
    std::string device = pane.GetControlText(kDevName).Buf();
    device.erase(std::remove(device.begin(), device.end(), '|'), device.end());
    // The name is capped at 64 characters, whatever length was typed.
    device.resize(std::min<size_t>(device.size(), 64));
    // The parser refuses an empty text field, so no name is written as "*".
    std::string const name = device.empty() ? std::string(1, '*') : device;
    char text[256];
    int const n = snprintf(text, sizeof text, "[%d]%d|%s|%s|%d|%d|%d|%d|%d|", EMUID, type,
                           tn5250_countries[page].Number, name.c_str(), scheme,
                           pane.IsControlChecked(kDestructive) ? 1 : 0, pane.IsControlChecked(kReturnEnter) ? 1 : 0,
                           pane.IsControlChecked(kEuro) ? 1 : 0, pane.IsControlChecked(kPcCommands) ? 1 : 0);
    // n is the length snprintf would have written. buf is filled only when that length plus the
    // terminator fits, so n of 40 needs max of at least 41.
    if (n < 0 || n >= max) {
        // A cut string would be another setting: the old one stays.
        AssertMsg(0, "strlen(dlgparmrc) < maxlen", "peltra", __LINE__, nullptr, false);
        return 0;
    }
    memcpy(buf, text, static_cast<size_t>(n) + 1);
    return 1;
}
