// Changes of the clipboard told to the program as they happen, so that
// what depends on its content (the paste commands) need not look at it at
// intervals.
#pragma once

#include <functional>

namespace plat {

// Called on the main thread whenever the clipboard's content changes (by
// this process or another); an empty function: none. Main thread.
void SetPasteboardChangedHook(std::function<void()> hook);

} // namespace plat
