// The sound device through the real ALSA library, without a sound card: the
// test's private ~/.asoundrc makes "default" a file PCM over "null" for
// playing (the samples land in a file) and a file PCM reading a 48 kHz sine
// for recording.
#include "velmot/channels/soundblaster.h"

#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Home() { return std::getenv("HOME"); }
std::string PlayedFile() { return Home() + "/played.raw"; }
std::string SineFile() { return Home() + "/sine48k.raw"; }

// Each value is 20000·sin(2π·440·i/48000) rounded to the nearest integer, so one period spans
// about 109 samples; i = 0 gives 0, and the 96000 samples are enough for every index the recording
// tests read.
std::vector<int16_t> Sine48k()
{
    std::vector<int16_t> v(96000); // 2 s
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int16_t>(std::lround(20000 * std::sin(i * 2 * M_PI * 440 / 48000)));
    return v;
}

// Written before the first ALSA call of the process.
class AlsaFiles : public ::testing::Environment {
public:
    // Registered as a global environment below, so it runs before any test makes its first ALSA
    // call; the asym plugin sends playback through a file plugin that writes every played frame to
    // played.raw, and capture reads the sine file as input.
    void SetUp() override
    {
        auto sine = Sine48k();
        // The samples go out as raw bytes in host order, 2 bytes each (192000 bytes), which is the
        // layout the capture side reads back as 16-bit samples.
        testutil::WriteFile(SineFile(), std::string(reinterpret_cast<char const*>(sine.data()), sine.size() * 2));
        testutil::WriteFile(Home() + "/.asoundrc",
                            "pcm.!default { type asym; playback.pcm \"qorplay\"; capture.pcm \"qorrec\" }\n"
                            "pcm.qorplay { type file; slave.pcm \"null\"; file \"" +
                                PlayedFile() +
                                "\"; format \"raw\" }\n"
                                "pcm.qorrec { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" +
                                SineFile() + "\"; format \"raw\" }\n");
    }
};
// Only the registration matters; the pointer is never read, hence [[maybe_unused]].
[[maybe_unused]] auto* const gAlsaFiles = ::testing::AddGlobalTestEnvironment(new AlsaFiles);

// A trailing odd byte is dropped by the division, and the memcpy is skipped for an empty file
// because data() may then be null.
std::vector<int16_t> ReadSamples(std::string const& path)
{
    std::string raw = testutil::ReadFile(path);
    std::vector<int16_t> v(raw.size() / 2);
    if (!v.empty())
        std::memcpy(v.data(), raw.data(), v.size() * 2);
    return v;
}

