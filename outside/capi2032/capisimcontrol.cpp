// The simulator's control seam: one text command, one answer, for tests
// (CAPISIM_Control). README.md lists the commands.
#include "outside/capi2032/capimsg.h"
#include "outside/capi2032/capisimparts.h"

#include <cstdlib>
#include <sstream>

namespace capisim {

using namespace capimsg;

namespace {

// Splits on whitespace by stream extraction, so runs of blanks give no empty words and an
// all-blank command gives an empty vector.
std::vector<std::string> Words(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Base 0 lets strtoull read the prefix, so "0x10" gives 16, "010" gives 8 and "12" gives 12. Any
// trailing character such as "12k" fails. Empty text is refused first because strtoull would stop
// at its end and pass the check.
bool Number(std::string const& text, unsigned long long* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    unsigned long long const v = strtoull(text.c_str(), &end, 0);
    if (!end || *end)
        return false;
    *out = v;
    return true;
}

// Two hex digits per byte: "0a1B" gives {0x0A, 0x1B}, and odd lengths fail. An empty text succeeds
// with no bytes. On failure `out` keeps the bytes parsed so far.
bool Hex(std::string const& text, BYTES* out)
{
    out->clear();
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char const pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        unsigned long const v = strtoul(pair, &end, 16);
        if (!end || *end)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// "key=value" among the words from `from` on.
std::string Option(std::vector<std::string> const& w, size_t from, char const* key)
{
    // The first word starting with "key=" wins. A missing key and "key=" with nothing after it
    // both give an empty string, which callers treat as absent.
    std::string const prefix = std::string(key) + "=";
    for (size_t i = from; i < w.size(); ++i) {
        if (w[i].compare(0, prefix.size(), prefix) == 0)
            return w[i].substr(prefix.size());
    }
    return std::string();
}

// Exact whole-word match from index `from` on, used for flag words such as "inband" and "sink".
bool Has(std::vector<std::string> const& w, size_t from, char const* word)
{
    for (size_t i = from; i < w.size(); ++i) {
        if (w[i] == word)
            return true;
    }
    return false;
}

// Skips `words` words and returns the remainder with its inner blanks kept. Rest("manufacturer
// Big  Co", 1) gives "Big  Co". Only space and tab count as blanks here, unlike Words.
std::string Rest(std::string const& text, size_t words)
{
    size_t at = 0;
    for (size_t i = 0; i < words; ++i) {
        at = text.find_first_not_of(" \t", at);
        at = text.find_first_of(" \t", at == std::string::npos ? text.size() : at);
        if (at == std::string::npos)
            return std::string();
    }
    at = text.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string Error(std::string const& why)
{
    return "ERROR " + why;
}

} // namespace

std::string SIMULATOR::Control(std::string const& command)
{
    std::vector<std::string> words = Words(command);
    if (words.empty())
        return Error("empty command");
    // The simulator lock is held from here through ControlLocked, so every command sees and
    // changes the state in one piece.
    std::unique_lock<std::mutex> lock(Lock);
    // Texts keep their blanks.
    if (words[0] == "manufacturer") {
        // Taken from the raw command rather than the split words and cut to 63 characters; the
        // serial below is cut to 7.
        Set.Manufacturer = Rest(command, 1).substr(0, 63);
        return "OK";
    }
    if (words[0] == "serial") {
        Set.Serial = Rest(command, 1).substr(0, 7);
        return "OK";
    }
    return ControlLocked(words, lock);
}

std::string SIMULATOR::ControlLocked(std::vector<std::string> const& w, std::unique_lock<std::mutex>& lock)
{
    std::string const& verb = w[0];
    unsigned long long n = 0, m = 0;
    // True only when word i exists and parses as a number; a missing or bad argument leaves the
    // verb unmatched.
    auto arg = [&](size_t i, unsigned long long* out) { return i < w.size() && Number(w[i], out); };

    // The ids are copied first and each is looked up again before EndCall, so a call already gone
    // from the map is skipped. The settings, parked calls and put log then return to their
    // defaults.
    if (verb == "reset") {
        // Calls end; the applications stay registered with their listens.
        std::vector<int> ids;
        for (auto const& [id, call] : Calls)
            ids.push_back(id);
        for (int id : ids) {
            auto it = Calls.find(id);
            if (it != Calls.end())
                EndCall(*it->second, 0x3490, 0x3490);
        }
        Set = SETTINGS();
        Parked.clear();
        PutLog.clear();
        WakeAll();
        return "OK";
    }
    // Out-of-range counts, such as "controllers 0", fall through to the unknown-command error.
    if (verb == "controllers" && arg(1, &n) && n >= 1 && n <= MAX_CONTROLLERS) {
        Set.Controllers = static_cast<int>(n);
        return "OK";
    }
    if (verb == "bchannels" && arg(1, &n) && n <= 30) {
        Set.BChannels = static_cast<int>(n);
        return "OK";
    }
    // Five 32-bit fields share one branch; the value is truncated to 32 bits, so "b1 0x1ff" stores
    // 0x1FF.
    if ((verb == "options" || verb == "b1" || verb == "b2" || verb == "b3" || verb == "services") && arg(1, &n)) {
        uint32_t& field = verb == "options" ? Set.GlobalOptions
                          : verb == "b1"    ? Set.B1
                          : verb == "b2"    ? Set.B2
                          : verb == "b3"    ? Set.B3
                                            : Set.SupplementaryServices;
        field = static_cast<uint32_t>(n);
        return "OK";
    }
    if (verb == "installed" && arg(1, &n)) {
        Set.InstalledAnswer = static_cast<unsigned>(n);
        return "OK";
    }
    if (verb == "register" && arg(1, &n)) {
        Set.RegisterFailure = static_cast<unsigned>(n);
        return "OK";
    }
    // "msn 1 12|34||5" gives the list {12, 34, 5}: empty pieces are dropped. With no third word
    // the list is simply cleared.
    if (verb == "msn" && arg(1, &n) && n >= 1 && n <= MAX_CONTROLLERS) {
        auto& list = Set.Msn[n];
        list.clear();
        if (w.size() > 2) {
            std::string const& numbers = w[2];
            size_t at = 0;
            // `at <= size` lets a trailing bar yield one more, empty, piece that is then dropped.
            // The loop ends at the first piece with no bar after it.
            while (at <= numbers.size()) {
                size_t const bar = numbers.find('|', at);
                std::string const one = numbers.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
                if (!one.empty())
                    list.push_back(one);
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
        }
        return "OK";
    }
    // Each far number gets its own behaviour, and "off" removes it. The flags "inband" and "sink"
    // may appear anywhere after the kind. An answer delay is read only from the fourth word, so
    // "far 5 answer sink" has no delay.
    if (verb == "far" && w.size() >= 3) {
        std::string const& number = w[1];
        std::string const& kind = w[2];
        if (kind == "off") {
            Set.Far.erase(number);
            return "OK";
        }
        FARPARTY f;
        f.InBand = Has(w, 3, "inband");
        f.Echo = !Has(w, 3, "sink");
        if (kind == "answer") {
            f.Kind = FARPARTY::ANSWER;
            if (arg(3, &n))
                f.DelayMs = static_cast<int>(n);
        } else if (kind == "alert") {
            f.Kind = FARPARTY::ALERT;
        } else if (kind == "busy") {
            f.Kind = FARPARTY::BUSY;
        } else if (kind == "silent") {
            f.Kind = FARPARTY::SILENT;
        } else if (kind == "cause" && arg(3, &n)) {
            f.Kind = FARPARTY::CAUSE;
            f.Cause = static_cast<unsigned>(n);
        } else {
            return Error("far: answer [ms] [sink] [inband] | alert [inband] | busy | cause <reason> | silent | off");
        }
        Set.Far[number] = f;
        return "OK";
    }
    if (verb == "inband" && w.size() == 2) {
        // Only the exact word "on" enables in-band information; any other word disables it.
        Set.InBand = w[1] == "on";
        return "OK";
    }
    if (verb == "noanswer" && arg(1, &n)) {
        Set.NoAnswerMs = static_cast<int>(n);
        return "OK";
    }
    if (verb == "throttle" && arg(1, &n)) {
        Set.ThrottleBytesPerSecond = static_cast<long long>(n);
        return "OK";
    }
    // Names are added one by one, so with an unknown name the names before it are already in the
    // set when the error returns.
    if (verb == "silent" && w.size() >= 2) {
        if (w[1] == "off") {
            Set.Silent.clear();
            return "OK";
        }
        for (size_t i = 1; i < w.size(); ++i) {
            uint16_t const command = CommandFromName(w[i]);
            if (!command)
                return Error("no such message: " + w[i]);
            Set.Silent.insert(command);
        }
        return "OK";
    }
    // Functions 2 to 12 only. The words after the function are rejoined with single blanks into
    // the script that OnSupplementaryService splits into verb and value.
    if (verb == "facility" && w.size() >= 3 && arg(1, &n) && n >= 2 && n <= 12) {
        std::string script = w[2];
        for (size_t i = 3; i < w.size(); ++i)
            script += " " + w[i];
        Set.Facility[static_cast<unsigned>(n)] = script;
        return "OK";
    }
    if (verb == "refuse" && arg(1, &n)) {
        Set.RefuseCount = static_cast<int>(n);
        // The refusal code defaults to 0x1103 when no second number is given.
        Set.RefuseCode = arg(2, &m) ? static_cast<unsigned>(m) : 0x1103;
        return "OK";
    }
    if (verb == "link" && w.size() == 2 && (w[1] == "down" || w[1] == "up")) {
        Set.LinkDown = w[1] == "down";
        WakeAll();
        return "OK";
    }
    // The controller must lie within the current Set.Controllers. A "-" stands for an empty
    // calling or called number. cip defaults to 2, type to 0 and present to 0x80, each truncated
    // to its field width.
    if (verb == "ring" && w.size() >= 4 && arg(1, &n) && n >= 1 && n <= static_cast<unsigned>(Set.Controllers)) {
        unsigned long long cip = 2, type = 0, present = 0x80;
        std::string const c = Option(w, 4, "cip"), t = Option(w, 4, "type"), p = Option(w, 4, "present");
        if ((!c.empty() && !Number(c, &cip)) || (!t.empty() && !Number(t, &type)) ||
            (!p.empty() && !Number(p, &present)))
            return Error("ring <controller> <calling> <called> [cip=n] [type=n] [present=n]");
        std::string const calling = w[2] == "-" ? std::string() : w[2];
        std::string const called = w[3] == "-" ? std::string() : w[3];
        int const id = Ring(static_cast<int>(n), static_cast<uint16_t>(cip), calling, called,
                            static_cast<uint8_t>(type), static_cast<uint8_t>(present));
        auto it = Calls.find(id);
        size_t const offered = it == Calls.end() ? 0 : it->second->Offered.size();
        // The answer carries the new call id and how many PLCIs it was offered to, or 0 if the
        // call is not in the map.
        return "OK " + std::to_string(id) + " " + std::to_string(offered);
    }
    if (verb == "hangup" && w.size() >= 2) {
        // The default cause 0x3490 is used as both reasons of EndCall. "all" answers OK even with
        // no calls, while a missing or non-numeric id answers "no such call".
        unsigned long long cause = 0x3490;
        if (w.size() >= 3 && !Number(w[2], &cause))
            return Error("hangup <call|all> [reason]");
        std::vector<int> ids;
        if (w[1] == "all") {
            for (auto const& [id, call] : Calls)
                ids.push_back(id);
        } else if (arg(1, &n)) {
            ids.push_back(static_cast<int>(n));
        }
        int ended = 0;
        for (int id : ids) {
            auto it = Calls.find(id);
            if (it == Calls.end())
                continue;
            EndCall(*it->second, static_cast<unsigned>(cause), static_cast<unsigned>(cause));
            ++ended;
        }
        return ended || w[1] == "all" ? "OK" : Error("no such call");
    }
    // Charge needs a call and a number; info needs a call, a number and a hex element, and both
    // look the call up the same way.
    if ((verb == "charge" && arg(1, &n) && arg(2, &m)) || (verb == "info" && arg(1, &n) && w.size() >= 4)) {
        auto it = Calls.find(static_cast<int>(n));
        if (it == Calls.end())
            return Error("no such call");
        CALL& call = *it->second;
        if (verb == "charge") {
            // Charge units go to the one who pays: the caller.
            BYTES element;
            // The units travel as a 4-byte little-endian element under info number 0x4000.
            Append32(element, static_cast<uint32_t>(m));
            if (SIDE* caller = FindSide(call.Caller))
                SendInfo(*caller, 0x4000, element);
            return "OK";
        }
        unsigned long long number = 0;
        BYTES element;
        if (!Number(w[2], &number) || !Hex(w[3], &element))
            return Error("info <call> <number> <element in hex>");
        std::vector<uint32_t> ends{call.Caller, call.Callee};
        ends.insert(ends.end(), call.Offered.begin(), call.Offered.end());
        // Caller, callee and offered PLCIs may repeat or be 0; the set makes each
        // application-owned end receive the info exactly once.
        std::set<uint32_t> told;
        for (uint32_t plci : ends) {
            SIDE* side = plci ? FindSide(plci) : nullptr;
            if (side && side->Appl && told.insert(plci).second)
                SendInfo(*side, static_cast<unsigned>(number), element, true);
        }
        return "OK";
    }
    if (verb == "inject" && arg(1, &n) && w.size() >= 3) {
        BYTES msg, data;
        // At least the two-byte length field is required before Get16 reads it.
        if (!Hex(w[2], &msg) || msg.size() < 2 || (w.size() >= 4 && !Hex(w[3], &data)))
            return Error("inject <appl> <message in hex> [data in hex]");
        // The buffer holds at least the length the message says.
        if (msg.size() < Get16(msg.data(), 0))
            msg.resize(Get16(msg.data(), 0), 0);
        if (!FindAppl(static_cast<unsigned>(n)))
            return Error("no such application");
        std::shared_ptr<BYTES> block;
        // A DATA_B3_IND points at data the simulator holds: the bytes given,
        // else as many as its length says.
        if (msg.size() >= DATA_B3_LENGTH && msg[4] == DATA_B3 && msg[5] == IND) {
            if (w.size() < 4)
                data.assign(Get16(msg.data(), 16), 'x');
            block = std::make_shared<BYTES>(std::move(data));
            Put32(msg.data(), 12, 0);
            Put64(msg.data(), DATA64_OFFSET, reinterpret_cast<uintptr_t>(block->empty() ? nullptr : block->data()));
        }
        Queue(static_cast<unsigned>(n), std::move(msg), std::move(block));
        return "OK";
    }
    if (verb == "appls") {
        std::string out = "OK";
        // Ids come out in the map's order.
        for (auto const& [id, a] : Appls)
            out += " " + std::to_string(id);
        return out;
    }
    if (verb == "stats" && arg(1, &n)) {
        APPL* a = FindAppl(static_cast<unsigned>(n));
        if (!a)
            return Error("no such application");
        std::ostringstream out;
        out << "OK puts=" << a->Puts << " gets=" << a->Gets << " queued=" << a->Queue.size()
            << " maxunconfirmed=" << a->MaxUnconfirmed << " maxunanswered=" << a->MaxUnanswered
            << " sent=" << a->BytesSent << " received=" << a->BytesReceived;
        for (int c = 1; c <= MAX_CONTROLLERS; ++c) {
            // Only controllers with a nonzero mask are listed, in hex; std::dec restores decimal
            // for what follows.
            if (a->Listen[c].InfoMask || a->Listen[c].CipMask)
                out << " listen" << c << "=" << std::hex << "0x" << a->Listen[c].InfoMask << ",0x"
                    << a->Listen[c].CipMask << std::dec;
        }
        return out.str();
    }
    if (verb == "calls") {
        std::ostringstream out;
        out << "OK";
        for (auto const& [id, call] : Calls) {
            // One line per call; a call shows as "ended" before "active", and anything else shows
            // as "setup".
            out << "\n" << id << " cip=" << call->Cip << " calling=" << call->Calling << " called=" << call->Called
                << " " << (call->Ended ? "ended" : call->Active ? "active" : "setup") << std::hex << " caller=0x"
                << call->Caller << " callee=0x" << call->Callee << std::dec << " offered=" << call->Offered.size();
        }
        return out.str();
    }
    if (verb == "channels" && arg(1, &n) && n >= 1 && n <= MAX_CONTROLLERS)
        return "OK " + std::to_string(FreeBChannels(static_cast<int>(n)));
    if (verb == "log") {
        if (w.size() >= 2 && w[1] == "clear") {
            PutLog.clear();
            return "OK";
        }
        std::string out = "OK";
        for (auto const& line : PutLog)
            out += "\n" + line;
        return out;
    }
    (void)lock;
    // Also reached by known verbs whose arguments failed their checks.
    return Error("unknown command: " + verb);
}

} // namespace capisim
