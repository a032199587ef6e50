// The fixed-pitch font lists, the name rules and the cache file of families
// that are not fixed-pitch, and CONTROLFONT.
#include "velmot/gui/winfontlist.h"

#include "platform/draw/viewsupport.h"
#include "platform/services/fileio.h"
#include "platform/services/folders.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

WSTRINGARRAY WINDOWFONT::Fontlist;
WSTRINGARRAY WINDOWFONT::FontlistBold;
STRINGARRAY WINDOWFONT::FontlistFilter;
MUTEXSEM WINDOWFONT::FontlistLock;

namespace {

void FontListCheck(char const* where) { TARVOAPP::CheckCallerThread(where); }

constexpr char kCacheHeader[] =
    "# V1.00 // cached fixed fonts exclude list (used for QOR6, can be deleted, will be rewritten)";

// The sample whose advances decide whether a family is fixed-pitch: narrow,
// wide, punctuation, accented and descending glyphs.
constexpr unsigned short kTrySample[] = {0x0069, 0x00D6, 0x0057, 0x003A, 0x00C4, 0x0079};

// The bitmap the measuring context draws into: text is measured from the
// font alone (nothing is drawn), so a single pixel does; a larger one would
// only be allocated and cleared for nothing.
constexpr int kMeasureSide = 1;

// The sizes the fixed-pitch list tries: every size up to 20, then every
// second one up to 40.
int NextSize(int size) { return size < 20 ? size + 1 : size + 2; }
constexpr int kFirstSize = 8;
constexpr int kLastSize = 41;

// A family name as the lists and the log hold it: UTF-8.
STRING FontListUtf8(WSTRING const& name)
{
    STRING s = name.AsUtf8();
    s.CodePage = UNICODE_CPUTF8;
    return s;
}

// A list's entry: the family, the size (B for bold) and the cell.
WSTRING FixedEntry(WSTRING const& family, int size, bool bold, SIZE cell)
{
    WSTRING entry(family);
    entry.FormatAppend(L"|%d%ls|%d X %d", size, bold ? L"B" : L"", cell.cx, cell.cy);
    return entry;
}

// Measures the family at the list's sizes into out, one entry per new
// cell; with stopAt, only up to the first entry of that cell or of a taller
// one.
void MeasureFamily(WINDC& dc, WSTRING const& family, bool bold, UNICODE_CODEPAGE cp, WSTRINGARRAY& out,
                   SIZE const* stopAt)
{
    SIZE last{-1, -1};
    for (int size = kFirstSize; size <= kLastSize; size = NextSize(size)) {
        SIZE cell{};
        if (!WINDOWFONT::TryFont(dc, size, cp, bold, family, &cell))
            break;
        // A size that draws the same cell as the one before adds nothing a
        // terminal could tell apart.
        if (cell == last)
            continue;
        last = cell;
        WSTRING entry = FixedEntry(family, size, bold, cell);
        out.AppendItem(entry);
        LOGIT("WINDOWFONT::GetFixedFontList found fixed font: %s\n", FontListUtf8(entry).Buf());
        if (stopAt && (cell == *stopAt || cell.cy > stopAt->cy))
            break;
    }
}

} // namespace

STRING WINDOWFONT::FontlistCacheFile()
{
    // The program's own folder in the user's cache folder (made when the
    // file is first written); empty without a home.
    std::string folder = plat::FolderPath(plat::Folder::Cache, false);
    if (folder.empty()) {
        char const* xdg = getenv("XDG_CACHE_HOME");
        char const* home = getenv("HOME");
        if (xdg && *xdg == '/')
            folder = std::string(xdg) + "/";
        else if (home && *home == '/')
            folder = std::string(home) + "/.cache/";
        else
            return STRING("");
    }
    return STRING((folder + "qor/Tarvo_NotFixedFonts.txt").c_str());
}

namespace {

// The cache file is only ever a short list: anything larger, or not a
// regular file, is not read.
constexpr size_t kMaxCacheBytes = 1u << 20;

// The cache file's lines (quoted on writing), none when it cannot be read.
void LoadCache(STRINGARRAY& into)
{
    into.DeleteAllItems();
    STRING const file = WINDOWFONT::FontlistCacheFile();
    std::string text;
    if (file.IsEmpty() || !plat::fileio::ReadBounded(file.Buf(), kMaxCacheBytes, text))
        return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        BINARY raw(text.data() + start, static_cast<int32_t>(end - start));
        into.AppendItem(STRING(raw.UnQuoted(true)));
        start = end + 1;
    }
}

