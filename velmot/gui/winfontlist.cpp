// The fixed-pitch font lists, the name rules and the cache file of families
// that are not fixed-pitch, and CONTROLFONT.
#include "velmot/gui/winfontlist.h"

#include "platform/draw/font.h"
#include "platform/draw/viewsupport.h"
#include "platform/services/fileio.h"
#include "platform/services/folders.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfontkept.h"

#include <cinttypes>
#include <cmath>
#include <dlfcn.h>
#include <sys/stat.h>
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

STRING WINDOWFONT::FontCellsFile()
{
    STRING const list = FontlistCacheFile();
    if (list.IsEmpty())
        return list;
    std::string const path = list.Buf();
    return STRING((plat::fileio::FolderOf(path) + "/Tarvo_FontCells.txt").c_str());
}

namespace {

// TryFont's answers kept across runs. Each start measured the terminal's
// family at three sizes to find the size of its cell (a font engine made
// and sample texts laid out for each: some seven million instructions
// before the first window); a later start finds them here. The file holds
// what the answers depend on, as hashes: the font rendering as a whole
// (plat::FontRenderingStamp, and this library's file) and each family's font files
// (plat::FontFilesStamp). Answers of another rendering are not read; a
// family whose files changed is measured again. A file that does not read
// as this one is written (a line of another shape, a number out of its
// range, too many lines) is not trusted at all, and the next answer
// measured replaces it.
//
// The layouts COREFONT measures (the cell, descent and extra advance of a
// font: two sample texts shaped) are kept there too, under the family the
// font system gave for the name asked (the font files of that family are
// what they depend on).
//
//   # header
//   R <rendering hash>
//   F <family> <files hash>
//   C <family> <size> <bold 0|1> <fixed 0|1> <cell width> <cell height>
//   L <family> <name asked> <size> <bold 0|1> <cell width> <cell height> <descent> <fixed 0|1> <extra advance>
//
// Fields are separated by tabs; families are UTF-8; the extra advance is
// the bits of its float in hexadecimal (exact).
constexpr char kCellsHeader[] = "# V1.00 // measured font cells (used for QOR6, can be deleted, will be rewritten)";
constexpr size_t kMaxCellsBytes = 1u << 20;
constexpr size_t kMaxCellLines = 20000;
constexpr size_t kMaxFamilyBytes = 512;
constexpr long kMaxCellSide = 1000;
constexpr long kMaxCellFontSize = 1000; // as fonts are made

struct CellAnswer {
    bool fixed = false;
    SIZE cell{};
};

struct FamilyCells {
    std::string files; // the hash of its files when measured
    std::map<std::pair<int, bool>, CellAnswer> answers;
    // By the name asked, size and weight.
    std::map<std::tuple<std::string, int, bool>, FONTLAYOUT> layouts;
};

// The layout's fields as the file holds them, false for one the file
// could not hold or that no measuring gives.
bool LayoutFits(FONTLAYOUT const& l)
{
    return l.CellWidth >= 0 && l.CellWidth <= kMaxCellSide && l.CellHeight > 0 && l.CellHeight <= kMaxCellSide &&
           l.Descent >= 0 && l.Descent <= kMaxCellSide && std::isfinite(l.ExtraAdvance) &&
           std::abs(l.ExtraAdvance) <= 1.0f;
}

std::string FloatBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char out[9];
    std::snprintf(out, sizeof out, "%08" PRIx32, bits);
    return out;
}

bool ReadFloatBits(std::string const& text, float& out)
{
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    uint32_t const bits = uint32_t(std::strtoul(text.c_str(), nullptr, 16));
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

std::string Fnv64(std::string const& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, h);
    return out;
}

