// The 5250 keyboard: the engine's key codes and their names, the key table
// of the owner (keys waiting for the engine), the terminal's key reading
// with the Esc prefix, and what each key does on the 5250 screen.
//
// A 5250 is a block-mode terminal: keys edit the input fields locally and
// only the aid keys (Enter, the function keys, the roll keys, Help) and a
// few others (Attn, System Request, Print, Record Backspace) send anything
// to the host.
#pragma once

#include <cstdint>

class PELTRA;
struct tn5250_session;
struct tn5250_terminal;

// Engine key codes: characters 32 to 255 (in the screen's 8-bit host page)
// stand for themselves; the named keys have these codes.
enum : int {
    K_ENTER = 13,
    K_TAB = 9,
    K_ESCAPEMENU = 27, // the Esc prefix: the next key is read as a command
    K_NEWLINE = 512,
    K_SYSREQ = 257,
    K_DOWN = 258,
    K_UP = 259,
    K_LEFT = 260,
    K_RIGHT = 261,
    K_HOME = 262,
    K_BACKSPACE = 263,
    K_F1 = 265,  // F1 to F12: 265 to 276
    K_F13 = 277, // F13 to F24: 277 to 288
    K_F24 = 288,
    K_ATTN = 329,
    K_DELETE = 330,
    K_INSERT = 331,
    K_ERASE = 332,
    K_CLEAR = 333,
    K_FIELDEXIT = 335,
    K_FIELDPLUS = 336,
    K_ROLLUP = 338,
    K_ROLLDOWN = 339,
    K_DUPLICATE = 340,
    K_FIELDMINUS = 342,
    K_RESET = 345,
    K_PRINT = 346,
    K_BACKTAB = 353,
    K_END = 360,
    K_HELP = 363,
    K_REFRESH = 372,
    // Alt+Pause: a key without an action.
    K_NOACTION = 999,
};

// Aid bytes.
enum : uint8_t {
    TN5250_AID_ENTER = 0xF1,
    TN5250_AID_F1 = 0x31,  // F1 to F12: 0x31 to 0x3C
    TN5250_AID_F13 = 0xB1, // F13 to F24: 0xB1 to 0xBC
    TN5250_AID_ROLLUP = 0xF5,
    TN5250_AID_ROLLDOWN = 0xF4,
    TN5250_AID_HELP = 0xF3,
    TN5250_AID_PRINT = 0xF6,
    TN5250_AID_RECORD_BACKSPACE = 0xF8,
};

// The symbolic-key table: a name (matched without regard to case), its
// code and an optional second code ("BackDel" is Backspace and Delete).
struct TN5250_SYMBOLICKEY {
    char const* Name;
    int Code;
    int Second; // 0: none
};
extern TN5250_SYMBOLICKEY const tn5250_symbolic_keys[];
extern int const tn5250_symbolic_key_count;
// The first row of that name, or null.
TN5250_SYMBOLICKEY const* tn5250_find_symbolic_key(char const* name, int length = -1);
// The first name of a code, or null.
char const* tn5250_key_name(int code);

// The aid byte of an aid key; 0 for any other key.
uint8_t tn5250_aid_of_key(int key);

// The most keys the owner's key table holds, and the type-ahead queue's
// slots (one stays free: 99 keys wait at most).
constexpr int TN5250_KEYTABLE = 2048;
constexpr int TN5250_TYPEAHEAD = 100;

// The owner's key table as the screen layer reads it.
bool curses_KeyAvail(PELTRA* owner);
// The first key (-1 when none), taken from the table.
int curses_GetCh(PELTRA* owner);
void curses_FlushKeyQueue(PELTRA* owner);

// The terminal's key reading: the next key of the owner's table, the Esc
// prefix resolved (-1 when none is left, also while the prefix waits for
// its key).
int tn5250_terminal_getkey(tn5250_terminal* t);

// Takes every key the terminal holds: handled at once, or kept in the
// type-ahead queue while the host works (system wait).
void tn5250_session_handle_keys(tn5250_session* s);
// What one key does.
void tn5250_session_handle_key(tn5250_session* s, int key);
// Whether keys wait in the type-ahead queue.
bool tn5250_session_typeahead(tn5250_session const* s);

// The log category of typed keys: what users type includes their
// passwords, so no key or field datum reaches the diagnostic log unless
// this category is switched on.
constexpr int TN5250_LOGKEYS = 0x100000 | 9;
