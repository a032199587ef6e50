// The body of the fuzz target of the scripts' data commands and files
// (tests/fuzz/fuzz_scriptfiles.cpp), also run as an ordinary test over
// inputs the test makes (test_hostcmds): the `string` command's functions
// against references written here (Python's str.split and str.replace
// rules), the global store's file ("<name>Global.ini") as any bytes
// through SELECT, GET and PUT, and command lines through the splitting of
// a script and its argument (SCRIPT::ParseArg) over a folder of scripts.
// Invariants beyond "no crash": each function's answer equals its
// reference; the store keeps its name whatever its file or a PUT says,
// writes only its own file (0600) and reads back what it wrote; a script
// found is an existing file, its argument the rest of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class REXXSCRIPT;

namespace hostcmdfuzz {
// Runs one input against the script object; folder is the user data
// folder (the global stores' files and the scripts' folder "Scripts" go
// there). The failed invariant in *why; false when one broke.
bool Body(REXXSCRIPT& script, std::string const& folder, uint8_t const* data, size_t size, std::string* why);
} // namespace hostcmdfuzz
