// Sound samples: a block of audio with its format and sampling rate.
//
// A sound's name is its format text, "SOUND <word>:<rate>", for example
// "SOUND ULAW:8000" (the same text an ISDN voice channel reports as its data
// format). The word picks the layout of `data`:
//
//   BASE, WAV16  16-bit signed linear, host byte order
//   WAV8         8-bit unsigned linear, 128 = silence
//   ULAW, ALAW   G.711 bytes with the bits of each byte in reversed order
//                (bit 0 <-> bit 7), as they travel on an ISDN B channel
//
// Formats convert through the base format (ToBase/FromBase). A-law is exact
// G.711 A-law in both directions. Files go through the platform's sound file
// service (platform/services/audiofile.h): Save writes a mono WAVE file,
// Load and SoundFromFile read any file of these sample formats, keeping the
// first channel of a stereo file. File contents are outside input: a file
// that does not fit is refused with false and a log line, never an
// assertion.
//
// The virtual order (destructor, Load, Save, GetFileExtension, FromBase,
// ToBase, Resample) is part of the library's interface for connection
// modules; new virtual operations go after the last.
#pragma once

#include "velmot/core/strings.h"

#include <cstdint>

// A named blob of data.
class VELMOT_EXPORT ABSTRACT {
public:
    STRING name;
    BINARY data;

    // Copies len bytes of data when data is not null.
    ABSTRACT(char const* data, int32_t len, char const* name, int32_t blocksize);
    ABSTRACT(char const* name, int32_t blocksize);
    ABSTRACT(ABSTRACT const& other);
    ABSTRACT& operator=(ABSTRACT const& other);
    virtual ~ABSTRACT();
};

class VELMOT_EXPORT BASESOUND : public ABSTRACT {
public:
    static constexpr int32_t DEFAULTBLOCK = 4096;

    BASESOUND(char const* data, int32_t len, char const* format, int32_t blocksize = DEFAULTBLOCK);
    explicit BASESOUND(char const* format, int32_t blocksize = DEFAULTBLOCK);
    BASESOUND(BASESOUND const& other);
    BASESOUND& operator=(BASESOUND const& other) = default;
    ~BASESOUND() override;

    // Appends the samples of a file whose format and rate match the name.
    virtual bool Load(char const* file);
    // Writes the samples as a mono WAVE file (an existing file is replaced).
    virtual bool Save(char const* file) const;
    virtual STRING GetFileExtension() const;
    virtual void FromBase(BASESOUND const& base);
    virtual BASESOUND ToBase() const;
    // Linear interpolation to a new rate; the name becomes "SOUND BASE:<rate>".
    virtual void Resample(int rate);

    // The integer after ':' in the name's second word; 8000 for an empty name.
    int GetSamplingRate() const;
    // Scales every 16-bit sample by (percent / 100) squared, truncated toward
    // zero and kept inside the 16-bit range.
    void ApplyVolume(int percent);
    // Scales the samples up to a peak of 28000 (one step more with boost).
    void SetMaxVolume(signed char boost);

    // One-sample G.711 coders. The mu-law pair works on plain codes; the
    // A-law pair on stored bytes (bit-reversed, as ALAWSOUND keeps them).
    static unsigned char Wav16ToUlaw(int16_t sample);
    static int16_t UlawToWav16(unsigned char code);
    static unsigned char Wav16ToAlaw(int16_t sample);
    static int16_t AlawToWav16(unsigned char stored);

    // Entry i is i with its 8 bits in reverse order.
    static unsigned char const BitReverse[256];

protected:
    // The format word of the class ("BASE", "WAV16", ...).
    virtual char const* FormatWord() const { return "BASE"; }
    // "SOUND <word>:" + the rate text of the given name (copied as it stands).
    STRING NameWithRateOf(char const* word, STRING const& other) const;
    int32_t Samples16() const { return data.Length() / 2; }
};

class VELMOT_EXPORT WAV16SOUND : public BASESOUND {
public:
    WAV16SOUND(char const* data, int32_t len, char const* format, int32_t blocksize = DEFAULTBLOCK);
    explicit WAV16SOUND(char const* format, int32_t blocksize = DEFAULTBLOCK);
    STRING GetFileExtension() const override;
    void FromBase(BASESOUND const& base) override;
    BASESOUND ToBase() const override;

protected:
    char const* FormatWord() const override { return "WAV16"; }
};

class VELMOT_EXPORT WAV8SOUND : public BASESOUND {
public:
    WAV8SOUND(char const* data, int32_t len, char const* format, int32_t blocksize = DEFAULTBLOCK);
    explicit WAV8SOUND(char const* format, int32_t blocksize = DEFAULTBLOCK);
    STRING GetFileExtension() const override;
    void FromBase(BASESOUND const& base) override;
    BASESOUND ToBase() const override;
    // 8-bit sounds are not resampled: convert to the base format first.
    void Resample(int rate) override;

protected:
    char const* FormatWord() const override { return "WAV8"; }
};

class VELMOT_EXPORT ULAWSOUND : public BASESOUND {
public:
    ULAWSOUND(char const* data, int32_t len, char const* format, int32_t blocksize = DEFAULTBLOCK);
    explicit ULAWSOUND(char const* format, int32_t blocksize = DEFAULTBLOCK);
    STRING GetFileExtension() const override;
    void FromBase(BASESOUND const& base) override;
    BASESOUND ToBase() const override;
    void Resample(int rate) override;

protected:
    char const* FormatWord() const override { return "ULAW"; }
};

class VELMOT_EXPORT ALAWSOUND : public BASESOUND {
public:
    ALAWSOUND(char const* data, int32_t len, char const* format, int32_t blocksize = DEFAULTBLOCK);
    explicit ALAWSOUND(char const* format, int32_t blocksize = DEFAULTBLOCK);
    STRING GetFileExtension() const override;
    void FromBase(BASESOUND const& base) override;
    BASESOUND ToBase() const override;
    void Resample(int rate) override;

protected:
    char const* FormatWord() const override { return "ALAW"; }
};

// A new, empty sound of the format a text such as "SOUND ALAW:8000" names
// (the word before ':' compared without regard to case); null for another
// word. Owned by the caller.
VELMOT_EXPORT BASESOUND* SoundFromName(char const* format);
// A new sound holding a file's samples (its first channel), named after the
// file's format and rate; null when the file cannot be read or holds another
// sample format. Owned by the caller.
VELMOT_EXPORT BASESOUND* SoundFromFile(char const* path);
