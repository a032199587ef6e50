// A TCP device's connect worker: the thread that makes a connection (the
// name lookup, the connect, a handshake, a question to the user) while the
// main thread goes on, and how it is ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CONNECTWORKER {
public:
    CONNECTWORKER() = default;
    CONNECTWORKER(CONNECTWORKER const&) = delete;
    CONNECTWORKER& operator=(CONNECTWORKER const&) = delete;

    // Starts the work on a thread of its own. The work holds what it uses
    // (its connection record, the state it shares with the device): the
    // thread may be left to end by itself.
    void Start(std::function<void()> work);

    // Ends the work: drop (what makes a connect or a handshake give up) is
    // called until the work is over, since a drop that comes before the
    // connect has begun is not seen by it; the thread is then joined. A
    // worker still busy after four seconds (waiting for a name server, or
    // for the user's answer) is left to end by itself, with its share of
    // the state, and this module's code stays loaded for it: false.
    bool End(std::function<void()> const& drop);

private:
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Cv;
    bool Done = false;
};
