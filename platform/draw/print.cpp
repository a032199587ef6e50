/*
 * Loads the print library on first use and passes the printer list, the default printer, the print
 * dialog and PDF or printer jobs to its table of entry points, answering with empty values, false
 * or null when it cannot be loaded. PrintJob hands each call to the library's Impl. RawPrintJob
 * writes bytes to a descriptor: either the named file, or a temporary file in a private folder.
 * For a printer, Finish closes that file, passes it to a print command started without a shell and
 * then deletes it; the destructor deletes it without printing.
 */
#include "platform/draw/print_p.h"

#include "platform/events/application.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plat {
namespace {

constexpr char kBackendFile[] = "libvplatform_print.so";

// The print library beside this one (lib/qor), loaded by the first caller
// and kept; null, said once on standard error, where it cannot be loaded.
const PrintBackend* Backend()
{
    // A function-local static is set up once, on the first call, so a library that fails to load
    // is reported once and never retried.
    static const PrintBackend* const backend = []() -> const PrintBackend* {
        Dl_info self{};
        std::string path = kBackendFile;
        // dladdr on a function of this code gives the path of the library holding it, and the
        // print library is looked for in the same folder, e.g. "/opt/a/lib/libx.so" gives
        // "/opt/a/lib/libvplatform_print.so"; without a slash the bare name is left to dlopen's
        // own search.
        if (dladdr(reinterpret_cast<void*>(&ListPrinters), &self) && self.dli_fname) {
            std::string const lib = self.dli_fname;
            size_t const slash = lib.rfind('/');
            if (slash != std::string::npos)
                path = lib.substr(0, slash + 1) + kBackendFile;
        }
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at
        // the first call; RTLD_LOCAL keeps the library's symbols from serving other libraries.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* entry = handle ? reinterpret_cast<const PrintBackend* (*)()>(dlsym(handle, PLAT_PRINT_BACKEND_SYMBOL))
                             : nullptr;
        // dlerror describes a failed dlopen or dlsym; when it has nothing to say, the path tried
        // is printed instead.
        if (!entry) {
            const char* why = dlerror();
            std::fprintf(stderr, "plat: printing is not available: %s\n", why ? why : path.c_str());
            return nullptr;
        }
        return entry();
    }();
    return backend;
}

} // namespace

std::vector<PrinterInfo> ListPrinters()
{
    const PrintBackend* b = Backend();
    return b ? b->listPrinters() : std::vector<PrinterInfo>{};
}

PrinterInfo DefaultPrinter()
{
    const PrintBackend* b = Backend();
    return b ? b->defaultPrinter() : PrinterInfo{};
}

bool RunPrintDialog(PrintDialogSettings& settings, WindowRef parent)
{
    // The thread and the application are checked before the library is loaded, so a refused call
    // never loads it.
    if (!CheckMainThread("RunPrintDialog") || !IsApplicationRunning())
        return false;
    const PrintBackend* b = Backend();
    return b && b->runDialog(settings, parent);
}

// PrintJob

PrintJob::PrintJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<DrawContext> PrintJob::PageContext(std::unique_ptr<ContextImpl> impl)
{
    return std::unique_ptr<DrawContext>(new DrawContext(std::move(impl)));
}

PrintJob::~PrintJob()
{
    // impl_ is always set, since the only callers of the constructor pass a non-null Impl;
    // Finished keeps a job that was already finished from being finished twice.
    if (!impl_->Finished())
        impl_->Finish();
}

std::unique_ptr<PrintJob> PrintJob::ToPdf(const std::string& path, const PageSetup& setup, std::string_view title)
{
    const PrintBackend* b = Backend();
    std::unique_ptr<Impl> impl(b ? b->pdfJob(path, setup, title) : nullptr);
    return impl ? std::unique_ptr<PrintJob>(new PrintJob(std::move(impl))) : nullptr;
}

std::unique_ptr<PrintJob> PrintJob::ToPrinter(const std::string& printerId, const PageSetup& setup,
                                              std::string_view title)
{
    const PrintBackend* b = Backend();
    std::unique_ptr<Impl> impl(b ? b->printerJob(printerId, setup, title) : nullptr);
    return impl ? std::unique_ptr<PrintJob>(new PrintJob(std::move(impl))) : nullptr;
}

Rect PrintJob::PaperRect() const { return impl_->PaperRect(); }
Rect PrintJob::PrintableRect() const { return impl_->PrintableRect(); }
// Fixed at 72 because page coordinates are points whatever the printer's resolution.
double PrintJob::Resolution() const { return 72; }
int PrintJob::Copies() const { return impl_->Copies(); }
int PrintJob::PageCount() const { return impl_->PageCount(); }
DrawContext* PrintJob::BeginPage() { return impl_->BeginPage(); }
bool PrintJob::EndPage() { return impl_->EndPage(); }
bool PrintJob::Finish() { return impl_->Finish(); }

