// Sound samples: the G.711 coders against python3's audioop for every input,
// the linear conversions, volume and resampling, and WAVE files checked with
// sox in both directions (ours read by sox, sox's read by us), including the
// files we must refuse.
#include "velmot/channels/sounds.h"

#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Odd trailing bytes are dropped; the copy is skipped on empty data, since the buffer may then be
// null.
std::vector<int16_t> Samples(BASESOUND const& s)
{
    std::vector<int16_t> v(static_cast<size_t>(s.data.Length() / 2));
    if (!v.empty())
        std::memcpy(v.data(), s.data.Buffer, v.size() * 2);
    return v;
}

// Wraps the samples as raw bytes, 2 per sample, under a base-format name that carries the rate.
BASESOUND Base(std::vector<int16_t> const& v, char const* name = "SOUND BASE:8000")
{
    return BASESOUND(reinterpret_cast<char const*>(v.data()), static_cast<int32_t>(v.size() * 2), name);
}

// A null buffer reads as an empty string.
std::string Bytes(BINARY const& b) { return std::string(b.Buffer ? b.Buffer : "", static_cast<size_t>(b.Length())); }

// timeout ends a hung tool after 120 s, so its nonzero status fails the test instead of stalling
// it.
int RunTool(std::vector<std::string> argv, std::string* out = nullptr)
{
    argv.insert(argv.begin(), {"timeout", "120"});
    return testutil::RunProgram(argv, out);
}

// Every 16-bit input (little-endian, -32768 upwards) through audioop's
// coders, then every code through its decoders.
TEST(Sounds, G711MatchesAudioopForEveryInput)
{
    // Output layout: 65536 mu-law codes, then 65536 A-law codes, one per input in order, then 256
    // decoded mu-law samples and 256 decoded A-law samples, 2 bytes each.
    static char const script[] = R"(
import sys, warnings
warnings.simplefilter('ignore')
import audioop, struct
lin = struct.pack('<65536h', *range(-32768, 32768))
codes = bytes(range(256))
sys.stdout.buffer.write(audioop.lin2ulaw(lin, 2) + audioop.lin2alaw(lin, 2)
    + audioop.ulaw2lin(codes, 2) + audioop.alaw2lin(codes, 2))
)";
    std::string out;
    ASSERT_EQ(0, RunTool({"/usr/bin/python3", "-c", script}, &out));
    // Offsets follow that layout: mu-law at 0, A-law at 65536, mu-law samples at 131072, A-law
    // samples at 131072 + 512.
    ASSERT_EQ(out.size(), 65536u * 2 + 256 * 4);
    auto const* ulaw = reinterpret_cast<unsigned char const*>(out.data());
    auto const* alaw = ulaw + 65536;
    std::vector<int16_t> ulin(256), alin(256);
    std::memcpy(ulin.data(), out.data() + 131072, 512);
    std::memcpy(alin.data(), out.data() + 131072 + 512, 512);

    std::vector<int16_t> all(65536);
    // all[i] = i − 32768, so index i is the same input as position i of audioop's range.
    for (int i = 0; i < 65536; i++)
        all[i] = static_cast<int16_t>(i - 32768);
    BASESOUND base = Base(all);

    ULAWSOUND u("SOUND ULAW:8000");
    u.FromBase(base);
    ALAWSOUND a("SOUND ALAW:8000");
    a.FromBase(base);
    ASSERT_EQ(u.data.Length(), 65536);
    ASSERT_EQ(a.data.Length(), 65536);
    int ubad = 0, abad = 0;
    for (int i = 0; i < 65536; i++) {
        // Stored bytes are bit-reversed codes.
        auto us = static_cast<unsigned char>(u.data.Buffer[i]);
        auto as = static_cast<unsigned char>(a.data.Buffer[i]);
        if (BASESOUND::BitReverse[us] != ulaw[i] && ubad++ < 5)
            ADD_FAILURE() << "mu-law of " << all[i] << ": " << int(BASESOUND::BitReverse[us]) << " != " << int(ulaw[i]);
        if (BASESOUND::BitReverse[as] != alaw[i] && abad++ < 5)
            ADD_FAILURE() << "A-law of " << all[i] << ": " << int(BASESOUND::BitReverse[as]) << " != " << int(alaw[i]);
        // Wav16ToUlaw is compared with the standard code, but Wav16ToAlaw with the stored byte as,
        // so the two coders return their codes in different bit orders.
        ASSERT_EQ(BASESOUND::Wav16ToUlaw(all[i]), ulaw[i]);
        ASSERT_EQ(BASESOUND::Wav16ToAlaw(all[i]), as);
    }
    EXPECT_EQ(ubad, 0);
    EXPECT_EQ(abad, 0);

    // Decoding: stored byte i holds code BitReverse[i].
    std::string stored(256, '\0');
    for (int i = 0; i < 256; i++)
        stored[i] = static_cast<char>(BASESOUND::BitReverse[i]);
    ULAWSOUND ud(stored.data(), 256, "SOUND ULAW:8000");
    ALAWSOUND ad(stored.data(), 256, "SOUND ALAW:8000");
    EXPECT_EQ(Samples(ud.ToBase()), ulin);
    EXPECT_EQ(Samples(ad.ToBase()), alin);
    for (int i = 0; i < 256; i++) {
        // UlawToWav16 takes the standard code i, while AlawToWav16 takes the stored, bit-reversed
        // byte.
        EXPECT_EQ(BASESOUND::UlawToWav16(static_cast<unsigned char>(i)), ulin[i]);
        EXPECT_EQ(BASESOUND::AlawToWav16(static_cast<unsigned char>(stored[i])), alin[i]);
    }
}

