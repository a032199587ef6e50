// SCRIPT::ProcessHybrid: the one executor of host commands, and the lookup
// and splitting that feed it (script.h). The terminal, connection,
// transfer, wait and key commands are here; those of files, data, settings
// and information are in scripthost.cpp, of dialogs and tabs in
// scriptdialogs.cpp.
#include "program/scripting/script.h"

#include "program/scripting/scriptsession.h"

#include "plugins/sdk/devicereply.h"

#include "velmot/core/logit.h"
#include "velmot/core/unicode.h"
#include "velmot/core/wstring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Case-insensitive match of a sub-word against a word.
bool IsWord(std::string const& a, char const* b)
{
    return stricmp(a.c_str(), b) == 0;
}

std::string Lower(std::string s)
{
    // strlwr lowers the by-value copy in place; the caller's string is untouched.
    strlwr(s.data());
    return s;
}

// Seconds with a fraction as milliseconds (bounded).
int Milliseconds(std::string const& seconds)
{
    double const v = atof(seconds.c_str());
    // The negated test also catches NaN, so unparsable, zero and negative text give 0; "1.5" gives
    // 1500, and values are held at 2e9 ms so the int cast stays in range.
    if (!(v > 0))
        return 0;
    return static_cast<int>(std::min(v * 1000.0, 2e9));
}

int TransferFinished(SCRIPT& script, std::string& result)
{
    // The transfer's answer depends only on the layer's last error.
    result = script.Session.TransferLayer.LastTransferError() == 0 ? "##OK##" : "##ERROR##";
    return 0;
}

} // namespace

int SCRIPT::DeviceAnswered(SCRIPT& script, std::string& result)
{
    // The device's answer is cut to 254 bytes; with no reply held the answer is "##ERROR##".
    result = script.DeviceReply ? script.DeviceReply->Answer().substr(0, 254) : std::string("##ERROR##");
    return 0;
}

// ---------------------------------------------------------------------------
// Lookup and arguments

SCRIPTCMD const* SCRIPT::FindCommand(char const* text)
{
    // Current is set even when the lookup fails, so ProcessHybrid returns 0 for it; an unknown
    // word rings three bells and prints an error except in the KIND_REXX kind.
    std::string const word = scriptcmd::CommandWord(text);
    Current = scriptcmd::LookupWord(word);
    if (!Current && Kind() != KIND_REXX) {
        Session.EmuLayer.InfoOut("\a\a\a");
        std::string const message = std::string(scriptsession::Text("IDS_UNKNOWN_COMMAND").Buf()) + ": " + word;
        ScriptErr(message.c_str());
    }
    return Current;
}

void SCRIPT::GetParms(SCRIPTCMD const* row, char const* text)
{
    scriptcmd::SplitArgs(ArgBlock, row, text);
}

void SCRIPT::RememberUnparsedCommand(char const* text)
{
    std::string const t = text ? text : "";
    // Kept to kUnparsedSize - 1 bytes; ScriptErr prints it as the last command.
    Unparsed = t.substr(0, kUnparsedSize - 1);
}

void SCRIPT::ScriptErr(char const* message)
{
    std::string text = std::string("\r\n*** SCRIPT-ERROR: ") + (message ? message : "") + "\r\n";
    text += "*** last REXX cmd:  " + Unparsed + "\r\n";
    LOGIT("SCRIPT::ScriptErr %s", text.c_str());
    Session.EmuLayer.InfoOut(text.c_str());
}

SCRIPT::COMPLETION SCRIPT::TakeCompletion()
{
    // The completion armed by the last command is handed out once and cleared.
    COMPLETION c = Completion;
    Completion.Event = nullptr;
    Completion.Finish = nullptr;
    return c;
}

