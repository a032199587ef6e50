#include "velmot/gui/clipboard.h"

#include "velmot/core/logit.h"
#include "velmot/core/tarvo.h"
#include "velmot/core/unicode.h"
#include "velmot/gui/winevents.h"

#include "platform/pasteboard/pasteboard.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

CLIPBOARD* CLIPBOARD::pInstance = nullptr;

namespace {

// Where the text of UTF-16 bytes starts and whether its units come in the
// other byte order: a byte-order mark is honoured and dropped, otherwise
// the bytes are in this machine's order.
size_t Utf16Start(std::string_view data, bool* swap)
{
    *swap = false;
    if (data.size() < 2)
        return 0;
    auto const b0 = static_cast<unsigned char>(data[0]);
    auto const b1 = static_cast<unsigned char>(data[1]);
    unsigned short const bom = static_cast<unsigned short>(b0 | (b1 << 8)); // little-endian reading
    if (bom == 0xFFFE)
        *swap = true;
    return bom == 0xFEFF || bom == 0xFFFE ? 2 : 0;
}

unsigned short Utf16Unit(std::string_view data, size_t at, bool swap)
{
    auto const lo = static_cast<unsigned char>(data[at]);
    auto const hi = static_cast<unsigned char>(data[at + 1]);
    return swap ? static_cast<unsigned short>((lo << 8) | hi) : static_cast<unsigned short>(lo | (hi << 8));
}

void AppendUtf16(WSTRING& out, std::string_view data)
{
    bool swap = false;
    size_t const start = Utf16Start(data, &swap);
    std::vector<unsigned short> units((data.size() - start) / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = Utf16Unit(data, start + 2 * i, swap);
    WSTRING text;
    text.Append(units.data(), static_cast<int32_t>(units.size()));
    out.Append(text);
}

void AppendUtf8(WSTRING& out, std::string_view data)
{
    WSTRING text;
    text.FromUtf8(data.data(), static_cast<int32_t>(data.size()));
    out.Append(text);
}

using PIECETAKER = std::function<bool(wchar_t const*, size_t)>;

// The characters of UTF-16 bytes handed on in pieces of at most `room`
// (surrogate pairs joined, a lone surrogate kept as it is; the same
// characters as AppendUtf16 gives); false when `take` stopped.
bool PiecesOfUtf16(std::string_view data, std::vector<wchar_t>& buf, size_t room, PIECETAKER const& take)
{
    bool swap = false;
    size_t const start = Utf16Start(data, &swap);
    size_t const n = (data.size() - start) / 2;
    buf.resize(room);
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = Utf16Unit(data, start + 2 * i, swap);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t const low = Utf16Unit(data, start + 2 * (i + 1), swap);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        buf[used++] = static_cast<wchar_t>(u);
        if (used == room) {
            if (!take(buf.data(), used))
                return false;
            used = 0;
        }
    }
    return used == 0 || take(buf.data(), used);
}

// The characters of UTF-8 bytes in pieces, decoded slice by slice. A slice
// ends before a byte that is no continuation byte, where no sequence can be
// open, so the characters are those of decoding the bytes at once.
bool PiecesOfUtf8(std::string_view data, WSTRING& buf, size_t room, PIECETAKER const& take)
{
    UNICODE* const uni = UNICODE::GetInstance();
    size_t const slice = std::max<size_t>(room, 8); // a byte gives at most one character
    while (!data.empty()) {
        size_t cut = std::min(slice, data.size());
        if (cut < data.size()) {
            // Back to the start of a character; after four continuation
            // bytes no sequence is open anyway.
            size_t at = cut;
            while (at > cut - 4 && (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80)
                --at;
            if ((static_cast<unsigned char>(data[at]) & 0xC0) != 0x80)
                cut = at;
        }
        buf.Cut(0);
        uni->Utf8Decoder(data.data(), cut, buf, nullptr);
        data.remove_prefix(cut);
        if (buf.Length() > 0 && !take(buf.Buf(), static_cast<size_t>(buf.Length())))
            return false;
    }
    return true;
}

// Hands the text of every item (each item's UTF-16 text when it has one,
// else its first UTF-8 text) to `text`, which returns false to stop; with
// no `text` only tests whether there is any. True when text was found.
bool VisitItems(std::function<bool(std::string_view, bool utf16)> const& text)
{
    plat::SynchronizePasteboard();
    size_t count = 0;
    plat::Status const status = plat::GetPasteboardItemCount(&count);
    // A clipboard that cannot be read holds no text we could give.
    if (status != plat::kNoErr)
        return false;
    if (text)
        LOGIT("CLIPBOARD::GetUnicodeTextItem itemcount= %d\n", static_cast<int>(count));

    bool found = false;
    bool more = true;
    for (size_t i = 1; i <= count && more; ++i) {
        std::vector<std::string> flavors;
        if (plat::CopyPasteboardItemFlavors(i, &flavors) != plat::kNoErr)
            continue;
        // The text flavours, UTF-16 first, each kind in the item's order.
        std::vector<size_t> texts, utf8s;
        for (size_t j = 0; j < flavors.size(); ++j) {
            bool const utf16 = plat::FlavorIsUtf16Text(flavors[j]);
            bool const utf8 = plat::FlavorIsUtf8Text(flavors[j]);
            if (text)
                LOGIT("CLIPBOARD::GetUnicodeTextItem i= %d, j= %d, flavortype= %s, isunicode= %d  isutf8= %d\n",
                      static_cast<int>(i), static_cast<int>(j), flavors[j].c_str(), utf16 ? 1 : 0, utf8 ? 1 : 0);
            if (utf16)
                texts.push_back(j);
            else if (utf8)
                utf8s.push_back(j);
        }
        texts.insert(texts.end(), utf8s.begin(), utf8s.end());
        for (size_t j : texts) {
            if (!text) {
                found = true;
                break;
            }
            LOGIT("CLIPBOARD::GetUnicodeTextItem have unicode flavor= %d\n", static_cast<int>(j));
            // Each item's text is decoded on its own: a surrogate never
            // joins across two items. The bytes are read where they are.
            bool const utf16 = plat::FlavorIsUtf16Text(flavors[j]);
            plat::Status const err = plat::ViewPasteboardItemFlavorData(
                i, flavors[j], [&](std::string_view data) { more = text(data, utf16); });
            if (err != plat::kNoErr) {
                VerifyFailed("PasteboardCopyItemFlavorData", __FILE__, __LINE__, err);
                LOGIT("CLIPBOARD::GetUnicodeTextItem PasteboardCopyItemFlavorData failed with err %d\n", err);
                continue;
            }
            found = true;
            break;
        }
    }
    return found;
}

bool ReadItems(WSTRING* out)
{
    if (!out)
        return VisitItems(nullptr);
    return VisitItems([&](std::string_view data, bool utf16) {
        if (utf16)
            AppendUtf16(*out, data);
        else
            AppendUtf8(*out, data);
        return true;
    });
}

} // namespace

CLIPBOARD* CLIPBOARD::GetInstance()
{
    if (!pInstance) {
        pInstance = new CLIPBOARD;
        TARVOAPP::SetCleanupFunction(TARVOAPP::CLEANUP_CLIPBOARD, &CLIPBOARD::ReleaseInstance);
    }
    return pInstance;
}

void CLIPBOARD::ReleaseInstance()
{
    delete pInstance;
    pInstance = nullptr;
}

CLIPBOARD::CLIPBOARD()
{
    LOGIT("CLIPBOARD::CLIPBOARD\n");
    LOGIT("CLIPBOARD::CLIPBOARD done\n");
}

CLIPBOARD::~CLIPBOARD()
{
    LOGIT("CLIPBOARD::~CLIPBOARD\n");
    LOGIT("CLIPBOARD::~CLIPBOARD done\n");
}

bool CLIPBOARD::IsTextAvailable() const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::IsTextAvailable");
    return GetUnicodeTextItem(nullptr);
}

