// The answer of a device command that comes later.
//
// A caller that waits on a thread other than the main thread (a script's
// devicecontrol) passes a std::shared_ptr<DEVICEREPLY>* as the fourth
// argument of QORDEVICE::HandleDeviceCommand (slot 30). A device whose
// command waits for a far end (the ISDN device's supplementary services)
// then writes kPending into the answer at once, keeps its own copy of the
// pointer and calls Finish, from any thread, once the command has ended;
// the caller waits for Done and takes Answer. Every other command and
// every other device answers in the buffer as always and leaves the reply
// alone. With a null fourth argument a device answers in the buffer,
// waiting if it must.
#pragma once

#include "velmot/core/osyssync.h"

#include <mutex>
#include <string>

class DEVICEREPLY {
public:
    static constexpr char const kPending[] = "##PENDING##";

    // The answer, then Done posted; only the first call counts.
    void Finish(std::string const& answer)
    {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (Finished)
                return;
            Finished = true;
            Text = answer;
        }
        Done.Post();
    }
    std::string Answer() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Text;
    }

    EVENTSEM Done;

private:
    mutable std::mutex Lock;
    bool Finished = false;
    std::string Text;
};
