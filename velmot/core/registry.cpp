// REGISTRY: registry-shaped settings over the platform's preferences store.
#include "velmot/core/registry.h"

#include "velmot/core/logit.h"
#include "velmot/core/osysconv.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/tarvo.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

namespace {

// Source tag passed to every AssertMsg in this file, next to the failed condition text and
// __LINE__.
constexpr char const* kRegistrySource = "registry";

// The top-level label of the preferences domains of the registry.
constexpr char const* kDomainLabel = "com";

// Values still unwritten when the program ends (those of a program that
// defers its writes) are written by the process entry.
void SynchronizeAtExit()
{
    // True means every pending preferences domain was written, so there is nothing to report.
    if (plat::SynchronizeAllPrefs())
        return;
    // No window is left to say it in: the log and the standard error.
    std::string const failure = plat::TakePrefsFailure();
    // The log gets a line even when the failure text is empty; standard error is only written when
    // there is text to show.
    LOGIT("REGISTRY: the preferences could not be written: %s\n", failure.c_str());
    if (!failure.empty())
        fprintf(stderr, "%s: the preferences could not be written: %s\n", program_invocation_short_name,
                failure.c_str());
}

// Process-wide deferral switch, set by REGISTRY::DeferWrites and read by every WRITE in
// BaseAccess; it is atomic because any thread may write settings.
std::atomic<bool> gDeferWrites{false};

// The comma expression registers SynchronizeAtExit while this file's statics are initialised, so
// the hook is in place before any REGISTRY is used, whether or not writes are ever deferred.
[[maybe_unused]] bool const gSyncHooked = (TARVOAPP::SetPreferencesSync(&SynchronizeAtExit), true);

bool KeyEqualsNoCase(std::string const& a, char const* b)
{
    // Case-insensitive, so "SOFTWARE" and "Software" both match "software".
    return stricmp(a.c_str(), b) == 0;
}

// A part of a domain name: lower case, and "_" for what a domain cannot hold.
std::string DomainPart(std::string const& part)
{
    std::string rc;
    for (char c : part) {
        unsigned char u = static_cast<unsigned char>(c);
        // The u < 0x80 test keeps only ASCII letters and digits whatever the locale says isalnum
        // accepts, so a code page 1252 letter becomes "_". Example: "My App!" gives "my_app_".
        if (std::isalnum(u) && u < 0x80)
            rc += static_cast<char>(std::tolower(u));
        else if (c == '-' || c == '_' || c == '.')
            rc += c;
        else
            rc += '_';
    }
    return rc;
}

} // namespace

// The argument order (app, base, root) is the reverse of the other constructor's; the mode is
// always READWRITE here.
REGISTRY::REGISTRY(char const* app, char const* base, DWORD root)
{
    DWORD key = 0;
    // An unknown root only asserts: key stays 0, which GetPrefsMapping maps to no scope, so every
    // later read, write or flush returns false.
    if (root == 1 || root == CURRENT_USER)
        key = CURRENT_USER;
    else if (root == 0 || root == LOCAL_MACHINE)
        key = LOCAL_MACHINE;
    else
        AssertMsg(0, "FALSE", kRegistrySource, __LINE__, nullptr, false);
    // A leading "<" only asserts; the object is still built from that name.
    if (app && app[0] == '<')
        AssertMsg(0, "app[0]!='<'", kRegistrySource, __LINE__, app, false);
    Init(key, base, app, READWRITE);
}

REGISTRY::REGISTRY(DWORD root, char const* base, char const* app, REGISTRYFLAGS mode)
{
    Init(root, base, app, mode);
}

void REGISTRY::Init(DWORD root, char const* base, char const* app, REGISTRYFLAGS mode)
{
    RootKey = root;
    KeyPath = NameFromBaseAndApp(base, app);
    Mode = mode;
}

// Example: base "Software\Tarvo" and app "\Editor\" give "Software\Tarvo\Editor", because exactly
// one separator is put between them and leading and trailing backslashes of app are dropped.
STRING REGISTRY::NameFromBaseAndApp(char const* base, char const* app)
{
    std::string rc = base ? base : "";
    if (!app) {
        // With a null app the path is base exactly as given, with no separator added and no
        // trailing backslashes trimmed.
        AssertMsg(0, "app", kRegistrySource, __LINE__, nullptr, false);
        return STRING(rc.c_str());
    }
    if (rc.empty() || rc.back() != '\\')
        rc += '\\';
    while (*app == '\\')
        ++app;
    rc += app;
    // Trimming keeps the last segment from being empty, which would otherwise make the key prefix
    // end in ":".
    while (!rc.empty() && rc.back() == '\\')
        rc.pop_back();
    return STRING(rc.c_str());
}

