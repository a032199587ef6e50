// The session profile editor's work on the data block (see
// sessionprofiledlg.h).
#include "program/settings/sessionprofiledlg.h"

#include "velmot/core/osys.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <strings.h>

namespace {

constexpr uint32_t kPush = ('P' << 24) | ('U' << 16) | ('S' << 8) | 'H';
constexpr int kUserBarRows = 50;
constexpr int kTableRows = 32;
constexpr int kFixedPerRowShown = 12;

} // namespace

SESSIONPROFILEPAGEROW const SESSIONPROFILEDIALOG::Pages[NUMPAGES] = {
    {"DLG_WIN_OPTS_TERMINAL", 8240, 0},  {"DLG_WIN_OPTS_FONTS", 8281, 0},     {"DLG_WIN_OPTS_COLORS", 8270, 0},
    {"DLG_WIN_OPTS_DEVICE", 8235, 0},    {"DLG_WIN_OPTS_EMULATION", 8255, 0}, {"DLG_WIN_OPTS_TRANSFER", 8250, 0},
    {"DLG_WIN_OPTS_TRANSFER2", 8250, 2}, {"DLG_WIN_OPTS_LOGGING", 8285, 0},   {"DLG_WIN_OPTS_WINDOW", 8280, 0},
    {"DLG_WIN_OPTS_USERBAR", 8287, 0},   {"DLG_WIN_OPTS_KEYBOARD", 8288, 0},  {"DLG_WIN_OPTS_AUTOACTION", 8286, 0},
};

// ---------------------------------------------------------------------------
// Pages

STRING SESSIONPROFILEDIALOG::PageTitle(char const* itemText, int extra)
{
    std::string title = itemText ? itemText : "";
    while (!title.empty() && title.back() == '.')
        title.pop_back();
    if (extra == 2)
        title += "-2";
    return STRING(title.c_str());
}

std::vector<int> SESSIONPROFILEDIALOG::ShownPages(unsigned long flags, STRINGARRAY const& titles,
                                                  STRINGARRAY const& leftOut)
{
    std::vector<int> shown;
    for (int i = 0; i < NUMPAGES; ++i) {
        if ((flags & NO_DEVICE_PAGE) && Pages[i].Command == 8235)
            continue;
        if ((flags & NO_EMULATION_PAGE) && Pages[i].Command == 8255)
            continue;
        bool skip = false;
        if (i < titles.NumItems()) {
            for (int k = 0; k < leftOut.NumItems() && !skip; ++k)
                skip = strcasecmp(leftOut[k]->Buf(), titles[i]->Buf()) == 0;
        }
        if (!skip)
            shown.push_back(i);
    }
    return shown;
}

