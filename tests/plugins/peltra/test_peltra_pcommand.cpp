// Programs the host asks to start (the PC organizer field): the tokens of
// the organizer text, and the guard: off unless switched on, asked each
// time, refused unattended, logged, answered with Enter only when the
// program started.
#include "tests/plugins/peltra/peltradoubles.h"

#include "plugins/peltra/pcommand.h"

#include <gtest/gtest.h>

using namespace peltratest;

TEST(PeltraPcCommands, Tokens)
{
    struct CASE {
        std::string Text;
        std::string Program, Args;
    } const cases[] = {
        {"PCO c\t~\taprog", "prog", ""},
        {"PCO c\t~\taprog one two", "prog", "one two"},
        {"PCO c\t~\ta  /usr/bin/x   -v", "/usr/bin/x", "-v"},
        {"PCO c\t~\ta\"my prog\" x", "my prog", "x"},
        {"PCO c\t~\taprog\tother", "prog", ""},
        {std::string("PCO c\t~\taprog\0junk", 18), "prog", ""},
        // Token 2 not beginning with "a": token 3, without arguments.
        {"PCO c\t~\tbprog\tnotepad x.txt", "notepad x.txt", ""},
        {"PCO c\tX\taprog\tother", "other", ""},
        // Nothing to start.
        {"PCO c\t~\tbprog", "", ""},
        {"PCO c\t~\ta", "", ""},
        {"PCO c", "", ""},
        {"", "", ""},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Text);
        PELTRAPCO const got = peltra_pcocommand(c.Text);
        EXPECT_EQ(got.Program, c.Program);
        EXPECT_EQ(got.Args, c.Args);
    }
}

namespace {

// A screen whose only input field (modified, at 5/10) holds an organizer
// command, the cursor in it, then a read of modified fields.
Bytes Organizer(Bytes const& command, bool marked = true)
{
    Bytes field = Ebcdic(" ");
    field += marked ? B({0xFC, 0xD7, 0xC3, 0xD6, 0x40, 0x83, 0x80}) : Ebcdic("PCO c ");
    field += command;
    return kClear + Wtd(0x00, 0x08, Sba(5, 9) + Sf(0x4800, 0x24, 80) + field) + kReadMdt;
}

// "~", the separator, "a" and a command line, in EBCDIC.
Bytes StartCommand(std::string const& line)
{
    return Ebcdic("~") + B({0x80}) + Ebcdic("a" + line);
}

std::string Logged(PELTRARIG& rig)
{
    return std::string(rig.Pub.Logged.begin(), rig.Pub.Logged.end());
}

} // namespace

TEST(PeltraPcCommands, OffByDefault)
{
    PELTRARIG rig;
    rig.Commands(Organizer(StartCommand("xterm -e sh")), 3);
    EXPECT_TRUE(rig.Pub.Questions.empty());
    EXPECT_TRUE(rig.Pub.Started.empty());
    EXPECT_EQ(rig.Sent(), "");
    EXPECT_NE(Logged(rig).find("\"xterm -e sh\": refused (PC commands are off for this session)"), std::string::npos)
        << Logged(rig);
}

TEST(PeltraPcCommands, OnAskedEachTime)
{
    struct CASE {
        char const* Name;
        int Answer, StartResult;
        bool Unattended;
        bool Asked, Started, Answered;
        char const* Outcome;
    } const cases[] = {
        {"accepted and started", 1, 1, false, true, true, true, "started"},
        {"refused in the question", 0, 1, false, true, false, false, "refused by the user"},
        {"accepted, the start fails", 1, 0, false, true, true, false, "could not be started"},
        {"unattended", 1, 1, true, false, false, false, "refused (no user to ask)"},
    };
    for (CASE const& c : cases) {
        SCOPED_TRACE(c.Name);
        PELTRARIG rig("[17]0|37|*|0|0|1|0|1|");
        rig.Pub.Answer = c.Answer;
        rig.Pub.StartResult = c.StartResult;
        rig.Pub.UnattendedByte = c.Unattended ? 1 : 0;
        rig.Commands(Organizer(StartCommand("/opt/x/report one;two $(id)")), 3);
        if (c.Asked) {
            ASSERT_EQ(rig.Pub.Questions.size(), 1u);
            std::string const& q = rig.Pub.Questions[0];
            EXPECT_EQ(q[0], '?') << "a question with yes and no";
            EXPECT_NE(q.find("/opt/x/report one;two $(id)"), std::string::npos) << q;
        } else {
            EXPECT_TRUE(rig.Pub.Questions.empty());
        }
        if (c.Started)
            EXPECT_EQ(rig.Pub.Started, std::vector<std::string>{"/opt/x/report|one;two $(id)|QOR 5250"});
        else
            EXPECT_TRUE(rig.Pub.Started.empty());
        std::string const sent = rig.Sent();
        if (c.Answered)
            EXPECT_EQ(sent.substr(0, 17), "0003/050af111050a") << "Enter with the field's data";
        else
            EXPECT_EQ(sent, "");
        EXPECT_NE(Logged(rig).find(std::string(": ") + c.Outcome), std::string::npos) << Logged(rig);
    }
}

TEST(PeltraPcCommands, OnlyAMarkedFieldUnderTheCursorAtAReadOfModifiedFields)
{
    {
        PELTRARIG rig("[17]0|37|*|0|0|1|0|1|");
        rig.Commands(Organizer(StartCommand("prog"), false), 3);
        EXPECT_TRUE(rig.Pub.Questions.empty());
        EXPECT_TRUE(rig.Pub.Logged.empty());
    }
    {
        // A read of input fields does not look.
        PELTRARIG rig("[17]0|37|*|0|0|1|0|1|");
        Bytes screen = Organizer(StartCommand("prog"));
        screen.replace(screen.size() - 4, 4, B({0x04, 0x42, 0x00, 0x00}));
        rig.Commands(screen, 3);
        EXPECT_TRUE(rig.Pub.Questions.empty());
    }
    {
        // Token 2 with another letter and no token 3: nothing to start.
        PELTRARIG rig("[17]0|37|*|0|0|1|0|1|");
        rig.Commands(Organizer(Ebcdic("~") + B({0x80}) + Ebcdic("bprog")), 3);
        EXPECT_TRUE(rig.Pub.Questions.empty());
        EXPECT_TRUE(rig.Pub.Started.empty());
        EXPECT_EQ(rig.Sent(), "");
    }
}
