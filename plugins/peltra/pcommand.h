// Programs a 5250 host asks the workstation to start (the PC organizer):
// the host writes a marked command into the input field under the cursor
// and reads the modified fields; the workstation starts the program and
// answers with Enter.
//
// Anyone who can write to the connection could start any program this
// way, so nothing starts unless the user switched PC commands on for the
// session (the eighth option field), and then only after the user agreed
// to that program with those arguments, each time; unattended, nothing
// starts. Programs start by argument vector, never through a shell. Every
// request goes to the diagnostic log and the session log with what came
// of it; a refused or failed start answers nothing.
#pragma once

#include <string>
#include <vector>

class PELTRA;
struct tn5250_session;

// The marker after the field's first byte: 0xFC, "PCO", blank, "c", 0x80
// in EBCDIC.
constexpr unsigned char PELTRA_PCO_MARKER[7] = {0xFC, 0xD7, 0xC3, 0xD6, 0x40, 0x83, 0x80};

// After a read of modified fields: keeps the organizer text of the field
// under the cursor, when it has the marker, for peltra_runpco.
void tn5250_session_check_pco(tn5250_session* s);
// Handles a kept organizer text (outside the engine's step: the user may
// be asked).
void peltra_runpco(PELTRA* owner, tn5250_session* s);

// The TAB-separated tokens of an organizer text (at most four).
std::vector<std::string> peltra_pcotokens(std::string const& text);
// What an organizer text asks to start: the program and its arguments (as
// one text, split as a command line is); empty program for nothing.
struct PELTRAPCO {
    std::string Program;
    std::string Args;
};
PELTRAPCO peltra_pcocommand(std::string const& text);
// Handles one organizer text (in the host page): 1 when a program started
// (Enter then goes to the host), else 0.
int peltra_handlepco(PELTRA* owner, char const* text, int length);
