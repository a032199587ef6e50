// COREFONT, the font description text, and the font operations of WINDC.
#include "velmot/gui/winfont.h"

#include "platform/draw/context.h"
#include "platform/draw/font.h"
#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/windraw.h"
#include "velmot/gui/winfontkept.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

void FontCheck(char const* where) { TARVOAPP::CheckCallerThread(where); }

// Sizes beyond this are refused: no screen or page needs them, and the
// font system would render glyphs of any size asked for.
constexpr int kMaxFontSize = 1000;

std::u16string_view View16(unsigned short const* text, int n)
{
    static_assert(sizeof(unsigned short) == sizeof(char16_t));
    // char16_t and unsigned short share size and representation; the view
    // only reads the units.
    return std::u16string_view(reinterpret_cast<char16_t const*>(text), size_t(std::max(n, 0)));
}

// Copies a wide text into a buffer of `size` characters, cut to fit and
// always terminated.
void CopyWide(wchar_t* out, int size, wchar_t const* text)
{
    if (!out || size <= 0)
        return;
    int i = 0;
    for (; text && text[i] && i < size - 1; ++i)
        out[i] = text[i];
    out[i] = 0;
}

bool HasLetter(WSTRING const& text, wchar_t lower, wchar_t upper)
{
    return text.Find(lower) || text.Find(upper);
}

// The samples the layout is measured with: tall and deep glyphs for the
// cell height; narrow, wide and accented ones for the advance.
constexpr char16_t kHeightSample[] = {0x5F, 0xCB, 0x7C, 0xC0, 0xB0, 0xD6, 0x79, 0x67, 0x40, 0x5E, 0x5F, 0x41, 0x42, 0x43};
constexpr char16_t kWidthSample[] = {0x5F, 0x23, 0x69, 0xC4, 0x42, 0x43, 0x44, 0x45, 0x46,
                                     0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x5F};

} // namespace

// ---------------------------------------------------------------------------
// Font description texts

FONTSPEC ParseFontSpec(wchar_t const* spec)
{
    FONTSPEC out;
    if (!spec)
        return out;
    WSTRING text(spec);
    // The text splits at the first dot, so a family name that holds dots stays whole. With no dot,
    // everything is prefix and Name stays empty.
    int32_t dot = text.Pos(L'.');
    if (dot >= 0) {
        out.Prefix = text.Left(dot);
        out.Name = text.Substr(dot + 1);
    } else {
        out.Prefix = text;
    }
    long size = std::wcstol(spec, nullptr, 10);
    // wcstol reads only the leading number of the whole text, skipping leading white space. So
    // "12aF.Monaco" gives 12, "B.Foo" gives 0, and "1001.Foo" or "-3.Foo" also give 0, which later
    // leaves the COREFONT without a platform font.
    out.Size = size < 0 || size > kMaxFontSize ? 0 : int(size);
    out.Bold = HasLetter(out.Prefix, L'b', L'B');
    out.Italic = HasLetter(out.Prefix, L'i', L'I');
    out.Fixed = HasLetter(out.Prefix, L'f', L'F');
    // A lower-case "a" anywhere in the prefix wins over "A": "12aF" gives -1, "12AF" gives 1, and
    // "12F" gives 0.
    out.Smoothing = out.Prefix.Find(L'a') ? -1 : out.Prefix.Find(L'A') ? 1 : 0;
    return out;
}

int WINDOWFONT::HandleStandardFonts(WSTRING* name, int* size, WSTRING const& prefix)
{
    if (!name || !size)
        return 0;
    // The names are compared case-insensitively. Integer halving makes 9 become 13, 10 become 15
    // and 7 become 10, except that 7 with a bold flag becomes 11. The d/D scaling below is not
    // applied on top of this.
    if (wcsicmp(name->Buf(), L"Helv") == 0 || wcsicmp(name->Buf(), L"MS Shell Dlg") == 0) {
        *name = L"Lucida Grande";
        if (*size == 7 && HasLetter(prefix, L'b', L'B'))
            *size = 11;
        else
            *size = *size + *size / 2;
        return 1;
    }
    // Only names other than the standard two reach this point, so "10D.Monaco" gets size 15 while
    // its name is kept. The return value of 0 means the name was not replaced.
    if (HasLetter(prefix, L'd', L'D'))
        *size = *size + *size / 2;
    return 0;
}

// ---------------------------------------------------------------------------
// COREFONT

