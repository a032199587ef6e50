// Copying a selection of the whole scroll-back: 64,000 stored lines of 0 to
// 79 characters (Latin with accents, Greek, box drawing) through
// CLIPSEND::PutToClip with a line getter over the stored lines, as the
// scroll-back viewer copies, next to joining the same rows' text in a plain
// loop over their cells. Goal: at most 2x.
#include <benchmark/benchmark.h>

#include "bench/support/ratio.h"
#include "program/screen/clipboard.h"
#include "program/screen/scrollback.h"
#include "program/screen/vio.h"
#include "program/session/sessionrunner.h"
#include "velmot/gui/clipboard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 64000;
constexpr int kColumns = 80;

struct STORE {
    SCROLLBACKBUFFER Back;
    VIO Screen{nullptr, &Back};
    STORE()
    {
        Back.AttachScreen(&Screen);
        Back.MakeScrollback(kLines, nullptr);
        Screen.Init(kColumns, 24);
        // A fixed seed gives the same text on every run, so both benchmarks and successive runs
        // work on equal content.
        std::mt19937 rng(2929);
        std::wstring const pool = L"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789 \u00e4\u00f6\u00fc\u00e9"
                                  L"\u03b1\u03b2\u03b3 \u2500\u2502\u250c";
        std::wstring text;
        for (int i = 0; i < kLines + 24; ++i) {
            // Each line gets 0 to kColumns - 1 characters, so at this width no line reaches the
            // last column.
            size_t const k = rng() % kColumns;
            for (size_t j = 0; j < k; ++j)
                text += pool[rng() % pool.size()];
            text += L"\r\n";
        }
        // The whole text goes in as one write; the lines that scroll off the screen top are what
        // both benchmarks read back.
        Screen.conputws(text.c_str(), long(text.size()));
    }
};

STORE& Store()
{
    // Built once on first use and shared by both benchmarks; each benchmark calls it before its
    // timed loop, so filling the buffer is never timed.
    static std::unique_ptr<STORE> store = std::make_unique<STORE>();
    return *store;
}

// Whole stored lines, as the viewer's getter gives them.
int StoredLine(void* context, std::wstring& out, int count, int column, int row, bool* continues)
{
    // The context is the scroll-back passed to PutToClip after this getter.
    auto* back = static_cast<SCROLLBACKBUFFER*>(context);
    // No row is reported as continuing, so each stored line ends with its own line end.
    if (continues)
        *continues = false;
    // Only whole rows from column 0 inside the filled range are served; any other request gets no
    // characters.
    if (row < 0 || row >= back->QueryFilled() || column != 0 || count <= 0)
        return 0;
    // Kept per thread and only cleared, so its storage is reused from row to row instead of
    // allocated each call.
    static thread_local std::u32string text;
    text.clear();
    int const n = back->GetLineText(row, text);
    // Each char32_t is narrowed to wchar_t and appended; out is not cleared here.
    out.append(text.begin(), text.end());
    return n;
}

// Stands in for the clipboard and keeps only the length it is given, so the timing covers building
// the text, not storing it.
class SINK : public CLIPSENDHOST {
public:
    bool WriteClipboard(wchar_t const* text, int length, bool) override
    {
        Size = size_t(length);
        return true;
    }
    size_t Size = 0;
};

void BM_PutToClip(benchmark::State& state)
{
    STORE& store = Store();
    int const rows = store.Back.QueryFilled();
    SINK sink;
    CLIPSEND clip(&sink);
    for (auto _ : state) {
        // A stream selection over every filled row and column, each row fetched through StoredLine
        // from the stored lines.
        clip.PutToClip(WC_MODE_STREAM, 0, 0, kColumns - 1, rows - 1, kColumns, rows, StoredLine, &store.Back,
                       "bench");
        benchmark::DoNotOptimize(sink.Size);
    }
    state.counters["lines"] = rows;
    // The copied length, for comparing the volume of text with the cell loop.
    state.counters["chars"] = double(sink.Size);
}
BENCHMARK(BM_PutToClip)->Unit(benchmark::kMillisecond);

