// The help book against the program that links to it: every topic the
// program asks the help for (the Help menu's commands, the options
// dialog's topics by module, the aliases of the application object, the
// windows with a Help button and the pages of the settings dialogs, and
// every topic named in the sources of the program and its plug-ins) opens
// a page that holds its anchor, in English and in German, through the
// program's own help lookup; and the contents lead to every page.
#include "program/session/subsys.h"
#include "program/settings/programsettingsdlg.h"
#include "program/settings/sessionprofiledlg.h"
#include "program/shell/app.h"
#include "program/shell/qor.h"

#include "tests/velmot/gui/questions_fixture.h"

#include "platform/events/application.h"
#include "platform/nibs/nib.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/helpfile.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class HelpEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "helpbooktest";
        static char* argv[] = {name, nullptr};
        TARVOAPP::InitArgsLoggingAndLocale(1, argv, LOCALE_ENGLISH);
        ASSERT_TRUE(plat::StartApplication());
        plat::SetTestMode(true, 5000);
    }
    void TearDown() override { plat::StopApplication(); }
};

[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new HelpEnvironment);

std::string SourceRoot()
{
    char const* tests = std::getenv("QOR_TEST_SOURCE_DIR");
    return fs::path(tests ? tests : "tests").parent_path().string();
}

std::string HelpFolder(std::string const& lang)
{
    char const* stage = std::getenv("QOR_STAGE_DIR");
    return std::string(stage ? stage : ".") + "/share/qor/Resources/" + lang + ".lproj/Help";
}

bool HasHelpButton(std::vector<plat::NibControl> const& controls)
{
    for (plat::NibControl const& c : controls) {
        if (c.id.signature == plat::FourCC("HELP") && c.id.id == 0)
            return true;
        if (HasHelpButton(c.children))
            return true;
    }
    return false;
}

// Each topic the program links to, with where the link is.
std::map<std::string, std::string> LinkedTopics()
{
    std::map<std::string, std::string> topics;
    auto add = [&topics](std::string const& topic, std::string const& where) {
        if (!topic.empty())
            topics.emplace(topic, where);
    };

    // The Help menu's commands.
    for (int cmd = 9000; cmd < 9100; ++cmd)
        if (char const* topic = APP::HelpTopicOfCommand(cmd))
            add(topic, "Help menu command " + std::to_string(cmd));
    add("CONTENT", "Help > Contents");
    // The options dialog of a module, by layer and id.
    for (int type : {SS_TYPE_DEVICE, SS_TYPE_EMULATION, SS_TYPE_TRANSFER})
        for (int id = 0; id < 32; ++id)
            add(SUBSYS::OptionsHelpTopic(type, id), "options dialog of module " + std::to_string(id));
    // The aliases: what they lead to, and what leads there.
    for (QOR::HELPMAPPING const* m = QOR::HelpMap; m->Key; ++m) {
        add(m->Key, "alias");
        add(m->Topic, std::string("alias of ") + m->Key);
    }
    // The settings dialogs' pages: their Help button starts at the page.
    for (SESSIONPROFILEPAGEROW const& row : SESSIONPROFILEDIALOG::Pages)
        add(row.Resource, "session profile page");
    for (char const* page : PROGRAMSETTINGSDIALOG::PageNames)
        add(page, "program settings page");

    // The layouts of the program and of its plug-ins: a window with a
    // Help button asks for its own name.
    std::vector<std::string> folders = {SourceRoot() + "/resources/nibs"};
    for (char const* area : {"plugins", "outside"})
        for (auto const& module : fs::directory_iterator(SourceRoot() + "/" + area))
            if (fs::is_directory(module.path() / "nibs"))
                folders.push_back((module.path() / "nibs").string());
    for (std::string const& folder : folders) {
        plat::NibModel const model = plat::LoadNibFolder(folder);
        EXPECT_THAT(model.errors, ::testing::IsEmpty()) << folder;
        for (auto const& [name, window] : model.windows)
            if (HasHelpButton(window.controls))
                add(name, "Help button of " + folder);
    }

    // Every topic named in the sources: "HLP_..." texts, and the texts
    // given to the help's calls.
    std::regex const named("\"(HLP_[A-Z0-9_]+)\"");
    std::regex const asked("(?:SetHelpId|Display|SetMainTopic)\\(\"([A-Za-z0-9_]+)\"\\)");
    for (char const* area : {"velmot", "program", "plugins", "outside"}) {
        for (auto const& entry : fs::recursive_directory_iterator(SourceRoot() + "/" + area)) {
            std::string const ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::string const text = testutil::ReadFile(entry.path().string());
            for (std::regex const* re : {&named, &asked})
                for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it)
                    add((*it)[1].str(), entry.path().string());
        }
    }
    return topics;
}

