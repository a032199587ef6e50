// A nib read lazily: the files are read and their entries located at once,
// each entry parsed the first time it is asked for.
#include "platform/nibs/nib.h"

#include "platform/services/fileio.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <set>

namespace plat {
namespace {

// Nesting deeper than this is left to the full reader (which refuses it
// in its own words).
constexpr int kMaxScanDepth = 256;

// A JSON text checked and cut into its top-level sections' entries. Any
// doubt (bad syntax, escapes in a name, an unknown section, a section that
// is no object) makes Scan fail: the caller then reads the files whole.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    struct Entry {
        NibIndex::Section section;
        std::string name;
        size_t begin, end; // the value's text
    };

    bool Scan(std::vector<Entry>& out)
    {
        Space();
        if (!Take('{'))
            return false;
        Space();
        if (Take('}'))
            return End();
        for (;;) {
            std::string key;
            if (!Key(&key))
                return false;
            NibIndex::Section section;
            if (key == "windows")
                section = NibIndex::Section::Window;
            else if (key == "menus")
                section = NibIndex::Section::Menu;
            else if (key == "menubars")
                section = NibIndex::Section::MenuBar;
            else
                return false;
            if (!Members(section, out))
                return false;
            Space();
            if (Take('}'))
                return End();
            if (!Take(','))
                return false;
            Space();
        }
    }

private:
    bool End()
    {
        Space();
        return p_ == s_.size();
    }

    void Space()
    {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }

    bool Take(char c)
    {
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // "name": with no escapes in the name.
    bool Key(std::string* key)
    {
        const size_t start = p_ + 1;
        if (!String())
            return false;
        const std::string_view k = s_.substr(start, p_ - 1 - start);
        if (k.find('\\') != std::string_view::npos)
            return false;
        *key = std::string(k);
        Space();
        if (!Take(':'))
            return false;
        Space();
        return true;
    }

    // The members of one section, each a name and a value of any kind. A
    // name given twice in one object keeps its last value, as the reader's
    // JSON objects do.
    bool Members(NibIndex::Section section, std::vector<Entry>& out)
    {
        if (!Take('{'))
            return false;
        const size_t first = out.size();
        Space();
        if (Take('}'))
            return true;
        for (;;) {
            std::string name;
            if (!Key(&name))
                return false;
            const size_t begin = p_;
            if (!Value(1))
                return false;
            auto same = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                     [&name](const Entry& e) { return e.name == name; });
            if (same != out.end())
                out.erase(same);
            out.push_back(Entry{section, std::move(name), begin, p_});
            Space();
            if (Take('}'))
                return true;
            if (!Take(','))
                return false;
            Space();
        }
    }

    bool Value(int depth)
    {
        if (p_ >= s_.size() || depth > kMaxScanDepth)
            return false;
        const char c = s_[p_];
        if (c == '"')
            return String();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++p_;
            Space();
            if (Take(close))
                return true;
            for (;;) {
                if (c == '{') {
                    if (!String())
                        return false;
                    Space();
                    if (!Take(':'))
                        return false;
                    Space();
                }
                if (!Value(depth + 1))
                    return false;
                Space();
                if (Take(close))
                    return true;
                if (!Take(','))
                    return false;
                Space();
            }
        }
        if (c == 't')
            return Word("true");
        if (c == 'f')
            return Word("false");
        if (c == 'n')
            return Word("null");
        return Number();
    }

    bool Word(const char* w)
    {
        const size_t n = std::strlen(w);
        if (s_.substr(p_, n) != w)
            return false;
        p_ += n;
        return true;
    }

    bool Digits()
    {
        const size_t start = p_;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')
            ++p_;
        return p_ > start;
    }

    bool Number()
    {
        Take('-');
        if (Take('0')) {
            // no leading zeros
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        return true;
    }

    // A string with valid escapes, no control characters and well-formed
    // UTF-8.
    bool String()
    {
        if (!Take('"'))
            return false;
        while (p_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++p_ >= s_.size())
                    return false;
                const char e = s_[p_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++p_)
                        if (p_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_])))
                            return false;
                } else if (!std::strchr("\"\\/bfnrt", e) || !e) {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            // UTF-8: the lead byte's length, continuation bytes, no
            // overlong forms, no surrogates, nothing above U+10FFFF.
            int n = 0;
            uint32_t cp = 0;
            if ((c & 0xE0) == 0xC0) {
                n = 1;
                cp = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                n = 2;
                cp = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                n = 3;
                cp = c & 0x07;
            } else {
                return false;
            }
            if (p_ + static_cast<size_t>(n) >= s_.size())
                return false;
            for (int i = 1; i <= n; ++i) {
                const auto cc = static_cast<unsigned char>(s_[p_ + static_cast<size_t>(i)]);
                if ((cc & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            p_ += static_cast<size_t>(n) + 1;
        }
        return false;
    }

    std::string_view s_;
    size_t p_ = 0;
};

constexpr const char* kSectionKeys[] = {"windows", "menus", "menubars"};

} // namespace