// RawPrintJob

struct RawPrintJob::Impl {
    // -1 means no open output; Close always resets it, so closing twice is harmless.
    int fd = -1;
    bool toPrinter = false;
    std::string path;   // the output file, or the temporary file
    std::string folder; // private folder of the temporary file
    std::string printer;
    std::string title;
    std::string program;
    size_t written = 0;
    // Set false by any failed write, close or print command and never set back; Finish returns it.
    bool ok = true;
    bool finished = false;

    // A file job's path is the caller's output and is kept. Clearing both fields makes a second
    // call do nothing, as when the destructor follows Finish.
    void RemoveTemporary()
    {
        if (!toPrinter)
            return;
        if (!path.empty())
            unlink(path.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
        path.clear();
        folder.clear();
    }

    void Close()
    {
        // A failed close counts as a failed write, since data may not have reached the file.
        if (fd >= 0 && close(fd) != 0)
            ok = false;
        fd = -1;
    }

    // Runs the print command and waits for it, at most timeoutMs.
    bool RunPrintCommand(int timeoutMs)
    {
        // argv points into these strings' buffers, so args must outlive the spawn.
        std::vector<std::string> args = {program, "-d", printer, "-o", "raw"};
        if (!title.empty()) {
            args.push_back("-t");
            args.push_back(title);
        }
        args.push_back(path); // absolute, so it cannot pass for an option
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The command's report ("request id is ...") is not ours to show.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Only standard input and output are redirected; standard error stays the program's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawnp searches PATH when program has no slash; a nonzero rc means no child
        // exists, so there is nothing to wait for.
        int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        // A negative timeout counts as 0: the child is polled once and then killed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        int status = 0;
        for (;;) {
            // WNOHANG returns 0 while the child runs, so the loop polls every 5 ms; an interrupted
            // wait is retried.
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            if (r < 0 && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() >= deadline) {
                // After SIGKILL the blocking wait reaps the child, so none is left behind
                // unreaped.
                kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Only a normal exit with status 0 is success; a child ended by a signal fails.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

RawPrintJob::RawPrintJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawPrintJob::~RawPrintJob()
{
    // A job not finished loses its temporary file here, so nothing is printed; after Finish both
    // calls do nothing.
    impl_->Close();
    impl_->RemoveTemporary();
}

std::unique_ptr<RawPrintJob> RawPrintJob::ToFile(const std::string& path)
{
    if (path.empty())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    // O_CLOEXEC keeps the descriptor out of any child the program starts.
    impl->fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (impl->fd < 0)
        return nullptr;
    impl->path = path;
    return std::unique_ptr<RawPrintJob>(new RawPrintJob(std::move(impl)));
}

std::unique_ptr<RawPrintJob> RawPrintJob::ToPrinter(const std::string& printerId, std::string_view title,
                                                    const std::string& program)
{
    if (printerId.empty() || program.empty())
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->toPrinter = true;
    impl->printer = printerId;
    impl->title = std::string(title);
    impl->program = program;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute, so the file path handed to the command is absolute
    // too.
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/qor-raw.XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder for its owner alone.
    if (!mkdtemp(folder.data()))
        return nullptr;
    impl->folder = folder;
    std::string file = folder + "/job.XXXXXX";
    // mkostemp creates a new file with a unique name inside the private folder.
    impl->fd = mkostemp(file.data(), O_CLOEXEC);
    if (impl->fd < 0) {
        // path is still empty here, so only the folder is removed.
        impl->RemoveTemporary();
        return nullptr;
    }
    impl->path = file;
    return std::unique_ptr<RawPrintJob>(new RawPrintJob(std::move(impl)));
}

bool RawPrintJob::Write(const void* data, size_t size)
{
    Impl& j = *impl_;
    // After Finish fd is -1 and finished is set, so later writes are refused.
    if (j.fd < 0 || j.finished)
        return false;
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped, and a
        // return of 0 counts as failure so the loop cannot spin.
        ssize_t n = write(j.fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            j.ok = false;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        j.written += static_cast<size_t>(n);
    }
    return true;
}

size_t RawPrintJob::BytesWritten() const { return impl_->written; }

bool RawPrintJob::Finish(int timeoutMs)
{
    Impl& j = *impl_;
    // A second Finish returns the first result without running the command again.
    if (j.finished)
        return j.ok;
    j.finished = true;
    j.Close();
    if (j.toPrinter) {
        // The command is not run when any write or the close failed, so partial data is never
        // printed.
        if (j.ok)
            j.ok = j.RunPrintCommand(timeoutMs);
        j.RemoveTemporary();
    }
    return j.ok;
}

} // namespace plat
