// A scratch folder for a benchmark's files, and a stream of printable
// lines to feed a terminal.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace benchsupport {

// A folder of this process's own (0700) under /tmp, removed with what it
// holds when the program ends.
class SCRATCHFOLDER {
public:
    explicit SCRATCHFOLDER(char const* name)
    {
        std::string templ = std::string("/tmp/qor-bench-") + name + "-XXXXXX";
        if (mkdtemp(templ.data()))
            Path = templ;
    }
    ~SCRATCHFOLDER()
    {
        std::error_code ec;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ec);
    }
    SCRATCHFOLDER(SCRATCHFOLDER const&) = delete;
    SCRATCHFOLDER& operator=(SCRATCHFOLDER const&) = delete;
    std::string Path;
};

// bytes of lines of random printable characters (0 to 79 of them, CR LF
// after each), the same for a seed.
inline std::string RandomLines(size_t bytes, unsigned seed = 64)
{
    std::mt19937 rng(seed);
    std::string out, line;
    out.reserve(bytes);
    while (out.size() < bytes) {
        line.assign(rng() % 80, ' ');
        for (char& c : line)
            c = static_cast<char>(0x21 + rng() % 94);
        out += line + "\r\n";
    }
    out.resize(bytes);
    return out;
}

} // namespace benchsupport
