/*
 * Holds one help book per program and opens its pages by topic. GetInstance creates the object on
 * first use, and its constructor takes the book title from the main page. SetFilename registers
 * the book and reads the list of declared topics. Display maps a topic through the AddMapping
 * table, refuses topics that are not in that list, and then ShowAnchor turns the topic into a help
 * URL and opens it, telling the user when the page cannot be opened.
 */
#include "velmot/gui/helpfile.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/osysfile.h"
#include "velmot/core/tarvo.h"
#include "velmot/gui/winbase.h"
#include "velmot/gui/wintarvo.h"

#include "platform/events/views.h"
#include "platform/events/windows.h"
#include "platform/services/helpbook.h"
#include "platform/services/resources.h"
#include "platform/services/spawn.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

HELPFILE* HELPFILE::pInstance = nullptr;

namespace {

// Topic file lines longer than this are cut before they are parsed.
constexpr size_t kTopicLineMax = 511;
// Help ids are read into a zeroed buffer one byte larger than this, so they always end in a zero.
constexpr size_t kHelpIdMax = 128;

STRING HelpFolderName()
{
    // The folder named in the program's info list, or "Help" when that entry is empty.
    STRING folder = OSYS::GetValueFromAppInfoPlist("CFBundleHelpBookFolder");
    if (folder.IsEmpty())
        folder = "Help";
    return folder;
}

// The resource file `name` in the help folder `folder`; empty when there
// is none.
STRING HelpResource(char const* folder, char const* name)
{
    return STRING(plat::ResourceFilePath(name, {}, folder).c_str());
}

// The book's main page in the help folder.
STRING MainPage(char const* folder)
{
    // Two page names are tried in order; an empty result means that neither exists.
    STRING page = HelpResource(folder, "topic-ID_MAINWINDOW.html");
    return page.NotEmpty() ? page : HelpResource(folder, "topic-HLP_MAINWIN.html");
}

// A topic file line's topic: after the first "=", up to the first blank.
STRING TopicOf(std::string line)
{
    // Example: "ID_FILE=topic-file Open a file" gives "topic-file"; a line without "=" keeps its
    // start, up to the first blank.
    size_t const eq = line.find('=');
    if (eq != std::string::npos)
        line.erase(0, eq + 1);
    size_t const blank = line.find(' ');
    if (blank != std::string::npos)
        line.resize(blank);
    return STRING(line.c_str());
}

// The help id a window or view carries; empty when none.
std::string HelpIdOf(plat::ViewRef view, plat::WindowRef window, bool ofWindow)
{
    char buffer[kHelpIdMax + 1] = {};
    size_t actual = 0;
    // For the content view the window's property is read; for any other view, the view's own
    // property.
    plat::Status const err = ofWindow ? plat::GetWindowProperty(window, VLMT_CREATOR, WPROP_HELPID, buffer,
                                                                kHelpIdMax, &actual)
                                      : plat::GetViewProperty(view, VLMT_CREATOR, CPROP_HELPID, buffer, kHelpIdMax,
                                                              &actual);
    if (err != plat::kNoErr)
        return std::string();
    // strnlen stops at the first zero, so a shorter id keeps no trailing zeros from the buffer.
    return std::string(buffer, strnlen(buffer, kHelpIdMax));
}

// The book's title from its main page: the content of the last
// `AppleTitle" content="..."` that is closed by `">` (a matcher's
// `.*AppleTitle" content="([^"]*)">` on the whole page, without running
// one over it at every start: some 700,000 instructions before the first
// window). Null when there is none.
std::optional<std::string> AppleTitle(std::string_view page)
{
    constexpr std::string_view kLead = "AppleTitle\" content=\"";
    // Searches backwards from the last occurrence; each step looks before the previous hit, and
    // the search stops after a hit at position 0.
    for (size_t at = page.rfind(kLead); at != std::string_view::npos; at = at ? page.rfind(kLead, at - 1) : std::string_view::npos) {
        size_t const begin = at + kLead.size();
        size_t const end = page.find('"', begin);
        // A candidate whose closing quote is not directly followed by ">" is skipped in favour of
        // an earlier one; `AppleTitle" content="Book">` gives "Book".
        if (end != std::string_view::npos && end + 1 < page.size() && page[end + 1] == '>')
            return std::string(page.substr(begin, end - begin));
    }
    return std::nullopt;
}

} // namespace

