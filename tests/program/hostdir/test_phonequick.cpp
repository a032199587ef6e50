// The quick-connect history: its order rules and its registry form.
#include "program/hostdir/phonequick.h"
#include "program/shell/miscclasses.h"

#include "velmot/core/osys.h"
#include "velmot/core/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a zeroed record with emulation 18 and global-auth flag "0"; snprintf cuts a number or
// port that is longer than its field.
DIALHISTORY Record(int device, char const* number, char const* port = "")
{
    DIALHISTORY r{};
    r.deviceid = device;
    r.emulationid = 18;
    snprintf(r.number, sizeof r.number, "%s", number);
    snprintf(r.port, sizeof r.port, "%s", port);
    snprintf(r.globauthfile, sizeof r.globauthfile, "0");
    return r;
}

// Renders each slot as "number" or "number:port" when a port is set, and as "-" when deviceid is
// zero, so an empty slot shows plainly in the expected lists.
std::vector<std::string> Numbers(QUICKCONNECTHISTORY const& h)
{
    std::vector<std::string> out;
    for (DIALHISTORY const& r : h.Records)
        out.push_back(r.deviceid ? std::string(r.number) + (r.port[0] ? std::string(":") + r.port : "") : "-");
    return out;
}

REGISTRY Key()
{
    STRING key = OSYS::GetStringFromResource("IDS_TARVOAPPREGKEY");
    key.Append("\\RecentConnections");
    return REGISTRY(REGISTRY::CURRENT_USER, "Software\\Tarvo\\", key.Buf(), REGISTRY::READWRITE);
}

void ForgetHistory()
{
    REGISTRY key = Key();
    // Deletes Connection00 through Connection07, one value per history slot, so each test starts
    // from an empty store.
    for (int i = 0; i < 8; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Connection%02d", i);
        key.DeleteValue(name);
    }
}

} // namespace

TEST(QuickConnectHistory, EmptyStoreOffersTheLocalShell)
{
    ForgetHistory();
    QUICKCONNECTHISTORY h;
    // With nothing stored, LOAD puts one default record in slot 0 (device 11, localhost,
    // Standard.qor) and leaves the other slots empty.
    h.DialHistoryFunction(QUICKCONNECTHISTORY::LOAD, nullptr);
    EXPECT_EQ(h.Records[0].deviceid, 11);
    EXPECT_EQ(h.Records[0].emulationid, 18);
    EXPECT_STREQ(h.Records[0].number, "localhost");
    EXPECT_STREQ(h.Records[0].sessionprofile, "Standard.qor");
    EXPECT_EQ(h.Records[1].deviceid, 0);
    // Loading wrote nothing: the store stays empty.
    STRING value;
    // Passes if Connection00 is either absent or empty.
    EXPECT_FALSE(Key().Read("Connection00", &value) && value.NotEmpty());
}

TEST(QuickConnectHistory, AddMovesAMatchToTheFrontAndDropsTheOldest)
{
    struct STEP {
        char const* number;
        char const* port;
        std::vector<std::string> after;
    };
    QUICKCONNECTHISTORY h;
    // Adds h8 first and h1 last, so the full history reads h1 to h8 from front to back, all with
    // device 9.
    for (int i = 8; i >= 1; --i) {
        DIALHISTORY r = Record(9, ("h" + std::to_string(i)).c_str(), "22");
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &r);
    }
    // Each step's expected list starts from the list left by the step before it, so the order of
    // the steps matters.
    STEP const steps[] = {
        // The first record again: overwritten in place.
        {"h1", "22", {"h1:22", "h2:22", "h3:22", "h4:22", "h5:22", "h6:22", "h7:22", "h8:22"}},
        // A record in the middle moves to the front, no duplicate.
        {"h4", "22", {"h4:22", "h1:22", "h2:22", "h3:22", "h5:22", "h6:22", "h7:22", "h8:22"}},
        // Same number, other port: a new connection; the oldest falls out.
        {"h4", "2222", {"h4:2222", "h4:22", "h1:22", "h2:22", "h3:22", "h5:22", "h6:22", "h7:22"}},
        // A ninth distinct one drops the oldest again.
        {"h9", "", {"h9", "h4:2222", "h4:22", "h1:22", "h2:22", "h3:22", "h5:22", "h6:22"}},
        // Host names are the same whatever their case: the latest spelling
        // stays, once.
        {"H1", "22", {"H1:22", "h9", "h4:2222", "h4:22", "h2:22", "h3:22", "h5:22", "h6:22"}},
        {"h4", "2222", {"h4:2222", "H1:22", "h9", "h4:22", "h2:22", "h3:22", "h5:22", "h6:22"}},
    };
    for (STEP const& s : steps) {
        SCOPED_TRACE(std::string(s.number) + ":" + s.port);
        DIALHISTORY r = Record(3, s.number, s.port);
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &r);
        EXPECT_EQ(Numbers(h), s.after);
        // Device 3 at the front shows the matched record was replaced by the new one, not just
        // moved.
        EXPECT_EQ(h.Records[0].deviceid, 3);
    }
}

