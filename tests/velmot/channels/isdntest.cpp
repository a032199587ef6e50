/*
 * Test support for the ISDN channel. It loads the CAPI simulator from the plug-in folder's
 * CAPI2032.so and drives it through a single text control function. Each ISDNIO is wrapped in a
 * CHANNEL whose info and data callbacks record into buffers guarded by one mutex. WaitFor gives
 * bounded polling, and JOINED gives threads that are always joined. DataCallBusyAndCharge ties
 * these together: it sets up controllers and numbers in the simulator, connects two channels,
 * sends data both ways from two threads, posts charge units and checks a busy line.
 */
#include "tests/velmot/channels/isdntest.h"

#include "platform/services/bundle.h"
#include "platform/services/folders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <atomic>

#include <gtest/gtest.h>

namespace isdntest {

void UseSimulator()
{
    // Overwrites any earlier value of the variable.
    setenv("QOR_CAPI_BACKEND", "sim", 1);
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WaitFor(std::function<bool()> const& cond, int ms)
{
    long long const until = NowMs() + ms;
    while (!cond()) {
        // At the deadline cond is asked once more and its answer returned, so a condition that
        // came true during the last 2 ms sleep still counts.
        if (NowMs() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

JOINED::JOINED(std::function<void()> work, std::function<void()> unblock)
    : Unblock(std::move(unblock)), Thread([this, w = std::move(work)] {
          w();
          Finished.store(true);
      })
{
}

void JOINED::Join()
{
    if (!Thread.joinable())
        return;
    // Unblock runs only while the work is still going; a second Join does nothing because the
    // thread is no longer joinable.
    if (Unblock && !Finished.load())
        Unblock();
    Thread.join();
}

std::vector<uint8_t> FromHex(std::string const& hex)
{
    std::vector<uint8_t> out;
    // Takes two characters at a time; an odd trailing character is ignored, and a non-hex pair
    // makes stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(std::vector<uint8_t> const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

SIM::SIM()
{
    // The same library the channels load: the state is shared.
    std::string const path = plat::PlugInsFolder() + "/CAPI2032.so";
    // If the library or CAPISIM_Control is missing, Fn stays null and every Control answers ERROR
    // no simulator.
    Lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Lib)
        Fn = reinterpret_cast<int (*)(char const*, char*, int)>(dlsym(Lib, "CAPISIM_Control"));
}

SIM::~SIM()
{
    if (Lib)
        dlclose(Lib);
}

std::string SIM::Control(std::string const& command)
{
    if (!Fn)
        return "ERROR no simulator";
    // The answer is read as a C string from a 1 MiB buffer, so it ends at the first NUL the
    // function wrote.
    std::vector<char> answer(1 << 20);
    Fn(command.c_str(), answer.data(), static_cast<int>(answer.size()));
    return answer.data();
}

void SIM::Must(std::string const& command)
{
    std::string const answer = Control(command);
    // A failed ASSERT in this void function returns from Must only; the calling test goes on
    // running, marked as failed.
    ASSERT_EQ(answer.compare(0, 2, "OK"), 0) << command << " -> " << answer;
}

std::vector<SIM::PUT> SIM::Log()
{
    std::vector<PUT> out;
    std::istringstream in(Control("log"));
    std::string line;
    std::getline(in, line); // "OK"
    while (std::getline(in, line)) {
        std::istringstream words(line);
        PUT p;
        std::string hex;
        // Each further line is read as application, name and hex bytes, separated by white space.
        words >> p.Appl >> p.Name >> hex;
        p.Bytes = FromHex(hex);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<uint8_t> SIM::Last(std::string const& name)
{
    std::vector<PUT> const log = Log();
    // Walks the log from the end, so the newest message of that name wins.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->Name == name)
            return it->Bytes;
    }
    return {};
}

long long SIM::Stat(unsigned appl, std::string const& key)
{
    std::string const answer = Control("stats " + std::to_string(appl));
    size_t const at = answer.find(" " + key + "=");
    if (at == std::string::npos)
        return -1;
    // key.size() + 2 skips the leading space and the =; for key sent in "OK sent=5 received=3",
    // stoll reads "5 received=3" and stops at the space, giving 5.
    return std::stoll(answer.substr(at + key.size() + 2));
}

CHANNEL::CHANNEL(SIM* sim, char const* ourId, char const* callType, char const* parm, bool collect)
    : Io_(std::make_unique<ISDNIO>(ourId, callType, parm))
{
    Io_->SetInfoFunction(&CHANNEL::Info, this);
    if (collect)
        Io_->SetDataFunction(&CHANNEL::Data, this);
    if (sim) {
        std::istringstream ids(sim->Control("appls"));
        std::string word;
        ids >> word;
        // The first word is the status; the largest of the ids that follow is taken, so "OK 1 3 4"
        // gives 4; without sim, ApplId stays 0.
        unsigned id = 0;
        while (ids >> id)
            ApplId = std::max(ApplId, id);
    }
}

CHANNEL::~CHANNEL()
{
    // The channel ends first, while Lock and the recorders its callbacks write into still exist.
    Io_.reset();
}

int CHANNEL::Info(void* self, char const* text)
{
    auto* c = static_cast<CHANNEL*>(self);
    std::string const t = text ? text : "";
    {
        std::lock_guard<std::mutex> guard(c->Lock);
        c->InfoTexts.push_back(t);
    }
    // OnRing is called outside Lock, so it may call Infos; its return becomes the callback's
    // answer, and every other text gets 0.
    if (t.compare(0, 5, "RING ") == 0 && t.compare(0, 10, "RING FROM ") == 0 && c->OnRing)
        return c->OnRing(t);
    return 0;
}

void CHANNEL::Data(void* self, char const* data, int len)
{
    auto* c = static_cast<CHANNEL*>(self);
    std::lock_guard<std::mutex> guard(c->Lock);
    c->Bytes.append(data, static_cast<size_t>(len));
}

std::vector<std::string> CHANNEL::Infos()
{
    std::lock_guard<std::mutex> guard(Lock);
    return InfoTexts;
}

bool CHANNEL::WaitInfo(std::string const& prefix, int ms)
{
    return WaitFor(
        [&] {
            for (auto const& t : Infos()) {
                // Matches any text recorded so far, including texts that came before the call.
                if (t.compare(0, prefix.size(), prefix) == 0)
                    return true;
            }
            return false;
        },
        ms);
}

std::string CHANNEL::Received()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Bytes;
}

size_t CHANNEL::ReceivedSize()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Bytes.size();
}

bool CHANNEL::WaitReceived(size_t bytes, int ms)
{
    return WaitFor([&] { return ReceivedSize() >= bytes; }, ms);
}

void DataCallBusyAndCharge(SIM& sim, std::string const& suffix, size_t size)
{
    sim.Must("controllers 2");
    sim.Must("msn 1 100|200");
    sim.Must("msn 2 300");
    std::string const line1 = "1" + suffix + " 0", line2 = "2" + suffix + " 0";
    auto channel = [&](char const* own, std::string const& parm) {
        auto c = std::make_unique<CHANNEL>(&sim, own, "DATA", parm.c_str());
        EXPECT_TRUE((*c)->IsUpAndRunning()) << (*c)->GetInfo("LASTERRORSTRING").Buf();
        return c;
    };
    auto a = channel("100", line1);
    auto b = channel("200", line1);

    // b answers once it listens.
    std::atomic<bool> accepted{false};
    // If the accept has not returned by the time of the Join, DropAccept ends it, so the join
    // cannot hang.
    JOINED answer([&] { accepted = (*b)->AcceptCall(); }, [&] { (*b)->DropAccept(); });
    // a dials only after b's listen shows in the simulator's stats for b's application, so the
    // call does not arrive before b listens.
    WaitFor([&] {
        std::string const s = sim.Control("stats " + std::to_string(b->Appl()));
        return s.find("listen1=") != std::string::npos && s.find(",0x0") == std::string::npos;
    }, kWaitMs);
    bool const called = (*a)->MakeCall("200");
    // An accept that has not ended by then is dropped.
    WaitFor([&] { return answer.Done(); }, kWaitMs);
    answer.Join();
    ASSERT_TRUE(called && accepted) << (*a)->GetInfo("LASTERRORSTRING").Buf() << " " << sim.Control("calls");

    // Data both ways.
    std::mt19937 rnd(7);
    std::string ab(size, '\0'), ba(size, '\0');
    for (char& c : ab)
        c = static_cast<char>(rnd());
    for (char& c : ba)
        c = static_cast<char>(rnd());
    auto send = [](CHANNEL& from, std::string const& data) {
        // Writes in pieces of at most 3000 bytes; any failed DevWrite ends the send with false.
        for (size_t at = 0; at < data.size(); at += 3000) {
            if (!from->DevWrite(data.data() + at, static_cast<int>(std::min<size_t>(3000, data.size() - at))))
                return false;
        }
        return true;
    };
    bool sentA = false, sentB = false;
    {
        JOINED ta([&] { sentA = send(*a, ab); });
        JOINED tb([&] { sentB = send(*b, ba); });
    }
    EXPECT_TRUE(sentA && sentB);
    ASSERT_TRUE(b->WaitReceived(size, 30000)) << b->ReceivedSize();
    ASSERT_TRUE(a->WaitReceived(size, 30000)) << a->ReceivedSize();
    EXPECT_TRUE(b->Received() == ab);
    EXPECT_TRUE(a->Received() == ba);

    // Charge units reach the caller.
    std::string const calls = sim.Control("calls");
    // The call id is the number at the start of the second line of the calls answer.
    int const id = atoi(calls.c_str() + calls.find('\n') + 1);
    sim.Must("charge " + std::to_string(id) + " 12");
    EXPECT_TRUE(WaitFor([&] { return (*a)->GetInfo("UNITS") == STRING("12"); }, kWaitMs));

    // Line 1 is busy for a third.
    auto c = channel("300", line2);
    EXPECT_FALSE((*c)->MakeCall("200"));
    EXPECT_EQ(atoi((*c)->GetInfo("LASTERROR").Buf()), 0x3491);

    EXPECT_TRUE((*a)->DropCall());
    EXPECT_TRUE(WaitFor([&] { return !(*b)->DevIsConnected(); }, kWaitMs));
}

} // namespace isdntest
