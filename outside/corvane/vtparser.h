// VTPARSER: the ECMA-48 / DEC state machine of the VT emulations (ground,
// escape, control sequence, device control string, operating system command
// and the ignored strings), as one constant transition table.
//
// The table gives, for every state and character, the action and the next
// state. Characters below 0x80 have a column each; every other character
// (and, with 8-bit controls off, every C1 code) shares the column kAbove.
// C1 controls are turned into ESC and their 7-bit equivalent by the caller
// before they reach the table, so a C1 CSI and ESC [ take the same path.
//
// The control state of the machine is four bits: it fits into the 24 bits
// of state that the host keeps for IsSequence, so that check runs the very
// same table on the host's word. Everything a sequence collects (its
// parameters, intermediates, private marker and string) lives in the
// emulation object, bounded: at most kMaxParams parameters (more are
// dropped), values saturate at kMaxValue, at most two intermediates (a
// sequence with more is ignored) and kMaxString characters of a string (a
// longer string is discarded whole).
#pragma once

#include <array>
#include <cstdint>

namespace vt {

enum STATE : uint8_t {
    GROUND,
    ESCAPE,
    ESCINTER,
    CSIENTRY,
    CSIPARAM,
    CSIINTER,
    CSIIGNORE,
    DCSENTRY,
    DCSPARAM,
    DCSINTER,
    DCSPASS,
    DCSIGNORE,
    OSCSTRING,
    SOSSTRING, // SOS, PM and APC: taken and dropped
    STATECOUNT
};

enum ACTION : uint8_t {
    NONE,        // nothing (also: ignore the character)
    PRINT,       // a graphic character
    EXECUTE,     // a C0 control
    CLEAR,       // a new sequence begins: forget what the last one collected
    COLLECT,     // an intermediate or a private marker
    PARAM,       // a digit, ';' or ':'
    ESCDISPATCH, // the final character of an escape sequence
    CSIDISPATCH, // the final character of a control sequence
    OSCSTART,    // an operating system command begins
    OSCPUT,      // one character of it
    OSCEND,      // it ended with BEL
    STRINGABORT, // CAN or SUB inside a string: dropped without effect
    DCSHOOK,     // the final character of a device control string's header
    DCSPUT,      // one character of its data
    ACTIONCOUNT
};

// The column of every character from 0x80 up.
constexpr int kAbove = 0x80;
constexpr int kColumns = 0x81;

constexpr int kMaxParams = 32;
constexpr uint16_t kMaxValue = 65535;
constexpr int kMaxInter = 2;
constexpr int kMaxString = 2048;

// One table cell: action in the high four bits, next state in the low four.
struct TRANSITIONS {
    std::array<std::array<uint8_t, kColumns>, STATECOUNT> Cell{};

    constexpr uint8_t At(int state, uint32_t c) const { return Cell[state][c < 0x80 ? c : kAbove]; }
    static constexpr ACTION Action(uint8_t cell) { return ACTION(cell >> 4); }
    static constexpr STATE Next(uint8_t cell) { return STATE(cell & 0x0F); }
};

// Built once at compile time from the DEC diagram.
extern TRANSITIONS const Table;

// The state after c, for the host's sequence check (no collecting). 8-bit
// C1 controls count only when c1 is set; ESC and its 7-bit equivalent are
// then run in one step.
inline STATE Step(STATE state, uint32_t c, bool c1)
{
    if (c >= 0x80 && c < 0xA0 && c1) {
        // A C1 control is ESC and its 7-bit equivalent.
        state = TRANSITIONS::Next(Table.At(state, 0x1B));
        c -= 0x40;
    }
    return TRANSITIONS::Next(Table.At(state, c));
}

// Whether a character in this state belongs to a sequence.
inline bool InSequence(STATE before, STATE after)
{
    return before != GROUND || after != GROUND;
}

// What a control sequence or an escape sequence collected. Parameters that
// were left empty read as 0, as ECMA-48's default; SubMask has bit i set
// when parameter i followed a ':' (a sub-parameter of the one before).
struct SEQUENCE {
    uint16_t Param[kMaxParams + 1]; // the last one only a spare for TakeParams
    uint32_t SubMask;
    int Count;        // parameters given (0 for "CSI m")
    char Leader;      // private marker '<', '=', '>' or '?'; 0 when none
    char Inter[kMaxInter];
    int InterCount;
    bool Broken;      // too many intermediates, or a marker out of place