HELPFILE* HELPFILE::GetInstance()
{
    if (!pInstance) {
        pInstance = new HELPFILE;
        // The cleanup is registered together with the instance; ReleaseInstance clears the
        // pointer, so a later GetInstance builds a new one.
        TARVOAPP::SetCleanupFunction(TARVOAPP::CLEANUP_HELPFILE, &HELPFILE::ReleaseInstance);
    }
    return pInstance;
}

void HELPFILE::ReleaseInstance()
{
    delete pInstance;
    pInstance = nullptr;
}

HELPFILE::HELPFILE() : MainTopic("-1")
{
    TARVOAPP::CheckCallerThread("HELPFILE::HELPFILE");
    LOGIT("HELPFILE::HELPFILE\n");
    FILENAME const page(MainPage("Help"));
    // Without a main page an empty text is searched, so there is no title; BookTitle then keeps
    // its initial value and the check reports the failure.
    std::optional<std::string> const title = AppleTitle(page.IsEmpty() ? "" : page.Load().Buf());
    if (VCHECK(title.has_value(), "results.NumItems()==2", page.Buf()))
        BookTitle = STRING(title->c_str(), UNICODE_CPDEFAULT);
    LOGIT("HELPFILE::HELPFILE done\n");
}

HELPFILE::~HELPFILE()
{
    LOGIT("HELPFILE::~HELPFILE\n");
    LOGIT("HELPFILE::~HELPFILE done\n");
}

bool HELPFILE::IsValid() const
{
    // True only after SetFilename has received a name.
    return Filename.NotEmpty();
}

void HELPFILE::SetFilename(char const* name, bool html)
{
    TARVOAPP::CheckCallerThread("HELPFILE::SetFilename");
    LOGIT("HELPFILE::SetFilename %s (html= %d)\n", name ? name : "", html ? 1 : 0);
    if (name) {
        IsHtml = html;
        Filename = name;
        STRING const folder = HelpFolderName();
        // The last three characters of the name are replaced: "tarvo.hlp" looks for "tarvo.ics",
        // then "tarvo.cnt"; a name shorter than three characters gives just "ics" or "cnt".
        std::string const base(name, strlen(name) >= 3 ? strlen(name) - 3 : 0);
        STRING topics = HelpResource(folder.Buf(), (base + "ics").c_str());
        if (topics.IsEmpty())
            topics = HelpResource(folder.Buf(), (base + "cnt").c_str());

        // The book lies in the folder of its main page.
        STRING const mainPage = MainPage(folder.Buf());
        // The book is registered with the folder that holds its main page, under the title read by
        // the constructor.
        fFolder = FILENAME(mainPage.Buf()).JustPath();
        VASSERT(mainPage.NotEmpty() && plat::RegisterHelpBook(BookTitle.Buf(), fFolder.Buf()), "ok", fFolder.Buf());

        std::ifstream in(topics.IsEmpty() ? "" : topics.Buf(), std::ios::binary);
        if (VCHECK(in.is_open(), "fhelpcnt!=NULL", topics.Buf())) {
            std::string line;
            // Topics is not cleared first, so each call adds its lines to those already read.
            while (std::getline(in, line)) {
                // Lines are cut to kTopicLineMax before the carriage return is removed.
                if (line.size() > kTopicLineMax)
                    line.resize(kTopicLineMax);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                Topics.AppendItem(TopicOf(line));
            }
        }
    }
    LOGIT("HELPFILE::SetFilename done, file is %s (html= %d)\n", Filename.Buf(), IsHtml ? 1 : 0);
}

void HELPFILE::SetMainTopic(char const* topic)
{
    MainTopic = STRING(topic ? topic : "", UNICODE_CPDEFAULT);
}

