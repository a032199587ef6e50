// The program settings editor, offscreen: from the call that opens it to
// its first page painted (the window grabbed) and closed with Cancel, next
// to the same tree dialog with fifteen empty pages in the same run.
// - BM_ProgramSettings: PROGRAMSETTINGS::Dialog as the menu command runs it
//   (copy of the block, lists, fifteen pages bound to the table); the font
//   and printer lists are filled on the first run and cached after it.
// - BM_ProgramSettingsAllPages: the same, with every page shown and painted
//   once (what a user walking through the tree sees), next to the empty
//   pages walked the same way.
// - BM_SessionProfile, BM_SessionProfileAllPages: the session profile
//   editor the same two ways (twelve pages, the font lists asked from the
//   font system), next to an empty tree of twelve pages.
// Everything runs in a private temporary folder.
#include "bench/support/ratio.h"

#include "program/session/sessionrunner.h"
#include "program/screen/termfonts.h"
#include "program/settings/programsettingsdlg.h"
#include "program/settings/sessionprofiledlg.h"

#include "platform/draw/viewsupport.h"
#include "platform/events/modal.h"
#include "platform/events/queue.h"
#include "platform/nibs/nib.h"
#include "velmot/core/workdir.h"
#include "velmot/gui/datadialogbooks.h"
#include "velmot/gui/listview.h"
#include "velmot/gui/windows.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string gFolder;

CONTROLID Cid(char const (&kind)[5], int n)
{
    return CONTROLID{plat::FourCC(kind), n};
}

// What the main window gives the editor: the fixed fonts as the program
// lists them, errors printed (a benchmark that meets one measures the
// wrong thing).
class HOST : public SETTINGSHOST {
public:
    ADMINOPTS admin{};
    ADMINOPTS& Admin() override { return admin; }
    void ErrorMsg(char const* text) override { fprintf(stderr, "error: %s\n", text); }
    void FileError(char const* name) override { fprintf(stderr, "file error: %s\n", name); }
    void FixedFontDescriptions(WSTRINGARRAY& out, int max) override
    {
        std::vector<TERMFONT> fonts(static_cast<size_t>(max > 0 ? max : 0));
        int const n = max > 0 ? TERMFONTS::QueryFixedFonts(fonts.data(), max, nullptr, 1252, 0) : 0;
        for (int i = 0; i < n && i < max; ++i) {
            wchar_t text[128] = {};
            TERMFONTS::ComposeFontstr(text, 128, fonts[static_cast<size_t>(i)]);
            out.AppendItem(WSTRING(text));
        }
    }
};

HOST gHost;
PROGRAMSETTINGS* gSettings = nullptr;

// What the session gives the profile editor here: its options folder and
// the font system's fixed fonts.
class SESSIONHOST : public SESSIONPROFILEHOST {
public:
    STRING OptsPath() override { return STRING("Options"); }
};
class PROFILEHOST : public SESSIONPROFILEDIALOGHOST {
public:
    void ErrorMsg(char const* text) override { fprintf(stderr, "error: %s\n", text); }
    WSTRING FontName(wchar_t const* font) override
    {
        wchar_t name[64] = {};
        TERMFONTS::GetNameFromFontstr(font, name, 64);
        return WSTRING(name);
    }
    void FontSize(wchar_t const* font, int* w, int* h) override { TERMFONTS::GetSizeFromFontstr(font, w, h); }
    void FixedFonts(std::vector<FONT>& out, wchar_t const* only, int codePage, bool bold, int max) override
    {
        std::vector<TERMFONT> fonts(static_cast<size_t>(max > 0 ? max : 0));
        int const n = max > 0 ? TERMFONTS::QueryFixedFonts(fonts.data(), max, only, codePage, bold) : 0;
        for (int i = 0; i < n; ++i) {
            TERMFONT const& f = fonts[static_cast<size_t>(i)];
            out.push_back(FONT{WSTRING(f.Name), f.CellWidth, f.CellHeight});
        }
    }
};
SESSIONHOST gSession;
PROFILEHOST gProfileHost;
SESSIONPROFILE* gProfile = nullptr;

// The reference: the editor's tree dialog under another name, its pages
// empty panes.
char const kEmptyTree[] = R"({"windows": {
  "DLG_BENCH_TREE": {"class": "dialog", "title": "Settings", "bounds": [0, 0, 760, 480], "controls": [
    {"kind": "grpb", "id": ["RECT", 1], "frame": [12, 12, 190, 418]},
    {"kind": "grpb", "id": ["RECT", 2], "frame": [214, 12, 534, 430]},
    {"kind": "push", "id": ["HELP", 0], "frame": [12, 442, 90, 28], "title": "Help"},
    {"kind": "push", "id": ["BACK", 0], "frame": [556, 442, 90, 28], "title": "Cancel", "flags": ["cancel"]},
    {"kind": "push", "id": ["OKAY", 0], "frame": [658, 442, 90, 28], "title": "OK", "flags": ["default"]}]},
  "DLG_BENCH_PAGE": {"class": "dialog", "title": "", "bounds": [0, 0, 532, 407], "controls": [
    {"kind": "upan", "id": ["PANE", 1], "frame": [0, 0, 532, 407], "children": []}]}
}})";

