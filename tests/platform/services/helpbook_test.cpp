/*
 * Checks the help-book lookup: a name is registered for a folder, and HelpAnchorUrl then gives the
 * file URL of the page holding an anchor, followed by '#' and the anchor as written in the page.
 * Anchors come from name and id attributes of .html files in the folder and match in any case,
 * with the first page in name order winning. An unknown anchor, an unknown book or an empty name
 * gives an empty string. The pages are read at the first lookup, so a page written after
 * registration is still found, and registering a name again replaces what was read for it.
 */
#include "platform/services/helpbook.h"

#include "tests/support/testutil.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using testutil::TempDir;
using testutil::WriteFile;

std::string UrlOf(std::string const& path, std::string const& anchor)
{
    // The expected URL is made from the canonical path of the page, so the page must already exist
    // when this is called.
    return plat::FileUrl(std::filesystem::canonical(path).string()) + "#" + anchor;
}

TEST(HelpBook, AnchorsAreFoundInThePagesOfTheFolderInNameOrder)
{
    TempDir dir;
    // "a-first" sorts before "b second", which decides the page returned for the anchor both hold.
    std::string const a = dir.path() + "/a-first.html";
    std::string const b = dir.path() + "/b second.html";
    // Attribute names in any case, spaces around '=', and single or double quotes.
    WriteFile(a, "<html><a NAME = 'Shared'></a><h1 id=\"TopicOne\">One</h1></html>");
    WriteFile(b, "<html><a name=\"shared\"></a><div class=x id='Topic_Two'>Two</div></html>");
    WriteFile(dir.path() + "/notes.txt", "<a name=\"InText\"></a>");
    // A folder whose name ends in .html.
    std::filesystem::create_directories(dir.path() + "/folder.html");
    WriteFile(dir.path() + "/folder.html/inside.html", "<a name=\"Inside\"></a>");
    ASSERT_TRUE(plat::RegisterHelpBook("Book of pages", dir.path()));
    // A page that came after the book was registered, before it was first
    // looked into.
    std::string const c = dir.path() + "/C-LATER.HTML";
    WriteFile(c, "<p id=\"Later\">");

    struct Case {
        char const* asked;
        std::string expected;
    };
    Case const cases[] = {
        {"TopicOne", UrlOf(a, "TopicOne")},
        {"topicone", UrlOf(a, "TopicOne")},   // any case, given back as written
        {"TOPIC_TWO", UrlOf(b, "Topic_Two")}, // the space of the name percent-encoded
        {"shared", UrlOf(a, "Shared")},       // in two pages: the first page's
        {"InText", ""},                       // only .html files are pages
        {"Inside", ""},                       // a folder is none, nor what it holds
        {"later", UrlOf(c, "Later")},         // the extension in any case
        {"Missing", ""},
        {"", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(plat::HelpAnchorUrl("Book of pages", c.asked), c.expected);
    }
    // A book that was never registered.
    EXPECT_EQ(plat::HelpAnchorUrl("Another book", "TopicOne"), "");
}

TEST(HelpBook, ABookRegisteredAgainReplacesTheOneLookedIntoBefore)
{
    TempDir first, second;
    WriteFile(first.path() + "/page.html", "<a name=\"Old\"></a><a name=\"Both\"></a>");
    WriteFile(second.path() + "/page.html", "<a name=\"New\"></a><a name=\"Both\"></a>");
    ASSERT_TRUE(plat::RegisterHelpBook("Replaced", first.path()));
    // This lookup reads the first folder, so the second registration must drop what was read.
    EXPECT_EQ(plat::HelpAnchorUrl("Replaced", "Both"), UrlOf(first.path() + "/page.html", "Both"));

    ASSERT_TRUE(plat::RegisterHelpBook("Replaced", second.path()));
    EXPECT_EQ(plat::HelpAnchorUrl("Replaced", "Old"), "");
    EXPECT_EQ(plat::HelpAnchorUrl("Replaced", "New"), UrlOf(second.path() + "/page.html", "New"));
    EXPECT_EQ(plat::HelpAnchorUrl("Replaced", "Both"), UrlOf(second.path() + "/page.html", "Both"));
}

TEST(HelpBook, AFolderWithoutPagesIsNoBook)
{
    TempDir dir;
    WriteFile(dir.path() + "/readme.txt", "no pages here");
    // A folder with no .html page, and one that does not exist, are both refused.
    EXPECT_FALSE(plat::RegisterHelpBook("Empty", dir.path()));
    EXPECT_FALSE(plat::RegisterHelpBook("Empty", dir.path() + "/missing"));
    // The failed registrations leave no book under that name.
    EXPECT_EQ(plat::HelpAnchorUrl("Empty", "Anything"), "");
}

} // namespace
