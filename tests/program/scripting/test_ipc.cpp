// The notices between instances: the wire text, and what a received text
// reaches (the two-process case is the settings' TwoInstances and the
// program's hand-over in test_qorinstances).
#include "program/scripting/ipc.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Records which receiver was asked for and what the window got.
struct RECORDER : IPCHOST {
    std::vector<std::string> seen;
    PHONEBOOK* IpcPhonebook() override
    {
        seen.push_back("phonebook");
        return nullptr;
    }
    PROGRAMSETTINGS* IpcSettings() override
    {
        seen.push_back("settings");
        return nullptr;
    }
    int IpcWindowEvent(int code, unsigned long mp2) override
    {
        seen.push_back("window " + std::to_string(code) + " " + std::to_string(mp2));
        return 7;
    }
};

std::string Joined(std::vector<std::string> const& list)
{
    std::string out;
    for (std::string const& s : list)
        out += (out.empty() ? "" : "; ") + s;
    return out;
}

} // namespace

TEST(IpcNotice, TextAndParsing)
{
    EXPECT_STREQ(IPC::FormatNotice(812, 0, 0x20001, 1).Buf(), "QORIPC 812 00000000 00020001 00000001");
    long pid;
    uint32_t msg;
    uint32_t mp1;
    uint32_t mp2;
    ASSERT_TRUE(IPC::ParseNotice("QORIPC 812 00000000 00020001 0000000a", &pid, &msg, &mp1, &mp2));
    EXPECT_EQ(pid, 812);
    EXPECT_EQ(mp1, 0x20001u);
    EXPECT_EQ(mp2, 10u);
    for (char const* bad : {"QORIPC 812 0 20001", "HELLO 812 0 20001 1", "", "QORIPC x 0 0 0",
                            "QORIPC 1 0 123456789 0", "QORIPC 1 0 30004 -1"}) {
        EXPECT_FALSE(IPC::ParseNotice(bad, &pid, &msg, &mp1, &mp2)) << bad;
    }
    EXPECT_FALSE(IPC::ParseNotice(nullptr, &pid, &msg, &mp1, &mp2));
}

TEST(IpcNotice, AReceivedTextReachesItsReceiverOrNothing)
{
    std::string const other = std::to_string(getpid() + 1);
    std::string const own = std::to_string(getpid());
    struct CASE {
        std::string text;
        char const* reaches;
    } const cases[] = {
        {"QORIPC " + other + " 00000000 00030004 00000000", "window 4 0"},
        {"QORIPC " + other + " 00000000 0003000d 000000ff", "window 13 255"},
        // mp2 is read as hexadecimal whatever its digits look like.
        {"QORIPC " + other + " 00000000 0003000c 00000010", "window 12 16"},
        {"QORIPC " + other + " 00000000 00020001 00000001", "settings"},
        {"QORIPC " + other + " 00000000 00010005 00000000", "phonebook"},
        // Fewer than four numbers, a foreign prefix, the own process (any
        // of its windows), a receiver nobody knows: nothing.
        {"QORIPC " + other + " 00000000 00030004", ""},
        {"QORIPX " + other + " 00000000 00030004 00000000", ""},
        {"qoripc " + other + " 00000000 00030004 00000000", ""},
        {"QORIPC " + own + " 00000000 00030004 00000000", ""},
        {"QORIPC " + other + " 00000000 00040004 00000000", ""},
        {"QORIPC " + other + " 00000000 00000004 00000000", ""},
        {"QORIPC " + other + " 00000000 1234567890 00000000", ""},
    };
    for (CASE const& c : cases) {
        RECORDER recorder;
        IPC ipc(recorder);
        ipc.IpcNotificationCallback(c.text.c_str());
        EXPECT_EQ(Joined(recorder.seen), c.reaches) << c.text;
    }
}

TEST(IpcNotice, TheReceiversAnswerComesBackFromHandleEvent)
{
    RECORDER recorder;
    IPC ipc(recorder);
    EXPECT_EQ(ipc.HandleEvent(0, 0x30004, 0), 7);
    EXPECT_EQ(ipc.HandleEvent(0, 0x40004, 0), 0);
    EXPECT_EQ(Joined(recorder.seen), "window 4 0");
}
