#include "platform/draw/pngread.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The largest side the program reads. The pixels are allocated before the
// data is inflated: a small file must not make this reader take more than
// an icon's worth of memory (a larger picture is the toolkit's reader's,
// with its own limits).
constexpr uint32_t kPngMaxSide = 32767;
constexpr uint64_t kPngMaxPixelBytes = uint64_t(16) << 20;

uint32_t PngBe32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool IsPngChunk(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

int PngPaeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes a row's filter, from `row` (as the file has it) into `out`;
// `prior` is the row above, unfiltered (zeros for the first). False for a
// filter type PNG does not have. The first pixel of a row has no left
// neighbour: its bytes are done apart, and the loops over the rest need no
// test.
template <size_t bpp>
bool PngUnfilter(int type, const unsigned char* row, unsigned char* out, const unsigned char* prior, size_t bytes)
{
    switch (type) {
    case 0:
        std::memcpy(out, row, bytes);
        return true;
    case 1:
        std::memcpy(out, row, bpp);
        for (size_t i = bpp; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(row[i] + out[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<unsigned char>(row[i] + (prior[i] >> 1));
        for (size_t i = bpp; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(row[i] + ((out[i - bpp] + prior[i]) >> 1));
        return true;
    case 4:
        // With no left neighbour the predictor is the byte above.
        for (size_t i = 0; i < bpp; ++i)
            out[i] = static_cast<unsigned char>(row[i] + prior[i]);
        for (size_t i = bpp; i < bytes; ++i)
            out[i] = static_cast<unsigned char>(row[i] + PngPaeth(out[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default:
        return false;
    }
}

} // namespace

QImage DecodePlainPng(const unsigned char* data, size_t size)
{
    if (!data || size < sizeof kPngSignature || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
        return QImage();
    uint32_t width = 0, height = 0;
    bool alpha = false;
    std::vector<unsigned char> packed; // the image data chunks, joined
    enum { kHeader, kBeforeData, kData } stage = kHeader;
    size_t pos = sizeof kPngSignature;
    for (;;) {
        if (size - pos < 12)
            return QImage();
        const uint32_t length = PngBe32(data + pos);
        const unsigned char* type = data + pos + 4;
        const unsigned char* body = type + 4;
        if (length > 0x7FFFFFFFu || length > size - pos - 12)
            return QImage();
        if (crc32(crc32(0L, Z_NULL, 0), type, length + 4) != PngBe32(body + length))
            return QImage();
        pos += 12 + size_t(length);
        if (stage == kHeader) {
            if (!IsPngChunk(type, "IHDR") || length != 13)
                return QImage();
            width = PngBe32(body);
            height = PngBe32(body + 4);
            const int depth = body[8], colour = body[9];
            if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide || depth != 8
                || (colour != 2 && colour != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return QImage();
            if (uint64_t(width) * height * 4 > kPngMaxPixelBytes)
                return QImage();
            alpha = colour == 6;
            stage = kBeforeData;
        } else if (IsPngChunk(type, "IDAT")) {
            stage = kData;
            packed.insert(packed.end(), body, body + length);
        } else if (IsPngChunk(type, "IEND")) {
            if (stage != kData || length != 0)
                return QImage();
            break;
        } else if (IsPngChunk(type, "bKGD") && stage == kBeforeData && length == 6) {
            // A background colour for viewers: no pixel depends on it.
        } else {
            // A chunk whose meaning the toolkit's reader keeps, or one out
            // of its place (after the image data nothing but more of it and
            // the end may come).
            return QImage();
        }
    }

    const size_t bpp = alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * bpp;
    const size_t want = (rowBytes + 1) * height;
    std::vector<unsigned char> rows(want);
    uLongf produced = static_cast<uLongf>(want);
    uLong consumed = static_cast<uLong>(packed.size());
    if (uncompress2(rows.data(), &produced, packed.data(), &consumed) != Z_OK || produced != want
        || consumed != packed.size())
        return QImage();

    // Rows of RGBA or RGB bytes are what the toolkit calls RGBA8888 and
    // RGB888: the rows are unfiltered straight into the picture, and its
    // conversion to the toolkit's pixels is the toolkit's own.
    QImage image(int(width), int(height), alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        return QImage();
    std::vector<unsigned char> zeros(rowBytes, 0);
    const unsigned char* prior = zeros.data();
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = rows.data() + size_t(y) * (rowBytes + 1);
        unsigned char* out = image.scanLine(int(y));
        const bool known = alpha ? PngUnfilter<4>(row[0], row + 1, out, prior, rowBytes)
                                 : PngUnfilter<3>(row[0], row + 1, out, prior, rowBytes);
        if (!known)
            return QImage();
        prior = out;
    }
    return image;
}

} // namespace plat
