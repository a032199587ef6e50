// COMMWRITER: the write side of the communication layer. What the session
// sends (typed keys, the emulation's answers, texts) is queued and handed
// to the device by a thread of its own, so that a host that does not read
// (a program that floods requests for answers, a stopped program) never
// holds up the main thread, however long the device's Write waits.
//
// The queue holds at most LIMIT bytes. The main thread never waits for
// room: a write that does not fit is dropped whole (and counted), as a
// host that reads nothing would never see it anyway. Other threads (a file
// transfer's) wait for room, so they are paced by the host as before.
// When the far end hangs up, what waits is dropped (Drop).
//
// A device that can write without waiting (its WriteNow) is given what
// comes while nothing waits at once, on the caller's thread: a typed key
// then reaches the host without a thread's wake-up on its way. What it
// does not take waits for the thread as before, behind nothing.
//
// Records: a write marked as a record (an emulation that wants stream
// markers; the device frames each Write as one record) reaches the device's
// Write whole and alone, however long, never merged with what comes before
// or after it and never cut at CHUNK or at the ring's end.
//
// The thread and the queue live in a shared record: a device whose Write
// never returns keeps only that record alive, like the reader thread. A
// caller keeps the record while it works with it (a transfer's thread that
// waits for room or for its writes while the device is closed finds it
// there when it wakes).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class QORDEVICE;

class COMMWRITER {
public:
    static constexpr size_t LIMIT = 1 << 20;
    // What one call of the device's Write gets at most.
    static constexpr size_t CHUNK = 4096;

    COMMWRITER() = default;
    ~COMMWRITER();
    COMMWRITER(COMMWRITER const&) = delete;
    COMMWRITER& operator=(COMMWRITER const&) = delete;

    // Starts the thread for an opened device; false when it cannot run
    // (the bytes then go to the device at once, as they come). writeNow:
    // the device has WriteNow.
    bool Start(QORDEVICE* device, bool writeNow = false);
    // No Write starts from now on (the one under way goes on): called
    // before the device's Close, so that nothing is written to a closed
    // device.
    void Halt();
    // Ends the thread once the device's Close has released a Write that
    // waits; false when it did not end within ms (it is given up and must
    // find its device alive when its Write returns).
    bool Stop(int ms);
    bool Running() const { return Current() != nullptr; }

    // Queues bytes. `wait`: wait for room (not on the main thread);
    // `record`: the bytes go to the device in one Write of their own;
    // false when they were dropped (also once the writer was halted).
    bool Put(char const* data, size_t len, bool wait, bool record = false);
    // Forgets the bytes that wait (the far end hung up).
    void Drop();
    // Bytes queued and not yet handed to the device.
    size_t Pending();
    // Bytes dropped since the start.
    uint64_t Dropped();
    // Waits until every queued byte went to the device (ms at most).
    bool WaitWritten(int ms);

private:
    // The queue is a ring of LIMIT bytes and room for the piece the device
    // has, made at the first write: its pages are touched only as bytes
    // come, and used again afterwards, so a long paste does not map and
    // fault in fresh memory on its way, nor move the bytes that wait.
    // The ring outlives the device: once nobody holds the run's record any
    // more (a thread given up at Stop still reads its piece from the ring
    // while the device's Write runs), the record gives the ring back to
    // the writer, and the next Start hands it on.
    static constexpr size_t RING = LIMIT + CHUNK;
    struct SPARE {
        std::mutex Lock;
        std::unique_ptr<char[]> Ring;
    };
    struct STATE {
        STATE() = default;
        STATE(STATE const&) = delete;
        STATE& operator=(STATE const&) = delete;
        ~STATE();
        // Where the ring goes back to (gone with the writer).
        std::weak_ptr<SPARE> Home;
        std::mutex Lock;
        std::condition_variable Changed;
        std::unique_ptr<char[]> Ring;
        size_t Head = 0;     // the oldest byte held
        size_t Size = 0;     // the bytes held, the piece in the device among them
        size_t InFlight = 0; // the piece from Head that the device's Write has
        bool Writing = false;
        // The thread sleeps until bytes come: only then does a Put wake it.
        bool Idle = false;
        bool Stop = false;
        bool Ended = false;
        uint64_t Dropped = 0;
        QORDEVICE* Device = nullptr;
        bool WriteNow = false;
        // The records waiting, as [start, end) in bytes ever queued, and
        // the bytes ever handed to the device.
        std::deque<std::pair<uint64_t, uint64_t>> Records;
        uint64_t Queued = 0;
        uint64_t Written = 0;
        size_t Waiting() const { return Size - InFlight; }
    };
    static void Run(std::shared_ptr<STATE> state);
    // The record of the running thread (null when none runs).
    std::shared_ptr<STATE> Current() const;

    mutable std::mutex StateLock; // guards State, the pointer
    std::shared_ptr<STATE> State;
    std::shared_ptr<SPARE> const Spare = std::make_shared<SPARE>();
    std::thread Thread;
};
