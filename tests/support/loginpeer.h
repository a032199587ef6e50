// A scripted Telnet login on the loopback device (telnetlogin.py beside
// this file): "login: ", "Password: " without echo, a welcome line. The
// test starts it on a port the system chooses and reads back every login
// attempt it saw (library qortestlogin).
#pragma once

#include "tests/support/testutil.h"
#include "tests/support/xserver.h"

#include <string>
#include <vector>

namespace loginpeer {

struct ATTEMPT {
    std::string User;
    std::string Password;
    bool Ok = false;
};

class LOGINPEER {
public:
    // Starts the server for this user and password on 127.0.0.1 (or ::1);
    // false when it did not say its port within 10 s. It ends by itself
    // timeoutSeconds after its start, or with this object.
    bool Start(std::string const& user, std::string const& password, bool v6 = false, int timeoutSeconds = 120);
    int Port() const { return PortNo; }
    // The attempts so far, in order (texts as received, bytes 0 to 255).
    std::vector<ATTEMPT> Attempts() const;
    // The welcome line a good login gets.
    static std::string Welcome(std::string const& user) { return "Welcome to the test host, " + user + "."; }
    // The script, for tests that start it themselves (the e2e suite).
    static std::string Script();

private:
    testutil::TempDir Dir;
    xtest::Child Server;
    int PortNo = 0;
};

} // namespace loginpeer
