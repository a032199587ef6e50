// The screen the fuzz targets over the terminal share: a VIO joined to its
// scroll-back buffer as a session joins them, and the answers to the
// screen's assertion questions while fuzzing.
#pragma once

#include "program/screen/scrollback.h"
#include "program/screen/vio.h"
#include "velmot/core/logit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzscreen {

// Every question is answered "go on": the fuzzer looks for crashes and
// its own checks, not for the assertions' dialogs.
inline bool GoOn(char const*, char const*)
{
    return true;
}

// As GoOn, but a broken end cell (reported as "lastcell...") is a finding.
inline bool NoBrokenCells(char const*, char const* question)
{
    if (question && std::strstr(question, "lastcell")) {
        fprintf(stderr, "broken end cell: %s\n", question);
        abort();
    }
    return true;
}

// Installs the answer once per process.
inline void Answer(bool (*hook)(char const*, char const*))
{
    static bool const hooked = (SetAssertQuestionHook(hook), true);
    (void)hooked;
}

struct SCREEN {
    SCROLLBACKBUFFER Buffer;
    VIO Screen{nullptr, &Buffer};
    // lines < 0 leaves the buffer without scroll-back.
    explicit SCREEN(int lines)
    {
        Buffer.AttachScreen(&Screen);
        if (lines >= 0)
            Buffer.MakeScrollback(lines, nullptr);
    }
    SCREEN(SCREEN const&) = delete;
    SCREEN& operator=(SCREEN const&) = delete;
};

} // namespace fuzzscreen
