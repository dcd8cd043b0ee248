/*
 * Converts interleaved float blocks from one sample rate to another through libsoxr in chunks of
 * fixed size. resample_block splits the input into one pending buffer per channel, convert_chunk
 * turns each full chunk into interleaved output, and the remainder waits for the next block. Frame
 * counts of input and output run along, and flush_resampler uses them at the end of a stream to
 * push the remainder out with silence and trim the result to the expected length. reset_resampler
 * must come before an unrelated stream, as the pending samples, the counts and the converter's
 * state all carry over between calls.
 */
#include "core/audio_resampler/resampler.hpp"

#include <cmath>
#include <limits>

#include "helper/log/log.hpp"
#include "helper/soxr/soxr_converter.hpp"

namespace tavrelo::core::audio_resampler {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_resampler::resampler";
// Bounds the flush when the converter keeps returning too little to reach the expected length.
constexpr int kMaxFlushPasses = 16;

helper::soxr::Recipe recipe_for(AudioQualityProfile p) {
    switch (p) {
        case AudioQualityProfile::High: return helper::soxr::Recipe::VeryHigh;
        case AudioQualityProfile::Medium: return helper::soxr::Recipe::High;
        case AudioQualityProfile::Low: return helper::soxr::Recipe::Medium;
        case AudioQualityProfile::Minimal: break;
    }
    return helper::soxr::Recipe::Low;
}

}  // namespace

// Higher output rates get longer chunks. High at 96000 Hz gives 4096 × 2 = 8192 frames and 8
// sub-chunks, while at 88200 Hz the frames are the same but the sub-chunks are 4, as that switch
// starts at 96000.
ChunkPlan chunk_plan(AudioQualityProfile profile, std::uint32_t output_rate) noexcept {
    std::size_t base = 16384, sub_low = 1, sub_high = 1;
    switch (profile) {
        case AudioQualityProfile::High: base = 4096, sub_low = 4, sub_high = 8; break;
        case AudioQualityProfile::Medium: base = 8192, sub_low = 2, sub_high = 4; break;
        case AudioQualityProfile::Low: base = 16384, sub_low = 2, sub_high = 2; break;
        case AudioQualityProfile::Minimal: break;
    }
    const std::size_t scale = output_rate <= 48000 ? 1 : output_rate <= 96000 ? 2 : 4;
    return {base * scale, output_rate >= 96000 ? sub_high : sub_low};
}

AudioResampler::AudioResampler(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t channels,
                               AudioQualityProfile profile)
    : channels_(channels), input_rate_(input_rate), output_rate_(output_rate) {
    const auto plan = chunk_plan(profile, output_rate);
    chunk_frames_ = plan.chunk_frames;
    LOG_DEBUG(kTarget, "🔄 Resampler {} → {} | profile {} | chunk {} | sub {}", input_rate, output_rate,
              audio_player::profile_name(profile), plan.chunk_frames, plan.sub_chunks);
    try {
        converter_ = std::make_unique<helper::soxr::SoxrConverter>(input_rate, output_rate, channels, recipe_for(profile));
    } catch (const helper::soxr::SoxrError& e) {
        // Callers see one error type from construction, whatever the converter throws.
        throw ResamplerError(fmt::format("Erreur resampler: {}", e.what()));
    }
    // libsoxr aligns its output with its input: nothing to drop at the head.
    initial_delay_ = 0;
    // Stays 0 with this converter, so the head trimming in resample_block has nothing to do.
    delay_left_ = initial_delay_;
    pending_.resize(channels);
    for (auto& p : pending_) p.reserve(2 * chunk_frames_);
    // Room for one converted chunk plus 1024 frames that the converter may still hold from earlier
    // ones. From 44100 to 48000 Hz, 4096 frames become 4458.2, rounded up to 4459, which makes
    // 5483.
    const auto capacity = static_cast<std::size_t>(
        std::ceil(static_cast<double>(chunk_frames_) * output_rate / input_rate)) + 1024;
    out_planes_.assign(channels, std::vector<float>(capacity));
}

AudioResampler::~AudioResampler() = default;

