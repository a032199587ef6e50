// The body of the scripts' fuzz target (tests/fuzz/fuzz_scripts.cpp), also
// run as an ordinary test over inputs the test makes: command lines through
// the lookup and the splitting, bytes through the scrambled form's reader,
// and include graphs of up to eight files through the include step.
// Invariants beyond "no crash": the argument block's bounds and pointers,
// the reader as the inverse of the writer, the include step's end and
// bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scriptfuzz {
// Runs one input; false when an invariant broke (the fuzzer aborts then).
bool Body(uint8_t const* data, size_t size);
} // namespace scriptfuzz