WSTRING SCRIPT::KeysOfText(std::string const& text, int codePage)
{
    // Code page 1000 converts as 1252.
    int const cp = codePage == 1000 ? 1252 : codePage;
    WSTRING const all =
        UNICODE::GetInstance()->StringFromCodepage(text.data(), static_cast<int32_t>(text.size()), cp);
    WSTRING keys;
    // Each wide character is paired with the byte at the same index, and the loop stops at the
    // shorter of the two.
    for (int32_t i = 0; i < all.Length() && static_cast<size_t>(i) < text.size(); ++i) {
        // The tables give an undefined byte as DEL, which would reach the
        // host as that key.
        if (static_cast<unsigned char>(text[static_cast<size_t>(i)]) >= 0x80 && all.Buf()[i] == 0x7F)
            continue;
        keys.Append(all.Buf()[i]);
    }
    return keys;
}

// ---------------------------------------------------------------------------
// The executor

void SCRIPT::RunAnswerless(int id, std::string const& text)
{
    SESSION& s = Session;
    if (id == 51) {
        // send: typed, even on a locked keyboard.
        bool const locked = s.IsKeyboardLocked();
        s.SetKeyboardLocked(false);
        WSTRING const wide = KeysOfText(text, s.Prof.data.CodePage);
        s.EmuLayer.FeedKeyString(wide.Buf(), wide.Length(), 1);
        s.SetKeyboardLocked(locked);
    } else if (id == 53) {
        // sendraw: to the device as it is.
        s.CommLayer.WriteData(text.data(), static_cast<long>(text.size()));
    }
}

