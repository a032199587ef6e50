/*
 * Keeps the program's table of TERM_MAX_SYSCOLORS system colours, with builtin defaults, a text
 * file in the options folder, an editor dialog and a flat array for the screen layer. Load resets
 * the table to the builtin colours and resource names, then applies any "index=r,g,b[,name]"
 * records it can parse. Save writes every entry back in that same form. Publish copies the colours
 * into gSysColorValues and passes them to VIO, so changes show on screen only after it runs.
 * APP::EditSysColors reloads the file and lets the dialog edit a copy; on OK it copies the result
 * back, saves, publishes and repaints the current session.
 */
#include "program/shell/syscolors.h"

#include "program/screen/vio.h"
#include "program/settings/workfolder.h"
#include "program/shell/app.h"
#include "program/shell/helper.h"
#include "program/shell/miscclasses.h"

#include "platform/events/modal.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The main window's table, loaded, edited and saved by the APP methods further down.
SYSCOLORTABLE gSysColors{};
// Bare 24-bit colours in the order of gSysColors, as Publish hands them to VIO.
uint32_t gSysColorValues[TERM_MAX_SYSCOLORS] = {};

namespace {

// Packs red into the low byte, green into the next and blue into the third, e.g. Rgb(255, 128, 0)
// is 0x0080FF; Save unpacks the bytes in the same order.
constexpr uint32_t Rgb(int r, int g, int b)
{
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

// A builtin default: the colour, and the name used for DefaultName (and for Name past the first
// sixteen entries).
struct BUILTIN {
    uint32_t Colour;
    char const* Name;
};

// Defaults for every index, in table order. The first sixteen carry no builtin name; Reset takes
// their display Name from the resource list instead.
BUILTIN const kBuiltin[TERM_MAX_SYSCOLORS] = {
    {Rgb(0, 0, 0), ""},          {Rgb(144, 16, 24), ""},    {Rgb(16, 144, 24), ""},     {Rgb(144, 144, 16), ""},
    {Rgb(16, 32, 150), ""},      {Rgb(144, 16, 128), ""},   {Rgb(16, 144, 128), ""},    {Rgb(192, 192, 192), ""},
    {Rgb(96, 96, 96), ""},       {Rgb(255, 48, 48), ""},    {Rgb(48, 255, 48), ""},     {Rgb(255, 240, 16), ""},
    {Rgb(32, 64, 255), ""},      {Rgb(255, 48, 255), ""},   {Rgb(48, 255, 255), ""},    {Rgb(255, 255, 255), ""},
    {Rgb(22, 42, 65), "Midnight blue"},  {Rgb(53, 87, 187), "Medium blue"},
    {Rgb(128, 175, 240), "Bright blue"}, {Rgb(195, 221, 254), "White blue"},
    {Rgb(59, 35, 34), "Mocca"},          {Rgb(134, 67, 63), "Red Leather"},
    {Rgb(205, 187, 144), "Wet Sand"},    {Rgb(222, 218, 196), "Cafe Latte"},
    {Rgb(64, 0, 128), "Night Purple"},   {Rgb(128, 64, 255), "Medium Purple"},
    {Rgb(192, 128, 255), "Light Purple"}, {Rgb(236, 230, 255), "White Purple"},
    {Rgb(32, 125, 71), "Dark Olive"},    {Rgb(189, 224, 142), "Light Olive"},
    {Rgb(255, 128, 0), "Dark Orange"},   {Rgb(255, 192, 0), "Medium Orange"},
};

// Writes at most 127 characters plus the terminator, cutting longer text; a null source gives an
// empty name.
void CopyName(char (&to)[128], char const* from)
{
    snprintf(to, sizeof to, "%s", from ? from : "");
}

// One record "index=r,g,b[,name]"; false for any other line.
bool ParseRecord(char const* line, int* index, int rgb[3], std::string* name, bool* hasName)
{
    // Example: "5=300,-4,12,Warm" gives index 5, rgb {255, 0, 12} and name "Warm". strtol skips
    // leading white space, and numbers beyond long set ERANGE and are rejected rather than
    // clamped.
    char* end = nullptr;
    errno = 0;
    long i = strtol(line, &end, 10);
    // The index must be followed directly by '='.
    if (end == line || *end != '=' || errno == ERANGE)
        return false;
    char const* p = end + 1;
    for (int k = 0; k < 3; ++k) {
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE)
            return false;
        // A colour value out of range is clamped, never taken as it stands.
        rgb[k] = static_cast<int>(std::clamp(v, 0L, 255L));
        p = end;
        // Values are separated by single commas. After the third value, any text other than a
        // comma is ignored, so "1=2,3,4xyz" is a record without a name.
        if (k < 2) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    *index = i < INT_MIN || i > INT_MAX ? -1 : static_cast<int>(i);
    *hasName = *p == ',' && p[1] != '\0';
    if (*hasName)
        *name = std::string(p + 1).substr(0, 127);
    return true;
}

} // namespace

namespace syscolors {

// Joins the IDS_COLORS1 and IDS_COLORS2 resource strings into one '|'-separated list and returns
// field i. E.g. "A|B" and "C" join to "A|B|C", so i = 2 gives "C". An index past the last field
// gives an empty string. Both resources are fetched on every call, and Save calls it once per
// entry.
STRING ResourceName(int i)
{
    STRING list = OSYS::GetStringFromResource("IDS_COLORS1");
    STRING second = OSYS::GetStringFromResource("IDS_COLORS2");
    // A '|' is added only between a non-empty first list and the second. This way an empty first
    // list shifts no field, and one that already ends in '|' gets no empty field.
    if (list.NotEmpty() && list[list.Length() - 1] != '|')
        list.Append("|");
    list.Append(second.Buf());
    std::string const all = list.Buf();
    size_t start = 0;
    for (int k = 0; k <= i; ++k) {
        size_t bar = all.find('|', start);
        // The last field runs to the end of the string, as no '|' follows it.
        if (k == i)
            return STRING(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start).c_str());
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return STRING();
}

// Restores every entry's Index, current and default colour, default name and display name.
void Reset(SYSCOLORTABLE& table)
{
    for (int i = 0; i < TERM_MAX_SYSCOLORS; ++i) {
        TERM_SYSCOLORS& e = table[i];
        e.Index = i;
        e.Colour = e.DefaultColour = kBuiltin[i].Colour;
        CopyName(e.DefaultName, kBuiltin[i].Name);
        // The first sixteen display names come from the resource list, the rest from the builtin
        // table.
        CopyName(e.Name, i < 16 ? ResourceName(i).Buf() : kBuiltin[i].Name);
    }
}

bool Load(SYSCOLORTABLE& table, char const* folder)
{
    // Reset comes first, so entries missing from the file, or a missing file, keep builtin values.
    Reset(table);
    FILENAME file(folder ? folder : "", FILENAME_NEW);
    // The FILENAME_NEW file wins; the FILENAME_OLD one is read only when the new one does not
    // exist.
    if (!file.Exists())
        file = FILENAME(folder ? folder : "", FILENAME_OLD);
    FILE* f = HELPER::fopen(file.Buf(), "r", FSOPEN_SHARE_SHARED);
    // False only when no file could be opened; the table then holds the defaults.
    if (!f)
        return false;
    char line[1025];
    while (!feof(f) && !ferror(f)) {
        // Lines the reader returns as empty are skipped.
        if (HELPER::ReadLine(line, sizeof line, f) == 0)
            continue;
        int index = -1;
        int rgb[3] = {};
        std::string name;
        bool hasName = false;
        if (!ParseRecord(line, &index, rgb, &name, &hasName))
            continue;
        // Records with an index outside the table are ignored. A later record for the same index
        // overwrites an earlier one.
        if (index < 0 || index >= TERM_MAX_SYSCOLORS)
            continue;
        table[index].Colour = Rgb(rgb[0], rgb[1], rgb[2]);
        // A record without a name keeps the entry's own name.
        if (hasName)
            CopyName(table[index].Name, name.c_str());
    }
    fclose(f);
    // True even when the file held no usable record.
    return true;
}

// Writes only the FILENAME_NEW file, which a later Load then prefers over the old one.
bool Save(SYSCOLORTABLE const& table, char const* folder)
{
    FILENAME file(folder ? folder : "", FILENAME_NEW);
    FILE* f = HELPER::fopen(file.Buf(), "w", FSOPEN_SHARE_EXCLUSIVE);
    if (!f)
        return false;
    for (int i = 0; i < TERM_MAX_SYSCOLORS; ++i) {
        TERM_SYSCOLORS const& e = table[i];
        // Each record is preceded by a "// name" line and followed by a blank line. ParseRecord
        // rejects both, so Load skips them.
        fprintf(f, "// %s\n", ResourceName(i).Buf());
        // Unpacks the colour in Rgb's byte order. The Name is always written, so an entry with an
        // empty name leaves a trailing comma, which Load reads as no name.
        fprintf(f, "%d=%d,%d,%d,%s\n\n", i, static_cast<int>(e.Colour & 0xFF), static_cast<int>((e.Colour >> 8) & 0xFF),
                static_cast<int>((e.Colour >> 16) & 0xFF), e.Name);
    }
    // A write error and a failing fclose both make the result false; fclose runs either way.
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    return ok;
}

void Publish(SYSCOLORTABLE const& table)
{
    for (int i = 0; i < TERM_MAX_SYSCOLORS; ++i)
        gSysColorValues[i] = table[i].Colour & 0xFFFFFF;
    VIO::SetSysColorTable(gSysColorValues);
}

} // namespace syscolors

// ---------------------------------------------------------------------------
// The main window's table

namespace {

STRING OptionsFolder(APP& app)
{
    // The options folder: the settings' OptsPath resolved against the current working folder.
    return FILENAME(WORKDIR::GetCurrent().Buf(), app.Settings().data.OptsPath).Buf();
}

} // namespace

bool APP::LoadSysColors()
{
    // Publishes even when no file could be read, so VIO gets the builtin defaults; the result only
    // tells whether a file was read.
    bool read = syscolors::Load(gSysColors, OptionsFolder(*this).Buf());
    syscolors::Publish(gSysColors);
    return read;
}

bool APP::SaveSysColors()
{
    // Saves whatever gSysColors holds now; nothing is published here.
    return syscolors::Save(gSysColors, OptionsFolder(*this).Buf());
}

int APP::EditSysColors(WINDOW& owner)
{
    TARVOAPP::CheckCallerThread("APP::EditSysColors");
    // Reloads, and republishes, from the file so the dialog starts from the saved colours.
    LoadSysColors();
    // The dialog edits this copy; gSysColors changes only when the dialog ends with a nonzero
    // result.
    SYSCOLORTABLE copy;
    std::copy(std::begin(gSysColors), std::end(gSysColors), std::begin(copy));
    int rc = 0;
    {
        // ChildDialogs counts open child dialogs while this one runs.
        ++ChildDialogs;
        EDITSYSCOLORDIALOG dialog(owner, "DLG_WIN_SYSCOLOR", nullptr, copy);
        rc = dialog.Process();
        --ChildDialogs;
    }
    // Anything but Cancel (0) and the close box is OK.
    if (rc != 0) {
        // Copied back before saving, as Save reads gSysColors.
        std::copy(std::begin(copy), std::end(copy), std::begin(gSysColors));
        if (!SaveSysColors()) {
            // The colours hold for this run; the user learns that the file
            // keeps its old ones, and why.
            int const err = errno;
            // Building the path may change errno, so the value left by the failed save is kept and
            // restored for FileError.
            STRING const path = FILENAME(OptionsFolder(*this).Buf(), syscolors::FILENAME_NEW).Buf();
            errno = err;
            FileError(path.Buf());
        }
        // Publishing and repainting happen whether or not the save worked.
        syscolors::Publish(gSysColors);
        CURRENTSESSIONPTR session(*this);
        // Only the current session's window is invalidated.
        if (session)
            session->InvalidateWindow();
    }
    return rc;
}

// ---------------------------------------------------------------------------
// The editor

namespace {

// Control ids in the DLG_WIN_SYSCOLOR resource: two placement areas, the name list and the change
// button.
constexpr CONTROLID kArea1{plat::FourCC("RECT"), 1};
constexpr CONTROLID kArea2{plat::FourCC("RECT"), 2};
constexpr CONTROLID kList{plat::FourCC("DROP"), 1};
constexpr CONTROLID kChange{plat::FourCC("PUSH"), 2};
// Command id of the rename item in IDM_COLORMENU.
constexpr int kRenameCommand = 8880;

} // namespace

// A colour swatch placed in the dialog's client area; its clicks go back to Dialog.
SYSCOLORBUTTON::SYSCOLORBUTTON(EDITSYSCOLORDIALOG& dialog, CONTROLID id, int x, int y, int width, int height)
    : CHILDWINDOW(dialog.GetClientParent(), id, x, y, width, height, 0, "QorSysColorButton"), Dialog(dialog)
{
}

void SYSCOLORBUTTON::SetColour(uint32_t colour)
{
    // Keeps the low 24 bits and repaints the swatch.
    Colour_ = colour & 0xFFFFFF;
    Invalidate(nullptr);
}

int SYSCOLORBUTTON::OnPaint()
{
    PAINTSTRUCT ps;
    if (!StartPaint(&ps))
        return 0;
    RECT const r = CONTROL::GetClientRect();
    WINDC dc(ps.hdc, r, false);
    // k is 0 normally and 25 while the pointer is over the swatch. It raises every blend weight
    // below, so a hovered swatch paints with stronger blends.
    int const k = Hovering ? 25 : 0;
    COLORREF const fill = OSYS::CalcColorBlend(Colour_, 0xFFFFFF, k);
    COLORREF const frame = OSYS::CalcColorBlend(Colour_, 0x000000, k + 25);
    // System colour 15 fills the corners left outside the rounded shape.
    dc.FillRect(&r, OSYS::GetSysColor(15));
    dc.DrawRoundRect(r, 4, WINDC_NOCOLOR, fill);
    RECT top = r;
    top.left += 1;
    top.right -= 1;
    top.top += 1;
    // The highlight covers about the top third inside the border, e.g. rows 1 to 8 of a 27-pixel
    // swatch.
    top.bottom = r.top + (r.bottom - r.top) / 3;
    dc.FillRectGradient(&top, OSYS::CalcColorBlend(fill, 0xFFFFFF, k + 40), OSYS::CalcColorBlend(fill, 0xFFFFFF, k / 2 + 20),
                        true);
    // The frame is drawn last so the highlight gradient does not cover it.
    dc.DrawRoundRect(r, 4, frame, WINDC_NOCOLOR);
    EndPaint(&ps);
    return 1;
}

bool SYSCOLORBUTTON::OnMouseEvent(int message, int x, int y, int)
{
    RECT const r = CONTROL::GetClientRect();
    unsigned long const id = static_cast<unsigned long>(GetId().id);
    switch (message) {
    case WM_LBUTTONDOWN:
        // A left click is handled like a push of the swatch's button, which opens the colour
        // picker.
        Dialog.OnPushbutton(GetId());
        return true;
    case WM_RBUTTONDOWN:
        // Right clicks pass the numeric id; OnRightClick turns it back into a table index.
        Dialog.OnRightClick(id);
        return true;
    case WM_MOUSEMOVE: {
        bool const inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (inside != Hovering) {
            Hovering = inside;
            // The mouse is captured while the pointer is inside, so the move that leaves the
            // swatch still arrives here and clears the hover.
            SetMouseCapture(inside);
            Invalidate(nullptr);
        }
        return true;
    }
    default:
        return false;
    }
}

// Colors refers to the caller's table (the copy in EditSysColors), so edits land there directly.
EDITSYSCOLORDIALOG::EDITSYSCOLORDIALOG(WINDOW const& owner, char const* resource, void*, SYSCOLORTABLE& table)
    : DIALOG(resource, owner.GetWindow()), List(GetClientParent(), kList), Colors(table)
{
    Tips = std::make_unique<TOOLTIPS>(GetClientParent());
    List.InitPopupBox(1);
    // List item i is entry i, as the names are added in table order.
    for (int i = 0; i < TERM_MAX_SYSCOLORS; ++i)
        List.AddItem(Colors[i].Name);
    List.SelectItem(0, 1);
    CONTROL area1(GetClientParent(), kArea1);
    RECT const a1 = area1.GetRect();
    // Swatch side from the first area's height: two rows with an 8-pixel gap, made odd and at
    // least 3. E.g. a 40-pixel area gives (40 - 8) / 2 = 16, raised to 17.
    Side = (a1.bottom - a1.top - 8) / 2;
    if (Side % 2 == 0)
        ++Side;
    Side = std::max(Side, 3);
    // The first area holds entries 0 to 15, the second entries 16 to 31.
    Place(kArea1, 0);
    Place(kArea2, 16);
}

EDITSYSCOLORDIALOG::~EDITSYSCOLORDIALOG() = default;

void EDITSYSCOLORDIALOG::Place(CONTROLID areaId, int first)
{
    // The area control only supplies a rectangle; it is hidden and the swatches are laid over it.
    CONTROL area(GetClientParent(), areaId);
    RECT const a = area.GetRect();
    area.Show(false);
    for (int i = first; i < first + 16; ++i) {
        // Two rows of eight per area, with 8-pixel gaps. i % 16 restarts the rows for the second
        // area, e.g. entry 19 sits in column 3 of row 0.
        int const col = i % 8;
        int const row = (i % 16) / 8;
        // Swatch ids run up from BUTTONBASE.id by table index; OnPushbutton and OnRightClick
        // subtract the base to map back.
        CONTROLID const id{BUTTONBASE.signature, BUTTONBASE.id + i};
        auto button = std::make_unique<SYSCOLORBUTTON>(*this, id, a.left + col * (Side + 8), a.top + row * (Side + 8),
                                                       Side, Side);
        button->SetColour(Colors[i].Colour);
        Tips->SetTooltip(*button, Colors[i].Name);
        button->Show(true);
        // Stored under its table index.
        Buttons[static_cast<size_t>(i)] = std::move(button);
    }
}

void EDITSYSCOLORDIALOG::Pick(int index)
{
    // A bad index only triggers the check and returns.
    if (!VCHECK(index >= 0 && index < TERM_MAX_SYSCOLORS, "idx>=0 && idx<TERM_MAX_SYSCOLORS", nullptr))
        return;
    uint32_t colour = Colors[index].Colour;
    // A cancelled picker leaves the entry unchanged.
    if (!plat::RunColorPicker(Colors[index].Name, &colour, GetWindow()))
        return;
    // Stored as 24 bits; SetColour masks the swatch's copy the same way.
    Colors[index].Colour = colour & 0xFFFFFF;
    if (SYSCOLORBUTTON* b = Swatch(index))
        b->SetColour(colour);
}

bool EDITSYSCOLORDIALOG::OnPushbutton(CONTROLID id)
{
    // Swatch ids share BUTTONBASE's signature, and their number minus the base is the table index.
    if (id.signature == BUTTONBASE.signature) {
        unsigned long const idlong = static_cast<unsigned long>(id.id);
        // An id outside the swatch range is swallowed after the check rather than passed on.
        if (!VCHECK(idlong >= static_cast<unsigned long>(BUTTONBASE.id) &&
                        idlong < static_cast<unsigned long>(BUTTONBASE.id + TERM_MAX_SYSCOLORS),
                    "idlong>=buttonbaseid && idlong<(ULONG)buttonbaseid + TERM_MAX_SYSCOLORS", nullptr))
            return true;
        Pick(static_cast<int>(idlong) - BUTTONBASE.id);
        return true;
    }
    if (id == kChange) {
        // The change button edits the entry selected in the list.
        Pick(List.GetSelectedItem(0));
        return true;
    }
    // Other buttons go to the base dialog.
    return DIALOG::OnPushbutton(id);
}

bool EDITSYSCOLORDIALOG::OnRightClick(unsigned long id)
{
    // Reverses the id mapping used in Place.
    int const index = static_cast<int>(id) - BUTTONBASE.id;
    if (!VCHECK(index >= 0 && index < TERM_MAX_SYSCOLORS, "idx>=0 && idx<TERM_MAX_SYSCOLORS", nullptr))
        return false;
    MENU menu("IDM_COLORMENU");
    // A missing menu resource counts as no choice.
    int const choice = menu.GetMenuRef() ? menu.Popup(GetWindow(), nullptr, 1) : 0;
    // Every choice other than the rename command is ignored.
    if (choice != kRenameCommand)
        return true;
    STRING prompt = HELPER::StripTilde(menu.GetMenuItemText(kRenameCommand, false).Buf());
    DIALOG ask("DLG_WIN_ASKNORM", GetWindow());
    WINDOW& w = ask;
    w.SetControlText(CONTROLID{plat::FourCC("TEXT"), 1}, prompt.Buf());
    // The shared ask dialog is reduced to its prompt and its first edit field.
    w.ShowControl(CONTROLID{plat::FourCC("CHEC"), 0}, false);
    w.ShowControl(CONTROLID{plat::FourCC("EDIT"), 2}, false);
    CONTROL field(w.GetClientParent(), CONTROLID{plat::FourCC("EDIT"), 1});
    // Limited to 127 characters so the name fits Name's 128-char buffer with its terminator.
    field.SetControlProperty(CPROP_TEXTLENGTH, 127);
    field.SetControlText(Colors[index].Name);
    field.SetFocus();
    // A result of 0 is treated as cancel, and the name stays as it was.
    if (ask.Process() == 0)
        return true;
    STRING name = field.GetText();
    // The new name goes into the edited copy, the list and the tooltip. It reaches the file only
    // if the dialog ends with OK.
    snprintf(Colors[index].Name, sizeof Colors[index].Name, "%s", name.Buf());
    List.SetItemText(index, Colors[index].Name);
    if (SYSCOLORBUTTON* b = Swatch(index))
        Tips->SetTooltip(*b, Colors[index].Name);
    return true;
}
