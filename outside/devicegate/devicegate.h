// The read side the device modules share: a descriptor read by the host's
// reader thread, with a wake pipe so that Close releases a blocked Read at
// once, and a count of the threads inside (the reader, writers, callers of
// Use) so that descriptors are closed only after every one has left.
//
// A device either attaches its descriptor at once (Attach), or opens the
// gate alone and adopts a descriptor once a connection is made (Open, then
// Adopt), or reads through a channel of its own and only waits here (Open,
// then Wait). Text announced (status lines) reaches the reader before any
// byte of the descriptor.
//
// The rule the devices keep (outside/devicegate/README.md): a descriptor
// another thread may use is never closed by the thread that ends it; it
// is taken out of the gate at once, the threads using it are woken, and it
// is closed when the last of them leaves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <vector>

class DEVICEGATE {
public:
    DEVICEGATE();
    ~DEVICEGATE();
    DEVICEGATE(DEVICEGATE const&) = delete;
    DEVICEGATE& operator=(DEVICEGATE const&) = delete;

    // Takes fd (non-blocking, close-on-exec) as the descriptor to read;
    // false when the wake pipe cannot be made.
    bool Attach(int fd);
    // The wake pipe alone: Read waits for a descriptor (Adopt) or Detach.
    bool Open() { return Attach(-1); }
    // Gives an open gate its descriptor; a Read waiting for one goes on
    // with it. Writes go to writeFd when one is given (a FIFO pair), else
    // to fd. Those held before are closed (once no thread uses them).
    void Adopt(int fd, int writeFd = -1);
    // Closes the descriptors (once no thread uses them); the gate stays
    // open. A write waiting for room gives up.
    void DropFd();
    // Releases a blocked Read and the writes waiting for room, waits
    // (bounded) until no thread is inside, closes the descriptors (those
    // still in use once the last user leaves). Harmless when nothing is
    // attached.
    void Detach();
    int Fd() const { return Fd_.load(); }
    bool Attached() const { return Fd_.load() >= 0; }
    // The gate is open (attached or opened, not detached).
    bool IsOpen();

    // Text the reader gets before any byte of the descriptor; a waiting
    // Read or Wait returns for it. Nothing while the gate is closed.
    void Announce(std::string const& text);
    // Takes up to max bytes of the announced text; their count.
    size_t TakeAnnounced(char* buf, size_t max);

    // Announced bytes plus the bytes ready now (FIONREAD); 0 at the end of
    // the stream.
    int NumAvail();
    // True when a reader waits in Read for data that is not there: every
    // byte received so far was handed out by an earlier Read (a reader
    // between its read and its return still holds bytes, and says no).
    bool ReaderWaitsEmpty();
    // Waits until announced text, data, the end of the stream or Detach.
    // 0 with *len bytes read (0 allowed), 1 at the end of the stream, 2
    // when closing. Without a descriptor it waits for one. With
    // ignoreWake the wake pipe is not watched (a test device that
    // misbehaves on purpose). also: a descriptor more to watch (-1: none),
    // whose input ends the wait with 3 when no byte is there (the device
    // learns of an event of its own, e.g. its program's end).
    int Read(char* buf, unsigned long* len, bool ignoreWake = false, int also = -1);
    // For a device that reads through a channel of its own: waits until fd
    // (-1: none) is readable or hangs up, text is announced, Nudge, or
    // Detach. 2 when closing, else 0 (the caller looks again). events:
    // what fd is watched for (POLLIN, and POLLPRI for a device that reads
    // a socket's urgent data).
    int Wait(int fd, short events = POLLIN);
    // Ends a Wait or a descriptor-less Read's wait without closing.
    void Nudge();
    // call(context) runs each time a Read on the calling thread is about to
    // wait for bytes (after a read that found none), outside the gate's
    // lock; null takes it back. Reads on other threads never call it.
    void SetWaitHook(void (*call)(void*), void* context);
    // Lending the descriptor to the host's other thread while the line is
    // quiet (plugins/sdk/readwaithook.h, READLEND): a Read on the calling
    // thread about to wait offers the descriptor through offer(context,
    // fd) (after the wait hook), and waits without it while it is lent; it
    // calls reclaim(context) before it reads it again on its own (the
    // descriptor changed, text was announced, the end of the stream or of
    // the program, the gate closes). Null offer takes it back.
    void SetLender(bool (*offer)(void*, int), void (*reclaim)(void*), void* context);
    // On the borrowing thread: up to max bytes there now, never waiting;
    // 0 when none are, -1 when the descriptor is not lent to it any more
    // (or its stream ended or failed: the Read sees that once given back).
    long ReadLent(char* buf, long max);
    // The borrower no longer watches the descriptor: a Read that has not
    // reclaimed it reads it again, and a descriptor replaced or closed
    // meanwhile is closed once no thread uses it. Once per lend.
    void GiveBack();
    // Writes all of data to the attached descriptor, waiting at most
    // timeout_ms for room; false on an error, at the end of the stream (the
    // far side hung up: POLLHUP, EIO) and when Detach or DropFd comes
    // meanwhile (seen within kSliceMs), which close the descriptor only
    // once the writer has left.
    bool Write(char const* data, long len, int timeout_ms);
    // The same on a descriptor of the device's own (the far end of a
    // socket pair), which the device keeps open during the call: false
    // also once the gate closes (Detach), so that a Close never waits for
    // the room a write of this kind waits for.
    bool WriteTo(int fd, char const* data, long len, int timeout_ms);
    // Runs op(fd) on the attached descriptor while no Detach or DropFd can
    // close it (an ioctl: the window size, the modem lines); false without
    // a descriptor, else op's answer.
    template <class OP>
    bool Use(OP&& op)
    {
        int const fd = Enter(false);
        if (fd < 0)
            return false;
        bool const ok = op(fd);
        Leave();
        return ok;
    }
    // Writes what the attached descriptor takes at once, never waiting:
    // the bytes taken (0 to len), or -1 when there is no descriptor, it is
    // closing, the stream ended or the write failed (a write that waits
    // would fail the same way). For a non-blocking descriptor.
    long WriteNow(char const* data, long len);
    // The same on a descriptor of the device's own (wake: a descriptor
    // whose input ends the wait, -1 for none). A reader that has gone gives
    // an error, never SIGPIPE.
    static bool WriteAll(int fd, char const* data, long len, int timeout_ms, int wake = -1);
    bool AtEnd() const { return Eof.load(); }