// Replaces the cache file in one step (a FIFO or a device put in its place
// is replaced, never written into).
bool SaveCache(STRINGARRAY const& lines)
{
    STRING const file = WINDOWFONT::FontlistCacheFile();
    if (file.IsEmpty())
        return false;
    std::string content;
    for (int i = 0; i < lines.NumItems(); ++i) {
        STRING const line = lines[i]->Quoted("");
        content.append(line.Buf(), static_cast<size_t>(line.Length()));
        content.push_back('\n');
    }
    std::string const path = file.Buf();
    return plat::fileio::MakeFolders(plat::fileio::FolderOf(path), 0700) &&
           plat::fileio::WriteAtomic(path, content, 0600);
}

} // namespace

bool WINDOWFONT::IsBlacklistedByName(STRING const& name)
{
    char const* s = name.Buf();
    if (s[0] == '#' || s[0] == '.')
        return true;
    if (name.Find(" Std") && !name.Find("OCR"))
        return true;
    static char const* const kParts[] = {" ITC ", "Gothic", " LET", " Pro", " ProN", " BoxDrawing", "Gill Sans",
                                         " Script", "Apple", "Arial"};
    for (char const* part : kParts)
        if (name.Find(part))
            return true;
    return false;
}

bool WINDOWFONT::TryFont(WINDC& dc, int size, UNICODE_CODEPAGE, bool bold, WSTRING const& name, SIZE* cell)
{
    FontListCheck("WINDOWFONT::TryFont");
    // A family measures the same at a size for the whole run, and the
    // start measures the terminal's family several times over (the
    // built-in font's stand-in, then the profile's font, each time up to
    // the cell asked for): each size is measured once.
    static std::mutex lock;
    static std::map<std::tuple<std::wstring, int, bool>, std::pair<bool, SIZE>> measured;
    auto const key = std::make_tuple(std::wstring(name.Buf()), size, bold);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto known = measured.find(key); known != measured.end()) {
            if (cell)
                *cell = known->second.second;
            return known->second.first;
        }
    }
    SIZE found{};
    if (cell)
        *cell = found;
    STRING utf8 = FontListUtf8(name);
    LOGIT("WINDOWFONT::TryFont trying %s with sizey %d and bold %d\n", utf8.Buf(), size, int(bold));
    bool fixed = false;
    if (COREFONT* font = dc.LoadFontW(name.Buf(), size, bold, false, false, 0, UNICODE_CPDEFAULT)) {
        dc.SelectFont(font);
        constexpr int n = int(std::size(kTrySample));
        float advances[n] = {};
        uint32_t glyphs[n] = {};
        RECT box{};
        if (dc.hFontContext && font->GetStringInfo(dc.hFontContext, dc, kTrySample, n, &box, advances, glyphs)) {
            fixed = true;
            for (int i = 0; i < n; ++i)
                fixed = fixed && glyphs[i] != 0 && std::abs(advances[i] - advances[0]) <= 0.0001f;
        }
        if (fixed)
            found = dc.GetFontSize();
        if (dc.hFontContext)
            ASSERTQUIET((dc.hFontContext->IsRealFixed != 0) == (fixed != 0),
                        "(charfontcontext->IsRealFixed!=0)==(isfixed!=0)");
        dc.DeselectFont(font);
        dc.DestroyFont(font);
    }
    if (cell)
        *cell = found;
    LOGIT("WINDOWFONT::TryFont returns fixedfont= %d for %s (%d/%d)\n", int(fixed), utf8.Buf(), found.cx, found.cy);
    {
        std::lock_guard<std::mutex> guard(lock);
        measured.emplace(key, std::make_pair(fixed, found));
    }
    return fixed;
}

