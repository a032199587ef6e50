#include "outside/halbrin/lineparm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool ParseInt(std::string const& text, int lo, int hi, int* out)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    int v = atoi(text.c_str());
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

speed_t SpeedCode(int speed)
{
    static struct {
        int speed;
        speed_t code;
    } const table[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                       {150, B150},       {200, B200},       {300, B300},       {600, B600},
                       {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                       {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                       {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                       {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
                       {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                       {3500000, B3500000}, {4000000, B4000000}};
    for (auto const& row : table) {
        if (row.speed == speed)
            return row.code;
    }
    return B38400;
}

} // namespace

bool LINEPARM::StandardSpeed(int speed)
{
    static int const speeds[] = {50,    75,    110,   134,    150,    200,    300,    600,    1200,   1800,
                                 2400,  4800,  9600,  19200,  38400,  57600,  115200, 230400, 460800, 500000,
                                 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    for (int s : speeds) {
        if (s == speed)
            return true;
    }
    return false;
}

bool LINEPARM::Parse(std::string const& input, std::string* why)
{
    LINEPARM p;
    std::string text = input.substr(0, 1024);
    // The AT file: "<name>" at the end.
    size_t lt = text.find('<');
    if (lt != std::string::npos) {
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos || gt != text.size() - 1) {
            if (why)
                *why = "the AT file needs its closing '>' at the end";
            return false;
        }
        p.AtFile = text.substr(lt + 1, gt - lt - 1);
        text.erase(lt);
    }
    std::string fields[3];
    for (int i = 0, from = 0; i < 3; ++i) {
        size_t bar = i < 2 ? text.find('|', static_cast<size_t>(from)) : std::string::npos;
        fields[i] = text.substr(static_cast<size_t>(from), bar == std::string::npos ? std::string::npos : bar - from);
        if (bar == std::string::npos)
            break;
        from = static_cast<int>(bar + 1);
    }
    // Path and format: the format follows the last ':'.
    std::string const& line = fields[0];
    size_t colon = line.rfind(':');
    std::string path = colon == std::string::npos ? line : line.substr(0, colon);
    std::string format = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!path.empty())
        p.Path = path;
    if (!format.empty()) {
        size_t dash = format.find('-');
        std::string speed = format.substr(0, dash);
        if (!speed.empty() && (!ParseInt(speed, 1, 4000000, &p.Speed) || !StandardSpeed(p.Speed))) {
            if (why)
                *why = "not a standard speed: " + speed;
            return false;
        }
        if (dash != std::string::npos) {
            std::string f = format.substr(dash + 1);
            if (f.size() != 3 || f[0] < '5' || f[0] > '8' || !strchr("NEOMS", toupper(static_cast<unsigned char>(f[1]))) ||
                (f[2] != '1' && f[2] != '2')) {
                if (why)
                    *why = "not a line format (5-8 data bits, N/E/O/M/S, 1-2 stop bits): " + f;
                return false;
            }
            p.DataBits = f[0] - '0';
            p.Parity = static_cast<char>(toupper(static_cast<unsigned char>(f[1])));
            p.StopBits = f[2] - '0';
        }
    }
    if (!fields[1].empty() && !ParseInt(fields[1], 0, 15, &p.LineBits)) {
        if (why)
            *why = "line bits must be 0 to 15: " + fields[1];
        return false;
    }
    if (!fields[2].empty() && !ParseInt(fields[2], 0, 10000, &p.PauseMs)) {
        if (why)
            *why = "the pause must be 0 to 10000 ms: " + fields[2];
        return false;
    }
    *this = p;
    return true;
}

std::string LINEPARM::Format() const
{
    char buf[64];
    snprintf(buf, sizeof buf, ":%d-%d%c%d|%d|%d", Speed, DataBits, Parity, StopBits, LineBits, PauseMs);
    std::string out = Path + buf;
    if (!AtFile.empty())
        out += "<" + AtFile + ">";
    return out;
}

void MakeTermios(LINEPARM const& p, bool modem, termios* t)
{
    cfmakeraw(t);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static tcflag_t const sizes[] = {CS5, CS6, CS7, CS8};
    t->c_cflag |= sizes[p.DataBits - 5] | CREAD;
    switch (p.Parity) {
    case 'E':
        t->c_cflag |= PARENB;
        break;
    case 'O':
        t->c_cflag |= PARENB | PARODD;
        break;
    case 'M':
        t->c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 'S':
        t->c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (p.StopBits == 2)
        t->c_cflag |= CSTOPB;
    if (p.LineBits & LINEPARM::RTSCTS)
        t->c_cflag |= CRTSCTS;
    if (p.LineBits & LINEPARM::XONXOFF)
        t->c_iflag |= IXON | IXOFF;
    // Reads never wait for a carrier (the device asks for it); a modem
    // with modem control hangs up when the line is let go.
    t->c_cflag |= CLOCAL;
    if (modem && !(p.LineBits & LINEPARM::NOMODEMCONTROL))
        t->c_cflag |= HUPCL;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    speed_t code = SpeedCode(p.Speed);
    cfsetispeed(t, code);
    cfsetospeed(t, code);
}

namespace {

int SpeedOf(speed_t code)
{
    for (int speed : {50,     75,     110,    134,    150,     200,     300,     600,     1200,    1800,
                      2400,   4800,   9600,   19200,  38400,   57600,   115200,  230400,  460800,  500000,
                      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000}) {
        if (SpeedCode(speed) == code)
            return speed;
    }
    return 0;
}

int DataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

char ParityOf(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return 'N';
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

} // namespace

std::string LineDifferences(termios const& want, termios const& got)
{
    std::string out;
    auto add = [&](std::string const& asked, std::string const& kept) {
        out += (out.empty() ? "" : ", ") + asked + " (the line keeps " + kept + ")";
    };
    int const speed = SpeedOf(cfgetospeed(&want)), gotSpeed = SpeedOf(cfgetospeed(&got));
    if (speed != gotSpeed || SpeedOf(cfgetispeed(&want)) != SpeedOf(cfgetispeed(&got)))
        add(std::to_string(speed) + " bit/s", std::to_string(gotSpeed));
    if (DataBitsOf(want.c_cflag) != DataBitsOf(got.c_cflag))
        add(std::to_string(DataBitsOf(want.c_cflag)) + " data bits", std::to_string(DataBitsOf(got.c_cflag)));
    if (ParityOf(want.c_cflag) != ParityOf(got.c_cflag))
        add(std::string("parity ") + ParityOf(want.c_cflag), std::string(1, ParityOf(got.c_cflag)));
    int const stops = (want.c_cflag & CSTOPB) ? 2 : 1, gotStops = (got.c_cflag & CSTOPB) ? 2 : 1;
    if (stops != gotStops)
        add(std::to_string(stops) + " stop bits", std::to_string(gotStops));
    auto flow = [&](bool asked, bool has, char const* name) {
        if (asked != has)
            add(std::string(asked ? "" : "no ") + name, asked ? "none" : name);
    };
    flow(want.c_cflag & CRTSCTS, got.c_cflag & CRTSCTS, "RTS/CTS flow control");
    flow(want.c_iflag & IXON, got.c_iflag & IXON, "XON/XOFF flow control");
    return out;
}

std::vector<DIALPIECE> ExpandDial(std::string const& text, std::string const& number, int pauseMs)
{
    constexpr size_t kMaxText = 512;
    std::string const num = number.substr(0, 64);
    std::vector<DIALPIECE> out;
    size_t total = 0;
    int pauses = 0;
    auto add = [&](std::string const& piece) {
        if (out.empty() || out.back().PauseMs > 0)
            out.push_back({});
        size_t room = kMaxText - total;
        std::string cut = piece.substr(0, room);
        out.back().Text += cut;
        total += cut.size();
    };
    for (size_t i = 0; i < text.size() && total < kMaxText; ++i) {
        char c = text[i];
        if (c == '~') {
            // At most 64 pauses: a text of tildes cannot hold a line for ever.
            if (pauseMs > 0 && ++pauses <= 64)
                out.push_back({"", pauseMs});
        } else if (c == '^' && i + 1 < text.size()) {
            char n = text[++i];
            if (n == '#')
                add(num);
            else if (n == '^')
                add("^");
            else if (isalpha(static_cast<unsigned char>(n)) || (n && strchr("@[\\]_", n)))
                add(std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(n)) & 0x1F)));
            else
                add(std::string(1, '^') + n);
        } else {
            add(std::string(1, c));
        }
    }
    return out;
}

MODEMMATCH::RESULT MODEMMATCH::Classify(std::string const& line)
{
    static struct {
        char const* text;
        RESULT result;
    } const table[] = {
        {"OK", OK},          {"ERROR", ERROR},           {"CONNECT", CONNECT}, {"NO CARRIER", NOCARRIER},
        {"BUSY", BUSY},      {"NO DIALTONE", NODIALTONE}, {"NO DIAL TONE", NODIALTONE},
        {"NO ANSWER", NOANSWER}, {"RING", RING},
    };
    size_t a = 0;
    while (a < line.size() && isspace(static_cast<unsigned char>(line[a])))
        ++a;
    for (auto const& row : table) {
        size_t n = strlen(row.text);
        if (line.size() - a < n || strnicmp(line.c_str() + a, row.text, n) != 0)
            continue;
        // "CONNECT" takes a speed after it; the others stand alone.
        char next = a + n < line.size() ? line[a + n] : 0;
        if (next == 0 || next == ' ' || next == '/' || (row.result == CONNECT && isdigit(static_cast<unsigned char>(next))))
            return row.result;
    }
    return NONE;
}

MODEMMATCH::RESULT MODEMMATCH::Feed(char c)
{
    if (c == '\r' || c == '\n') {
        RESULT r = Line.empty() ? NONE : Classify(Line);
        Line.clear();
        return r;
    }
    if (Line.size() < kMaxLine)
        Line += c;
    return NONE;
}