std::string PageOf(std::string const& url)
{
    std::string const file = url.substr(url.rfind('/') + 1);
    return file.substr(0, file.find('#'));
}

} // namespace

TEST(HelpBook, EveryTopicTheProgramLinksToOpensItsPageInBothLanguages)
{
    std::map<std::string, std::string> const topics = LinkedTopics();
    // The sources' scan and the tables both found their share.
    for (char const* known : {"HLP_TELNET", "HLP_REXX", "HLP_SCPTRANSFER", "HLP_INDFILETRANSFER", "IDM_CLIPTEXT",
                              "DLG_WIN_OPTS_TERMINAL", "DLG_WIN_GLOB_MOUSE", "DLG_WIN_TRANSFER", "DLG_WIN_PHONE_MAIN",
                              "HLP_SOFTWARECOPYRIGHT", "HLP_APXEMUKEYS", "HLP_QUICKSTART"})
        EXPECT_EQ(topics.count(known), 1u) << known;

    for (char const* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        guifix::RESOURCELANGUAGE const language(lang);
        guifix::OPENERRECORDER opener;
        HELPFILE::ReleaseInstance();
        // The book as the application object sets it up.
        HELPFILE* help = HELPFILE::GetInstance();
        help->SetFilename("qor.hlp", true);
        for (QOR::HELPMAPPING const* m = QOR::HelpMap; m->Key; ++m)
            help->AddMapping(m->Key, m->Topic);
        for (auto const& [topic, where] : topics) {
            SCOPED_TRACE(topic + " (" + where + ")");
            ASSERT_EQ(help->Display(topic.c_str()), 1) << "no page for " << topic;
            std::vector<std::string> const opened = opener.Take(1);
            ASSERT_EQ(opened.size(), 1u);
            std::string const& url = opened[0];
            EXPECT_EQ(url.rfind("file://" + HelpFolder(lang) + "/topic-", 0), 0u) << url;
            std::string const anchor = url.substr(url.rfind('#') + 1);
            std::string const page = testutil::ReadFile(HelpFolder(lang) + "/" + PageOf(url));
            EXPECT_NE(page.find("<html lang=\"" + std::string(lang) + "\">"), std::string::npos) << url;
            EXPECT_TRUE(page.find("id=\"" + anchor + "\"") != std::string::npos ||
                        page.find("name=\"" + anchor + "\"") != std::string::npos)
                << url;
        }
        HELPFILE::ReleaseInstance();
    }
}

// Every page can be reached from the contents, and the contents of both
// languages list the same pages.
TEST(HelpBook, TheContentsLeadToEveryPage)
{
    std::map<std::string, std::set<std::string>> listed;
    for (std::string const lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        std::string const contents = testutil::ReadFile(HelpFolder(lang) + "/topic-CONTENT.html");
        std::regex const link("href=\"(topic-[^\"#]+\\.html)#");
        for (std::sregex_iterator it(contents.begin(), contents.end(), link), end; it != end; ++it)
            listed[lang].insert((*it)[1].str());
        for (auto const& entry : fs::directory_iterator(HelpFolder(lang))) {
            std::string const name = entry.path().filename().string();
            if (entry.path().extension() == ".html" && name != "topic-CONTENT.html")
                EXPECT_EQ(listed[lang].count(name), 1u) << name << " is not in the contents";
        }
    }
    EXPECT_EQ(listed["en"], listed["de"]);
}
