#include "tests/velmot/channels/isdntest.h"

#include "platform/services/bundle.h"
#include "platform/services/folders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace isdntest {

void UseSimulator()
{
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
        if (NowMs() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> FromHex(std::string const& hex)
{
    std::vector<uint8_t> out;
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
    std::vector<char> answer(1 << 20);
    Fn(command.c_str(), answer.data(), static_cast<int>(answer.size()));
    return answer.data();
}

void SIM::Must(std::string const& command)
{
    std::string const answer = Control(command);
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
        words >> p.Appl >> p.Name >> hex;
        p.Bytes = FromHex(hex);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<uint8_t> SIM::Last(std::string const& name)
{
    std::vector<PUT> const log = Log();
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
        unsigned id = 0;
        while (ids >> id)
            ApplId = std::max(ApplId, id);
    }
}

CHANNEL::~CHANNEL()
{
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

} // namespace isdntest
