#pragma once
// The ALSA handles this folder keeps, each freeing itself, and ALSA's error
// codes turned into texts. Included only by the ALSA implementation files.

#include <alsa/asoundlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace tavrelo::platform::audio::alsa {

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const noexcept { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const noexcept { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const noexcept { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

struct CtlCloser {
    void operator()(snd_ctl_t* ctl) const noexcept { snd_ctl_close(ctl); }
};
using Ctl = std::unique_ptr<snd_ctl_t, CtlCloser>;

// ALSA prints its own diagnostics on standard error; every failure that
// matters comes back to us as an error code, so they are silenced once.
void quiet_alsa_diagnostics() noexcept;

// "snd_pcm_open: Device or resource busy".
inline std::string error_text(std::string_view call, int err) {
    std::string text(call);
    text += ": ";
    text += snd_strerror(err);
    return text;
}

// A fresh parameter set, or null when ALSA is out of memory.
inline HwParams new_hw_params() {
    snd_pcm_hw_params_t* p = nullptr;
    if (snd_pcm_hw_params_malloc(&p) < 0) return nullptr;
    return HwParams(p);
}

// Opens `name` for playback. Answers the negative errno on failure.
inline int open_pcm(Pcm& out, const std::string& name, int mode) {
    quiet_alsa_diagnostics();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode);
    if (err < 0) return err;
    out.reset(pcm);
    return 0;
}

// `plug:"name"`, or empty when the name cannot be quoted safely.
inline std::string plug_route(const std::string& name) {
    if (name.find_first_of("\"\\'\n") != std::string::npos) return {};
    return "plug:\"" + name + "\"";
}

}  // namespace tavrelo::platform::audio::alsa