COREFONT::COREFONT(wchar_t const* name, int size, bool bold, bool italic, bool fixed, int smoothing,
                   UNICODE_CODEPAGE cp)
    : Name(name ? name : L""), Size(size), Bold(bold), Italic(italic), Fixed(fixed), Smoothing(smoothing),
      CodePage(cp)
{
    FontCheck("COREFONT::COREFONT");
    // A size outside 1..1000 leaves FontRef null. WINDC::LoadFontW checks for that and deletes the
    // font.
    if (size > 0 && size <= kMaxFontSize)
        FontRef = plat::Font::Create(Name.AsUtf8().Buf(), size, bold, false);
}

COREFONT::~COREFONT() = default;

FONTLAYOUT* COREFONT::InitContext(plat::DrawContext* context)
{
    FontCheck("COREFONT::InitContext");
    // The nothrow allocation returns null instead of throwing. ASSERTMSG reports the failure, and
    // the second test still returns null when assertions do not stop execution.
    auto* layout = new (std::nothrow) FONTLAYOUT();
    if (!ASSERTMSG(layout, "pfontlayout") || !layout)
        return nullptr;
    // FontName keeps at most 127 characters of the requested name. CalcLayout then fills in the
    // metric fields.
    CopyWide(layout->FontName, int(std::size(layout->FontName)), Name.Buf());
    LOGIT("COREFONT::InitContext for font %ls\n", Name.Buf());
    CalcLayout(context, layout);
    return layout;
}

void COREFONT::CleanupContext(FONTLAYOUT* layout)
{
    if (!layout)
        return;
    layout->CellWidth = layout->CellHeight = layout->Descent = 0;
    delete layout;
}

namespace {

// The metrics of each font measured so far, by the name asked for, the
// family the platform gave for it, size and weight (what the platform font
// is made of): a window selects its fonts many times over, each time into a
// new COREFONT (the buttons' font at every paint, the terminal's font for
// its list and then for its screen), and each measuring lays out two
// samples (some hundred thousand instructions).
struct MeasuredFonts {
    std::mutex lock;
    // Italic and smoothing are not part of the key, because the platform font is made without
    // them. Two COREFONTs that differ only in those flags share one measure.
    std::map<std::tuple<std::wstring, std::string, int, bool>, FONTLAYOUT> metrics;
};

MeasuredFonts& Measured()
{
    // The map is never destroyed, so it stays usable however late a font is measured during exit.
    static auto* measured = new MeasuredFonts; // used until exit
    return *measured;
}

} // namespace

// Only the shared map is emptied. A COREFONT that already holds its Metrics keeps using them.
void ForgetMeasuredLayouts()
{
    MeasuredFonts& m = Measured();
    std::lock_guard<std::mutex> guard(m.lock);
    m.metrics.clear();
}

