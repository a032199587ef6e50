#include "platform/draw/qtdraw_p.h"

#include "platform/draw/pngread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QImageReader>

#include <vector>

namespace plat {
namespace {

constexpr int kMaxSide = 32767;
// Files up to this size are read whole and tried the plain way first.
constexpr off_t kPlainFileMax = 1 << 20;

// The picture of a PNG file of the plain kind (pngread.h), or null.
QImage ReadPlainPng(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kPlainFileMax)
        return QImage();
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QImage();
        got += static_cast<size_t>(n);
    }
    return DecodePlainPng(bytes.data(), bytes.size());
}

QImage ReadPng(const std::string& path)
{
    // A picture that is not there (the double-size one of a picture that
    // has none) is no picture; the reader would complain on the standard
    // error about a device it could not open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QImage();
    QImage plain = ReadPlainPng(fd);
    close(fd);
    if (!plain.isNull())
        return plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImageReader reader(QString::fromStdString(path), "png");
    // Qt's own PNG decoder, at once: asked to find one for the format it
    // would first load every image format plug-in installed to ask it (none
    // reads PNG), each a library to map and relocate.
    reader.setAutoDetectImageFormat(false);
    // Refuse pictures whose pixels would need more than 1 GiB.
    reader.setAllocationLimit(1024);
    QImage img = reader.read();
    if (img.isNull() || img.width() > kMaxSide || img.height() > kMaxSide)
        return QImage();
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

uint32_t PixelOf(const QImage& img, int x, int row)
{
    if (img.isNull() || x < 0 || row < 0 || x >= img.width() || row >= img.height())
        return 0;
    return reinterpret_cast<const uint32_t*>(img.constScanLine(row))[x];
}

} // namespace

// Image

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;

Image Image::LoadPng(const std::string& path)
{
    Image result;
    QImage img = ReadPng(path);
    if (img.isNull())
        return result;
    auto impl = std::make_shared<ImageImpl>();
    impl->image = std::move(img);
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.compare(dot, std::string::npos, ".png") == 0)
        impl->hiresPath = path.substr(0, dot) + "@2x.png";
    result.impl_ = std::move(impl);
    return result;
}

const QImage& ImageImpl::Hires() const
{
    if (!hiresPath.empty()) {
        // Taken only at exactly twice the size of the picture.
        QImage read = ReadPng(hiresPath);
        if (read.width() == 2 * image.width() && read.height() == 2 * image.height())
            hires = std::move(read);
        hiresPath.clear();
    }
    return hires;
}

bool Image::IsNull() const { return !impl_ || impl_->image.isNull(); }
int Image::Width() const { return impl_ ? impl_->image.width() : 0; }
int Image::Height() const { return impl_ ? impl_->image.height() : 0; }
uint32_t Image::Pixel(int x, int row) const { return impl_ ? PixelOf(impl_->image, x, row) : 0; }

// Bitmap

Bitmap::Bitmap(std::unique_ptr<BitmapImpl> impl) : impl_(std::move(impl)) {}

Bitmap::~Bitmap()
{
    // The context's painter must end before the image it paints on goes.
    impl_->context.reset();
}

std::unique_ptr<Bitmap> Bitmap::Create(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto impl = std::make_unique<BitmapImpl>();
    impl->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (impl->image.isNull())
        return nullptr;
    impl->image.fill(Qt::transparent);
    return std::unique_ptr<Bitmap>(new Bitmap(std::move(impl)));
}

std::unique_ptr<Bitmap> Bitmap::LoadPng(const std::string& path)
{
    QImage img = ReadPng(path);
    if (img.isNull())
        return nullptr;
    auto impl = std::make_unique<BitmapImpl>();
    impl->image = std::move(img);
    return std::unique_ptr<Bitmap>(new Bitmap(std::move(impl)));
}

int Bitmap::Width() const { return impl_->image.width(); }
int Bitmap::Height() const { return impl_->image.height(); }
size_t Bitmap::BytesPerRow() const { return static_cast<size_t>(impl_->image.bytesPerLine()); }

// bits() does not copy here: the image's pixels are never shared (snapshots
// are deep copies), so the painter and the caller see the same buffer.
uint32_t* Bitmap::Data() { return reinterpret_cast<uint32_t*>(impl_->image.bits()); }
const uint32_t* Bitmap::Data() const { return reinterpret_cast<const uint32_t*>(impl_->image.constBits()); }

uint32_t Bitmap::Pixel(int x, int row) const { return PixelOf(impl_->image, x, row); }

void Bitmap::SetPixel(int x, int row, uint32_t argb)
{
    QImage& img = impl_->image;
    if (x < 0 || row < 0 || x >= img.width() || row >= img.height())
        return;
    reinterpret_cast<uint32_t*>(img.scanLine(row))[x] = argb;
}

DrawContext& Bitmap::Context()
{
    if (!impl_->context) {
        auto ctx = std::make_unique<ContextImpl>();
        ctx->ownedPainter = std::make_unique<QPainter>(&impl_->image);
        QImage& img = impl_->image;
        // Default user space: origin at the bottom-left corner, y up.
        ctx->Init(ctx->ownedPainter.get(), QTransform(1, 0, 0, -1, 0, img.height()), true,
                  Size{double(img.width()), double(img.height())});
        ctx->bitmap = this;
        ctx->targetImage = &impl_->image;
        impl_->context.reset(new DrawContext(std::move(ctx)));
    }
    return *impl_->context;
}

Image Bitmap::MakeImage() const
{
    Image result;
    // A deep copy: the painter keeps drawing into the bitmap's own buffer,
    // which a shared copy would see change.
    result.impl_ = std::make_shared<ImageImpl>();
    result.impl_->image = impl_->image.copy();
    return result;
}

bool Bitmap::SavePng(const std::string& path) const
{
    return impl_->image.save(QString::fromStdString(path), "png");
}

} // namespace plat