void BM_CellLoop(benchmark::State& state)
{
    STORE& store = Store();
    int const rows = store.Back.QueryFilled();
    std::vector<VIOCELL> cells(kColumns + 1);
    for (auto _ : state) {
        // A new string each pass, so its growth is timed as in PutToClip.
        std::wstring out;
        for (int row = 0; row < rows; ++row) {
            int const n = store.Back.UnpackLine(row, cells.data(), kColumns);
            size_t const start = out.size();
            for (int i = 0; i < n; ++i)
                out += wchar_t(cells[size_t(i)].c);
            // Trailing spaces are trimmed only back to this row's start, so an earlier row's line
            // end stays; a row "ab  " adds "ab\n".
            while (out.size() > start && out.back() == L' ')
                out.pop_back();
            out += L'\n';
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CellLoop)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Pasting

constexpr size_t kPasteBytes = 1 << 20;

// Minor page faults of the calling thread only; the difference around the paste event gives the
// faults while typing.
long ThreadFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

std::string const& Folder()
{
    // Made once with mkdtemp; the program aborts if it cannot be made, and main removes its files
    // and the folder at the end.
    static std::string const folder = [] {
        char templ[] = "/tmp/bench-clip-XXXXXX";
        if (!mkdtemp(templ))
            abort();
        return std::string(templ);
    }();
    return folder;
}

// Lines of text as the clipboard holds them (LF) and as the program gets
// them (CR, the profile's line end).
std::wstring const& PasteText()
{
    // Numbered lines are added until there are at least kPasteBytes characters, then cut to
    // kPasteBytes - 1 and closed with a line end, so the text is exactly kPasteBytes ASCII
    // characters.
    static std::wstring const text = [] {
        std::wstring t;
        for (int i = 0; t.size() < kPasteBytes; ++i)
            t += L"line " + std::to_wstring(i) + L" of the pasted text, a little longer than most\n";
        t.resize(kPasteBytes - 1);
        t += L'\n';
        return t;
    }();
    return text;
}

void BM_Paste(benchmark::State& state)
{
    HEADLESSSESSION::StartPlatform();
    std::string const out = Folder() + "/pasted";
    std::string const script = Folder() + "/take.sh";
    // Raw mode without echo lets every CR reach head unchanged; head stops after exactly
    // kPasteBytes bytes, and "ready" tells the loop the shell is waiting.
    std::ofstream(script) << "stty raw -echo\necho ready\nexec head -c " << kPasteBytes << " > '" << out << "'\n";
    std::string const parm = "[11]sh " + script;
    std::wstring const& text = PasteText();
    CLIPBOARD::GetInstance()->WriteText(text.c_str(), int(text.size()), 1252, false);
    // Seconds until the paste was typed (the rest is its way to the
    // program), and the page faults of the main thread meanwhile (in a
    // virtual machine each may cost tens of microseconds).
    double typed = 0, faults = 0;
    for (auto _ : state) {
        // A fresh session each pass; the clock starts only after "ready", so the shell's start is
        // not timed.
        HEADLESSSESSION run({.Device = 11, .DeviceParm = parm.c_str()});
        if (!run.IsOpen()) {
            state.SkipWithError("no session (the stage's plug-ins?)");
            return;
        }
        SESSION& s = run.Session();
        s.Prof.data.AsciiCRLF = 2;
        s.Prof.data.AsciiDelay = 0;
        s.Settings.data.ClipNoAddCR = 1;
        if (!run.RunUntil([&] { return run.Row(0) == "ready"; }, 10000)) {
            state.SkipWithError("the shell did not start");
            return;
        }
        long const faultsBefore = ThreadFaults();
        auto const start = std::chrono::steady_clock::now();
        s.ProcessEvent(8355, 0, nullptr);
        faults += double(ThreadFaults() - faultsBefore);
        typed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Done when the program has written every byte (the session notices
        // its end later, at the device's own pace).
        struct stat st {};
        // The file reaching kPasteBytes means head has every byte.
        if (!run.RunUntil([&] { return stat(out.c_str(), &st) == 0 && size_t(st.st_size) >= kPasteBytes; },
                          120000)) {
            state.SkipWithError("the paste did not arrive");
            return;
        }
        // Manual time runs from the paste event to the last byte in the file.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPasteBytes));
    state.counters["typed ms"] = typed * 1000 / double(state.iterations());
    state.counters["typed faults"] = faults / double(state.iterations());
}
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PipeToFile(benchmark::State& state)
{
    std::string const out = Folder() + "/piped";
    std::string bytes;
    for (wchar_t c : PasteText())
        bytes += c == L'\n' ? '\r' : char(c);
    std::string const command = "exec head -c " + std::to_string(kPasteBytes) + " > '" + out + "'";
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "w");
        if (!pipe) {
            state.SkipWithError("popen");
            return;
        }
        fwrite(bytes.data(), 1, bytes.size(), pipe);
        // pclose waits for head to exit, so the file is complete before the clock stops.
        pclose(pipe);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPasteBytes));
}
BENCHMARK(BM_PipeToFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // The stage folder is set only if the environment does not already name one.
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_PutToClip", "BM_CellLoop");
    // These names carry the suffixes the benchmark library adds for Iterations(5) and
    // UseManualTime.
    reporter.AddPair("BM_Paste/iterations:5/manual_time", "BM_PipeToFile/iterations:5/manual_time");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    std::remove((Folder() + "/pasted").c_str());
    std::remove((Folder() + "/piped").c_str());
    std::remove((Folder() + "/take.sh").c_str());
    rmdir(Folder().c_str());
    return rc;
}
