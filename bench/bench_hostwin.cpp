// The host-directory window over 10,000 entries in one folder (table
// capacity 10,001), next to a bare QTreeView over a QStandardItemModel with
// the same rows (the platform's reference helper), in the same run.
//
// - HostwinOpen: the window made and shown (columns, every row, the sort);
//   the reference fills and sorts its list.
// - HostwinSort/<column>: the rows sorted by each of the four columns.
// - HostwinHeaderSort/<column>: the same sort as the list starts it on a
//   click on a column head (keys made per run by the comparison).
// - HostwinTypeAhead: one typed letter (the walk to the next entry with
//   that first letter).
// - HostwinScrollFrame: one screenful down and the list painted into a
//   picture (its rows drawn; the picture's copy included).
//
// Goals: a frame (scrolling, a typed letter) under 16 ms at the 99th
// percentile (the counter p99_ms of the two frame figures); opening and each
// sort at most 3 times the bare list's.
#include <benchmark/benchmark.h>

#include "bench/support/ratio.h"
#include "program/hostdir/phonebookdialog.h"
#include "program/session/sessionrunner.h"
#include "program/settings/workfolder.h"

#include "platform/controls/benchref.h"
#include "platform/controls/databrowser.h"
#include "platform/draw/bitmap.h"
#include "platform/draw/viewsupport.h"
#include "platform/events/queue.h"
#include "platform/events/views.h"
#include "velmot/gui/winkeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 10000;
std::string gFolder;

class HOST : public STANDALONEPHONEBOOKHOST {
public:
    void ErrorMsg(char const* text) override { fprintf(stderr, "error: %s\n", text); }
};

HOST gHost;
std::unique_ptr<PHONEBOOK> gBook;
std::vector<std::u32string> gRows;

void MakeBook()
{
    if (gBook)
        return;
    gBook = std::make_unique<PHONEBOOK>(gHost);
    gBook->InitPhonebook((gFolder + "/hosts.qorini").c_str(), kEntries + 1);
    std::mt19937 rnd(7);
    for (int i = 0; i < kEntries; ++i) {
        _PHONEBOOK_300 e;
        PHONEBOOK::PrepareEntry(&e);
        std::wstring const name = L"host " + std::to_wstring(rnd() % 100000) + L" " + std::to_wstring(i);
        wcsncpy(e.name, name.c_str(), 64);
        snprintf(e.number, sizeof e.number, "10.%d.%d.%d", i % 7, (i / 256) % 256, i % 256);
        swprintf(e.memo, 128, L"rack %d", static_cast<int>(rnd() % 500));
        gBook->Table().StoreAsNew(&e);
        std::u32string row(name.begin(), name.end());
        std::string const rest = std::string("\t") + e.number + "\tNever\track";
        row.append(rest.begin(), rest.end());
        gRows.push_back(row);
    }
}

std::unique_ptr<PHONEBOOKDIALOG> OpenWindow()
{
    auto w = std::make_unique<PHONEBOOKDIALOG>(nullptr, "DLG_WIN_PHONE_MAIN", *gBook, gBook->Table(), false,
                                               nullptr);
    w->ShowWindow();
    return w;
}

void BM_HostwinOpen(benchmark::State& state)
{
    MakeBook();
    for (auto _ : state) {
        auto w = OpenWindow();
        state.PauseTiming();
        w.reset();
        plat::ProcessPendingEvents(1000);
        state.ResumeTiming();
    }
}

void BM_QtListOpen(benchmark::State& state)
{
    MakeBook();
    for (auto _ : state) {
        plat::benchref::QtList list(706, 484, 4);
        list.Fill(gRows);
        list.Sort(0, false);
    }
}

void BM_HostwinSort(benchmark::State& state)
{
    MakeBook();
    auto w = OpenWindow();
    int const column = static_cast<int>(state.range(0));
    int descending = 0;
    for (auto _ : state) {
        w->SortBy(column, descending);
        descending = !descending;
    }
}