int SESSIONPROFILEDIALOG::StartPage(std::vector<int> const& shown, int command)
{
    for (size_t k = 0; k < shown.size(); ++k) {
        if (Pages[shown[k]].Command == command)
            return static_cast<int>(k);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Values shown in another form

void SESSIONPROFILEDIALOG::ShowFixedPerRow(SESSIONPROFILEDATA& scratch, bool* used)
{
    *used = scratch.UserButtonFixedPerRow != 0;
    if (!*used)
        scratch.UserButtonFixedPerRow = kFixedPerRowShown;
}

void SESSIONPROFILEDIALOG::StoreShownValues(SESSIONPROFILEDATA& scratch, bool fixedPerRowUsed)
{
    if (!fixedPerRowUsed)
        scratch.UserButtonFixedPerRow = 0;
    scratch.CaptStatus = scratch.CaptStatus ? 2 : 0;
}

int SESSIONPROFILEDIALOG::ShownKbdCodePage(int stored)
{
    // Without this a stored 0 would match no entry of the list and come
    // back from the dialog as an unknown code page.
    return stored == 0 ? 1252 : stored;
}

int SESSIONPROFILEDIALOG::StoredKbdCodePage(int chosen)
{
    return chosen == 1252 ? 0 : chosen;
}

// ---------------------------------------------------------------------------
// Closing

int SESSIONPROFILEDIALOG::Close(SESSIONPROFILE& profile, SESSIONPROFILEDATA const& scratch, uint32_t code,
                                STRING* result)
{
    if (result)
        *result = "";
    if (code == 0)
        return 0;
    if (code == kPush + 2) {
        // The file is written from the edited block; the profile keeps its
        // block (and its name) when no file was written.
        auto kept = std::make_unique<SESSIONPROFILEDATA>();
        memcpy(kept.get(), &profile.data, sizeof profile.data);
        memcpy(&profile.data, &scratch, sizeof profile.data);
        if (profile.Save(nullptr, result) <= 0) {
            memcpy(&profile.data, kept.get(), sizeof profile.data);
            if (result)
                *result = "";
            return 0;
        }
        return static_cast<int>(code);
    }
    memcpy(&profile.data, &scratch, sizeof profile.data);
    if (code == kPush + 1) {
        // A failed write leaves the edits in the block for the session;
        // the file keeps what it had.
        FILENAME const path = profile.GetCurrentFilename();
        profile.Save(path.Buf(), result);
    }
    return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// Layer and font pages

bool SESSIONPROFILEDIALOG::OptionStringIsFor(char const* options, int id)
{
    if (!options || options[0] != '[')
        return false;
    char* end = nullptr;
    long const read = strtol(options + 1, &end, 10);
    return end != options + 1 && *end == ']' && read == id;
}

int SESSIONPROFILEDIALOG::CharsetOfEntry(char const* entryText)
{
    if (entryText && (strstr(entryText, "OEM") || strstr(entryText, "DOS")))
        return 437;
    return 1252;
}

bool SESSIONPROFILEDIALOG::IsOemCodePage(int codePage)
{
    return codePage == 437 || codePage == 737 || codePage == 852 || codePage == 866;
}

// ---------------------------------------------------------------------------
// The colour preview's timing

void COLORFADE::SetTarget(COLORREF target)
{
    if (!Known) {
        Known = true;
        Target = ShownColor = target;
        StepsDone = STEPS;
        return;
    }
    if (target == Target)
        return;
    From = ShownColor;
    Target = target;
    StepsDone = 0;
}

void COLORFADE::Step()
{
    if (!Fading())
        return;
    ++StepsDone;
    ShownColor = StepsDone == STEPS ? Target : OSYS::CalcColorBlend(From, Target, StepsDone * 100 / STEPS);
}

bool BLINKPHASE::Tick(uint64_t nowMs)
{
    if (nowMs < LastFlip + FLIP_MS)
        return false;
    LastFlip = nowMs;
    Phase = !Phase;
    return true;
}

// ---------------------------------------------------------------------------
// Text pairs

bool SESSIONPROFILEPAIRS::TableOf(char const* pageResource, TABLE* table)
{
    static struct {
        char const* Resource;
        TABLE Table;
    } const kTables[] = {
        {"DLG_WIN_OPTS_USERBAR", USERBAR},
        {"DLG_WIN_OPTS_KEYBOARD", KEYBOARD},
        {"DLG_WIN_OPTS_AUTOACTION", AUTOACTION},
    };
    for (auto const& t : kTables) {
        if (pageResource && strcmp(pageResource, t.Resource) == 0) {
            *table = t.Table;
            return true;
        }
    }
    return false;
}

SESSIONPROFILEPAIRS::SESSIONPROFILEPAIRS(SESSIONPROFILEDATA& block, TABLE table) : Block(block), Table(table) {}

int SESSIONPROFILEPAIRS::Rows() const
{
    return Table == USERBAR ? kUserBarRows : kTableRows;
}

int SESSIONPROFILEPAIRS::Used() const
{
    int n = 0;
    while (n < Rows() && const_cast<SESSIONPROFILEPAIRS*>(this)->Key(n)[0] != 0)
        ++n;
    return n;
}

wchar_t* SESSIONPROFILEPAIRS::Key(int row)
{
    switch (Table) {
    case USERBAR:
        return Block.UserDesc[row];
    case KEYBOARD:
        return Block.AutoMacShort[row];
    default:
        return Block.AutoReplyIn[row];
    }
}

wchar_t* SESSIONPROFILEPAIRS::Value(int row)
{
    switch (Table) {
    case USERBAR:
        return Block.UserValue[row];
    case KEYBOARD:
        return Block.AutoMacLong[row];
    default:
        return Block.AutoReplyOut[row];
    }
}

char* SESSIONPROFILEPAIRS::Icon(int row)
{
    return Table == USERBAR ? Block.UserIcon[row] : nullptr;
}

void SESSIONPROFILEPAIRS::Copy(int to, int from)
{
    wmemcpy(Key(to), Key(from), KEYCHARS);
    wmemcpy(Value(to), Value(from), VALUECHARS);
    if (Table == USERBAR)
        memcpy(Icon(to), Icon(from), ICONCHARS);
}

void SESSIONPROFILEPAIRS::Empty(int row)
{
    wmemset(Key(row), 0, KEYCHARS);
    wmemset(Value(row), 0, VALUECHARS);
    if (Table == USERBAR)
        memset(Icon(row), 0, ICONCHARS);
}

bool SESSIONPROFILEPAIRS::Insert(int row)
{
    int const last = Rows() - 1;
    if (Key(last)[0] != 0 || Value(last)[0] != 0)
        return false;
    if (row < 0 || row > last)
        row = row < 0 ? 0 : last;
    for (int i = last; i > row; --i)
        Copy(i, i - 1);
    Empty(row);
    return true;
}

void SESSIONPROFILEPAIRS::Delete(int row)
{
    if (row < 0 || row >= Rows())
        return;
    for (int i = row; i + 1 < Rows(); ++i)
        Copy(i, i + 1);
    Empty(Rows() - 1);
}

bool SESSIONPROFILEPAIRS::Swap(int row, int other)
{
    if (row < 0 || other < 0 || row >= Rows() || other >= Rows())
        return false;
    if (row == other)
        return true;
    wchar_t key[KEYCHARS];
    wchar_t value[VALUECHARS];
    char icon[ICONCHARS];
    wmemcpy(key, Key(row), KEYCHARS);
    wmemcpy(value, Value(row), VALUECHARS);
    if (Table == USERBAR)
        memcpy(icon, Icon(row), ICONCHARS);
    Copy(row, other);
    wmemcpy(Key(other), key, KEYCHARS);
    wmemcpy(Value(other), value, VALUECHARS);
    if (Table == USERBAR)
        memcpy(Icon(other), icon, ICONCHARS);
    return true;
}

std::wstring SESSIONPROFILEPAIRS::Label(wchar_t const* key, wchar_t const* value)
{
    if (!value || !*value)
        return std::wstring();
    std::wstring kind = L"send";
    std::wstring text = value;
    if (value[0] == L'^') {
        std::wstring const all = value;
        size_t const eq = all.find(L'=');
        kind = all.substr(0, eq);
        text = eq == std::wstring::npos ? std::wstring() : all.substr(eq + 1);
        kind.erase(0, kind.find_first_not_of(L'^'));
        for (wchar_t& c : kind)
            c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    }
    return std::wstring(key ? key : L"") + L": (" + kind + L") " + text;
}

std::wstring SESSIONPROFILEPAIRS::FKeyName(int index, wchar_t const* shiftText)
{
    std::wstring name = index >= 12 ? std::wstring(shiftText ? shiftText : L"") : std::wstring();
    return name + L"F" + std::to_wstring(index % 12 + 1);
}

std::wstring SESSIONPROFILEPAIRS::FKeyEntry(int index, wchar_t const* shiftText) const
{
    std::wstring entry = FKeyName(index, shiftText);
    if (Block.FKey[index][0] != 0)
        entry += L" *";
    return entry;
}

wchar_t* SESSIONPROFILEPAIRS::FKeyValue(int index)
{
    return Block.FKey[index];
}

void SESSIONPROFILEPAIRS::ClearFKey(int index)
{
    if (index >= 0 && index < NUMFKEYS)
        wmemset(Block.FKey[index], 0, VALUECHARS);
}

SESSIONPROFILEPAIRS::BUTTONS SESSIONPROFILEPAIRS::Buttons(int count, int rows, int selection)
{
    bool const selected = selection >= 0 && selection < count;
    return BUTTONS{count < rows, selected, selected, selected && selection > 0, selected && selection + 1 < count};
}