TEST(Sounds, BitReverseTable)
{
    for (int i = 0; i < 256; i++) {
        // The table undoes itself, and bit n maps to bit 7 − n; i % 8 visits each of the 8 bits 32
        // times.
        EXPECT_EQ(BASESOUND::BitReverse[BASESOUND::BitReverse[i]], i);
        EXPECT_EQ(BASESOUND::BitReverse[1 << (i % 8)], 0x80 >> (i % 8));
    }
}

TEST(Sounds, LinearAndG711Points)
{
    // 8-bit linear in both directions.
    WAV8SOUND w8("\x00\x80\xff", 3, "SOUND WAV8:8000");
    // Unsigned 8-bit: (byte − 128)·256, so 0x00 → -32768, 0x80 → 0 and 0xff → 127·256 = 32512.
    EXPECT_EQ(Samples(w8.ToBase()), (std::vector<int16_t>{-32768, 0, 32512}));
    WAV8SOUND back("SOUND WAV8:11025");
    // Both -255 and 255 land on 0x80, so magnitudes below 256 of either sign become the midpoint,
    // while the extremes map to 0x00 and 0xff.
    back.FromBase(Base({-32768, 32767, -255, 255, 0}, "SOUND BASE:22050"));
    EXPECT_EQ(Bytes(back.data), std::string("\x00\xff\x80\x80\x80", 5));
    EXPECT_STREQ(back.name, "SOUND WAV8:22050") << "the rate text comes from the base";

    // Silence and the decoder's end points.
    ULAWSOUND u("SOUND ULAW:8000");
    u.FromBase(Base({0}));
    // 0xFF reversed is still 0xFF, so the stored silence byte equals the standard mu-law code for
    // zero.
    EXPECT_EQ(static_cast<unsigned char>(u.data.Buffer[0]), 0xFF);
    // 0x7F is the mu-law code decoding to 0; 0x00 and 0x80 decode to the largest steps, -32124 and
    // 32124.
    EXPECT_EQ(BASESOUND::UlawToWav16(0x7F), 0);
    EXPECT_EQ(BASESOUND::UlawToWav16(0x00), -32124);
    EXPECT_EQ(BASESOUND::UlawToWav16(0x80), 32124);
    // G.711 A-law: code 0x55 (stored reversed 0xAA) is the smallest negative
    // step, 0xD5 (stored 0xAB) the smallest positive one.
    EXPECT_EQ(BASESOUND::AlawToWav16(0xAA), -8);
    EXPECT_EQ(BASESOUND::AlawToWav16(0xAB), 8);

    // Conversions keep the rate text and name the target format.
    struct Case {
        BASESOUND* sound;
        char const* base;
    };
    WAV16SOUND w16("SOUND WAV16:16000");
    ALAWSOUND a("SOUND ALAW:8000");
    ULAWSOUND e("SOUND ULAW:44100");
    // Each ToBase keeps the source's rate, 44100 included, and only swaps the format word to BASE.
    for (Case c : {Case{&w16, "SOUND BASE:16000"}, Case{&a, "SOUND BASE:8000"}, Case{&e, "SOUND BASE:44100"},
                   Case{&w8, "SOUND BASE:8000"}}) {
        BASESOUND b = c.sound->ToBase();
        EXPECT_STREQ(b.name, c.base);
    }
    BASESOUND empty("SOUND BASE:32000");
    // An empty base still renames the target, here to A-law at 32000 Hz, and leaves it with no
    // data.
    a.FromBase(empty);
    EXPECT_STREQ(a.name, "SOUND ALAW:32000");
    EXPECT_EQ(a.data.Length(), 0);
    w16.FromBase(Base({1, -2, 3}, "SOUND BASE:12000"));
    EXPECT_STREQ(w16.name, "SOUND WAV16:12000");
    EXPECT_EQ(Samples(w16), (std::vector<int16_t>{1, -2, 3}));
}

