/*
 * Reads and writes sound files through libsndfile. The library is opened with dlopen, and its
 * functions are looked up one by one only when a reader or writer first needs them. Sndfile keeps
 * that table for the whole process. AudioFileReader::Open uses it to open a file and sort its
 * subformat into an AudioKind with KindOf. ReadAll then pulls samples in fixed pieces through
 * ReadPieces, using short or raw reads according to that kind. WriteWaveFile maps a kind to a mono
 * WAVE subformat and turns unsigned 8-bit bytes into shorts. Failures are kept as text, in error_
 * for the reader and in *error for the writer.
 */
#include "platform/services/audiofile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>
#include <unistd.h>

namespace plat {

namespace {

// libsndfile, loaded when a sound file is first read or written: with the
// codec libraries it brings, it is a good part of what the program would
// otherwise load at every start for sounds it may never play.
struct SNDFILELIB {
    decltype(&sf_open) Open = nullptr;
    decltype(&sf_close) Close = nullptr;
    decltype(&sf_strerror) StrError = nullptr;
    decltype(&sf_read_short) ReadShort = nullptr;
    decltype(&sf_read_raw) ReadRaw = nullptr;
    decltype(&sf_write_short) WriteShort = nullptr;
    decltype(&sf_write_raw) WriteRaw = nullptr;

