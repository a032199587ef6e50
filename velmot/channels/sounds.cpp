/*
 * Implements the sound classes so that every format converts to and from 16-bit linear samples
 * through ToBase and FromBase, with the G.711 formats going through tables built from one-sample
 * coders. Load, Save and SoundFromFile move samples through the platform's sound file reader and
 * writer. A sound's name carries its format word and rate: RateText and WordOf pull these apart,
 * and NameWithRateOf rebuilds them, so each conversion keeps the rate of its source. G.711 bytes
 * are held bit-reversed in data and are flipped with kBitReverse on every way to or from a file.
 * The decoding tables are built at compile time, the two 64 KiB encoding tables on the first call
 * of EncodeSound.
 */
#include "velmot/channels/sounds.h"

#include "platform/services/audiofile.h"
#include "velmot/core/logit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// --- G.711 -----------------------------------------------------------------

constexpr std::array<unsigned char, 256> MakeBitReverse() {
    // Built at compile time: bit b of i becomes bit 7 - b of the entry, so 0x01 maps to 0x80 and
    // 0x03 to 0xC0, and looking a byte up twice gives it back.
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; i++) {
        int r = 0;
        for (int b = 0; b < 8; b++)
            if (i & (1 << b)) r |= 0x80 >> b;
        t[i] = static_cast<unsigned char>(r);
    }
    return t;
}
constexpr auto kBitReverse = MakeBitReverse();

