#include "platform/draw/icons_qt.h"

#include "platform/draw/qtdraw_p.h"
#include "platform/events/bridge_qt.h"
#include "platform/events/queue.h"


#include <QIconEngine>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {
namespace {

// An icon's picture, decoded on first use: a program registers many more
// icons than a window shows at start. Shared by the registry and the QIcons
// made of it (QIconOf), which may outlive the registration.
struct IconPicture {
    explicit IconPicture(std::string file) : path(std::move(file)) {}

    const Image& Get()
    {
        if (!path.empty()) {
            image = Image::LoadPng(path);
            path.clear();
        }
        return image;
    }

    // The picture as a QIcon, with its double-size picture once `large`
    // has been asked for; null when the file gives no picture.
    const QIcon& Pixmaps(bool large)
    {
        if (!made) {
            made = true;
            if (!Get().IsNull())
                icon = QIcon(QPixmap::fromImage(image.Impl().image));
        }
        if (large && !largeAdded) {
            largeAdded = true;
            if (!icon.isNull() && !image.Impl().Hires().isNull()) {
                QPixmap pixmap = QPixmap::fromImage(image.Impl().hires);
                pixmap.setDevicePixelRatio(2.0);
                icon.addPixmap(pixmap);
            }
        }
        return icon;
    }

    // Whether a request for `size` pixels at `scale` device pixels per
    // point could use the double-size picture: the toolkit picks it for
    // anything larger than the picture itself.
    bool WantsLarge(const QSize& size, qreal scale)
    {
        const Image& picture = Get();
        return scale > 1.0 || size.width() > picture.Width() || size.height() > picture.Height();
    }

    // Read before and gave no picture.
    bool KnownNull() const { return path.empty() && image.IsNull(); }

    std::string path; // the file, until it is read
    Image image;
    QIcon icon;
    bool made = false;
    bool largeAdded = false;
};

// The engine of the QIcons of registered icons: the picture is decoded when
// the icon is first painted or asked for a pixmap (a toolbar's buttons that
// do not fit, a menu not yet opened, read nothing), the double-size one only
// for a request that can use it. The pixmaps come from a QIcon of the
// decoded pictures, so they are the toolkit's own choices.
class PictureEngine final : public QIconEngine {
public:
    explicit PictureEngine(std::shared_ptr<IconPicture> picture) : picture_(std::move(picture)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter && painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        picture_->Pixmaps(picture_->WantsLarge(rect.size(), scale)).paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return picture_->Pixmaps(picture_->WantsLarge(size, 1.0)).pixmap(size, 1.0, mode, state);
    }

    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (scale <= 1.0)
            return pixmap(size, mode, state);
        return picture_->Pixmaps(true).pixmap(size / scale, scale, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return picture_->Pixmaps(picture_->WantsLarge(size, 1.0)).actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return picture_->Pixmaps(true).availableSizes(mode, state);
    }

    // Known without reading the file only where it was read before.
    bool isNull() override { return picture_->KnownNull(); }

    QString key() const override { return QStringLiteral("PlatformPicture"); }
    QIconEngine* clone() const override { return new PictureEngine(picture_); }

private:
    std::shared_ptr<IconPicture> picture_;
};

struct IconRec {
    std::shared_ptr<IconPicture> picture;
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
    rec.picture = std::make_shared<IconPicture>(path);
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

Image IconImage(IconRef icon)
{
    IconRec* rec = IsMainThread() ? Find(icon) : nullptr;
    if (!rec)
        return Image();
    return rec->picture->Get();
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
    IconRec* rec = IsMainThread() ? Find(icon) : nullptr;
    if (!rec || rec->picture->KnownNull())
        return QIcon();
    return QIcon(new PictureEngine(rec->picture));
}

} // namespace plat