TEST(Sounds, VolumeIsClampedAndSquared)
{
    struct Case {
        int percent;
        std::vector<int16_t> in, out;
    };
    std::vector<Case> cases = {
        {100, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
        {50, {1000, -1001, 3}, {250, -250, 0}},
        {0, {1000, -1000}, {0, 0}},
        // Louder than 100 % stays inside 16 bits instead of wrapping.
        {200, {1000, 20000, -20000}, {4000, 32767, -32768}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.percent);
        BASESOUND s = Base(c.in);
        s.ApplyVolume(c.percent);
        EXPECT_EQ(Samples(s), c.out);
    }

    BASESOUND peak = Base({28000, -14000, 100, -30000});
    peak.SetMaxVolume(1);
    // The expected values keep results within ±28000: -30000 is pulled to -28000 while -14000 and
    // 100 are doubled.
    EXPECT_EQ(Samples(peak), (std::vector<int16_t>{28000, -28000, 200, -28000}));
    BASESOUND quiet = Base({7000, -3500});
    quiet.SetMaxVolume(0);
    // With 0 the peak 7000 is raised to 28000, a gain of 4 that -3500 follows to -14000.
    EXPECT_EQ(Samples(quiet), (std::vector<int16_t>{28000, -14000}));
    BASESOUND silent = Base({0, 0});
    silent.SetMaxVolume(1);
    // All-zero input stays zero.
    EXPECT_EQ(Samples(silent), (std::vector<int16_t>{0, 0}));
}

TEST(Sounds, ResampleInterpolatesAndStopsAtTheEnd)
{
    std::vector<int16_t> ramp(8000);
    // The ramp rises by 4 per sample, so doubling the rate puts ramp[0] + 2 halfway between the
    // first two samples.
    for (int i = 0; i < 8000; i++)
        ramp[i] = static_cast<int16_t>(i * 4 - 16000);
    BASESOUND up = Base(ramp);
    up.Resample(16000);
    auto v = Samples(up);
    EXPECT_STREQ(up.name, "SOUND BASE:16000");
    // The upper bound is twice the input; up to two samples short are accepted, since the last
    // positions have no next sample to interpolate toward.
    ASSERT_LE(v.size(), 16000u);
    EXPECT_GE(v.size(), 15998u);
    EXPECT_EQ(v[0], ramp[0]);
    EXPECT_EQ(v[1], ramp[0] + 2);
    EXPECT_EQ(v[2], ramp[1]);

    // 16000 bytes are the 8000 ramp samples; halving the rate keeps every second one, so d[10] is
    // ramp[20], and the result is named BASE even though it started as WAV16.
    WAV16SOUND down(reinterpret_cast<char const*>(ramp.data()), 16000, "SOUND WAV16:8000");
    down.Resample(4000);
    EXPECT_STREQ(down.name, "SOUND BASE:4000");
    auto d = Samples(down);
    ASSERT_EQ(d.size(), 4000u);
    EXPECT_EQ(d[10], ramp[20]);

    // 1,000,000 samples to 48 kHz: the sample count times the rate passes
    // 32 bits.
    std::vector<int16_t> longer(1000000, 7);
    BASESOUND big = Base(longer);
    big.Resample(48000);
    auto b = Samples(big);
    // About 6 times the input, 5999990 to 6000000 samples; a constant input must still end on 7.
    EXPECT_GE(b.size(), 5999990u);
    EXPECT_LE(b.size(), 6000000u);
    EXPECT_EQ(b.back(), 7);

    // A rate of zero changes nothing.
    BASESOUND keep = Base({1, 2, 3});
    keep.Resample(0);
    EXPECT_EQ(Samples(keep).size(), 3u);
    EXPECT_STREQ(keep.name, "SOUND BASE:8000");
}

TEST(Sounds, NamesRatesAndFactories)
{
    testutil::ASSERTRECORDER asserts;
    struct Case {
        char const* format;
        char const* extension;
        int rate;
    };
    // The format word matches regardless of case ("ulaw", "Wav8"); the name is kept as given,
    // while the extension comes out lower case.
    for (Case c : {Case{"SOUND ALAW:8000", "alaw", 8000}, Case{"SOUND ulaw:16000", "ulaw", 16000},
                   Case{"SOUND WAV16:44100", "wav16", 44100}, Case{"SOUND Wav8:11025", "wav8", 11025}}) {
        SCOPED_TRACE(c.format);
        std::unique_ptr<BASESOUND> s(SoundFromName(c.format));
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->name, c.format);
        EXPECT_EQ(s->GetFileExtension(), c.extension);
        EXPECT_EQ(s->GetSamplingRate(), c.rate);
        EXPECT_EQ(s->data.Length(), 0);
    }
    EXPECT_EQ(asserts.Count(), 0u);
    // A name without a rate reads as 8000 Hz.
    EXPECT_EQ(BASESOUND("").GetSamplingRate(), 8000);

    // An unknown format and a first word other than SOUND both give null, and each raises one
    // recorded assertion, whose condition and info are checked below.
    EXPECT_EQ(SoundFromName("SOUND GSM:8000"), nullptr);
    EXPECT_EQ(SoundFromName("NOISE ALAW:8000"), nullptr);
    auto seen = asserts.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Condition, "pReturnSound");
    EXPECT_EQ(seen[0].Info, "GSM");
    EXPECT_EQ(seen[1].Condition, "STRING(format).Word(0)==\"SOUND\"");
}

