// Peers of the serial-line tests: a pair of pseudo terminals joined by
// socat (a null-modem cable), and the scripted modem (scriptedmodem.py) on
// a pseudo terminal of its own.
#pragma once

#include "tests/support/testutil.h"

#include <string>
#include <sys/types.h>

namespace linepeer {

// socat pty,raw,echo=0,link=<dir>/a pty,raw,echo=0,link=<dir>/b.
class PTYPAIR {
public:
    PTYPAIR();
    ~PTYPAIR();
    bool Running() const { return Pid > 0; }
    // The end the device opens, and the far end.
    std::string A() const { return Folder.file("a"); }
    std::string B() const { return Folder.file("b"); }
    // The far end opened raw and non-blocking (once; closed with the pair).
    int Far();
    // Reads from the far end until want bytes came or ms passed.
    std::string ReadFar(size_t want, int ms);
    bool WriteFar(std::string const& data);

private:
    testutil::TempDir Folder;
    pid_t Pid = -1;
    int FarFd = -1;
};

class MODEM {
public:
    MODEM();
    ~MODEM();
    bool Running() const { return Pid > 0 && !Path.empty(); }
    // The modem's line, for the device.
    std::string const& Line() const { return Path; }
    // Sends a control line ("RING") to the modem.
    void Control(std::string const& line);
    // Waits until the modem's log holds text; false after ms.
    bool WaitLog(std::string const& text, int ms);
    std::string Log();

private:
    void Drain(int ms);
    pid_t Pid = -1;
    int In = -1;
    int Out = -1;
    std::string Path;
    std::string Logged;
};

} // namespace linepeer