// The G.711 mu-law coder on the 14-bit sample (the 16-bit sample shifted
// arithmetically, as the reference coders take it): bias 33, clipped at
// 8159, eight segments.
constexpr unsigned char UlawEncode(int sample) {
    // The arithmetic shift keeps the sign, and mask sets the code's sign: the final XOR with 0xFF
    // inverts every bit and leaves bit 7 set for zero and positive samples, while 0x7F inverts the
    // low seven bits and leaves bit 7 clear for negative ones.
    int v = sample >> 2;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v = (v > 8159 ? 8159 : v) + 33;
    int seg = 0;
    while (seg < 8 && v > (0x40 << seg) - 1) seg++;
    if (seg >= 8) return static_cast<unsigned char>(0x7F ^ mask);
    // Segment in bits 4 to 6, then four bits of v under its leading bit: for v = 100 and seg = 1
    // this is (1 << 4) | ((100 >> 2) & 0x0F) = 16 | 9 = 25, before the XOR with mask.
    return static_cast<unsigned char>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

constexpr int16_t UlawDecode(unsigned char code) {
    // Undoes the encoder's inversion, rebuilds the magnitude from the four low bits and the
    // segment in bits 4 to 6, and gives a negative sample when bit 7 is set after inversion.
    int u = ~code & 0xFF;
    // Worked example: code 0xFF gives u = 0, t = 0x84 << 0 = 132 and the sample 132 - 132 = 0.
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// G.711 A-law on the 13-bit magnitude, even bits inverted (0x55).
constexpr unsigned char AlawEncode(int sample) {
    // A-law takes the sample shifted right by 3. Negative values are folded to -v - 1, so -8 and 0
    // both give magnitude 0, and mask then sets the sign: 0xD5 leaves bit 7 set for non-negative
    // samples, 0x55 leaves it clear.
    int v = sample >> 3;
    int mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v > (0x20 << seg) - 1) seg++;
    if (seg >= 8) return static_cast<unsigned char>(0x7F ^ mask);
    int a = seg << 4;
    // Segments 0 and 1 both take bits 1 to 4 of v, and higher segments take the four bits under
    // the leading one: for v = 100 and seg = 2 this is (100 >> 2) & 0x0F = 9, giving 0x29 before
    // the mask.
    a |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<unsigned char>(a ^ mask);
}

constexpr int16_t AlawDecode(unsigned char code) {
    // Removes the even-bit inversion and places the four low bits at bits 4 to 7. Segment 0 adds
    // 8, segment 1 adds 0x108, and higher segments add 0x108 and shift by seg - 1. Here bit 7 set
    // means a positive sample, the reverse of the mu-law decoder; code 0xD5 gives a = 0x80,
    // segment 0 and the sample +8.
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Decoding tables indexed by the stored (bit-reversed) byte.
struct DecodeTables {
    // Each entry decodes the bit-reversed index, so a byte as stored in ULAWSOUND or ALAWSOUND
    // data is looked up directly.
    std::array<int16_t, 256> ulaw{};
    std::array<int16_t, 256> alaw{};
    constexpr DecodeTables() {
        for (int i = 0; i < 256; i++) {
            ulaw[i] = UlawDecode(kBitReverse[i]);
            alaw[i] = AlawDecode(kBitReverse[i]);
        }
    }
};
constexpr DecodeTables kDecode;

// Encoding tables indexed by the 16-bit sample (as unsigned), giving stored
// bytes; built once, on first use (128 KiB, too large to keep in the binary).
struct EncodeTables {
    std::vector<unsigned char> ulaw, alaw;
    // Index i is the sample's bit pattern, so i = 0xFFFF stands for -1. Each entry is the encoded
    // byte already bit-reversed, the form EncodeG711 writes into data.
    EncodeTables() : ulaw(65536), alaw(65536) {
        for (int i = 0; i < 65536; i++) {
            int s = static_cast<int16_t>(static_cast<uint16_t>(i));
            ulaw[i] = kBitReverse[UlawEncode(s)];
            alaw[i] = kBitReverse[AlawEncode(s)];
        }
    }
};
EncodeTables const& EncodeSound() {
    // A function-local static is built on the first call, once even when several threads call
    // together (as C++11 requires), and is read-only afterwards.
    static EncodeTables const tables;
    return tables;
}

// --- helpers ----------------------------------------------------------------

int16_t Clamp16(double v) {
    // Clamping before the cast keeps out-of-range values at the limits (40000.0 gives 32767)
    // instead of wrapping.
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// memcpy reads the two bytes without the buffer having to be aligned for int16_t; callers keep i
// below Length() / 2.
int16_t Sample16(BINARY const& b, int32_t i) {
    int16_t s;
    std::memcpy(&s, b.Buffer + 2 * static_cast<size_t>(i), 2);
    return s;
}

void Put16(char* p, int32_t i, int16_t s) { std::memcpy(p + 2 * static_cast<size_t>(i), &s, 2); }

// The text after ':' in the name's second word; "8000" when there is none.
STRING RateText(STRING const& name) {
    // Token 1 is the word after "SOUND": "SOUND ULAW:8000" gives "8000", and "SOUND BASE" with no
    // colon also gives "8000".
    STRING word = name.Token(1, " ");
    int32_t colon = word.Pos(":");
    if (colon < 0) return STRING("8000");
    return word.Substr(colon + 1);
}

// Returns the format word without its rate, so "SOUND WAV16:16000" gives "WAV16".
STRING WordOf(STRING const& name) {
    STRING word = name.Token(1, " ");
    int32_t colon = word.Pos(":");
    return colon < 0 ? word : word.Left(colon);
}

plat::AudioKind KindOfWord(STRING const& word) {
    // BASE and WAV16 share the 16-bit layout and both ask the reader for 16-bit PCM. STRICMP
    // returns 0 on a match regardless of case.
    if (!BINARY::STRICMP(word, "WAV16") || !BINARY::STRICMP(word, "BASE")) return plat::AudioKind::Pcm16;
    if (!BINARY::STRICMP(word, "WAV8")) return plat::AudioKind::Pcm8;
    if (!BINARY::STRICMP(word, "ALAW")) return plat::AudioKind::Alaw;
    if (!BINARY::STRICMP(word, "ULAW")) return plat::AudioKind::Ulaw;
    return plat::AudioKind::Other;
}

// Other gives null, which SoundFromFile takes as a sample format it does not keep.
char const* WordOfKind(plat::AudioKind kind) {
    switch (kind) {
    case plat::AudioKind::Pcm16: return "WAV16";
    case plat::AudioKind::Pcm8: return "WAV8";
    case plat::AudioKind::Alaw: return "ALAW";
    case plat::AudioKind::Ulaw: return "ULAW";
    case plat::AudioKind::Other: break;
    }
    return nullptr;
}

// Appends the first channel of an opened file to the sound's data; G.711
// bytes are stored bit-reversed.
bool AppendFrames(plat::AudioFileReader& reader, BASESOUND& sound, char const* file) {
    // Only mono and stereo are accepted; for stereo, each frame holds both channels and only the
    // first unit of each frame is copied.
    auto const& info = reader.Info();
    if (info.channels < 1 || info.channels > 2) {
        LOGIT("BASESOUND::Load %s has %d channels, refused\n", file, info.channels);
        return false;
    }
    std::vector<uint8_t> raw;
    if (!reader.ReadAll(raw)) {
        LOGIT("BASESOUND::Load %s: %s\n", file, reader.Error().c_str());
        return false;
    }
    // 16-bit PCM has two bytes per sample, every other accepted kind one. A stereo 16-bit file has
    // 4-byte frames, so 1000 bytes give 250 frames and 500 mono bytes, and a trailing partial
    // frame is ignored.
    size_t unit = info.kind == plat::AudioKind::Pcm16 ? 2 : 1;
    size_t frame = unit * static_cast<size_t>(info.channels);
    size_t frames = raw.size() / frame;
    // The appended bytes, together with what data already holds, must fit in the int32_t length of
    // a BINARY.
    if (frames * unit > static_cast<size_t>(INT32_MAX - sound.data.Length())) {
        LOGIT("BASESOUND::Load %s is too long\n", file);
        return false;
    }
    std::vector<uint8_t> mono(frames * unit);
    // Only G.711 bytes are flipped into the stored bit order; PCM bytes pass through unchanged.
    bool reverse = info.kind == plat::AudioKind::Alaw || info.kind == plat::AudioKind::Ulaw;
    for (size_t f = 0; f < frames; f++) {
        for (size_t b = 0; b < unit; b++) {
            uint8_t v = raw[f * frame + b];
            mono[f * unit + b] = reverse ? kBitReverse[v] : v;
        }
    }
    sound.data.Append(reinterpret_cast<char const*>(mono.data()), static_cast<int32_t>(mono.size()));
    return true;
}

} // namespace

// --- ABSTRACT -------------------------------------------------------------

ABSTRACT::ABSTRACT(char const* d, int32_t len, char const* n, int32_t blocksize)
    : name(n ? n : ""), data(blocksize < 1 ? 96 : blocksize, STRINGFLAG_DYNABLOCK) {
    // A null pointer or a length of 0 or less leaves data empty; a blocksize below 1 becomes 96.
    if (d && len > 0) data.Append(d, len);
}

ABSTRACT::ABSTRACT(char const* n, int32_t blocksize)
    : name(n ? n : ""), data(blocksize < 1 ? 96 : blocksize, STRINGFLAG_DYNABLOCK) {}

ABSTRACT::ABSTRACT(ABSTRACT const& other) = default;

// Self-assignment is skipped; name and data are copied one by one.
ABSTRACT& ABSTRACT::operator=(ABSTRACT const& other) {
    if (this != &other) {
        name = other.name;
        data = other.data;
    }
    return *this;
}

ABSTRACT::~ABSTRACT() = default;

// --- BASESOUND ------------------------------------------------------------

unsigned char const BASESOUND::BitReverse[256] = {
#define R4(i) kBitReverse[i], kBitReverse[i + 1], kBitReverse[i + 2], kBitReverse[i + 3]
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};

BASESOUND::BASESOUND(char const* d, int32_t len, char const* format, int32_t blocksize)
    : ABSTRACT(d, len, format, blocksize) {}

BASESOUND::BASESOUND(char const* format, int32_t blocksize) : ABSTRACT(format, blocksize) {}

// The copy takes the other's bytes and name but uses the default block size, not the other's.
BASESOUND::BASESOUND(BASESOUND const& other)
    : ABSTRACT(other.data.Buffer, other.data.Length(), other.name, DEFAULTBLOCK) {}

BASESOUND::~BASESOUND() = default;

// Only the rate is taken from other: word "WAV8" with other "SOUND BASE:16000" gives "SOUND
// WAV8:16000".
STRING BASESOUND::NameWithRateOf(char const* word, STRING const& other) const {
    STRING n("SOUND ");
    n.Append(word);
    n.Append(":");
    n.Append(RateText(other));
    return n;
}

int BASESOUND::GetSamplingRate() const {
    // An empty name gives 8000; any other name has its rate text converted through STRING's int
    // conversion.
    if (name.IsEmpty()) return 8000;
    return static_cast<int>(RateText(name));
}

STRING BASESOUND::GetFileExtension() const {
    // BASESOUND has no file extension of its own, so calling this asserts and returns an empty
    // STRING.
    ASSERTMSG(false, "FALSE");
    return STRING();
}

void BASESOUND::FromBase(BASESOUND const& base) {
    name = base.name;
    data = base.data;
}

// Keeps the bytes and rate and renames the format word to BASE; subclasses with other layouts
// override this to convert the bytes.
BASESOUND BASESOUND::ToBase() const {
    return BASESOUND(data.Buffer, data.Length(), NameWithRateOf("BASE", name), DEFAULTBLOCK);
}

void BASESOUND::Resample(int rate) {
    // Works on 16-bit samples whatever the format word. A target or source rate below 1 is refused
    // with a log line and leaves the sound unchanged.
    int from = GetSamplingRate();
    if (rate < 1 || from < 1) {
        LOGIT("BASESOUND::Resample from %d to %d refused\n", from, rate);
        return;
    }
    int64_t n = Samples16();
    int64_t count = n * rate / from; // 64 bits: long sounds at high rates overflow 32
    // The result's byte count, 2 * count, must fit in int32_t.
    if (count > INT32_MAX / 2) {
        LOGIT("BASESOUND::Resample result too long (%lld samples)\n", static_cast<long long>(count));
        return;
    }
    BINARY out(DEFAULTBLOCK, STRINGFLAG_DYNABLOCK);
    if (count > 0 && n > 0) {
        out.Make(static_cast<int32_t>(count * 2));
        // Sample 0 is copied as it is. Output i then lies at source position x = i * from / rate
        // and is interpolated between samples j and j + 1: from 8000 to 16000, output 3 lies at
        // 1.5, halfway between samples 1 and 2.
        int32_t made = 1;
        Put16(out.Buffer, 0, Sample16(data, 0));
        for (int64_t i = 1; i < count; i++) {
            double x = static_cast<double>(i) * from / rate;
            auto j = static_cast<int64_t>(x);
            // A position whose right neighbour is past the end stops the loop, so the result can
            // be a few samples short of count; Cut trims the buffer to the samples made.
            if (j + 1 >= n) break;
            int a = Sample16(data, static_cast<int32_t>(j));
            int b = Sample16(data, static_cast<int32_t>(j + 1));
            Put16(out.Buffer, made++, static_cast<int16_t>(a + static_cast<int>((b - a) * (x - j))));
        }
        out.Cut(made * 2);
    }
    // Even when nothing was made (an empty sound or count 0), data becomes empty and the name
    // takes the new rate.
    data = out;
    name = "SOUND BASE:";
    name.Append(STRING(rate));
}

void BASESOUND::ApplyVolume(int percent) {
    // Squaring makes 50 percent a factor of 0.25; a percent above 100 raises samples, and Clamp16
    // keeps them within 16 bits.
    double f = percent / 100.0;
    f *= f;
    int32_t n = Samples16();
    for (int32_t i = 0; i < n; i++) Put16(data.Buffer, i, Clamp16(std::trunc(Sample16(data, i) * f)));
}

void BASESOUND::SetMaxVolume(signed char boost) {
    // The peak scan stops once it reaches 28000, and a silent sound is left alone. The factor is
    // an integer: a peak of 10000 gives 2 (3 with boost), and any peak above 14000 gives 1 (2 with
    // boost). Results are clamped to plus or minus 28000.
    constexpr int kPeak = 28000;
    int32_t n = Samples16();
    int peak = 0;
    for (int32_t i = 0; i < n && peak < kPeak; i++) peak = std::max(peak, std::abs(int(Sample16(data, i))));
    peak = std::min(peak, kPeak);
    if (peak == 0) return;
    int factor = kPeak / peak + (boost ? 1 : 0);
    for (int32_t i = 0; i < n; i++)
        Put16(data.Buffer, i, static_cast<int16_t>(std::clamp(Sample16(data, i) * factor, -kPeak, kPeak)));
}

// The mu-law pair codes directly on plain codes; the A-law pair goes through the tables, which
// include the bit reversal of stored bytes.
unsigned char BASESOUND::Wav16ToUlaw(int16_t sample) { return UlawEncode(sample); }
int16_t BASESOUND::UlawToWav16(unsigned char code) { return UlawDecode(code); }
unsigned char BASESOUND::Wav16ToAlaw(int16_t sample) { return EncodeSound().alaw[static_cast<uint16_t>(sample)]; }
int16_t BASESOUND::AlawToWav16(unsigned char stored) { return kDecode.alaw[stored]; }

bool BASESOUND::Load(char const* file) {
    // The name decides what the file must hold: the format word picks the sample kind and
    // GetSamplingRate the rate, and a mismatch in either is refused with a log line. On success
    // the samples are appended to data's existing bytes.
    plat::AudioKind want = KindOfWord(WordOf(name));
    if (want == plat::AudioKind::Other) {
        LOGIT("BASESOUND::Load unknown format '%s'\n", name.Buf());
        return false;
    }
    plat::AudioFileReader reader;
    if (!file || !reader.Open(file)) {
        LOGIT("BASESOUND::Load cannot open %s: %s\n", file ? file : "(null)", reader.Error().c_str());
        return false;
    }
    if (reader.Info().kind != want) {
        LOGIT("BASESOUND::Load %s does not hold %s samples\n", file, WordOf(name).Buf());
        return false;
    }
    // Samples at another rate would play at the wrong speed: refuse them.
    if (reader.Info().rate != GetSamplingRate()) {
        LOGIT("BASESOUND::Load %s has %d Hz, not %d Hz\n", file, reader.Info().rate, GetSamplingRate());
        return false;
    }
    return AppendFrames(reader, *this, file);
}

bool BASESOUND::Save(char const* file) const {
    plat::AudioKind kind = KindOfWord(WordOf(name));
    if (!file || kind == plat::AudioKind::Other) {
        LOGIT("BASESOUND::Save '%s' cannot be saved\n", name.Buf());
        return false;
    }
    auto const* p = reinterpret_cast<uint8_t const*>(data.Buffer);
    size_t len = static_cast<size_t>(data.Length());
    std::vector<uint8_t> plain;
    // Stored G.711 bytes are flipped back into plain bit order in a copy; the sound's own data is
    // not changed.
    if (kind == plat::AudioKind::Alaw || kind == plat::AudioKind::Ulaw) {
        plain.resize(len);
        for (size_t i = 0; i < len; i++) plain[i] = kBitReverse[p[i]];
        p = plain.data();
    }
    std::string error;
    // The file takes its rate from the name; len counts bytes, which kind turns into samples.
    if (!plat::WriteWaveFile(file, kind, GetSamplingRate(), p, len, &error)) {
        LOGIT("BASESOUND::Save %s: %s\n", file, error.c_str());
        return false;
    }
    return true;
}

// --- WAV16SOUND -------------------------------------------------------------

WAV16SOUND::WAV16SOUND(char const* d, int32_t len, char const* format, int32_t blocksize)
    : BASESOUND(d, len, format, blocksize) {}
WAV16SOUND::WAV16SOUND(char const* format, int32_t blocksize) : BASESOUND(format, blocksize) {}
STRING WAV16SOUND::GetFileExtension() const { return STRING("wav16"); }

void WAV16SOUND::FromBase(BASESOUND const& base) {
    data = base.data;
    name = NameWithRateOf("WAV16", base.name);
}

BASESOUND WAV16SOUND::ToBase() const { return BASESOUND::ToBase(); }

// --- WAV8SOUND --------------------------------------------------------------

WAV8SOUND::WAV8SOUND(char const* d, int32_t len, char const* format, int32_t blocksize)
    : BASESOUND(d, len, format, blocksize) {}
WAV8SOUND::WAV8SOUND(char const* format, int32_t blocksize) : BASESOUND(format, blocksize) {}
STRING WAV8SOUND::GetFileExtension() const { return STRING("wav8"); }

void WAV8SOUND::FromBase(BASESOUND const& base) {
    // Converting a sound into itself runs on a copy, because data.Make below would otherwise
    // overwrite the 16-bit source while it is read.
    int32_t n = base.data.Length() / 2;
    if (&base == this) {
        BASESOUND copy(base);
        FromBase(copy);
        return;
    }
    data.Make(n);
    char* out = data.Buffer;
    // Dividing by 256 truncates toward zero and adding 128 shifts to unsigned: -32768 gives 0, -1
    // and 0 give 128, and 32767 gives 255.
    for (int32_t i = 0; i < n; i++) out[i] = static_cast<char>(Sample16(base.data, i) / 256 + 128);
    name = NameWithRateOf("WAV8", base.name);
}

// Inverse of FromBase with the low 8 bits lost: byte 255 becomes 32512, 128 becomes 0 and 0
// becomes -32768.
BASESOUND WAV8SOUND::ToBase() const {
    int32_t n = data.Length();
    BASESOUND base("", DEFAULTBLOCK);
    base.data.Make(n * 2);
    for (int32_t i = 0; i < n; i++)
        Put16(base.data.Buffer, i, static_cast<int16_t>((static_cast<uint8_t>(data.Buffer[i]) - 128) * 256));
    base.name = NameWithRateOf("BASE", name);
    return base;
}

// Resampling 8-bit data asserts and leaves the sound as it is.
void WAV8SOUND::Resample(int) { ASSERTMSG(false, "FALSE"); }

// --- ULAWSOUND and ALAWSOUND --------------------------------------------------

namespace {

// 16-bit samples of `base` to stored G.711 bytes in `data`.
void EncodeG711(BINARY& data, BINARY const& base, std::vector<unsigned char> const& table) {
    // When data and base are the same BINARY, the source is copied first, since Make would
    // overwrite it before it is read.
    int32_t n = base.Length() / 2;
    if (&data == &base) {
        BINARY copy(base);
        EncodeG711(data, copy, table);
        return;
    }
    data.Make(n);
    char* out = data.Buffer;
    char const* in = base.Buffer;
    for (int32_t i = 0; i < n; i++) {
        int16_t v;
        std::memcpy(&v, in + 2 * static_cast<size_t>(i), 2);
        // The sample's bit pattern as uint16_t indexes the 65536-entry table directly.
        out[i] = static_cast<char>(table[static_cast<uint16_t>(v)]);
    }
}

// Stored G.711 bytes to 16-bit samples.
void DecodeG711(BINARY& base, BINARY const& data, std::array<int16_t, 256> const& table) {
    // Each stored byte becomes one 16-bit sample, so n bytes give 2 * n bytes of output.
    int32_t n = data.Length();
    base.Make(n * 2);
    char* out = base.Buffer;
    char const* in = data.Buffer;
    for (int32_t i = 0; i < n; i++) Put16(out, i, table[static_cast<uint8_t>(in[i])]);
}

} // namespace

ULAWSOUND::ULAWSOUND(char const* d, int32_t len, char const* format, int32_t blocksize)
    : BASESOUND(d, len, format, blocksize) {}
ULAWSOUND::ULAWSOUND(char const* format, int32_t blocksize) : BASESOUND(format, blocksize) {}
STRING ULAWSOUND::GetFileExtension() const { return STRING("ulaw"); }

void ULAWSOUND::FromBase(BASESOUND const& base) {
    // Encodes the base samples and keeps the base's rate under the ULAW word.
    EncodeG711(data, base.data, EncodeSound().ulaw);
    name = NameWithRateOf("ULAW", base.name);
}

BASESOUND ULAWSOUND::ToBase() const {
    BASESOUND base(NameWithRateOf("BASE", name), DEFAULTBLOCK);
    DecodeG711(base.data, data, kDecode.ulaw);
    return base;
}

// Resampling G.711 data asserts and leaves the sound as it is; ALAWSOUND does the same.
void ULAWSOUND::Resample(int) { ASSERTMSG(false, "FALSE"); }

ALAWSOUND::ALAWSOUND(char const* d, int32_t len, char const* format, int32_t blocksize)
    : BASESOUND(d, len, format, blocksize) {}
ALAWSOUND::ALAWSOUND(char const* format, int32_t blocksize) : BASESOUND(format, blocksize) {}
STRING ALAWSOUND::GetFileExtension() const { return STRING("alaw"); }

void ALAWSOUND::FromBase(BASESOUND const& base) {
    EncodeG711(data, base.data, EncodeSound().alaw);
    name = NameWithRateOf("ALAW", base.name);
}

BASESOUND ALAWSOUND::ToBase() const {
    BASESOUND base(NameWithRateOf("BASE", name), DEFAULTBLOCK);
    DecodeG711(base.data, data, kDecode.alaw);
    return base;
}

void ALAWSOUND::Resample(int) { ASSERTMSG(false, "FALSE"); }

// --- factories ----------------------------------------------------------------

BASESOUND* SoundFromName(char const* format) {
    // A text whose first word is not "SOUND" asserts and gives null, as does an unknown format
    // word below.
    STRING text(format ? format : "");
    if (text.Token(0, " ") != "SOUND") {
        AssertMsg(0, "STRING(format).Word(0)==\"SOUND\"", __FILE__, __LINE__, text.Buf());
        return nullptr;
    }
    STRING word = WordOf(text);
    BASESOUND* sound = nullptr;
    // The whole text, rate included, becomes the new sound's name.
    if (!BINARY::STRICMP(word, "ALAW"))
        sound = new ALAWSOUND(text, BASESOUND::DEFAULTBLOCK);
    else if (!BINARY::STRICMP(word, "ULAW"))
        sound = new ULAWSOUND(text, BASESOUND::DEFAULTBLOCK);
    else if (!BINARY::STRICMP(word, "BASE"))
        sound = new BASESOUND(text, BASESOUND::DEFAULTBLOCK);
    else if (!BINARY::STRICMP(word, "WAV16"))
        sound = new WAV16SOUND(text, BASESOUND::DEFAULTBLOCK);
    else if (!BINARY::STRICMP(word, "WAV8"))
        sound = new WAV8SOUND(text, BASESOUND::DEFAULTBLOCK);
    if (!sound) AssertMsg(0, "pReturnSound", __FILE__, __LINE__, word.Buf());
    return sound;
}

BASESOUND* SoundFromFile(char const* path) {
    plat::AudioFileReader reader;
    if (!path || !reader.Open(path)) {
        LOGIT("SoundFromFile cannot open %s: %s\n", path ? path : "(null)", reader.Error().c_str());
        return nullptr;
    }
    // The format comes from the file: a sound of the file's kind and rate is made and then filled,
    // and if filling fails the sound is deleted and null is returned.
    char const* word = WordOfKind(reader.Info().kind);
    if (!word || reader.Info().rate < 1) {
        LOGIT("SoundFromFile %s: sample format not kept\n", path);
        return nullptr;
    }
    STRING format;
    // For an 8000 Hz A-law file this gives "SOUND ALAW:8000".
    format.Format("SOUND %s:%d", word, reader.Info().rate);
    BASESOUND* sound = SoundFromName(format);
    if (sound && !AppendFrames(reader, *sound, path)) {
        delete sound;
        return nullptr;
    }
    return sound;
}
