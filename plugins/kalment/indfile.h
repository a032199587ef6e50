// KALMENT: the transfer protocol IND$FILE (id 6) on the program's transfer
// frame. The terminal types an IND$FILE command on a mainframe's command
// line; the host program then moves the file in DFT structured fields of
// the 3270 data stream (indfileft.cpp). The 3270 emulation is the
// session's emulation module: the plug-in never touches the device, it
// talks to the emulation with text custom events both ways:
//
//   to the emulation (EMULATION::HandleCustomEvent)
//     "IS3270E"                       answer "1..." for a 3270      Prestart
//     "get_ebc2unicode()"             1024 bytes: EBCDIC -> Unicode  ft_start
//     "get_ansi2ebc()"                256 bytes: local page -> EBCDIC
//     "get_dftbuffersize()"           the DFT size the emulation announced
//                                     to the host (not answered: 4096)
//     "key_PrepFT()"                  room for typing, in decimal    kybd_prime
//     "FeedKeyString(userdata, n)"    data: the command, 0x1A = Enter
//     "ft_setstate(n)"                the transfer's state
//     "set_aid(136)", "tln_WriteData(userdata, n)"  a reply record to the host
//   from the emulation (HandleCustomEvent, the session's main thread)
//     "ft_dft_data(userdata, n)"      a file-transfer structured field
//     "dft_read_modified()"           the host asks for the last reply again
//
// States (ft_state_t): 0 none, 1 the command was typed and the host has not
// answered, 2 the file moves, 3 the user asked to cancel, 4 the abort was
// sent to the host. The state word is an atomic: the main thread (the
// fields) and the transfer thread (time-outs, cancel) both write it.
//
// Threads: Prestart, the dialog, ft_start (BeforeThread) and the custom
// events run on the session's main thread; ft_run (Run) polls on the
// transfer thread. One lock (Lock) guards the local file and the exchange's
// state, so the two threads never use the file at the same time. The
// transfer thread never calls the host's window while it holds the lock
// (those calls wait for the main thread, which may be waiting for the lock).
//
// Time-outs: a host that does not begin within 11 s ("Transfer did not
// start within 10s"); no field from the host for 30 s while the file moves
// ("Host stopped responding"); a cancel the host does not answer ends
// locally after 10 s; a device that goes offline ends the transfer at once.
//
// Test hook: the environment variable QOR_INDFILE_SECOND_MS, read when a
// transfer starts, gives the length of one of these seconds in
// milliseconds (the poll of 250 ms shrinks with it).
#pragma once

#include "plugins/kalment/indfileft.h"
#include "plugins/xfr/transferframe.h"

#include "velmot/gui/wincontrols.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The extra options of an upload that nothing else names.
constexpr char const kIndfileDefaultOptions[] = "RECFM(F) LRECL(80) BLKSIZE(8000) SPACE(1,1)";

// The dialog's values, kept in the registry per direction.
struct INDFILESETTINGS {
    std::string LocalName; // at most 255 characters
    std::string HostName;  // at most 255 characters
    int Receive = 1;       // 1 download (host to local)
    int Ascii = 1;         // 1 text, 0 binary
    int CrLf = 1;          // line ends converted (text only)
    int Remap = 1;         // characters translated (text only)
    int Append = 0;
    int HostType = 0;      // 0 plain, 1 "TSO " in front, 2 options in parentheses
    int UseOptions = 0;    // upload: the extra options are sent
    std::string Options = kIndfileDefaultOptions; // at most 50 characters
};

// The registry value: nine lines, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%s"
// (local file, host file, ASCII, CR/LF, remap, append, host type, use
// options, options).
std::string indfile_settingstext(INDFILESETTINGS const& s);
// Reads a value written so: missing and empty lines keep the defaults,
// over-long texts are cut, flags become 0 or 1, the host type 0 to 2.
INDFILESETTINGS indfile_readsettings(char const* text, int receive);

// The command typed on the host: "[TSO ]IND$FILE GET|PUT <host file>"
// and the option words (" ASCII", " CRLF", " APPEND" for an upload, the
// extra options for an upload without append), in parentheses for host
// type 2. CR/LF counts only for a text transfer.
std::string ft_build_indfilecommand(char const* host, int receive, int ascii, int crlf, int append, int useoptions,
                                    char const* options, int hosttype);
// The local file's mode: "w", "a" (download), "r" (upload); "b" unless text.
char const* ft_fopenmode(int receive, int ascii, int append);

enum ft_state_t : int {
    FT_NONE = 0,
    FT_AWAIT_ACK = 1,
    FT_RUNNING = 2,
    FT_ABORT_WAIT = 3,
    FT_ABORT_SENT = 4,
};

class KALMENT final : public TRANSFERFRAME {
public:
    static constexpr int MODULEID = 6;

    KALMENT(SUBSYSINITDATA const& init, int sub);
    ~KALMENT() override;