int SCRIPT::ProcessHybrid(std::string& result)
{
    // Any completion of an earlier command is cleared; here only autoconnect, connect,
    // devicecontrol and transfers arm one.
    Completion.Event = nullptr;
    Completion.Finish = nullptr;
    if (!Current)
        return 0;
    SCRIPTARGS const& a = ArgBlock;
    int const n = a.Count > 0 ? a.Value[0] : 0;
    std::string const text = a.Arg(0);
    SESSION& s = Session;
    switch (Current->id) {
    // ---- Terminal output and input ----
    case 51: // send
    case 53: // sendraw
        RunAnswerless(Current->id, text);
        return 0;
    case 52: // senddelayed
        s.TransferLayer.SendTextBuffer(text.data(), static_cast<int>(text.size()), nullptr, s.Prof.data.AsciiCRLF,
                                       s.Prof.data.AsciiDelay, 0);
        return 0;
    case 54: // sendbreak
        s.CommLayer.SendBreak();
        return 0;
    case 55: { // sendkey
        // Keys 1 to 20 only; others answer "##ERROR##" with code 0. Key 3 sends "^FKEY=3".
        if (n < 1 || n > 20) {
            result = "##ERROR##";
            return 0;
        }
        char key[32];
        snprintf(key, sizeof key, "^FKEY=%d", n);
        s.DoString(key);
        return 0;
    }
    case 56: // sendemulationkey
        s.EmuLayer.FeedSymbolicKey(text.c_str());
        return 0;
    case 13: // dostring
        s.DoString(text.c_str());
        return 0;
    case 35: { // menuevent
        // Argument 1 follows a colon when given: ("file", "open") gives "^MENU=file:open".
        std::string line = "^MENU=" + text;
        if (a.Has(1))
            line += ":" + a.Arg(1);
        s.DoString(line.c_str());
        return 0;
    }
    case 11: // command
        // Sub-words match in any case; an unknown one prints an error line but still returns 0.
        if (IsWord(text, "CLS"))
            s.ProcessEvent(8410, 0, nullptr);
        else if (IsWord(text, "CANCELCONNECT"))
            s.CommLayer.AbortConnect();
        else if (IsWord(text, "DISCONNECT"))
            s.Disconnect();
        else if (IsWord(text, "CLEARSCROLLBACK"))
            s.ProcessEvent(8490, 0, nullptr);
        else if (IsWord(text, "SENDBREAK"))
            s.CommLayer.SendBreak();
        else
            s.EmuLayer.InfoOut("ERROR: QorCommand\n");
        return 0;
    case 5: // cls
        s.ProcessEvent(8410, 0, nullptr);
        return 0;
    case 4: // captclr
        s.ProcessEvent(8490, 0, nullptr);
        return 0;
    case scriptid::WRITE:
    case 85: // writeln
    case scriptid::WRITERAW:
        return DoWrite(Current->id);
    case 73: // suppressoutput
        s.EmuLayer.SuppressOutput(n);
        return 0;
    case 62: // setcodepage
        CodePage.store(n);
        s.Screen.SetCodepage(n);
        return 0;
    case 91: { // getscreen
        // The count is argument 2 (0 when missing, 256 when negative or above 256), read at the
        // position from arguments 0 and 1 in code page 1252; the returned length is clamped to
        // 0..256 before use.
        int count = a.Count > 2 ? a.Value[2] : 0;
        if (count < 0 || count > 256)
            count = 256;
        char buffer[257] = {};
        int length = count;
        s.Screen.GetString(buffer, &length, a.Count > 0 ? a.Value[0] : 0, a.Count > 1 ? a.Value[1] : 0, 1252,
                           nullptr);
        result.assign(buffer, static_cast<size_t>(std::clamp(length, 0, 256)));
        return 0;
    }
    case 93: { // cursor
        int x = 0, y = 0;
        s.EmuLayer.QueryCursorPos(&x, &y);
        char buf[32];
        // Zero-padded to three digits: x 5, y 12 gives "005 012".
        snprintf(buf, sizeof buf, "%03d %03d", x, y);
        result = buf;
        return 0;
    }
    case scriptid::KEYBOARD:
        return DoKeyboard(result);
    case 32: // lockkeyboard
        s.SetKeyboardLocked(n != 0);
        return 0;

    // ---- Connection and device ----
    case 0: // autoconnect
        // A completion on DialDone is armed only when dialing started and is not already done.
        if (s.DialByName(text.c_str()) && !s.DialDone.IsSet())
            Completion.Event = &s.DialDone;
        return 0;
    case scriptid::CONNECT:
        return DoConnect(result);
    case 25: // disconnect
        s.Disconnect();
        return 0;
    case 59: { // setdevice
        int const id = s.CommLayer.QueryIDFromName(text.c_str());
        // An unknown device name does nothing.
        if (id < 0)
            return 0;
        std::string parm;
        // Without argument 1 the stored device parameters are used; a given text not starting with
        // "[" gets the device's id in brackets, e.g. id 2 and "9600" give "[2]9600".
        if (!a.Has(1)) {
            char const* stored = s.ParmString(SS_TYPE_DEVICE, id);
            parm = stored ? stored : "";
        } else {
            parm = a.Arg(1);
            if (parm.empty() || parm[0] != '[')
                parm = "[" + std::to_string(id) + "]" + parm;
        }
        s.CommLayer.OpenDevice(id, parm.c_str());
        return 0;
    }
    case 60: { // setdeviceopts
        int const id = s.CommLayer.QueryIDFromCurrent();
        std::string parm = text;
        if (parm.empty() || parm[0] != '[')
            parm = "[" + std::to_string(id) + "]" + parm;
        s.CommLayer.SetParm(parm.c_str());
        // After setting, the device layer's own parameter text is written back into the stored
        // parameters, at most 128 bytes with the terminator.
        if (char* stored = s.ParmString(SS_TYPE_DEVICE, id)) {
            char back[128] = {};
            s.CommLayer.QueryParm(back, sizeof back);
            snprintf(stored, 128, "%s", back);
        }
        return 0;
    }
    case 8: { // devicecontrol
        char answer[256];
        snprintf(answer, sizeof answer, "##NULL##");
        // A command that waits for its far end (the ISDN device's services)
        // answers later: the script's thread waits for it, never this one.
        auto reply = std::make_shared<DEVICEREPLY>();
        // The answer takes at most 255 bytes, and the last byte is forced to a terminator.
        s.CommLayer.StartDeviceCommand(text.c_str(), answer, 255, reply);
        answer[255] = '\0';
        result = answer;
        // For a pending answer the reply is kept in DeviceReply past this call, and the completion
        // waits on its Done event with DeviceAnswered giving the text.
        if (result == DEVICEREPLY::kPending) {
            DeviceReply = std::move(reply);
            Completion.Event = &DeviceReply->Done;
            Completion.Finish = &DeviceAnswered;
        }
        return 0;
    }
    case 92: { // carrier
        int const online = s.CommLayer.QueryOnline();
        result = online == -1 ? "N/A" : online == 0 ? "NO CARRIER" : "CARRIER";
        return 0;
    }
    case 57: // setautoaccept
        // The script's own tab, which need not be the one in front.
        s.Host.ProcessEventFor(s, 8450, n, nullptr);
        return 0;

    // ---- File transfer ----
    case scriptid::DOWNLOAD:
        return DoTransfer(false, result);
    case scriptid::UPLOAD:
        return DoTransfer(true, result);
    case 69: // setdlpath
        snprintf(s.Settings.data.DownloadPath, sizeof s.Settings.data.DownloadPath, "%s", text.c_str());
        return 0;
    case 30: { // logging
        int value = n;
        // Argument 1 is shifted above bit 7: n 1 with argument 1 of 2 gives 1 | 256 = 257.
        if (a.Has(1))
            value |= a.Value[1] << 7;
        s.ProcessEvent(8030, value, nullptr);
        return 0;
    }
    case 31: // logname
        s.Logging.SetLogname(text.c_str(), 1);
        return 0;
    case 58: // setauditlogname
        result = s.Logging.SetAuditLogname(text.c_str()) ? "##OK##" : "##ERROR##";
        return 0;

    // ---- Waiting and timing ----
    case scriptid::WAIT:
    case scriptid::WAITIDLE:
    case scriptid::WAITMUX:
    case scriptid::WAITLINE:
        return DoWaitCommand(Current->id, result);
    case 76: { // timeout
        // The previous time-out is answered in whole seconds, then a new one is set only when it
        // is at least 2 ms: "0.5" sets 500, "0" or "0.001" keeps the old value.
        result = std::to_string(TimeoutMs.load() / 1000);
        double const v = atof(text.c_str()) * 1000.0;
        if (v >= 2.0)
            TimeoutMs.store(static_cast<int>(std::min(v, 2e9)));
        return 0;
    }
    case 79: // waitforseq
        WaitForSeq.store(n != 0);
        return 0;
    case 74: // synctime
        // Held to 0..60000.
        SyncMs.store(std::clamp(n, 0, 60000));
        return 0;
    case scriptid::DELAY:
        return DoDelay();
    case 27: // lastline
        result = QueryLastLine();
        return 0;
    case 49: { // receivebuf
        // The lock is held throughout: what was collected so far is answered, and when n differs
        // from the size the buffer is freed and made anew; a failed allocation leaves it empty,
        // and collecting is on only with a nonempty buffer, so n of 0 or below turns it off.
        ReceiveBufLock(true);
        if (!ReceiveBuf.empty())
            result.assign(ReceiveBuf.data(), ReceiveFill);
        size_t const want = n > 0 ? static_cast<size_t>(n) : 0;
        if (want != ReceiveBuf.size()) {
            if (!ReceiveBuf.empty())
                LOGIT("SCRIPT::ExtFunc RECEIVEBUF rx_ReceiveBuf freed\n");
            std::vector<char>().swap(ReceiveBuf);
            try {
                ReceiveBuf.resize(want);
            } catch (std::bad_alloc const&) {
                std::vector<char>().swap(ReceiveBuf);
            }
        }
        ReceiveFill = 0;
        ReceiveOn = !ReceiveBuf.empty();
        ReceiveBufLock(false);
        return 0;
    }
    case 46: { // respond
        std::string const reply = a.Arg(1);
        // Both texts are limited to 127 bytes; a longer one answers "##ERROR##" and stores
        // nothing.
        if (text.size() > 127 || reply.size() > 127) {
            result = "##ERROR##";
            return 0;
        }
        StoreResponse(text.c_str(), reply.c_str());
        return 0;
    }
    case 63: { // setmode
        std::string const mode = a.Arg(1);
        if (IsWord(text, "say")) {
            // Only the word "raw" turns raw mode on; any other mode turns it off.
            RawSay.store(IsWord(mode, "raw"));
        } else if (IsWord(text, "respond")) {
            RawResponses.store(IsWord(mode, "raw"));
        } else {
            // An unknown target answers "##FAIL##".
            result = "##FAIL##";
            return 0;
        }
        result = "##OK##";
        return 0;
    }
    case scriptid::RESULT:
        result = Result;
        return 0;
    case 24: // terminate, endqor
        CloseProgram.store(true);
        // The exit code is set only when an argument is given.
        if (a.Count > 0)
            Session.ScriptSetExitCode(n);
        return 0;
    default:
        // Dialogs, files, data, settings, information and tabs.
        return ProcessHost(result);
    }
}

