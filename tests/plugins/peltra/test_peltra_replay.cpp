// Recorded sessions: streams of host records and keys, made from a seed,
// replayed through the module; after every hand-over and key the screen
// (each cell's character, attributes and colours, the cursor, the size),
// the packets sent and the bells go into a digest. Every choice of the
// maker is a statement of its own, so that the streams do not depend on the
// order in which a compiler evaluates operands. The digests were taken
// from a build known to be right: the receive path, the parser and the
// refresh may be rebuilt for speed, but nothing that reaches the screen or
// the host may change.
#include "tests/plugins/peltra/peltradoubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace peltratest;

namespace {

// One step of a session: host data handed over (records with their ends
// marked, possibly several, possibly cut), or a key.
struct STEP {
    std::wstring Data;
    std::string Symbolic{}; // a named key when not empty
    wchar_t Typed = 0;    // else a typed character, when not 0
    int ClickX = -1, ClickY = -1;
};

class MAKER {
public:
    explicit MAKER(uint32_t seed, bool wide) : Rng(seed), Wide(wide) {}

    std::vector<STEP> Session(int records)
    {
        std::vector<STEP> steps;
        std::wstring pending;
        for (int i = 0; i < records; ++i) {
            Bytes const record = i == 0 ? Record(Clear() + Wtd(0x00, 0x08, Screen()), 3) : Next();
            for (unsigned char c : record)
                pending += static_cast<wchar_t>(c);
            pending += COMM_MARKER_EOR;
            // Mostly one record a hand-over; sometimes several at once or
            // a record cut in two.
            uint32_t const how = Pick(10);
            if (how == 0 && i + 1 < records)
                continue;
            if (how == 1 && pending.size() > 4) {
                size_t const cut = 1 + Pick(static_cast<uint32_t>(pending.size() - 2));
                steps.push_back({pending.substr(0, cut)});
                pending.erase(0, cut);
            }
            steps.push_back({pending});
            pending.clear();
            for (uint32_t k = Pick(4); k > 0; --k)
                steps.push_back(Key());
        }
        if (!pending.empty())
            steps.push_back({pending});
        return steps;
    }

private:
    uint32_t Pick(uint32_t n) { return n ? static_cast<uint32_t>(Rng() % n) : 0; }
    int Rows() const { return Wide ? 27 : 24; }
    int Cols() const { return Wide ? 132 : 80; }
    Bytes Clear() const { return Wide ? B({0x04, 0x20, 0x00}) : kClear; }

    // A byte of screen data: mostly letters and digits, at times a null, a
    // control byte, the duplicate character or an attribute byte.
    uint8_t DataByte()
    {
        switch (Pick(24)) {
        case 0:
            return 0x00;
        case 1:
            return static_cast<uint8_t>(0x20 + Pick(32));
        case 2: {
            static uint8_t const controls[] = {0x05, 0x0A, 0x10, 0x1F};
            return controls[Pick(4)];
        }
        case 3:
            return 0x1C;
        case 4:
            return 0xFF;
        default:
            return static_cast<uint8_t>(Pick(2) ? 0xC1 + Pick(9) : 0xF0 + Pick(10));
        }
    }

    Bytes Run(int n)
    {
        Bytes out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>(DataByte());
        return out;
    }

    // Orders of a write to display: rows of text, fields with data.
    Bytes Screen()
    {
        Bytes out;
        for (int r = 1; r <= Rows(); r += 1 + static_cast<int>(Pick(3))) {
            int const at = 1 + static_cast<int>(Pick(4));
            int const attribute = 0x20 + static_cast<int>(Pick(32));
            out += Sba(r, at) + B({0x1D, attribute, 0, 0});
            out += Run(5 + static_cast<int>(Pick(static_cast<uint32_t>(Cols() / 2))));
            if (Pick(2)) {
                int const column = Cols() / 2 + static_cast<int>(Pick(static_cast<uint32_t>(Cols() / 4)));
                static int const ffws[] = {0x4000, 0x4020, 0x4200, 0x4300, 0x4500, 0x4700, 0x6000, 0x4007, 0x4080};
                int ffw = ffws[Pick(9)];
                if (Pick(4) == 0)
                    ffw |= 0x0800;
                int const fieldAttribute = 0x20 + static_cast<int>(Pick(32));
                int const length = 1 + static_cast<int>(Pick(20));
                out += Sba(r, column) + Sf(ffw, fieldAttribute, length);
                out += Run(static_cast<int>(Pick(12)));
            }
        }
        if (Pick(3) == 0)
            out += B({0x13, 1 + static_cast<int>(Pick(static_cast<uint32_t>(Rows()))), 1 + static_cast<int>(Pick(40))});
        return out;
    }