    int Prestart(int kind, int* count, char** names, int size) override;
    int OnEndTransfer() override;
    int HandleCustomEvent(char const* text, char* answer, int size, void* data) override;
    // The host keeps feeding the emulation while the file moves: the 3270
    // emulation must see the host's data stream.
    int NoSuppressScreenOutput() override { return 1; }

    // The values the next transfer takes (the dialog fills them).
    INDFILESETTINGS& Settings() { return Set; }
    int State() const { return FtState.load(); }
    // The command of the running transfer (as typed, without 0x1A).
    std::string Command() const;
    int BufferSize() const { return Dft.BufferSize; }

protected:
    bool BeforeThread(int flags) override;
    bool Run(int flags, std::vector<std::string>& names) override;
    void AfterEnd(int error) override;

private:
    friend class KALMENTDIALOG;

    // What the end of a transfer shows; made under the lock, shown
    // outside it.
    struct ENDING {
        bool Ended = false;
        std::string Error; // empty: success
        unsigned long long Bytes = 0;
        bool Download = false;
        std::string Path;
    };

    // The dialog.
    int PrestartDialog(int kind);
    static void DlgControlEventCallback(void* context, CONTROLPARENT parent, int event, CONTROL const& control);
    static void PushFnctSelectFile(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);
    // The command the dialog's controls give; a radio button just clicked
    // counts as the one that is on.
    std::string Preview(CONTROLPARENT parent, CONTROL const* changed) const;

    // The command and the states.
    bool ft_start();
    bool OpenLocal();
    // Closes the local file; an appended file not written whole is cut
    // back to its old length. False when a download's file could not be
    // written out.
    bool CloseLocal(bool whole);
    int kybd_prime();
    bool emulate_input(std::string const& text);
    void ft_setstate(int state);
    bool ft_run();
    void Tick(ENDING& ending);
    // The file moves (the state; the window hears of it with
    // ShowRunning, once the host has its answer).
    void ft_running(bool msgmode);
    void ShowRunning();
    void ft_update_length();
    // Ends the transfer (message: the error; none: success). With
    // waitclose the state ends when the host closes its message channel.
    void ft_complete(char const* message, ENDING& ending, bool waitclose);
    // A failure of this side while a field is handled (main thread).
    void FailLocally(char const* message);
    void ft_didnt_start(ENDING& ending);
    void ft_aborting();
    void Show(ENDING const& ending);
    void Wake();
    int EmuEvent(char const* text, char* answer, int size, void* data);
    std::chrono::milliseconds Seconds(double n) const;

    // The structured-field exchange (indfileft.cpp).
    int dft_data(char const* field, int length);
    void dft_open_request(unsigned short length, char const* request);
    void dft_close_request();
    void dft_get_request();
    void dft_data_insert(char const* field, int length);
    void dft_set_cur_req();
    void dft_insert_request();
    void dft_abort(std::string const& message, unsigned short code);
    int dft_read_modified();
    // The next byte of a text upload in the transfer code: 1, -1 at the
    // end of the file, -2 on a read error.
    int dft_ascii_read(char* out, unsigned long size);
    int ReadLocalByte();
    void dft_set_buffersize();
    bool sendtelnetrecord(char const* record, int length);
    void SendReply(std::string const& record);
    void ErrorReply(unsigned short code);

    std::recursive_mutex mutable Lock;
    INDFILESETTINGS Set;
    std::atomic<int> FtState{FT_NONE};
    bool Success = false;
    bool MsgMode = false;
    // The final message was taken; the state ends with the message
    // channel's close (or a moment later).
    bool Completed = false;
    std::string CommandText;
    std::string LocalPath;
    FILE* Local = nullptr;
    // The local file's stdio buffer (kept for the next transfer; the file
    // is closed before it goes).
    static constexpr size_t FILEBUFFER = 256 * 1024;
    std::unique_ptr<char[]> FileBuffer;
    // A download's bytes in the buffer, written out once the reply to the
    // record that filled it half is on its way (the host's turn then
    // covers the write); the error of such a write, which the next record
    // is answered with.
    size_t Unflushed = 0;
    int FlushError = 0;
    long long AppendBase = -1; // an appended file's length before the transfer
    unsigned long long LocalSize = 0; // an upload's file
    unsigned long long ByteCount = 0;
    unsigned long long FileBytes = 0; // of the upload's file read so far
    bool LastCr = false;
    int Unread = -1;
    uint32_t Utf8Minimum = 0;
    int DialogReceive = 1;
    std::chrono::steady_clock::time_point StartTime, LastField, CancelTime, CompletedTime, LastShown;
    bool CancelTimed = false;
    // One of the protocol's seconds, for the tests.
    int SecondMs = 1000;
    ENDING Pending; // an ending the main thread made, shown by it

    // The poll of the transfer thread, woken when the state ends.
    std::mutex WaitLock;
    std::condition_variable WaitCond;

    INDFILECODE Code;
    DFTSTATE Dft;
};