TEST(QuickConnectHistory, StoreAndLoadKeepTheRecords)
{
    ForgetHistory();
    std::string const standard = OSYS::GetStringFromResource("IDS_DEFAULT").Buf();
    std::string const current = OSYS::GetStringFromResource("IDS_DEFAULTASCURRENT").Buf();
    // If the two strings were equal, the test could not tell the stored name from the name that is
    // shown.
    ASSERT_NE(standard, current);
    std::vector<std::string> matched;
    // Logs layer, id and parameter for each call the history makes while loading.
    auto match = [&](int layer, int id, char* parm) {
        matched.push_back(std::to_string(layer) + ":" + std::to_string(id) + ":" + parm);
    };
    {
        QUICKCONNECTHISTORY h(match);
        // The spaces around the address are gone after the load, which yields "::1:22".
        DIALHISTORY a = Record(9, "  ::1 ", "22");
        snprintf(a.user, sizeof a.user, "anna");
        snprintf(a.keyfile, sizeof a.keyfile, "id_ed25519");
        snprintf(a.globauthfile, sizeof a.globauthfile, "1");
        snprintf(a.deviceparm, sizeof a.deviceparm, "-compress");
        snprintf(a.sessionprofile, sizeof a.sessionprofile, "%s", current.c_str());
        DIALHISTORY b = Record(1, "5551234");
        snprintf(b.sessionprofile, sizeof b.sessionprofile, "Mailbox.qor");
        // A number of blanks only; the loaded list below holds a and b but no trace of it.
        DIALHISTORY empty = Record(3, "   ");
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &b);
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &empty);
        // Added last, so a comes first and b second in the stored order.
        h.DialHistoryFunction(QUICKCONNECTHISTORY::ADD, &a);
        h.DialHistoryFunction(QUICKCONNECTHISTORY::STORE, nullptr);
    }
    // The default profile is stored under its own name.
    STRING raw;
    ASSERT_TRUE(Key().Read("Connection00", &raw));
    EXPECT_NE(std::string(raw.Buf()).find("SessionProfile=" + standard), std::string::npos) << raw.Buf();
    // The stored text holds no "assword" substring.
    EXPECT_EQ(std::string(raw.Buf()).find("assword"), std::string::npos);
    // An item of the older form is passed over when loading.
    Key().Write("Connection02", "3|oldhost|23");

    matched.clear();
    QUICKCONNECTHISTORY h(match);
    h.DialHistoryFunction(QUICKCONNECTHISTORY::LOAD, nullptr);
    EXPECT_EQ(Numbers(h), (std::vector<std::string>{"::1:22", "5551234", "-", "-", "-", "-", "-", "-"}));
    DIALHISTORY const& a = h.Records[0];
    EXPECT_EQ(a.deviceid, 9);
    EXPECT_EQ(a.emulationid, 18);
    EXPECT_STREQ(a.user, "anna");
    EXPECT_STREQ(a.keyfile, "id_ed25519");
    EXPECT_STREQ(a.globauthfile, "1");
    EXPECT_STREQ(a.sessionprofile, current.c_str()) << "the default profile shows as the current one";
    EXPECT_STREQ(h.Records[1].sessionprofile, "Mailbox.qor");
    // Only a's "-compress" triggers the callback; b has no device parameter, so it adds no entry.
    EXPECT_EQ(matched, (std::vector<std::string>{"0:9:-compress"})) << "only parameters that are set";
    // Clears the store again so no records are left for other tests.
    ForgetHistory();
}
