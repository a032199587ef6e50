// libFuzzer entry for what a transfer takes from the far end as text: the
// confinement of a received file name (a name is taken as it stands or not
// at all: one part, never a separator, "." or "..", control characters or
// more than 255 bytes; a refusal always has its reason), the name as the
// window shows it (no control characters), what the terminal and the logs
// get of any peer text (VisibleText: nothing that steers a terminal, C1
// controls in UTF-8 included; a second pass changes nothing), the
// progress lines of the transfer programs, and the mend of Kermit packets
// on the line (in pieces as at once; nothing lost or added but the
// extended form's three characters per packet mended).
#include "outside/jorvane/kermitframe.h"
#include "outside/xfrchild/xfrchild.h"
#include "program/session/filetransfer.h"
#include "tests/fuzz/fuzzcheck.h"
#include "velmot/core/encodings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    FILETRANSFER::NAMEFAULT fault = FILETRANSFER::NAMEFAULT::NONE;
    std::string const name = FILETRANSFER::ConfineName(text.c_str(), &fault);
    Check(name.empty() == (fault != FILETRANSFER::NAMEFAULT::NONE));
    for (unsigned char c : FILETRANSFER::ShownName(text.c_str()))
        Check(c >= 0x20 && c != 0x7F);
    std::string const shown = VisibleText(text);
    Check(VisibleText(shown) == shown);
    for (size_t i = 0; i < shown.size(); ++i) {
        unsigned char const c = static_cast<unsigned char>(shown[i]);
        Check(c >= 0x20 && c != 0x7F);
        unsigned char const next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
        Check(!(c == 0xC2 && next >= 0x80 && next <= 0x9F));
    }
    if (!name.empty()) {
        Check(name == std::string(text.c_str()));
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
    KERMITFRAME whole, pieces;
    std::string once, split;
    whole.Take(text.data(), text.size(), once);
    whole.Quiet(once, true);
    size_t const piece = size > 0 ? data[0] % 7 + 1 : 1;
    for (size_t at = 0; at < size; at += piece)
        pieces.Take(text.data() + at, std::min(piece, size - at), split);
    pieces.Quiet(split, true);
    Check(once == split);
    Check(once.size() == text.size() + 3 * static_cast<size_t>(whole.Mended()));
    Check(whole.Mended() > 0 || once == text);
    return 0;
}
