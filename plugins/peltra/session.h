// The 5250 session: takes each complete host record from the stream, acts
// on its opcode, runs the commands and orders in its data against the
// display buffer and the format table, and answers the host (field data,
// saved-screen identifiers, the screen, the query reply, negative
// responses).
//
// A negative response is four bytes sent with flags 0x80 and opcode 0;
// the rest of the record is dropped after one.
#pragma once

#include "plugins/peltra/display.h"
#include "plugins/peltra/keys.h"
#include "plugins/peltra/stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct tn5250_terminal;
struct tn5250_curses;

// Negative response codes (the four bytes as one number).
enum : uint32_t {
    TN5250_NR_INVALID_COMMAND = 0x10030101,
    TN5250_NR_INVALID_CLEAR_UNIT_ALT = 0x10030105,
    TN5250_NR_INVALID_SF_CLASS_TYPE = 0x10050111, // structured field of another kind
    TN5250_NR_INVALID_SF_LENGTH = 0x10050110,     // structured field length
    TN5250_NR_PREMATURE_END = 0x10050121,         // a parameter past the record's end
    TN5250_NR_INVALID_ROW_COL = 0x10050122,       // an address outside the screen
    TN5250_NR_RA_BEFORE_ADDRESS = 0x10050123,     // repeat to an address before the current one
    TN5250_NR_BAD_RESTORE = 0x10050127,           // restore of an empty slot or an unknown table
    TN5250_NR_SF_PAST_END = 0x10050128,           // a field past the screen's end, running into another one, or empty
    TN5250_NR_INVALID_SOH_LENGTH = 0x1005012B,
    TN5250_NR_INVALID_ROLL = 0x1005012C,
};

// Read commands that may be pending.
enum : int {
    TN5250_READ_NONE = 0,
    TN5250_READ_INPUT = 0x42,
    TN5250_READ_MDT = 0x52,
    TN5250_READ_IMMEDIATE = 0x72,
    TN5250_READ_MDT_ALT = 0x82,
    TN5250_READ_IMMEDIATE_ALT = 0x83,
};

constexpr int TN5250_SAVESLOTS = 256; // slot 0 is never used

struct tn5250_session {
    PELTRA* owner = nullptr;
    tn5250_curses* screen = nullptr;
    std::unique_ptr<tn5250_terminal> terminal;
    std::unique_ptr<tn5250_stream> stream;
    std::unique_ptr<tn5250_display> display;
    std::array<std::unique_ptr<tn5250_display>, TN5250_SAVESLOTS> saved;
    std::unique_ptr<tn5250_record> record;
    std::unique_ptr<tn5250_table> table;
    bool inhibit_ic = false; // an insert-cursor order was seen in this write
    int read_opcode = TN5250_READ_NONE;
    bool invited = false;
    bool error_code = false; // a write-error-code screen shows
    int error_slot = 0;      // the slot its screen was saved in (0: none)
    uint8_t last_save[4] = {};
    // Keys typed while the host works (system wait), replayed one per
    // engine step once it is done; head == tail: empty.
    std::array<int, TN5250_TYPEAHEAD> typeahead{};
    int ta_head = 0, ta_tail = 0;
    // An organizer text found at a read of modified fields, handled once
    // the engine's step is over (it may ask the user).
    std::string pco_text;
    bool pco_waiting = false;
};

std::unique_ptr<tn5250_session> tn5250_session_new(PELTRA* owner, tn5250_curses* screen);
void tn5250_session_destroy(std::unique_ptr<tn5250_session>& s);
void tn5250_session_set_terminal(tn5250_session* s, std::unique_ptr<tn5250_terminal> terminal);
void tn5250_session_set_stream(tn5250_session* s, std::unique_ptr<tn5250_stream> stream);
// One engine step (a key of the type-ahead queue, or the records and keys
// waiting); 1 when the terminal reported quit.
int tn5250_session_handle_event(tn5250_session* s);
// Whether the next step replays a key of the type-ahead queue (one waits,
// and the host is not working).
bool tn5250_session_typeahead_ready(tn5250_session const* s);
// Processes every complete record of the stream.
void tn5250_session_handle_receive(tn5250_session* s);
// Interprets the commands of the current record.
void tn5250_session_process_stream(tn5250_session* s);
// Answers a read (or an aid key) with the field data.
void tn5250_session_send_fields(tn5250_session* s, int aid);
// Saves the display and the format table; sends the answer unless an
// error code shows. False (nothing saved) when every slot is in use.
bool tn5250_session_save_screen(tn5250_session* s);
// Puts saved screen slot and table id back; false (nothing changed) when
// either is not there.
bool tn5250_session_restore_screen(tn5250_session* s, int slot, int id);
void tn5250_session_send_error(tn5250_session* s, uint32_t code);
void tn5250_stream_query_reply(tn5250_stream* s);
// The terminal draws the display, or its indicators.
void tn5250_session_update(tn5250_session* s);
void tn5250_session_update_indicators(tn5250_session* s);
// The same once the engine step ends (at once outside one).
void tn5250_session_redraw(tn5250_session* s);
void tn5250_session_redraw_indicators(tn5250_session* s);
// Draws what the step has left to draw now (before the screen is read).
void tn5250_session_draw_pending(tn5250_session* s);

// The redraws of an engine step: the outermost scope draws what its step
// asked for at its end, with one refresh.
class TN5250_REDRAWSCOPE {
public:
    explicit TN5250_REDRAWSCOPE(tn5250_session* s);
    ~TN5250_REDRAWSCOPE();
    TN5250_REDRAWSCOPE(TN5250_REDRAWSCOPE const&) = delete;
    TN5250_REDRAWSCOPE& operator=(TN5250_REDRAWSCOPE const&) = delete;

    struct PENDING {
        bool Display = false;
        bool Indicators = false;
    };

private:
    tn5250_session* S;
    PENDING Own;
    PENDING* Outer;
};
