// The texts of the serial-line device: its parameter string, the dial
// text of a modem, and the lines a modem answers with.
#pragma once

#include <string>
#include <termios.h>
#include <vector>

// The parameter string after its "[id]" tag:
//   <path>:<speed>-<data bits><parity><stop bits>|<line bits>|<pause ms><<AT file>>
// e.g. "/dev/ttyUSB0:38400-8N1|9|250<modem.qat>". Every part may be left
// out; the defaults are "/dev/ttyS0", 38400, 8N1, line bits 9 and 250 ms.
// Parity: N none, E even, O odd, M mark, S space. Line bits: 1 RTS/CTS
// flow control, 2 XON/XOFF flow control, 4 the line has no modem control
// (carrier from the modem's CONNECT / NO CARRIER answers), 8 DTR raised
// while open. The pause is what each '~' of a modem text waits.
struct LINEPARM {
    static constexpr int kDefaultSpeed = 38400;
    std::string Path = "/dev/ttyS0";
    int Speed = kDefaultSpeed;
    int DataBits = 8;
    char Parity = 'N';
    int StopBits = 1;
    int LineBits = 9;
    int PauseMs = 250;
    std::string AtFile;

    enum : int { RTSCTS = 1, XONXOFF = 2, NOMODEMCONTROL = 4, DTRON = 8 };

    // Parses text (without the tag); false, with why set, when a part is
    // out of range (the fields keep their defaults then).
    bool Parse(std::string const& text, std::string* why);
    std::string Format() const;
    // Whether speed is one termios can set.
    static bool StandardSpeed(int speed);
};

// The raw line settings of p over t (as read from the line): speed, data
// bits, parity, stop bits and flow control. A direct line (modem false) or
// one without modem control ignores the carrier line.
void MakeTermios(LINEPARM const& p, bool modem, termios* t);

// What a line did not take of the settings asked for (want) as read back
// from it (got): "7 data bits (the line keeps 8), parity E (the line keeps
// N)"; empty when it took them all. Speed, data bits, parity, stop bits
// and the two kinds of flow control are compared.
std::string LineDifferences(termios const& want, termios const& got);

// A modem text with its escapes: "^#" the number, "^^" a caret, '^' and a
// letter (or one of "@[\\]_") that control character ("^M" a carriage
// return), "~" a pause of pauseMs. The result is a list of pieces: text to
// send and pauses, in order.
struct DIALPIECE {
    std::string Text;
    int PauseMs = 0;
};
// The number is cut to 64 bytes and the result to 512 bytes of text.
std::vector<DIALPIECE> ExpandDial(std::string const& text, std::string const& number, int pauseMs);

// Reads what a modem answers, line by line, and tells which answers
// matter to the line: a connect, a lost carrier, a final result.
class MODEMMATCH {
public:
    enum RESULT { NONE, OK, ERROR, CONNECT, NOCARRIER, BUSY, NODIALTONE, NOANSWER, RING };
    // One received byte; the result when it completed a line.
    RESULT Feed(char c);
    static RESULT Classify(std::string const& line);
    void Reset() { Line.clear(); }

private:
    static constexpr size_t kMaxLine = 256;
    std::string Line;
};
