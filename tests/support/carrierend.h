// The end of a connection as the session learns it from its device: a
// device that reports the end of its stream needs no look at the carrier
// each second, so the second tick is not on the way when the peer goes,
// and the session still notices the end (from the stream, not a look);
// the device says why it ended.
#pragma once

#include "program/session/sessionrunner.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace testutil {

// run's session is connected (waited for here); end() makes the peer end
// the connection. Fails when the session looks at the carrier each second,
// when the tick was on the way before the end was noticed, or when the end
// was not noticed within ms.
inline ::testing::AssertionResult NoticesEndWithoutLooking(HEADLESSSESSION& run, std::function<void()> const& end,
                                                           int ms = 20000)
{
    SESSION& s = run.Session();
    // A capture file named without the date or the hour: the tick has
    // nothing of its own to do once the line is idle.
    s.Logging.SetLogname("capture.log", 1);
    if (!run.RunUntil([&] { return s.CarrierSeen() == 1; }, ms))
        return ::testing::AssertionFailure() << "the session never saw the connection";
    if (s.CarrierPolled())
        return ::testing::AssertionFailure() << "the device wants its carrier looked at each second";
    // The look a second after the connection, then nothing due.
    if (!run.RunUntil([&] { return !s.SecondTickArmed(); }, ms))
        return ::testing::AssertionFailure() << "the second tick stays armed while the line is idle (next due in "
                                             << s.SecondTickDelay() << " ms)";
    end();
    bool looked = false;
    bool const noticed = run.RunUntil(
        [&] {
            if (s.CarrierSeen() == 0)
                return true;
            looked = looked || s.SecondTickArmed();
            return false;
        },
        ms);
    if (!noticed)
        return ::testing::AssertionFailure() << "the end of the connection was not noticed";
    if (looked)
        return ::testing::AssertionFailure() << "the second tick was armed before the end was noticed";
    return ::testing::AssertionSuccess();
}

// The device's own words for why its connection ended (ENDREASON).
inline std::string EndReason(SESSION& s)
{
    char why[256] = {};
    s.CommLayer.HandleDeviceCommand("ENDREASON", why, sizeof why, nullptr);
    return why;
}

// A session on device (3 Telnet, 8 Rlogin) dials a peer of the test on
// 127.0.0.1, port; greet() takes the connection at the peer and says what
// the host says first, hangup() closes it. Fails as NoticesEndWithoutLooking
// does, when the peer never had the connection, and when the device gives
// no reason for the end.
inline ::testing::AssertionResult HostsCloseIsNoticed(int device, int port, std::function<bool()> const& greet,
                                                      std::function<void()> const& hangup)
{
    std::string const parm = "[" + std::to_string(device) + "]" + std::to_string(port) + "|";
    HEADLESSSESSION run({.Device = device, .DeviceParm = parm.c_str()});
    if (!run.IsOpen())
        return ::testing::AssertionFailure() << "the session did not open";
    SESSION& s = run.Session();
    s.Connect(L"127.0.0.1");
    if (!greet())
        return ::testing::AssertionFailure() << "the peer did not get the connection";
    ::testing::AssertionResult noticed = NoticesEndWithoutLooking(run, hangup);
    std::string const why = EndReason(s);
    if (why.empty())
        return ::testing::AssertionFailure() << (noticed ? "" : std::string(noticed.message()) + "; ")
                                             << "the device gives no reason for the end";
    return noticed;
}

} // namespace testutil
