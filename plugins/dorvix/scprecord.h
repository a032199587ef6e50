// The texts of the scp record protocol that need no connection: reading the
// control records a sending scp writes, checking the names they carry, and
// building the remote command lines. Shared by the plug-in, its tests and
// its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The peer's answer to a record: a NUL byte, or a byte 1 (an error, the
// transfer goes on) or 2 (fatal) and a text line; any other first byte is
// a fatal error whose line starts with that byte. `next` gives the bytes
// (-1 once the channel ended); the message is cut at `max` bytes and loses
// its line end.
enum class ANSWER { OK, ERROR, FATAL, LOST };
ANSWER ReadAnswer(std::function<int()> const& next, std::string& message, size_t max);

// Whether a name a sender gives may be created in the target folder: no
// empty name, ".", "..", no "/", no control character, at most 255 bytes.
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

// The remote path of a name the user or a caller gives: "\\" turned into
// "/", "." for an empty name, the remote folder in front unless the name
// starts with "/" or "~".
std::string RemotePath(std::string const& folder, std::string const& name);

// The download dialog's texts: the command the dialog will run, shown as
// a preview, and the caption above the remote name ("Source file" or
// "Source folder" of `choices`, split at "|", then ":\n" and the second
// line of the layout's caption).
std::string DownloadPreview(std::string const& folder, std::string const& name, bool recursive);
std::string SourceCaption(std::string const& choices, bool recursive, std::string const& caption);

// The base name of a path ("/" and "\\" both end folders).
std::string BaseName(std::string const& path);

} // namespace dorvix