void COREFONT::CalcLayout(plat::DrawContext* context, FONTLAYOUT* layout)
{
    if (!layout)
        return;
    // A key is built only for a font that has a platform font and no Metrics yet. A font without
    // FontRef is never looked up or stored.
    std::optional<std::tuple<std::wstring, std::string, int, bool>> key;
    if (!Metrics && FontRef) {
        key.emplace(std::wstring(Name.Buf()), FontRef->Family(), Size, Bold);
        MeasuredFonts& m = Measured();
        std::lock_guard<std::mutex> guard(m.lock);
        if (auto known = m.metrics.find(*key); known != m.metrics.end())
            Metrics = known->second;
    }
    // An earlier run's measure of the same font, while what it depends on
    // is unchanged: the samples are not shaped again (the first shaping of
    // a font sets up its shaper, some two million instructions for the
    // terminal's font before the first window).
    if (!Metrics && key) {
        // The stored layout is read into a copy of the caller's layout, so fields it does not set,
        // such as FontName, keep their values.
        FONTLAYOUT kept = *layout;
        if (FindKeptFontLayout(Name.AsUtf8().Buf(), std::get<1>(*key), Size, Bold, kept)) {
            Metrics = kept;
            MeasuredFonts& m = Measured();
            std::lock_guard<std::mutex> guard(m.lock);
            m.metrics.emplace(*key, kept);
        }
    }
    // Each selection after the first copies only the five metric fields. FontName was already set
    // by InitContext.
    if (Metrics) {
        layout->CellWidth = Metrics->CellWidth;
        layout->CellHeight = Metrics->CellHeight;
        layout->Descent = Metrics->Descent;
        layout->IsRealFixed = Metrics->IsRealFixed;
        layout->ExtraAdvance = Metrics->ExtraAdvance;
        return;
    }
    LOGIF(2, "COREFONT::CalcCharBox for %ls %d\n", Name.Buf(), Size);
    // Both samples are measured without extra advance.
    FONTLAYOUT plain = *layout;
    plain.ExtraAdvance = 0;
    RECT box{};
    // For the height sample, box.top is ascent plus descent and box.bottom is the descent, both
    // truncated. They become CellHeight and Descent.
    bool ok = GetStringInfo(&plain, context, reinterpret_cast<unsigned short const*>(kHeightSample),
                            int(std::size(kHeightSample)), &box);
    if (ok) {
        layout->CellHeight = box.top;
        layout->Descent = std::abs(box.bottom);
        constexpr int n = int(std::size(kWidthSample));
        float advances[n] = {};
        uint32_t glyphs[n] = {};
        // Advances and glyphs come from the same run measured without extra advance. This lets the
        // test below see the font's own pitch.
        if (GetStringInfo(&plain, context, reinterpret_cast<unsigned short const*>(kWidthSample), n, &box, advances,
                          glyphs)) {
            bool uniform = true;
            for (int i = 1; i < n; ++i)
                uniform = uniform && std::abs(advances[i] - advances[0]) <= 0.001f;
            // glyphs[0] is 0 when the font has no glyph for the first sample character. A font
            // that falls back to another font for it is not treated as fixed-pitch.
            layout->IsRealFixed = uniform && glyphs[0] != 0;
            if (layout->IsRealFixed) {
                const float a = advances[0];
                // The advance is rounded to the nearest whole pixel. For example, 7.8 gives
                // ExtraAdvance 0.2 and CellWidth 8, and 7.3 gives ExtraAdvance -0.3 and CellWidth
                // 7.
                layout->ExtraAdvance = std::floor(a + 0.5f) - a;
                layout->CellWidth = int(a + layout->ExtraAdvance);
            } else {
                // The average advance is rounded. For example, a sample width of 120 over 17
                // characters gives 7.06, which rounds to 7.
                layout->CellWidth = int(float(box.right - box.left) / n + 0.5f);
            }
        }
    }
    // When the height measure fails, Metrics stays empty and nothing is stored. The next selection
    // measures again.
    if (ok) {
        Metrics = *layout;
        if (key) {
            // The result is recorded under the same name, family, size and weight that
            // FindKeptFontLayout is asked with above. It is also added to the in-process map.
            KeepFontLayout(Name.AsUtf8().Buf(), std::get<1>(*key), Size, Bold, *layout);
            MeasuredFonts& m = Measured();
            std::lock_guard<std::mutex> guard(m.lock);
            m.metrics.emplace(std::move(*key), *layout);
        }
    }
}

bool COREFONT::GetStringInfo(FONTLAYOUT const* layout, plat::DrawContext*, unsigned short const* text, int n,
                             RECT* box, float* advances, uint32_t* glyphs)
{
    // A negative n fails, while n of 0 measures an empty run.
    if (!FontRef || !text || n < 0)
        return false;
    std::u16string_view run = View16(text, n);
    // Extra advances closer to zero than 0.0001 are passed as 0.
    const double extra = layout && std::abs(layout->ExtraAdvance) > 0.0001f ? layout->ExtraAdvance : 0.0;
    // The caret offsets first: laying the run out for them keeps its
    // extent, which the measure then finds.
    if (advances && n > 0) {
        // The offsets are read as n+1 caret positions. Each advance is the step between
        // neighbours, so offsets of 0, 7.5 and 15 give advances of 7.5 and 7.5.
        std::vector<double> offsets = FontRef->CaretOffsets(run, extra);
        for (int i = 1; i <= n; ++i)
            advances[i - 1] = float(offsets[size_t(i)] - offsets[size_t(i - 1)]);
    }
    plat::TextExtent e = FontRef->Measure(run, extra);
    if (box) {
        box->left = 0;
        // The width is truncated, so 7.9 becomes 7.
        box->right = int32_t(e.width);
        box->top = int32_t(e.ascent + e.descent);
        box->bottom = int32_t(e.descent);
    }
    if (glyphs && n > 0) {
        // One glyph is copied per UTF-16 unit of the run.
        std::vector<uint32_t> g = FontRef->GlyphsForCharacters(run);
        for (int i = 0; i < n; ++i)
            glyphs[i] = g[size_t(i)];
    }
    return true;
}

