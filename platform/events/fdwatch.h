// Descriptors watched by the main loop: a function runs on the main thread
// whenever a descriptor has input (a file-change notifier, a pidfd), so
// that nothing has to look for it at intervals; and files watched for
// changes through such a notifier.
#pragma once

#include <functional>
#include <string>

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

// The delivery of a typed key on the main thread, from the window system
// to its handlers (the event filter makes one around each key pressed).
// What the handlers leave for the moment they are done (AwaitAfterKey) is
// done when it ends. Deliveries nest (a handler may run a loop in which
// another key is delivered); each does its own.
class TypedKeyScope {
public:
    TypedKeyScope();
    ~TypedKeyScope();
    TypedKeyScope(TypedKeyScope const&) = delete;
    TypedKeyScope& operator=(TypedKeyScope const&) = delete;

    struct After {
        OpaqueFdWatch* Watch = nullptr;
        int Ms = 0;
        std::function<void()> Missed;
    };

private:
    After after_;
};

// Main thread, while a typed key is being delivered: once its handlers are
// done, the watched descriptor is waited for up to ms milliseconds (0: only
// what is there already), and if it turns readable the watch's fn is
// called then, before the loop is back (a typed key's echo read and shown
// without a turn of the loop, ahead of the window-system events that came
// with the key, and painted together with them). Otherwise `missed` runs.
// Asked again during the same key, the last ask counts; a watch removed
// meanwhile is not waited for. False (and nothing happens) when no key is
// being delivered.
bool AwaitAfterKey(FdWatchRef watch, int ms, std::function<void()> missed = {});

struct OpaqueFileWatch;
using FileWatchRef = OpaqueFileWatch*;

// Calls fn on the main thread when the file at path may have changed: made,
// written, removed, renamed from or onto, its attributes. The file's folder
// is watched, not the file, so that a file replaced by a rename is
// followed. Notices lost (the system's queue overflowed) call fn too; when
// the folder goes away fn is called a last time and the watch ends
// (FileWatchActive false). Main thread, with the application running; null
// otherwise, and when the system gives no watch.
FileWatchRef WatchFile(std::string const& path, std::function<void()> fn);
// Whether the watch still tells of changes (false for null).
bool FileWatchActive(FileWatchRef watch);
// Ends the watch (null: nothing). Main thread; safe from inside fn.
void RemoveFileWatch(FileWatchRef watch);

} // namespace plat
