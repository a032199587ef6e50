/*
 * Builds fonts for the Qt drawing layer and measures text with them. A requested family goes
 * through a substitution table, becomes a QFont and a QRawFont held in FontImpl, and glyph
 * lookups, metrics and run measurements are cached on that impl in bounded caches. Runs are laid
 * out in pieces cut by TextPieceEnd, so Measure and CaretOffsets lay out identical pieces and
 * share the kept extents. Listing families, testing fixed pitch and building stamps all require a
 * QGuiApplication. The stamps are text holding the toolkit version, platform, screen, environment
 * and the fontconfig and font files with their size, time and inode, so the text changes when any
 * of these does.
 */
#include "platform/draw/qtdraw_p.h"
#include "platform/draw/runtime.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>
#include <QTextOption>
#include <qpa/qplatformnativeinterface.h>

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace plat {

QString ToQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString ToQString(std::u32string_view text)
{
    QString s;
    s.reserve(static_cast<qsizetype>(text.size()));
    for (char32_t ch : text) {
        // Values beyond Unicode and lone surrogate code points become U+FFFD, so the result is
        // always well-formed UTF-16; 0x110000, for example, yields a single FFFD unit.
        if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
            ch = 0xFFFD;
        // A supplementary character takes two units: U+1F600 becomes D83D then DE00.
        if (ch >= 0x10000) {
            s.append(QChar(QChar::highSurrogate(ch)));
            s.append(QChar(QChar::lowSurrogate(ch)));
        } else {
            s.append(QChar(static_cast<char16_t>(ch)));
        }
    }
    return s;
}

// Returns where the piece beginning at start ends: at most kTextPieceLength units on, then moved
// back so the cut does not fall before a low surrogate or a mark.
size_t TextPieceEnd(const QString& s, size_t start)
{
    size_t end = std::min(start + kTextPieceLength, static_cast<size_t>(s.size()));
    if (end >= static_cast<size_t>(s.size()))
        return end;
    // Never split a surrogate pair or a character from its combining marks.
    size_t e = end;
    // The loop stops at start + 1, so a piece is never empty even when every unit is a mark. With
    // end 100 where s[100] is a combining mark on the base s[99], e drops to 99 and the base
    // starts the next piece together with its mark.
    while (e > start + 1 && (s[qsizetype(e)].isLowSurrogate() || s[qsizetype(e)].isMark()))
        --e;
    return e;
}

namespace {

// Only ASCII A to Z are folded; any other byte, including each byte of a UTF-8 letter, must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

struct Substitution {
    const char* name;
    const char* family;
};

// Names used by programs written for other desktops, and the DejaVu family
// of the same kind (monospaced, sans-serif, serif).
constexpr Substitution kSubstitutions[] = {
    {"Monaco", "DejaVu Sans Mono"},     {"Courier", "DejaVu Sans Mono"},
    {"Courier New", "DejaVu Sans Mono"}, {"Menlo", "DejaVu Sans Mono"},
    {"Lucida Console", "DejaVu Sans Mono"},
    {"Helv", "DejaVu Sans"},             {"MS Shell Dlg", "DejaVu Sans"},
    {"Lucida Grande", "DejaVu Sans"},    {"Helvetica", "DejaVu Sans"},
    {"Geneva", "DejaVu Sans"},           {"Arial", "DejaVu Sans"},
    {"Times", "DejaVu Serif"},           {"Times New Roman", "DejaVu Serif"},
};

// fontconfig's generic names: they stand for another family, not a face.
constexpr const char* kGenericFamilies[] = {"Monospace", "Sans Serif", "Serif", "Sans", "Mono",
                                            "System-ui", "cursive", "fantasy", "emoji", "math"};

// The line is read through the layout that made it, so both are kept together and live as long as
// each other.
struct LaidOutLine {
    QTextLayout layout;
    QTextLine line;
};

// setText, setFont and the option all precede beginLayout; the single unwrapped line is what
// callers read their width and metrics from.
void LayOut(LaidOutLine& out, const QString& text, const QFont& font)
{
    out.layout.setText(text);
    out.layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Trailing blanks take room like any other character.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    out.layout.setTextOption(option);
    out.layout.beginLayout();
    out.line = out.layout.createLine();
    out.layout.endLayout();
}

// True only when every sample character has a glyph and all advances are positive and equal within
// 0.001; a missing glyph counts as proportional.
bool MeasureFixedPitch(const QRawFont& raw)
{
    // Narrow, wide and punctuation glyphs: a proportional face differs in
    // some of them even where its digits share one width.
    static const char16_t sample[] = u"iW.M_lI0@#m|";
    QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUtf16(sample));
    // The sample's terminating zero is not counted; a character that maps to other than one glyph
    // fails the test.
    if (glyphs.size() != static_cast<qsizetype>(std::size(sample) - 1))
        return false;
    for (quint32 g : glyphs)
        if (g == 0)
            return false;
    QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    for (const QPointF& a : advances)
        if (std::abs(a.x() - advances[0].x()) > 0.001 || a.x() <= 0)
            return false;
    return true;
}

QFont MakeQFont(const std::string& family, int pixelSize, bool bold, bool italic)
{
    QFont f(QString::fromStdString(family));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

} // namespace

// Glyph index for a character, 0 where the face has none. ASCII comes from a table filled with one
// call on first use; other characters go through otherGlyphs, where a miss is cached as well.
uint32_t FontImpl::Glyph(char32_t ch) const
{
    if (ch < 128) {
        if (!asciiFilled) {
            QChar chars[128];
            for (int i = 0; i < 128; ++i)
                chars[i] = QChar(static_cast<char16_t>(i));
            int count = 128;
            raw.glyphIndexesForChars(chars, 128, asciiGlyphs.data(), &count);
            asciiFilled = true;
        }
        return asciiGlyphs[ch];
    }
    auto it = otherGlyphs.find(ch);
    if (it != otherGlyphs.end())
        return it->second;
    QString s = ToQString(std::u32string_view(&ch, 1));
    // Two slots because a supplementary character arrives as a surrogate pair; only the first
    // glyph is taken.
    quint32 glyphs[2] = {0, 0};
    int count = 2;
    raw.glyphIndexesForChars(s.constData(), static_cast<int>(s.size()), glyphs, &count);
    uint32_t g = count >= 1 ? glyphs[0] : 0;
    // Bound the cache: a stream of distinct characters must not grow it
    // without limit.
    if (otherGlyphs.size() > 65536)
        otherGlyphs.clear();
    otherGlyphs.emplace(ch, g);
    return g;
}

// The base font is returned when extra is effectively zero; otherwise one spaced copy is kept and
// rebuilt only when extra changes. An empty family marks a spacedFont that was never built. The
// reference stays valid until a call with another extra.
const QFont& FontImpl::FontWithExtra(double extra) const
{
    if (std::abs(extra) < 0.0001)
        return font;
    if (extra != spacedExtra || spacedFont.family().isEmpty()) {
        spacedFont = font;
        spacedFont.setLetterSpacing(QFont::AbsoluteSpacing, extra);
        spacedExtra = extra;
    }
    return spacedFont;
}

Font::Font(std::unique_ptr<FontImpl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;

// Returns null for an empty family, a size of zero or less, no QGuiApplication, or a family Qt
// gives no valid raw font for. requested keeps the name as asked, font uses the substituted one,
// and Family() reports what the raw font resolved to.
std::unique_ptr<Font> Font::Create(std::string_view family, int pixelSize, bool bold, bool italic)
{
    if (family.empty() || pixelSize <= 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    FinishFontSetup();
    auto impl = std::make_unique<FontImpl>();
    impl->requested = std::string(family);
    impl->pixelSize = pixelSize;
    impl->bold = bold;
    impl->italic = italic;
    impl->font = MakeQFont(SubstituteFamily(family), pixelSize, bold, italic);
    impl->raw = QRawFont::fromFont(impl->font);
    if (!impl->raw.isValid())
        return nullptr;
    return std::unique_ptr<Font>(new Font(std::move(impl)));
}

const std::string& Font::RequestedFamily() const { return impl_->requested; }
std::string Font::Family() const { return impl_->raw.familyName().toStdString(); }
int Font::PixelSize() const { return impl_->pixelSize; }
bool Font::Bold() const { return impl_->bold; }
bool Font::Italic() const { return impl_->italic; }

FontMetrics Font::Metrics() const
{
    // Computed on the first call and cached in the impl; later calls return the copy.
    if (impl_->metrics)
        return *impl_->metrics;
    QFontMetricsF fm(impl_->font);
    FontMetrics m;
    m.ascent = fm.ascent();
    m.descent = fm.descent();
    m.leading = fm.leading();
    m.averageCharWidth = fm.averageCharWidth();
    // The face's own maximum is rounded down and can come out below the
    // advance of an ordinary letter; take the widest of what is known.
    m.maxCharWidth = std::max({fm.maxWidth(), fm.averageCharWidth(), Advance(U'W'), Advance(U'M')});
    m.fixedPitch = MeasureFixedPitch(impl_->raw);
    impl_->metrics = m;
    return m;
}

double Font::Advance(char32_t ch) const
{
    // A character without a glyph has advance 0.
    uint32_t g = impl_->Glyph(ch);
    if (g == 0)
        return 0;
    QList<QPointF> a = impl_->raw.advancesForGlyphIndexes(QList<quint32>{g});
    return a.isEmpty() ? 0 : a[0].x();
}

namespace {

// The run laid out and measured.
TextExtent MeasureRun(const FontImpl& impl, std::u16string_view text, double extraAdvance)
{
    // The spaced font, if any, is chosen once for all pieces.
    const QFont& font = impl.FontWithExtra(extraAdvance);
    QString s = ToQString(text);
    TextExtent extent;
    // Empty text has width 0 but still the font's ascent and descent, so an empty run keeps a
    // line's height.
    if (s.isEmpty()) {
        QFontMetricsF fm(font);
        extent.ascent = fm.ascent();
        extent.descent = fm.descent();
        return extent;
    }
    for (size_t start = 0; start < static_cast<size_t>(s.size());) {
        size_t end = TextPieceEnd(s, start);
        LaidOutLine piece;
        LayOut(piece, s.mid(qsizetype(start), qsizetype(end - start)), font);
        // The advance, not the natural width: the latter adds the overhang
        // of the last glyph ("_", "f"), which would make a run of n cells
        // measure more than n advances.
        extent.width += piece.line.horizontalAdvance();
        extent.ascent = std::max(extent.ascent, piece.line.ascent());
        extent.descent = std::max(extent.descent, piece.line.descent());
        start = end;
    }
    return extent;
}

} // namespace

namespace {

// Only non-empty runs up to kMaxMeasuredRun units are kept, keyed by text and extraAdvance
// together.
bool KeepsMeasure(std::u16string_view text) { return !text.empty() && text.size() <= FontImpl::kMaxMeasuredRun; }

void KeepMeasure(const FontImpl& impl, std::u16string_view text, double extraAdvance, const TextExtent& extent)
{
    // When kMaxMeasured is reached the whole cache is dropped rather than single entries.
    if (impl.measured.size() >= FontImpl::kMaxMeasured)
        impl.measured.clear();
    impl.measured.emplace(std::make_pair(std::u16string(text), extraAdvance), extent);
}

} // namespace

TextExtent Font::Measure(std::u16string_view text, double extraAdvance) const
{
    const bool keep = KeepsMeasure(text);
    if (keep) {
        auto known = impl_->measured.find(std::make_pair(std::u16string(text), extraAdvance));
        if (known != impl_->measured.end())
            return known->second;
    }
    TextExtent const extent = MeasureRun(*impl_, text, extraAdvance);
    if (keep)
        KeepMeasure(*impl_, text, extraAdvance, extent);
    return extent;
}

TextExtent Font::Measure(std::u32string_view text, double extraAdvance) const
{
    // Converted to UTF-16 so both overloads use the same cache entries.
    QString s = ToQString(text);
    return Measure(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())),
                   extraAdvance);
}

// Returns one offset per UTF-16 unit plus one: offsets[i] is the x of a caret before unit i, and
// the last entry is the run's whole advance.
std::vector<double> Font::CaretOffsets(std::u16string_view text, double extraAdvance) const
{
    const QFont& font = impl_->FontWithExtra(extraAdvance);
    QString s = ToQString(text);
    std::vector<double> offsets(text.size() + 1, 0.0);
    // The pieces laid out here are those Measure lays out: the run's
    // extent comes with them and is kept for it (a caller that wants both
    // lays the run out once).
    TextExtent extent;
    double origin = 0;
    for (size_t start = 0; start < static_cast<size_t>(s.size());) {
        size_t end = TextPieceEnd(s, start);
        LaidOutLine piece;
        LayOut(piece, s.mid(qsizetype(start), qsizetype(end - start)), font);
        for (size_t i = start; i < end; ++i) {
            // A low surrogate gets its high surrogate's offset, since no caret sits inside a pair.
            if (i > start && s[qsizetype(i)].isLowSurrogate())
                offsets[i] = offsets[i - 1];
            else
                offsets[i] = origin + piece.line.cursorToX(int(i - start));
        }
        // Each piece's cursor positions are relative to its own start, so origin moves them onto
        // the run's axis.
        origin += piece.line.horizontalAdvance();
        extent.width += piece.line.horizontalAdvance();
        extent.ascent = std::max(extent.ascent, piece.line.ascent());
        extent.descent = std::max(extent.descent, piece.line.descent());
        start = end;
    }
    offsets[text.size()] = origin;
    if (KeepsMeasure(text))
        KeepMeasure(*impl_, text, extraAdvance, extent);
    return offsets;
}

// One entry per UTF-16 unit: a pair's glyph goes at its high surrogate and the low slot stays 0,
// as does any lone surrogate.
std::vector<uint32_t> Font::GlyphsForCharacters(std::u16string_view text) const
{
    std::vector<uint32_t> glyphs(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) {
            glyphs[i] = impl_->Glyph(QChar::surrogateToUcs4(u, text[i + 1]));
            ++i;
        } else if (!QChar::isSurrogate(u)) {
            glyphs[i] = impl_->Glyph(u);
        }
    }
    return glyphs;
}