namespace {

// One run in the font's colour: on the cell grid for a fixed-pitch font,
// else as laid-out text with the layout's extra advance.
template <typename VIEW>
void DrawRunIn(COREFONT const& font, FONTLAYOUT const* layout, plat::DrawContext* context, double x, double y,
               VIEW text)
{
    if (!font.FontRef || !context || text.empty())
        return;
    context->SetFillColor(plat::ColorFromValue(font.Colour));
    // The cell grid needs both the F flag and a measured CellWidth above 0. On the grid,
    // ExtraAdvance is not used.
    if (font.Fixed && layout && layout->CellWidth > 0) {
        context->DrawCells(*font.FontRef, plat::Point{x, y}, text, layout->CellWidth);
        return;
    }
    const double extra = layout && std::abs(layout->ExtraAdvance) > 0.0001f ? layout->ExtraAdvance : 0.0;
    context->DrawText(*font.FontRef, plat::Point{x, y}, text, extra);
}

} // namespace

void COREFONT::DrawRun(FONTLAYOUT const* layout, plat::DrawContext* context, double x, double y,
                       std::u16string_view text)
{
    DrawRunIn(*this, layout, context, x, y, text);
}

void COREFONT::DrawRun(FONTLAYOUT const* layout, plat::DrawContext* context, double x, double y,
                       std::u32string_view text)
{
    DrawRunIn(*this, layout, context, x, y, text);
}

int COREFONT::StringOutU(FONTLAYOUT const* layout, plat::DrawContext* context, int x, int y,
                         unsigned short const* text, int n)
{
    FontCheck("COREFONT::StringOutU");
    if (!text)
        return 0;
    // A negative n means the text ends at its first zero unit.
    if (n < 0) {
        n = 0;
        while (text[n])
            ++n;
    }
    if (!ASSERTMSG(this->FontRef, "err==noErr") || !FontRef)
        return 0;
    DrawRun(layout, context, x, y, View16(text, n));
    return 1;
}

int COREFONT::StringOutW(FONTLAYOUT const* layout, plat::DrawContext* context, int x, int y, wchar_t const* text,
                         int n)
{
    FontCheck("COREFONT::StringOutW");
    if (!text)
        return 0;
    size_t len = n < 0 ? wcslen(text) : size_t(n);
    // Whole characters: nothing outside the Basic Multilingual Plane is cut.
    std::u32string run(len, U'\0');
    // Each wchar_t unit becomes one UTF-32 character without decoding.
    for (size_t i = 0; i < len; ++i)
        run[i] = char32_t(text[i]);
    DrawRun(layout, context, x, y, std::u32string_view(run));
    return 1;
}

STRING COREFONT::GetFontnamesize()
{
    LOGIT("COREFONT::GetFontnamesize entered\n");
    STRING rc("<invalid>");
    // Without a platform font, or with an empty family, the result stays "<invalid>". Size 12 with
    // family "Monaco" gives "12.Monaco".
    if (ASSERTMSG(this->FontRef, nullptr) && FontRef) {
        std::string family = FontRef->Family();
        if (!family.empty()) {
            rc.Format("%d.", Size);
            rc.Append(family.c_str());
            // The family's own name, which may hold any character.
            rc.CodePage = UNICODE_CPUTF8;
        }
    }
    LOGIT("COREFONT::GetFontnamesize finished, rc=%s\n", rc.Buf());
    return rc;
}

WSTRINGARRAY COREFONT::CopyAvailableFontFamilyNames()
{
    WSTRINGARRAY out;
    for (std::string const& family : plat::FontFamilies()) {
        WSTRING name;
        // Each family name from the font system is converted from UTF-8.
        name.FromUtf8(family.c_str(), int32_t(family.size()));
        out.AppendItem(name);
    }
    return out;
}

// ---------------------------------------------------------------------------
// WINDC font operations

COREFONT* WINDC::LoadFontW(wchar_t const* spec, UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFontW");
    if (!spec)
        return nullptr;
    // The text is parsed, the standard names are resolved, and the font is made. For example,
    // "9.MS Shell Dlg" becomes "Lucida Grande" at 13, and a cp of 0 becomes the default code page.
    FONTSPEC f = ParseFontSpec(spec);
    WINDOWFONT::HandleStandardFonts(&f.Name, &f.Size, f.Prefix);
    return LoadFontW(f.Name.Buf(), f.Size, f.Bold, f.Italic, f.Fixed, f.Smoothing, cp ? cp : UNICODE_CPDEFAULT);
}