bool REGISTRY::GetPrefsMapping(STRING* identifier, plat::PrefScope* scope, STRING* prefix) const
{
    // section \ company \ application \ rest
    std::string path = KeyPath.Buf();
    // Example: "Software\Tarvo\Editor\View\Grid" gives parts Software, Tarvo and Editor and rest
    // "View\Grid"; "Software\Tarvo" leaves parts[2] empty and rest empty.
    std::string parts[3];
    std::string rest;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos > path.size())
            break;
        size_t end = path.find('\\', pos);
        if (end == std::string::npos) {
            parts[i] = path.substr(pos);
            // Setting pos past the end marks the path as used up, so the later parts and rest stay
            // empty instead of taking the last segment again.
            pos = path.size() + 1;
        } else {
            parts[i] = path.substr(pos, end - pos);
            pos = end + 1;
        }
    }
    if (pos <= path.size())
        rest = path.substr(pos);

    // A wrong section or company only asserts; the mapping goes on and files the values under the
    // domain built from whatever company the path names.
    if (!KeyEqualsNoCase(parts[0], "software"))
        AssertMsg(0, "section==\"software\"", kRegistrySource, __LINE__, path.c_str(), false);
    if (!KeyEqualsNoCase(parts[1], "tarvo"))
        AssertMsg(0, "company==\"tarvo\"", kRegistrySource, __LINE__, path.c_str(), false);

    if (identifier) {
        std::string id = std::string(kDomainLabel) + "." + DomainPart(parts[1]) + "." +
                         (parts[2].empty() ? std::string("registry") : DomainPart(parts[2]));
        *identifier = id.c_str();
    }
    if (prefix) {
        for (char& c : rest) {
            if (c == '\\')
                c = ':';
        }
        *prefix = rest.c_str();
    }
    bool ok = true;
    // The scope is still stored for an unknown root, but the false result tells callers not to use
    // it.
    plat::PrefScope sc = plat::PrefScope::CurrentUser;
    if (RootKey == CURRENT_USER) {
        sc = plat::PrefScope::CurrentUser;
    } else if (RootKey == LOCAL_MACHINE) {
        sc = plat::PrefScope::AnyUserCurrentHost;
    } else {
        AssertMsg(0, "FALSE", kRegistrySource, __LINE__, "root", false);
        ok = false;
    }
    if (scope)
        *scope = sc;
    return ok;
}

STRING REGISTRY::KeyOf(char const* name, STRING const& prefix) const
{
    // A null name maps to the key "(default)", so the unnamed value of every path is kept under
    // that one name.
    char const* n = name ? name : "(default)";
    if (prefix.IsEmpty())
        return STRING(n);
    return prefix || ":" || n;
}

bool REGISTRY::BaseAccess(char const* name, REGISTRYFLAGS access, std::optional<plat::PrefValue>* value)
{
    STRING identifier, prefix;
    plat::PrefScope scope;
    if (!GetPrefsMapping(&identifier, &scope, &prefix))
        return false;
    STRING key = KeyOf(name, prefix);
    // These views point into identifier and key, so they are only valid while those locals live,
    // which is the length of this call.
    std::string_view domain(identifier.Buf(), static_cast<size_t>(identifier.Length()));
    std::string_view keyview(key.Buf(), static_cast<size_t>(key.Length()));
    switch (access) {
    case READ: {
        std::optional<plat::PrefValue> found = plat::GetPref(domain, keyview, scope);
        // A missing value returns false without touching *value, which is why the Read overloads
        // leave the caller's variable as it was.
        if (!found)
            return false;
        if (value)
            *value = std::move(found);
        return true;
    }
    case WRITE: {
        std::optional<plat::PrefValue> v;
        // A null value pointer or an empty optional leaves v empty, and SetPref with nothing
        // removes the key; DeleteValue relies on this.
        if (value && *value)
            v = **value;
        if (!plat::SetPref(domain, keyview, std::move(v), scope))
            return false;
        // When deferring, success only means SetPref took the value; otherwise the result is that
        // of writing this domain to disk.
        return gDeferWrites.load() || plat::SynchronizePrefs(domain, scope);
    }
    default:
        return false;
    }
}

