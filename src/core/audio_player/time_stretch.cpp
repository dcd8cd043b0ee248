/*
 * Fills output blocks with a track's samples, changing the speed without changing the pitch.
 * TrackRenderer::process is the entry: it answers pauses and flushes first, then either copies
 * samples straight through or runs stretch_step until enough output is queued, and applies the
 * volume last. Both ways draw input through read_track_samples, which reads the ring or the
 * decoded track in memory and advances the position. The FIFOs, overlap and fade belong to the
 * renderer and have no lock; exchange with other threads goes through the shared player and track
 * cells.
 */
#include "core/audio_player/time_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <shared_mutex>

#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::uint64_t kLeaveStretchFade = 1024;

void zeros(std::span<float> out) noexcept { std::fill(out.begin(), out.end(), 0.0F); }

}  // namespace

void set_playback_speed(float speed) noexcept {
    if (std::isnan(speed)) speed = 1.0F;
    the_player().settings.speed.store(std::clamp(speed, 0.5F, 3.0F));
}

float playback_speed() noexcept { return the_player().settings.speed.load(); }

// At 48000 Hz the window is 2 * 1008 = 2016 frames, the hop 1008 and the search range 480.
// Doubling a whole number keeps the window even, so the hop is exactly half of it; very low rates
// fall back to 256 and 32.
StretchGeometry stretch_geometry(std::uint32_t rate) noexcept {
    StretchGeometry g;
    std::size_t window = 2 * static_cast<std::size_t>(std::floor(static_cast<double>(rate) * 42.0 / 2000.0));
    g.window_len = window < 257 ? 256 : window;
    g.hop = g.window_len / 2;
    std::size_t search = rate / 100;
    g.search_range = search < 33 ? 32 : search;
    return g;
}

TrackRenderer::TrackRenderer(RingConsumer consumer, OutputPlayerCells player, TrackCells track, std::uint32_t rate,
                             std::uint16_t channels)
    : consumer_(std::move(consumer)), player_(std::move(player)), track_(std::move(track)),
      channels_(std::max<std::uint16_t>(channels, 1)), geometry_(stretch_geometry(rate)) {
    const std::size_t L = geometry_.window_len;
    const std::size_t S = geometry_.search_range;
    const std::size_t c = channels_;
    window_.resize(L);
    // Dividing by L, not L - 1, makes the values at i and i + L / 2 add up to 1, so windows
    // overlapped by half keep the level constant.
    for (std::size_t i = 0; i < L; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                             static_cast<double>(L)));
    // Room is reserved up front to keep allocations out of rendering as far as possible. scratch_
    // has a fixed size and caps a single read in stretch_step.
    input_fifo_.reserve(16 * (S + L) * c);
    mono_fifo_.reserve(16 * (S + L));
    overlap_.assign(c * geometry_.hop, 0.0F);
    output_fifo_.reserve(4 * (S + L) * c);
    scratch_.assign(4 * (S + L) * c, 0.0F);
    // Starts one search range in, so that a search can reach back without passing the start of the
    // queue.
    analysis_pos_ = static_cast<double>(S);
}

// Clears the queues and the overlap but leaves the fade and stretching_ alone; callers set those
// themselves.
void TrackRenderer::reset_stretch() noexcept {
    input_fifo_.clear();
    mono_fifo_.clear();
    output_fifo_.clear();
    output_start_ = 0;
    std::fill(overlap_.begin(), overlap_.end(), 0.0F);
    analysis_pos_ = static_cast<double>(geometry_.search_range);
    has_previous_ = false;
    previous_start_ = 0;
}

