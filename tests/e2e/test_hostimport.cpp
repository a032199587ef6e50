// Journey: a foreign host list brought into the host directory and its
// entries edited at once. A spreadsheet's "CSV UTF-8" file (a byte order
// mark, a heading, CR LF line ends, a quoted name with a comma) imported
// through More... > Import... into a new section: the entries offered are
// the list's hosts and nothing of the heading; in their section all three
// are selected and given one user name in Edit Several Entries; after OK
// the host directory's file holds the three entries with that user, each
// with its own host and device.
#include "tests/e2e/journey.h"

#include <algorithm>

using namespace e2e;

namespace {

class HostImport : public JOURNEY {};

// The names of an entry list's rows ("name | host | ..." as listed).
std::vector<std::string> RowNames(SCREEN const& s, WIN const& win, int list)
{
    std::vector<std::string> out;
    for (ITEM const& row : s.Items(win.xid, "row"))
        if (row.ownerSig == "LIST" && row.ownerNum == list)
            out.push_back(row.text.substr(0, row.text.find(" | ")));
    return out;
}

// The [HOST] blocks of the host directory's file, each as its lines.
std::vector<std::string> HostBlocks(std::string const& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find("[HOST]\n", at)) != std::string::npos) {
        size_t const end = text.find("[/HOST]", at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

} // namespace

TEST_F(HostImport, ASpreadsheetListIntoANewSectionThenOneUserForAll)
{
    std::string const list = Dir.file("hosts.csv");
    testutil::WriteFile(list, "\xEF\xBB\xBFName,Host,Port,Device,User\r\n"
                              "Alpha box,alpha.example,2323,telnet,ann\r\n"
                              "\"Beta, the second\",beta.example,22,ssh,bob\r\n"
                              "Gamma,gamma.example,,,\r\n");
    std::optional<WIN> const main = StartInShell();
    ASSERT_TRUE(main);
    ASSERT_TRUE(Menu(*main, "File", "^Host Directory"));
    std::optional<WIN> const book = WaitWindow("^Host Directory$");
    ASSERT_TRUE(book);
    ASSERT_TRUE(ClickView(*book, "PUSH", 32)); // More...
    std::optional<WIN> const more = WaitWindowOfClass("QMenu", 5000);
    ASSERT_TRUE(more);
    std::optional<ITEM> const import = WaitItem(*more, "menu", "^Import");
    ASSERT_TRUE(import);
    Click(*import);

    std::optional<WIN> const format = WaitWindow("^Import Host List$");
    ASSERT_TRUE(format);
    ASSERT_TRUE(WaitItem(*format, "row", "^CSV$"));
    ASSERT_TRUE(FillField(*format, "EDIT", 23, list));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::optional<VIEW> const ok = Screen().View(format->xid, "OKAY", 0);
            return ok && ok->enabled;
        },
        5000))
        << "OK takes a file that is there; screen: " << Shot("import-ok-disabled");
    ASSERT_TRUE(ClickView(*format, "OKAY", 0));

    std::optional<WIN> const entries = WaitWindow("^Import Entries$");
    ASSERT_TRUE(entries);
    ASSERT_TRUE(WaitItem(*entries, "row", "^Gamma$"));
    EXPECT_EQ(RowNames(Screen(), *entries, 4), (std::vector<std::string>{"Alpha box", "Beta, the second", "Gamma"}))
        << "the hosts of the list and not its heading; screen: " << Shot("import-entries");
    ASSERT_TRUE(ClickView(*entries, "CHEC", 0)); // Into a new section:
    ASSERT_TRUE(FillField(*entries, "EDIT", 0, "From the sheet"));
    ASSERT_TRUE(ClickView(*entries, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Import Entries$"));

    // The new section, its three entries, all selected and edited at once.
    std::optional<ITEM> const section = WaitItem(*book, "tab", "^From the sheet$");
    ASSERT_TRUE(section);
    Click(*section);
    ASSERT_TRUE(WaitUntil([&] { return RowNames(Screen(), *book, 1).size() == 3; }, 10000))
        << "the section lists the three entries; screen: " << Shot("section-rows");
    std::vector<ITEM> rows;
    for (ITEM const& row : Screen().Items(book->xid, "row"))
        if (row.ownerSig == "LIST" && row.ownerNum == 1)
            rows.push_back(row);
    ASSERT_EQ(rows.size(), 3u);
    Click(rows.front());
    ClickWith("shift", rows.back());
    ASSERT_TRUE(ClickView(*book, "PUSH", 2)); // Edit...
    std::optional<WIN> const several = WaitWindow("^Edit Several Entries$");
    ASSERT_TRUE(several);
    ASSERT_TRUE(ClickView(*several, "CHEC", 28)); // User name:
    ASSERT_TRUE(FillField(*several, "EDIT", 2, "multi"));
    ASSERT_TRUE(ClickView(*several, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Edit Several Entries$"));
    ASSERT_TRUE(ClickView(*book, "OKAY", 0));
    ASSERT_TRUE(WaitWindowGone("^Host Directory$"));

    std::string const file = DataFolder() + "/Options/HostDirectory.qorini";
    std::vector<std::string> blocks;
    EXPECT_TRUE(WaitUntil(
        [&] {
            blocks = HostBlocks(testutil::ReadFile(file));
            return blocks.size() == 3;
        },
        10000))
        << testutil::ReadFile(file);
    struct WANT {
        char const* Name;
        char const* Number;
        char const* Device;
    } const want[] = {{"Alpha box", "alpha.example:2323", "3"}, {"Beta, the second", "beta.example", "9"},
                      {"Gamma", "gamma.example", "3"}};
    for (WANT const& w : want) {
        SCOPED_TRACE(w.Name);
        auto const block = std::find_if(blocks.begin(), blocks.end(), [&](std::string const& b) {
            return b.find("\nname=\"" + std::string(w.Name) + "\"\n") != std::string::npos;
        });
        ASSERT_NE(block, blocks.end()) << testutil::ReadFile(file);
        EXPECT_NE(block->find("\nnumber=\"" + std::string(w.Number) + "\"\n"), std::string::npos) << *block;
        EXPECT_NE(block->find("\ndeviceid=" + std::string(w.Device) + "\n"), std::string::npos) << *block;
        EXPECT_NE(block->find("\nusername=\"multi\"\n"), std::string::npos) << *block;
    }
}