std::vector<std::string> SplitTabs(std::string const& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t const tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// A whole decimal number within [low, high].
bool ReadNumber(std::string const& text, long low, long high, long& out)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

bool IsHash(std::string const& text)
{
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool FitsField(std::string const& family)
{
    return !family.empty() && family.size() <= kMaxFamilyBytes && family.find_first_of("\t\n\r") == std::string::npos;
}

// Reads text as the file's contents into families; false (families
// empty) unless every line is well formed and the rendering is `rendering`.
bool ParseCells(std::string const& text, std::string const& rendering, std::map<std::string, FamilyCells>& families)
{
    families.clear();
    size_t lines = 0;
    bool sawRendering = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string const line = text.substr(start, end - start);
        start = end + 1;
        if (++lines > kMaxCellLines)
            break;
        if (lines == 1) {
            if (line != kCellsHeader)
                break;
            continue;
        }
        std::vector<std::string> const f = SplitTabs(line);
        if (!sawRendering) {
            if (f.size() != 2 || f[0] != "R" || f[1] != rendering)
                break;
            sawRendering = true;
            continue;
        }
        if (f.size() == 3 && f[0] == "F" && FitsField(f[1]) && IsHash(f[2]) && families.count(f[1]) == 0) {
            families[f[1]].files = f[2];
            continue;
        }
        long size = 0, bold = 0, fixed = 0, cx = 0, cy = 0;
        if (f.size() == 7 && f[0] == "C" && families.count(f[1]) && ReadNumber(f[2], 1, kMaxCellFontSize, size) &&
            ReadNumber(f[3], 0, 1, bold) && ReadNumber(f[4], 0, 1, fixed) && ReadNumber(f[5], 0, kMaxCellSide, cx) &&
            ReadNumber(f[6], 0, kMaxCellSide, cy) && (fixed ? cx > 0 && cy > 0 : cx == 0 && cy == 0)) {
            CellAnswer& a = families[f[1]].answers[{int(size), bold != 0}];
            a.fixed = fixed != 0;
            a.cell = SIZE{int32_t(cx), int32_t(cy)};
            continue;
        }
        long descent = 0;
        FONTLAYOUT l;
        if (f.size() == 10 && f[0] == "L" && families.count(f[1]) && FitsField(f[2]) &&
            ReadNumber(f[3], 1, kMaxCellFontSize, size) && ReadNumber(f[4], 0, 1, bold) &&
            ReadNumber(f[5], 0, kMaxCellSide, cx) && ReadNumber(f[6], 0, kMaxCellSide, cy) &&
            ReadNumber(f[7], 0, kMaxCellSide, descent) && ReadNumber(f[8], 0, 1, fixed) &&
            ReadFloatBits(f[9], l.ExtraAdvance)) {
            l.CellWidth = int32_t(cx);
            l.CellHeight = int32_t(cy);
            l.Descent = int32_t(descent);
            l.IsRealFixed = fixed != 0;
            if (LayoutFits(l)) {
                families[f[1]].layouts[{f[2], int(size), bold != 0}] = l;
                continue;
            }
        }
        families.clear();
        return false;
    }
    if (!sawRendering || lines > kMaxCellLines) {
        families.clear();
        return false;
    }
    return true;
}

struct MeasuredCells {
    std::mutex lock;
    // This process's answers (measured or read), by family, size, weight.
    std::map<std::tuple<std::wstring, int, bool>, CellAnswer> answers;
    // The file's families as read and as measured since; `read` once it
    // was read (or found unusable) in this process.
    bool read = false;
    bool changed = false;
    int batch = 0; // lists and searches under way: they write the file once, at their end
    std::string rendering; // hash; empty: nothing kept across runs
    std::map<std::string, FamilyCells> families;
    std::map<std::string, std::string> filesNow; // family -> hash of its files in this run

    void Forget()
    {
        answers.clear();
        read = changed = false;
        rendering.clear();
        families.clear();
        filesNow.clear();
    }
    // With lock held.
    void Read()
    {
        if (read)
            return;
        read = true;
        std::string stamp = plat::FontRenderingStamp();
        if (stamp.empty())
            return;
        // And this library's file, whose code measures: another build may
        // measure another way.
        Dl_info self{};
        struct stat st {};
        if (dladdr(reinterpret_cast<void*>(&WINDOWFONT::FontCellsFile), &self) && self.dli_fname &&
            stat(self.dli_fname, &st) == 0) {
            stamp += std::string(self.dli_fname) + ' ' + std::to_string(static_cast<long long>(st.st_size)) + ' ' +
                     std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + '.' +
                     std::to_string(static_cast<long>(st.st_mtim.tv_nsec)) + '\n';
        }
        rendering = Fnv64(stamp);
        STRING const file = WINDOWFONT::FontCellsFile();
        std::string text;
        if (file.IsEmpty() || !plat::fileio::ReadBounded(file.Buf(), kMaxCellsBytes, text) ||
            !ParseCells(text, rendering, families))
            families.clear();
    }
    std::string const& FilesNow(std::string const& family)
    {
        auto known = filesNow.find(family);
        if (known == filesNow.end()) {
            std::string const stamp = plat::FontFilesStamp(family);
            known = filesNow.emplace(family, stamp.empty() ? std::string() : Fnv64(stamp)).first;
        }
        return known->second;
    }
    // What the file keeps for the family while its files are those it was
    // measured with; a family whose files changed is dropped (and measured
    // again).
    FamilyCells* Current(std::string const& family)
    {
        Read();
        auto f = families.find(family);
        if (rendering.empty() || f == families.end())
            return nullptr;
        if (f->second.files != FilesNow(family)) {
            families.erase(f);
            changed = true;
            return nullptr;
        }
        return &f->second;
    }
    // The answer the file keeps for the family's size and weight.
    bool Find(std::string const& family, int size, bool bold, CellAnswer& out)
    {
        FamilyCells* const f = Current(family);
        if (!f)
            return false;
        auto a = f->answers.find({size, bold});
        if (a == f->answers.end())
            return false;
        out = a->second;
        return true;
    }
    // The layout the file keeps for the name asked, the family given for it,
    // size and weight.
    bool FindLayout(std::string const& name, std::string const& family, int size, bool bold, FONTLAYOUT& out)
    {
        FamilyCells* const f = Current(family);
        if (!f)
            return false;
        auto l = f->layouts.find({name, size, bold});
        if (l == f->layouts.end())
            return false;
        out.CellWidth = l->second.CellWidth;
        out.CellHeight = l->second.CellHeight;
        out.Descent = l->second.Descent;
        out.IsRealFixed = l->second.IsRealFixed;
        out.ExtraAdvance = l->second.ExtraAdvance;
        return true;
    }
    void KeepLayout(std::string const& name, std::string const& family, int size, bool bold, FONTLAYOUT const& l)
    {
        Read();
        if (rendering.empty() || !FitsField(name) || !FitsField(family) || size < 1 || size > kMaxCellFontSize ||
            !LayoutFits(l))
            return;
        std::string const& files = FilesNow(family);
        if (files.empty())
            return;
        FamilyCells& f = families[family];
        if (f.files != files)
            f = FamilyCells{files, {}, {}};
        FONTLAYOUT& kept = f.layouts[{name, size, bold}];
        kept.CellWidth = l.CellWidth;
        kept.CellHeight = l.CellHeight;
        kept.Descent = l.Descent;
        kept.IsRealFixed = l.IsRealFixed;
        kept.ExtraAdvance = l.ExtraAdvance;
        changed = true;
    }
    void Keep(std::string const& family, int size, bool bold, CellAnswer const& answer)
    {
        Read();
        if (rendering.empty() || !FitsField(family) || size < 1 || size > kMaxCellFontSize ||
            answer.cell.cx < 0 || answer.cell.cx > kMaxCellSide || answer.cell.cy < 0 ||
            answer.cell.cy > kMaxCellSide || (answer.fixed && (answer.cell.cx == 0 || answer.cell.cy == 0)))
            return;
        std::string const& files = FilesNow(family);
        if (files.empty())
            return; // a family fontconfig does not list: nothing to tell a change by
        FamilyCells& f = families[family];
        if (f.files != files)
            f = FamilyCells{files, {}, {}};
        f.answers[{size, bold}] = answer;
        changed = true;
    }
    // Writes the file when answers were measured or dropped since it was
    // read. A cache: no waiting for the disk.
    void Save()
    {
        if (!changed || rendering.empty())
            return;
        changed = false;
        std::string text = std::string(kCellsHeader) + "\nR\t" + rendering + '\n';
        size_t lines = 2;
        for (auto const& [family, cells] : families) {
            if (lines + 1 + cells.answers.size() + cells.layouts.size() > kMaxCellLines)
                break;
            text += "F\t" + family + '\t' + cells.files + '\n';
            for (auto const& [key, a] : cells.answers) {
                text += "C\t" + family + '\t' + std::to_string(key.first) + '\t' + (key.second ? "1" : "0") +
                        '\t' + (a.fixed ? "1" : "0") + '\t' + std::to_string(a.cell.cx) + '\t' +
                        std::to_string(a.cell.cy) + '\n';
            }
            for (auto const& [key, l] : cells.layouts) {
                text += "L\t" + family + '\t' + std::get<0>(key) + '\t' + std::to_string(std::get<1>(key)) + '\t' +
                        (std::get<2>(key) ? "1" : "0") + '\t' + std::to_string(l.CellWidth) + '\t' +
                        std::to_string(l.CellHeight) + '\t' + std::to_string(l.Descent) + '\t' +
                        (l.IsRealFixed ? "1" : "0") + '\t' + FloatBits(l.ExtraAdvance) + '\n';
            }
            lines += 1 + cells.answers.size() + cells.layouts.size();
        }
        STRING const file = WINDOWFONT::FontCellsFile();
        if (file.IsEmpty())
            return;
        std::string const path = file.Buf();
        if (!plat::fileio::MakeFolders(plat::fileio::FolderOf(path), 0700) ||
            !plat::fileio::WriteAtomic(path, text, 0600, nullptr, false))
            LOGIT("WINDOWFONT: cannot write %s\n", path.c_str());
    }
};

MeasuredCells& Cells()
{
    static auto* cells = new MeasuredCells; // used until exit
    return *cells;
}

// A list or search measuring fonts: what it adds is written once, when
// the outermost one ends, not for every font (a list of every family
// measures hundreds).
class MeasuringBatch {
public:
    MeasuringBatch()
    {
        MeasuredCells& m = Cells();
        std::lock_guard<std::mutex> guard(m.lock);
        ++m.batch;
    }
    ~MeasuringBatch()
    {
        MeasuredCells& m = Cells();
        std::lock_guard<std::mutex> guard(m.lock);
        if (--m.batch == 0)
            m.Save();
    }
    MeasuringBatch(MeasuringBatch const&) = delete;
    MeasuringBatch& operator=(MeasuringBatch const&) = delete;
};

} // namespace

