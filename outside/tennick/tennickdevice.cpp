/*
 * Holds what the devices of this bundle share: the parameter string, cut into the "[id]" tag and
 * the options after it, the status line, the device commands that pass hooks on to the gate, and
 * the options pane. The pane has controls only for device 11, a command field, and device 5, the
 * echo and exec boxes. OnOptsDialogInit must run before OnOptsDialogGetVaues, since it fills
 * PaneOther, which the second puts back into the rebuilt string.
 */
#include "outside/tennick/tennickdevice.h"

#include "plugins/sdk/subsysoptsdialog.h"

#include <cstdio>
#include <cstring>

TENNICKDEVICE::TENNICKDEVICE(SUBSYSINITDATA const& init, int id, char const* name)
    : QORDEVICE(init), Id(id), Name(name), Parm("[" + std::to_string(id) + "]")
{
}

void TENNICKDEVICE::CopyCut(char* dst, int size, std::string const& text)
{
    // snprintf writes at most size-1 characters and a terminator, so longer text is cut; a null
    // buffer or a size of 0 or less leaves everything untouched.
    if (dst && size > 0)
        snprintf(dst, static_cast<size_t>(size), "%s", text.c_str());
}

int TENNICKDEVICE::SetParm(char const* parm)
{
    // A null parameter keeps the old string, yet the call still answers 1.
    if (parm)
        Parm = parm;
    return 1;
}

char* TENNICKDEVICE::QueryParm(char* buf, int max)
{
    CopyCut(buf, max, Parm);
    return buf;
}

char* TENNICKDEVICE::QueryStdParm(char* buf)
{
    // The buffer is taken to hold 128 bytes; for Id 5 this gives "[5]".
    CopyCut(buf, 128, "[" + std::to_string(Id) + "]");
    return buf;
}

char* TENNICKDEVICE::QueryStatus(char* buf)
{
    // The buffer is taken to hold 256 bytes.
    CopyCut(buf, 256, Gate.Attached() ? Name : Name + " (closed)");
    return buf;
}

std::string TENNICKDEVICE::OptionsOf(std::string const& parm)
{
    // For example, "[5]echo exec" gives "echo exec"; a string that does not open with '[' or has
    // no ']' comes back whole.
    if (!parm.empty() && parm[0] == '[') {
        size_t close = parm.find(']');
        if (close != std::string::npos)
            return parm.substr(close + 1);
    }
    return parm;
}

std::string TENNICKDEVICE::Options() const
{
    return OptionsOf(Parm);
}

signed char TENNICKDEVICE::OpenFailed(std::string const& what, int err)
{
    // Per the header, a failing Open answers 1; the reason waits here for "ENDREASON".
    OpenFailure = what + ": " + strerror(err);
    return 1;
}

bool TENNICKDEVICE::EndReasonCommand(char const* cmd, char* result, int max) const
{
    if (!cmd || strcmp(cmd, "ENDREASON") != 0)
        return false;
    CopyCut(result, max, OpenFailure);
    return true;
}

bool TENNICKDEVICE::WaitHookCommand(char const* cmd, char* result, int max, void* data)
{
    if (!cmd || strcmp(cmd, "READWAITHOOK") != 0)
        return false;
    auto const* hook = static_cast<READWAITHOOK const*>(data);
    // Null data, or a hook without Call, removes the hook.
    if (hook && hook->Call)
        Gate.SetWaitHook(hook->Call, hook->Context);
    else
        Gate.SetWaitHook(nullptr, nullptr);
    CopyCut(result, max, "OK");
    return true;
}

bool TENNICKDEVICE::LendCommand(char const* cmd, char* result, int max, void* data)
{
    if (!cmd || strcmp(cmd, "READLEND") != 0)
        return false;
    auto* lend = static_cast<READLEND*>(data);
    if (lend && lend->Offer) {
        // These lambdas capture nothing, so they can become plain function pointers; the host
        // passes Device back as their first argument.
        lend->ReadLent = [](void* gate, char* buf, long n) { return static_cast<DEVICEGATE*>(gate)->ReadLent(buf, n); };
        lend->GiveBack = [](void* gate) { static_cast<DEVICEGATE*>(gate)->GiveBack(); };
        lend->Device = &Gate;
        Gate.SetLender(lend->Offer, lend->Reclaim, lend->Context);
    } else {
        Gate.SetLender(nullptr, nullptr, nullptr);
    }
    CopyCut(result, max, "OK");
    return true;
}

// ---------------------------------------------------------------------------
// The options pane

namespace {

// The local shell's command; the loopback's echo and exec boxes.
constexpr CONTROLID kCommandField{plat::FourCC("EDIT"), 1};
constexpr CONTROLID kEchoBox{plat::FourCC("CHEC"), 1};
constexpr CONTROLID kExecBox{plat::FourCC("CHEC"), 2};

// The words of a loopback's options, without the modes the pane sets.
std::string OtherWords(std::string const& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t const start = text.find_first_not_of(' ', i);
        if (start == std::string::npos)
            break;
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string const word = text.substr(start, end - start);
        // Spaces are collapsed, so "  echo  fast exec" gives "fast".
        if (word != "echo" && word != "exec")
            out += (out.empty() ? "" : " ") + word;
        i = end;
    }
    return out;
}

} // namespace

char const* TENNICKDEVICE::GetOptsDialogId(int language)
{
    // Language 49 picks the German dialogs, any other the English ones.
    bool const german = language == 49;
    switch (Id) {
    case 11:
        return german ? "DLG_TENNICK_SHELL_GERMAN" : "DLG_TENNICK_SHELL_ENGLISH";
    case 5:
        return german ? "DLG_TENNICK_LOOPBACK_GERMAN" : "DLG_TENNICK_LOOPBACK_ENGLISH";
    default:
        return QORDEVICE::GetOptsDialogId(language);
    }
}

int TENNICKDEVICE::OnOptsDialogInit(QORSUBSYSOPTSDIALOG& pane, char const* parm)
{
    std::string const text = OptionsOf(parm ? parm : "");
    if (Id == 11) {
        pane.SetControlText(kCommandField, text.c_str());
    } else if (Id == 5) {
        // This is a substring test, so the box is checked wherever "echo" appears in the text.
        pane.SetControlChecked(kEchoBox, text.find("echo") != std::string::npos);
        pane.SetControlChecked(kExecBox, text.find("exec") != std::string::npos);
        // The remaining words are kept so that OnOptsDialogGetVaues can put them back unchanged.
        PaneOther = OtherWords(text);
    }
    return 1;
}

int TENNICKDEVICE::OnOptsDialogGetVaues(QORSUBSYSOPTSDIALOG& pane, char* buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    std::string text;
    if (Id == 11) {
        text = pane.GetControlText(kCommandField).Buf();
    } else if (Id == 5) {
        // With PaneOther "fast", echo checked and exec not, the result is "[5]fast echo".
        text = PaneOther;
        if (pane.IsControlChecked(kEchoBox))
            text += std::string(text.empty() ? "" : " ") + "echo";
        if (pane.IsControlChecked(kExecBox))
            text += std::string(text.empty() ? "" : " ") + "exec";
    } else {
        // Devices without a pane answer 0 and leave the buffer as it was.
        return 0;
    }
    CopyCut(buf, max, "[" + std::to_string(Id) + "]" + text);
    return 1;
}
