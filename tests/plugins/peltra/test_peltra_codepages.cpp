// The translation tables against glibc's iconv: for 37, 273 and 500 the
// bijection with ISO-8859-1 exactly as the iconv program gives it; for the
// other rows iconv where it has the character and the committed list of
// open positions where it has not. The euro mapping.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/codepage.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

using namespace peltratest;

namespace {

Bytes AllBytes()
{
    Bytes all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<char>(i);
    return all;
}

// The iconv program on 256 bytes.
Bytes IconvProgram(char const* from, char const* to)
{
    std::string out;
    if (testutil::RunProgram({"iconv", "-f", from, "-t", to}, &out, AllBytes()) != 0)
        return Bytes();
    return out;
}

Bytes Table(uint8_t const* table)
{
    return Bytes(reinterpret_cast<char const*>(table), 256);
}

} // namespace

TEST(PeltraCodepages, LatinPagesAreIconvsBijection)
{
    for (char const* number : {"37", "273", "500"}) {
        SCOPED_TRACE(number);
        TN5250_TRANSMAP const* map = tn5250_findtransmap(number);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->HostCodepage, 1252);
        std::string const page = std::string("IBM") + (strlen(number) == 2 ? "0" : "") + number;
        Bytes const toHost = IconvProgram(page.c_str(), "ISO-8859-1");
        Bytes const toEbcdic = IconvProgram("ISO-8859-1", page.c_str());
        ASSERT_EQ(toHost.size(), 256u);
        ASSERT_EQ(toEbcdic.size(), 256u);
        EXPECT_EQ(Hex(Table(map->ToHost)), Hex(toHost));
        EXPECT_EQ(Hex(Table(map->ToEbcdic)), Hex(toEbcdic));
    }
    TN5250_TRANSMAP const* german = tn5250_findtransmap("273");
    EXPECT_EQ(german->ToHost[0x4A], 0xC4) << "A with diaeresis";
    EXPECT_EQ(german->ToHost[0xBC], 0xAF) << "the macron";
    EXPECT_EQ(german->ToEbcdic[0xC4], 0x4A);
}

TEST(PeltraCodepages, OtherPagesFollowIconvAndTheOpenList)
{
    struct ROW {
        char const* Number;
        char const* Ebcdic;
        char const* Host;
        int Codepage;
    } const rows[] = {
        {"256", "IBM256", "ISO-8859-1", 1252}, {"277", "IBM277", "ISO-8859-1", 1252},
        {"278", "IBM278", "ISO-8859-1", 1252}, {"280", "IBM280", "ISO-8859-1", 1252},
        {"284", "IBM284", "ISO-8859-1", 1252}, {"285", "IBM285", "ISO-8859-1", 1252},
        {"297", "IBM297", "ISO-8859-1", 1252}, {"871", "IBM871", "ISO-8859-1", 1252},
        {"870", "IBM870", "CP1250", 1250},     {"875", "IBM875", "CP1253", 1253},
        {"880", "IBM880", "CP1251", 1251},
    };
    for (ROW const& r : rows) {
        SCOPED_TRACE(r.Number);
        TN5250_TRANSMAP const* map = tn5250_findtransmap(r.Number);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->HostCodepage, r.Codepage);
        int open = 0;
        for (int side = 0; side < 2; ++side) {
            uint8_t const* table = side == 0 ? map->ToHost : map->ToEbcdic;
            for (int b = 0; b < 256; ++b) {
                Bytes const one = Iconv(Bytes(1, static_cast<char>(b)), side == 0 ? r.Host : r.Ebcdic,
                                        side == 0 ? r.Ebcdic : r.Host);
                TN5250_OPENPOSITION const* listed = nullptr;
                for (TN5250_OPENPOSITION const* o = tn5250_openpositions; o->Number; ++o) {
                    if (strcmp(o->Number, r.Number) == 0 && o->Side == (side == 0 ? 'E' : 'H') && o->Byte == b)
                        listed = o;
                }
                if (one.size() == 1) {
                    EXPECT_EQ(table[b], static_cast<uint8_t>(one[0])) << b;
                    EXPECT_EQ(listed, nullptr) << b;
                } else {
                    ++open;
                    ASSERT_NE(listed, nullptr) << "open position " << b << " not listed";
                    EXPECT_EQ(table[b], listed->Value);
                }
            }
        }
        // What a host sends comes back unchanged from a field.
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(map->ToEbcdic[map->ToHost[b]], b) << b;
        if (strcmp(r.Number, "277") == 0)
            EXPECT_EQ(open, 0);
    }
    // Every listed position belongs to a row.
    for (TN5250_OPENPOSITION const* o = tn5250_openpositions; o->Number; ++o)
        EXPECT_NE(tn5250_findtransmap(o->Number), nullptr);
}

TEST(PeltraCodepages, EuroMappingAndTheSpecialBytes)
{
    PELTRARIG euro("[17]0|37|*|0|0|0|1|");
    EXPECT_EQ(tn5250_ascii2ebcdic(&euro.P(), 0x80), 0x9F);
    EXPECT_EQ(tn5250_ebcdic2ascii(&euro.P(), 0x9F), 0x80);
    PELTRARIG plain("[17]0|37|*|0|0|0|0|");
    EXPECT_EQ(tn5250_ascii2ebcdic(&plain.P(), 0x80), 0x20) << "IBM037's C1 position";
    EXPECT_EQ(tn5250_ebcdic2ascii(&plain.P(), 0x9F), 0xA4);
    EXPECT_EQ(tn5250_ebcdic2ascii(&plain.P(), 0x1C), '*');
    EXPECT_EQ(tn5250_ebcdic2ascii(&plain.P(), 0x00), ' ');
    // The code page selects the tables and the screen's host page.
    PELTRARIG greek("[17]0|875|*|0|0|");
    EXPECT_EQ(greek.P().HostCodepage(), 1253);
    EXPECT_EQ(tn5250_ebcdic2ascii(&greek.P(), 0x41), 0xC1) << "alpha";
    greek.Commands(B({0x04, 0x40, 0x04, 0x11, 0x00, 0x08, 0x41}));
    EXPECT_EQ(greek.Vio.At(0, 0).c, 0x0391) << "capital alpha on the screen";
    EXPECT_TRUE(tn5250_isnumeric('5'));
    EXPECT_TRUE(tn5250_isnumeric(','));
    EXPECT_FALSE(tn5250_isnumeric('a'));
    EXPECT_FALSE(tn5250_isnumeric(0));
}
