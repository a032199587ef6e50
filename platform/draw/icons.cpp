#include "platform/draw/icons_qt.h"

#include "platform/draw/qtdraw_p.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"

#include <QImageReader>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plat {
namespace {

// Pictures decoded on a worker (PrefetchIconImages), in the order asked.
struct Prefetch {
    std::shared_future<std::vector<Image>> pictures;
};

// The prefetches under way: waited for before the application object goes
// (WaitForIconPrefetches) and when the process ends, so that no worker
// decodes while the toolkit goes.
struct PrefetchWaiter {
    std::mutex lock;
    std::vector<std::shared_future<std::vector<Image>>> pending;
    void WaitAll()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& p : pending)
            p.wait();
        pending.clear();
    }
    ~PrefetchWaiter() { WaitAll(); }
};

PrefetchWaiter& Waiter()
{
    static PrefetchWaiter waiter;
    return waiter;
}

struct IconRec {
    // Decoded on first use: a program registers many more icons than a
    // window shows at start.
    Image image;
    std::string path;
    // Being decoded on a worker (path is kept until it is taken).
    std::shared_ptr<Prefetch> prefetch;
    size_t prefetchIndex = 0;
    int refs = 0;
    bool registered = false;
    OSType creator = 0;
    OSType type = 0;
};

struct Registry {
    std::map<uintptr_t, IconRec> icons;
    std::map<std::pair<OSType, OSType>, uintptr_t> byPair;
    uintptr_t next = 0;
};

Registry& Icons()
{
    static auto* registry = new Registry;
    return *registry;
}

IconRec* Find(IconRef icon)
{
    auto& icons = Icons().icons;
    auto it = icons.find(reinterpret_cast<uintptr_t>(icon));
    return it == icons.end() ? nullptr : &it->second;
}

void ForgetIfUnused(uintptr_t id)
{
    auto& icons = Icons().icons;
    auto it = icons.find(id);
    if (it != icons.end() && it->second.refs <= 0 && !it->second.registered)
        icons.erase(it);
}

IconRef RefOf(uintptr_t id)
{
    return reinterpret_cast<IconRef>(id);
}

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A PNG file begins with its signature and then its header chunk, which
// gives the picture's size: a file without both, or of no size, is no
// picture. Reading these 24 bytes is all a checked registration costs.
bool HasPngHeader(const std::string& path)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[24];
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got != sizeof head || std::memcmp(head, kSignature, sizeof kSignature) != 0)
        return false;
    if (BigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t width = BigEndian32(head + 16);
    const uint32_t height = BigEndian32(head + 20);
    // The format's own limit: sizes are positive 31-bit numbers.
    return width > 0 && height > 0 && width <= 0x7fffffffu && height <= 0x7fffffffu;
}

} // namespace

IconRef RegisterIconFromFile(OSType creator, OSType type, const std::string& path)
{
    if (!CheckMainThread("RegisterIconFromFile"))
        return nullptr;
    // Only the header is read here: a file that is no PNG is refused now,
    // the pixels are decoded when the icon is first drawn.
    if (!HasPngHeader(path))
        return nullptr;
    return RegisterIconAtPath(creator, type, path);
}

IconRef RegisterIconAtPath(OSType creator, OSType type, const std::string& path)
{
    if (!CheckMainThread("RegisterIconAtPath") || path.empty())
        return nullptr;
    Registry& r = Icons();
    if (auto old = r.byPair.find({creator, type}); old != r.byPair.end()) {
        const uintptr_t oldId = old->second;
        r.byPair.erase(old);
        if (auto it = r.icons.find(oldId); it != r.icons.end())
            it->second.registered = false;
        ForgetIfUnused(oldId);
    }
    const uintptr_t id = ++r.next;
    IconRec rec;
    rec.path = path;
    rec.refs = 1;
    rec.registered = true;
    rec.creator = creator;
    rec.type = type;
    r.icons.emplace(id, std::move(rec));
    r.byPair[{creator, type}] = id;
    return RefOf(id);
}

Status UnregisterIcon(OSType creator, OSType type)
{
    if (!CheckMainThread("UnregisterIcon"))
        return kErrWrongThread;
    Registry& r = Icons();
    auto it = r.byPair.find({creator, type});
    if (it == r.byPair.end())
        return kErrParamNotFound;
    const uintptr_t id = it->second;
    r.byPair.erase(it);
    if (auto rec = r.icons.find(id); rec != r.icons.end())
        rec->second.registered = false;
    ForgetIfUnused(id);
    return kNoErr;
}

IconRef GetIconRef(OSType creator, OSType type)
{
    if (!CheckMainThread("GetIconRef"))
        return nullptr;
    Registry& r = Icons();
    auto it = r.byPair.find({creator, type});
    if (it == r.byPair.end())
        return nullptr;
    ++r.icons[it->second].refs;
    return RefOf(it->second);
}

