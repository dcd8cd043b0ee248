#include "core/audio_player/audio_utils.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace tavrelo::core::audio_player {

namespace {

// One converter per thread, rebuilt when the input format or channel count
// changes: building one per block would cost more than the conversion.
struct Converter {
    SwrContext* swr = nullptr;
    int format = -1;
    int channels = 0;
    ~Converter() { swr_free(&swr); }

    bool configure(int fmt, int ch) {
        if (swr && fmt == format && ch == channels) return true;
        swr_free(&swr);
        format = fmt;
        channels = ch;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, ch);
        // Same layout and rate on both sides: only the sample format changes.
        int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, 48000, &layout,
                                     static_cast<AVSampleFormat>(fmt), 48000, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || swr_init(swr) < 0) {
            swr_free(&swr);
            format = -1;
            return false;
        }
        return true;
    }
};

thread_local Converter t_converter;

}  // namespace

std::vector<float> to_interleaved_f32(const AVFrame& frame, std::size_t channels) {
    const int ch = frame.ch_layout.nb_channels;
    const int frames = frame.nb_samples;
    std::vector<float> out;
    if (ch <= 0 || frames <= 0) return out;
    out.reserve(static_cast<std::size_t>(frames) * std::max<std::size_t>(channels, 1));
    out.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(ch));
    if (frame.format == AV_SAMPLE_FMT_FLT) {
        std::memcpy(out.data(), frame.extended_data[0], out.size() * sizeof(float));
        return out;
    }
    if (!t_converter.configure(frame.format, ch)) return {};
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    int done = swr_convert(t_converter.swr, &dst, frames, const_cast<const std::uint8_t**>(frame.extended_data), frames);
    if (done < 0) return {};
    out.resize(static_cast<std::size_t>(done) * static_cast<std::size_t>(ch));
    return out;
}

void remix_channels(std::span<const float> source, std::size_t sc, std::span<float> destination, std::size_t dc) {
    if (sc == 0 || dc == 0) return;
    const std::size_t frames = std::min(source.size() / sc, destination.size() / dc);
    const float* s = source.data();
    float* d = destination.data();
    auto soften = [](float x, float factor) {
        x = x * factor;
        return x * -0.0025F + x;
    };
    for (std::size_t i = 0; i < frames; ++i, s += sc, d += dc) {
        if (sc == 1 && dc == 2) {
            d[0] = d[1] = s[0];
        } else if (sc == 2 && (dc == 6 || dc == 8)) {
            const float f = dc == 6 ? 0.97F : 0.95F;
            d[0] = s[0] * 0.48F;
            d[1] = s[1] * 0.48F;
            d[2] = soften((s[0] + s[1]) * 0.25F, f);
            d[3] = soften((s[0] + s[1]) * 0.12F, f);
            d[4] = soften(s[0] * 0.25F + s[1] * -0.05F, f);
            d[5] = soften(s[1] * 0.25F + s[0] * -0.05F, f);
            if (dc == 8) {
                d[6] = soften(s[0] * 0.2F, f);
                d[7] = soften(s[1] * 0.2F, f);
            }
        } else if (sc == 3 && dc == 2) {
            const float c = s[2] * 0.707F;
            d[0] = (s[0] + c) * 0.707F;
            d[1] = (s[1] + c) * 0.707F;
        } else if (sc == 4 && dc == 2) {
            d[0] = (s[0] + s[2] * 0.707F) * 0.707F;
            d[1] = (s[1] + s[3] * 0.707F) * 0.707F;
        } else if (sc == 5 && dc == 2) {
            const float c = s[2] * 0.707F;
            d[0] = (s[0] + c + s[3] * 0.707F) * 0.5F;
            d[1] = (s[4] * 0.707F + (s[1] + c)) * 0.5F;
        } else if (sc == 6 && dc == 2) {
            const float c = s[2] * 0.707F;
            const float l = s[3] * 0.5F;
            d[0] = (s[0] + c + s[4] * 0.707F + l) * 0.5F;
            d[1] = (l + (s[1] + c + s[5] * 0.707F)) * 0.5F;
        } else {
            const std::size_t n = std::min(sc, dc);
            std::memcpy(d, s, n * sizeof(float));
            for (std::size_t k = n; k < dc; ++k) d[k] = 0.0F;
        }
    }
}

std::vector<float> remix_channels(std::span<const float> source, std::size_t sc, std::size_t dc) {
    std::vector<float> out(sc ? source.size() / sc * dc : 0);
    remix_channels(source, sc, out, dc);
    return out;
}

}  // namespace tavrelo::core::audio_player
