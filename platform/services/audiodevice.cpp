/*
 * Lists ALSA playback or capture devices into a process-wide table that gives each device a stable
 * id, and runs one 16-bit mono stream per AudioStream on its own thread. ListAudioDevices walks
 * cards and their PCM devices under the table's mutex, and AudioDevicePcm maps an id back to an
 * ALSA name. A stream is opened non-blocking by Open; PlayLoop or RecordLoop then runs until Stop
 * raises stop_, joins the thread and only then closes the handle. render_ and deliver_ are called
 * on the stream's thread.
 */
#include "platform/services/audiodevice.h"

#include "platform/services/alsalib.h"

#include <alloca.h>
#include <cstring>

#include <chrono>
#include <mutex>

namespace plat {

namespace {

struct TableEntry {
    AudioDeviceInfo info;
    bool input;
};

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TableEntry>& Table() {
    static std::vector<TableEntry> table;
    return table;
}

// The table index of a device, added when new.
int IdOf(std::string const& name, std::string const& pcm, bool input) {
    // Callers hold TableLock. A device is recognised by direction and ALSA name; its display name
    // is refreshed and its index kept, and the table never shrinks, so ids stay valid.
    auto& table = Table();
    for (size_t i = 0; i < table.size(); i++)
        if (table[i].input == input && table[i].info.pcm == pcm) {
            table[i].info.name = name;
            return static_cast<int>(i);
        }
    int id = static_cast<int>(table.size());
    table.push_back({{id, name, pcm}, input});
    return id;
}

constexpr int kWaitMs = 100;

} // namespace

std::vector<AudioDeviceInfo> ListAudioDevices(bool input) {
    std::vector<AudioDeviceInfo> out;
    AlsaLib const* const a = Alsa();
    if (!a) return out;
    std::lock_guard<std::mutex> guard(TableLock());
    // card_next steps from -1 to the next card number and yields -1 after the last one.
    int card = -1;
    snd_pcm_stream_t stream = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // Bounded: ALSA numbers at most 32 cards.
    for (int guard_count = 0; guard_count < 64 && a->card_next(&card) == 0 && card >= 0; guard_count++) {
        std::string hw = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        if (a->ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        std::size_t const cardinfoSize = a->ctl_card_info_sizeof();
        // The info structs are opaque, so their size comes from the library and the memory is
        // taken from the stack and zeroed.
        auto* cardinfo = static_cast<snd_ctl_card_info_t*>(alloca(cardinfoSize));
        std::memset(cardinfo, 0, cardinfoSize);
        std::string cardname = hw, cardid = std::to_string(card);
        // If the card's info cannot be read, the name falls back to "hw:N" and the id to the card
        // number.
        if (a->ctl_card_info(ctl, cardinfo) == 0) {
            cardname = a->ctl_card_info_get_name(cardinfo);
            cardid = a->ctl_card_info_get_id(cardinfo);
        }
        int dev = -1;
        for (int n = 0; n < 64 && a->ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0; n++) {
            std::size_t const pcminfoSize = a->pcm_info_sizeof();
            auto* pcminfo = static_cast<snd_pcm_info_t*>(alloca(pcminfoSize));
            std::memset(pcminfo, 0, pcminfoSize);
            // The query asks for subdevice 0 in the requested direction.
            a->pcm_info_set_device(pcminfo, static_cast<unsigned>(dev));
            a->pcm_info_set_subdevice(pcminfo, 0);
            a->pcm_info_set_stream(pcminfo, stream);
            if (a->ctl_pcm_info(ctl, pcminfo) < 0) continue; // not in this direction
            std::string name = cardname + ": " + a->pcm_info_get_name(pcminfo);
            // Display names are cut to 256 bytes.
            if (name.size() > 256) name.resize(256);
            // A card id "PCH" and device 0 give "plughw:CARD=PCH,DEV=0", which goes through ALSA's
            // plug layer to that device.
            std::string pcm = "plughw:CARD=" + cardid + ",DEV=" + std::to_string(dev);
            int id = IdOf(name, pcm, input);
            // The copy is taken from the table while the lock is held, so it carries the id and
            // the refreshed name.
            out.push_back(Table()[static_cast<size_t>(id)].info);
        }
        a->ctl_close(ctl);
    }
    return out;
}

std::string AudioDevicePcm(int id, bool input) {
    // -1 needs neither the table nor the lock.
    if (id == -1) return "default";
    std::lock_guard<std::mutex> guard(TableLock());
    auto const& table = Table();
    // An id recorded for the other direction counts as unknown.
    if (id < 0 || static_cast<size_t>(id) >= table.size() || table[static_cast<size_t>(id)].input != input)
        return std::string();
    return table[static_cast<size_t>(id)].info.pcm;
}

bool AudioStream::Open(std::string const& pcm, bool input, int rate, std::string* error) {
    AlsaLib const* const a = Alsa();
    if (!a) {
        if (error) *error = AlsaMissing();
        return false;
    }
    // Closes the handle if one was opened and clears pcm_, so a failed Open leaves the stream
    // closed.
    auto fail = [&](char const* what, int err) {
        if (error) *error = std::string(what) + ": " + a->strerror(err);
        if (pcm_) a->pcm_close(static_cast<snd_pcm_t*>(pcm_));
        pcm_ = nullptr;
        return false;
    };
    snd_pcm_t* h = nullptr;
    // Non-blocking, so writes and reads return -EAGAIN instead of waiting; the loops do their own
    // bounded waits.
    int err = a->pcm_open(&h, pcm.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                           SND_PCM_NONBLOCK);
    if (err < 0) return fail("open", err);
    pcm_ = h;
    std::size_t const hwSize = a->pcm_hw_params_sizeof();
    auto* hw = static_cast<snd_pcm_hw_params_t*>(alloca(hwSize));
    std::memset(hw, 0, hwSize);
    if ((err = a->pcm_hw_params_any(h, hw)) < 0) return fail("stream properties", err);
    // Interleaved 16-bit signed samples in native byte order, one channel; if any of these is
    // refused, the open fails.
    if ((err = a->pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = a->pcm_hw_params_set_format(h, hw, SND_PCM_FORMAT_S16)) < 0 ||
        (err = a->pcm_hw_params_set_channels(h, hw, 1)) < 0)
        return fail("set stream properties", err);
    unsigned r = static_cast<unsigned>(rate);
    // r comes back as the rate the device will use, which may differ from the one asked.
    if ((err = a->pcm_hw_params_set_rate_near(h, hw, &r, nullptr)) < 0) return fail("set rate", err);
    // About 20 ms a period and 4 periods of buffer: short enough for voice.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(64, r / 50);
    // Neither size hint is checked; the period actually chosen is read back after pcm_hw_params.
    a->pcm_hw_params_set_period_size_near(h, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = period * 4;
    a->pcm_hw_params_set_buffer_size_near(h, hw, &buffer);
    if ((err = a->pcm_hw_params(h, hw)) < 0) return fail("initialize", err);
    a->pcm_hw_params_get_period_size(hw, &period, nullptr);
    a->pcm_hw_params_get_rate(hw, &r, nullptr);
    if ((err = a->pcm_prepare(h)) < 0) return fail("prepare", err);
    rate_ = static_cast<int>(r);
    // period_ sizes both loops' buffers and is at least 16 frames.
    period_ = std::max<size_t>(period, 16);
    return true;
}

bool AudioStream::StartPlayback(std::string const& pcm, int rate, Render render, std::string* error) {
    AlsaLib const* const a = Alsa();
    // A running stream is stopped first, so one AudioStream holds at most one device.
    Stop();
    if (rate < 1 || !render) {
        if (error) *error = "bad rate or no render function";
        return false;
    }
    if (!Open(pcm, false, rate, error)) return false;
    // Asking for 44100 from a device that settles on 48000 fails here.
    if (rate_ != rate) {
        // The plug layer converts any rate; a device that would not would
        // play at the wrong speed.
        if (error) *error = "rate not available";
        a->pcm_close(static_cast<snd_pcm_t*>(pcm_));
        pcm_ = nullptr;
        return false;
    }
    // Both are set before the thread starts, so the loop sees render_ and a cleared stop_.
    render_ = std::move(render);
    stop_ = false;
    thread_ = std::thread(&AudioStream::PlayLoop, this);
    return true;
}

bool AudioStream::StartRecording(std::string const& pcm, Deliver deliver, std::string* error) {
    AlsaLib const* const a = Alsa();
    Stop();
    if (!deliver) {
        if (error) *error = "no deliver function";
        return false;
    }
    // The recording rate is not the caller's choice: 48000 is asked for, and Rate() reports what
    // the device gave.
    if (!Open(pcm, true, 48000, error)) return false;
    deliver_ = std::move(deliver);
    stop_ = false;
    // Capture is started explicitly; an -EBADFD result does not fail the start, and the thread is
    // started anyway.
    int err = a->pcm_start(static_cast<snd_pcm_t*>(pcm_));
    if (err < 0 && err != -EBADFD) {
        if (error) *error = std::string("start: ") + a->strerror(err);
        a->pcm_close(static_cast<snd_pcm_t*>(pcm_));
        pcm_ = nullptr;
        return false;
    }
    thread_ = std::thread(&AudioStream::RecordLoop, this);
    return true;
}

// Ends PlayLoop's dry wait within one 5 ms step.
void AudioStream::Kick() { kicked_ = true; }

void AudioStream::PlayLoop() {
    AlsaLib const* const a = Alsa();
    auto* h = static_cast<snd_pcm_t*>(pcm_);
    std::vector<int16_t> buf(period_);
    // If render returns 960 and a write takes 500, at becomes 500 and the next write offers the
    // remaining 460 before render is asked again.
    size_t have = 0, at = 0; // samples rendered and not yet written
    while (!stop_) {
        if (at == have) {
            at = 0;
            have = render_(buf.data(), buf.size());
            if (have == 0) {
                // Nothing queued: the device runs dry (ALSA then plays
                // silence or stops) until samples come.
                for (int i = 0; i < kWaitMs && !stop_ && !kicked_; i += 5)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The kick is consumed here, and render is asked again at once.
                kicked_ = false;
                continue;
            }
        }
        snd_pcm_sframes_t n = a->pcm_writei(h, buf.data() + at, have - at);
        // The device buffer is full, so the loop waits for room, at most 100 ms, which keeps stop_
        // noticed.
        if (n == -EAGAIN) {
            a->pcm_wait(h, kWaitMs);
        } else if (n < 0) {
            // Errors are recovered quietly. If recovery fails, the thread pauses 100 ms and
            // re-prepares the device, and the unwritten samples are offered again.
            if (a->pcm_recover(h, static_cast<int>(n), 1) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
                a->pcm_prepare(h);
            }
        } else {
            at += static_cast<size_t>(n);
        }
    }
}

void AudioStream::RecordLoop() {
    AlsaLib const* const a = Alsa();
    auto* h = static_cast<snd_pcm_t*>(pcm_);
    std::vector<int16_t> buf(period_);
    while (!stop_) {
        // Reads at most one period; the non-blocking device returns what it has, or -EAGAIN.
        snd_pcm_sframes_t n = a->pcm_readi(h, buf.data(), buf.size());
        if (n == -EAGAIN || n == 0) {
            // If waiting itself fails, a 10 ms sleep keeps the loop from spinning.
            if (a->pcm_wait(h, kWaitMs) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (n < 0) {
            if (a->pcm_recover(h, static_cast<int>(n), 1) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
            // The stream is started again after each error, whether recovery succeeded or not.
            a->pcm_start(h);
        } else {
            // buf is reused by the next read, so deliver_ must copy what it keeps.
            deliver_(buf.data(), static_cast<size_t>(n));
        }
    }
}

bool AudioStream::Stop() {
    AlsaLib const* const a = Alsa();
    // With nothing opened there is nothing to stop, and Alsa() is not used.
    if (!pcm_) return true;
    stop_ = true;
    // Join before drop and close: the thread uses the handle until it sees stop_, within one
    // bounded wait.
    if (thread_.joinable()) thread_.join();
    auto* h = static_cast<snd_pcm_t*>(pcm_);
    // Pending frames are discarded rather than played out.
    a->pcm_drop(h);
    int err = a->pcm_close(h);
    pcm_ = nullptr;
    render_ = nullptr;
    deliver_ = nullptr;
    // Only the close result counts.
    return err == 0;
}

} // namespace plat
