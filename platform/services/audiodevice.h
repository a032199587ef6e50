// Sound devices through ALSA: a stream of 16-bit mono samples in one
// direction, served by a thread of its own, and the list of the sound
// cards' PCM devices.
//
// "default" is the desktop's device (PulseAudio or PipeWire through their
// ALSA plug-ins); a listed device is opened through ALSA's plug layer, so
// any rate and format is converted by ALSA. Every wait of the stream's
// thread is bounded (100 ms), so Stop always returns promptly, also when a
// device stops moving.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace plat {

struct AudioDeviceInfo {
    int id = 0;          // index in the process-wide table; stays valid
    std::string name;    // "card name: device name"
    std::string pcm;     // ALSA name, "plughw:CARD=<id>,DEV=<n>"
};

// The PCM devices of the sound cards able to capture (input) or play.
// Each device keeps its id for the life of the process.
std::vector<AudioDeviceInfo> ListAudioDevices(bool input);
// The ALSA name of a device id; "default" for -1; empty for an unknown id.
std::string AudioDevicePcm(int id, bool input);

class AudioStream {
public:
    // Playback: asked for up to `frames` samples, returns how many it put
    // into buf (0: nothing to play now).
    using Render = std::function<size_t(int16_t* buf, size_t frames)>;
    // Recording: handed each block of samples read from the device.
    using Deliver = std::function<void(int16_t const* buf, size_t frames)>;

    AudioStream() = default;
    ~AudioStream() { Stop(); }
    AudioStream(AudioStream const&) = delete;
    AudioStream& operator=(AudioStream const&) = delete;

    // Opens the PCM for playing at `rate` and starts the thread, which
    // calls render whenever the device has room.
    bool StartPlayback(std::string const& pcm, int rate, Render render, std::string* error);
    // Opens the PCM for recording at the device's rate (48000 Hz when the
    // device lets us choose) and starts the thread.
    bool StartRecording(std::string const& pcm, Deliver deliver, std::string* error);
    // Ends the thread and closes the device; returns false when closing
    // the device failed.
    bool Stop();
    // Wakes the playback thread at once (new samples to play).
    void Kick();

    int Rate() const { return rate_; }
    bool Running() const { return thread_.joinable(); }

private:
    bool Open(std::string const& pcm, bool input, int rate, std::string* error);
    void PlayLoop();
    void RecordLoop();

    void* pcm_ = nullptr; // snd_pcm_t*
    int rate_ = 0;
    size_t period_ = 0;   // frames per device period
    Render render_;
    Deliver deliver_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> kicked_{false};
};

} // namespace plat
