// SORBEL: the transfer protocol SEAlink (id 3) on the program's transfer
// frame. It moves batches of files over the session's byte stream with the
// SEAlink engine (sealinkengine.h); the frame gives it the thread, the
// window, the cancel handshake and the line.
//
// Option letters (the options pane's check boxes): 'o' Overdrive off, 'f'
// sliding window off, 'd' the detailed message level.
//
// Test hook: the environment variable QOR_SEALINK_SECOND_MS, read when a
// transfer starts, gives the length of one of the protocol's seconds in
// milliseconds (every wait of the protocol shrinks with it).
#pragma once

#include "plugins/sorbel/sealinkengine.h"
#include "plugins/xfr/transferframe.h"

#include <string>
#include <vector>

class SORBEL final : public TRANSFERFRAME, private sorbel::PORT {
public:
    SORBEL(SUBSYSINITDATA const& init, int sub);

    int Upload(char const* options, int count, char const** names, signed char automatic) override;
    int Download(char const* options, int count, char const** names, signed char automatic) override;

    // The flag bits an option text adds.
    static int OptionFlags(char const* options);

protected:
    bool Run(int flags, std::vector<std::string>& names) override;

private:
    // sorbel::PORT: the session's line and the host's window.
    int Get(int ms) override;
    void Put(char const* data, size_t len) override;
    void Flush() override { flushmo(); }
    void Purge(int ms) override;
    bool Cancelled() override;
    long long NowMs() override;
    void Sleep(int ms) override;
    void Event(int event, unsigned long long value) override { progress(event, value); }
    void Info(std::string const& line) override { vfile("%s", line.c_str()); }
    void Error(std::string const& line) override { zperr("%s", line.c_str()); }
    int Target(std::string const& name, time_t mtime, std::string& path) override;
    void Kept(std::string const& path) override { aftertransfer(path.c_str(), 1); }

    sorbel::SEALINK Engine{*this};
};
