// PNG files decoded the plain way next to the toolkit's reader: the same
// pictures where the plain way takes a file, nothing where it must not.
#include <gtest/gtest.h>

#include "platform/draw/bitmap.h"
#include "platform/draw/pngread.h"
#include "tests/support/testutil.h"

#include <QBuffer>
#include <QImageReader>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace plat;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends v as four bytes, most significant first, the order PNG uses for lengths, sizes and
// checksums; for example, 300 gives 00 00 01 2C.
void Put32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// Writes one chunk as length, four-letter type, body and CRC-32. The checksum covers the type and
// body but not the length, which is why the two are joined in typed first.
void Chunk(Bytes& out, const char* type, const Bytes& body)
{
    Put32(out, static_cast<uint32_t>(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    Put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// Implements the type-4 predictor. It picks whichever of left (a), above (b) or upper-left (c)
// lies nearest to a+b−c, with ties going to a, then b. For a=10, b=20, c=15: p=15, pa=5, pb=5,
// pc=0, so c is returned.
int Paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// A picture to write: its pixels as the file holds them (RGB or RGBA bytes).
struct Spec {
    int width = 5;
    int height = 4;
    int colour = 6; // 2 RGB, 6 RGBA
    int depth = 8;
    // Only written into the header's interlace byte. Encode always filters and packs the pixels as
    // one non-interlaced image.
    int interlace = 0;
    int idatPieces = 1;     // the image data split into this many chunks
    int extraBytes = 0;     // more (or, negative, fewer) inflated bytes than the rows hold
    int forcedFilter = -1;  // every row's filter type; -1: rows take 0..4 in turn
    std::vector<std::pair<std::string, Bytes>> before; // chunks before the image data
    std::vector<std::pair<std::string, Bytes>> after;  // chunks between the data and the end
};

// Pixel bytes that exercise every byte value and the filters' carries, and
// (two rows of three, from four values) the ties of the Paeth predictor.
// Bytes a pixel takes in the file.
int BytesPerPixel(const Spec& s)
{
    // Channels per colour type are 6→4, 2→3, 4→2, and any other type 1. Bytes per pixel are
    // channels times depth over 8, so 16-bit RGBA gives 8.
    const int channels = s.colour == 6 ? 4 : s.colour == 2 ? 3 : s.colour == 4 ? 2 : 1;
    return channels * s.depth / 8;
}

Bytes Pixels(const Spec& s)
{
    const int bpp = BytesPerPixel(s);
    Bytes raw(size_t(s.width) * s.height * bpp);
    // A fixed seed makes every run write the same bytes. Each step of the generator feeds its
    // upper bits to one byte.
    uint32_t seed = 12345;
    const size_t rowBytes = size_t(s.width) * bpp;
    for (size_t i = 0; i < raw.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned char few[4] = {0, 85, 170, 255};
        // Rows 0, 3, … take any byte value. The other rows draw from four values 85 apart, so
        // neighbours often tie.
        raw[i] = (i / rowBytes) % 3 ? few[(seed >> 16) % 4] : static_cast<unsigned char>(seed >> 16);
    }
    return raw;
}

Bytes Encode(const Spec& s)
{
    const int bpp = BytesPerPixel(s);
    const size_t rowBytes = size_t(s.width) * bpp;
    const Bytes raw = Pixels(s);
    Bytes filtered;
    Bytes zeros(rowBytes, 0);
    // Each row gets its own filter-type byte in front. The first row predicts from a row of zeros,
    // as PNG decoders assume above the image.
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* row = raw.data() + y * rowBytes;
        const unsigned char* prior = y ? row - rowBytes : zeros.data();
        // With -1, the type cycles 0..4 by row, so six rows use every type. A value such as 5
        // matches no case below, so pred stays 0 and only the type byte marks the row.
        const int type = s.forcedFilter >= 0 ? s.forcedFilter : y % 5;
        filtered.push_back(static_cast<unsigned char>(type));
        for (size_t i = 0; i < rowBytes; ++i) {
            // Left and upper-left are the same channel one pixel back (bpp bytes), and 0 within
            // the first pixel.
            const int left = i >= size_t(bpp) ? row[i - bpp] : 0;
            const int upLeft = i >= size_t(bpp) ? prior[i - bpp] : 0;
            int pred = 0;
            switch (type) {
            case 1: pred = left; break;
            case 2: pred = prior[i]; break;
            // The average rounds down: left 255 and above 0 predict 127.
            case 3: pred = (left + prior[i]) >> 1; break;
            case 4: pred = Paeth(left, prior[i], upLeft); break;
            default: break;
            }
            // The cast keeps the difference modulo 256; for example, 5 − 200 is stored as 61.
            filtered.push_back(static_cast<unsigned char>(row[i] - pred));
        }
    }
    // Pads with zero bytes or trims the filtered stream before compressing. The inflated data then
    // no longer equals height × (1 + rowBytes).
    if (s.extraBytes > 0)
        filtered.insert(filtered.end(), size_t(s.extraBytes), 0);
    else if (s.extraBytes < 0)
        filtered.resize(filtered.size() - size_t(-s.extraBytes));
    // compressBound gives room for the worst case, and compress2 shrinks packedSize to the bytes
    // it wrote.
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), 9);
    packed.resize(packedSize);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    Put32(header, uint32_t(s.width));
    Put32(header, uint32_t(s.height));
    // After width and height come bit depth, colour type, compression and filter methods (both 0),
    // and the interlace method.
    header.insert(header.end(), {static_cast<unsigned char>(s.depth), static_cast<unsigned char>(s.colour), 0, 0,
                                 static_cast<unsigned char>(s.interlace)});
    Chunk(out, "IHDR", header);
    for (const auto& [type, body] : s.before)
        Chunk(out, type.c_str(), body);
    // Adding one to the quotient keeps the count at or below idatPieces. For example, 100 bytes in
    // 4 pieces give 26, 26, 26 and 22.
    const size_t piece = packed.size() / size_t(s.idatPieces) + 1;
    for (size_t at = 0; at < packed.size(); at += piece)
        Chunk(out, "IDAT", Bytes(packed.begin() + long(at), packed.begin() + long(std::min(packed.size(), at + piece))));
    for (const auto& [type, body] : s.after)
        Chunk(out, type.c_str(), body);
    Chunk(out, "IEND", {});
    return out;
}

