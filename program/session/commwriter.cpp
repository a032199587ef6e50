#include "program/session/commwriter.h"

#include "plugins/sdk/qorsubsystem.h"
#include "velmot/core/logit.h"
#include "velmot/core/osys.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

COMMWRITER::~COMMWRITER()
{
    Stop(0);
}

COMMWRITER::STATE::~STATE()
{
    if (!Ring)
        return;
    if (std::shared_ptr<SPARE> const home = Home.lock()) {
        std::lock_guard<std::mutex> guard(home->Lock);
        if (!home->Ring)
            home->Ring = std::move(Ring);
    }
}

bool COMMWRITER::Start(QORDEVICE* device, bool writeNow)
{
    Stop(0);
    if (!device)
        return false;
    auto state = std::make_shared<STATE>();
    state->Device = device;
    state->WriteNow = writeNow;
    state->Home = Spare;
    {
        std::lock_guard<std::mutex> guard(Spare->Lock);
        state->Ring = std::move(Spare->Ring);
    }
    try {
        Thread = std::thread(&COMMWRITER::Run, state);
    } catch (std::exception const&) {
        LOGIT("COMMWRITER::Start: no thread; writes go to the device at once\n");
        return false;
    }
    std::lock_guard<std::mutex> guard(StateLock);
    State = std::move(state);
    return true;
}

std::shared_ptr<COMMWRITER::STATE> COMMWRITER::Current() const
{
    std::lock_guard<std::mutex> guard(StateLock);
    return State;
}

void COMMWRITER::Halt()
{
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return;
    std::lock_guard<std::mutex> lock(state->Lock);
    state->Stop = true;
    state->Changed.notify_all();
}

bool COMMWRITER::Stop(int ms)
{
    std::shared_ptr<STATE> state;
    {
        std::lock_guard<std::mutex> guard(StateLock);
        state = std::move(State);
    }
    if (!state)
        return true;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state->Lock);
        state->Stop = true;
        state->Changed.notify_all();
        ended = state->Changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->Ended; });
    }
    if (ended) {
        Thread.join();
        return true;
    }
    // The device's Write does not return: the thread keeps its record and
    // ends when it does.
    LOGIT("COMMWRITER::Stop: the device's Write did not return; the writer thread is given up\n");
    Thread.detach();
    return false;
}

bool COMMWRITER::Put(char const* data, size_t len, bool wait, bool record)
{
    if (!data || len == 0)
        return false;
    // Kept while this call works with it, also when the queue stops meanwhile.
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return false;
    // A write longer than the queue can take goes in pieces as room comes.
    if (wait && len > LIMIT && !record) {
        for (size_t done = 0; done < len; done += LIMIT)
            if (!Put(data + done, std::min(LIMIT, len - done), true))
                return false;
        return true;
    }
    STATE& s = *state;
    std::unique_lock<std::mutex> lock(s.Lock);
    // Halted: no Write starts any more, so what comes now would never
    // reach the device.
    if (s.Stop) {
        s.Dropped += len;
        return false;
    }
    // Nothing waits and the device is not writing: what it takes at once
    // goes now (under the lock, so nothing can come between).
    // (A write the queue could not take either is dropped whole instead.)
    if (s.WriteNow && s.Size == 0 && !s.Stop && len <= LIMIT && !record) {
        long const taken = s.Device->WriteNow(data, static_cast<long>(len));
        if (taken > 0) {
            size_t const n = std::min(static_cast<size_t>(taken), len);
            data += n;
            len -= n;
            // All taken: the queue was empty and stays so, and nobody
            // waits for what did not change (the writer thread woken here
            // would only go back to sleep, a switch on every typed key).
            if (len == 0)
                return true;
        }
    }
    if (s.Waiting() + len > LIMIT) {
        // A waiting thread ends with the device.
        if (!wait || len > LIMIT ||
            !s.Changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return s.Stop || s.Waiting() + len <= LIMIT; }) ||
            s.Stop) {
            if (s.Dropped == 0 || !wait)
                LOGIT("COMMWRITER::Put: the host reads nothing; %zu bytes dropped (%zu wait)\n", len,
                      s.Waiting());
            s.Dropped += len;
            return false;
        }
    }
    if (!s.Ring)
        s.Ring.reset(new char[RING]);
    size_t const tail = (s.Head + s.Size) % RING;
    size_t const first = std::min(len, RING - tail);
    memcpy(s.Ring.get() + tail, data, first);
    memcpy(s.Ring.get(), data + first, len - first);
    s.Size += len;
    if (record)
        s.Records.emplace_back(s.Queued, s.Queued + len);
    s.Queued += len;
    // A thread that is writing finds these bytes when its Write returns;
    // one that sleeps is woken once the lock is free, so that it does not
    // wake only to wait for the lock.
    bool const wake = s.Idle;
    s.Idle = false;
    lock.unlock();
    if (wake)
        s.Changed.notify_all();
    return true;
}

