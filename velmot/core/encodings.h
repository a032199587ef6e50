// Text forms of byte data that are not members of BINARY (the others are
// declared in strings.h; all live in encodings.cpp).
#pragma once

#include "velmot/core/vtypes.h"

#include <string>
#include <string_view>

// The text with its control characters made visible, for a text that came
// from a peer (a file name, a host's message) wherever it is shown or
// written: the terminal, a window, a log file. C0 controls become "^@" to
// "^_", DEL "^?", a C1 control ("\xc2\x80" to "\xc2\x9f" in UTF-8, or a
// byte 0x80 to 0x9f outside a UTF-8 character) "\x80" to "\x9f";
// everything else stays. With lineEnds CR and LF stay too, with tabs the
// tab (a log's own layout). At most max bytes of the text are taken (-1:
// all; never half a UTF-8 character), "..." standing for the rest. Applied
// again without a limit it changes nothing.
VELMOT_EXPORT std::string VisibleText(std::string_view text, int32_t max = -1, bool lineEnds = false,
                                      bool tabs = false);
// The same visible form of the whole text written into out, for a writer
// that allocates nothing: at most room bytes, never half a character or
// half a "^[" or "\x9b"; returns the bytes written.
VELMOT_EXPORT size_t VisibleTextInto(std::string_view text, char* out, size_t room, bool lineEnds = false,
                                     bool tabs = false);