namespace {

// The layout files of a folder, as the whole reader lists them (the
// toolkit's folder listing of "*.json", files only, by name): regular
// files or links to them, not hidden, whose names end in ".json" in any
// case, in the order of their names. Without the toolkit's file classes:
// the index is read on a thread of its own while the application object
// is made, and the toolkit takes the first thread that makes one of its
// objects for its main thread.
std::vector<std::string> LayoutFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || name.size() < 5 ||
            strcasecmp(name.c_str() + name.size() - 5, ".json") != 0)
            continue;
        struct stat st {};
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

NibIndex NibIndex::FromFolders(const std::vector<std::string>& folders)
{
    NibIndex index;
    index.Read(folders);
    return index;
}

void NibIndex::Read(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        for (std::string& name : LayoutFiles(folder)) {
            File rec;
            int error = 0;
            // Layout files are small; anything beyond this is no layout.
            if (!fileio::ReadBounded(folder + "/" + name, 16 * 1024 * 1024, rec.text, &error))
                rec.unreadable = error == EFBIG ? "too large" : "cannot be read";
            rec.source = std::move(name);
            files_.push_back(std::move(rec));
        }
    }
    std::vector<Candidate> all;
    for (size_t i = 0; i < files_.size(); ++i) {
        const File& f = files_[i];
        if (!f.unreadable.empty())
            continue;
        std::vector<Scanner::Entry> entries;
        if (!Scanner(f.text).Scan(entries)) {
            ReadWhole();
            return;
        }
        // The reader takes a file's windows first, then its menus, then its
        // menu bars (a name is unique within a section).
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Scanner::Entry& a, const Scanner::Entry& b) { return a.section < b.section; });
        for (Scanner::Entry& e : entries)
            all.push_back(Candidate{i, e.section, std::move(e.name), e.begin, e.end, false});
    }
    for (size_t i = 0; i < files_.size(); ++i)
        if (!files_[i].unreadable.empty())
            model_.errors.push_back(files_[i].source + ": " + files_[i].unreadable);
    for (Candidate& c : all) {
        std::string name = c.name;
        names_[std::move(name)].push_back(std::move(c));
    }
}

void NibIndex::ReadWhole()
{
    // What LoadNibFolders does, from the texts already read.
    model_ = NibModel();
    for (const File& f : files_) {
        if (!f.unreadable.empty())
            model_.errors.push_back(f.source + ": " + f.unreadable);
        else
            ParseNibText(f.text, f.source, model_);
    }
    names_.clear();
    whole_ = true;
    CheckReferences();
}

bool NibIndex::Empty() const
{
    if (whole_)
        return model_.windows.empty() && model_.menus.empty() && model_.menubars.empty();
    return names_.empty();
}