bool REGISTRY::Read(char const* name, DWORD* value)
{
    std::optional<plat::PrefValue> v;
    if (!BaseAccess(name, READ, &v))
        return false;
    // Write stores a DWORD as int32_t, so 0xFFFFFFFF is kept as -1 and cast back here to
    // 0xFFFFFFFF.
    if (auto const* number = std::get_if<int32_t>(&*v)) {
        if (value)
            *value = static_cast<DWORD>(*number);
        return true;
    }
    if (auto const* data = std::get_if<plat::Bytes>(&*v)) {
        // A value of another length is refused: copying four bytes out of
        // it would read past its end or drop the rest.
        if (data->size() != sizeof(DWORD)) {
            AssertMsg(0, "length==sizeof(*pdata)", kRegistrySource, __LINE__, name, false);
            return false;
        }
        if (value)
            memcpy(value, data->data(), sizeof(DWORD));
        return true;
    }
    // Text or any other stored type is not turned into a number.
    AssertMsg(0, "FALSE", kRegistrySource, __LINE__, name, false);
    return false;
}

bool REGISTRY::Read(char const* name, BINARY* value)
{
    std::optional<plat::PrefValue> v;
    if (!BaseAccess(name, READ, &v))
        return false;
    auto const* data = std::get_if<plat::Bytes>(&*v);
    if (!data) {
        AssertMsg(0, "FALSE", kRegistrySource, __LINE__, name, false);
        return false;
    }
    if (value)
        value->Make(static_cast<int32_t>(data->size()), reinterpret_cast<char const*>(data->data()));
    return true;
}

bool REGISTRY::Read(char const* name, void* buffer, int* size)
{
    if (!size) {
        AssertMsg(0, "size", kRegistrySource, __LINE__, name, false);
        return false;
    }
    std::optional<plat::PrefValue> v;
    if (!BaseAccess(name, READ, &v))
        return false;
    if (auto const* data = std::get_if<plat::Bytes>(&*v)) {
        int len = static_cast<int>(data->size());
        // A null buffer is a size query: *size gets the full byte length and nothing is copied.
        if (!buffer) {
            *size = len;
            return true;
        }
        // The copy is clamped and not reported as cut short. Example: a 10-byte value with *size 4
        // copies 4 bytes and sets *size to 4; a negative *size copies nothing.
        int n = *size < 0 ? 0 : (*size < len ? *size : len);
        if (n > 0)
            memcpy(buffer, data->data(), static_cast<size_t>(n));
        *size = n;
        return true;
    }
    if (auto const* text = std::get_if<plat::Text>(&*v)) {
        STRING bytes = osysconv::StringFromText(*text);
        int len = bytes.Length();
        if (!buffer) {
            *size = len;
            return true;
        }
        if (*size <= 0) {
            *size = 0;
            return true;
        }
        // One byte is kept for the terminator. Example: text "abcdefghij" with *size 8 copies 7
        // bytes, writes '\0' at index 7 and sets *size to 7; the size query gives 10, so a caller
        // needs 11 bytes for the whole text.
        int n = *size - 1 < len ? *size - 1 : len;
        memcpy(buffer, bytes.Buf(), static_cast<size_t>(n));
        static_cast<char*>(buffer)[n] = '\0';
        *size = n;
        return true;
    }
    AssertMsg(0, "FALSE", kRegistrySource, __LINE__, name, false);
    return false;
}

bool REGISTRY::Read(char const* name, STRING* value)
{
    std::optional<plat::PrefValue> v;
    if (!BaseAccess(name, READ, &v))
        return false;
    auto const* text = std::get_if<plat::Text>(&*v);
    if (!text) {
        AssertMsg(0, "FALSE", kRegistrySource, __LINE__, name, false);
        return false;
    }
    if (value)
        *value = osysconv::StringFromText(*text);
    return true;
}

