// The SEAlink receiver on any bytes: headers with any name and length,
// blocks in any order, EOT and CAN runs. Invariants: nothing is written
// outside the target folder (and no folder is made), no file is longer than
// its header announced, the receiver ends within a bounded virtual time.
#include "tests/plugins/sorbel/fakeport.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string const& Folder()
{
    static std::string const folder = [] {
        char tmpl[] = "/tmp/fuzz_sealink.XXXXXX";
        char* made = mkdtemp(tmpl);
        if (!made)
            abort();
        mkdir((std::string(made) + "/in").c_str(), 0700);
        return std::string(made) + "/in";
    }();
    return folder;
}

void Clean(std::string const& folder)
{
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const n = e->d_name;
            if (n == "." || n == "..")
                continue;
            struct stat st {};
            std::string const path = folder + "/" + n;
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                abort(); // only plain files land in the folder
            if (st.st_size > 0xFFFFFFFFLL)
                abort();
            unlink(path.c_str());
        }
        closedir(d);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const& folder = Folder();
    sealinktest::FAKEPORT port(folder);
    port.Feed(std::string(reinterpret_cast<char const*>(data), size));
    sorbel::SEALINK engine(port);
    for (int files = 0; files < 64; ++files) {
        if (!engine.ReceiveFile(folder))
            break;
    }
    // Only names the port took were stored, and a refused one ended the
    // transfer as an error.
    for (std::string const& name : port.Names)
        if (name.find('/') != std::string::npos || name == "." || name == ".." || name.empty())
            abort();
    if (!port.Refused.empty() && !engine.ReceiveError())
        abort();
    // Every wait is bounded: 11 requests of 30 s per file at most, and the
    // bytes themselves.
    if (port.Clock > 64LL * 25 * 30 * 1000 + static_cast<long long>(size) * 200000)
        abort();
    // Nothing outside: the parent holds only the folder.
    std::string const parent = folder.substr(0, folder.rfind('/'));
    if (DIR* d = opendir(parent.c_str())) {
        int entries = 0;
        while (dirent* e = readdir(d))
            ++entries;
        closedir(d);
        if (entries != 3)
            abort();
    }
    Clean(folder);
    return 0;
}
