// The end a signal starts (SIGTERM, SIGHUP) takes every window, the one
// still being built when the signal was taken included: it joins the table
// after the others closed and must not call the end off. Its own binary,
// as the end cannot be taken back for later tests.
#include "tests/program/shell/appfixture.h"

#include "platform/events/modal.h"

#include <cstring>

namespace apptest {
namespace {

TEST_F(AppTest, AWindowBuiltWhileTheEndBeganClosesToo)
{
    // A window's build waits for its first paint and takes events
    // meanwhile: the signal's event comes then, and the end's first round
    // over the table passes while the window is not in it yet.
    Qor().SetWindowFactory([](int argc, char** argv, signed char flag) -> APP* {
        auto* app = new TESTAPP(argc, argv, flag);
        Qor().Terminate("SIGTERM");
        Spin(100);
        return app;
    });
    uint64_t const responder = plat::AddModalResponder(
        plat::kModalWindow,
        [](plat::ModalRequest const& r, plat::ModalAnswer&) { return CancelQuickConnect(r) || CloseStartupTip(r); },
        -1);
    DARWINDOW::DeliverMessage(true, nullptr, nullptr, APPLICATION_MESSAGE, QOREVENT_NEWWINDOW,
                              reinterpret_cast<MSGWORD>(strdup("/Q")), 0);
    EXPECT_TRUE(Qor().Terminating());
    EXPECT_TRUE(Pump([] { return Qor().WindowCount() == 0; }, 10000)) << "the window stayed open";
    EXPECT_TRUE(Pump([] { return Qor().ReapClosed(); }, 10000)) << "the closed window was not closed down";
    plat::RemoveModalResponder(responder);
}

} // namespace
} // namespace apptest