// Answers how many real samples were written; the rest of the block is silence. buffer_read_index
// counts samples, whereas output_position counts frames.
std::size_t TrackRenderer::read_track_samples(std::span<float> out) noexcept {
    const std::size_t k = out.size();
    std::size_t read = 0;
    const bool memory = track_.full_buffer_active->load();
    if (!memory) {
        read = consumer_.pop(out);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(read), out.end(), 0.0F);
    } else {
        if (!track_.full_buffer_ready->load()) {
            zeros(out);
            return 0;
        }
        {
            std::shared_lock lock(track_.decoded_track->lock);
            const auto& all = track_.decoded_track->samples;
            const std::uint64_t at = track_.buffer_read_index->load();
            const std::uint64_t left = at < all.size() ? all.size() - at : 0;
            read = static_cast<std::size_t>(std::min<std::uint64_t>(k, left));
            std::copy_n(all.data() + at, read, out.data());
            track_.buffer_read_index->store(at + read);
        }
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(read), out.end(), 0.0F);
        // A short block at the end of a finished track is topped up from the next one. The
        // handover needs the exclusive lock, which is only tried so that rendering does not wait
        // for it; if it is taken, the rest stays silent and a later call can try again.
        if (read < k && track_.decoder_finished->load() && gapless_of(track_).enabled.load()) {
            std::unique_lock lock(track_.decoded_track->lock, std::try_to_lock);
            if (lock.owns_lock()) {
                auto& all = track_.decoded_track->samples;
                // The index is compared again because the samples may have changed between the two
                // locks. After a handover `all` is read from its start: with 1024 samples wanted
                // and 300 read, 724 come from there and the index becomes 724.
                if (track_.buffer_read_index->load() >= all.size() && gapless_handover(gapless_of(track_), all)) {
                    const std::size_t more = std::min(k - read, all.size());
                    std::copy_n(all.data(), more, out.data() + read);
                    track_.buffer_read_index->store(more);
                    read += more;
                }
            }
        }
    }
    if (read == 0) return 0;
    // While a flush is pending the position is left alone, since process may take its new place
    // from that cell.
    if (track_.flush_request->load()) return read;
    // In memory the position follows from the index, so it also restarts after a handover; sample
    // 96000 in stereo is frame 48000. The ring has no index, so its frames are added up.
    if (memory) track_.output_position->store(track_.buffer_read_index->load() / channels_);
    else track_.output_position->fetch_add(read / channels_);
    return read;
}

// Makes one hop of output from about speed * hop frames of input: at 48000 Hz and speed 1.5, 1512
// frames in give 1008 out. Answers false when input runs out; what was fetched stays queued and
// the position does not move.
bool TrackRenderer::stretch_step(double speed) noexcept {
    const std::size_t c = channels_;
    const std::size_t L = geometry_.window_len;
    const std::size_t H = geometry_.hop;
    const std::size_t S = geometry_.search_range;
    const double rounded = std::round(analysis_pos_);
    const std::size_t t = rounded > 0 ? static_cast<std::size_t>(rounded) : 0;
    // The last candidate starts at t + S and spans L frames, and the reference ends 2 * H after
    // the previous start. Both must be queued before the loops below index them.
    std::size_t needed = t + S + L + 1;
    if (has_previous_) needed = std::max(needed, previous_start_ + 2 * H + 1);
    while (input_fifo_.size() / c < needed) {
        const std::size_t want = std::min((needed - input_fifo_.size() / c) * c, scratch_.size());
        const std::size_t got = read_track_samples(std::span<float>(scratch_.data(), want));
        if (got == 0) return false;
        input_fifo_.insert(input_fifo_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(got));
        // Mixes only whole frames not mixed yet; samples of an incomplete frame wait for the next
        // read.
        for (std::size_t f = mono_fifo_.size(); f < input_fifo_.size() / c; ++f) {
            float sum = 0;
            for (std::size_t ch = 0; ch < c; ++ch) sum += input_fifo_[f * c + ch];
            mono_fifo_.push_back(sum / static_cast<float>(c));
        }
    }

    std::size_t b = t;
    if (has_previous_) {
        // The reference is what followed the previous hop in the input. The candidate most like it
        // continues the sound with the least break; comparing the mono mix shifts all channels
        // alike.
        const float* reference = mono_fifo_.data() + previous_start_ + H;
        float best = -3.4028235e38F;
        const std::size_t first = t > S ? t - S : 0;
        b = first;
        for (std::size_t k = first; k <= t + S; k += 2) {
            float score = 0;
            for (std::size_t j = 0; j < H; j += 2) score += mono_fifo_[k + j] * reference[j];
            // The strict comparison keeps the earliest of equal scores, so in silence the first
            // candidate is taken.
            if (score > best) {
                best = score;
                b = k;
            }
        }
    }

    // The rising half is added to the stored tail and sent out, then the falling half becomes the
    // new tail. The tail is read in full before it is overwritten.
    for (std::size_t i = 0; i < L; ++i) {
        const float w = window_[i];
        const float* frame = input_fifo_.data() + (b + i) * c;
        if (i < H) {
            for (std::size_t ch = 0; ch < c; ++ch) output_fifo_.push_back(frame[ch] * w + overlap_[i * c + ch]);
        } else {
            for (std::size_t ch = 0; ch < c; ++ch) overlap_[(i - H) * c + ch] = frame[ch] * w;
        }
    }
    has_previous_ = true;
    previous_start_ = b;
    // Advances from the nominal position, not from the chosen b, so search offsets do not pile up
    // and the average speed holds.
    analysis_pos_ += std::max(speed * static_cast<double>(H), 1.0);

    const double floor_pos = std::floor(analysis_pos_);
    const std::size_t lower = std::min(floor_pos > 0 ? static_cast<std::size_t>(floor_pos) : 0, b);
    // Keeps a search range before the earlier of the next position and b, so neither index falls
    // below zero after the shift. With S 480, b 3000 and a next position of 4512, 2520 frames go
    // and the two become 480 and 1992. Waiting for more than L frames makes the costly erases
    // rarer.
    const std::size_t cut = lower > S ? lower - S : 0;
    if (cut > L) {
        input_fifo_.erase(input_fifo_.begin(), input_fifo_.begin() + static_cast<std::ptrdiff_t>(cut * c));
        mono_fifo_.erase(mono_fifo_.begin(), mono_fifo_.begin() + static_cast<std::ptrdiff_t>(cut));
        analysis_pos_ -= static_cast<double>(cut);
        previous_start_ -= cut;
    }
    return true;
}