    // Some orders into the screen as it is.
    Bytes Orders()
    {
        Bytes out;
        for (uint32_t n = 1 + Pick(6); n > 0; --n) {
            int const r = 1 + static_cast<int>(Pick(static_cast<uint32_t>(Rows())));
            int const c = 1 + static_cast<int>(Pick(static_cast<uint32_t>(Cols())));
            switch (Pick(6)) {
            case 0:
                out += Sba(r, c) + Run(1 + static_cast<int>(Pick(30)));
                break;
            case 1:
                out += Sba(r, c) + B({0x02, std::min(r + 1, Rows()), 1 + static_cast<int>(Pick(40)), DataByte()});
                break;
            case 2: {
                int const ffw = Pick(2) ? 0x4800 : 0x4000;
                int const length = 1 + static_cast<int>(Pick(10));
                out += Sba(r, c) + Sf(ffw, 0x24, length) + Run(3);
                break;
            }
            case 3:
                out += B({0x13, r, c});
                break;
            case 4:
                out += B({0x01, 4, 0, 0, 0, static_cast<int>(Pick(30))});
                break;
            default: {
                Bytes const start = Sba(r, c) + B({0x1D, 0x20 + static_cast<int>(Pick(32)), 0, 0});
                out += start + Run(static_cast<int>(Pick(8)));
                break;
            }
            }
        }
        return out;
    }

    Bytes Next()
    {
        static int const cc1s[] = {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0};
        int const cc1 = cc1s[Pick(8)], cc2 = static_cast<int>(Pick(16));
        switch (Pick(16)) {
        case 0:
        case 1:
            return Record(Clear() + Wtd(cc1, 0x08, Screen()) + kReadMdt, 3);
        case 2:
            return Record(Wtd(cc1, cc2, Orders()), 3);
        case 3:
            return Record(B({0x04, 0x23, static_cast<int>(Pick(256)), 1 + static_cast<int>(Pick(5)),
                             5 + static_cast<int>(Pick(static_cast<uint32_t>(Rows() - 4)))}),
                          0);
        case 4:
            return Record(B({0x04, 0x02}), 0);
        case 5:
            return Record(B({0x04, 0x12, 1 + static_cast<int>(Pick(3)), 1 + static_cast<int>(Pick(3))}), 0);
        case 6:
            return Record(B({0x04, 0x21}) + Run(static_cast<int>(Pick(20))), 3);
        case 7:
            return Record(B({0x04, 0x42, 0, 0}), 3);
        case 8:
            return Record(B({0x04, 0x72}), 0);
        case 9:
            return Record(B({0x04, 0x62}), 0);
        case 10:
            return Record(B({0x04, 0xF3, 0x00, 0x05, 0xD9, 0x70, 0x00}), 0);
        case 11:
            return Record(B({0x04, 0x50}), Pick(2) ? 3 : 10);
        case 12: {
            // Cut short, or a byte of nonsense.
            Bytes r = Record(Wtd(cc1, cc2, Orders()), 3);
            if (Pick(2))
                r.resize(10 + Pick(static_cast<uint32_t>(r.size() - 10)));
            else
                r[10 + Pick(static_cast<uint32_t>(r.size() - 10))] = static_cast<char>(Pick(256));
            return r;
        }
        case 13: {
            Bytes const body = Wtd(cc1, cc2, Orders()) + kReadMdt;
            int const end = static_cast<int>(Pick(13));
            int const flags = Pick(4) == 0 ? 0x04 : 0;
            return Record(body, end, flags);
        }
        default:
            return Record(Wtd(cc1, cc2 | 0x08, Orders()) + kReadMdt, 3);
        }
    }

