// Sound files through libsndfile: the sample formats the sound classes keep
// (16-bit and 8-bit linear, A-law and mu-law), read from any file the library
// knows and written as mono WAVE files.
//
// Files are outside input: a reader never trusts the frame count a header
// claims, reads in pieces and gives up (false) past a fixed size, so a
// lying or huge file cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class AudioKind {
    Other, // a format the sound classes do not keep
    Pcm16, // signed 16-bit linear
    Pcm8,  // 8-bit linear (kept as unsigned bytes, 128 = silence)
    Alaw,  // G.711 A-law bytes
    Ulaw,  // G.711 mu-law bytes
};

struct AudioFileInfo {
    AudioKind kind = AudioKind::Other;
    int rate = 0;     // frames per second
    int channels = 0;
};

// The most sample bytes one read returns (all channels together).
constexpr std::size_t kAudioFileMaxBytes = 256u << 20;

class AudioFileReader {
public:
    AudioFileReader() = default;
    ~AudioFileReader();
    AudioFileReader(AudioFileReader const&) = delete;
    AudioFileReader& operator=(AudioFileReader const&) = delete;

    // Opens a file for reading; false (with Error()) when the library cannot.
    bool Open(std::string const& path);
    AudioFileInfo const& Info() const { return info_; }

    // Reads every frame, channels interleaved, in the file's own kind:
    // Pcm16 as host-order int16 (2 bytes a sample), Pcm8 as unsigned bytes,
    // Alaw and Ulaw as G.711 bytes in their standard bit order. False for an
    // Other kind, a read error or more than kAudioFileMaxBytes.
    bool ReadAll(std::vector<uint8_t>& out);

    std::string const& Error() const { return error_; }

private:
    void* file_ = nullptr; // SNDFILE*
    AudioFileInfo info_;
    std::string error_;
};

// Writes a mono WAVE file of the given kind (not Other) and rate from
// samples laid out as ReadAll gives them. An existing file is replaced.
// False (with the library's text in *error when given) on any failure; a
// file left half-written is removed.
bool WriteWaveFile(std::string const& path, AudioKind kind, int rate, uint8_t const* data,
                   std::size_t bytes, std::string* error = nullptr);

} // namespace plat
