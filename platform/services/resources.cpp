#include "platform/services/resources.h"

#include "platform/services/fileio.h"
#include "platform/services/folders.h"
#include "platform/services/text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Resource files are small; anything larger is not one of ours.
constexpr std::size_t kMaxTableBytes = 4u << 20;
constexpr std::size_t kMaxInfoBytes = 1u << 20;

char const* const kLanguages[] = {"en", "de"};

bool Exists(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool IsFolder(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SkipBlanks(std::string_view line, size_t& pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
}

// Reads a quoted string starting at pos (which must be the opening quote).
bool ReadQuoted(std::string_view line, size_t& pos, std::string& out)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        // The characters up to the next quote or backslash, at once.
        size_t stop = pos;
        while (stop < line.size() && line[stop] != '"' && line[stop] != '\\')
            ++stop;
        if (stop == line.size())
            return false; // no closing quote
        out.append(line.substr(pos, stop - pos));
        pos = stop;
        if (line[pos] == '"') {
            ++pos;
            return true;
        }
        if (++pos >= line.size())
            return false;
        switch (line[pos]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        default: return false;
        }
    }
    return false; // no closing quote
}

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool ParseEntry(std::string_view line, std::string& key, std::string& value)
{
    size_t pos = 0;
    SkipBlanks(line, pos);
    if (!ReadQuoted(line, pos, key))
        return false;
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    SkipBlanks(line, pos);
    if (!ReadQuoted(line, pos, value))
        return false;
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != ';')
        return false;
    ++pos;
    SkipBlanks(line, pos);
    if (pos < line.size() && line.substr(pos, 2) != "//")
        return false;
    // Both texts must be UTF-8, as the file is (ASCII is).
    return (IsAscii(key) || !Text::FromUtf8(key).IsNull()) && (IsAscii(value) || !Text::FromUtf8(value).IsNull());
}

std::string ResourceLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string EnvValue(char const* name)
{
    char const* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool SafeRelative(std::string_view path)
{
    if (path.empty())
        return true;
    if (path.front() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

struct Cache {
    std::mutex lock;
    std::atomic<uint64_t> generation{0}; // counts the clearings
    std::map<std::string, std::shared_ptr<StringTable const>> tables; // by path
    std::string infoPath; // the file info holds the values of; empty: none read
    std::map<std::string, std::string, std::less<>> info;
    std::set<std::string, std::less<>> folders; // resources folders found
};

Cache& TheCache()
{
    static Cache* cache = new Cache; // never destroyed: used until exit
    return *cache;
}

// The parsed table at path; a missing or unreadable file is an empty table.
std::shared_ptr<StringTable const> TableAt(std::string const& path)
{
    Cache& c = TheCache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.tables.find(path);
        if (it != c.tables.end())
            return it->second;
    }
    std::string text;
    auto table = std::make_shared<StringTable>();
    if (fileio::ReadBounded(path, kMaxTableBytes, text))
        *table = ParseStringTable(text);
    std::lock_guard<std::mutex> guard(c.lock);
    return c.tables.emplace(path, std::move(table)).first->second;
}

} // namespace

StringTable ParseStringTable(std::string_view text)
{
    StringTable table;
    // A byte-order mark is tolerated at the start, as editors write one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t pos = 0;
        SkipBlanks(line, pos);
        if (pos == line.size() || line.substr(pos, 2) == "//")
            continue;
        std::string key, value;
        if (ParseEntry(line, key, value))
            table.entries[key] = std::move(value);
        else
            table.invalidLines.push_back(number);
    }
    return table;
}

std::string PickLanguage(std::vector<std::string> const& userLanguages)
{
    for (std::string const& lang : userLanguages) {
        size_t end = lang.find_first_of("_-.@");
        std::string primary = ResourceLower(std::string_view(lang).substr(0, end));
        for (char const* known : kLanguages)
            if (primary == known)
                return primary;
    }
    return "en";
}

std::string ResourceLanguage()
{
    std::vector<std::string> langs;
    std::string list = EnvValue("LANGUAGE");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            langs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    for (char const* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = EnvValue(name);
        if (!v.empty()) {
            langs.push_back(v);
            break;
        }
    }
    return PickLanguage(langs);
}

