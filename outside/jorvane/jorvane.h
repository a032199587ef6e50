// JORVANE: the transfer protocol Kermit (id 4) over Debian's C-Kermit, on
// the program's transfer frame.
//
// A transfer runs "kermit -Y -i -s <files>" or "kermit -Y -i -r" by
// argument vector on a private raw pseudo-terminal that is the program's
// controlling terminal (C-Kermit refuses pipes and sockets as its line);
// the frame's thread pumps its bytes to and from the session's connection.
// C-Kermit in this mode reports no progress: the window shows the bytes
// moved on the line.
//
// Receiving runs in a fresh private folder, never the download folder,
// with the sender's path parts dropped (no name leads out of it). Only
// when the program ends with success is each file it wrote handed to the
// host under the name the sender gave it, as the program's transaction log
// tells (CheckPath refuses a name with a folder, "..", an absolute path or
// control characters, and decides about an existing file), written through
// the host's file access and kept (AfterTransfer); a transfer that fails
// leaves nothing behind, and a refused name fails it.
//
// Cancel kills the program and sends an error packet's worth of ^C.
//
// Trigger: a Send-Init packet (SOH, any length, sequence " ", type "S")
// starts a download; its bytes go back to the input for the program.
#pragma once

#include "plugins/xfr/transferframe.h"

#include <map>
#include <string>
#include <vector>

class JORVANE final : public TRANSFERFRAME {
public:
    JORVANE(SUBSYSINITDATA const& init, int sub);

protected:
    bool Run(int flags, std::vector<std::string>& names) override;

private:
    bool Send(std::vector<std::string>& names);
    bool Receive(std::vector<std::string>& names);
    // Runs the program to its end; true when it ended with success.
    bool RunProgram(std::vector<std::string> const& argv, std::string const& folder, char const* shown,
                    int direction);
    enum { PLACE_DONE, PLACE_FAILED, PLACE_REFUSED, PLACE_SKIPPED };
    // What the transaction log tells of a file in the folder.
    struct LOGGED {
        std::string Sender;    // the name the sender gave
        bool Complete = false; // it arrived whole
        bool Doubtful = false; // named twice
    };
    static std::map<std::string, LOGGED> ReadTransactions(std::string const& log);
    // Hands entry of folder to the host as proposed (PLACE_SKIPPED when
    // the host skips it: no error, and no file that came).
    int Place(std::string const& folder, std::string const& entry, std::string const& proposed, bool first);
    // The summary of a file that went: its name, its size (the first one
    // of a transfer keeps the transfer's start time).
    void FileDone(std::string const& path, long long size, bool first);
    void Cancelled();

    XFRCOUNTER64 Counter{0};
    std::string Shown; // the name the window shows while the program runs
};
