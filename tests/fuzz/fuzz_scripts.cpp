// Scripts: command lines through the lookup and the splitting, scrambled
// script bytes through the reader, include graphs through the include
// step; the invariants are those of tests/program/scripting/scriptfuzz.h
// (the argument block's bounds and pointers, the reader as the writer's
// inverse, the include step's end and size bound).
#include "tests/program/scripting/scriptfuzz.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (!scriptfuzz::Body(data, size))
        abort();
    return 0;
}