int WINDOWFONT::FillFontlistFilter(int reason)
{
    FontListCheck("WINDOWFONT::FillFontlistFilter");
    LOGIT("WINDOWFONT::FillFontlistFilter %d\n", reason);
    MUTEXLOCK lock(FontlistLock);
    if (FontlistFilter.NumItems() > 0)
        return 1;
    PERFORMANCETIMER timer("FillFontlistFilter");

    STRING file = FontlistCacheFile();
    STRINGARRAY cached;
    LoadCache(cached);
    STRINGARRAY const read = cached;
    if (cached.NumItems() > 0 && cached[0]->Buf()[0] == '#')
        cached.DeleteItem(0);

    MEMORYBITMAP bitmap(kMeasureSide, kMeasureSide);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    WSTRINGARRAY families = COREFONT::CopyAvailableFontFamilyNames();
    for (int i = 0; i < families.NumItems(); ++i) {
        WSTRING const& family = *families[i];
        STRING name = FontListUtf8(family);
        const int last = FontlistFilter.NumItems() - 1;
        if (last >= 0 && stricmp(FontlistFilter[last]->Buf(), name.Buf()) == 0)
            continue;
        if (IsBlacklistedByName(name)) {
            LOGIT("WINDOWFONT::FillFontlistFilter name-blacklists %s\n", name.Buf());
            LOGIT("WINDOWFONT::FillFontlistFilter blacklists %s\n", name.Buf());
            continue;
        }
        int known = cached.FindItem(name.Buf());
        if (known >= 0) {
            cached.DeleteItem(known);
            LOGIT("WINDOWFONT::FillFontlistFilter file-blacklists %s from %s\n", name.Buf(), file.Buf());
            FontlistFilter.AppendItem(name);
            LOGIT("WINDOWFONT::FillFontlistFilter blacklists %s\n", name.Buf());
            continue;
        }
        if (TryFont(dc, 10, UNICODE_CPDEFAULT, false, family, nullptr))
            continue;
        FontlistFilter.AppendItem(name);
        LOGIT("WINDOWFONT::FillFontlistFilter blacklists %s\n", name.Buf());
    }

    STRINGARRAY out;
    out.AppendItem(STRING(kCacheHeader));
    for (int i = 0; i < FontlistFilter.NumItems(); ++i)
        out.AppendItem(*FontlistFilter[i]);
    // Most starts find what the file already holds: it is left alone then.
    bool same = out.NumItems() == read.NumItems();
    for (int i = 0; same && i < out.NumItems(); ++i)
        same = strcmp(out[i]->Buf(), read[i]->Buf()) == 0;
    if (!same && !SaveCache(out))
        LOGIT("WINDOWFONT::FillFontlistFilter cannot write %s\n", file.Buf());

    LOGIT("WINDOWFONT::FillFontlistFilter finished with %d entries in %.2lf sec.\n", FontlistFilter.NumItems(),
          timer.GetDuration());
    return 1;
}

int WINDOWFONT::GetFixedFontlist(WSTRINGARRAY& out, bool bold, UNICODE_CODEPAGE cp, wchar_t const* preselect)
{
    FontListCheck("WINDOWFONT::GetFixedFontlist");
    const bool selected = preselect && *preselect;
    LOGIT("WINDOWFONT::GetFixedFontList entered, bold=%d, preselect= %s\n", int(bold),
          selected ? FontListUtf8(WSTRING(preselect)).Buf() : "");
    MUTEXLOCK lock(FontlistLock);
    out.DeleteAllItems();
    WSTRINGARRAY& stored = bold ? FontlistBold : Fontlist;
    if (stored.NumItems() > 0) {
        out = stored;
        LOGIT("WINDOWFONT::GetFixedFontList returns previous stored fontlist with %d entries\n", out.NumItems());
        return out.NumItems();
    }
    PERFORMANCETIMER total("GetFixedFontlist total");
    FillFontlistFilter(-1);
    WSTRINGARRAY families = COREFONT::CopyAvailableFontFamilyNames();
    if (families.NumItems() == 0) {
        AssertMsg(0, "FALSE", __FILE__, __LINE__);
        return 0;
    }
    MEMORYBITMAP bitmap(kMeasureSide, kMeasureSide);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    PERFORMANCETIMER ticks("GetFixedFontlist ticks");
    WSTRING previous;
    std::unique_ptr<PERFORMANCETIMER> familyTimer;
    for (int i = 0; i < families.NumItems(); ++i) {
        WSTRING const& family = *families[i];
        STRING name = FontListUtf8(family);
        if (FontlistFilter.FindItem(name.Buf()) >= 0 || IsBlacklistedByName(name))
            continue;
        if (previous.Length() > 0 && wcsicmp(family.Buf(), previous.Buf()) == 0)
            continue;
        if (selected && wcsicmp(family.Buf(), preselect) != 0)
            continue;
        LOGIT("WINDOWFONT::GetFixedFontList %s %1.3lf\n", FontListUtf8(previous).Buf(),
              familyTimer ? familyTimer->GetDuration() * 1000.0 : 0.0);
        familyTimer = std::make_unique<PERFORMANCETIMER>("GetFixedFontlist family");
        previous = family;
        MeasureFamily(dc, family, bold, cp, out, nullptr);
    }
    if (!selected)
        stored = out;
    ticks.LogResult();
    total.LogResult();
    LOGIT("WINDOWFONT::GetFixedFontList finished with %d entries\n", out.NumItems());
    return out.NumItems();
}

