// libcapi20's remote driver for network routers (the CAPI2032.so backend
// "libcapi20") and the class library's own CAPI over TCP against the
// tests' router on 127.0.0.1: the router hears the same own requests from
// both. A binary of its own: libcapi20 reads its configuration (a private
// HOME with a ~/.capi20rc naming the router) once, when first used.
#include "tests/support/testutil.h"
#include "tests/velmot/channels/capirouter.h"
#include "tests/velmot/channels/isdntest.h"

#include "velmot/channels/isdnfribo.h"
#include "velmot/core/logit.h"

#include <cstdlib>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "platform/services/folders.h"

using namespace isdntest;

namespace {

ROUTER* gRouter = nullptr;
std::unique_ptr<testutil::TempDir> gHome;

class REMOTE : public testing::Environment {
public:
    void SetUp() override
    {
        gRouter = new ROUTER;
        gRouter->Markers = ROUTER::MARKERS::OWN_SHORT;
        gHome = std::make_unique<testutil::TempDir>();
        testutil::WriteFile(gHome->file(".capi20rc"), "REMOTE fritzbox 127.0.0.1 " +
                                                          std::to_string(gRouter->Port()) + "\n");
        setenv("HOME", gHome->path().c_str(), 1);
        setenv("QOR_CAPI_BACKEND", "libcapi20", 1);
        SetZavuvIp(gRouter->Address().c_str());
    }
    void TearDown() override
    {
        delete gRouter;
        gRouter = nullptr;
    }
};

testing::Environment* const gRemote = testing::AddGlobalTestEnvironment(new REMOTE);

} // namespace

// The router hears the same register, get-profile and release requests
// from libcapi20's driver as from the own transport.
TEST(IsdnRemote, OwnRequestsEqualLibcapi20s)
{
    std::string const path = plat::PlugInsFolder() + "/CAPI2032.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto reg = reinterpret_cast<unsigned (*)(unsigned, unsigned, unsigned, unsigned, unsigned*)>(
        dlsym(lib, "CAPI_REGISTER"));
    auto rel = reinterpret_cast<unsigned (*)(unsigned)>(dlsym(lib, "CAPI_RELEASE"));
    auto profile = reinterpret_cast<unsigned (*)(void*, unsigned)>(dlsym(lib, "CAPI_GET_PROFILE"));
    ASSERT_TRUE(reg && rel && profile);
    EXPECT_TRUE(WaitFor([] { return gRouter->Open() == 0; }, kWaitMs));

    SIM sim;
    sim.Must("reset");
    // libcapi20's driver numbers each own request 1 and its applications
    // differ from ours: message number and application id aside, the
    // bytes are the same.
    auto run = [&](auto doRegister, auto doProfile, auto doRelease) {
        gRouter->ClearFrames();
        unsigned appl = 0;
        EXPECT_EQ(doRegister(&appl), 0u);
        uint8_t p[64] = {};
        EXPECT_EQ(doProfile(p), 0u);
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(doRelease(appl), 0u);
        EXPECT_TRUE(WaitFor([] { return gRouter->Open() == 0; }, kWaitMs));
        auto own = gRouter->OwnRequests();
        for (auto& f : own) {
            f[5] = f[6] = 0; // application
            f[9] = f[10] = 0; // message number
        }
        return own;
    };
    auto const theirs = run([&](unsigned* a) { return reg(2048, 1, 7, 2048, a); },
                            [&](uint8_t* p) { return profile(p, 1); }, [&](unsigned a) { return rel(a); });
    auto const ours = run([&](unsigned* a) { return ZAVUV_REGISTER(2048, 1, 7, 2048, a); },
                          [&](uint8_t* p) { return ZAVUV_GET_PROFILE(p, 1); },
                          [&](unsigned a) { return ZAVUV_RELEASE(a); });
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_EQ(ours, theirs);
    dlclose(lib);
}

TEST(IsdnRemote, DataCallBusyAndChargeThroughLibcapi20)
{
    SIM sim;
    sim.Must("reset");
    DataCallBusyAndCharge(sim, "", 300000);
}