// ---------------------------------------------------------------------------
// The longer commands

int SCRIPT::DoWrite(int id)
{
    SESSION& s = Session;
    bool const newline = id == 85;
    if (ArgBlock.Count > 0) {
        std::string const text = ArgBlock.Arg(0);
        // At least 256 bytes, or four per byte of text, plus a terminator; zero-filled so the
        // copied text stays terminated.
        size_t const size = std::max<size_t>(256, 4 * text.size());
        std::vector<char> buf;
        try {
            buf.assign(size + 1, '\0');
        } catch (std::bad_alloc const&) {
            buf.clear();
        }
        if (!buf.empty()) {
            memcpy(buf.data(), text.data(), std::min(text.size(), size));
            int len = static_cast<int>(std::min(text.size(), size));
            if (id != scriptid::WRITERAW) {
                // writeraw skips MakeCtrl; a negative result falls back to the terminated length,
                // any other is held to size.
                int const made = s.MakeCtrl(buf.data(), static_cast<int>(size));
                len = made < 0 ? static_cast<int>(strnlen(buf.data(), size)) : std::min(made, static_cast<int>(size));
            }
            if (s.EmuLayer.CheckFlag(8)) {
                // The local-editing emulation takes text as it is shown.
                std::string const shown(buf.data(), static_cast<size_t>(len));
                s.EmuLayer.InfoOut(shown.c_str());
            } else {
                // Other emulations get the bytes converted from code page 1252 to wide text.
                WSTRING wide(buf.data(), len, 1252);
                s.EmuLayer.StringOut(wide.Buf(), wide.Length(), 1);
            }
        }
    }
    // writeln adds CR LF even without an argument.
    if (newline)
        s.EmuLayer.StringOut(L"\r\n", 2, 1);
    return 0;
}

