// The fake 5250 host (host5250.py) as a child process of a test.
#pragma once

#include "tests/support/hostprocess.h"

namespace peltratest {

class HOSTPROCESS : public testutil::HOSTPROCESS {
public:
    explicit HOSTPROCESS(std::vector<std::string> const& args = {})
        : testutil::HOSTPROCESS("plugins/peltra/host5250.py", args)
    {
    }
};

} // namespace peltratest
