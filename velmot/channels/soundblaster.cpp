/*
 * Drives one audio device in both directions through plat::AudioStream. For playback, PlayData
 * converts each sound to the "SOUND WAV16:8000" format, applies the volume and appends it to
 * PlayCollector under CollectorLock. Render, on the stream's own thread, drains that collector and
 * raises PlayedOut once it finds it empty; PlayData's wait and PlayFlush rely on that flag. For
 * recording, RecordStart stores the callback and resets the resampler state; the stream's thread
 * then calls Deliver, which converts the device's rate to the caller's rate by linear
 * interpolation and hands on whole packets. Each direction must be started with its Start method
 * and ended with its Stop method.
 */
#include "velmot/channels/soundblaster.h"

#include "platform/services/audiodevice.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

SOUNDBLASTER::SOUNDBLASTER() = default;

SOUNDBLASTER::~SOUNDBLASTER() {
    // The caller should have stopped both directions; threads must not
    // outlive the collectors they use.
    if (Player) Player->Stop();
    if (Recorder) Recorder->Stop();
}

// --- playing ------------------------------------------------------------------

int SOUNDBLASTER::PlayStart(int rate, PLAYCALLBACK callback, void*, int device) {
    // Playback takes no callback: its samples come only from PlayData.
    ASSERTMSG(callback == nullptr, "(void*)callback==NULL");
    ASSERTMSG(CallbackFunc == nullptr, "this->CallbackFunc==NULL");
    std::string pcm = plat::AudioDevicePcm(device, false);
    if (pcm.empty()) {
        LOGIT("SoundBlaster::PlayStart failed to get default AU output device\n");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(CollectorLock);
        // The collector is emptied and PlayedOutSet is raised, so no earlier wait can hang on the
        // new stream.
        PlayCollector.Cut(0);
        PlayedOutSet = true;
    }
    auto player = std::make_unique<plat::AudioStream>();
    std::string error;
    if (!player->StartPlayback(pcm, rate, [this](int16_t* b, size_t f) { return Render(b, f); }, &error)) {
        LOGIT("SoundBlaster::PlayStart failed to start audio unit playing\n");
        LOGIT("SoundBlaster::PlayStart %s: %s\n", pcm.c_str(), error.c_str());
        return 0;
    }
    PlayRate = rate;
    Player = std::move(player);
    return 1;
}

// On the playback thread: hands out what the collector holds.
size_t SOUNDBLASTER::Render(int16_t* buf, size_t frames) {
    std::lock_guard<std::mutex> guard(CollectorLock);
    // Each frame is one 16-bit sample, 2 bytes. Once the collector is empty, every waiter is told
    // that playback is done.
    size_t have = static_cast<size_t>(PlayCollector.Length()) / 2;
    size_t n = std::min(frames, have);
    if (n == 0) {
        PlayedOutSet = true;
        PlayedOut.notify_all();
        return 0;
    }
    std::memcpy(buf, PlayCollector.Buffer, n * 2);
    PlayCollector.CutLeft(static_cast<int32_t>(n * 2));
    return n;
}

int SOUNDBLASTER::PlayData(BASESOUND const* sound, int, int wait) {
    if (!sound) return 1;
    WAV16SOUND wav("SOUND WAV16:8000");
    wav.FromBase(sound->ToBase());
    if (PlaybackVolume != 100) wav.ApplyVolume(PlaybackVolume);
    int32_t queued;
    {
        std::lock_guard<std::mutex> guard(CollectorLock);
        // The flag is lowered before the append, so only a Render that drains this data ends the
        // wait below.
        if (wait) PlayedOutSet = false;
        PlayCollector.Append(wav.data);
        queued = PlayCollector.Length();
    }
    if (Player) Player->Kick();
    if (wait) {
        // Bounded by what is queued plus a margin: a device that stopped
        // taking samples must not hold the caller for ever.
        int rate = PlayRate > 0 ? PlayRate : 8000;
        // For example, 16000 bytes queued at rate 8000 are 8000 samples: 1000 ms plus 2000 ms
        // gives a 3000 ms limit.
        auto limit = std::chrono::milliseconds(int64_t(queued / 2) * 1000 / rate + 2000);
        std::unique_lock<std::mutex> lock(CollectorLock);
        if (!PlayedOut.wait_for(lock, limit, [this] { return PlayedOutSet; }))
            LOGIT("SoundBlaster::PlayData the device took no samples for %lld ms\n",
                  static_cast<long long>(limit.count()));
    }
    return 1;
}

void SOUNDBLASTER::PlayFlush() {
    std::lock_guard<std::mutex> guard(CollectorLock);
    // Queued samples are dropped and any waiting PlayData is released.
    PlayCollector.Cut(0);
    PlayedOutSet = true;
    PlayedOut.notify_all();
}

int SOUNDBLASTER::PlayStop() {
    PlayFlush();
    bool ok = true;
    if (Player) {
        ok = Player->Stop();
        Player.reset();
    }
    // The result is 0 on success and -1 on failure, unlike PlayStart, which returns 1 on success.
    return ok ? 0 : -1;
}

// --- recording ----------------------------------------------------------------

