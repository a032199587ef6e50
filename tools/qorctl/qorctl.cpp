// qorctl: drives a running qor from the command line through its scripting
// service on the session bus ("com.tarvo.Qor").
#include "program/scripting/scriptcmd.h"

#include "platform/services/scriptbus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

char const kUsage[] =
    "Usage: qorctl [--dest NAME] COMMAND\n"
    "\n"
    "Drives a running qor through its scripting service on the session bus.\n"
    "\n"
    "Commands:\n"
    "  start [--window N] [--session N] [--debug]\n"
    "        talk to session N (default -1: the current one) of main window N\n"
    "        (default 0); --debug shows the start and end on its terminal\n"
    "  end   end the conversation\n"
    "  perform WORD [ARG...]\n"
    "        run one host command (send, waitmux, getscreen, ...) in the\n"
    "        session and print its result; a wait answers when the text\n"
    "        came or its time-out passed\n"
    "  run FILE|-\n"
    "        run the host commands of a file (or standard input), one a\n"
    "        line, the arguments split as scripts split them (blanks, quotes);\n"
    "        stops at the first error\n"
    "\n"
    "Options:\n"
    "  --dest NAME   the instance to drive (a unique bus name such as :1.42;\n"
    "                default com.tarvo.Qor, the first instance started)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: the command's return code when it lies in 0-123, 124 when\n"
    "a wait timed out (640), 125 for other return codes, 126 when qor\n"
    "answered with an error, 127 when qor could not be called or the command\n"
    "line is wrong.\n";

constexpr int kTimedOut = 124;
constexpr int kOtherRc = 125;
constexpr int kRefused = 126;
constexpr int kNoCall = 127;

int Usage(char const* why)
{
    if (why)
        std::fprintf(stderr, "qorctl: %s\n", why);
    std::fputs(kUsage, stderr);
    return kNoCall;
}

int ExitStatus(int rc)
{
    if (rc >= 0 && rc <= 123)
        return rc;
    return rc == 640 ? kTimedOut : kOtherRc;
}

// Reports an answer that is not a result; 0 when it is one.
int Failure(plat::ScriptBusAnswer const& answer)
{
    if (answer.Ok)
        return 0;
    if (answer.Error.empty()) {
        std::fprintf(stderr, "qorctl: %s\n", answer.Message.c_str());
        return kNoCall;
    }
    std::fprintf(stderr, "qorctl: %s: %s\n", answer.Error.c_str(), answer.Message.c_str());
    // No instance on the bus is a failure to call, not qor's refusal.
    if (answer.Error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        answer.Error == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return kNoCall;
    return kRefused;
}

bool Number(char const* text, int* out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    long const v = std::strtol(text, &end, 10);
    if (*end || v < -2147483647L || v > 2147483647L)
        return false;
    *out = static_cast<int>(v);
    return true;
}

plat::ScriptBusArg Text(std::string const& s)
{
    plat::ScriptBusArg a;
    a.Type = plat::ScriptBusArg::TEXT;
    a.Text = s;
    return a;
}

plat::ScriptBusArg List(std::vector<std::string> const& items)
{
    plat::ScriptBusArg a;
    a.Type = plat::ScriptBusArg::LIST;
    a.List = items;
    return a;
}

// Runs one host command; prints its result. *status is the exit status.
bool Perform(std::string const& dest, std::string const& word, std::vector<std::string> const& args, int* status)
{
    plat::ScriptBusAnswer const answer = plat::CallScriptBus(dest, "Perform", {Text(word), List(args)});
    if (int const failed = Failure(answer)) {
        *status = failed;
        return false;
    }
    std::string const result = answer.Texts.empty() ? std::string() : answer.Texts[0];
    std::fwrite(result.data(), 1, result.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    *status = ExitStatus(answer.Numbers.empty() ? 0 : answer.Numbers[0]);
    return true;
}

// One line of a command file: the word and its arguments as scripts split
// them (the last argument of a one-argument command takes the rest).
bool SplitLine(std::string const& line, std::string* word, std::vector<std::string>* args)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos)
        return false;
    size_t const end = line.find_first_of(" \t", at);
    *word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string const rest = end == std::string::npos ? std::string() : line.substr(end);
    SCRIPTCMD const* row = scriptcmd::Lookup(word->c_str());
    SCRIPTARGS block;
    scriptcmd::SplitArgs(block, row, rest.c_str());
    args->clear();
    for (int i = 0; i < block.Count; ++i)
        args->push_back(block.Arg(i));
    return true;
}

int Run(std::string const& dest, char const* file)
{
    std::ifstream in;
    std::istream* source = &std::cin;
    if (std::strcmp(file, "-") != 0) {
        in.open(file);
        if (!in) {
            std::fprintf(stderr, "qorctl: cannot read %s\n", file);
            return kNoCall;
        }
        source = &in;
    }
    int status = 0;
    std::string line;
    while (std::getline(*source, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string word;
        std::vector<std::string> args;
        if (!SplitLine(line, &word, &args))
            continue;
        if (!Perform(dest, word, args, &status))
            return status;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dest;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--dest") && i + 1 < argc)
            dest = argv[++i];
        else
            return Usage((std::string("unknown option ") + argv[i]).c_str());
    }
    if (i >= argc)
        return Usage("no command given");
    std::string const command = argv[i++];
    if (command == "start") {
        int window = 0, session = -1;
        bool debug = false;
        for (; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--debug"))
                debug = true;
            else if (!std::strcmp(argv[i], "--window") && i + 1 < argc && Number(argv[i + 1], &window))
                ++i;
            else if (!std::strcmp(argv[i], "--session") && i + 1 < argc && Number(argv[i + 1], &session))
                ++i;
            else
                return Usage((std::string("start: bad argument ") + argv[i]).c_str());
        }
        plat::ScriptBusArg w, s, d;
        w.Type = s.Type = plat::ScriptBusArg::NUMBER;
        d.Type = plat::ScriptBusArg::FLAG;
        w.Number = window;
        s.Number = session;
        d.Number = debug ? 1 : 0;
        return Failure(plat::CallScriptBus(dest, "StartConversation", {w, s, d}));
    }
    if (command == "end") {
        if (i < argc)
            return Usage("end takes no arguments");
        return Failure(plat::CallScriptBus(dest, "EndConversation", {}));
    }
    if (command == "perform") {
        if (i >= argc)
            return Usage("perform needs a command word");
        std::string const word = argv[i++];
        std::vector<std::string> args(argv + i, argv + argc);
        int status = 0;
        Perform(dest, word, args, &status);
        return status;
    }
    if (command == "run") {
        if (i + 1 != argc)
            return Usage("run needs one file (or - for standard input)");
        return Run(dest, argv[i]);
    }
    return Usage(("unknown command " + command).c_str());
}