    bool Load()
    {
        // RTLD_NOW resolves every symbol at load time, so a broken library fails here and not at
        // its first call. RTLD_LOCAL keeps its symbols out of the global namespace.
        void* handle = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        // Casts the dlsym result to the member's own function-pointer type. The && chain below
        // stops at the first name that is not found.
        auto get = [handle](auto& fn, char const* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        if (get(Open, "sf_open") && get(Close, "sf_close") && get(StrError, "sf_strerror") &&
            get(ReadShort, "sf_read_short") && get(ReadRaw, "sf_read_raw") && get(WriteShort, "sf_write_short") &&
            get(WriteRaw, "sf_write_raw"))
            return true;
        // If any one symbol is missing, the whole load fails. Sndfile then returns null, so the
        // partly filled table is never used.
        dlclose(handle);
        return false;
    }
};

constexpr char kNoSndfile[] = "the sound file library (libsndfile.so.1) cannot be loaded";

// The library, or null where it cannot be loaded. Loaded once; the handle
// stays for the whole process.
SNDFILELIB const* Sndfile() {
    // The nested statics make the load run once, on the first call, under C++ thread-safe
    // initialisation. A failed load is remembered too and is not tried again.
    static SNDFILELIB const* lib = [] {
        static SNDFILELIB loaded;
        return loaded.Load() ? &loaded : nullptr;
    }();
    return lib;
}

AudioKind KindOf(int format) {
    // Only the subformat bits decide the kind, not the container. For example, an AIFF file
    // holding 16-bit PCM is Pcm16.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return AudioKind::Pcm16;
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
        return AudioKind::Pcm8;
    case SF_FORMAT_ALAW:
        return AudioKind::Alaw;
    case SF_FORMAT_ULAW:
        return AudioKind::Ulaw;
    default:
        return AudioKind::Other;
    }
}

// Reads pieces through fn until it returns 0, keeping at most the cap
// (*tooLarge tells when that was the reason to stop).
template <typename T, typename F>
bool ReadPieces(std::vector<uint8_t>& out, std::size_t unit, bool* tooLarge, F fn) {
    constexpr std::size_t kPiece = 16384;
    T buf[kPiece];
    for (;;) {
        sf_count_t n = fn(buf, static_cast<sf_count_t>(kPiece));
        if (n < 0) return false;
        if (n == 0) return true;
        // With Pcm16, unit is 2, so 16384 samples give 32768 bytes. With Pcm8, unit is 1 while T
        // is short, so n samples give n bytes.
        std::size_t bytes = static_cast<std::size_t>(n) * unit;
        // The cap is checked before the resize, so out never grows past kAudioFileMaxBytes.
        if (out.size() + bytes > kAudioFileMaxBytes) {
            *tooLarge = true;
            return false;
        }
        std::size_t at = out.size();
        out.resize(at + bytes);
        // unit equals sizeof(T) for Pcm16 (short, 2) and for A-law and mu-law (uint8_t, 1). Only
        // Pcm8 (short, unit 1) takes the converting branch. There a short of -32768 becomes byte
        // 0, and a short of 0 becomes byte 128.
        if (unit == sizeof(T)) {
            std::memcpy(out.data() + at, buf, bytes);
        } else {
            // 8-bit linear arrives as shorts (sample << 8); keep the
            // unsigned byte form.
            for (sf_count_t i = 0; i < n; i++)
                out[at + i] = static_cast<uint8_t>((buf[i] >> 8) + 128);
        }
    }
}

} // namespace

AudioFileReader::~AudioFileReader() {
    // An open file means the library was loaded.
    if (file_) Sndfile()->Close(static_cast<SNDFILE*>(file_));
}

// Any earlier file is closed first, so a failed open leaves the reader with no file rather than
// the old one.
bool AudioFileReader::Open(std::string const& path) {
    if (file_) {
        Sndfile()->Close(static_cast<SNDFILE*>(file_));
        file_ = nullptr;
    }
    SNDFILELIB const* lib = Sndfile();
    if (!lib) {
        error_ = kNoSndfile;
        info_ = AudioFileInfo{};
        return false;
    }
    SF_INFO si{};
    SNDFILE* f = lib->Open(path.c_str(), SFM_READ, &si);
    if (!f) {
        // A null handle asks the library for the text of its last failed open.
        error_ = lib->StrError(nullptr);
        // The info is reset on failure so that channels is 0, which makes ReadAll refuse.
        info_ = AudioFileInfo{};
        return false;
    }
    file_ = f;
    info_.kind = KindOf(si.format);
    info_.rate = si.samplerate;
    info_.channels = si.channels;
    error_.clear();
    return true;
}

bool AudioFileReader::ReadAll(std::vector<uint8_t>& out) {
    out.clear();
    auto* f = static_cast<SNDFILE*>(file_);
    // The channel check also keeps the frame size below from being zero.
    if (!f || info_.channels < 1) {
        error_ = "no file open";
        return false;
    }
    SNDFILELIB const* lib = Sndfile();
    bool ok = false, tooLarge = false;
    switch (info_.kind) {
    case AudioKind::Pcm16:
        ok = ReadPieces<short>(out, sizeof(short), &tooLarge,
                               [f, lib](short* b, sf_count_t n) { return lib->ReadShort(f, b, n); });
        break;
    // 8-bit files are read as decoded shorts, and ReadPieces reduces each one to a single unsigned
    // byte.
    case AudioKind::Pcm8:
        ok = ReadPieces<short>(out, 1, &tooLarge,
                               [f, lib](short* b, sf_count_t n) { return lib->ReadShort(f, b, n); });
        break;
    case AudioKind::Alaw:
    case AudioKind::Ulaw:
        // G.711 data is read raw. The encoded bytes pass through undecoded, and the count is in
        // bytes.
        ok = ReadPieces<uint8_t>(out, 1, &tooLarge,
                                 [f, lib](uint8_t* b, sf_count_t n) { return lib->ReadRaw(f, b, n); });
        break;
    case AudioKind::Other:
        error_ = "sample format not supported";
        return false;
    }
    if (!ok) {
        // tooLarge tells the size cap apart from a library failure.
        error_ = tooLarge ? "file too large" : lib->StrError(f);
        out.clear();
        return false;
    }
    // Whole frames only: a file cut inside a frame leaves a stray sample.
    std::size_t frame = static_cast<std::size_t>(info_.channels) *
                        (info_.kind == AudioKind::Pcm16 ? 2u : 1u);
    // For two channels of Pcm16, a frame is 4 bytes, so 10 bytes read are cut to 8.
    out.resize(out.size() - out.size() % frame);
    return true;
}

bool WriteWaveFile(std::string const& path, AudioKind kind, int rate, uint8_t const* data,
                   std::size_t bytes, std::string* error) {
    auto fail = [error](char const* text) {
        if (error) *error = text;
        return false;
    };
    int sub = 0;
    switch (kind) {
    case AudioKind::Pcm16: sub = SF_FORMAT_PCM_16; break;
    case AudioKind::Pcm8: sub = SF_FORMAT_PCM_U8; break;
    case AudioKind::Alaw: sub = SF_FORMAT_ALAW; break;
    case AudioKind::Ulaw: sub = SF_FORMAT_ULAW; break;
    case AudioKind::Other: return fail("sample format not supported");
    }
    if (rate < 1) return fail("bad sampling rate");
    // Each 16-bit sample takes two bytes, so an odd count would leave half a sample.
    if (kind == AudioKind::Pcm16 && bytes % 2) return fail("odd byte count");
    SF_INFO si{};
    si.samplerate = rate;
    si.channels = 1;
    si.format = SF_FORMAT_WAV | sub;
    SNDFILELIB const* lib = Sndfile();
    // The library is checked before the unlink below, so a missing library leaves an existing file
    // untouched.
    if (!lib) return fail(kNoSndfile);
    ::unlink(path.c_str());
    // The earlier unlink drops any old file, ignoring failure, so the library writes a fresh one.
    SNDFILE* f = lib->Open(path.c_str(), SFM_WRITE, &si);
    if (!f) return fail(lib->StrError(nullptr));
    bool ok = true;
    if (kind == AudioKind::Pcm16) {
        auto frames = static_cast<sf_count_t>(bytes / 2);
        // With one channel, frames equal samples. The bytes are taken as host-order shorts, as
        // ReadAll gives them.
        ok = lib->WriteShort(f, reinterpret_cast<short const*>(data), frames) == frames;
    } else if (kind == AudioKind::Pcm8) {
        // The library takes linear samples as shorts and stores them unsigned.
        constexpr std::size_t kPiece = 16384;
        short buf[kPiece];
        for (std::size_t at = 0; ok && at < bytes; at += kPiece) {
            std::size_t n = std::min(kPiece, bytes - at);
            for (std::size_t i = 0; i < n; i++)
                buf[i] = static_cast<short>((static_cast<int>(data[at + i]) - 128) * 256);
            ok = lib->WriteShort(f, buf, static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
        }
    } else {
        ok = lib->WriteRaw(f, data, static_cast<sf_count_t>(bytes)) == static_cast<sf_count_t>(bytes);
    }
    // The library's text is taken while the handle is still open.
    std::string text = ok ? std::string() : lib->StrError(f);
    // A failed close only counts when the writes succeeded, so the first failure's text is kept.
    if (lib->Close(f) != 0 && ok) {
        ok = false;
        text = "close failed";
    }
    // On any failure the half-written file is removed.
    if (!ok) {
        ::unlink(path.c_str());
        return fail(text.c_str());
    }
    return true;
}

} // namespace plat
