// Compression: zlib streams in memory and gzip files, checked against the
// gzip program and python3's zlib module as outside references.
#include "velmot/core/gzip.h"
#include "velmot/core/logit.h"
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using testutil::ReadFile;
using testutil::RunProgram;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::vector<std::string>& gQuestions = testutil::AskedQuestions();

// Fixture for every test below; each test gets its own hook and its own temporary folder, and its
// files go there through dir.file().
class Gzip : public ::testing::Test {
protected:
    testutil::QUESTIONHOOK questionhook_;

    TempDir dir;
};

// Copies by size rather than up to the first NUL, so embedded zero bytes survive; the size is
// narrowed to int32_t, which the sizes used here (64 MiB at most) fit.
BINARY Bin(std::string const& s)
{
    BINARY b;
    b.Make(static_cast<int32_t>(s.size()), s.data());
    return b;
}

// A BINARY with no buffer, such as a default one, reads as the empty string instead of handing a
// null pointer to std::string.
std::string Str(BINARY const& b)
{
    return std::string(b.Buffer ? b.Buffer : "", static_cast<size_t>(b.Length()));
}

// Text-like data that compresses (repeated words) with random bytes mixed
// in, so the stream has both matches and literals.
std::string Sample(size_t size, unsigned seed = 1)
{
    static char const* words[] = {"terminal ", "session ", "host ", "\r\n", "transfer ", "\x00\xff", "key "};
    // A fixed seed makes each sample the same on every run, so a failure can be repeated; tests
    // pass different seeds to get different data.
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 16);
    // About one step in eight adds a random byte, the rest add a word; the last word can run past
    // the wanted size, and the resize below cuts the result back to exactly size bytes.
    while (s.size() < size) {
        if (rng() % 8 == 0)
            s.push_back(static_cast<char>(rng()));
        else
            s += words[rng() % 7];
    }
    s.resize(size);
    return s;
}

// Runs python3 with the script, feeding input on stdin and returning stdout. If the caller asks
// for the exit status it gets it unchecked; otherwise a nonzero status fails the current test,
// naming the script.
std::string Python(std::string const& script, std::string const& input, int* rc = nullptr)
{
    std::string out;
    int status = RunProgram({"python3", "-c", script}, &out, input);
    if (rc)
        *rc = status;
    else
        EXPECT_EQ(0, status) << script;
    return out;
}

// Both scripts filter stdin to stdout in binary mode; the level-9 compressor gives a stream made
// by another zlib, so Inflate is checked against data it did not write itself.
char const* const kPyDecompress = "import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))";
char const* const kPyCompress = "import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))";

} // namespace