// --- files ----------------------------------------------------------------

struct SoxInfo {
    std::string encoding, rate, channels;
};

// Each soxi query prints one line; only the text before its newline is kept, and a failing soxi
// fails the test without stopping it.
SoxInfo SoxI(std::string const& path)
{
    SoxInfo info;
    std::string out;
    EXPECT_EQ(0, RunTool({"soxi", "-e", path}, &out));
    info.encoding = out.substr(0, out.find('\n'));
    EXPECT_EQ(0, RunTool({"soxi", "-r", path}, &out));
    info.rate = out.substr(0, out.find('\n'));
    EXPECT_EQ(0, RunTool({"soxi", "-c", path}, &out));
    info.channels = out.substr(0, out.find('\n'));
    return info;
}

TEST(SoundFiles, SavedFilesAreWhatSoxReads)
{
    testutil::TempDir dir;
    std::vector<int16_t> wave;
    // (i·997) % 60000 − 30000 stays in -30000..29999; i = 1 gives -29003.
    for (int i = 0; i < 800; i++)
        wave.push_back(static_cast<int16_t>((i * 997) % 60000 - 30000));
    BASESOUND base = Base(wave, "SOUND BASE:8000");

    struct Case {
        char const* format;
        char const* encoding; // as soxi names it
        char const* soxenc;   // sox's encoding of the raw samples read back
        char const* bits;
    };
    for (Case c : {Case{"SOUND WAV16:8000", "Signed Integer PCM", "signed-integer", "16"},
                   Case{"SOUND BASE:8000", "Signed Integer PCM", "signed-integer", "16"},
                   Case{"SOUND WAV8:8000", "Unsigned Integer PCM", "unsigned-integer", "8"},
                   Case{"SOUND ALAW:8000", "A-law", "a-law", "8"}, Case{"SOUND ULAW:8000", "u-law", "u-law", "8"}}) {
        SCOPED_TRACE(c.format);
        std::unique_ptr<BASESOUND> s(SoundFromName(c.format));
        s->FromBase(base);
        std::string wav = dir.file("out.wav");
        // The file already exists with other bytes, so any leftover of them would show up in the
        // header and sample checks below.
        testutil::WriteFile(wav, "old content");
        ASSERT_TRUE(s->Save(wav.c_str()));
        SoxInfo info = SoxI(wav);
        EXPECT_EQ(info.encoding, c.encoding);
        EXPECT_EQ(info.rate, "8000");
        EXPECT_EQ(info.channels, "1");

        // sox's raw samples of our file are our samples (G.711 in the
        // standard bit order).
        std::string raw = dir.file("out.raw");
        // sox converts our file to headerless samples in the same encoding and width; for G.711 it
        // writes standard codes, so the stored bytes are bit-reversed before comparing.
        ASSERT_EQ(0, RunTool({"sox", wav, "-t", "raw", "-e", c.soxenc, "-b", c.bits, raw}));
        std::string got = testutil::ReadFile(raw);
        std::string want = Bytes(s->data);
        // "LAW" matches only the ALAW and ULAW cases.
        if (std::string(c.format).find("LAW") != std::string::npos)
            for (auto& ch : want)
                ch = static_cast<char>(BASESOUND::BitReverse[static_cast<unsigned char>(ch)]);
        EXPECT_EQ(got, want);

        // And it loads back into a sound of its format.
        std::unique_ptr<BASESOUND> again(SoundFromName(c.format));
        // Loading into a fresh sound of the same format must give back exactly the saved bytes.
        ASSERT_TRUE(again->Load(wav.c_str()));
        EXPECT_EQ(Bytes(again->data), Bytes(s->data));
    }
}

