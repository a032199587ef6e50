// The end of a connection as the session learns it from its device: a
// device that reports the end of its stream needs no look at the carrier
// each second, so the second tick is not on the way when the peer goes,
// and the session still notices the end (from the stream, not a look).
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

} // namespace testutil
