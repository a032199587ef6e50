// The fuzz targets' invariant check: a broken invariant aborts, which the
// fuzzer (and the corpus replay in the test binaries) reports as a crash
// with the input that caused it.
#pragma once

#include <cstdlib>

namespace fuzztest {

inline void Check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace fuzztest

using fuzztest::Check;