TEST(SoundFiles, SoxFilesLoadWithTheirFirstChannel)
{
    testutil::TempDir dir;
    struct Case {
        char const* encoding; // sox's name of the sample encoding
        char const* bits;
        char const* name; // the name SoundFromFile gives
        char const* file; // the file's name (its type)
        char const* rawencoding; // how our samples read as raw bytes
    };
    // AIFF keeps big-endian and signed 8-bit samples: they arrive in the
    // sound's own layout all the same.
    for (Case c : {Case{"signed-integer", "16", "SOUND WAV16:11025", "in.wav", "signed-integer"},
                   Case{"unsigned-integer", "8", "SOUND WAV8:11025", "in.wav", "unsigned-integer"},
                   Case{"a-law", "8", "SOUND ALAW:11025", "in.wav", "a-law"},
                   Case{"u-law", "8", "SOUND ULAW:11025", "in.wav", "u-law"},
                   Case{"signed-integer", "16", "SOUND WAV16:11025", "in.aiff", "signed-integer"},
                   Case{"signed-integer", "8", "SOUND WAV8:11025", "in.aiff", "unsigned-integer"}}) {
        for (char const* channels : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + " " + c.file + " channels " + channels);
            std::string wav = dir.file(c.file), raw = dir.file("first.raw");
            // A 0.2 s file of two tones, 440 and 1300 Hz; with two channels each tone goes to its
            // own channel, so taking the wrong channel would not match the reference.
            ASSERT_EQ(0, RunTool({"sox", "-n", "-r", "11025", "-c", channels, "-e", c.encoding, "-b", c.bits, wav, "synth",
                              "0.2", "sine", "440", "sine", "1300"}));
            // remix 1 keeps only the first channel, and -L writes it little-endian, so big-endian
            // AIFF samples compare with the sound's own layout.
            ASSERT_EQ(0, RunTool({"sox", wav, "-t", "raw", "-L", "-e", c.rawencoding, "-b", c.bits, raw, "remix", "1"}));

            std::unique_ptr<BASESOUND> s(SoundFromFile(wav.c_str()));
            ASSERT_TRUE(s);
            EXPECT_STREQ(s->name, c.name);
            std::string want = testutil::ReadFile(raw);
            if (std::string(c.name).find("LAW") != std::string::npos)
                for (auto& ch : want)
                    ch = static_cast<char>(BASESOUND::BitReverse[static_cast<unsigned char>(ch)]);
            EXPECT_EQ(Bytes(s->data), want);
        }
    }
}