WSTRING CLIPBOARD::ReadText() const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::ReadText");
    LOGIT("CLIPBOARD::ReadText\n");
    WSTRING text;
    bool const ok = GetUnicodeTextItem(&text);
    LOGIT("CLIPBOARD::ReadText returns ok= %d (%d bytes)\n", ok ? 1 : 0, text.Length());
    return text;
}

STRING CLIPBOARD::ReadText(UNICODE_CODEPAGE codepage) const
{
    return STRING(ReadText(), codepage);
}

bool CLIPBOARD::GetUnicodeTextItem(WSTRING* out) const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::GetUnicodeTextItem");
    if (out)
        LOGIT("CLIPBOARD::GetUnicodeTextItem\n");
    bool const found = ReadItems(out);
    if (out)
        LOGIT("CLIPBOARD::GetUnicodeTextItem done\n");
    return found;
}

bool CLIPBOARD::ReadText(std::wstring* out) const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::ReadText");
    if (!out)
        return false;
    out->clear();
    return ReadTextPieces([&](wchar_t const* text, size_t n) {
        out->append(text, n);
        return true;
    });
}

bool CLIPBOARD::ReadTextPieces(std::function<bool(wchar_t const*, size_t)> const& take, size_t piece) const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::ReadTextPieces");
    if (!take)
        return false;
    piece = std::max<size_t>(piece, 2); // room for a surrogate pair's character
    std::vector<wchar_t> wide;
    WSTRING decoded;
    return VisitItems([&](std::string_view data, bool utf16) {
        return utf16 ? PiecesOfUtf16(data, wide, piece, take) : PiecesOfUtf8(data, decoded, piece, take);
    });
}

