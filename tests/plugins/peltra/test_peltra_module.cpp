// The module through its entry points: the Intro answer, option strings,
// the terminal names and the environment the Telnet device tells the host,
// the texts.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/codepage.h"

#include <gtest/gtest.h>

using namespace peltratest;

TEST(PeltraModule, IntroAnswersForItsInterfaceOnly)
{
    struct CASE {
        int Version;
        int Answer;
    } const cases[] = {
        {1724, 1},
        {(1 << 16) | 1724, 1},
        {(2 << 16) | 1724, 0},
        {(3 << 16) | 1724, 1},
        {1723, 0},
        {0x10000 * 0x100 + 1724, 1}, // bits above 23 are not looked at
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Version);
        char names[256];
        memset(names, 'x', sizeof names);
        int ids[8] = {};
        EXPECT_EQ(PELTRA_Intro(c.Version, names, ids), c.Answer);
        if (c.Answer) {
            EXPECT_EQ(std::string(names, 8), std::string("TN5250\0\0", 8));
            EXPECT_EQ(ids[0], 17);
        }
    }
    RECPUBLIC pub;
    SUBSYSINITDATA init;
    init.Public = &pub;
    EXPECT_EQ(PELTRA_Initialize(init, 1), nullptr);
    std::unique_ptr<QORSUBSYSTEM> made(PELTRA_Initialize(init, 0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<QOREMULATION*>(made.get())->GetFlags(~0ul), 410ul);
}

TEST(PeltraModule, OptionStrings)
{
    struct CASE {
        char const* Before; // set first (null: none)
        std::string Parm;
        std::string Stored;
        int Result;
    } const cases[] = {
        // Fields left out keep their start values: Return sends Enter, no euro.
        {nullptr, "[17]5|273|DSP01|2|1|", "[17]5|273|DSP01|2|1|1|0|0|", 0},
        {nullptr, "[17]0|999|*|0|0|0|0|", "[17]0|37|*|0|0|0|0|0|", 0},
        {nullptr, "[17]7|870|QPAD|5|0|0|1|", "[17]7|870|QPAD|5|0|0|1|0|", 0},
        // The eighth field: the host may start programs (0 or 1), off when
        // the string leaves it out.
        {nullptr, "[17]0|37|*|0|0|1|0|1|", "[17]0|37|*|0|0|1|0|1|", 0},
        {"[17]0|37|*|0|0|1|0|1|", "[17]0|37|*|0|0|1|0|", "[17]0|37|*|0|0|1|0|0|", 0},
        {nullptr, "[17]0|37|*|0|0|1|0|7|", "[17]0|37|*|0|0|1|0|1|", 0},
        // Another module's string: start values, the texts kept.
        {"[17]3|273|DEV9|4|1|0|1|", "[5]1|500|X|2|", "[17]0|273|DEV9|0|0|1|0|0|", 0},
        // Empty text fields end the reading; the texts stay.
        {"[17]3|273|DEV9|4|1|0|1|", "[17]6||OTHER|3|", "[17]6|273|DEV9|0|0|1|0|0|", 0},
        // Indexes outside the tables are the first entry.
        {nullptr, "[17]9|37|*|6|0|0|0|", "[17]0|37|*|0|0|0|0|0|", 0},
        {nullptr, "[17]-1|37|*|-2|0|0|0|", "[17]0|37|*|0|0|0|0|0|", 0},
        // A text field longer than the 63 characters kept is refused; the
        // fields after it are read.
        {"[17]0|273|DEV9|0|0|0|0|", std::string("[17]2|") + std::string(64, '9') + "|DEVX|1|0|0|0|",
         "[17]2|273|DEVX|1|0|0|0|0|", 0},
        {"[17]0|273|DEV9|0|0|0|0|", std::string("[17]2|500|") + std::string(200, 'D') + "|1|0|0|0|",
         "[17]2|500|DEV9|1|0|0|0|0|", 0},
        {"[17]0|273|DEV9|0|0|0|0|", std::string("[17]2|500|") + std::string(63, 'D') + "|1|0|0|0|",
         std::string("[17]2|500|") + std::string(63, 'D') + "|1|0|0|0|0|", 0},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        PELTRARIG rig(nullptr, false);
        if (c.Before)
            rig.P().SetParm(c.Before);
        EXPECT_EQ(rig.P().SetParm(c.Parm.c_str()), c.Result);
        char out[512];
        EXPECT_STREQ(rig.P().QueryParm(out, sizeof out), c.Stored.c_str());
    }
    PELTRARIG rig(nullptr, false);
    EXPECT_EQ(rig.P().SetParm(nullptr), 1);
    char out[128];
    EXPECT_STREQ(rig.P().QueryStdParm(out), "[17]0|37|*|0|0|");
    EXPECT_STREQ(rig.P().QueryStatus(out), "TN5250");
    // QueryParm stays inside the room it is given.
    char small[8];
    memset(small, 'x', sizeof small);
    rig.P().QueryParm(small, 6);
    EXPECT_EQ(std::string(small, 6), std::string("[17]0\0", 6));
    EXPECT_EQ(small[6], 'x');
}