void TrackRenderer::process(std::span<float> out) noexcept {
    // Comes before the flush, so a request made during a pause stays pending until playback
    // resumes.
    if (player_.paused->load() || player_.stop_requested->load()) return zeros(out);
    if (track_.flush_request->load()) {
        consumer_.discard_for_flush();
        std::int64_t p = track_.position_override->load();
        std::uint64_t position = 0;
        // -1 means no target was given, and playback goes on from the current position; other
        // negative values count as 0.
        if (p != -1) {
            track_.position_override->store(-1);
            position = static_cast<std::uint64_t>(std::max<std::int64_t>(p, 0));
            track_.output_position->store(position);
        } else {
            position = track_.output_position->load();
        }
        track_.buffer_read_index->store(position * channels_);
        // Cleared after the position cells are written, so a thread that sees the request gone
        // also finds the new place.
        track_.flush_request->store(false);
        reset_stretch();
        fade_remaining_ = kCallbackFadeSamples;
        return zeros(out);
    }
    const float speed = playback_speed();
    // Speeds within 0.01 of normal, such as 1.005, bypass the stretcher.
    if (std::fabs(speed - 1.0F) < 0.01F) {
        if (stretching_) {
            stretching_ = false;
            reset_stretch();
            // Dropping the queues makes the sound jump, so a fade covers it; a longer one already
            // running is kept.
            fade_remaining_ = std::max(fade_remaining_, kLeaveStretchFade);
        }
        read_track_samples(out);
    } else {
        stretching_ = true;
        while (output_fifo_.size() - output_start_ < out.size()) {
            // Samples already played are removed before more are appended, which keeps the queue
            // from growing.
            if (output_start_ > 0) {
                output_fifo_.erase(output_fifo_.begin(), output_fifo_.begin() + static_cast<std::ptrdiff_t>(output_start_));
                output_start_ = 0;
            }
            if (!stretch_step(speed)) break;
        }
        const std::size_t held = output_fifo_.size() - output_start_;
        const std::size_t n = std::min(out.size(), held);
        std::copy_n(output_fifo_.data() + output_start_, n, out.data());
        output_start_ += n;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0F);
        if (output_start_ == output_fifo_.size()) {
            output_fifo_.clear();
            output_start_ = 0;
        }
    }
    // Volume is applied to the finished block, so a change also reaches samples that were
    // stretched earlier.
    apply_callback_gain(out, player_.volume->load(), fade_remaining_);
}

std::unique_ptr<TrackRenderer> new_track_renderer(RingConsumer consumer, OutputPlayerCells player, TrackCells track,
                                                  std::uint32_t rate, std::uint16_t channels) {
    return std::make_unique<TrackRenderer>(std::move(consumer), std::move(player), std::move(track), rate, channels);
}

std::unique_ptr<SharedOutputHandle> new_shared_output_handle(platform::audio::OutputDevice device,
                                                             platform::audio::StreamConfig config,
                                                             std::string device_name, RingConsumer consumer,
                                                             OutputPlayerCells player, TrackCells track,
                                                             std::uint16_t channels,
                                                             std::shared_ptr<SharedEngineState> engine,
                                                             SharedOutputWaits waits) {
    // The window and search lengths follow the stream's sample rate, so they cover the same time
    // on every device above the minimum sizes.
    auto renderer = new_track_renderer(std::move(consumer), std::move(player), std::move(track), config.sample_rate,
                                       channels);
    return std::make_unique<SharedOutputHandle>(std::move(device), std::move(renderer), config, std::move(device_name),
                                                std::move(engine), waits);
}

}  // namespace tavrelo::core::audio_player