bool CLIPBOARD::WriteText(wchar_t const* text, int length, UNICODE_CODEPAGE, bool append) const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::WriteText");
    LOGIT("CLIPBOARD::WriteText %d bytes\n", length);
    if (!text)
        text = L"";
    if (length < 0)
        length = static_cast<int>(wcslen(text));

    WSTRING all;
    if (append) {
        all = ReadText();
        if (all.Length() > 0)
            all.Append(L"\r\n", 2);
    }
    all.Append(text, length);

    bool ok = false;
    if (plat::ClearPasteboard() == plat::kNoErr) {
        uint32_t const flags = plat::SynchronizePasteboard();
        if ((flags & plat::kPasteboardClientIsOwner) && !(flags & plat::kPasteboardModified)) {
            STRING const utf8 = all.AsUtf8();
            bool const put8 = plat::PutPasteboardItemFlavor(1, plat::kFlavorUtf8Text,
                                                            std::string_view(utf8.Buf(), utf8.Length())) ==
                              plat::kNoErr;
            std::vector<unsigned short> units(static_cast<size_t>(all.Length()) * 2 + 1);
            int32_t const n = all.ToUniChars(units.data(), static_cast<int32_t>(units.size()));
            std::string bytes(static_cast<size_t>(n) * 2, '\0');
            if (n > 0)
                memcpy(bytes.data(), units.data(), bytes.size());
            bool const put16 = plat::PutPasteboardItemFlavor(1, plat::kFlavorUtf16Text, bytes) == plat::kNoErr;
            ok = put8 || put16;
        }
    }
    LOGIT("CLIPBOARD::WriteText returns ok= %d\n", ok ? 1 : 0);
    return ok;
}

bool CLIPBOARD::WriteText(char const* text, int length, UNICODE_CODEPAGE codepage, bool append) const
{
    if (!text)
        text = "";
    if (length < 0)
        length = static_cast<int>(strlen(text));
    WSTRING wide(text, length, codepage);
    return WriteText(wide.Buf(), wide.Length(), codepage, append);
}

bool CLIPBOARD::WriteSelection(wchar_t const* text, int length) const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::WriteSelection");
    if (!text)
        return false;
    if (length < 0)
        length = static_cast<int>(wcslen(text));
    std::string utf8;
    char buf[4];
    for (int i = 0; i < length; ++i)
        utf8.append(buf, static_cast<size_t>(UNICODE::Utf8Encode(text[i], buf)));
    return plat::PutPrimarySelectionText(utf8) == plat::kNoErr;
}

WSTRING CLIPBOARD::ReadSelection() const
{
    TARVOAPP::CheckCallerThread("CLIPBOARD::ReadSelection");
    std::string utf8;
    WSTRING text;
    if (plat::CopyPrimarySelectionText(&utf8) == plat::kNoErr && !utf8.empty())
        text.FromUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    return text;
}