int SCRIPT::DoConnect(std::string& result)
{
    SESSION& s = Session;
    // No argument opens the manual dial dialog.
    if (ArgBlock.Count == 0) {
        s.DialManualDialog();
        return 0;
    }
    std::string const given = ArgBlock.Arg(0);
    if (given.size() > 255) {
        // Longer than the connection's work buffer: refused, never cut.
        result = "##ERROR##";
        return 0;
    }
    char buf[256] = {};
    memcpy(buf, given.data(), given.size());
    // Caret notation is converted unless the text holds "^(21)" or "^(40)", which pass as given.
    if (given.find("^(21)") == std::string::npos && given.find("^(40)") == std::string::npos)
        s.MakeCtrl(buf, static_cast<int>(sizeof buf));
    buf[sizeof buf - 1] = '\0';
    // Without "@" the text connects directly; with "@" it is dialed as a connect string, and
    // DialDone is waited on only when dialing started and is not done yet.
    if (!strchr(buf, '@')) {
        WSTRING wide(buf, 1252);
        s.Connect(wide.Buf());
    } else if (s.DialConnectString(buf) && !s.DialDone.IsSet()) {
        Completion.Event = &s.DialDone;
    }
    return 0;
}

int SCRIPT::DoTransfer(bool upload, std::string& result)
{
    SESSION& s = Session;
    std::string const given = ArgBlock.Arg(0);
    std::string const file = ArgBlock.Arg(1);
    std::string const lower = Lower(given);
    std::string text = given;
    if (lower.size() >= 1) {
        char const first = lower[0];
        char const second = lower.size() > 1 ? lower[1] : '\0';
        std::string const rest = given.substr(1);
        // Short forms: "z1" becomes "zmodem:1" and "a+50" becomes "ascii:+50"; "xmodem" or "ascii"
        // stay as given since their second letter is 'm' or 's'.
        if ((first == 'x' || first == 'y' || first == 'z') && second != 'm')
            text = std::string(1, first) + "modem" + (rest.empty() ? "" : ":" + rest);
        else if (first == 'a' && second != 's')
            text = "ascii" + (rest.empty() ? std::string() : ":" + rest);
    }
    size_t const colon = text.find(':');
    std::string const name = text.substr(0, colon);
    std::string options = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    // Binary and ASCII uploads send the file as text: mode 4 for binary, the profile's CR/LF mode
    // for ASCII; '0' or '1' in the options set the mode, and '+' with a number sets the delay and
    // ends the scan: "ascii:1+20" gives mode 1, delay 20.
    if (upload && (IsWord(name, "binary") || IsWord(name, "ascii"))) {
        int mode = IsWord(name, "binary") ? 4 : s.Prof.data.AsciiCRLF;
        int delay = s.Prof.data.AsciiDelay;
        for (size_t i = 0; i < options.size(); ++i) {
            if (options[i] == '0') {
                mode = 0;
            } else if (options[i] == '1') {
                mode = 1;
            } else if (options[i] == '+') {
                delay = atoi(options.c_str() + i + 1);
                break;
            }
        }
        result = s.TransferLayer.SendTextFile(file.c_str(), static_cast<signed char>(mode), delay) ? "##OK##"
                                                                                                   : "##ERROR##";
        return 0;
    }
    int const id = s.TransferLayer.QueryIDFromName(name.c_str());
    if (id < 0) {
        result = "##ERROR##";
        return 0;
    }
    // Without options the stored transfer parameters are used.
    if (options.empty()) {
        char const* stored = s.ParmString(SS_TYPE_TRANSFER, id);
        options = stored ? stored : "";
    }
    // A running transfer refuses a new one with a warning.
    if (s.IsTransferActive()) {
        s.WarningMessage(scriptsession::Text("IDS_REXXAUTOTRANSFERCONFLICT").Buf());
        result = "##ERROR##";
        return 0;
    }
    // The event outlives the command: the transfer posts it when it ends,
    // whether or not the script still waits.
    auto done = std::make_shared<EVENTSEM>();
    snprintf(TransferParm, sizeof TransferParm, "%s", options.c_str());
    // TransferEvent keeps a shared owner of the event, and TransferParm is the member buffer the
    // layer is given.
    TransferEvent = done;
    int const started = upload ? s.TransferLayer.Upload(file.c_str(), id, TransferParm, 0, done.get())
                               : s.TransferLayer.Download(file.c_str(), id, TransferParm, 0, done.get());
    if (started != XFRSTART_STARTED) {
        result = "##ERROR##";
        return 0;
    }
    Completion.Event = done.get();
    Completion.Finish = &TransferFinished;
    // The answer given with the completion is "##ERROR##"; TransferFinished, set as its finish,
    // yields "##OK##" or "##ERROR##" from the layer's last error.
    result = "##ERROR##";
    return 0;
}