namespace {

// The installed spelling of family, when the fixed-pitch list would hold
// it: installed, not ruled out by its name, and neither named in the cache
// file nor found not fixed-pitch at 10 points (as FillFontlistFilter
// filters). With FontlistLock held.
bool FamilyToMeasure(WINDC& dc, wchar_t const* family, WSTRING& name)
{
    WSTRINGARRAY families = COREFONT::CopyAvailableFontFamilyNames();
    int found = -1;
    for (int i = 0; i < families.NumItems() && found < 0; ++i)
        if (wcsicmp(families[i]->Buf(), family) == 0)
            found = i;
    if (found < 0)
        return false;
    name = *families[found];
    STRING utf8 = FontListUtf8(name);
    if (WINDOWFONT::IsBlacklistedByName(utf8))
        return false;
    if (WINDOWFONT::FontlistFilter.NumItems() > 0)
        return WINDOWFONT::FontlistFilter.FindItem(utf8.Buf()) < 0;
    STRINGARRAY cached;
    LoadCache(cached);
    if (cached.NumItems() > 0 && cached[0]->Buf()[0] == '#')
        cached.DeleteItem(0);
    return cached.FindItem(utf8.Buf()) < 0 && WINDOWFONT::TryFont(dc, 10, UNICODE_CPDEFAULT, false, name, nullptr);
}

// FindFixedEntry's search of one family; false where it cannot tell (a size
// the family is not fixed-pitch at, every size shorter than the cell): the
// list is measured then.
bool SearchFamily(WINDC& dc, WSTRING const& name, bool bold, UNICODE_CODEPAGE cp, SIZE cell, WSTRING& entry)
{
    std::vector<int> sizes;
    for (int size = kFirstSize; size <= kLastSize; size = NextSize(size))
        sizes.push_back(size);
    auto measure = [&](size_t i, SIZE& c) { return WINDOWFONT::TryFont(dc, sizes[i], cp, bold, name, &c); };
    // The cell at 10 points (the fixed-pitch check measured it) tells
    // about the size of the wanted height: from there down or up to the
    // first size k as tall as the cell.
    SIZE ref{};
    if (!WINDOWFONT::TryFont(dc, 10, cp, bold, name, &ref) || ref.cy <= 0 || cell.cy <= 0)
        return false;
    double const guess = 10.0 * cell.cy / ref.cy;
    size_t k = 0;
    while (k + 1 < sizes.size() && sizes[k + 1] <= guess)
        ++k;
    SIZE c{};
    if (!measure(k, c))
        return false;
    if (c.cy >= cell.cy) {
        while (k > 0) {
            SIZE below{};
            if (!measure(k - 1, below))
                return false;
            if (below.cy < cell.cy)
                break;
            --k;
            c = below;
        }
    } else {
        do {
            if (++k == sizes.size() || !measure(k, c))
                return false;
        } while (c.cy < cell.cy);
    }
    // The list's entries before k are all shorter: k's entry is the exact
    // one or the first taller one.
    entry = FixedEntry(name, sizes[k], bold, c);
    if (c == cell || c.cy > cell.cy)
        return true;
    // The height without the width: the sizes of that height after it,
    // up to the first taller one, whose entry before it is taken.
    SIZE last = c;
    for (size_t j = k + 1; j < sizes.size(); ++j) {
        SIZE next{};
        if (!measure(j, next))
            return false;
        if (next == last)
            continue;
        if (next.cy > cell.cy)
            return true;
        entry = FixedEntry(name, sizes[j], bold, next);
        if (next == cell)
            return true;
        last = next;
    }
    return true;
}

} // namespace

