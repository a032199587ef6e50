// Whole sessions against the TN3270 host simulator: the Telnet device (3),
// the session's road and the 3270 emulation (11) together, keys through
// the session's key road, the host's records checked byte for byte.
#include "tests/outside/farrond/sessionrig.h"

using namespace farrondtest;
using namespace keytest;

namespace {

class FarrondHost : public FarrondSession {};

// Hex written with blanks between its groups, without them.
std::string Compact(std::string const& hex)
{
    std::string out;
    for (char c : hex)
        if (c != ' ')
            out += c;
    return out;
}

std::string Spaces(size_t n)
{
    return std::string(n, ' ');
}

// The status row: "3270", the keyboard's state from column 8, the cursor.
std::string StatusRow(std::string const& inhibit, int row, int col)
{
    char place[8];
    snprintf(place, sizeof place, "%02d/%03d", row, col);
    std::string s = "3270" + Spaces(4) + inhibit;
    return s + Spaces(74 - s.size()) + place;
}

} // namespace

TEST_F(FarrondHost, NegotiatesTraditionalTn3270AndAnswersTheQuery)
{
    Start();
    EXPECT_EQ(Ready, "READY IBM-3279-2-E TN3270E=refused");
    // The query the host sent to the "-E" terminal: summary, usable area,
    // implicit partition, colour, highlighting, reply modes, DDM at 4096.
    EXPECT_EQ(Command("QUERYREPLY"), "HEX " + Compact("88"
                                                      "000b 8180 80 81 a6 86 87 88 95"
                                                      "0017 8181 01 00 0050 0018 01 000a 02e5 0002 006f 09 0c 0780"
                                                      "0011 81a6 0000 0b 01 00 0050 0018 0050 0018"
                                                      "0016 8186 00 08 00f4 f1f1 f2f2 f3f3 f4f4 f5f5 f6f6 f7f7"
                                                      "000d 8187 04 00f0 f1f1 f2f2 f4f4"
                                                      "0007 8188 00 01 02"
                                                      "000c 8195 0000 1000 1000 01 01"));
    // The emulation lists offer it, under its name and its alias.
    char* names[32] = {};
    std::vector<char> buf(32 * 64);
    int ids[32] = {};
    int const n = Run->Session().EmuLayer.QueryList(names, buf.data(), ids, 32, -1, 0);
    bool offered = false;
    for (int i = 0; i < n; ++i)
        offered = offered || (ids[i] == 11 && std::string(names[i]) == "TN3270");
    EXPECT_TRUE(offered);
    EXPECT_EQ(Run->Session().EmuLayer.QueryIDFromName("IBM 3270"), 11);
}
