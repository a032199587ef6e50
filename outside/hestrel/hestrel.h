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
// host under the name the program gave it in that folder (CheckPath, which
// confines the name and decides about an existing file), written through
// the host's file access and kept (AfterTransfer). A file cut off stays in
// the private folder, which goes with the transfer. A name the host
// refuses, or the program's own failure, ends the transfer: the sender is
// cancelled (eight CANs) instead of being left sending.
//
// A lost connection: what came before it still reaches the program, whose
// input then ends; a file that arrived whole (its announced size, the
// program past its end) is kept, and the transfer succeeds when the
// program ended with success.
//
// Cancel kills the program and sends eight CANs.
//
// X- and Ymodem uploads: a receiver asks for the first block every ten
// seconds or so; when its request came before the upload (it went to the
// terminal), nothing arrives in the first moment, and a NUL byte makes it
// ask again at once.
//
// Options: Xmodem binary both ways (one file, named by the host); Ymodem
// and Zmodem several files up, the sender's names down. Zmodem's triggers:
// ZRQINIT "**\x18B00" starts a download, ZRINIT "**\x18B01" an upload; the
// trigger goes back to the input for the program to see.
#pragma once

#include "plugins/xfr/transferframe.h"

#include <set>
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
        std::string Path;  // the local file (sending) or the entry of the private folder ("": none)
        long long Size = 0;
        long long Announced = -1; // the size the sender gave, -1 none
        bool Started = false;
    };
    enum { PLACE_DONE, PLACE_SKIPPED, PLACE_FAILED, PLACE_REFUSED };
    bool Send(std::vector<std::string>& names);
    bool Receive(std::vector<std::string>& names);
    // Ends the current file in the window; whole: it arrived. A file not
    // whole (cancelled, cut off) or not kept (refused, skipped, not stored)
    // ends without a summary.
    void EndFile(FILE_& f, bool whole, bool kept = true);
    // Hands the received file entry (of the private folder) to the host as
    // proposed: its name confined, written through the file access, kept.
    // PLACE_SKIPPED: the host skips it (no error).
    int Place(std::string const& entry, std::string const& proposed);
    // The entries of the private folder not in seen (added to it).
    std::vector<std::string> NewEntries(std::set<std::string>& seen) const;
    // Whether the host cancels because the connection was lost.
    bool LineLost() const { return BreakState.load() == XFRCANCEL_LINELOST; }
    // Whether a line of the program's standard error is its own message
    // ("rz: cannot open ..."), shown in the window.
    bool IsProgramError(std::string const& line) const;
    void Cancelled();

    int Id;
    XFRCOUNTER64 Counter{0};
    std::string Folder; // the private folder of a receive
};
