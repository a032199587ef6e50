// The texts of the scp record protocol that need no connection: reading the
// control records a sending scp writes, checking the names they carry, and
// building the remote command lines. Shared by the plug-in, its tests and
// its fuzz target.
#pragma once

#include <cstdint>
#include <string>

namespace dorvix {

// One control record, its "\n" removed.
struct RECORD {
    char Kind = 0;            // 'T', 'C' or 'D'
    unsigned Mode = 0;        // C, D: the four octal digits
    uint64_t Size = 0;        // C: the file's size
    int64_t MTime = 0;        // T: seconds
    int64_t ATime = 0;
    std::string Name;         // C, D
};

// Reads a "T", "C" or "D" record; on failure error holds the protocol
// error's text ("bad mode", "size not present", ...).
bool ParseRecord(std::string const& line, RECORD& rec, std::string& error);

// Whether a name a sender gives may be created in the target folder: no
// empty name, ".", "..", and no "/" in it.
bool SafeName(std::string const& name);

// Whether a name the sender gives at the top of a download is the one
// that was asked for: the requested path's last part, or a name its
// pattern matches.
bool RequestedName(std::string const& requested, std::string const& name);

// A word for a POSIX shell: in single quotes, each "'" as '\''.
std::string ShellQuote(std::string const& text);
// A remote path for the shell: quoted, a leading "~/" (or "~") left out
// of the quotes so that the shell still expands it.
std::string ShellPath(std::string const& path);

// The line of "EXECRAW Open": the scp command run by /bin/sh -c, each
// path quoted for both shells.
std::string RemoteCommand(std::string const& prefix, char const* mode, std::string const& path);

// The base name of a path ("/" and "\\" both end folders).
std::string BaseName(std::string const& path);

} // namespace dorvix
