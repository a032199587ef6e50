// Descriptors watched by the main loop: a function runs on the main thread
// whenever a descriptor has input (a file-change notifier, a pidfd), so
// that nothing has to look for it at intervals.
#pragma once

#include <functional>

namespace plat {

struct OpaqueFdWatch;
using FdWatchRef = OpaqueFdWatch*;

// Calls fn on the main thread each time fd is readable (fn must read what
// is there, or it is called again at once). Main thread, with the
// application running; null otherwise. The descriptor stays the caller's
// and must stay open until the watch is removed.
FdWatchRef WatchReadable(int fd, std::function<void()> fn);

// Ends the watch (null: nothing); fn is not called again. Main thread;
// safe from inside fn.
void RemoveFdWatch(FdWatchRef watch);

} // namespace plat
