// Windows-style timers of windows and child windows.
//
// A timer is named by a 32-bit id together with the window or the view it
// belongs to and runs at an interval in milliseconds. One process-wide
// WINTIMER polls all timers from one loop timer on the main thread (on a
// grid of 20 ms by default) and posts each expiry as the toolkit message
// WM_VTIMER, which the window callbacks turn into OnTimer(id). The poll
// runs only at the grid points where a timer is due, so an idle program
// sleeps between its timers' expiries; a timer that falls due shortly
// before others (within a quarter of its interval) waits for them once, so
// that timers of related intervals fire in one wake-up from then on. A tick
// carries the low 32 bits of the clock at its posting; the receiver asks
// IsTimerValid and drops a tick whose timer was stopped meanwhile or that
// waited more than three intervals. The stamps are compared modulo 2^32,
// so timers keep working however long the process runs.
//
// StartTimer, StopTimer, IsTimerValid and DisposeTimers may be called from
// any thread; the poll runs on the main thread. The clock is the event
// loop's millisecond clock (plat::NowMs).
#pragma once

#include "velmot/core/dynarray.h"
#include "velmot/gui/winevents.h"

#include "platform/events/timers.h"
#include "platform/events/windows.h"

#include <atomic>

// Any timer id, for GetTimerIdxFromId.
constexpr uint32_t TIMERID_ANY = 0xFFFFFFFF;

// The due time of a one-shot timer that runs only when something is due:
// asked for within ms, it is armed unless an earlier one is on the way.
// Any thread; the owner calls Fired when the tick comes (before it looks
// at what is due, so that work left meanwhile arms it again).
class ONESHOTDUE {
public:
    // The interval to start the timer with, at least 100 ms (a tick older
    // than three intervals is dropped: a due time of a few milliseconds
    // would be lost on a busy loop); -1 when an earlier tick is on the way.
    int Arm(uint64_t now, int ms)
    {
        ms = ms < kFloorMs ? kFloorMs : ms;
        uint64_t const due = now + static_cast<uint64_t>(ms);
        uint64_t armed = Due.load();
        do {
            if (armed != 0 && armed <= due)
                return -1;
        } while (!Due.compare_exchange_weak(armed, due));
        return ms;
    }
    void Fired() { Due.store(0); }
    bool Armed() const { return Due.load() != 0; }

private:
    static constexpr int kFloorMs = 100;
    std::atomic<uint64_t> Due{0};
};

class VELMOT_EXPORT WINTIMER {
public:
    struct TIMEREVENT {
        uint32_t id = 0;
        bool active = false;
        uint32_t interval = 0; // milliseconds
        uint64_t last = 0;     // the clock at the start or at the last expiry
        plat::WindowRef window = nullptr;
        plat::ViewRef view = nullptr;
    };

    static WINTIMER* GetInstance();
    static void ReleaseInstance();
    // Any window, for GetTimerIdxFromId.
    static plat::WindowRef AnyWindow() { return reinterpret_cast<plat::WindowRef>(~uintptr_t{0}); }

    // `resolution` polls per second; 0 means 50 (every 20 ms).
    explicit WINTIMER(int resolution);
    virtual ~WINTIMER();
    WINTIMER(WINTIMER const&) = delete;
    WINTIMER& operator=(WINTIMER const&) = delete;

    // Starts (or restarts from now) the timer (id, window, view). Returns 1.
    int StartTimer(uint32_t id, int ms, plat::WindowRef window, plat::ViewRef view);
    // Stops it; its record stays, inactive. Returns 1.
    int StopTimer(uint32_t id, plat::WindowRef window, plat::ViewRef view);
    // Whether a tick stamped `stamp` (low 32 bits of the clock) is still
    // wanted: the timer exists and runs, and the tick is at most three
    // intervals old. A null window matches any window.
    bool IsTimerValid(uint32_t id, plat::WindowRef window, plat::ViewRef view, uint32_t stamp) const;
    // Removes the records of this window or view and those whose window or
    // view is gone (the latter test only on the main thread). Returns
    // whether a record was removed.
    bool DisposeTimers(plat::WindowRef window, plat::ViewRef view);
    // First record in array order with this id (TIMERID_ANY: any), window
    // (AnyWindow(): any) and exactly this view; -1 when none.
    int GetTimerIdxFromId(uint32_t id, plat::WindowRef window, plat::ViewRef view) const;
    // The poll (main thread).
    void TimerEventProc();
    // The clock time of the next poll the timers need: a grid point (one
    // poll period apart from the last poll) at or after the first expiry,
    // moved on to the later expiries that the waiting timers tolerate; 0
    // when no timer runs.
    uint64_t NextPollTime(uint64_t now) const;

    int GetResolution() const { return fResolution; }
    int NumTimers() const { return timers.NumItems(); }

private:
    void EnsureLoopTimer();
    // Moves the loop timer to NextPollTime (main thread).
    void Reschedule(uint64_t now);

    plat::LoopTimerRef fLoopTimer = nullptr;
    int fResolution;
    uint64_t fLastPoll = 0; // the clock at the last poll: the grid's origin
    // The clock time the poll is set for (any thread reads it): a timer
    // started on another thread asks the main thread to move the poll only
    // when it rests beyond the timer's expiry.
    std::atomic<uint64_t> fNextPoll{0};
    DYNARRAY<TIMEREVENT> timers;

    static WINTIMER* pInstance;
};
