// libFuzzer entry for sound files: any bytes, read as a file, give a sound
// or nothing, never a crash or an assertion; what is read holds whole
// samples and converts to the base format and back.
#include "tests/fuzz/fuzzcheck.h"
#include "velmot/channels/sounds.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string const& FilePath()
{
    static std::string path = [] {
        char folder[] = "/tmp/fuzz-sounds-XXXXXX";
        Check(mkdtemp(folder) != nullptr);
        return std::string(folder) + "/in.wav";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::string const& path = FilePath();
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);

    std::unique_ptr<BASESOUND> sound(SoundFromFile(path.c_str()));
    if (sound) {
        Check(sound->GetSamplingRate() > 0);
        BASESOUND base = sound->ToBase();
        std::unique_ptr<BASESOUND> back(SoundFromName(sound->name));
        Check(back != nullptr);
        back->FromBase(base);
        Check(back->data.Length() == sound->data.Length());
    }
    WAV16SOUND wav16("SOUND WAV16:8000");
    wav16.Load(path.c_str());
    Check(wav16.data.Length() % 2 == 0);
    return 0;
}