    // How often a write waiting for room looks whether its descriptor is
    // still the gate's.
    static constexpr int kSliceMs = 50;

private:
    // Counts the caller in and gives the descriptor to write to (forWrite)
    // or the read one; -1 (not counted) when there is none, the gate is
    // closing or, for a write, the stream has ended.
    // quiet: the descriptor for the write raises no SIGPIPE (WriteQuiet).
    int Enter(bool forWrite, bool* quiet = nullptr);
    void Leave();
    // A write on fd (the gate's when own is false) has lost it.
    bool Gone(int fd, bool own);
    bool WriteInside(int fd, char const* data, long len, int timeout_ms, bool own);
    // Under Lock.
    void Poke();
    // Under Lock: a thread (or a lend) leaves; the descriptors let go of
    // meanwhile are closed once the last has left.
    void Out();
    void ClosePending();
    void Drain(int wake);

    std::mutex Lock;
    std::condition_variable Idle;
    std::atomic<int> Fd_{-1};
    int WriteFd = -1; // under Lock; -1: writes go to Fd_
    // Under Lock: writes go to a character device (a terminal's master,
    // a serial line), which fails a write with EIO, never with SIGPIPE.
    bool WriteQuiet = false;
    int Wake[2] = {-1, -1};
    int Inside = 0; // readers, writers and Use calls
    bool Closing = false;
    std::atomic<bool> Eof{false};
    // Odd while a reader waits in poll having taken nothing; counted up on
    // the way in and out, so that a wait that ended between two looks is
    // seen.
    std::atomic<unsigned> WaitTurn{0};
    // Under Lock: SetWaitHook's, and the thread it is for.
    void (*HookCall)(void*) = nullptr;
    void* HookContext = nullptr;
    pthread_t HookThread{};
    // Under Lock: SetLender's, and the thread it is for.
    bool (*LendOffer)(void*, int) = nullptr;
    void (*LendReclaim)(void*) = nullptr;
    void* LendContext = nullptr;
    pthread_t LendThread{};
    // Under Lock: the descriptor the Read leaves to the borrower (-1:
    // none), and whether a lend waits for its GiveBack (it is counted in
    // Inside until then, so that its descriptor stays open).
    int LentFd = -1;
    bool LendHeld = false;
    std::string Announced;
    // Descriptors a reader still uses: closed when it leaves.
    std::vector<int> Pending;
};