bool NibIndex::Resolve(std::string_view name)
{
    auto it = names_.find(name);
    if (it == names_.end())
        return false;
    for (Candidate& c : it->second) {
        if (c.tried)
            continue;
        c.tried = true;
        // The entry alone, as a file of its own with the same name.
        const File& f = files_[c.file];
        std::string json = "{\"";
        json += kSectionKeys[static_cast<int>(c.section)];
        json += "\":{\"";
        json += c.name;
        json += "\":";
        json.append(f.text, c.begin, c.end - c.begin);
        json += "}}";
        NibModel one;
        ParseNibText(json, f.source, one);
        for (std::string& e : one.errors)
            model_.errors.push_back(std::move(e));
        const std::string key(name);
        bool taken = false;
        switch (c.section) {
        case Section::Window:
            if (auto w = one.windows.find(key); w != one.windows.end())
                taken = model_.windows.emplace(key, std::move(w->second)).second;
            break;
        case Section::Menu:
            if (auto m = one.menus.find(key); m != one.menus.end())
                taken = model_.menus.emplace(key, std::move(m->second)).second;
            break;
        case Section::MenuBar:
            if (auto b = one.menubars.find(key); b != one.menubars.end())
                taken = model_.menubars.emplace(key, std::move(b->second)).second;
            break;
        }
        if (taken) {
            // Later entries of the name are refused, as the reader refuses
            // them.
            for (Candidate& later : it->second)
                if (!later.tried) {
                    later.tried = true;
                    model_.errors.push_back(files_[later.file].source + ": " + later.name + ": the name is used twice");
                }
            return true;
        }
    }
    return false;
}

void NibIndex::ParseAhead(std::string_view name)
{
    if (whole_)
        return;
    // Each name once, from a list of those still to parse: menus naming
    // each other, or one menu many times over, end, and a long chain of
    // menus takes no stack.
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> next{std::string(name)};
    while (!next.empty()) {
        std::string key = std::move(next.back());
        next.pop_back();
        if (!seen.insert(key).second)
            continue;
        Resolve(key);
        if (auto bar = model_.menubars.find(key); bar != model_.menubars.end())
            for (const std::string& menu : bar->second.names)
                next.push_back(menu);
        if (auto menu = model_.menus.find(key); menu != model_.menus.end())
            for (const NibMenuItem& item : menu->second.items)
                if (!item.submenuName.empty())
                    next.push_back(item.submenuName);
    }
}

const NibWindow* NibIndex::Window(std::string_view name)
{
    if (!whole_)
        Resolve(name);
    auto it = model_.windows.find(name);
    return it == model_.windows.end() ? nullptr : &it->second;
}

const NibMenu* NibIndex::Menu(std::string_view name)
{
    if (!whole_)
        Resolve(name);
    auto it = model_.menus.find(name);
    return it == model_.menus.end() ? nullptr : &it->second;
}

const NibMenuBar* NibIndex::MenuBar(std::string_view name)
{
    if (!whole_)
        Resolve(name);
    auto it = model_.menubars.find(name);
    return it == model_.menubars.end() ? nullptr : &it->second;
}

const NibModel& NibIndex::All()
{
    if (!whole_) {
        for (auto& [name, candidates] : names_)
            Resolve(name);
        whole_ = true;
        CheckReferences();
    }
    return model_;
}

void NibIndex::CheckReferences()
{
    NibModel& model = model_;
    auto check = [&model](const std::string& where, const std::string& name) {
        if (!name.empty() && !model.menus.count(name))
            model.errors.push_back(where + ": no menu " + name);
    };
    for (const auto& [name, bar] : model.menubars)
        for (const std::string& n : bar.names)
            check(name, n);
    std::vector<const NibMenu*> todo;
    for (const auto& [name, menu] : model.menus)
        todo.push_back(&menu);
    for (const auto& [name, bar] : model.menubars)
        for (const auto& m : bar.menus)
            if (m)
                todo.push_back(m.get());
    while (!todo.empty()) {
        const NibMenu* m = todo.back();
        todo.pop_back();
        for (const NibMenuItem& item : m->items) {
            check(m->title, item.submenuName);
            if (item.submenu)
                todo.push_back(item.submenu.get());
        }
    }
}

std::vector<std::string> NibIndex::TakeErrors()
{
    std::vector<std::string> out;
    out.swap(model_.errors);
    return out;
}

} // namespace plat
