// REXXSCRIPT: what the interpreter calls back (the environment "QOR", the
// "QOR..." functions, the exits), the map from threads to scripts, and the
// steps before a program runs: the scrambled form and the include step
// (rexxscript.h).
#include "program/scripting/rexxscript.h"

#include "program/scripting/scriptsession.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Which script object belongs to which thread, for the callbacks.
struct OBJECTPAIR {
    DWORD Thread = 0;
    REXXSCRIPT* Object = nullptr;
};
constexpr size_t kObjectPairs = 192;
std::mutex gObjectMapperLock;
std::array<OBJECTPAIR, kObjectPairs> gObjectMapper;
int gNestedRegisterStuff = 0;

void Put(PRXSTRING target, char const* text)
{
    if (!target)
        return;
    size_t const n = strlen(text);
    if (target->strptr && target->strlength > n) {
        memcpy(target->strptr, text, n + 1);
        target->strlength = n;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The object map

void REXXSCRIPT::RegisterRexxObject()
{
    DWORD const me = OSYS::GetCurrentThreadId();
    LOGIT("REXXSCRIPT::RegisterRexxObject thread= %08lx\n", static_cast<unsigned long>(me));
    std::lock_guard<std::mutex> guard(gObjectMapperLock);
    for (OBJECTPAIR& p : gObjectMapper) {
        if (!p.Object) {
            p.Thread = me;
            p.Object = this;
            return;
        }
    }
    AssertMsg(0, "done", __FILE__, __LINE__, "Could not find ObjectMapper");
}

void REXXSCRIPT::DeregisterRexxObject()
{
    DWORD const me = OSYS::GetCurrentThreadId();
    LOGIT("REXXSCRIPT::DeregisterRexxObject thread= %08lx\n", static_cast<unsigned long>(me));
    std::lock_guard<std::mutex> guard(gObjectMapperLock);
    for (OBJECTPAIR& p : gObjectMapper) {
        if (p.Object == this && p.Thread == me) {
            p = OBJECTPAIR{};
            return;
        }
    }
    AssertMsg(0, "done", __FILE__, __LINE__);
}

REXXSCRIPT* REXXSCRIPT::FindRexxObject()
{
    DWORD const me = OSYS::GetCurrentThreadId();
    LOGIT("REXXSCRIPT::FindRexxObject thread= %08lx\n", static_cast<unsigned long>(me));
    std::lock_guard<std::mutex> guard(gObjectMapperLock);
    for (OBJECTPAIR const& p : gObjectMapper) {
        if (p.Object && p.Thread == me)
            return p.Object;
    }
    // A callback on a thread that runs no script of ours drives no other
    // thread's session.
    LOGIT("REXXSCRIPT::FindRexxObject no script on this thread\n");
    return nullptr;
}

void REXXSCRIPT::RegisterStuff(bool environment, bool reg)
{
    std::lock_guard<std::mutex> guard(gObjectMapperLock);
    // The library registers per thread: every thread registers its own.
    bool const always = Rexx->LibraryIs("regina.dll", "qorrexx.dll");
    if (reg) {
        if (++gNestedRegisterStuff != 1 && !always)
            return;
        if (environment)
            Rexx->RexxRegisterSubcomExe("QOR", &REXXSCRIPT::SubCom, nullptr);
        Rexx->RexxRegisterExitExe("RXSIO", &REXXSCRIPT::OutRedir, nullptr);
        Rexx->RexxRegisterExitExe("RXHLT", &REXXSCRIPT::OutRedir, nullptr);
        for (SCRIPTCMD const* row = cmd; row->name; ++row) {
            std::string const name = std::string("QOR") + row->name;
            Rexx->RexxRegisterFunctionExe(name.c_str(), &REXXSCRIPT::SubFnct);
        }
    } else {
        if (--gNestedRegisterStuff != 0 && !always)
            return;
        if (environment)
            Rexx->RexxDeregisterSubcom("QOR", nullptr);
        for (SCRIPTCMD const* row = cmd; row->name; ++row) {
            std::string const name = std::string("QOR") + row->name;
            Rexx->RexxDeregisterFunction(name.c_str());
        }
    }
}

// ---------------------------------------------------------------------------
// Interpreter memory and strings

void* REXXSCRIPT::Alloc(size_t size)
{
    if (Rexx->RexxAllocateMemory)
        return Rexx->RexxAllocateMemory(static_cast<ULONG>(size));
    return malloc(size);
}

void REXXSCRIPT::Free(void* block)
{
    if (!block)
        return;
    if (Rexx->RexxFreeMemory)
        Rexx->RexxFreeMemory(block);
    else
        free(block);
}

bool REXXSCRIPT::String2REXX(std::string const& text, PRXSTRING target)
{
    if (!target)
        return false;
    if (!target->strptr || target->strlength < text.size() + 1) {
        auto* block = static_cast<char*>(Alloc(text.size() + 1));
        if (!block)
            return false;
        target->strptr = block;
    }
    memcpy(target->strptr, text.data(), text.size());
    target->strptr[text.size()] = '\0';
    target->strlength = text.size();
    return true;
}

void REXXSCRIPT::RexxHaltTest()
{
    int expected = HALT_REQUESTED;
    if (HaltState.compare_exchange_strong(expected, HALT_PASSED)) {
        // On the script's own thread the interpreter halts this thread.
        if (Rexx->RexxSetHalt)
            Rexx->RexxSetHalt(static_cast<LONG>(getpid()), static_cast<LONG>(OSYS::GetCurrentThreadId()));
    }
}

// ---------------------------------------------------------------------------
// The environment "QOR"

APIRET APIENTRY REXXSCRIPT::SubCom(PRXSTRING command, PUSHORT flags, PRXSTRING returned)
{
    std::string const text = command && command->strptr ? std::string(command->strptr, command->strlength) : "";
    REXXSCRIPT* self = FindRexxObject();
    if (!self) {
        LOGIT("REXXSCRIPT::SubCom could not find environment for '%s' (%08x) \n", text.c_str(),
              static_cast<unsigned>(OSYS::GetCurrentThreadId()));
        Put(returned, "1");
        if (flags)
            *flags = RXSUBCOM_FAILURE;
        return 0;
    }
    return self->SubCommand(text, flags, returned);
}

APIRET REXXSCRIPT::SubCommand(std::string const& command, PUSHORT flags, PRXSTRING returned)
{
    LOGIT("REXXSCRIPT::SubCommand '%s' (%08x)\n", command.c_str(), static_cast<unsigned>(OSYS::GetCurrentThreadId()));
    SCRIPTCMD const* row = FindCommand(command.c_str());
    if (!row) {
        String2REXX("5", returned);
        if (flags)
            *flags = RXSUBCOM_FAILURE;
        RexxHaltTest();
        return 0;
    }
    char const* rest = command.c_str();
    if (strnicmp(rest, "QOR", 3) == 0)
        rest += 3;
    rest += std::min(strlen(row->name), strlen(rest));
    GetParms(row, rest);
    RememberUnparsedCommand(command.c_str());
    int failed = 0;
    std::string out;
    int const rc = QorCommand(&failed, out);
    ResultText() = out;
    if (flags)
        *flags = failed ? RXSUBCOM_FAILURE : RXSUBCOM_OK;
    char number[32];
    snprintf(number, sizeof number, "%d", rc);
    String2REXX(number, returned);
    LOGIT("REXXSCRIPT::SubCommand done, *pflags= %08x\n", flags ? static_cast<unsigned>(*flags) : 0u);
    RexxHaltTest();
    return 0;
}

// ---------------------------------------------------------------------------
// The functions "QOR..."

APIRET APIENTRY REXXSCRIPT::SubFnct(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING returned)
{
    REXXSCRIPT* self = FindRexxObject();
    if (!self)
        return 6;
    if (self->Abandoned.load()) {
        // Ran on past the stop of its closing tab or window: the call fails
        // (the interpreter's error 40 ends the script).
        LOGIT("REXXSCRIPT::SubFnct '%s' refused: the script was given up\n", name ? name : "");
        return 40;
    }
    APIRET const rc = self->SubFunction(name ? name : "", argc, argv, returned);
    LOGIT("REXXSCRIPT::SubFnct '%s' done, rc= %lu\n", name ? name : "", static_cast<unsigned long>(rc));
    self->RexxHaltTest();
    return rc;
}

APIRET REXXSCRIPT::SubFunction(char const* name, ULONG argc, PRXSTRING argv, PRXSTRING returned)
{
    LOGIT("REXXSCRIPT::SubFunction '%s'\n", name);
    SCRIPTCMD const* row = FindCommand(name);
    if (!row) {
        String2REXX("", returned);
        return 6;
    }
    if (row->id != scriptid::RESULT)
        ResultText().clear();
    SCRIPTARGS& args = Args();
    args.Clear();
    for (ULONG i = 0; i < argc; ++i) {
        bool const absent = !argv || !argv[i].strptr;
        if (!args.Add(absent ? "" : argv[i].strptr, absent ? 0 : argv[i].strlength)) {
            // More than the block holds: counted, so the row refuses it.
            args.Count = kMaxArgs + 1;
            break;
        }
        LOGIT("REXXSCRIPT::SubFunction '%s' arg[%lu]= '%s'\n", name, static_cast<unsigned long>(i),
              args.Text[i] ? args.Text[i] : "");
    }
    RememberUnparsedCommand(row->name);
    int failed = 0;
    std::string out;
    int const rc = QorCommand(&failed, out);
    ResultText() = out;
    String2REXX(out, returned);
    LOGIT("REXXSCRIPT::SubFunction '%s' done, rcstr= '%s', rc= %d\n", name, out.c_str(), rc);
    return 0;
}

// ---------------------------------------------------------------------------
// The exits

LONG APIENTRY REXXSCRIPT::OutRedir(LONG function, LONG subfunction, PEXIT parameters)
{
    REXXSCRIPT* self = FindRexxObject();
    if (!self)
        return RXEXIT_NOT_HANDLED;
    return self->OutRedirect(function, subfunction, parameters);
}

void REXXSCRIPT::RunCommandWord(char const* rowName, std::string const& text)
{
    SCRIPTCMD const* row = scriptcmd::LookupWord(rowName);
    if (!row)
        return;
    SetCurrentRow(row);
    SCRIPTARGS& args = Args();
    args.Clear();
    args.Add(text.data(), text.size());
    RememberUnparsedCommand(row->name);
    int failed = 0;
    std::string out;
    QorCommand(&failed, out);
}

LONG REXXSCRIPT::OutRedirect(LONG function, LONG subfunction, PEXIT parameters)
{
    // A script given up (see SubFnct) fails at its next "say" or "pull";
    // the interpreter's report of that (trace output) is taken quietly.
    if (Abandoned.load() && function == RXSIO && (subfunction == RXSIOSAY || subfunction == RXSIOTRD))
        return RXEXIT_RAISE_ERROR;
    if (Session.MainWindowClosing() && !EventMode && function != RXHLT)
        return RXEXIT_HANDLED;
    LOGIT("REXXSCRIPT::OutRedir fnc= %ld, sub= %ld\n", static_cast<long>(function), static_cast<long>(subfunction));
    LONG rc = RXEXIT_NOT_HANDLED;
    if (function == RXSIO && (subfunction == RXSIOSAY || subfunction == RXSIOTRC) && parameters) {
        if (subfunction == RXSIOTRC)
            TraceSeen.store(true);
        RXSTRING const& s = reinterpret_cast<RXSIOSAY_PARM*>(parameters)->rxsio_string;
        std::string text = s.strptr ? std::string(s.strptr, s.strlength) : std::string();
        text += "\r\n";
        RunCommandWord(EventMode ? "msgbox" : (RawSay.load() ? "writeraw" : "write"), text);
        rc = RXEXIT_HANDLED;
    } else if (function == RXSIO && subfunction == RXSIOTRD && parameters) {
        SubCommand("ask \"REXX PULL\"", nullptr, nullptr);
        String2REXX(ResultText(), &reinterpret_cast<RXSIOTRD_PARM*>(parameters)->rxsiotrd_retc);
        rc = RXEXIT_HANDLED;
    } else if (function == RXSIO && subfunction == RXSIODTR && parameters) {
        // Interactive tracing ("trace ?") pauses after each clause for a
        // line of debug input. Left to the interpreter it reads the
        // program's standard input: from a desktop that is at its end and
        // the script goes on, but a qor started in a terminal would hold the
        // script (and its Stop) until someone typed there. The empty line
        // goes on to the next clause, wherever qor was started.
        String2REXX(std::string(), &reinterpret_cast<RXSIODTR_PARM*>(parameters)->rxsiodtr_retc);
        rc = RXEXIT_HANDLED;
    } else if (function == RXHLT && subfunction == RXHLTTST && parameters) {
        if (HaltState.load() != HALT_NONE) {
            reinterpret_cast<RXHLTTST_PARM*>(parameters)->rxhlt_flags.rxfhhalt = 1;
            HaltState.store(HALT_PASSED);
            rc = RXEXIT_HANDLED;
        }
    }
    RexxHaltTest();
    LOGIT("REXXSCRIPT::OutRedir rc=%ld\n", static_cast<long>(rc));
    return rc;
}

std::string REXXSCRIPT::ErrorText(long number)
{
    // The interpreter's own text, asked of it by a program of one line
    // (no exits, nothing registered is reached).
    static char const kProgram[] = "parse arg n; return errortext(n)";
    std::string const arg = std::to_string(number);
    RXSTRING rxarg;
    rxarg.strptr = const_cast<char*>(arg.c_str());
    rxarg.strlength = arg.size();
    RXSTRING instore[2];
    instore[0].strptr = const_cast<char*>(kProgram);
    instore[0].strlength = sizeof kProgram - 1;
    instore[1].strptr = nullptr;
    instore[1].strlength = 0;
    RXSTRING result;
    result.strptr = nullptr;
    result.strlength = 0;
    SHORT rc = 0;
    long const r = static_cast<long>(
        Rexx->RexxStart(1, &rxarg, "errortext", instore, "QOR", RXFUNCTION, nullptr, &rc, &result));
    std::string text = r == 0 && result.strptr ? std::string(result.strptr, result.strlength) : std::string();
    if (result.strptr)
        Free(result.strptr);
    if (instore[1].strptr)
        Free(instore[1].strptr);
    return text;
}

void REXXSCRIPT::ReportRefusedProgram(long answer, std::string const& file)
{
    // A halted script is the halt's (the interpreter reports it, or it was
    // stopped before it ran); a report that went through the exits is not
    // told twice.
    if (answer >= 0 || TraceSeen.load() || Stopping.load() || Abandoned.load())
        return;
    std::string const why = ErrorText(-answer);
    std::string line = "Error " + std::to_string(-answer) + " running \"" + file + "\"";
    if (!why.empty())
        line += ": " + why;
    LOGIT("REXXSCRIPT::ReportRefusedProgram %s\n", line.c_str());
    RunCommandWord(EventMode ? "msgbox" : (RawSay.load() ? "writeraw" : "write"), line + "\r\n");
}

// ---------------------------------------------------------------------------
// Before a program runs

bool REXXSCRIPT::Unscramble(std::string& program)
{
    static char const kMarker[] = "/+QOR+/ ";
    if (program.size() < 8 || program.compare(0, 8, kMarker) != 0)
        return false;
    program.replace(0, 8, "/*QOR*/ ");
    for (size_t i = 8; i < program.size(); ++i) {
        unsigned char const b = static_cast<unsigned char>(program[i]);
        if (b == 0)
            break;
        if (b > 32)
            program[i] = static_cast<char>(static_cast<unsigned char>(b - i % 5));
    }
    return true;
}

namespace {

bool ReadWhole(std::string const& path, std::string* text)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= REXXSCRIPT::kMaxProgram)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

std::vector<std::string> Lines(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<std::string> lines;
    size_t from = 0;
    for (;;) {
        size_t const lf = text.find('\n', from);
        lines.push_back(text.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
        if (lf == std::string::npos)
            break;
        from = lf + 1;
    }
    return lines;
}

std::string Trim(std::string const& s)
{
    char const* const chars = "\"' \t";
    size_t const a = s.find_first_not_of(chars);
    if (a == std::string::npos)
        return std::string();
    size_t const b = s.find_last_not_of(chars);
    return s.substr(a, b - a + 1);
}

} // namespace

bool REXXSCRIPT::Preprocess(std::string& program, std::string const& scripts, std::string const& self, READFILE read)
{
    if (!read)
        read = &ReadWhole;
    // Each line knows the include it came from; each include its parent:
    // the chain of a line is the files it lies in.
    struct ORIGIN {
        int Parent;
        std::string Path;
        int Depth;
    };
    std::vector<ORIGIN> origins{{-1, self, 0}};
    struct LINE {
        std::string Text;
        int Origin;
    };
    std::vector<LINE> lines;
    for (std::string& l : Lines(program))
        lines.push_back({std::move(l), 0});
    size_t total = program.size();
    bool changed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string const& text = lines[i].Text;
        if (text.size() < 12 || strnicmp(text.c_str(), "#QorInclude ", 12) != 0)
            continue;
        std::string const name = Trim(text.substr(12));
        std::string const path = FILENAME(scripts.c_str(), name.c_str()).Buf();
        int const origin = lines[i].Origin;
        char note[600];
        note[0] = '\0';
        bool onChain = false;
        for (int o = origin; o >= 0; o = origins[static_cast<size_t>(o)].Parent) {
            if (!origins[static_cast<size_t>(o)].Path.empty() && origins[static_cast<size_t>(o)].Path == path)
                onChain = true;
        }
        std::string body;
        if (name.empty() || !read(path, &body)) {
            snprintf(note, sizeof note, " /* include file '%.500s' not found */ ", name.c_str());
        } else if (onChain) {
            snprintf(note, sizeof note, " /* include file '%.500s' not included: it includes itself */ ",
                     name.c_str());
        } else if (origins[static_cast<size_t>(origin)].Depth >= kIncludeDepth) {
            snprintf(note, sizeof note, " /* include file '%.500s' not included: nested too deep */ ", name.c_str());
        } else if (total + body.size() >= static_cast<size_t>(kMaxProgram)) {
            snprintf(note, sizeof note, " /* include file '%.500s' not included: the program grows too big */ ",
                     name.c_str());
        }
        changed = true;
        if (note[0]) {
            lines[i].Text += note;
            continue;
        }
        total += body.size();
        int const child = static_cast<int>(origins.size());
        origins.push_back({origin, path, origins[static_cast<size_t>(origin)].Depth + 1});
        lines[i].Text = "/* " + lines[i].Text + " */ ";
        std::vector<LINE> inserted;
        for (std::string& l : Lines(body))
            inserted.push_back({std::move(l), child});
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::make_move_iterator(inserted.begin()),
                     std::make_move_iterator(inserted.end()));
    }
    if (!changed)
        return false;
    std::string out;
    out.reserve(total + lines.size() * 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines[i].Text;
    }
    program.swap(out);
    return true;
}
