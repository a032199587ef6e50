// libFuzzer entry for what a transfer takes from the far end as text: the
// confinement of a received file name (the name proper only, never a
// separator, "." or "..", control characters or more than 255 bytes) and
// the progress lines of the transfer programs.
#include "outside/xfrchild/xfrchild.h"
#include "program/session/filetransfer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const name = FILETRANSFER::ConfineName(text.c_str());
    if (!name.empty()) {
        Check(name.size() <= 255);
        Check(name != "." && name != "..");
        for (unsigned char c : name)
            Check(c >= 0x20 && c != 0x7F && c != '/' && c != '\\');
        // Confining again changes nothing.
        Check(FILETRANSFER::ConfineName(name.c_str()) == name);
    }
    long long done = -1, total = -1;
    // A progress line is read only where its prefix is.
    if (XfrProgress(text, "Bytes received:", &done, &total))
        Check(text.find("Bytes received:") != std::string::npos);
    return 0;
}