// Matches only a contiguous run, so one lost or doubled sample inside the expected block fails the
// check, while whatever else the file holds before or after it does not.
bool Contains(std::vector<int16_t> const& hay, std::vector<int16_t> const& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(SoundBlaster, PlayedSamplesReachTheDevice)
{
    // i is unsigned, so values of (i·37) % 20000 below 10000 wrap, and the narrowing to int16_t
    // brings them back into -9999..10000; i = 0 gives -9999 and i = 1 gives -9962.
    std::vector<int16_t> ramp(4000);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = static_cast<int16_t>((i * 37) % 20000 - 10000 + 1);

    // factor is the expected gain: 50 % gives 0.25 (the percentage squared), and 150 expects 1.0
    // because it is held at 100.
    struct Case {
        int volume;
        double factor;
    };
    // A volume above 100 is kept at 100.
    for (Case c : {Case{100, 1.0}, Case{50, 0.25}, Case{150, 1.0}}) {
        SCOPED_TRACE(c.volume);
        SOUNDBLASTER sb;
        sb.SetPlaybackVolume(c.volume);
        // Id -1 is the "<System Default>" entry of the device list, which the .asoundrc maps to
        // the file PCM; 1 means the start worked.
        ASSERT_EQ(sb.PlayStart(8000, nullptr, nullptr, -1), 1);
        // 8000 bytes are the 4000 samples of the ramp, 0.5 s at 8000 Hz.
        WAV16SOUND sound(reinterpret_cast<char const*>(ramp.data()), 8000, "SOUND WAV16:8000");
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(sb.PlayData(&sound, 0, 1), 1);
        // A playing call that blocked far longer than the half second of sound fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        sb.PlayStop();

        // Truncation toward zero: -9999 at 0.25 is -2499.75, expected as -2499.
        std::vector<int16_t> want(ramp.size());
        for (size_t i = 0; i < ramp.size(); i++)
            want[i] = static_cast<int16_t>(std::trunc(ramp[i] * c.factor));
        EXPECT_TRUE(Contains(ReadSamples(PlayedFile()), want));
    }

    // Another format is converted on the way; its rate must be the playing one.
    SOUNDBLASTER sb;
    ASSERT_EQ(sb.PlayStart(8000, nullptr, nullptr, -1), 1);
    // The played samples are the A-law decoding, not the ramp itself, so the expected block is
    // taken from alaw.ToBase() below.
    ALAWSOUND alaw("SOUND ALAW:8000");
    alaw.FromBase(BASESOUND(reinterpret_cast<char const*>(ramp.data()), 8000, "SOUND BASE:8000"));
    EXPECT_EQ(sb.PlayData(&alaw, 0, 1), 1);
    sb.PlayStop();
    std::vector<int16_t> decoded(4000);
    // 4000 decoded samples of 2 bytes are 8000 bytes.
    std::memcpy(decoded.data(), alaw.ToBase().data.Buffer, 8000);
    EXPECT_TRUE(Contains(ReadSamples(PlayedFile()), decoded));
}

TEST(SoundBlaster, WaitOnAnEmptyCollectorAndFlush)
{
    SOUNDBLASTER sb;
    ASSERT_EQ(sb.PlayStart(8000, nullptr, nullptr, -1), 1);
    WAV16SOUND empty("SOUND WAV16:8000");
    auto t0 = std::chrono::steady_clock::now();
    // An empty sound must still return 1 and must not block for its 2 s limit.
    EXPECT_EQ(sb.PlayData(&empty, 0, 1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    sb.PlayFlush();
    // After a flush with nothing queued, stopping is expected to report 0.
    EXPECT_EQ(sb.PlayStop(), 0);
}

// Shared between the recording callback and the test thread: lock guards the vectors, and count is
// atomic so the wait loops can poll it without the lock.
struct Packets {
    std::mutex lock;
    std::vector<int16_t> samples;
    std::vector<std::string> names;
    std::vector<int> sizes;
    std::atomic<int> count{0};
};

// Each call appends one packet: its samples (byte length / 2), its name and its sample count; it
// returns 0 every time.
int OnPacket(void* user, BASESOUND const* sound)
{
    auto* p = static_cast<Packets*>(user);
    std::lock_guard<std::mutex> guard(p->lock);
    auto const* s = reinterpret_cast<int16_t const*>(sound->data.Buffer);
    p->samples.insert(p->samples.end(), s, s + sound->data.Length() / 2);
    p->names.emplace_back(sound->name.Buf());
    p->sizes.push_back(sound->data.Length() / 2);
    p->count++;
    return 0;
}

// The packets' samples, one after the other, are the 48 kHz sine resampled
// over the whole recording: no sample is lost or doubled where the device's
// blocks meet.
TEST(SoundBlaster, RecordedPacketsAreContinuousAtTheCallersRate)
{
    auto sine = Sine48k();
    struct Case {
        int rate, packet, packets;
    };
    // 8000 divides 48000 (every sixth device sample), while 9973 does not, so its packets need
    // interpolated positions; 40×160 and 60×100 samples cover 0.8 s and about 0.6 s.
    for (Case c : {Case{8000, 160, 40}, Case{9973, 100, 60}}) {
        SCOPED_TRACE(c.rate);
        Packets got;
        SOUNDBLASTER sb;
        ASSERT_EQ(sb.RecordStart(c.rate, c.packet, &OnPacket, &got, -1), 1);
        // Waits at most 500 × 10 ms = 5 s for the wanted packet count.
        for (int i = 0; i < 500 && got.count < c.packets; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The device keeps running at the 48 kHz of the input file whatever rate the caller asked
        // for.
        EXPECT_EQ(sb.RecordingDeviceRate(), 48000);
        EXPECT_EQ(sb.RecordStop(), 0);
        ASSERT_GE(got.count.load(), c.packets);

        std::string name = "SOUND WAV16:" + std::to_string(c.rate);
        for (size_t i = 0; i < got.names.size(); i++) {
            EXPECT_EQ(got.names[i], name);
            EXPECT_EQ(got.sizes[i], c.packet);
        }
        size_t n = static_cast<size_t>(c.packets * c.packet);
        ASSERT_GE(got.samples.size(), n);
        int bad = 0;
        for (size_t k = 0; k < n; k++) {
            // Output sample k sits at k·48000/rate device samples; for rate 9973 and k = 1, x =
            // 48000, j = 4 and frac = 48000 − 39892 = 8108.
            int64_t x = static_cast<int64_t>(k) * 48000;
            int64_t j = x / c.rate, frac = x % c.rate;
            int a = sine[j];
            // Linear step from sine[j] toward sine[j+1], truncated toward zero: sine[4] + (sine[5]
            // − sine[4])·8108/9973; with frac 0 the sample is sine[j] itself.
            int want = frac ? a + static_cast<int>((sine[j + 1] - a) * frac / c.rate) : a;
            // bad counts every mismatch, but only the first five are reported.
            if (got.samples[k] != want && bad++ < 5)
                ADD_FAILURE() << "sample " << k << ": " << got.samples[k] << " != " << want;
        }
        EXPECT_EQ(bad, 0);
    }
}

// Both directions at once, each at its own rate.
TEST(SoundBlaster, PlayingWhileRecording)
{
    // Collects the assertions raised while it lives; running both directions together is expected
    // to raise none.
    testutil::ASSERTRECORDER asserts;
    Packets got;
    SOUNDBLASTER sb;
    ASSERT_EQ(sb.PlayStart(16000, nullptr, nullptr, -1), 1);
    ASSERT_EQ(sb.RecordStart(8000, 160, &OnPacket, &got, -1), 1);
    // 1600 samples of 1234 at 16000 Hz are 0.1 s, passed as 3200 bytes.
    std::vector<int16_t> tone(1600, 1234);
    WAV16SOUND sound(reinterpret_cast<char const*>(tone.data()), 3200, "SOUND WAV16:16000");
    EXPECT_EQ(sb.PlayData(&sound, 0, 1), 1);
    for (int i = 0; i < 500 && got.count < 10; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sb.RecordStop();
    sb.PlayStop();
    ASSERT_GE(got.count.load(), 10);
    std::lock_guard<std::mutex> guard(got.lock);
    for (auto const& name : got.names)
        EXPECT_EQ(name, "SOUND WAV16:8000");
    EXPECT_TRUE(Contains(ReadSamples(PlayedFile()), tone));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(SoundBlaster, RecordingVolume)
{
    auto sine = Sine48k();
    Packets got;
    SOUNDBLASTER sb;
    sb.SetRecordingVolume(50);
    // At 48000 the caller's rate equals the device's, so no resampling happens and sample k must
    // be sine[k] scaled by 0.25 (50 % squared) and truncated; 4 packets of 480 give the 1920
    // samples checked.
    ASSERT_EQ(sb.RecordStart(48000, 480, &OnPacket, &got, -1), 1);
    for (int i = 0; i < 500 && got.count < 4; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sb.RecordStop();
    ASSERT_GE(got.samples.size(), 1920u);
    for (size_t k = 0; k < 1920; k++)
        ASSERT_EQ(got.samples[k], static_cast<int16_t>(std::trunc(sine[k] * 0.25))) << k;
}

TEST(SoundBlaster, DeviceListAndUnknownDevices)
{
    // 0 asks for playing devices, 1 for recording devices; each list starts with the default entry
    // (Id -1) and then lists real devices with names and ids of 0 or more.
    for (signed char input : {0, 1}) {
        HASHLIST list = SOUNDBLASTER::GetWaveDeviceList(input);
        ASSERT_GE(list.NumItems(), 1);
        EXPECT_STREQ((*list[0])["Name"], "<System Default>");
        EXPECT_STREQ((*list[0])["Id"], "-1");
        for (int i = 1; i < list.NumItems(); i++) {
            EXPECT_NE((*list[i])["Name"].Length(), 0);
            EXPECT_GE(static_cast<int>((*list[i])["Id"]), 0);
        }
    }
    SOUNDBLASTER sb;
    // 4711 is not among the listed ids, so both starts fail with 0.
    EXPECT_EQ(sb.PlayStart(8000, nullptr, nullptr, 4711), 0);
    Packets got;
    EXPECT_EQ(sb.RecordStart(8000, 160, &OnPacket, &got, 4711), 0);
    // A failed start leaves no callback behind: the next start works.
    EXPECT_EQ(sb.RecordStart(8000, 160, &OnPacket, &got, -1), 1);
    sb.RecordStop();
}

} // namespace