void HELPFILE::AddMapping(char const* from, char const* to)
{
    TARVOAPP::CheckCallerThread("HELPFILE::AddMapping");
    if (!from || !to)
        return;
    for (int i = 0; i < NumMappings; ++i) {
        // Sources are compared without case; an existing source gets the new target instead of a
        // second entry.
        if (stricmp(Mappings[i].From.Buf(), from) == 0) {
            Mappings[i].To = STRING(to, UNICODE_CPDEFAULT);
            return;
        }
    }
    // When all MAXMAPPINGS entries are in use, new sources are dropped.
    if (!VCHECK(NumMappings < MAXMAPPINGS, "this->NumMappings<ARRAYMAX(this->Mappings)", from))
        return;
    Mappings[NumMappings].From = STRING(from, UNICODE_CPDEFAULT);
    Mappings[NumMappings].To = STRING(to, UNICODE_CPDEFAULT);
    ++NumMappings;
}

int HELPFILE::Display(char const* topic)
{
    TARVOAPP::CheckCallerThread("HELPFILE::Display");
    if (!topic)
        return 0;
    // Only one mapping is applied; a target that is itself a source is not followed any further.
    for (int i = 0; i < NumMappings; ++i) {
        if (stricmp(Mappings[i].From.Buf(), topic) == 0) {
            topic = Mappings[i].To.Buf();
            break;
        }
    }
    LOGIT("HELPFILE::Display %s\n", topic);
    bool declared = false;
    // A topic is shown only if the topic file declared it, compared without case; otherwise 0
    // tells the caller that nothing was shown.
    for (int i = 0; i < Topics.NumItems() && !declared; ++i)
        declared = stricmp(Topics[i]->Buf(), topic) == 0;
    if (!declared)
        return 0;
    // 1 is returned even when ShowAnchor fails; the assertion reports the failure.
    VASSERT(ShowAnchor(topic), "err==noErr", topic);
    return 1;
}

bool HELPFILE::Display(CONTROLPARENT parent)
{
    TARVOAPP::CheckCallerThread("HELPFILE::Display");
    plat::ViewRef view = parent.view;
    plat::WindowRef const window = view ? plat::GetViewWindow(view) : nullptr;
    plat::ViewRef const client = window ? plat::WindowContentView(window) : nullptr;
    // Walks from the given view up through its superviews and tries each help id until one names a
    // declared topic. The walk stops before it reaches the content view, so the window's id is
    // asked only when the walk starts there.
    while (view) {
        std::string const topic = HelpIdOf(view, window, view == client);
        if (!topic.empty() && Display(topic.c_str()))
            return true;
        view = plat::GetSuperview(view);
        if (view == client)
            break;
    }
    return false;
}

int HELPFILE::Contents(bool)
{
    TARVOAPP::CheckCallerThread("HELPFILE::Contents");
    // The contents page is the anchor "CONTENT"; the argument is ignored.
    bool const shown = ShowAnchor("CONTENT");
    VASSERT(shown, "err==noErr", "CONTENT");
    return shown ? 1 : 0;
}

bool HELPFILE::ShowAnchor(char const* anchor)
{
    std::string const url = plat::HelpAnchorUrl(BookTitle.Buf(), anchor);
    LOGIT("HELPFILE::ShowAnchor %s: %s\n", anchor, url.empty() ? "<none>" : url.c_str());
    // With no URL for the book and anchor, nothing can be shown.
    if (url.empty())
        return false;
    // The page is there, but the desktop's opener is missing or failed (at
    // once, or later from the loop): a plain message says so (the help is
    // not the program's fault).
    auto tell = [url] {
        // The message distinguishes a missing xdg-open from one that failed.
        bool const missing = plat::FindProgram("xdg-open").empty();
        STRING text;
        text.Format(
            OSYS::GetStringFromResource(missing ? "IDS_TARVO_HELPNOOPENER" : "IDS_TARVO_HELPNOTOPENED").Buf(),
            url.c_str());
        LOGIT("HELPFILE::ShowAnchor %s\n", text.Buf());
        WINTARVO::InfoMsgBox(nullptr, OSYS::GetStringFromResource("IDS_TARVOAPPNAME").Buf(), text.Buf());
    };
    // tell keeps its own copy of the URL because ShowUrl may call it after this method has
    // returned; a false result runs it at once. Either way the anchor counts as shown.
    if (!OSYS::ShowUrl(url.c_str(), nullptr, tell))
        tell();
    return true;
}