// Appends one converted chunk to `out`. Each channel must hold at least chunk_frames_ frames from
// pending_start_ on, which the loop in resample_block checks before it calls.
void AudioResampler::convert_chunk(std::vector<float>& out) {
    std::vector<const float*> in(channels_);
    std::vector<float*> planes(channels_);
    for (std::size_t c = 0; c < channels_; ++c) in[c] = pending_[c].data() + pending_start_;
    const std::size_t capacity = out_planes_[0].size();
    std::size_t left = chunk_frames_;
    std::size_t read_total = 0;
    // libsoxr may hold back input when the output buffer is full; the chunk
    // goes in whole, over as many calls as it takes.
    for (int guard = 0; guard < 64; ++guard) {
        // Each pass writes from the start of the planes again, since the frames of the last pass
        // have already been copied to `out`.
        for (std::size_t c = 0; c < channels_; ++c) planes[c] = out_planes_[c].data();
        helper::soxr::ProcessResult r;
        try {
            r = converter_->process(in.data(), left, planes.data(), capacity);
        } catch (const helper::soxr::SoxrError& e) {
            LOG_ERROR(kTarget, "⚠️ Erreur resampling: {}", e.what());
            break;
        }
        const std::size_t at = out.size();
        out.resize(at + r.frames_written * channels_);
        float* o = out.data() + at;
        for (std::size_t f = 0; f < r.frames_written; ++f)
            for (std::size_t c = 0; c < channels_; ++c) *o++ = out_planes_[c][f];
        for (std::size_t c = 0; c < channels_; ++c) in[c] += r.frames_read;
        left -= r.frames_read;
        read_total += r.frames_read;
        // Taking all the input isn't enough to stop: a completely filled output buffer may mean
        // that more frames are waiting, so another pass collects them.
        if (left == 0 && r.frames_written < capacity) break;
        // No progress on either side ends the loop; more passes with the same input would bring
        // nothing.
        if (r.frames_read == 0 && r.frames_written == 0) break;
    }
    if (read_total != chunk_frames_)
        LOG_ERROR(kTarget, "⚠️ Frames lues ({}) != attendues ({})", read_total, chunk_frames_);
    // Moves on even after an error. The loop in resample_block ends only because each call uses up
    // a chunk.
    pending_start_ += chunk_frames_;
}

// May return nothing when no chunk is full yet. With chunks of 4096, a block of 10000 frames on
// empty buffers converts 8192 and leaves 1808 pending.
std::vector<float> resample_block(AudioResampler& r, std::span<const float> block) {
    const std::size_t ch = r.channels_;
    // Counts whole frames; samples of an incomplete last frame are not taken in.
    const std::size_t frames = block.size() / ch;
    r.frames_in_ += frames;
    for (std::size_t c = 0; c < ch; ++c) {
        auto& p = r.pending_[c];
        const std::size_t at = p.size();
        p.resize(at + frames);
        const float* s = block.data() + c;
        for (std::size_t f = 0; f < frames; ++f, s += ch) p[at + f] = *s;
    }
    std::vector<float> out;
    while (r.pending_[0].size() - r.pending_start_ >= r.chunk_frames_) r.convert_chunk(out);
    if (r.pending_start_ > 0) {
        // Removes the used frames once, after all chunks, so the remainder is moved a single time
        // per block.
        for (auto& p : r.pending_) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(r.pending_start_));
        r.pending_start_ = 0;
    }
    if (r.delay_left_ > 0) {
        const std::size_t d = std::min(out.size() / ch, r.delay_left_);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(d * ch));
        r.delay_left_ -= d;
    }
    r.frames_out_ += out.size() / ch;
    return out;
}

// Brings the state back to that after construction but keeps the converter and the buffers' memory
// for reuse.
void reset_resampler(AudioResampler& r) {
    for (auto& p : r.pending_) p.clear();
    r.pending_start_ = 0;
    r.converter_->reset();
    r.delay_left_ = r.initial_delay_;
    r.frames_in_ = 0;
    r.frames_out_ = 0;
}

std::vector<float> flush_resampler(AudioResampler& r) {
    // Worked out before the loop, because the silence added there also raises frames_in_. For
    // 100000 frames from 44100 to 48000 Hz it gives 108844.
    const double exact = std::round(static_cast<double>(r.frames_in_) * r.output_rate_ / r.input_rate_);
    // The negated test catches NaN as well as 0, and the upper bound avoids a conversion that
    // would be undefined for a double too large for 64 bits.
    const std::uint64_t expected = !(exact > 0) ? 0
                                   : exact >= 18446744073709551615.0
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : static_cast<std::uint64_t>(exact);
    std::vector<float> tail;
    for (int pass = 0; pass < kMaxFlushPasses && r.frames_out_ < expected; ++pass) {
        // Fills the pending frames up to exactly one chunk, so each pass converts one. It is at
        // least 1, as resample_block leaves less than a full chunk behind.
        const std::size_t missing = r.chunk_frames_ - (r.pending_[0].size() - r.pending_start_);
        std::vector<float> silence(missing * r.channels_, 0.0F);
        // The silence is counted as input, as any block is; the expected
        // length stays that of the real input.
        auto out = resample_block(r, silence);
        tail.insert(tail.end(), out.begin(), out.end());
    }
    // The last chunk is partly silence and usually overshoots. The cut is limited to this tail, as
    // frames returned by earlier calls can't be taken back.
    if (r.frames_out_ > expected) {
        const std::uint64_t surplus = std::min<std::uint64_t>(r.frames_out_ - expected, tail.size() / r.channels_);
        tail.resize(tail.size() - surplus * r.channels_);
        r.frames_out_ -= surplus;
    }
    return tail;
}

std::unique_ptr<AudioResampler> create_resampler(std::uint32_t input_rate, std::uint32_t output_rate,
                                                 std::size_t channels, AudioQualityProfile profile) {
    // Null means that the rates are equal and samples can pass unchanged, so callers must test for
    // it. Otherwise construction may throw ResamplerError.
    if (input_rate == output_rate) return nullptr;
    return std::make_unique<AudioResampler>(input_rate, output_rate, channels, profile);
}

}  // namespace tavrelo::core::audio_resampler