int SCRIPT::DoWaitCommand(int id, std::string& result)
{
    LOGIT("SCRIPT::ProcessHybrid: START WAIT\n");
    SetLastLine("");
    std::vector<char const*> texts;
    // Every argument text goes to SetWait, and a null entry ends the list.
    for (int i = 0; i < ArgBlock.Count; ++i)
        texts.push_back(ArgBlock.Text[static_cast<size_t>(i)]);
    texts.push_back(nullptr);
    // The event is made ready before the wait is armed: the main thread may
    // find the wait (or its idle time pass) as soon as it is armed, and that
    // find must not be wiped out.
    WaitFoundEvent.Reset();
    if (!SetWait(id, ArgBlock.Count, texts.data(), GetWaitType(), WaitForSeq.load() ? 1 : 0)) {
        // Texts beyond the limits: nothing is armed.
        result = "##ERROR##";
        return 6;
    }
    PostAck();
    int value;
    // A stop already requested disarms and answers FOUND_STOPPED without waiting.
    if (StopRequested()) {
        ClearWait();
        value = FOUND_STOPPED;
    } else {
        int const t = TimeoutMs.load();
        // A time-out of 0 waits 200 ms; the value is whatever FinishWait returns, which for
        // SCRIPTDDE is ASYNC_RC, and it is both the answer text and the return code.
        value = FinishWait(t == 0 ? 200 : t);
    }
    result = std::to_string(value);
    return value;
}