// Answers every shown dialog: paints it (every page of the tree when
// `allPages`), then cancels it.
uint64_t AnswerWithPaint(bool allPages)
{
    return plat::AddModalResponder(
        plat::kModalWindow,
        [allPages](plat::ModalRequest const& r, plat::ModalAnswer&) {
            plat::ProcessPendingEvents(50);
            WINDOW const window(r.window);
            plat::ViewRef const root = plat::WindowRootView(r.window);
            if (allPages) {
                // Each page turned to as a click in the tree does (a list
                // view made here over the tree selected records without the
                // dialog turning a page).
                auto* dialog = dynamic_cast<DATADIALOGTREE*>(DARWINDOW::GetThisFromWindowRef(r.window));
                if (!dialog)
                    abort();
                for (int page = 0; page < dialog->GetPageCount(); ++page) {
                    dialog->TurnToPage(page);
                    if (dialog->GetCurrentPageIdx() != page)
                        abort();
                    plat::ProcessPendingEvents(50);
                    benchmark::DoNotOptimize(plat::GrabView(root));
                }
            } else {
                benchmark::DoNotOptimize(plat::GrabView(root));
            }
            CONTROL(window.GetClientParent(), Cid("BACK", 0)).SimulateHit(plat::kControlPartButton);
            return true;
        },
        -1);
}

void RunEmptyTreeOf(int pages)
{
    DATADIALOGTREE tree("DLG_BENCH_TREE", WINDOW(static_cast<plat::WindowRef>(nullptr)), Cid("IDC_", 1),
                        Cid("RECT", 1), Cid("RECT", 2));
    for (int i = 0; i < pages; ++i)
        tree.AddPage("DLG_BENCH_PAGE", (std::string("Page ") + std::to_string(i)).c_str());
    if (tree.Process(0) != 0 && tree.GetPageCount() != pages)
        abort();
}

void RunEmptyTree()
{
    RunEmptyTreeOf(PROGRAMSETTINGSDIALOG::NUMPAGES);
}

void RunEmptyProfileTree()
{
    RunEmptyTreeOf(SESSIONPROFILEDIALOG::NUMPAGES);
}

void RunEditor()
{
    benchmark::DoNotOptimize(gSettings->Dialog(nullptr));
}

void RunProfileEditor()
{
    benchmark::DoNotOptimize(gProfile->Dialog(0, WINDOW(static_cast<plat::WindowRef>(nullptr)), 0, nullptr,
                                              gProfileHost));
}

// Times `run` with every shown dialog painted (all its pages or the first)
// and cancelled.
void Measure(benchmark::State& state, bool allPages, void (*run)())
{
    uint64_t const responder = AnswerWithPaint(allPages);
    for (auto _ : state)
        run();
    plat::RemoveModalResponder(responder);
}

void BM_ProgramSettings(benchmark::State& state)
{
    Measure(state, false, RunEditor);
}
void BM_EmptyTree(benchmark::State& state)
{
    Measure(state, false, RunEmptyTree);
}
void BM_ProgramSettingsAllPages(benchmark::State& state)
{
    Measure(state, true, RunEditor);
}
void BM_EmptyTreeAllPages(benchmark::State& state)
{
    Measure(state, true, RunEmptyTree);
}
void BM_SessionProfile(benchmark::State& state)
{
    Measure(state, false, RunProfileEditor);
}
void BM_EmptyProfileTree(benchmark::State& state)
{
    Measure(state, false, RunEmptyProfileTree);
}
void BM_SessionProfileAllPages(benchmark::State& state)
{
    Measure(state, true, RunProfileEditor);
}
void BM_EmptyProfileTreeAllPages(benchmark::State& state)
{
    Measure(state, true, RunEmptyProfileTree);
}
BENCHMARK(BM_ProgramSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramSettingsAllPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyTreeAllPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionProfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyProfileTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionProfileAllPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyProfileTreeAllPages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char templ[] = "/tmp/bench_settingsdlg.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    gFolder = templ;
    setenv("QOR_STAGE_DIR", QOR_STAGE, 0);
    WORKDIR::SetCurrent(gFolder.c_str());
    std::filesystem::create_directories(gFolder + "/Options");
    std::filesystem::create_directories(gFolder + "/nibs");
    std::ofstream(gFolder + "/nibs/bench.json") << kEmptyTree;
    if (!HEADLESSSESSION::StartPlatform())
        return 1;
    plat::AddMainNibFolder(gFolder + "/nibs");
    plat::CloseMainNib();

    PROGRAMSETTINGS::AdminDefaults(gHost.admin);
    OPTSBASE::CopyText(gHost.admin.DefaultOptionsFolder, sizeof gHost.admin.DefaultOptionsFolder, "Options");
    PROGRAMSETTINGS settings(gHost);
    settings.Init();
    settings.SetFilename("Standard.qfg");
    if (settings.Save() != 1)
        return 1;
    gSettings = &settings;
    SESSIONPROFILE profile(gSession);
    SESSIONPROFILE::Init(&profile.data);
    if (profile.Save("Standard.qor") != 1)
        return 1;
    gProfile = &profile;

    benchsupport::RatioReporter reporter;
    reporter.AddPair("BM_ProgramSettings", "BM_EmptyTree");
    reporter.AddPair("BM_ProgramSettingsAllPages", "BM_EmptyTreeAllPages");
    reporter.AddPair("BM_SessionProfile", "BM_EmptyProfileTree");
    reporter.AddPair("BM_SessionProfileAllPages", "BM_EmptyProfileTreeAllPages");
    int const rc = benchsupport::RunWithRatios(argc, argv, reporter);
    gSettings = nullptr;
    gProfile = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return rc;
}