// Each case is checked three ways: python reads our stream, we read our own, and we read python's.
// The empty case covers a zero-length input on both sides.
TEST_F(Gzip, OneCallRoundTripsAgreeWithPythonZlib)
{
    struct CASE {
        char const* name;
        std::string data;
    };
    std::vector<CASE> cases = {
        {"empty", ""},
        {"short text", "Hello, terminal world!"},
        {"several megabytes", Sample(5 * 1024 * 1024 + 17)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        // Level 6 is a middle setting; ok is set false first so the assert shows that Deflate sets
        // it.
        BINARY packed = GZIP::Deflate(Bin(c.data), 6, &ok);
        ASSERT_TRUE(ok);
        // Our stream is plain zlib format: python reads it ...
        EXPECT_EQ(c.data, Python(kPyDecompress, Str(packed)));
        BINARY back = GZIP::Inflate(packed, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.data, Str(back));
        // ... and we read python's.
        BINARY theirs = GZIP::Inflate(Bin(Python(kPyCompress, c.data)), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.data, Str(theirs));
    }
}

// Compresses in random pieces and inflates each piece as soon as it is made, checking that the
// text decoded so far is always a full prefix of the input.
TEST_F(Gzip, StreamingInPiecesFlushesWhatWasGiven)
{
    std::string data = Sample(300000, 7);
    GZIP deflater;
    ASSERT_TRUE(deflater.DeflateInit(9));
    GZIP inflater;
    ASSERT_TRUE(inflater.InflateInit());
    BINARY packed;
    std::string unpacked;
    std::mt19937 rng(3);
    size_t pos = 0;
    while (pos < data.size()) {
        // Piece sizes fall between 1 and 20000 bytes and never go past the end of the data.
        size_t n = std::min<size_t>(data.size() - pos, 1 + rng() % 20000);
        BINARY piece;
        ASSERT_TRUE(deflater.DeflateData(Bin(data.substr(pos, n)), piece));
        pos += n;
        // The partial flush makes everything given so far readable at once.
        BINARY out;
        EXPECT_TRUE(inflater.InflateData(piece, out));
        unpacked += Str(out);
        EXPECT_EQ(data.substr(0, pos), unpacked);
        packed.Append(piece);
    }
    BINARY tail;
    EXPECT_TRUE(deflater.DeflateEnd(tail));
    packed.Append(tail);
    BINARY out;
    // A false return here is the normal end of the stream, not an error; Status() giving
    // GZIP_STREAMEND tells the two apart, and the tail holds no new text.
    EXPECT_FALSE(inflater.InflateData(tail, out)); // the stream ends here
    EXPECT_EQ(GZIP_STREAMEND, inflater.Status());
    EXPECT_EQ(0, out.Length());
    EXPECT_EQ(data, Python(kPyDecompress, Str(packed)));

    // Fed byte by byte, the stream goes on until its last byte.
    GZIP bytewise;
    ASSERT_TRUE(bytewise.InflateInit());
    std::string slow;
    for (int32_t i = 0; i < packed.Length(); ++i) {
        BINARY one;
        one.Make(1, packed.Buffer + i);
        BINARY piece;
        bool goesOn = bytewise.InflateData(one, piece);
        slow += Str(piece);
        // True is expected for every byte but the last, so the inflater must not report the end
        // before it has seen the whole stream.
        EXPECT_EQ(i + 1 < packed.Length(), goesOn) << i;
    }
    EXPECT_EQ(data, slow);
}

TEST_F(Gzip, InflateDataOfCompleteBufferEndsAndAppendsAll)
{
    std::string data = Sample(50000);
    BINARY packed = GZIP::Deflate(Bin(data), 6);
    GZIP z;
    ASSERT_TRUE(z.InflateInit());
    BINARY out = Bin("prefix:");
    // Inflated text is appended after what out already holds; false means the stream ended, so the
    // caller checks Status() for the reason.
    EXPECT_FALSE(z.InflateData(packed, out));
    EXPECT_EQ(GZIP_STREAMEND, z.Status());
    EXPECT_EQ("prefix:" + data, Str(out));
    EXPECT_TRUE(z.InflateEnd());

    // Input and output may be one buffer: the output is appended behind it.
    GZIP same;
    ASSERT_TRUE(same.InflateInit());
    // The copy keeps the compressed bytes for the check below, so the appended output can be
    // compared with them.
    BINARY both = packed;
    EXPECT_FALSE(same.InflateData(both, both));
    EXPECT_EQ(Str(packed) + data, Str(both));
}

TEST_F(Gzip, InflateIsBoundedByTheLimit)
{
    // 64 MiB of zeros pack into about 64 KiB: a small bomb.
    std::string zeros(64 * 1024 * 1024, '\0');
    BINARY bomb = GZIP::Deflate(Bin(zeros), 9);
    ASSERT_LT(bomb.Length(), 100 * 1024);
    zeros.clear();

    struct CASE {
        int32_t limit;
        bool complete;
    };
    // Three limits: 1 MiB stops early, one byte short of the full 64 MiB still counts as
    // incomplete, and exactly 64 MiB lets the whole output through.
    for (CASE c : {CASE{1 << 20, false}, CASE{64 * 1024 * 1024 - 1, false}, CASE{64 * 1024 * 1024, true}}) {
        SCOPED_TRACE(c.limit);
        // ok starts as the opposite of the expected result, so the check proves that Inflate wrote
        // it.
        bool ok = !c.complete;
        BINARY out = GZIP::Inflate(bomb, &ok, c.limit);
        EXPECT_EQ(c.complete, ok);
        EXPECT_LE(out.Length(), c.limit);
    }

    // The streaming form stops the same way, whatever the piece size.
    GZIP z;
    ASSERT_TRUE(z.InflateInit(100000));
    BINARY out;
    bool goesOn = true;
    // Pieces of 1000 bytes; the loop ends at the first false return, which must come from the
    // limit (status GZIP_LIMIT), with the output held at exactly 100000 bytes.
    for (int32_t pos = 0; goesOn && pos < bomb.Length(); pos += 1000) {
        BINARY piece;
        piece.Make(std::min(1000, bomb.Length() - pos), bomb.Buffer + pos);
        goesOn = z.InflateData(piece, out);
    }
    EXPECT_FALSE(goesOn);
    EXPECT_EQ(GZIP_LIMIT, z.Status());
    EXPECT_EQ(100000, out.Length());
    BINARY more;
    // Once stopped, further input yields nothing: the limit cannot be escaped by calling again.
    EXPECT_FALSE(z.InflateData(bomb, more)); // a stopped stream stays stopped
    EXPECT_EQ(0, more.Length());
}

TEST_F(Gzip, DamagedInputIsNotReportedAsComplete)
{
    std::string data = Sample(100000);
    BINARY packed = GZIP::Deflate(Bin(data), 6);

    bool ok = true;
    // Half a stream fails the check, yet what was decoded must match the start of the original:
    // partial output stays usable, but is not called complete.
    BINARY truncated = GZIP::Inflate(packed.Left(packed.Length() / 2), &ok);
    EXPECT_FALSE(ok);
    EXPECT_GT(truncated.Length(), 0);
    EXPECT_EQ(data.substr(0, static_cast<size_t>(truncated.Length())), Str(truncated));

    BINARY corrupt = packed;
    // Flips every bit of the pattern 0x5A in bytes 100 to 199, damaging the stream well inside its
    // compressed data.
    for (int32_t i = 100; i < 200; ++i)
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    ok = true;
    GZIP::Inflate(corrupt, &ok);
    EXPECT_FALSE(ok);

    ok = true;
    GZIP::Inflate(Bin("this is not zlib data"), &ok);
    EXPECT_FALSE(ok);
    // Damaged input only clears ok; none of these calls may add an entry to gQuestions.
    EXPECT_TRUE(gQuestions.empty()); // bad data is reported quietly
}

TEST_F(Gzip, MisuseIsReported)
{
    GZIP z;
    // A level outside 1..9 is recorded as a question but does not fail the call; the data below
    // still round-trips.
    EXPECT_TRUE(z.DeflateInit(0)); // reported, then the nearest level is used
    ASSERT_EQ(1u, gQuestions.size());
    EXPECT_NE(std::string::npos, gQuestions[0].find("compresslevel>=1 && compresslevel<=9"));
    BINARY out;
    EXPECT_TRUE(z.DeflateData(Bin("abc"), out));
    EXPECT_TRUE(z.DeflateEnd(out));
    EXPECT_EQ("abc", Str(GZIP::Inflate(out)));

    GZIP idle;
    BINARY nothing;
    EXPECT_FALSE(idle.InflateData(Bin("x"), nothing));
    EXPECT_FALSE(idle.DeflateData(Bin("x"), nothing));
    EXPECT_FALSE(idle.DeflateEnd(nothing));
    EXPECT_EQ(3u, gQuestions.size());
}

TEST_F(Gzip, FilesWrittenHerePassGzipAndZcat)
{
    // Covers an empty file, a one-line file and a large one; gzip -t checks the header and CRC,
    // and zcat checks the content.
    for (std::string const& data : {std::string(), std::string("one line\n"), Sample(3 * 1024 * 1024, 5)}) {
        SCOPED_TRACE(data.size());
        std::string path = dir.file("written.gz");
        ASSERT_TRUE(GZIP::WriteFile(path.c_str(), Bin(data)));
        EXPECT_EQ(0, RunProgram({"gzip", "-t", path}));
        std::string out;
        EXPECT_EQ(0, RunProgram({"zcat", path}, &out));
        EXPECT_EQ(data, out);
        bool ok = false;
        EXPECT_EQ(data, Str(GZIP::ReadFile(path.c_str(), &ok)));
        EXPECT_TRUE(ok);
    }
}

TEST_F(Gzip, FilesMadeByGzipAreRead)
{
    std::string data = Sample(1024 * 1024 + 3, 9);
    std::string plain = dir.file("plain.txt");
    WriteFile(plain, data);
    std::string packed;
    ASSERT_EQ(0, RunProgram({"gzip", "-c", "-9", plain}, &packed));
    std::string path = dir.file("made.gz");
    WriteFile(path, packed);
    bool ok = false;
    EXPECT_EQ(data, Str(GZIP::ReadFile(path.c_str(), &ok)));
    EXPECT_TRUE(ok);

    // Two members one after the other read as one content, as zcat does.
    std::string second;
    // Makes a second gzip member from stdin, so the file below holds two members back to back.
    ASSERT_EQ(0, RunProgram({"gzip", "-c"}, &second, "tail\n"));
    WriteFile(path, packed + second);
    EXPECT_EQ(data + "tail\n", Str(GZIP::ReadFile(path.c_str(), &ok)));
    EXPECT_TRUE(ok);

    GZIPFILE file(path.c_str());
    ASSERT_TRUE(file.openForRead());
    EXPECT_EQ('R', file.Mode());
    std::string pieces;
    BINARY out;
    int32_t n = 0;
    // Each call replaces out with the next piece and returns its length; 0 marks the end, and a
    // negative value marks an error.
    for (int guard = 0; guard < 10000 && (n = file.ReadData(1000, out)) > 0; ++guard) {
        EXPECT_EQ(n, out.Length());
        pieces += Str(out);
    }
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, out.Length()); // at the end: nothing, and out is empty
    EXPECT_EQ(data + "tail\n", pieces);
    EXPECT_TRUE(file.Close());
    // After Close the mode goes back to 0, where it showed 'R' while open for reading.
    EXPECT_EQ(0, file.Mode());
}

