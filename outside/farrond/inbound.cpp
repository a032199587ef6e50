#include "outside/farrond/inbound.h"

#include <algorithm>
#include <initializer_list>

namespace {

// The query replies offered, in the order they go.
constexpr uint8_t kReplies[] = {QR_SUMMARY,          QR_USABLEAREA, QR_IMPLICITPARTITION, QR_COLOR,
                                QR_HIGHLIGHT,        QR_REPLYMODES, QR_DDM};

void Put16(std::string& out, int v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// One query reply: its length, 0x81, its code and body.
void Reply(std::string& out, uint8_t code, std::initializer_list<int> body)
{
    Put16(out, static_cast<int>(body.size()) + 4);
    out += static_cast<char>(0x81);
    out += static_cast<char>(code);
    for (int b : body)
        out += static_cast<char>(b);
}

void Append(std::string& out, uint8_t code, int dftSize)
{
    switch (code) {
    case QR_SUMMARY: {
        Put16(out, static_cast<int>(sizeof kReplies) + 4);
        out += static_cast<char>(0x81);
        out += static_cast<char>(QR_SUMMARY);
        for (uint8_t c : kReplies)
            out += static_cast<char>(c);
        break;
    }
    case QR_USABLEAREA:
        // 12/14-bit addressing, 80 x 24 cells, units of millimetres with
        // the distances of a display's points, cells of 9 x 12 points, a
        // buffer of 1,920.
        Reply(out, code, {0x01, 0x00, 0x00, BUFFER_COLS, 0x00, BUFFER_ROWS, 0x01, 0x00, 0x0A, 0x02, 0xE5, 0x00,
                          0x02, 0x00, 0x6F, 0x09, 0x0C, BUFFER_SIZE >> 8, BUFFER_SIZE & 0xFF});
        break;
    case QR_IMPLICITPARTITION:
        // Default and alternate size are both 80 x 24.
        Reply(out, code, {0x00, 0x00, 0x0B, 0x01, 0x00, 0x00, BUFFER_COLS, 0x00, BUFFER_ROWS, 0x00, BUFFER_COLS,
                          0x00, BUFFER_ROWS});
        break;
    case QR_COLOR:
        // Eight pairs: the default is green, the seven colours are themselves.
        Reply(out, code, {0x00, 0x08, 0x00, 0xF4, 0xF1, 0xF1, 0xF2, 0xF2, 0xF3, 0xF3, 0xF4, 0xF4, 0xF5, 0xF5, 0xF6,
                          0xF6, 0xF7, 0xF7});
        break;
    case QR_HIGHLIGHT:
        // Normal, blink, reverse, underscore.
        Reply(out, code, {0x04, 0x00, 0xF0, 0xF1, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4});
        break;
    case QR_REPLYMODES:
        // Field, extended field and character mode.
        Reply(out, code, {0x00, 0x01, 0x02});
        break;
    case QR_DDM:
        // The file-transfer pieces, each way: the terminal takes DFT.
        Reply(out, code, {0x00, 0x00, (dftSize >> 8) & 0xFF, dftSize & 0xFF, (dftSize >> 8) & 0xFF, dftSize & 0xFF,
                          0x01, 0x01});
        break;
    default:
        break;
    }
}

} // namespace

uint8_t inbound_pfaid(int n)
{
    static constexpr uint8_t kPf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C,
                                        0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};
    return n >= 1 && n <= 24 ? kPf[n - 1] : 0;
}

bool inbound_shortread(uint8_t aid)
{
    return aid == AID_CLEAR || aid == AID_PA1 || aid == AID_PA2 || aid == AID_PA3;
}

std::string inbound_readmodified(DISPLAYBUFFER const& buffer, uint8_t aid, bool all)
{
    std::string out(1, static_cast<char>(aid));
    if (inbound_shortread(aid) && !all)
        return out;
    buffer_encode(buffer.Cursor, out);
    std::vector<int> const& fields = buffer.Fields();
    // The characters from `from` up to end (not included), wrapping; the
    // whole buffer when the two are the same.
    auto data = [&](int from, int end) {
        int a = from;
        do {
            if (uint8_t const c = buffer.Ch[static_cast<size_t>(a)])
                out += static_cast<char>(c);
            a = DISPLAYBUFFER::Next(a);
        } while (a != end);
    };
    if (fields.empty()) {
        data(0, 0);
        return out;
    }
    for (int fa : fields) {
        if (!(buffer.Ch[static_cast<size_t>(fa)] & FA_MDT))
            continue;
        int const start = DISPLAYBUFFER::Next(fa);
        out += static_cast<char>(0x11);
        buffer_encode(start, out);
        int const end = buffer.FieldEnd(fa);
        if (start != end)
            data(start, end);
    }
    return out;
}

std::string inbound_readbuffer(DISPLAYBUFFER const& buffer, uint8_t aid)
{
    std::string out(1, static_cast<char>(aid));
    buffer_encode(buffer.Cursor, out);
    out.reserve(out.size() + BUFFER_SIZE + 2 * buffer.Fields().size());
    for (int a = 0; a < BUFFER_SIZE; ++a) {
        auto const i = static_cast<size_t>(a);
        if (buffer.IsField[i]) {
            out += static_cast<char>(0x1D);
            out += static_cast<char>(buffer_codes[buffer.Ch[i] & 0x3F]);
        } else {
            out += static_cast<char>(buffer.Ch[i]);
        }
    }
    return out;
}

std::string inbound_queryreply(uint8_t const* list, size_t count, uint8_t reqtype, int dftSize)
{
    std::string out(1, static_cast<char>(AID_STRUCTURED));
    // A list asks for its codes (and the summary, which says what there
    // is); equivalent and all for everything.
    bool const everything = reqtype != 0x00;
    for (uint8_t code : kReplies) {
        if (everything || code == QR_SUMMARY || (list && std::find(list, list + count, code) != list + count))
            Append(out, code, dftSize);
    }
    return out;
}