    void Clear()
    {
        SubMask = 0;
        Count = 0;
        Leader = 0;
        InterCount = 0;
        Broken = false;
        Current = 0;
        Started = false;
    }
    // A digit or separator of the parameter part.
    void AddParamChar(uint32_t c)
    {
        if (c >= '0' && c <= '9') {
            uint32_t v = uint32_t(Current) * 10 + (c - '0');
            Current = v > kMaxValue ? kMaxValue : uint16_t(v);
            Started = true;
            return;
        }
        Finish(c == ':');
    }
    // The parameter part at text[at] on (digits, ';' and ':'), taken as
    // AddParamChar takes it character by character, with the values kept
    // in registers; returns where it ends. Digits and ';' (all that most
    // sequences hold) go in a loop of their own: a parameter is stored in
    // the spare entry past the last one once the bound is reached, and
    // whether a parameter is under way is read off the last character
    // taken. A ':' goes on the way that keeps the sub-parameters' marks.
    template <typename CHAR>
    long TakeParams(CHAR const* text, long at, long len)
    {
        uint32_t value = Current;
        int count = Count;
        long const from = at;
        for (; at < len; ++at) {
            uint32_t const d = uint32_t(text[at]) - '0';
            if (d < 10u) {
                // value stays at most kMaxValue: ten times it and a digit fit.
                value = value * 10 + d;
                value = value > kMaxValue ? kMaxValue : value;
            } else if (d == ';' - '0') {
                Param[count] = uint16_t(value);
                count += count < kMaxParams;
                value = 0;
            } else {
                break;
            }
        }
        bool started = at > from ? uint32_t(text[at - 1]) != ';' : Started;
        uint32_t sub = SubMask;
        for (; at < len; ++at) {
            uint32_t const c = uint32_t(text[at]);
            if (c - '0' < 10u) {
                value = value * 10 + (c - '0');
                value = value > kMaxValue ? kMaxValue : value;
                started = true;
                continue;
            }
            if (c != ';' && c != ':')
                break;
            if (count < kMaxParams)
                Param[count++] = uint16_t(value);
            started = c == ':';
            if (started && count < kMaxParams)
                sub |= 1u << count;
            value = 0;
        }
        Current = uint16_t(value);
        Started = started;
        Count = count;
        SubMask = sub;
        return at;
    }
    // The parameter part at text[at] on when it holds digits and ';' alone
    // (nearly every sequence), taken whole as TakeParams and End take it,
    // on a fresh sequence (after Clear): where it ends, or -1 with no
    // parameter counted (a ':' or a private marker, more than kMaxParams
    // parameters, a number of more than five digits, the text ending
    // within three characters of a number), for TakeParams' way. Numbers
    // of up to two digits (most of them) are read at fixed places, with one
    // look at the text's end for each; a value is held to kMaxValue once.
    template <typename CHAR>
    long TakePlainParams(CHAR const* text, long at, long len)
    {
        auto digit = [text](long k) { return uint32_t(text[k]) - '0'; };
        int count = 0;
        long const from = at;
        for (;;) {
            if (len - at < 4)
                return -1;
            uint32_t value = 0;
            if (uint32_t const d0 = digit(at); d0 < 10u) {
                uint32_t const d1 = digit(at + 1);
                if (d1 >= 10u) {
                    value = d0;
                    at += 1;
                } else if (uint32_t const d2 = digit(at + 2); d2 >= 10u) {
                    value = d0 * 10 + d1;
                    at += 2;
                } else {
                    value = d0 * 100 + d1 * 10 + d2;
                    at += 3;
                    for (int digits = 3;; ++at) {
                        if (at >= len)
                            return -1;
                        uint32_t const d = digit(at);
                        if (d >= 10u)
                            break;
                        if (++digits > 5)
                            return -1;
                        value = value * 10 + d;
                    }
                }
            }
            uint32_t const c = uint32_t(text[at]);
            if (c != ';') {
                // (A ':' or a private marker: 0x3A to 0x3F.)
                if (c - 0x3A < 6u)
                    return -1;
                if (at > from)
                    Param[count++] = uint16_t(value > kMaxValue ? kMaxValue : value);
                Count = count;
                return at;
            }
            if (count == kMaxParams - 1)
                return -1;
            Param[count++] = uint16_t(value > kMaxValue ? kMaxValue : value);
            ++at;
        }
    }
    void AddCollect(uint32_t c)
    {
        if (c >= 0x3C && c <= 0x3F) {
            // A private marker counts only as the first character.
            if (Count > 0 || Started || Leader || InterCount)
                Broken = true;
            else
                Leader = char(c);
            return;
        }
        if (InterCount < kMaxInter)
            Inter[InterCount++] = char(c);
        else
            Broken = true;
    }
    // Ends the parameter part before a dispatch.
    void End()
    {
        if (Started || Count > 0)
            Finish(false);
    }
    // Parameter i, or def when it was not given or given as 0.
    int Get(int i, int def) const { return i < Count && Param[i] != 0 ? Param[i] : def; }
    // Parameter i as given (0 when missing).
    int Raw(int i) const { return i < Count ? Param[i] : 0; }
    bool IsSub(int i) const { return i < Count && i < 32 && (SubMask >> i) & 1; }

private:
    void Finish(bool nextIsSub)
    {
        if (Count < kMaxParams) {
            Param[Count] = Current;
            ++Count;
        }
        if (nextIsSub && Count < kMaxParams)
            SubMask |= 1u << Count;
        Current = 0;
        Started = nextIsSub;
    }

    uint16_t Current = 0;
    bool Started = false; // a parameter is under way (a digit or ':' came)
};

} // namespace vt