int SOUNDBLASTER::RecordStart(int rate, int packetsamples, RECORDCALLBACK callback, void* user, int device) {
    ASSERTMSG(CallbackFunc == nullptr, "this->CallbackFunc==NULL");
    if (rate < 1 || packetsamples < 1 || !callback) {
        LOGIT("SoundBlaster::RecordStart rate %d, packet %d: refused\n", rate, packetsamples);
        return 0;
    }
    std::string pcm = plat::AudioDevicePcm(device, true);
    if (pcm.empty()) {
        LOGIT("SoundBlaster::RecordStart failed to get default AU input device\n");
        return 0;
    }
    CallbackFunc = callback;
    CallbackUser = user;
    Rate = rate;
    PacketSamples = packetsamples;
    // OutIndex counts output samples, InConsumed counts the input samples already seen, and Last
    // holds the previous block's last sample; all three carry the resampling across blocks.
    RecordCollector.Cut(0);
    OutIndex = 0;
    InConsumed = 0;
    Last = 0;
    auto recorder = std::make_unique<plat::AudioStream>();
    std::string error;
    // The device's rate is known once it is open: the recording thread
    // takes it before its first block.
    DeviceRate = 0;
    if (!recorder->StartRecording(
            pcm,
            [this, r = recorder.get()](int16_t const* b, size_t f) {
                // The device's rate is read once, on the first block; Deliver drops blocks while
                // it is still 0.
                if (DeviceRate.load() == 0) DeviceRate = r->Rate();
                Deliver(b, f);
            },
            &error)) {
        LOGIT("SoundBlaster::RecordStart failed to start audio unit recording\n");
        LOGIT("SoundBlaster::RecordStart %s: %s\n", pcm.c_str(), error.c_str());
        CallbackFunc = nullptr;
        CallbackUser = nullptr;
        return 0;
    }
    Recorder = std::move(recorder);
    return 1;
}

// On the recording thread: resamples the device block to the caller's rate
// and hands on every whole packet.
void SOUNDBLASTER::Deliver(int16_t const* buf, size_t frames) {
    int const deviceRate = DeviceRate.load();
    if (frames == 0 || Rate < 1 || deviceRate < 1) return;
    int32_t start = RecordCollector.Length();
    if (deviceRate == Rate) {
        RecordCollector.Append(reinterpret_cast<char const*>(buf), static_cast<int32_t>(frames * 2));
    } else {
        // Output k lies at input position k * DeviceRate / Rate (exact in
        // 64 bits); input index -1 of this block is the previous block's last
        // sample.
        auto sample = [&](int64_t global) {
            int64_t i = global - InConsumed;
            return i < 0 ? Last : buf[i];
        };
        int64_t end = InConsumed + static_cast<int64_t>(frames);
        // This bounds the outputs of one block. For example, 480 frames from 48000 down to 8000
        // give 80 + 2 = 82 samples of reserved room.
        size_t most = frames * static_cast<size_t>(Rate) / static_cast<size_t>(deviceRate) + 2;
        RecordCollector.Make(start + static_cast<int32_t>(most * 2));
        int32_t made = 0;
        for (;;) {
            // For example, at 48000→8000, OutIndex 3 gives x = 144000, so j = 18 and frac = 0:
            // sample 18 is taken as it is. At 44100→8000, OutIndex 1 gives j = 5 and frac = 4100,
            // so v = a + (b − a) × 4100 / 8000.
            int64_t x = OutIndex * deviceRate;
            int64_t j = x / Rate;
            int64_t frac = x % Rate;
            // A point between two samples needs both; one on a sample only it.
            if (frac ? j + 1 >= end : j >= end) break;
            int a = sample(j);
            int v = a;
            if (frac) v = a + static_cast<int>((sample(j + 1) - a) * frac / Rate);
            auto s = static_cast<int16_t>(v);
            std::memcpy(RecordCollector.Buffer + start + 2 * made, &s, 2);
            made++;
            OutIndex++;
        }
        // The room reserved by Make is trimmed to the samples actually made.
        RecordCollector.Cut(start + made * 2);
        Last = buf[frames - 1];
        InConsumed = end;
    }
    int32_t packet = PacketSamples * 2;
    // Only whole packets are handed on; a shorter remainder waits in the collector for the next
    // block.
    while (RecordCollector.Length() >= packet) {
        WAV16SOUND out(RecordCollector.Buffer, packet, STRING("SOUND WAV16:") || STRING(Rate));
        RecordCollector.CutLeft(packet);
        if (RecordingVolume != 100) out.ApplyVolume(RecordingVolume);
        CallbackFunc(CallbackUser, &out);
    }
}

int SOUNDBLASTER::RecordStop() {
    bool ok = true;
    if (Recorder) {
        ok = Recorder->Stop();
        if (!ok) LOGIT("SoundBlaster::RecordStart failed to stop audio unit recording\n");
        Recorder.reset();
    }
    // Clearing the callback lets the next RecordStart pass its assertion, and DeviceRate 0 makes
    // the next stream read its rate again.
    CallbackFunc = nullptr;
    CallbackUser = nullptr;
    DeviceRate = 0;
    return ok ? 0 : -1;
}

// --- settings and devices -------------------------------------------------------

int SOUNDBLASTER::SetPlaybackVolume(int vol) {
    ASSERTQUIET(vol >= 0 && vol <= 100, "vol>=0 && vol<=100");
    // Values out of range are clamped, so for example 150 becomes 100 and -5 becomes 0.
    PlaybackVolume = std::clamp(vol, 0, 100);
    return 1;
}

int SOUNDBLASTER::SetRecordingVolume(int vol) {
    ASSERTQUIET(vol >= 0 && vol <= 100, "vol>=0 && vol<=100");
    RecordingVolume = std::clamp(vol, 0, 100);
    return 1;
}

HASHLIST SOUNDBLASTER::GetWaveDeviceList(signed char input) {
    HASHLIST list;
    HASH def;
    // The first entry is always the system default with Id -1, followed by the platform's devices
    // for the chosen direction.
    def["Name"] = "<System Default>";
    def["Id"] = "-1";
    list.AppendItem(def);
    for (auto const& dev : plat::ListAudioDevices(input != 0)) {
        HASH h;
        h["Name"] = dev.name.c_str();
        h["Id"] = STRING(dev.id);
        list.AppendItem(h);
    }
    return list;
}