int SCRIPT::DoDelay()
{
    PostAck();
    // An event script returns at once.
    if (EventScriptMode()) {
        LOGIT("SCRIPT::ProcessHybrid an event script does not sleep\n");
        return 0;
    }
    // Under 50 ms, including 0 or unparsable text, the delay is 200 ms.
    int const ms = Milliseconds(ArgBlock.Arg(0));
    // The event is reset before the stop check, so a stop after the check still ends the wait.
    DelayEvent.Reset();
    if (StopRequested())
        return 0;
    // The delay event ends both at once when the script is stopped.
    DelayEvent.Wait(ms >= 50 ? ms : 200);
    return 0;
}

int SCRIPT::DoKeyboard(std::string& result)
{
    std::string const word = ArgBlock.Arg(0);
    if (IsWord(word, "LOCK") || IsWord(word, "UNLOCK")) {
        // LOCK and UNLOCK set the lock from any thread; other words but the two key requests do
        // nothing.
        Session.SetKeyboardLockedAnyThread(IsWord(word, "LOCK"));
        return 0;
    }
    bool const once = IsWord(word, "GETNEXTKEY");
    bool const loop = IsWord(word, "GETNEXTKEYLOOP");
    if (!once && !loop)
        return 0;
    if (EventScriptMode()) {
        LOGIT("SCRIPT::ProcessHybrid an event script does not wait for keys\n");
        result = "##TIMEOUT##";
        return 0;
    }
    // A time-out above 0 waits that long in whole milliseconds (less than
    // one waits for none); none, or one of 0 or below, waits without end.
    double const seconds = atof(ArgBlock.Arg(1).c_str());
    // Example: "0.5" waits 500 ms; "0", "-1" or no argument give -1.
    int const timeout = seconds > 0 ? Milliseconds(ArgBlock.Arg(1)) : -1;
    {
        std::lock_guard<std::mutex> guard(KeyLock);
        // GETNEXTKEY always starts a fresh request; GETNEXTKEYLOOP keeps a request still armed or
        // a key already collected, so keys between calls are not lost.
        if (once || (!KeyRequest.load() && KeyText.empty())) {
            KeyEvent.Reset();
            KeyRequest.store(true);
        }
    }
    PostAck();
    // A stop counts as a key and answers whatever KeyText holds, possibly empty.
    bool const came = StopRequested() || KeyEvent.Wait(timeout);
    if (came) {
        std::lock_guard<std::mutex> guard(KeyLock);
        result = KeyText;
        KeyText.clear();
    } else {
        result = "##TIMEOUT##";
        // A loop that timed out stays armed for its next call.
        if (loop)
            KeyRequest.store(true);
    }
    return 0;
}