TEST_F(Gzip, BadFilesAreNotReportedAsGood)
{
    std::string data = Sample(200000, 4);
    // Large inputs go to gzip as files: it writes while it reads, and a pipe
    // in both directions could fill up.
    std::string plain = dir.file("plain.bin");
    WriteFile(plain, data);
    std::string good;
    ASSERT_EQ(0, RunProgram({"gzip", "-c", plain}, &good));
    std::string path = dir.file("bad.gz");

    struct CASE {
        char const* name;
        std::string content;
        int32_t limit;
    };
    // Each case must clear ok and must not return more bytes than its limit allows.
    std::vector<CASE> cases = {
        {"truncated", good.substr(0, good.size() / 2), GZIP_DEFAULTLIMIT},
        {"crc damaged", good.substr(0, good.size() - 8) + std::string(4, 'x') + good.substr(good.size() - 4),
         GZIP_DEFAULTLIMIT},
        {"over the limit", good, 1000},
        // Without its gzip header the file is no gzip file, not content.
        {"header damaged", std::string("\x1f\x8c", 2) + good.substr(2), GZIP_DEFAULTLIMIT},
        {"plain text", "just some text\n", GZIP_DEFAULTLIMIT},
        {"empty", std::string(), GZIP_DEFAULTLIMIT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        bool ok = true;
        BINARY out = GZIP::ReadFile(path.c_str(), &ok, c.limit);
        EXPECT_FALSE(ok);
        EXPECT_LE(out.Length(), c.limit);
        // A file that is not gzip must never be passed through as if it were its own content.
        EXPECT_EQ(std::string(out.Buffer ? out.Buffer : "", static_cast<size_t>(out.Length())).find("just some"),
                  std::string::npos);
    }

    // The piecewise reader does not open a file that is no gzip file.
    WriteFile(path, "just some text\n");
    EXPECT_FALSE(GZIPFILE(path.c_str()).openForRead());

    // The piecewise reader sees the truncation as an error, not an end.
    WriteFile(path, good.substr(0, good.size() / 2));
    GZIPFILE file(path.c_str());
    ASSERT_TRUE(file.openForRead());
    BINARY out;
    int32_t n = 0;
    for (int guard = 0; guard < 10000 && (n = file.ReadData(4096, out)) > 0; ++guard) {
    }
    // A truncated file must end the drain loop with a negative count, not with 0, and Close then
    // reports failure as well.
    EXPECT_LT(n, 0);
    EXPECT_FALSE(file.Close());

    bool ok = true;
    BINARY missing = GZIP::ReadFile(dir.file("missing.gz").c_str(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(0, missing.Length());
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Gzip, ZipFileCompressesWholeFiles)
{
    std::string data = Sample(2 * 1024 * 1024 + 1, 11);
    std::string source = dir.file("source.bin");
    std::string target = dir.file("source.bin.gz");
    WriteFile(source, data);
    ASSERT_TRUE(GZIP::ZipFile(source.c_str(), target.c_str()));
    EXPECT_EQ(0, RunProgram({"gzip", "-t", target}));
    std::string out;
    EXPECT_EQ(0, RunProgram({"zcat", target}, &out));
    EXPECT_EQ(data, out);

    std::string empty = dir.file("empty.txt");
    WriteFile(empty, "");
    // An empty source is refused and does not produce a compressed empty file.
    EXPECT_FALSE(GZIP::ZipFile(empty.c_str(), dir.file("empty.gz").c_str()));
    EXPECT_FALSE(GZIP::ZipFile(dir.file("missing").c_str(), dir.file("missing.gz").c_str()));
    EXPECT_FALSE(GZIP::ZipFile(source.c_str(), dir.file("no/such/folder.gz").c_str()));
}

TEST_F(Gzip, WriteFailuresAreReported)
{
    // /dev/full accepts the open and fails every write, so the failure shows
    // up only when the compressed data is flushed at the close.
    std::string data = Sample(100000, 2);
    EXPECT_FALSE(GZIP::WriteFile("/dev/full", Bin(data)));
    EXPECT_FALSE(GZIP::WriteFile(dir.file("no/such/folder.gz").c_str(), Bin(data)));
    std::string source = dir.file("source.bin");
    WriteFile(source, data);
    EXPECT_FALSE(GZIP::ZipFile(source.c_str(), "/dev/full"));

    GZIPFILE full("/dev/full");
    ASSERT_TRUE(full.openForWrite());
    EXPECT_EQ('W', full.Mode());
    full.WriteData(Bin(data));
    EXPECT_FALSE(full.Close());
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Gzip, GzipFileWritesInPieces)
{
    std::string path = dir.file("pieces.gz");
    GZIPFILE file(path.c_str());
    EXPECT_FALSE(file.Close()); // not open
    ASSERT_TRUE(file.openForWrite());
    std::string all;
    for (int i = 0; i < 50; ++i) {
        std::string piece = Sample(static_cast<size_t>(i) * 997, static_cast<unsigned>(i));
        // WriteData returns the number of bytes taken, which is 0 for the first, empty piece.
        EXPECT_EQ(static_cast<int32_t>(piece.size()), file.WriteData(Bin(piece)));
        all += piece;
    }
    EXPECT_TRUE(file.Close());
    std::string out;
    EXPECT_EQ(0, RunProgram({"zcat", path}, &out));
    EXPECT_EQ(all, out);

    GZIPFILE closed(path.c_str());
    BINARY buffer;
    // Without openForWrite or openForRead both calls fail: write returns 0 and read returns a
    // negative count.
    EXPECT_EQ(0, closed.WriteData(Bin("x")));
    EXPECT_LT(closed.ReadData(10, buffer), 0);
    EXPECT_EQ(2u, gQuestions.size()); // both name the missing file handle
}
