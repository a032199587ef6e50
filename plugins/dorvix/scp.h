// DORVIX: the transfer protocol SCP (id 5). It copies files and folders
// between this machine and the host of an SSH session by running the
// remote scp program in a second channel of the session's connection and
// speaking the scp record protocol with it.
//
// The session's device is driven by text device commands:
//   "EXECRAW TEST"           -> "##OK##" when it can run remote commands
//   "EXECRAW Open <line>"    -> the channel's number, or "##ERROR##"
//   "EXECRAW IsConnected <n>"-> 1 or more while the channel is open
//   "EXECRAW Close <n>"
// While a channel is open the session's byte stream is that channel's.
//
// The remote command lines are
//   /bin/sh -c 'scp -p -d -tq -- <folder>'          (upload, per file)
//   /bin/sh -c 'scp [-r] -p -d -fq -- <path>'       (download)
//   pwd                                             (the remote folder,
//                                                    for the download dialog)
// with every path single-quoted for each shell.
//
// Receiving never trusts the sender: names with "/", ".", "..", control
// characters, a name that was not asked for or one the host refuses end
// the transfer ("unexpected filename"); a link standing at a folder's name
// is never gone through; modes are the sender's less the file-creation
// mask (read, never changed), without set-user-id, set-group-id or sticky
// bit; each file is written into a temporary file beside its target and
// renamed only when it arrived whole, so a failed or cancelled transfer
// leaves no partial file.
#pragma once

#include "plugins/dorvix/scprecord.h"
#include "plugins/xfr/transferframe.h"

#include "velmot/gui/wincontrols.h"

#include <string>
#include <vector>

class DORVIX final : public TRANSFERFRAME {
public:
    DORVIX(SUBSYSINITDATA const& init, int sub);

    int Prestart(int kind, int* count, char** names, int size) override;

protected:
    bool Run(int flags, std::vector<std::string>& names) override;
    void AfterEnd(int error) override;

private:
    // Thrown to the abort mark of scp_main by every fatal condition.
    struct ABORT {};

    // The download dialog: the remote name, the local folder and whether
    // the whole folder is copied; the names are "-r" (recursive only), the
    // remote name and the local folder. 0 when cancelled.
    int PrestartDialog(int* count, char** names);
    static void DlgDownloadControlEventCallback(void* context, CONTROLPARENT parent, int event,
                                                CONTROL const& control);
    static void PushFnctSelectFolder(void* context, CONTROLID linked, CONTROLPARENT parent, STRING* value);

    bool Scp(int flags, std::vector<std::string> const& names);
    int scp_main(std::vector<std::string> const& args);
    void toremote(std::string const& target, std::vector<std::string> const& files);
    void tolocal(std::vector<std::string> const& args);
    void source(std::string const& file);
    void sink(std::string const& target, int depth, std::string const& requested);
    void ReceiveFile(dorvix::RECORD const& rec, std::string const& path, std::string const& shown, bool times,
                     dorvix::RECORD const& stamp, int depth);
    int response();
    int do_cmd(std::string const& line);
    // Drops what was received so far, before a channel opens and after the
    // transfer: it ends as soon as the device tells that nothing more is
    // pending ("EXECRAW Quiet"), else after half a second of quiet.
    void ClearLine();
    int send_devctrl(std::string const& text, int size = 256);
    bool getpwd(std::string& out);
    void CloseChannel();

    // The remote channel.
    int ReadByte();               // a byte, or -1 when the channel ended
    int WaitByte();               // a byte within a short wait, or -1
    bool ChannelOpen();           // the remote command still runs
    void ReadExact(char* buf, size_t n);
    bool ReadLine(std::string& line, size_t max); // up to "\n" (kept)
    void WriteRaw(char const* data, size_t len);
    void WriteText(std::string const& text) { WriteRaw(text.data(), text.size()); }

    // Errors: counted, sent to the remote side as an error record and
    // shown. Fatal ones throw ABORT.
    void run_err(std::string const& file, std::string const& message);
    [[noreturn]] void fatal(std::string const& message);
    [[noreturn]] void protocol(std::string const& message);
    std::string Shown(std::string const& path) const;

    void start_progress_meter(std::string const& name, uint64_t size);
    void stop_progress_meter(uint64_t size);

    std::string KeptCaption; // the download dialog's caption from the layout
    std::string RemoteFolder = "~/";
    std::string LocalTarget;
    std::string Prefix;
    int Channel = -1;
    bool Recursive = false;
    int Errors = 0;
    XFRCOUNTER64 Counter{0};
};
