// The TN3270 host simulator (tn3270host.py) as a child process of a test.
#pragma once

#include "tests/support/hostprocess.h"

namespace farrondtest {

class HOSTPROCESS : public testutil::HOSTPROCESS {
public:
    explicit HOSTPROCESS(std::vector<std::string> const& args = {})
        : testutil::HOSTPROCESS("outside/farrond/tn3270host.py", args)
    {
    }
};

} // namespace farrondtest
