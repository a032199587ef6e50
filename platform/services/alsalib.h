// The ALSA library, loaded when sound is first played, recorded or its
// devices listed: a program that never makes a sound does not load it (and
// its relocations) at every start.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace plat {

// The entry points the sound services use, each named as ALSA's own
// without its "snd_" prefix.
#define PLAT_ALSA_FUNCTIONS(X)                                                                              \
    X(card_next) X(ctl_open) X(ctl_close) X(ctl_card_info) X(ctl_card_info_sizeof) X(ctl_card_info_get_id) \
    X(ctl_card_info_get_name) X(ctl_pcm_next_device) X(ctl_pcm_info) X(lib_error_set_handler)              \
    X(pcm_open) X(pcm_close) X(pcm_drop) X(pcm_delay) X(pcm_prepare) X(pcm_start) X(pcm_wait)             \
    X(pcm_readi) X(pcm_writei) X(pcm_recover) X(pcm_set_params) X(pcm_hw_params) X(pcm_hw_params_sizeof) \
    X(pcm_hw_params_any) X(pcm_hw_params_get_period_size) X(pcm_hw_params_get_rate)                       \
    X(pcm_hw_params_set_access) X(pcm_hw_params_set_buffer_size_near) X(pcm_hw_params_set_channels)        \
    X(pcm_hw_params_set_format) X(pcm_hw_params_set_period_size_near) X(pcm_hw_params_set_rate_near)       \
    X(pcm_info_sizeof) X(pcm_info_get_name) X(pcm_info_set_device) X(pcm_info_set_stream)                 \
    X(pcm_info_set_subdevice) X(strerror)

struct AlsaLib {
#define PLAT_ALSA_MEMBER(name) decltype(&snd_##name) name = nullptr;
    PLAT_ALSA_FUNCTIONS(PLAT_ALSA_MEMBER)
#undef PLAT_ALSA_MEMBER
};

// The library with every entry point found, or null where it cannot be
// loaded (then there is no sound, as without a sound card). Loaded once,
// by the first caller of any thread; it stays for the whole process, with
// its error printer quieted (without a sound card ALSA prints its
// complaints to stderr).
AlsaLib const* Alsa();

// What a caller says when Alsa() is null.
std::string AlsaMissing();

} // namespace plat