int WINDOWFONT::GetFixedFamilyUpTo(WSTRINGARRAY& out, bool bold, UNICODE_CODEPAGE cp, wchar_t const* family,
                                   SIZE cell)
{
    FontListCheck("WINDOWFONT::GetFixedFamilyUpTo");
    MUTEXLOCK lock(FontlistLock);
    out.DeleteAllItems();
    if (!family || !*family)
        return 0;
    WSTRINGARRAY const& stored = bold ? FontlistBold : Fontlist;
    if (stored.NumItems() > 0) {
        out = stored;
        return out.NumItems();
    }
    MEMORYBITMAP bitmap(kMeasureSide, kMeasureSide);
    WINDC dc(bitmap, bitmap.GetRect(), true);
    WSTRING name;
    if (!FamilyToMeasure(dc, family, name))
        return 0;
    MeasureFamily(dc, name, bold, cp, out, &cell);
    LOGIT("WINDOWFONT::GetFixedFamilyUpTo finished with %d entries\n", out.NumItems());
    return out.NumItems();
}

WSTRING WINDOWFONT::FindFixedEntry(bool bold, UNICODE_CODEPAGE cp, wchar_t const* family, SIZE cell)
{
    FontListCheck("WINDOWFONT::FindFixedEntry");
    if (!family || !*family)
        return WSTRING();
    {
        MUTEXLOCK lock(FontlistLock);
        WSTRINGARRAY const& stored = bold ? FontlistBold : Fontlist;
        if (stored.NumItems() == 0) {
            MEMORYBITMAP bitmap(kMeasureSide, kMeasureSide);
            WINDC dc(bitmap, bitmap.GetRect(), true);
            WSTRING name;
            if (!FamilyToMeasure(dc, family, name))
                return WSTRING();
            WSTRING entry;
            if (SearchFamily(dc, name, bold, cp, cell, entry))
                return entry;
        }
    }
    WSTRINGARRAY list;
    GetFixedFamilyUpTo(list, bold, cp, family, cell);
    return MatchFixedEntry(list, family, cell);
}

// ---------------------------------------------------------------------------
// CONTROLFONT

CONTROLFONT::CONTROLFONT(plat::ViewRef control) : Control(control) { FontListCheck("CONTROLFONT::CONTROLFONT"); }

CONTROLFONT::CONTROLFONT(plat::ViewRef control, char const* spec, UNICODE_CODEPAGE cp) : Control(control)
{
    FontListCheck("CONTROLFONT::CONTROLFONT");
    AttachToControl(spec, cp);
}

CONTROLFONT::~CONTROLFONT() { DetachFromControl(); }

void CONTROLFONT::AttachToControl(char const* spec, UNICODE_CODEPAGE)
{
    FontListCheck("CONTROLFONT::AttachToControl");
    DetachFromControl();
    if (!spec)
        return;
    FONTSPEC f = ParseFontSpec(WSTRING(spec, UNICODE_CPDEFAULT).Buf());
    HandleStandardFonts(&f.Name, &f.Size, f.Prefix);
    plat::ViewFontStyle style;
    style.family = f.Name.AsUtf8().Buf();
    style.pixelSize = f.Size;
    style.bold = f.Bold;
    plat::Status err = style.family.empty() ? plat::kErrBadArgument : plat::SetViewFont(Control, style);
    ASSERTMSG(err == plat::kNoErr, "err==noErr");
}

void CONTROLFONT::DetachFromControl()
{
    FontListCheck("CONTROLFONT::DetachFromControl");
    if (!Control || !plat::IsViewValid(Control))
        return;
    plat::Status err = plat::SetViewFont(Control, plat::ViewFontStyle{});
    ASSERTMSG(err == plat::kNoErr, "err==noErr");
}