    STEP Key()
    {
        static char const* const names[] = {"Enter", "Tab",    "BackTab",   "FieldExit", "FieldPlus", "FieldMinus",
                                            "Home",  "Insert", "Delete",    "Backspace", "Erase",     "Right",
                                            "Left",  "Down",   "Up",        "Reset",     "Duplicate", "Refresh",
                                            "F3",    "RollUp", "Clear",     "Help",      "End",       "BackDel"};
        STEP s;
        switch (Pick(8)) {
        case 0:
        case 1:
            s.Symbolic = names[Pick(sizeof names / sizeof names[0])];
            break;
        case 2:
            s.ClickX = static_cast<int>(Pick(static_cast<uint32_t>(Cols())));
            s.ClickY = static_cast<int>(Pick(static_cast<uint32_t>(Rows())));
            break;
        case 3:
            s.Typed = static_cast<wchar_t>(Pick(2) ? L'-' : L'\x00E9');
            break;
        default:
            s.Typed = static_cast<wchar_t>(Pick(2) ? L'a' + Pick(26) : L'0' + Pick(10));
            break;
        }
        return s;
    }

    std::mt19937 Rng;
    bool Wide;
};

class DIGEST {
public:
    void Add(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            Value = (Value ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
    void Add(Bytes const& b)
    {
        Add(b.size());
        for (unsigned char c : b)
            Add(c);
    }
    uint64_t Value = 1469598103934665603ull;
};

void Screen(PELTRARIG& rig, DIGEST& d)
{
    d.Add(static_cast<uint64_t>(rig.Vio.Width) << 32 | static_cast<uint32_t>(rig.Vio.Height));
    d.Add(static_cast<uint64_t>(rig.Vio.X) << 32 | static_cast<uint32_t>(rig.Vio.Y));
    for (VIOCELL const& c : rig.Vio.Cells)
        d.Add(uint64_t{c.c} | uint64_t{c.attrib} << 16 | uint64_t{c.fore} << 32 | uint64_t{c.back} << 48);
    for (Bytes const& p : rig.Packets())
        d.Add(p);
    d.Add(static_cast<uint64_t>(rig.Pub.Bells));
}

uint64_t Replay(uint32_t seed, bool wide, int records, char const* parm)
{
    PELTRARIG rig(parm);
    DIGEST d;
    for (STEP const& s : MAKER(seed, wide).Session(records)) {
        if (!s.Data.empty())
            rig.Emul->conputs(s.Data.data(), static_cast<long>(s.Data.size()));
        else if (!s.Symbolic.empty())
            rig.Symbolic(s.Symbolic.c_str());
        else if (s.ClickX >= 0) {
            rig.Emul->HandleMouseEvent(s.ClickX, s.ClickY, 0, 0);
            rig.Emul->HandleMouseEvent(s.ClickX, s.ClickY, 0, 1);
        } else
            rig.Keys(std::wstring(1, s.Typed));
        Screen(rig, d);
    }
    return d.Value;
}

} // namespace

TEST(PeltraReplay, ScreensAndAnswersAsRecorded)
{
    struct ROW {
        uint32_t Seed;
        bool Wide;
        char const* Parm;
        uint64_t Digest;
    } const rows[] = {
        {1, false, "[17]0|37|*|0|0|", 0x63d9c4b86a02881full},
        {2, true, "[17]5|37|*|0|0|", 0xdaebe4366383f899ull},
        {3, false, "[17]0|273|*|2|0|1|1|", 0xb443a6ad2b60149cull},
        {4, true, "[17]5|37|*|4|1|0|0|", 0x0dda4a87c00d245eull},
        {5, false, "[17]0|37|*|5|0|", 0xa560a94756695a0full},
        {6, true, "[17]6|500|*|3|0|", 0x26d23a207fcec59bull},
        {7, false, "[17]0|870|*|1|0|", 0x395cc092699a3c37ull},
        {8, true, "[17]5|37|*|0|0|", 0xc38cfddc4b6521b0ull},
    };
    for (ROW const& r : rows) {
        uint64_t const got = Replay(r.Seed, r.Wide, 120, r.Parm);
        EXPECT_EQ(got, r.Digest) << "seed " << r.Seed << std::hex << ": 0x" << got;
    }
}
