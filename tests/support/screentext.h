// What a headless session's screen and device show, for the tests that run
// a device against a real peer and wait for its words on the screen.
#pragma once

#include "program/session/sessionrunner.h"

#include <string>

namespace testutil {

// Whether a row of the screen shows text.
inline bool ScreenHas(HEADLESSSESSION& run, std::string const& text)
{
    int width = 0, height = 0;
    run.Session().Screen.GetWinSize(&width, &height);
    for (int y = 0; y < height; ++y) {
        if (run.Row(y).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The first rows, each ended by "|", for a failure's message.
inline std::string Screen(HEADLESSSESSION& run, int rows = 24)
{
    std::string out;
    for (int y = 0; y < rows; ++y)
        out += run.Row(y) + "|";
    return out;
}

// The device's status text (its STATUS lines).
inline std::string DeviceStatus(HEADLESSSESSION& run)
{
    char text[4096] = {};
    if (QORDEVICE* device = run.Session().CommLayer.Device())
        device->StatusText(text);
    return text;
}

} // namespace testutil