// Reads from memory through the toolkit's reader, with the format fixed to png rather than guessed
// from the bytes.
QImage ToolkitRead(const Bytes& file)
{
    QByteArray data(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

::testing::AssertionResult SameAsToolkit(const Bytes& file)
{
    const QImage mine = DecodePlainPng(file.data(), file.size());
    const QImage theirs = ToolkitRead(file);
    // Both readers must produce a picture. The message names which side returned null.
    if (mine.isNull() || theirs.isNull())
        return ::testing::AssertionFailure() << "plain " << (mine.isNull() ? "null" : "read") << ", toolkit "
                                             << (theirs.isNull() ? "null" : "read");
    if (mine.size() != theirs.size())
        return ::testing::AssertionFailure() << "size " << mine.width() << "x" << mine.height();
    // The colours as the file gives them, and the premultiplied pixels the
    // program draws with.
    const QImage minePm = mine.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage theirsPm = theirs.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Stops at the first pixel that differs in either form, reporting its place and both values in
    // hex.
    for (int y = 0; y < mine.height(); ++y)
        for (int x = 0; x < mine.width(); ++x)
            if (mine.pixel(x, y) != theirs.pixel(x, y) || minePm.pixel(x, y) != theirsPm.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << mine.pixel(x, y)
                                                     << " next to " << theirs.pixel(x, y);
    return ::testing::AssertionSuccess();
}

// Six bytes fit a background chunk for the RGB and RGBA types, which hold three 16-bit values.
Bytes Background() { return Bytes(6, 0x10); }

TEST(PlainPng, DecodesAsTheToolkitDoes)
{
    struct Case {
        const char* what;
        Spec spec;
    };
    std::vector<Case> cases;
    // Covers both colour types with every forced filter and the cycling mix. It adds a single
    // pixel, data split across four chunks, and a 300-pixel-wide image.
    for (int colour : {6, 2}) {
        for (int filter = -1; filter <= 4; ++filter) {
            Spec s;
            s.colour = colour;
            s.forcedFilter = filter;
            // Six rows let the cycling case reach all five filter types.
            s.width = 7;
            s.height = 6;
            cases.push_back({colour == 6 ? "RGBA" : "RGB", s});
        }
        Spec one;
        one.colour = colour;
        one.width = one.height = 1;
        cases.push_back({"one pixel", one});
        Spec pieces;
        pieces.colour = colour;
        pieces.idatPieces = 4;
        pieces.before = {{"bKGD", Background()}};
        cases.push_back({"data in four chunks after a background colour", pieces});
        Spec wide;
        wide.colour = colour;
        wide.width = 300;
        wide.height = 3;
        cases.push_back({"wide", wide});
    }
    for (const Case& c : cases)
        EXPECT_TRUE(SameAsToolkit(Encode(c.spec))) << c.what << " filter " << c.spec.forcedFilter;
}

TEST(PlainPng, LeavesEveryOtherFileToTheToolkit)
{
    struct Case {
        const char* what;
        Spec spec;
        bool toolkitReads; // the program still gets the picture (checked where true)
    };
    Spec base;
    std::vector<Case> cases;
    // Each case copies the default 5×4 RGBA Spec and changes one thing. reads says whether the
    // program must still load the file.
    auto with = [&](const char* what, bool reads, auto change) {
        Spec s = base;
        change(s);
        cases.push_back({what, s, reads});
    };
    with("interlaced", false, [](Spec& s) { s.interlace = 1; });
    with("16-bit", true, [](Spec& s) { s.depth = 16; });
    with("grey", true, [](Spec& s) { s.colour = 0; });
    with("grey and alpha", true, [](Spec& s) { s.colour = 4; });
    with("a transparent colour", true, [](Spec& s) { s.colour = 2; s.before = {{"tRNS", Bytes(6, 0)}}; });
    with("gamma", true, [](Spec& s) { s.before = {{"gAMA", {0, 0, 0xb1, 0x8f}}}; });
    with("text", true, [](Spec& s) { s.after = {{"tEXt", {'k', 0, 'v'}}}; });
    with("a background colour after the data", true, [](Spec& s) { s.after = {{"bKGD", Background()}}; });
    with("a background colour of the wrong size", true, [](Spec& s) { s.before = {{"bKGD", Bytes(2, 0)}}; });
    with("too little data", false, [](Spec& s) { s.extraBytes = -3; });
    with("too much data", true, [](Spec& s) { s.extraBytes = 9; });
    with("an unknown filter", false, [](Spec& s) { s.forcedFilter = 5; });
    with("no width", false, [](Spec& s) { s.width = 0; });
    // Larger than an icon: the pixels would be allocated before the data
    // is known to fill them.
    with("more than 16 MB of pixels", true, [](Spec& s) {
        // At four bytes a pixel, 2048×2049 gives 16,785,408 bytes, just over 16 MiB.
        s.width = 2048;
        s.height = 2049;
    });
    for (const Case& c : cases) {
        const Bytes file = Encode(c.spec);
        // The plain decoder must decline every case with a null image, whether or not the toolkit
        // can read the file.
        EXPECT_TRUE(DecodePlainPng(file.data(), file.size()).isNull()) << c.what;
        if (c.toolkitReads) {
            // The program still gets the picture, the toolkit's way.
            testutil::TempDir dir;
            // The file is written into a temporary folder and loaded through Image::LoadPng, as
            // the program loads pictures.
            testutil::WriteFile(dir.file("p.png"), std::string(file.begin(), file.end()));
            EXPECT_FALSE(Image::LoadPng(dir.file("p.png")).IsNull()) << c.what;
        }
    }

    // Damaged files: each cut short, or with a byte of a chunk changed
    // (its checksum then disagrees).
    const Bytes good = Encode(base);
    ASSERT_FALSE(DecodePlainPng(good.data(), good.size()).isNull());
    // The cuts fall at nothing, inside and just past the eight-byte signature, inside the header
    // chunk, mid-file, and one byte short of the end. Every one must give null.
    for (size_t cut : {size_t(0), size_t(7), size_t(8), size_t(20), good.size() / 2, good.size() - 1})
        EXPECT_TRUE(DecodePlainPng(good.data(), cut).isNull()) << "cut at " << cut;
    // Each run flips one bit at a single place in the signature, the header chunk, a later chunk
    // or the end chunk. Each copy starts again from the good file.
    for (size_t at : {size_t(0), size_t(12), size_t(20), size_t(40), good.size() - 5}) {
        Bytes bad = good;
        bad[at] ^= 0x01;
        EXPECT_TRUE(DecodePlainPng(bad.data(), bad.size()).isNull()) << "byte " << at;
    }
}

// The program's own pictures all take the plain way, as the toolkit reads
// them.
TEST(PlainPng, TakesEveryShippedIcon)
{
    // The icons are read from the staged install tree named by this environment variable.
    const char* stage = std::getenv("QOR_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    const std::string folder = std::string(stage) + "/share/qor/Resources/Icons/";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int n = 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Only names ending in .png are compared; other entries, including "." and "..", are
        // skipped.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        std::ifstream in(folder + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        EXPECT_TRUE(SameAsToolkit(Bytes(s.begin(), s.end()))) << name;
        ++n;
    }
    closedir(dir);
    // Requiring more than 100 compared icons makes an empty or wrong folder fail.
    EXPECT_GT(n, 100);
}

} // namespace
