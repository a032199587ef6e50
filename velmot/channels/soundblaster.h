// SOUNDBLASTER: plays sounds on an output device and records from an input
// device in 16-bit mono samples at a rate the caller chooses.
//
// Each direction runs on a thread of the platform's sound device service
// (platform/services/audiodevice.h), in the role of an audio callback.
// Playing: PlayData queues samples in the play collector; the playback
// thread takes them as the device has room. Recording: the device runs at
// its own rate; its samples are resampled to the caller's rate (linear, with
// the position carried across device blocks, so nothing is lost at block
// edges) and cut into packets of exactly the packet size; every whole packet
// goes to the callback, on the recording thread, as a "WAV16" sound that is
// deleted when the callback returns.
//
// Device ids: -1 is the desktop's default device; others are the ids of
// GetWaveDeviceList, which index a process-wide table of the sound cards'
// PCM devices.
#pragma once

#include "velmot/channels/sounds.h"
#include "velmot/core/hash.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace plat {
class AudioStream;
}

class VELMOT_EXPORT SOUNDBLASTER {
public:
    using PLAYCALLBACK = int (*)(void*, int, int);
    using RECORDCALLBACK = int (*)(void*, BASESOUND const*);

    SOUNDBLASTER();
    ~SOUNDBLASTER();
    SOUNDBLASTER(SOUNDBLASTER const&) = delete;
    SOUNDBLASTER& operator=(SOUNDBLASTER const&) = delete;

    // 1 when the output device plays at `rate`; callback must be null
    // (playing is fed by PlayData only).
    int PlayStart(int rate, PLAYCALLBACK callback, void* user, int device);
    // Queues a sound (converted to 16-bit at its own rate, which must be the
    // playing rate); with wait, returns once the collector ran empty, or
    // after the queued length plus 2 s when the device stops taking samples.
    int PlayData(BASESOUND const* sound, int unused, int wait);
    void PlayFlush();
    int PlayStop();

    int RecordStart(int rate, int packetsamples, RECORDCALLBACK callback, void* user, int device);
    int RecordStop();

    // Volumes 0 to 100; other values are reported and kept inside 0 to 100.
    int SetPlaybackVolume(int vol);
    int SetRecordingVolume(int vol);
    int GetPlaybackPendingPackets() { return 0; }
    void SetPlaybackRate(double) {}

    // "<System Default>" (Id "-1") first, then the devices with at least one
    // channel in the asked direction, each with "Name" and "Id".
    static HASHLIST GetWaveDeviceList(signed char input);

    // Recording rate of the device (0 while not recording).
    int RecordingDeviceRate() const { return DeviceRate; }

private:
    size_t Render(int16_t* buf, size_t frames);
    void Deliver(int16_t const* buf, size_t frames);

    std::unique_ptr<plat::AudioStream> Player, Recorder;

    std::mutex CollectorLock;
    std::condition_variable PlayedOut;
    bool PlayedOutSet = true;
    BINARY PlayCollector;
    BINARY RecordCollector;

    std::atomic<int> DeviceRate{0}; // set by the recording thread
    std::atomic<int> PlaybackVolume{100}; // may change while the threads run
    std::atomic<int> RecordingVolume{100};
    RECORDCALLBACK CallbackFunc = nullptr;
    void* CallbackUser = nullptr;
    int PlayRate = 0; // caller's rate of each direction (they run independently)
    int Rate = 0;
    [[maybe_unused]] int BitsPerSample = 16;
    int PacketSamples = 0;

    // Linear resampling from the device rate to the caller's: output k lies
    // at input position k * DeviceRate / Rate, counted over the whole
    // recording; Last is the sample before the current device block.
    int64_t OutIndex = 0;
    int64_t InConsumed = 0;
    int16_t Last = 0;
};