namespace {

// "name" or "name.type"; empty when the name is no plain resource name.
std::string ResourceFileName(std::string_view name, std::string_view type)
{
    if (name.empty() || name.find('/') != std::string_view::npos || name == "..")
        return std::string();
    std::string file(name);
    if (!type.empty()) {
        if (type.front() != '.')
            file += '.';
        file += type;
        if (!SafeRelative(file))
            return std::string();
    }
    return file;
}

// The folders a lookup in `subfolder` goes to, in turn: the Resources
// folder's own, the current language's, the English one's (once when the
// language is English). Nothing when the sub-folder is unsafe.
std::vector<std::string> LookupFolders(std::string_view subfolder)
{
    if (!SafeRelative(subfolder))
        return {};
    std::string sub(subfolder);
    while (!sub.empty() && sub.back() == '/')
        sub.pop_back();
    std::string const root = ResourcesFolder();
    std::string const lang = ResourceLanguage();
    std::vector<std::string> folders = {root, root + "/" + lang + ".lproj"};
    if (lang != "en")
        folders.push_back(root + "/en.lproj");
    if (!sub.empty()) {
        for (std::string& f : folders)
            f += "/" + sub;
    }
    return folders;
}

} // namespace

std::string ResourceFilePath(std::string_view name, std::string_view type,
                             std::string_view subfolder)
{
    std::string const file = ResourceFileName(name, type);
    if (file.empty())
        return std::string();
    for (std::string const& folder : LookupFolders(subfolder)) {
        std::string path = folder + "/" + file;
        if (Exists(path))
            return path;
    }
    return std::string();
}

ResourceFinder::ResourceFinder(std::vector<std::string> const& subfolders)
{
    for (std::string const& sub : subfolders) {
        for (std::string const& path : LookupFolders(sub)) {
            Folder folder{path, {}};
            if (DIR* dir = opendir(path.c_str())) {
                while (dirent* entry = readdir(dir))
                    folder.names.emplace(entry->d_name);
                closedir(dir);
            }
            folders_.push_back(std::move(folder));
        }
    }
}

std::string ResourceFinder::Path(std::string_view name, std::string_view type) const
{
    std::string const file = ResourceFileName(name, type);
    if (file.empty())
        return std::string();
    for (Folder const& folder : folders_) {
        if (folder.names.count(file))
            return folder.path + "/" + file;
    }
    return std::string();
}

namespace {

// Whether the resources folder root is there. A folder once found is taken
// as staying (a start asks hundreds of times); one not found is looked for
// again on the next call.
bool HaveResourcesFolder(std::string const& root)
{
    Cache& c = TheCache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.folders.count(root))
            return true;
    }
    if (!IsFolder(root))
        return false;
    std::lock_guard<std::mutex> guard(c.lock);
    c.folders.insert(root);
    return true;
}

} // namespace

namespace {

// LocalizedString in the resources folder root (there) for the language.
std::string LocalizedIn(std::string const& root, std::string const& lang, std::string_view key,
                        std::string_view table)
{
    std::string file = std::string(table) + ".strings";
    if (table.empty() || !SafeRelative(file) || file.find('/') != std::string::npos)
        return std::string(key);
    for (std::string_view l : {std::string_view(lang), std::string_view("en")}) {
        auto t = TableAt(root + "/" + std::string(l) + ".lproj/" + file);
        auto it = t->entries.find(key);
        if (it != t->entries.end())
            return it->second;
        if (lang == "en")
            break;
    }
    return std::string(key);
}

} // namespace

std::optional<std::string> LocalizedString(std::string_view key, std::string_view table)
{
    std::string root = ResourcesFolder();
    if (!HaveResourcesFolder(root))
        return std::nullopt;
    return LocalizedIn(root, ResourceLanguage(), key, table);
}

