/*
 * Keeps a process-wide table of help books by title, guarded by one mutex, and turns an anchor
 * into a file URL. Registering only checks that the folder holds a page and stores the folder's
 * absolute path. The first lookup in a book lists its pages in name order, reads each whole and
 * records every name and id value under its lower-case form. Later lookups use that index until
 * the book is registered again.
 */
#include "platform/services/helpbook.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace plat {
namespace {

// Lowers ASCII letters only and keeps every other byte, so the result is as long as the input and
// its offsets match the original's; unlike std::tolower it does not depend on the locale.
std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The pages of a book: its folder's .html files (the extension in any
// case), read for their anchors at the first lookup. A book is registered
// at every start and looked into only when help is asked for: the folder's
// pages are listed then, not at the start (fifty pages listed and sorted
// took some 750,000 instructions before the first window).
struct Book {
    std::string folder;
    // Set after the first Index even when no anchor was found, so a book without anchors is not
    // read again on each lookup.
    bool indexed = false;
    // lower-case anchor -> (page path, anchor as written)
    std::map<std::string, std::pair<std::string, std::string>> anchors;
};

std::mutex gLock;
std::map<std::string, Book>& Books()
{
    // Allocated and never freed, so the table stays usable from other static objects' destructors
    // at exit.
    static auto* books = new std::map<std::string, Book>;
    return *books;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The value of every attribute `name` (lower case) inside tags of the
// text, quoted with " or '.
std::vector<std::string> AttributeValues(std::string const& text, std::string const& lower, std::string_view name)
{
    std::vector<std::string> values;
    bool inTag = false;
    // Scans the lower-case copy so that "NAME" or "Id" match, then cuts the value from the
    // original text at the same offsets, keeping its case; in <a NAME = 'Intro'> the space after
    // "a" starts the match, " = " and the quote are passed, and Intro is taken.
    for (size_t i = 0; i < lower.size(); ++i) {
        char const c = lower[i];
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (inTag && IsSpace(c) && lower.compare(i + 1, name.size(), name) == 0) {
            size_t p = i + 1 + name.size();
            while (p < lower.size() && IsSpace(lower[p]))
                ++p;
            if (p >= lower.size() || lower[p] != '=')
                continue;
            ++p;
            while (p < lower.size() && IsSpace(lower[p]))
                ++p;
            if (p >= lower.size() || (lower[p] != '"' && lower[p] != '\''))
                continue;
            size_t const end = lower.find(lower[p], p + 1);
            if (end == std::string::npos)
                break;
            values.push_back(text.substr(p + 1, end - p - 1));
            // Jumping past the closing quote keeps a "<" or ">" inside the value from starting or
            // ending a tag.
            i = end;
        }
    }
    return values;
}

std::string ReadText(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool IsPage(std::filesystem::directory_entry const& entry, std::error_code& ec)
{
    return Lower(entry.path().extension().string()) == ".html" && entry.is_regular_file(ec);
}

// The folder's pages in name order.
std::vector<std::filesystem::path> Pages(std::string const& folder)
{
    std::vector<std::filesystem::path> pages;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (IsPage(entry, ec))
            pages.push_back(entry.path());
    }
    // Sorting decides which page owns an anchor found in two pages: the earlier in name order,
    // since emplace never replaces an entry.
    std::sort(pages.begin(), pages.end());
    return pages;
}

bool HasPage(std::string const& folder)
{
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (IsPage(entry, ec))
            return true;
    }
    return false;
}

void Index(Book& book)
{
    std::error_code ec;
    for (auto const& page : Pages(book.folder)) {
        std::string const text = ReadText(page);
        std::string const lower = Lower(text);
        std::string const path = std::filesystem::absolute(page, ec).lexically_normal().string();
        // Names are taken before ids, so within one page a name wins over an id with the same
        // lower-case value.
        for (std::string_view attribute : {"name", "id"}) {
            for (std::string const& anchor : AttributeValues(text, lower, attribute)) {
                if (!anchor.empty())
                    book.anchors.emplace(Lower(anchor), std::make_pair(path, anchor));
            }
        }
    }
    book.indexed = true;
}

} // namespace

bool RegisterHelpBook(std::string const& title, std::string const& folder)
{
    if (!HasPage(folder))
        return false;
    std::error_code ec;
    Book book;
    book.folder = std::filesystem::absolute(folder, ec).lexically_normal().string();
    std::lock_guard<std::mutex> hold(gLock);
    Books()[title] = std::move(book);
    return true;
}

std::string HelpAnchorUrl(std::string const& title, std::string_view anchor)
{
    std::lock_guard<std::mutex> hold(gLock);
    auto book = Books().find(title);
    if (book == Books().end() || anchor.empty())
        return {};
    // Indexing runs under the lock, so two threads asking at once read the pages only once.
    if (!book->second.indexed)
        Index(book->second);
    auto it = book->second.anchors.find(Lower(anchor));
    if (it == book->second.anchors.end())
        return {};
    return FileUrl(it->second.first) + "#" + it->second.second;
}

std::string FileUrl(std::string_view path)
{
    static char const kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

} // namespace plat
