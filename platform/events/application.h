// The application object of the platform layer: starting and stopping the
// window system under the event core, and the state of the input devices.
//
// StartApplication makes the calling thread the main thread, creates the Qt
// application when there is none, runs the event core's loops as Qt event
// loops, installs the one application-wide event filter that turns Qt's
// input and window events into our events (windows.h, views.h), connects
// PostToMainThread (platform/services/dispatch.h) to the main queue and
// turns SIGTERM and SIGHUP into a 'term' application event (appevents.h).
//
// Loops, posting and sending are those of queue.h and target.h.
#pragma once

#include "platform/events/codes.h"

#include <functional>
#include <string>
#include <vector>

namespace plat {

// Where no session bus can be had, Qt's first use of it (its accessibility
// bridge, on a desktop display) still has libdbus fork the whole program to
// run its X11 auto-launcher, which is not installed: the fork of a process
// of the toolkit's size, while its first window is built, makes every page
// the program writes afterwards fault once more, and costs more than the
// rest of the start's bus work. A program's main function calls this before
// it starts any thread: where the bus cannot be reached (SessionBusReachable
// false), the process's environment names an address that fails at once.
// StartApplication makes Qt's one session connection there, which Qt keeps
// (failed, as it would have been), and removes the address again before
// the program starts any other program. Nothing changes where a bus is
// named, a bus socket of the user exists or the launcher is installed.
void HoldOffHopelessSessionBus();

// Whether libdbus could connect to a session bus, or try to start one, for
// an environment read through `env` (a getenv): a bus address named, the
// user's bus socket ($XDG_RUNTIME_DIR/bus), no X11 display (libdbus starts
// nothing then, so there is nothing to hold off), or its launcher
// dbus-launch executable in one of `launcherDirs` (where libdbus looks
// first) or on $PATH (where it looks next; /bin:/usr/bin when unset).
bool SessionBusReachable(const std::function<const char*(const char*)>& env,
                         const std::vector<std::string>& launcherDirs);

// `argc` and `argv` must live as long as the application (Qt keeps them);
// null gives a program name only. Returns false when the window system
// cannot start. Idempotent on the main thread.
bool StartApplication(int* argc = nullptr, char** argv = nullptr);

// Disposes of every window, answers every queued item, stops the SIGTERM
// handler and shuts the event core down. The Qt application is destroyed
// when StartApplication created it. Main thread, outside any loop.
void StopApplication();

bool IsApplicationRunning();

// Test mode: native dialogs are off, and a modal service (alert, modal
// window loop, and the dialogs built on OfferModal in modal.h) that finds no
// responder ends after `modalTimeoutMs` (alerts: at once) instead of
// waiting for a human. Main thread.
void SetTestMode(bool on, int modalTimeoutMs = 10000);
bool IsTestMode();
int TestModalTimeoutMs();

// Whether a loop runs inside the main loop now: a modal run, or the own
// loop of a dialog or pop-up menu. Main thread.
bool InNestedLoop();

// The keyboard modifiers held now (kMod* bits). Main thread.
uint32_t CurrentKeyModifiers();
// Tests: what CurrentKeyModifiers asks the window system for when the
// program does not have the keyboard (kMod* bits); an empty function puts
// the window system back. Main thread.
void SetModifierQueryForTest(std::function<uint32_t()> ask);

// The mouse position in screen coordinates. Main thread.
PointI GetMousePosition();

// The time stamp of the event being handled, else the clock (NowMs).
uint64_t CurrentEventTime();

// On X11 the toolkit's input method reads its table of compose sequences
// (dead keys, the Compose key: a file of thousands of lines for the
// locale) when the first key is pressed, on the main thread: some 17
// million instructions, milliseconds the first typed key waited for its
// echo. StartApplication has it read a second after the start instead,
// while the program waits for input (again each second while no view that
// takes composed text has the keyboard, ten times at most). Whether that
// read is done. Main thread.
bool KeyCompositionReady();

} // namespace plat
