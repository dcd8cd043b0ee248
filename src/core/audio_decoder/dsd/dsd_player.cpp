/*
 * Runs one track from DSD bytes to device samples: each block is converted to one PCM plane per
 * channel, interleaved, resampled, remixed if the channel counts differ, and pushed into the ring.
 * Control comes from outside through shared atomics, which are read at the top of every pass and
 * again while waiting for room in the ring. A seek moves the reader first, then resets the filter
 * and the resampler, then asks for the ring to be flushed, so that old and new audio do not mix.
 */
#include "core/audio_decoder/dsd/dsd_player.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/audio_decoder/dsd/dsd_converter.hpp"
#include "core/audio_player/audio_utils.hpp"
#include "core/audio_resampler/resampler.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_decoder::dsd {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_decoder::dsd::dsd_player";
using namespace std::chrono_literals;
using audio_player::kNoSeekRequest;

// The negated test also catches NaN. The upper bound is 2^64, from which the cast would be
// undefined behaviour.
std::uint64_t saturated_frames(double frames) {
    if (!(frames > 0)) return 0;
    if (frames >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

}  // namespace

std::optional<DsdError> dsd_playback_thread_main(DsdThreadJob job) {
    DsdDecoder& decoder = *job.decoder;
    const std::uint32_t dsd_rate = decoder.sample_rate();
    const unsigned channels = decoder.channels();
    const auto profile_byte = static_cast<std::uint8_t>(job.profile);
    const std::uint32_t pcm_rate = intermediate_rate(dsd_rate, profile_byte);
    LOG_DEBUG(kTarget, "🧵 DSD playback démarré ({} ch, DSD {} Hz → PCM {} Hz → device {} Hz × {} ch, profile {})",
              channels, dsd_rate, pcm_rate, job.output_rate, job.output_channels,
              audio_player::profile_name(job.profile));

    // An optional lets the constructor's exception be caught here while the converter itself
    // outlives the try block.
    std::optional<Dsd2PcmConverter> converter;
    try {
        converter.emplace(dsd_rate, pcm_rate, channels, group_count_for(profile_byte));
    } catch (const std::invalid_argument& e) {
        return DsdError::invalid_config(e.what());
    }
    std::unique_ptr<audio_resampler::AudioResampler> resampler;
    try {
        resampler = audio_resampler::create_resampler(pcm_rate, job.output_rate, channels, job.profile);
    } catch (const std::exception& e) {
        return DsdError::invalid_config(e.what());
    }

    std::vector<std::vector<float>> planes(channels);
    std::vector<float> interleaved;
    std::vector<float> remixed;
    auto& states = converter->channel_states();
    // Samples at the output rate, in the source layout, into the ring: a
    // stop or a new seek drops what is not in yet.
    auto deliver = [&](const std::vector<float>& at_rate) {
        const std::vector<float>* samples = &at_rate;
        if (job.output_channels != channels) {
            remixed = audio_player::remix_channels(at_rate, channels, job.output_channels);
            samples = &remixed;
        }
        std::span<const float> rest(*samples);
        while (!rest.empty()) {
            // Checked before every push, so a full ring cannot hold up a stop or a seek. The
            // request is only looked at here; the main loop takes it.
            if (job.stop_requested->load() || job.seek_request->load() != kNoSeekRequest) break;
            std::size_t pushed = job.producer.push(rest);
            // The ring may accept only part of the span. When it is full the thread sleeps for a
            // millisecond instead of spinning.
            if (pushed == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            rest = rest.subspan(pushed);
        }
    };
    for (;;) {
        if (job.stop_requested->load()) {
            LOG_DEBUG(kTarget, "DSD: stop détecté");
            break;
        }
        // The exchange takes and clears the request in one step, so a newer one stored while this
        // seek runs is kept for the next pass.
        if (std::uint64_t request = job.seek_request->exchange(kNoSeekRequest); request != kNoSeekRequest) {
            // The cell carries the seconds as the bit pattern of a double, which can therefore be
            // NaN or out of range. With a duration of 200, a request for 250 becomes 200 and one
            // for -3 becomes 0.
            double t = std::bit_cast<double>(request);
            if (std::isnan(t)) t = 0;
            t = std::min(std::max(t, 0.0), std::max(job.duration, 0.0));
            try {
                // Comes first: if it throws, the converter, the resampler and the frame counter
                // are untouched and reading goes on.
                double reached = decoder.seek(t);
                converter->reset();
                if (resampler) audio_resampler::reset_resampler(*resampler);
                // Counts from the time reached, not the time asked for, because the reader lands
                // on a block boundary. At 48000 Hz, 1.5 s gives 72000 frames.
                job.frames_played->store(saturated_frames(std::trunc(static_cast<double>(job.output_rate) * reached)));
                job.flush_requested->store(true);
                const auto since = std::chrono::steady_clock::now();
                // Waits for the flag to be lowered elsewhere. After 80 ms it is lowered here, so
                // that a consumer that does not respond cannot block the thread.
                while (job.flush_requested->load()) {
                    if (std::chrono::steady_clock::now() - since > 80ms) {
                        job.flush_requested->store(false);
                        break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                LOG_DEBUG(kTarget, "DSD seek à {:.1f}s", reached);
            } catch (const DsdError& e) {
                LOG_ERROR(kTarget, "DSD seek failed: {}", e.debug());
            }
            continue;
        }

        std::optional<DsdBlock> block;
        try {
            block = decoder.read_block();
        } catch (const DsdError& e) {
            return e;  // what was pushed so far still plays
        }
        if (!block) {
            LOG_DEBUG(kTarget, "DSD: fin du fichier");
            // The resampler holds up to one whole input chunk (about 1.5 s in
            // the minimal profile): without its tail the end of every track,
            // and all of a short one, would be lost.
            if (resampler) deliver(audio_resampler::flush_resampler(*resampler));
            break;
        }
        // convert_channel appends, so each plane must be emptied first; clearing keeps its
        // capacity for the next block.
        for (auto& plane : planes) plane.clear();
        // The channels can run in parallel without locks: each has its own state, input bytes and
        // output plane, and the converter is const here.
        if (channels >= 3) {
            tbb::parallel_for(0U, channels, [&](unsigned c) { converter->convert_channel(states[c], (*block)[c], planes[c]); });
        } else {
            for (unsigned c = 0; c < channels; ++c) converter->convert_channel(states[c], (*block)[c], planes[c]);
        }
        // The first plane speaks for all of them, since the channels of a block have one length
        // and their states advance and reset together.
        const std::size_t frames = planes[0].size();
        interleaved.resize(frames * channels);
        for (std::size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = planes[c][i];

        if (resampler) deliver(audio_resampler::resample_block(*resampler, interleaved));
        else deliver(interleaved);
    }
    LOG_DEBUG(kTarget, "🧵 DSD playback thread terminé");
    return std::nullopt;
}

}  // namespace tavrelo::core::audio_decoder::dsd