void BM_HostwinHeaderSort(benchmark::State& state)
{
    MakeBook();
    auto w = OpenWindow();
    int const column = static_cast<int>(state.range(0));
    int descending = 0;
    for (auto _ : state) {
        w->List().SortRecords(descending, column, &PHONEBOOKDIALOG::ListviewSortCallback, w.get());
        descending = !descending;
    }
}

void BM_QtListSort(benchmark::State& state)
{
    MakeBook();
    plat::benchref::QtList list(706, 484, 4);
    list.Fill(gRows);
    int const column = static_cast<int>(state.range(0));
    bool descending = false;
    for (auto _ : state) {
        list.Sort(column, descending);
        descending = !descending;
    }
}

// Frame times of one run: the 99th percentile in milliseconds as a counter.
class FRAMETIMES {
public:
    void Start() { Began = std::chrono::steady_clock::now(); }
    void Stop()
    {
        Times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Began).count());
    }
    void Report(benchmark::State& state)
    {
        if (Times.empty())
            return;
        std::sort(Times.begin(), Times.end());
        size_t const at = std::min(Times.size() - 1, (Times.size() * 99 + 99) / 100 - 1);
        state.counters["p99_ms"] = Times[at];
        state.counters["max_ms"] = Times.back();
    }

private:
    std::chrono::steady_clock::time_point Began;
    std::vector<double> Times;
};

void BM_HostwinTypeAhead(benchmark::State& state)
{
    MakeBook();
    auto w = OpenWindow();
    KEYBOARDEVENT key{};
    key.Valid = 1;
    key.Char = key.UniChar = 'h';
    key.Flags = KEYFLAG_CHAR | ('h' << 9);
    FRAMETIMES frames;
    for (auto _ : state) {
        frames.Start();
        w->OnKeyboardEvent(key);
        plat::RenderView(w->List().GetControlRef());
        frames.Stop();
    }
    frames.Report(state);
}

void BM_HostwinScrollFrame(benchmark::State& state)
{
    MakeBook();
    auto w = OpenWindow();
    plat::ViewRef const view = w->List().GetControlRef();
    int const page = 300;
    int const last = plat::GetDataBrowserRowHeight(view) * kEntries;
    int top = 0;
    FRAMETIMES frames;
    for (auto _ : state) {
        frames.Start();
        top = top + page < last ? top + page : 0;
        plat::SetDataBrowserScrollPosition(view, top, 0);
        // The list painted into a picture: the rows shown are drawn (a
        // repaint of the view alone draws nothing offscreen); the copy of
        // the picture makes the figure an upper bound.
        auto const picture = plat::GrabView(view);
        benchmark::DoNotOptimize(picture);
        frames.Stop();
    }
    frames.Report(state);
}

void BM_QtListScrollFrame(benchmark::State& state)
{
    MakeBook();
    plat::benchref::QtList list(706, 484, 4);
    list.Fill(gRows);
    list.Sort(0, false);
    int top = 0;
    for (auto _ : state) {
        top = top + 300 < list.MaximumScroll() ? top + 300 : 0;
        list.ScrollAndPaint(top);
    }
}

BENCHMARK(BM_HostwinOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QtListOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HostwinSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostwinHeaderSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtListSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostwinTypeAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostwinScrollFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtListScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char templ[] = "/tmp/bench_hostwin.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    gFolder = templ;
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    WORKDIR::SetCurrent(gFolder.c_str());
    snprintf(gHost.Settings.OptsPath, sizeof gHost.Settings.OptsPath, "%s", gFolder.c_str());
    if (!HEADLESSSESSION::StartPlatform())
        return 1;
    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_HostwinOpen/iterations:5", "BM_QtListOpen/iterations:5");
    for (char const* c : {"0", "1", "2", "3"})
    {
        reporter.AddPair(std::string("BM_HostwinSort/") + c, std::string("BM_QtListSort/") + c);
        reporter.AddPair(std::string("BM_HostwinHeaderSort/") + c, std::string("BM_QtListSort/") + c);
    }
    reporter.AddPair("BM_HostwinScrollFrame", "BM_QtListScrollFrame");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    gBook.reset();
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return rc;
}