bool FindKeptFontLayout(std::string const& name, std::string const& family, int size, bool bold, FONTLAYOUT& out)
{
    MeasuredCells& m = Cells();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.FindLayout(name, family, size, bold, out);
}

void KeepFontLayout(std::string const& name, std::string const& family, int size, bool bold, FONTLAYOUT const& layout)
{
    MeasuredCells& m = Cells();
    std::lock_guard<std::mutex> guard(m.lock);
    m.KeepLayout(name, family, size, bold, layout);
    // A font measured on its own (not in a list or search) is written at
    // once: a process measures a handful of them.
    if (m.batch == 0)
        m.Save();
}

void WINDOWFONT::ForgetMeasuredCells()
{
    {
        MeasuredCells& m = Cells();
        std::lock_guard<std::mutex> guard(m.lock);
        m.Forget();
    }
    ForgetMeasuredLayouts();
}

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
    // the cell asked for): each size is measured once, and its answer is
    // kept for later runs.
    MeasuredCells& m = Cells();
    auto const key = std::make_tuple(std::wstring(name.Buf()), size, bold);
    STRING utf8 = FontListUtf8(name);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        auto known = m.answers.find(key);
        if (known == m.answers.end()) {
            CellAnswer kept;
            if (m.Find(utf8.Buf(), size, bold, kept))
                known = m.answers.emplace(key, kept).first;
        }
        if (known != m.answers.end()) {
            if (cell)
                *cell = known->second.cell;
            return known->second.fixed;
        }
    }
    SIZE found{};
    if (cell)
        *cell = found;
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
        // A font that could not be made is no answer to keep.
        std::lock_guard<std::mutex> guard(m.lock);
        m.Keep(utf8.Buf(), size, bold, CellAnswer{fixed, found});
    }
    if (cell)
        *cell = found;
    LOGIT("WINDOWFONT::TryFont returns fixedfont= %d for %s (%d/%d)\n", int(fixed), utf8.Buf(), found.cx, found.cy);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.answers.emplace(key, CellAnswer{fixed, found});
    }
    return fixed;
}

int WINDOWFONT::FillFontlistFilter(int reason)
{
    FontListCheck("WINDOWFONT::FillFontlistFilter");
    MeasuringBatch batch;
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
    MeasuringBatch batch;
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
    MeasuringBatch batch;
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
    MeasuringBatch batch;
    if (!family || !*family)
        return WSTRING();
    {
        MUTEXLOCK lock(FontlistLock);
        WSTRINGARRAY const& stored = bold ? FontlistBold : Fontlist;
        if (stored.NumItems() == 0) {
            MEMORYBITMAP bitmap(kMeasureSide, kMeasureSide);
            WINDC dc(bitmap, bitmap.GetRect(), true);
            WSTRING name;
            bool const found = FamilyToMeasure(dc, family, name);
            WSTRING entry;
            bool const searched = found && SearchFamily(dc, name, bold, cp, cell, entry);
            if (!found)
                return WSTRING();
            if (searched)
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