// Compared without case; a name not in the table is returned unchanged, so "courier new" gives
// "DejaVu Sans Mono" and "Noto Sans" stays "Noto Sans".
std::string SubstituteFamily(std::string_view family)
{
    for (const Substitution& s : kSubstitutions)
        if (EqualNoCase(family, s.name))
            return s.family;
    return std::string(family);
}

// Installed families without the private ones and the generic aliases, sorted; empty when no
// QGuiApplication exists.
std::vector<std::string> FontFamilies()
{
    std::vector<std::string> out;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    for (const QString& f : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(f))
            continue;
        std::string name = f.toStdString();
        bool generic = std::any_of(std::begin(kGenericFamilies), std::end(kGenericFamilies),
                                   [&](const char* g) { return EqualNoCase(name, g); });
        if (!generic)
            out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool IsFixedPitchFamily(std::string_view family)
{
    if (family.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // Results are kept per exact name, so names that differ only in case are measured separately.
    static std::mutex lock;
    static std::map<std::string, bool> known;
    std::string key(family);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known.find(key);
        if (it != known.end())
            return it->second;
    }
    QString name = QString::fromStdString(key);
    bool installed = false;
    // Qt would resolve an uninstalled name to some other face, so an uninstalled name is false
    // instead of being measured through that face.
    for (const QString& f : QFontDatabase::families())
        installed = installed || f.compare(name, Qt::CaseInsensitive) == 0;
    // Measured at a size large enough that hinting cannot even out widths.
    bool fixed = installed && MeasureFixedPitch(QRawFont::fromFont(MakeQFont(key, 20, false, false)));
    std::lock_guard<std::mutex> guard(lock);
    known[key] = fixed;
    return fixed;
}

// Every listed family is tested, so the first call measures each one that has not been measured
// before.
std::vector<std::string> FixedPitchFamilies()
{
    std::vector<std::string> out;
    for (std::string& f : FontFamilies())
        if (IsFixedPitchFamily(f))
            out.push_back(std::move(f));
    return out;
}

namespace {

// A file or folder as the stamps name it: path, then size, modification
// time and inode (a file replaced by another under its name has another
// inode), or "-" where there is none.
void AppendFileStamp(std::string& out, std::string const& path)
{
    // Appends "path size seconds.nanoseconds inode", for example "/a 10 5.0 7", or "path -" when
    // stat fails.
    struct stat st {};
    out += path;
    if (stat(path.c_str(), &st) != 0) {
        out += " -\n";
        return;
    }
    out += ' ' + std::to_string(static_cast<long long>(st.st_size)) + ' ' +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + '.' +
           std::to_string(static_cast<long>(st.st_mtim.tv_nsec)) + ' ' +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + '\n';
}

// Fontconfig's configuration as read: every file and folder it parsed, the
// folders holding them (a file added there is read next time), and the
// user's own places, which it skips while they are missing.
void AppendFontconfigStamp(std::string& out)
{
    // The version comes first; the set then removes duplicate places and orders them by path.
    out += "fontconfig " + std::to_string(FcGetVersion()) + '\n';
    std::set<std::string> places;
    if (FcStrList* files = FcConfigGetConfigFiles(nullptr)) {
        while (FcChar8* file = FcStrListNext(files)) {
            std::string const path(reinterpret_cast<char const*>(file));
            places.insert(path);
            // slash > 0 keeps a file directly under the root from adding an empty folder name.
            if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0)
                places.insert(path.substr(0, slash));
        }
        FcStrListDone(files);
    }
    char const* home = std::getenv("HOME");
    char const* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; otherwise HOME/.config, and no user places
    // when neither is usable.
    std::string const user = xdg && *xdg == '/' ? std::string(xdg) : home && *home == '/' ? std::string(home) + "/.config" : "";
    if (!user.empty()) {
        for (char const* name : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"})
            places.insert(user + name);
    }
    if (home && *home == '/') {
        for (char const* name : {"/.fonts.conf", "/.fonts.conf.d"})
            places.insert(std::string(home) + name);
    }
    for (std::string const& place : places)
        AppendFileStamp(out, place);
}

} // namespace

// Returns empty without a QGuiApplication; the font setup is finished first so the stamp describes
// the state fonts are made in.
std::string FontRenderingStamp()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::string();
    FinishFontSetup();
    std::string out = "qt ";
    out += qVersion();
    out += "\nplatform " + QGuiApplication::platformName().toStdString() + '\n';
    // This library, which makes and measures the fonts: another build may
    // measure another way.
    Dl_info self{};
    // dladdr names the loaded file holding this function, so the library's own size, time and
    // inode enter the stamp.
    if (dladdr(reinterpret_cast<void*>(&FontRenderingStamp), &self) && self.dli_fname)
        AppendFileStamp(out, self.dli_fname);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        out += "screen " + std::to_string(screen->devicePixelRatio()) + ' ' +
               std::to_string(screen->logicalDotsPerInchX()) + ' ' + std::to_string(screen->logicalDotsPerInchY()) +
               '\n';
    }
    // Scaling, the font system's own files and language, and the desktop
    // (on some the toolkit takes the window system's text settings).
    for (char const* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY",
                             "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
                             "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
        char const* value = std::getenv(name);
        // An unset variable is written as "NAME -", so it differs from one set to empty, which
        // gives "NAME=".
        out += std::string(name) + (value ? std::string("=") + value : std::string(" -")) + '\n';
    }
    // The window system's hinting, subpixel order and antialiasing as the
    // toolkit read them (nothing is asked of the window system here).
    if (QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface(); native && screen) {
        for (char const* name : {"hintstyle", "subpixeltype", "antialiasingenabled"}) {
            // The toolkit answers these resources with a number in a pointer, which is written as
            // an integer.
            auto const value = reinterpret_cast<quintptr>(native->nativeResourceForScreen(QByteArray(name), screen));
            out += std::string(name) + ' ' + std::to_string(static_cast<unsigned long long>(value)) + '\n';
        }
    }
    AppendFontconfigStamp(out);
    return out;
}

// Stamps the files of every face fontconfig lists for the substituted family, sorted and without
// duplicates; empty for an empty family, no QGuiApplication, or no files found.
std::string FontFilesStamp(std::string_view family)
{
    if (family.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::string();
    FinishFontSetup();
    std::string const name = SubstituteFamily(family);
    std::vector<std::string> files;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    // A failed creation or add skips the listing, and the stamp then comes out empty.
    if (pattern && objects &&
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()))) {
        if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8* file = nullptr;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
                    files.emplace_back(reinterpret_cast<char const*>(file));
            }
            FcFontSetDestroy(set);
        }
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::string out;
    for (std::string const& file : files)
        AppendFileStamp(out, file);
    return out;
}

} // namespace plat
