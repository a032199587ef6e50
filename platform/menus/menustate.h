// The program's own refresh of its command states, for the menus: called
// before a menu opens and before a shortcut gives up on an item shown
// disabled, so that the states need not be refreshed at intervals.
#pragma once

#include "platform/events/windows.h"

#include <functional>

namespace plat {

// One refresher for the process (an empty function: none); it brings the
// enable states of the window's menu items up to date. Main thread.
void SetMenuStateRefresher(std::function<void(WindowRef)> refresh);

} // namespace plat