COREFONT* WINDC::LoadFont(char const* spec, UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFont");
    if (!spec)
        return nullptr;
    // Only the description text is converted with the default code page. cp is passed on
    // unchanged.
    WSTRING wide(spec, UNICODE_CPDEFAULT);
    return LoadFontW(wide.Buf(), cp);
}

COREFONT* WINDC::LoadFontW(wchar_t const* name, int size, bool bold, bool italic, bool fixed, int smoothing,
                           UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFontW");
    if (!name)
        return nullptr;
    auto* font = new COREFONT(name, size, bold, italic, fixed, smoothing, cp);
    // The platform font is null when the size is outside 1..1000 or the platform could not make
    // the font. The half-made COREFONT is not handed out.
    if (!font->FontRef) {
        delete font;
        return nullptr;
    }
    return font;
}

COREFONT* WINDC::LoadFont(char const* name, int size, bool bold, bool italic, bool fixed, int smoothing,
                          UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFont");
    if (!name)
        return nullptr;
    WSTRING wide(name, UNICODE_CPDEFAULT);
    return LoadFontW(wide.Buf(), size, bold, italic, fixed, smoothing, cp);
}

WSTRING WINDOWFONT::MatchFixedEntry(WSTRINGARRAY const& list, wchar_t const* name, SIZE cell)
{
    WSTRING exact, nearest;
    int lastHeight = 0;
    bool first = true;
    WSTRING previous;
    for (int i = 0; i < list.NumItems(); ++i) {
        WSTRING const& entry = *list[i];
        // Only entries whose first field equals the name, case-insensitively, are considered. They
        // are assumed to be in increasing height.
        if (wcsicmp(entry.Token(0, L"|").Buf(), name) != 0)
            continue;
        int w = 0, h = 0;
        // An entry whose third field does not read as "W X H" is skipped.
        if (swscanf(entry.Token(2, L"|").Buf(), L"%d X %d", &w, &h) != 2) {
            continue;
        }
        // The first exact cell wins at once.
        if (w == cell.cx && h == cell.cy) {
            exact = entry;
            break;
        }
        // For a wanted cell of 8x16 with entries 7x14, 9x16 and 10x18, there is no exact match. At
        // 10x18 the previous entry has height 16, so 9x16 is chosen. If the first entry is already
        // taller, it is chosen. If none is taller, the family's last entry remains in nearest.
        if (h > cell.cy) {
            // The entry before the first taller one, when it has the wanted
            // height; otherwise the first taller one.
            nearest = !first && lastHeight == cell.cy ? previous : entry;
            break;
        }
        lastHeight = h;
        previous = entry;
        nearest = entry;
        first = false;
    }
    LOGIT("WINDC::LoadFixedFont exactmatch %ls\n", exact.Buf());
    LOGIT("WINDC::LoadFixedFont nearmatch %ls\n", nearest.Buf());
    return exact.Length() > 0 ? exact : nearest;
}

COREFONT* WINDC::LoadFixedFontW(wchar_t const* name, SIZE cell, bool bold, int smoothing, UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFixedFontW");
    if (!name)
        return nullptr;
    LOGIT("WINDC::LoadFixedFont %ls %d x %d\n", name, cell.cx, cell.cy);
    WSTRING entry = WINDOWFONT::FindFixedEntry(bold, cp, name, cell);
    WSTRING family(name);
    // The substitute family is searched only when the requested family has no entry and the
    // substitute's name actually differs.
    if (entry.Length() == 0) {
        // A family this desktop lacks ("Monaco") is looked for under the
        // installed family that stands in for it.
        std::string substitute = plat::SubstituteFamily(WSTRING(name).AsUtf8().Buf());
        family.FromUtf8(substitute.c_str(), int32_t(substitute.size()));
        if (wcsicmp(family.Buf(), name) != 0) {
            entry = WINDOWFONT::FindFixedEntry(bold, cp, family.Buf(), cell);
        }
    }
    COREFONT* font = nullptr;
    WSTRING spec;
    if (entry.Length() > 0) {
        // The entry's size field, the smoothing letter, F and the family form a description text.
        // For example, "12B", "AF." and "Monaco" give "12BAF.Monaco", which ParseFontSpec reads as
        // bold, fixed-pitch, smoothing 1.
        spec = entry.Token(1, L"|");
        spec.Append(smoothing == -1 ? L"aF." : smoothing == 1 ? L"AF." : L"F.");
        spec.Append(entry.Token(0, L"|"));
        font = LoadFontW(spec.Buf(), cp);
    }
    LOGIT("WINDC::LoadFixedFont done with %ls\n", spec.Buf());
    return font;
}

