// HESTREL: the transfer protocols X-, Y- and Zmodem (ids 0, 1, 2) over
// Debian's lrzsz, on the program's transfer frame.
//
// A transfer runs one lrzsz program (sx/sb/sz to send, rx/rb/rz to
// receive) by argument vector, its standard input and output on a socket
// pair whose bytes the frame's thread pumps to and from the session's
// connection; its progress lines (standard error, "-vv") become the
// transfer window's events.
//
// Receiving runs rx/rb/rz in restricted mode in a fresh private folder,
// never the download folder: each file that arrived whole is handed to the
// host (CheckPath, which confines its name and decides about an existing
// file), written through the host's file access and kept (AfterTransfer).
// A file cut off stays in the private folder, which goes with the
// transfer.
//
// Cancel kills the program and sends eight CANs.
//
// Options: Xmodem binary both ways (one file, named by the host); Ymodem
// and Zmodem several files up, the sender's names down. Zmodem's triggers:
// ZRQINIT "**\x18B00" starts a download, ZRINIT "**\x18B01" an upload; the
// trigger goes back to the input for the program to see.
#pragma once

#include "plugins/xfr/transferframe.h"

#include <string>
#include <vector>

class HESTREL final : public TRANSFERFRAME {
public:
    HESTREL(SUBSYSINITDATA const& init, int sub);

    // The programs of a protocol (0 X, 1 Y, 2 Z), sending and receiving.
    static char const* SendProgram(int id);
    static char const* ReceiveProgram(int id);

protected:
    bool Run(int flags, std::vector<std::string>& names) override;

private:
    struct FILE_ {
        std::string Name;  // as the program names it
        std::string Path;  // the local file (sending) or the file in the private folder
        long long Size = 0;
        long long Announced = -1; // the size the sender gave, -1 none
        bool Started = false;
    };
    bool Send(std::vector<std::string>& names);
    bool Receive(std::vector<std::string>& names);
    // Ends the current file in the window; whole: it arrived.
    void EndFile(FILE_& f, bool whole);
    // Hands a received file to the host: its name confined, written
    // through the file access, kept.
    bool Place(FILE_ const& f, std::string const& target, bool targetIsFile);
    void Cancelled();

    int Id;
    XFRCOUNTER64 Counter{0};
    std::string Folder; // the private folder of a receive
};
