/*
 * Keeps the program's icons registered with the platform under numeric ids and hands them to ICON
 * objects. ICONMAP is a lazily created singleton whose constructor reads the resource table
 * "iconsmap.txt", registering each listed file through RegisterPath, which also serves RegisterAs.
 * ICON::Load fetches the registered reference by id. Attaching sets it as a window's proxy icon.
 * Destroy detaches it from the window before releasing the reference.
 */
#include "velmot/gui/winicons.h"

#include "velmot/core/logit.h"
#include "velmot/core/osys.h"
#include "velmot/core/tarvo.h"

#include "platform/services/resources.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

ICONMAP* ICONMAP::pInstance = nullptr;

// ---------------------------------------------------------------------------
// ICON

ICON::ICON(uint32_t id, plat::WindowRef window)
{
    TARVOAPP::CheckCallerThread("ICON::ICON");
    if (id)
        Load(id);
    if (window)
        AttachToWindow(window);
}

ICON::~ICON()
{
    Destroy();
}

bool ICON::Load(uint32_t id)
{
    TARVOAPP::CheckCallerThread("ICON::Load");
    // Releases any icon already held, so reloading never leaks; fIcon stays null when the id is
    // not registered.
    Destroy();
    fId = id;
    fIcon = ICONMAP::CopyRefFromIconId(id);
    return fIcon != nullptr;
}

// Size and module are ignored; the registered icon is used as it is.
bool ICON::LoadSized(uint32_t id, int, int, void*)
{
    return Load(id);
}

int ICON::AttachToWindow(plat::WindowRef window, int flags)
{
    TARVOAPP::CheckCallerThread("ICON::AttachToWindow");
    if (!fIcon || (flags & 2))
        return 0;
    // Only one window is tracked, so the previous one is detached first.
    if (fWindow)
        DetachFromWindow(0);
    fWindow = window;
    VERIFYSTATUS("err == 0 ", plat::SetWindowProxyIcon(window, fIcon));
    return 1;
}

int ICON::DetachFromWindow(int flags)
{
    TARVOAPP::CheckCallerThread("ICON::DetachFromWindow");
    if (!fWindow || (flags & 2))
        return 0;
    // Clears the proxy only while the window still shows this icon, leaving an icon set later by
    // other code in place.
    if (plat::IsWindowValid(fWindow) && plat::GetWindowProxyIcon(fWindow) == fIcon)
        plat::SetWindowProxyIcon(fWindow, nullptr);
    fWindow = nullptr;
    return 1;
}

void ICON::Destroy()
{
    if (!fIcon)
        return;
    if (fWindow)
        DetachFromWindow(0);
    plat::ReleaseIconRef(fIcon);
    fIcon = nullptr;
}

// ---------------------------------------------------------------------------
// ICONMAP

namespace {

// Registers the icon file found at path (empty: not found) under the id.
// The table's own files are read when first drawn (checked: read now).
bool RegisterPath(ICONMAP& map, char const* filename, uint32_t id, std::string const& path, bool checked)
{
    if (!filename || !*filename)
        return false;
    if (id == 0) {
        AssertMsg(0, "iconid!=0", __FILE__, __LINE__, nullptr, false);
        return false;
    }
    if (path.empty())
        return false;
    // MAXICONS (256) caps the fixed array; further files are refused.
    if (map.NumIcons >= ICONMAP::MAXICONS) {
        AssertMsg(0, "this->NumIcons < ARRAYMAX(this->Icons)", __FILE__, __LINE__, nullptr, false);
        return false;
    }
    plat::IconRef icon = checked ? plat::RegisterIconFromFile(VLMT_CREATOR, id, path)
                                 : plat::RegisterIconAtPath(VLMT_CREATOR, id, path);
    if (!icon)
        return false;
    // The entry is added only after the platform registration succeeded, so each of the NumIcons
    // entries is one the destructor must unregister.
    ICONMAP::ENTRY& e = map.Icons[map.NumIcons++];
    e.id = id;
    e.file = filename;
    e.icon = icon;
    return true;
}

} // namespace

ICONMAP* ICONMAP::GetInstance()
{
    if (!pInstance) {
        pInstance = new ICONMAP;
        // Registered once, at creation; ReleaseInstance nulls the pointer, so a later GetInstance
        // builds a new map and reads the table again.
        TARVOAPP::SetCleanupFunction(TARVOAPP::CLEANUP_ICONMAP, &ICONMAP::ReleaseInstance);
    }
    return pInstance;
}

void ICONMAP::ReleaseInstance()
{
    delete pInstance;
    pInstance = nullptr;
}

ICONMAP::ICONMAP()
{
    TARVOAPP::CheckCallerThread("ICONMAP::ICONMAP");
    ReadTable();
}

ICONMAP::~ICONMAP()
{
    // Unregisters in reverse order of registration, then releases each held reference.
    for (int i = NumIcons - 1; i >= 0; --i) {
        plat::UnregisterIcon(VLMT_CREATOR, Icons[i].id);
        if (Icons[i].icon)
            plat::ReleaseIconRef(Icons[i].icon);
        Icons[i].icon = nullptr;
    }
    NumIcons = 0;
}

void ICONMAP::ReadTable()
{
    // A missing table leaves the map empty rather than failing.
    NumIcons = 0;
    STRING path = OSYS::GetResourceFilePath("iconsmap.txt");
    std::ifstream in(path.Buf(), std::ios::binary);
    if (!in)
        return;
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Dropping carriage returns lets CRLF files parse like LF files.
    std::erase(text, '\r');
    // The whole table is looked up in two listings of the resource folders,
    // not in a dozen file lookups for each icon.
    plat::ResourceFinder const finder({std::string(), "Icons"});
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char* rest = nullptr;
        const unsigned long id = std::strtoul(line.c_str(), &rest, 10);
        // strtoul gives 0 for a line that does not start with digits, so such lines are skipped.
        if (id == 0 || id > 0xFFFFFFFFul)
            continue;
        std::string name = rest;
        // The name is the second blank-separated field; a comment ends it.
        size_t cut = name.find(" //");
        if (cut == std::string::npos)
            cut = name.find("\t//");
        if (cut != std::string::npos)
            name.resize(cut);
        size_t const first = name.find_first_not_of(" \t\"");
        if (first == std::string::npos)
            continue;
        size_t const last = name.find_last_not_of(" \t\"");
        name = name.substr(first, last - first + 1);
        if (name.empty())
            continue;
        // A failed registration is only logged; the remaining lines are still read.
        if (!RegisterPath(*this, name.c_str(), static_cast<uint32_t>(id), finder.Path(name), false))
            LOGIT("ICONMAP::ICONMAP WARNING! Registering %s as %d failed\n", name.c_str(), static_cast<int>(id));
    }
}

bool ICONMAP::RegisterAs(char const* filename, uint32_t id)
{
    TARVOAPP::CheckCallerThread("ICONMAP::RegisterAs");
    if (!filename || !*filename)
        return false;
    // The top of the resources is searched before the "Icons" folder.
    std::string path = plat::ResourceFilePath(filename);
    if (path.empty())
        path = plat::ResourceFilePath(filename, {}, "Icons");
    return RegisterPath(*this, filename, id, path, true);
}

plat::IconRef ICONMAP::CopyRefFromIconId(uint32_t id)
{
    return plat::GetIconRef(VLMT_CREATOR, id);
}
