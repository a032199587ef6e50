// A line for the SEAlink engine without a session: received bytes come from
// a script (and from a responder that answers what the engine sent), sent
// bytes are kept, and time is virtual: a wait with nothing to read moves
// the clock on by its length, so every time-out runs at once.
#pragma once

#include "plugins/sorbel/sealinkengine.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sealinktest {

class FAKEPORT : public sorbel::PORT {
public:
    explicit FAKEPORT(std::string folder = ".") : Folder(std::move(folder)) {}

    // Bytes to receive.
    void Feed(std::string const& bytes) { In.insert(In.end(), bytes.begin(), bytes.end()); }
    // Called with each complete block (its number) and each EOT (-1) the
    // engine sends; it may Feed an answer.
    std::function<void(int)> Responder;

    // Bytes that arrive once the clock reaches the time given.
    void FeedAt(long long ms, std::string const& bytes) { Later.emplace_back(ms, bytes); }

    int Get(int ms) override
    {
        for (auto it = Later.begin(); it != Later.end();) {
            if (it->first <= Clock) {
                Feed(it->second);
                it = Later.erase(it);
            } else {
                ++it;
            }
        }
        if (!In.empty()) {
            uint8_t const c = static_cast<uint8_t>(In.front());
            In.pop_front();
            return c;
        }
        Clock += ms > 0 ? ms : 1;
        return -1;
    }
    void Put(char const* data, size_t len) override { Pending.append(data, len); }
    void Flush() override
    {
        Out += Pending;
        Scan += Pending;
        Pending.clear();
        ScanOut();
    }
    void Purge(int ms) override
    {
        In.clear();
        Clock += ms;
    }
    bool Cancelled() override { return false; }
    long long NowMs() override { return Clock; }
    void Sleep(int ms) override { Clock += ms; }
    void Event(int event, unsigned long long value) override { Events.push_back(event); }
    void Info(std::string const& line) override { Lines.push_back(line); }
    void Error(std::string const& line) override { Lines.push_back("error: " + line); }
    // As the host does: only a plain name of the folder is taken.
    int Target(std::string const& name, time_t, std::string& path) override
    {
        bool plain = !name.empty() && name != "." && name != ".." && name.size() <= 255;
        for (unsigned char c : name)
            plain = plain && c >= 0x20 && c != 0x7F && c != '/' && c != '\\';
        if (!plain) {
            Refused.push_back(name);
            return TARGET_REFUSED;
        }
        Names.push_back(name);
        path = Folder + "/" + name;
        return TARGET_OK;
    }
    void Kept(std::string const& path) override { KeptFiles.push_back(path); }

    std::string Folder;
    std::deque<char> In;
    std::vector<std::pair<long long, std::string>> Later;
    std::string Out, Pending;
    long long Clock = 0;
    std::vector<int> Events;
    std::vector<std::string> Lines, Names, KeptFiles, Refused;

private:
    // Finds the blocks (CRC or checksum) and EOTs in what was sent.
    void ScanOut()
    {
        size_t at = 0;
        while (at < Scan.size()) {
            uint8_t const c = static_cast<uint8_t>(Scan[at]);
            if (c == sorbel::SEALINK::EOT) {
                ++at;
                if (Responder)
                    Responder(-1);
                continue;
            }
            if (c != sorbel::SEALINK::SOH) {
                ++at;
                continue;
            }
            size_t const need = Checksum ? 132 : 133;
            if (Scan.size() - at < need)
                break;
            int const n = static_cast<uint8_t>(Scan[at + 1]);
            at += need;
            if (Responder)
                Responder(n);
        }
        Scan.erase(0, at);
    }

public:
    bool Checksum = false; // the engine sends checksummed blocks
private:
    std::string Scan;
};

} // namespace sealinktest