TEST(SoundFiles, FilesThatDoNotFitAreRefused)
{
    testutil::ASSERTRECORDER asserts;
    testutil::TempDir dir;
    std::string wav = dir.file("s.wav");
    ASSERT_EQ(0, RunTool({"sox", "-n", "-r", "16000", "-es", "-b16", wav, "synth", "0.05", "sine", "300"}));

    // The file is 16000 Hz, so an 8000 Hz sound refuses it and stays empty, and an A-law sound
    // refuses its linear samples.
    WAV16SOUND rate("SOUND WAV16:8000");
    EXPECT_FALSE(rate.Load(wav.c_str())) << "samples at another rate";
    EXPECT_EQ(rate.data.Length(), 0);
    ALAWSOUND kind("SOUND ALAW:16000");
    EXPECT_FALSE(kind.Load(wav.c_str())) << "linear samples into an A-law sound";
    WAV16SOUND ok("SOUND WAV16:16000");
    EXPECT_TRUE(ok.Load(wav.c_str()));
    // 0.05 s at 16000 Hz is 800 samples, 1600 bytes.
    EXPECT_EQ(ok.data.Length(), 1600);
    EXPECT_TRUE(ok.Load(wav.c_str())) << "a second load appends";
    EXPECT_EQ(ok.data.Length(), 3200);

    std::string floats = dir.file("f.wav"), four = dir.file("4.wav"), junk = dir.file("junk.wav"),
                cut = dir.file("cut.wav");
    // 32-bit float samples and four channels are both refused, as are a broken header and a
    // missing file.
    ASSERT_EQ(0, RunTool({"sox", "-n", "-r", "8000", "-ef", "-b32", floats, "synth", "0.05", "sine", "300"}));
    ASSERT_EQ(0, RunTool({"sox", "-n", "-r", "8000", "-c", "4", "-es", "-b16", four, "synth", "0.05", "sine", "300"}));
    testutil::WriteFile(junk, "RIFF\xff\xff\xff\x7fWAVEfmt nothing of use");
    std::string whole = testutil::ReadFile(wav);
    // 301 data bytes after the 44 header bytes, an odd count, so the last sample is cut; only the
    // 300 bytes of 150 whole samples are kept.
    testutil::WriteFile(cut, whole.substr(0, 44 + 301)); // ends inside a sample
    EXPECT_EQ(SoundFromFile(floats.c_str()), nullptr);
    EXPECT_EQ(SoundFromFile(four.c_str()), nullptr);
    EXPECT_EQ(SoundFromFile(junk.c_str()), nullptr);
    EXPECT_EQ(SoundFromFile(dir.file("missing.wav").c_str()), nullptr);
    std::unique_ptr<BASESOUND> part(SoundFromFile(cut.c_str()));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->data.Length(), 300) << "whole samples only";
    // Saving a GSM sound returns false.
    EXPECT_FALSE(BASESOUND("SOUND GSM:8000").Save(dir.file("x.wav").c_str()));
    EXPECT_EQ(asserts.Count(), 0u) << "file contents never raise an assertion";
}

} // namespace