COREFONT* WINDC::LoadFixedFont(char const* name, SIZE cell, bool bold, int smoothing, UNICODE_CODEPAGE cp)
{
    FontCheck("WINDC::LoadFixedFont");
    if (!name)
        return nullptr;
    WSTRING wide(name, UNICODE_CPDEFAULT);
    return LoadFixedFontW(wide.Buf(), cell, bold, smoothing, cp);
}

int WINDC::DestroyFont(COREFONT* font)
{
    FontCheck("WINDC::DestroyFont");
    // Deleting null does nothing, and 1 is returned in every case.
    delete font;
    return 1;
}

void WINDC::SelectFont(COREFONT* font)
{
    FontCheck("WINDC::SelectFont");
    // A font should not already be selected. If one is, its layout is still freed here before the
    // replacement.
    ASSERTMSG(this->hFont == NULL, nullptr);
    ASSERTMSG(this->hFontContext == NULL, nullptr);
    if (hFont && hFontContext)
        hFont->CleanupContext(hFontContext);
    hFont = font;
    // The metrics are measured, or copied, for this DC's context. Selecting null leaves no font
    // selected.
    hFontContext = font ? font->InitContext(Context()) : nullptr;
}

void WINDC::DeselectFont(COREFONT* font)
{
    FontCheck("WINDC::DeselectFont");
    ASSERTMSG(this->hFontContext != NULL, nullptr);
    ASSERTMSG(this->hFont != NULL, nullptr);
    // The argument is only compared in the assertion. Whatever font is selected is released.
    ASSERTMSG(this->hFont == font, "this->hFont==hfont");
    if (hFont && hFontContext)
        hFont->CleanupContext(hFontContext);
    hFont = nullptr;
    hFontContext = nullptr;
}

SIZE WINDC::GetFontSize()
{
    int w = 0, h = 0;
    GetFontSize(&w, &h, nullptr);
    return SIZE{w, h};
}

void WINDC::GetFontSize(int* width, int* height, int* descent)
{
    // Without a selected layout, every requested value is 0.
    ASSERTMSG(this->hFont, nullptr);
    ASSERTMSG(this->hFontContext, nullptr);
    FONTLAYOUT const* l = hFontContext;
    if (width)
        *width = l ? l->CellWidth : 0;
    if (height)
        *height = l ? l->CellHeight : 0;
    if (descent)
        *descent = l ? l->Descent : 0;
}

void WINDC::GetFontname(char* buffer, int size)
{
    FontCheck("WINDC::GetFontname");
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    if (!hFont)
        return;
    // This is the requested name, not the platform's family, converted to the system code page.
    // CopyToBuf receives the buffer size to cut it to.
    STRING name(hFont->Name, UNICODE_CPSYSTEM);
    name.CopyToBuf(buffer, size);
}

void WINDC::GetFontnameW(wchar_t* buffer, int size)
{
    FontCheck("WINDC::GetFontnameW");
    if (!buffer || size <= 0)
        return;
    buffer[0] = 0;
    // The name comes from the layout, so it is empty when no layout is selected and holds at most
    // 127 characters.
    if (hFontContext)
        CopyWide(buffer, size, hFontContext->FontName);
}

// Through ParseFontSpec and HandleStandardFonts, this text becomes "Lucida Grande" at 13.
STRING WINDC::GetDefaultFontnamesize() { return STRING("9.MS Shell Dlg", UNICODE_CPDEFAULT); }

// ---------------------------------------------------------------------------
// WINDOWFONT

WINDOWFONT::~WINDOWFONT() { delete hFont; }

bool WINDOWFONT::Load(char const* spec, UNICODE_CODEPAGE cp)
{
    FontCheck("WINDOWFONT::Load");
    // The old font is freed first, so a failed load leaves no font.
    delete hFont;
    hFont = nullptr;
    if (!spec)
        return false;
    // Loading needs no context; the DC only carries the operation.
    WINDC dc(nullptr, RECT{}, false);
    hFont = dc.LoadFont(spec, cp);
    return hFont != nullptr;
}
