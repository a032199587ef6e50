// Start-up shared by the small X11 probe programs: the application is
// started as the program starts itself (argv[0] naming its folder,
// "<bin>/."), and the main loop ends with code 3 after 30 s whatever
// happens, so a probe never outlives its test.
#pragma once

#include "platform/events/application.h"
#include "platform/events/queue.h"
#include "platform/events/timers.h"
#include "platform/services/folders.h"

#include <string>

namespace probe {

inline bool Start()
{
    std::string self = plat::ExecutablePath();
    self = self.substr(0, self.rfind('/')) + "/.";
    char* args[] = {self.data(), nullptr};
    int count = 1;
    if (!plat::StartApplication(&count, args))
        return false;
    plat::InstallLoopTimer(30000, 0, [](plat::LoopTimerRef) { plat::QuitMainLoop(3); });
    return true;
}

} // namespace probe