bool REGISTRY::Write(char const* name, DWORD value)
{
    // The cast keeps all 32 bits; values above 0x7FFFFFFF are stored as negative numbers.
    std::optional<plat::PrefValue> v = plat::PrefValue(static_cast<int32_t>(value));
    return BaseAccess(name, WRITE, &v);
}

bool REGISTRY::Write(char const* name, void const* data, int size)
{
    // A null pointer with size 0 passes and stores an empty byte value.
    if (size < 0 || (!data && size > 0)) {
        AssertMsg(0, "data && size>=0", kRegistrySource, __LINE__, name, false);
        return false;
    }
    auto const* p = static_cast<uint8_t const*>(data);
    std::optional<plat::PrefValue> v = plat::PrefValue(plat::Bytes(p, p + size));
    return BaseAccess(name, WRITE, &v);
}

bool REGISTRY::Write(char const* name, char const* text)
{
    if (!text)
        return false;
    plat::Text platformText = osysconv::TextFromString(text);
    // When the text cannot be converted, false is returned and the stored value keeps its old
    // contents.
    if (platformText.IsNull())
        return false;
    std::optional<plat::PrefValue> v = plat::PrefValue(platformText);
    return BaseAccess(name, WRITE, &v);
}

bool REGISTRY::DeleteValue(char const* name)
{
    return BaseAccess(name, WRITE, nullptr);
}

void REGISTRY::DeferWrites(bool on)
{
    // Affects every REGISTRY in the process; turning deferral off does not write what is already
    // pending, which needs Flush or FlushAll.
    gDeferWrites = on;
}

bool REGISTRY::Flush()
{
    STRING identifier;
    plat::PrefScope scope;
    if (!GetPrefsMapping(&identifier, &scope, nullptr))
        return false;
    // Writes this path's domain whether or not writes are deferred.
    return plat::SynchronizePrefs(std::string_view(identifier.Buf(), static_cast<size_t>(identifier.Length())), scope);
}

bool REGISTRY::FlushAll()
{
    return plat::SynchronizeAllPrefs();
}

std::map<std::string, plat::PrefValue> REGISTRY::ReadAll()
{
    std::map<std::string, plat::PrefValue> out;
    STRING identifier, prefix;
    plat::PrefScope scope;
    if (!GetPrefsMapping(&identifier, &scope, &prefix))
        return out;
    // Keys are "<prefix>:<name>" (a path without prefix holds its names as
    // they are).
    std::string const start = prefix.IsEmpty() ? std::string() : std::string(prefix.Buf()) + ":";
    plat::PrefMap const values = plat::GetPrefsWithPrefix(
        std::string_view(identifier.Buf(), static_cast<size_t>(identifier.Length())), start, scope);
    for (auto const& [key, value] : values)
        if (start.empty() || key.find(':', start.size()) == std::string::npos)
            out.emplace(key.substr(start.size()), value);
    return out;
}

int REGISTRY::EnumKeyNames(STRINGARRAY* names)
{
    if (!names)
        return 0;
    // The list is emptied first, so a failed mapping returns 0 with an empty list rather than
    // stale items.
    names->DeleteAllItems();
    STRING identifier;
    plat::PrefScope scope;
    if (!GetPrefsMapping(&identifier, &scope, nullptr))
        return 0;
    for (std::string const& key :
         plat::PrefKeys(std::string_view(identifier.Buf(), static_cast<size_t>(identifier.Length())), scope)) {
        STRING item;
        item.Make(static_cast<int32_t>(key.size()), key.data());
        names->AppendItem(std::move(item));
    }
    return names->NumItems();
}

bool REGISTRY::TestAccess(DWORD root, char const* base, char const* app, REGISTRYFLAGS mode)
{
    // Only WRITE can be tested; any other mode asserts and returns false.
    if (mode != WRITE) {
        AssertMsg(0, "access==REGISTRY::WRITE", kRegistrySource, __LINE__, nullptr, false);
        return false;
    }
    // A temporary object is built only to get the domain and scope of that path; no value is read
    // or written.
    REGISTRY reg(root, base, app, mode);
    STRING identifier;
    plat::PrefScope scope;
    if (!reg.GetPrefsMapping(&identifier, &scope, nullptr))
        return false;
    return plat::CanWritePrefs(std::string_view(identifier.Buf(), static_cast<size_t>(identifier.Length())), scope);
}