namespace {

// The variables the resources folder and the language are made of.
constexpr std::string_view kBasisNames[] = {"QOR_STAGE_DIR", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
constexpr size_t kBasisCount = std::size(kBasisNames);

// The values of those variables (the first of a name, as getenv finds),
// in one look through the environment instead of one a name.
void ReadBasis(char const* (&values)[kBasisCount])
{
    for (char** e = environ; e && *e; ++e) {
        char const* entry = *e;
        if (entry[0] != 'L' && entry[0] != 'Q')
            continue;
        for (size_t i = 0; i < kBasisCount; ++i) {
            std::string_view const name = kBasisNames[i];
            if (entry[1] == name[1] && std::strncmp(entry, name.data(), name.size()) == 0 &&
                entry[name.size()] == '=') {
                if (!values[i])
                    values[i] = entry + name.size() + 1;
                break;
            }
        }
    }
}

// The resources folder and the language of the strings, for this thread.
// A start asks for some three hundred strings, and each made both anew
// (five variables looked for through the whole environment, the folder's
// path built). They are made again when a variable they come from holds
// another text than last time: setting a variable puts a new text in the
// environment, it never changes the one there.
// With them, each table's files in the order they are looked in (the
// language's, then English), as found in the cache of tables when first
// asked for: its path built and looked up once, not for each string. They
// go with the cache of tables when that is cleared.
struct StringBasis {
    char const* values[kBasisCount] = {};
    bool made = false;
    uint64_t generation = 0;
    std::string root;
    std::string lang;
    std::map<std::string, std::vector<std::shared_ptr<StringTable const>>, std::less<>> tables;
};

StringBasis& CurrentStringBasis()
{
    thread_local StringBasis basis;
    char const* values[kBasisCount] = {};
    ReadBasis(values);
    uint64_t const generation = TheCache().generation.load();
    if (!basis.made || !std::equal(std::begin(values), std::end(values), std::begin(basis.values)) ||
        basis.generation != generation) {
        basis.root = ResourcesFolder();
        basis.lang = ResourceLanguage();
        basis.tables.clear();
        basis.generation = generation;
        std::copy(std::begin(values), std::end(values), std::begin(basis.values));
        basis.made = true;
    }
    return basis;
}

// LocalizedIn with the basis's folder and language.
std::string LocalizedWith(StringBasis& basis, std::string_view key, std::string_view table)
{
    auto known = basis.tables.find(table);
    if (known == basis.tables.end()) {
        std::string file = std::string(table) + ".strings";
        std::vector<std::shared_ptr<StringTable const>> files;
        if (!table.empty() && SafeRelative(file) && file.find('/') == std::string::npos) {
            files.push_back(TableAt(basis.root + "/" + basis.lang + ".lproj/" + file));
            if (basis.lang != "en")
                files.push_back(TableAt(basis.root + "/en.lproj/" + file));
        }
        known = basis.tables.emplace(std::string(table), std::move(files)).first;
    }
    for (auto const& t : known->second) {
        auto it = t->entries.find(key);
        if (it != t->entries.end())
            return it->second;
    }
    return std::string(key);
}

} // namespace

std::optional<std::string> StringFromResource(std::string_view id, std::string_view callerTable)
{
    // The folder and the language once for all the tables looked in.
    StringBasis& basis = CurrentStringBasis();
    if (!HaveResourcesFolder(basis.root))
        return std::nullopt;
    std::string result;
    for (std::string_view table : {std::string_view("Localizable"), std::string_view("App"), callerTable}) {
        if (table.empty())
            continue;
        result = LocalizedWith(basis, id, table);
        if (result != id)
            break;
    }
    return result;
}

std::vector<std::string> StringTableFolders()
{
    std::string const root = ResourcesFolder();
    std::string const lang = ResourceLanguage();
    std::vector<std::string> folders = {root + "/" + lang + ".lproj"};
    if (lang != "en")
        folders.push_back(root + "/en.lproj");
    return folders;
}

void ReadStringTablesAhead(std::vector<std::string> const& folders)
{
    constexpr std::string_view kSuffix = ".strings";
    for (std::string const& folder : folders) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string_view const name = entry->d_name;
                if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
                    names.emplace_back(name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (std::string const& name : names)
            TableAt(folder + "/" + name);
    }
}

std::string InfoValue(std::string_view key)
{
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    std::string path = ResourcesFolder() + "/info.txt";
    if (c.infoPath != path) {
        c.infoPath = path;
        c.info.clear();
        std::string text;
        if (fileio::ReadBounded(path, kMaxInfoBytes, text)) {
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos)
                    end = text.size();
                std::string line = text.substr(start, end - start);
                start = end + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                size_t eq = line.find('=');
                if (line.empty() || line[0] == '#' || eq == std::string::npos)
                    continue;
                c.info[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }
    auto it = c.info.find(key);
    return it == c.info.end() ? std::string() : it->second;
}

void ClearResourceCache()
{
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.tables.clear();
    c.info.clear();
    c.folders.clear();
    c.infoPath.clear();
    c.generation.fetch_add(1);
}

} // namespace plat