void COMMWRITER::Drop()
{
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return;
    STATE& s = *state;
    std::lock_guard<std::mutex> lock(s.Lock);
    if (s.Waiting() > 0)
        LOGIT("COMMWRITER::Drop %zu bytes\n", s.Waiting());
    s.Dropped += s.Waiting();
    // The piece in the device stays until its Write returns.
    s.Size = s.InFlight;
    s.Queued = s.Written + s.InFlight;
    while (!s.Records.empty() && s.Records.back().first >= s.Queued)
        s.Records.pop_back();
    s.Changed.notify_all();
}

size_t COMMWRITER::Pending()
{
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return 0;
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->Waiting();
}

uint64_t COMMWRITER::Dropped()
{
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return 0;
    std::lock_guard<std::mutex> lock(state->Lock);
    return state->Dropped;
}

bool COMMWRITER::WaitWritten(int ms)
{
    std::shared_ptr<STATE> const state = Current();
    if (!state)
        return true;
    STATE& s = *state;
    std::unique_lock<std::mutex> lock(s.Lock);
    return s.Changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return s.Stop || (s.Waiting() == 0 && !s.Writing); });
}

void COMMWRITER::Run(std::shared_ptr<STATE> state)
{
    OSYS::InitThread();
    STATE& s = *state;
    std::unique_lock<std::mutex> lock(s.Lock);
    for (;;) {
        while (!s.Stop && s.Waiting() == 0) {
            s.Idle = true;
            s.Changed.wait(lock);
        }
        s.Idle = false;
        if (s.Stop)
            break;
        // The piece is written from where it waits: Put only adds behind
        // the bytes held, Drop keeps the piece.
        size_t n = std::min({s.Waiting(), CHUNK, RING - s.Head});
        char const* piece = s.Ring.get() + s.Head;
        // A record goes whole and alone (copied when it runs over the
        // ring's end); bytes before one go without it.
        std::string whole;
        if (!s.Records.empty()) {
            auto const [start, end] = s.Records.front();
            if (start == s.Written) {
                n = static_cast<size_t>(end - start);
                if (n > RING - s.Head) {
                    whole.assign(piece, RING - s.Head);
                    whole.append(s.Ring.get(), n - whole.size());
                    piece = whole.data();
                }
                s.Records.pop_front();
            } else {
                n = std::min(n, static_cast<size_t>(start - s.Written));
            }
        }
        s.InFlight = n;
        s.Writing = true;
        lock.unlock();
        s.Device->Write(piece, static_cast<long>(n));
        lock.lock();
        s.Writing = false;
        s.InFlight = 0;
        s.Written += n;
        s.Size -= n;
        // An empty ring starts at its front again, in pages already used.
        s.Head = s.Size == 0 ? 0 : (s.Head + n) % RING;
        s.Changed.notify_all();
    }
    s.Ended = true;
    s.Changed.notify_all();
}