Status AcquireIconRef(IconRef icon)
{
    if (!CheckMainThread("AcquireIconRef"))
        return kErrWrongThread;
    IconRec* rec = Find(icon);
    if (!rec)
        return kErrTargetGone;
    ++rec->refs;
    return kNoErr;
}

Status ReleaseIconRef(IconRef icon)
{
    if (!CheckMainThread("ReleaseIconRef"))
        return kErrWrongThread;
    IconRec* rec = Find(icon);
    if (!rec || rec->refs <= 0)
        return kErrTargetGone;
    --rec->refs;
    ForgetIfUnused(reinterpret_cast<uintptr_t>(icon));
    return kNoErr;
}

bool IsValidIconRef(IconRef icon)
{
    return IsMainThread() && Find(icon) != nullptr;
}

void PrefetchIconImages(OSType creator, const std::vector<OSType>& types)
{
    if (!CheckMainThread("PrefetchIconImages"))
        return;
    Registry& r = Icons();
    auto batch = std::make_shared<Prefetch>();
    std::vector<std::string> paths;
    for (OSType type : types) {
        auto it = r.byPair.find({creator, type});
        if (it == r.byPair.end())
            continue;
        IconRec& rec = r.icons[it->second];
        if (rec.path.empty() || rec.prefetch)
            continue;
        rec.prefetch = batch;
        rec.prefetchIndex = paths.size();
        paths.push_back(rec.path);
    }
    if (paths.empty())
        return;
    // Decoding is Image::LoadPng's own work, which needs no main thread. It
    // runs on the toolkit's pool, whose one thread the first window's paint
    // takes for its large fills anyway (NewGuiApplication): no thread, stack
    // and heap arena of its own before the window is up.
    auto decode = std::make_shared<std::packaged_task<std::vector<Image>()>>([paths = std::move(paths)] {
        // Qt's own widgets read their pictures (a style's icons, the menu
        // bar's among them) with the format found by asking every image
        // format plug-in: the first such read loads them all. It is made
        // here, ahead of the window that would wait for it.
        (void)QImageReader(QString::fromStdString(paths.front())).format();
        std::vector<Image> out;
        out.reserve(paths.size());
        for (const std::string& path : paths)
            out.push_back(Image::LoadPng(path));
        return out;
    });
    batch->pictures = decode->get_future().share();
    QThreadPool::globalInstance()->start([decode] { (*decode)(); });
    PrefetchWaiter& waiter = Waiter();
    std::lock_guard<std::mutex> guard(waiter.lock);
    waiter.pending.push_back(batch->pictures);
}

void WaitForIconPrefetches()
{
    Waiter().WaitAll();
}

Image IconImage(IconRef icon)
{
    IconRec* rec = IsMainThread() ? Find(icon) : nullptr;
    if (!rec)
        return Image();
    if (rec->prefetch) {
        // The same decoding, done ahead: the picture is that of the file.
        rec->image = rec->prefetch->pictures.get()[rec->prefetchIndex];
        rec->prefetch.reset();
        rec->path.clear();
    }
    if (!rec->path.empty()) {
        rec->image = Image::LoadPng(rec->path);
        rec->path.clear();
    }
    return rec->image;
}

namespace {
constexpr OSType kProxyCreator = FourCC("plat");
constexpr OSType kProxyTag = FourCC("prxy");
} // namespace

Status SetWindowProxyIcon(WindowRef window, IconRef icon)
{
    QWidget* top = bridge::WidgetOfWindow(window);
    if (!top)
        return kErrTargetGone;
    if (icon && !IsValidIconRef(icon))
        return kErrBadArgument;
    top->setWindowIcon(QIconOf(icon));
    if (!icon)
        return RemoveWindowProperty(window, kProxyCreator, kProxyTag) == kErrTargetGone ? kErrTargetGone : kNoErr;
    return SetWindowProperty(window, kProxyCreator, kProxyTag, &icon, sizeof icon);
}

IconRef GetWindowProxyIcon(WindowRef window)
{
    IconRef icon = nullptr;
    if (GetWindowProperty(window, kProxyCreator, kProxyTag, &icon, sizeof icon) != kNoErr)
        return nullptr;
    return IsValidIconRef(icon) ? icon : nullptr;
}

QPixmap QPixmapOf(IconRef icon)
{
    Image image = IconImage(icon);
    return image.IsNull() ? QPixmap() : QPixmap::fromImage(image.Impl().image);
}

QIcon QIconOf(IconRef icon)
{
    QPixmap pixmap = QPixmapOf(icon);
    if (pixmap.isNull())
        return QIcon();
    QIcon result(pixmap);
    const Image image = IconImage(icon);
    if (!image.Impl().hires.isNull()) {
        QPixmap large = QPixmap::fromImage(image.Impl().hires);
        large.setDevicePixelRatio(2.0);
        result.addPixmap(large);
    }
    return result;
}

} // namespace plat