TEST(PeltraModule, OpenTakesItsOwnStringOrTheStandardOne)
{
    PELTRARIG rig("[3]2323|");
    char out[128];
    EXPECT_STREQ(rig.P().QueryParm(out, sizeof out), "[17]0|37|*|0|0|1|0|0|");
    rig.P().Close();
    rig.P().Open("[17]5|500|DSP01|3|0|0|1|1|");
    EXPECT_STREQ(rig.P().QueryParm(out, sizeof out), "[17]5|500|DSP01|3|0|0|1|1|");
    // Opened again, a string without the eighth field starts no programs.
    rig.P().Close();
    rig.P().Open("[17]5|500|DSP01|3|0|0|1|");
    EXPECT_STREQ(rig.P().QueryParm(out, sizeof out), "[17]5|500|DSP01|3|0|0|1|0|");
    // Open first resets the host's size, then asks for 80 x 25 (the screen
    // was 80 x 25 already: only the reset).
    ASSERT_FALSE(rig.Emu.Switches.empty());
    EXPECT_EQ(rig.Emu.Switches.front(), std::make_pair(-1, -1));
}

TEST(PeltraModule, TerminalNamesAndEnvironment)
{
    PELTRARIG closed(nullptr, false);
    char buf[512] = "unchanged";
    EXPECT_EQ(closed.P().QueryEnvironment(buf, sizeof buf, nullptr), 0) << "nothing before Open";
    EXPECT_STREQ(buf, "unchanged");

    struct CASE {
        char const* Parm;
        char const* Name;
        char const* Environment;
    } const cases[] = {
        {"[17]0|37|*|0|0|", "IBM-3179-2", "TERM=IBM-3179-2\nIBMFONT=12\nIBMTRANSFORM=1\n"},
        {"[17]5|37|QPAD01|0|0|", "IBM-3477-FC", "TERM=IBM-3477-FC\nDEVNAME=QPAD01\nIBMFONT=12\nIBMTRANSFORM=1\n"},
        {"[17]4|37|*|0|0|", "IBM-5251-11", "TERM=IBM-5251-11\nIBMFONT=12\nIBMTRANSFORM=1\n"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Parm);
        PELTRARIG rig(c.Parm);
        char name[64] = {};
        EXPECT_EQ(rig.P().QueryUnixName(0, name), 1);
        EXPECT_STREQ(name, c.Name);
        EXPECT_EQ(rig.P().QueryUnixName(1, name), 0) << "one name, told again";
        EXPECT_STREQ(name, c.Name);
        int const n = rig.P().QueryEnvironment(buf, sizeof buf, nullptr);
        EXPECT_STREQ(buf, c.Environment);
        EXPECT_EQ(n, static_cast<int>(strlen(c.Environment)));
        // A buffer that cannot hold it all, terminator included, gets
        // nothing.
        char tight[128];
        memset(tight, 'x', sizeof tight);
        EXPECT_EQ(rig.P().QueryEnvironment(tight, n, nullptr), 0);
        EXPECT_EQ(tight[0], 'x');
        EXPECT_EQ(rig.P().QueryEnvironment(tight, n + 1, nullptr), n);
    }
    // A device name given later replaces the one told; "*" takes it back.
    PELTRARIG rig("[17]0|37|DEV1|0|0|");
    rig.P().SetParm("[17]0|37|DEV2|0|0|");
    rig.P().QueryEnvironment(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "TERM=IBM-3179-2\nDEVNAME=DEV2\nIBMFONT=12\nIBMTRANSFORM=1\n");
}

TEST(PeltraModule, Texts)
{
    PELTRARIG rig(nullptr, false);
    EXPECT_STREQ(rig.P().GetString(300), "Blue on white");
    EXPECT_STREQ(rig.P().GetString(305), "TN5250 style on black");
    EXPECT_STREQ(rig.P().GetString(299), "<string error>");
    EXPECT_STREQ(rig.P().GetOptsDialogId(0), "DLG_SUBSYS_OPTIONS_ENGLISH");
    rig.Pub.Language = 49;
    EXPECT_STREQ(rig.P().GetString(300), "Blau auf weiß");
    EXPECT_STREQ(rig.P().GetString(304), "IBM5250-Stil auf schwarz");
    EXPECT_STREQ(rig.P().GetOptsDialogId(49), "DLG_SUBSYS_OPTIONS_GERMAN");
    // The country names of the code-page list, English and German.
    auto country = [](char const* number) {
        for (TN5250_COUNTRY const& c : tn5250_countries) {
            if (strcmp(c.Number, number) == 0)
                return c;
        }
        return TN5250_COUNTRY{};
    };
    EXPECT_STREQ(country("278").English, "Finland/Sweden");
    EXPECT_STREQ(country("278").German, "Finnland/Sweden");
    EXPECT_STREQ(country("871").English, "Iceland");
    EXPECT_STREQ(country("871").German, "Island");
}
