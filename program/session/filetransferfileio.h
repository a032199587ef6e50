// FILETRANSFERIO: the file access a session hands to its transfer plug-ins
// (the SDK's FILETRANSFERFILEIO, slots 2 to 8), one per transfer host.
//
// Reading opens any file the plug-in names. Writing is confined: a file is
// opened for writing only under a name the host's CheckPath gave back in
// this transfer (Approve), and it is written into a new file beside that
// name (created O_EXCL|O_NOFOLLOW, never through a link). The new file
// takes the name (renameat; an existing entry is replaced only when the
// host chose to overwrite it) once the plug-in reported it whole
// (Commit, from AfterTransfer) or the transfer ended without error
// (EndTransfer); otherwise it is removed, so a cancelled or failed
// download leaves no partial file. Appending (a resumed file) writes to
// the existing regular file itself. A file the host moved aside to make
// room for a download of its name (RenameOld) gets its name back at the
// transfer's end when nothing took it.
//
// The picture viewer: with the profile's StartTap on, opening a gif, jpg
// or jpeg file loads the optional viewer library RUVARU.DLL ("ruvaru.so"
// in the program's plug-in folder) and reports every open, read, write, seek and
// close to its entry "tap_Event" (code, length, data); see the .cpp for
// the codes. The viewer is called under a lock, so the main thread's
// Cleanup never unloads it while the transfer thread is inside. Without
// that library a picture received whole with StartTap on is shown by the
// desktop's viewer instead: the host takes the kept pictures
// (TakePictures) at the transfer's end and opens them; only files whose
// content is a GIF or JPEG picture, at most MAXPICTURESSHOWN of them.
//
// Threads: the plug-in's transfer thread; Approve, Commit and EndTransfer
// from the host's threads; Cleanup from the main thread. One lock guards
// the table of open files.
#pragma once

#include "plugins/sdk/filetransferfileio.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DLLINTERFACE;
class SESSIONLINK;

class FILETRANSFERIO final : public FILETRANSFERFILEIO {
public:
    // The viewer's event function.
    using TAPEVENT = void (*)(int code, int length, void* data);
    // Viewer event codes.
    enum : int {
        TAP_LOADED = 0,
        TAP_UNLOADING = 1,
        TAP_OPENREAD = 2,
        TAP_OPENWRITE = 3,
        TAP_WRITE = 5,
        TAP_READ = 6,
        TAP_SEEK = 7,
        TAP_CLOSE = 8,
    };

    explicit FILETRANSFERIO(SESSIONLINK& session);
    ~FILETRANSFERIO() override;

    FILE* Fopen(char const* name, char const* mode, long size) override;
    int Fclose(FILE* f) override;
    int Fseek(FILE* f, long offset, int whence) override;
    long Ftell(FILE* f) override;
    int Fwrite(void const* buf, int size, int n, FILE* f) override;
    int Fread(void* buf, int size, int n, FILE* f) override;
    int Getc(FILE* f) override;

    // The host: name may be written in this transfer; with replace an
    // existing entry of that name is replaced when the file is kept.
    void Approve(std::string const& name, bool replace);
    // Keeps the file written under name (closed, or closed now); false when
    // there is none or it cannot take its name.
    bool Commit(std::string const& name);
    // The host moved the file that was at name aside to make room for a
    // download of that name (RenameOld).
    void MovedAside(std::string const& name, std::string const& aside);
    // The transfer's end: with keep, files written whole are kept (as
    // Commit), else every file not kept yet is removed; approvals end. A
    // file moved aside for a download that did not take its name gets
    // its name back.
    void EndTransfer(bool keep);
    // Unloads the viewer.
    void Cleanup();
    // The pictures kept since the last call that no viewer library saw
    // (StartTap on, the library missing), in the order they were kept.
    std::vector<std::string> TakePictures();

    // Whether name's extension asks for the viewer (gif, jpg, jpeg).
    static bool IsPictureName(char const* name);
    // Whether the file starts as a GIF or JPEG picture does.
    static bool HoldsPicture(std::string const& path);
    // The most pictures of one transfer the desktop's viewer is given.
    static constexpr size_t MAXPICTURESSHOWN = 4;

private:
    struct WRITING {
        std::string Final;     // the name it takes
        std::string Temporary; // the file written ("" for an append)
        bool Replace = false;
        bool Closed = false;
    };
    bool QueueOpen(char const* name);
    void Event(int code, int length, void const* data);
    bool ViewerLoaded();
    FILE* OpenForWriting(char const* name, char const* mode);
    // Under Lock: the file takes its name; false when it cannot.
    bool Place(WRITING& w);
    // Under Lock: a kept file the desktop's viewer is to show, if it is one.
    void NotePicture(std::string const& name);

    SESSIONLINK& Session;
    std::mutex Lock;                   // Files, Approved
    std::map<FILE*, WRITING> Files;    // open for writing
    std::map<std::string, WRITING> Done; // closed, not kept yet
    std::map<std::string, bool> Approved; // name -> replace
    std::map<std::string, std::string> Aside; // name -> where its old file went
    std::vector<std::string> Pictures;    // kept, for the desktop's viewer
    std::recursive_mutex ViewerLock;   // the viewer and its entry
    std::unique_ptr<DLLINTERFACE> Viewer;
    TAPEVENT TapEvent = nullptr;
};
