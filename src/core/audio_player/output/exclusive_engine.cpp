#include "core/audio_player/output/exclusive_engine.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/output_gain.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/startup_timer.hpp"
#include "helper/log/log.hpp"
#include "platform/audio/exclusive_pcm.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output::wasapi_exclusive";
constexpr int kEventWaitMs = 100;
constexpr auto kIdleStop = std::chrono::seconds(4);  // more than 4 whole seconds
constexpr auto kOpenWait = std::chrono::seconds(3);
constexpr auto kOpenPoll = std::chrono::milliseconds(2);
constexpr auto kSlowFirstBuffer = std::chrono::milliseconds(500);
// A card whose calls have kept failing for this long is lost (unplugged,
// failing each write, or failing every few writes, as a capture on a full
// disk does): the track ends, within 2 s of the first failure. The failures
// keep on as long as each comes within kFailureGap of the one before; a
// card that then writes cleanly for longer has mended.
constexpr auto kLostAfter = std::chrono::milliseconds(1000);
constexpr auto kFailureGap = std::chrono::milliseconds(250);

struct ExclusiveSource {
    RingConsumer consumer;
    ExclusivePlayerCells player;
    TrackCells track;
    std::uint16_t track_channels = 2;
    ExclusiveOutputHandle::Shared shared;
};

struct SourceCell {
    std::mutex mutex;
    std::optional<ExclusiveSource> waiting;
    // Sources the render thread let go. They are freed by the play side (the
    // next attach, or the engine's end), so that the render thread frees nothing.
    std::array<std::optional<ExclusiveSource>, 4> given_up;
};

struct ExclusiveEngine {
    std::optional<std::string> device_name;
    std::shared_ptr<SourceCell> source_cell;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<ExclusiveEngineStatus> status;
    std::thread thread;
    NegotiatedFormat format;
};


void give_up(std::optional<ExclusiveSource>& source) {
    if (!source) return;
    source->shared.first_buffer_written->store(true);
    source.reset();
}

// Float samples to the card's layout. 24-bit values are rounded and
// clamped to the signed 24-bit range first.
std::int32_t to_24(float x) noexcept {
    float v = std::round(x * 8388608.0F);
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -8388608.0F, 8388607.0F);
    return static_cast<std::int32_t>(v);
}

// `order`, when not empty, says which track channel feeds each card channel.
void convert(const float* in, std::size_t n, audio::PcmSampleFormat format, const std::vector<std::uint16_t>& order,
             std::vector<std::byte>& out) {
    out.clear();
    auto put = [&out](std::uint32_t word, int bytes) {
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::byte>((word >> (8 * b)) & 0xFF));
    };
    const std::size_t channels = order.size();
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = channels == 0 ? j : j - j % channels + order[j % channels];
        switch (format) {
            case audio::PcmSampleFormat::S16: {
                float v = std::clamp(std::round(in[i] * 32768.0F), -32768.0F, 32767.0F);
                if (std::isnan(v)) v = 0;
                put(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 2);
                break;
            }
            case audio::PcmSampleFormat::S32:
                put(static_cast<std::uint32_t>(to_24(in[i])) << 8, 4);
                break;
            case audio::PcmSampleFormat::S24Packed:
                put(static_cast<std::uint32_t>(to_24(in[i])), 3);
                break;
            case audio::PcmSampleFormat::S24Low:
                put(static_cast<std::uint32_t>(to_24(in[i])), 4);
                break;
        }
    }
}

struct RenderError {
    ExclusiveOutputError error;
};

// The stream side of the engine: opened, run until stopped or idle, closed.
class RenderThread {
public:
    RenderThread(std::optional<std::string> name, std::shared_ptr<SourceCell> cell,
                 std::shared_ptr<std::atomic<bool>> stop, NegotiatedFormat format)
        : name_(std::move(name)), cell_(std::move(cell)), stop_(std::move(stop)), format_(format) {}

    std::optional<ExclusiveOutputError> run() {
        if (auto e = open_stream()) return e;
        auto result = loop();
        if (!result) {
            // Stopped by the flag or the idle limit: give the card back.
            LOG_INFO(kStreamTarget, "⏹  WASAPI exclusive: moteur arrêté, DAC rendu");
        }
        pcm_->drop();
        pcm_.reset();
        return result;
    }

    // Lets the source go without freeing it here: it waits in the cell for
    // the play side. With every place taken (no track came for four
    // sources), it is freed here after all.
    void retire(std::optional<ExclusiveSource>& source) {
        if (!source) return;
        source->shared.first_buffer_written->store(true);
        std::lock_guard lock(cell_->mutex);
        for (auto& place : cell_->given_up) {
            if (place) continue;
            place = std::move(source);
            source.reset();
            return;
        }
        source.reset();
    }

    // The sources still held when the thread ends are let go.
    void release_sources() {
        give_up(current_);
        std::optional<ExclusiveSource> waiting;
        {
            std::lock_guard lock(cell_->mutex);
            waiting = std::move(cell_->waiting);
            cell_->waiting.reset();
        }
        give_up(waiting);
    }

private:
    using E = ExclusiveOutputError::Kind;

    std::optional<ExclusiveOutputError> open_stream() {
        // No COM on this side: the step stays so that the line keeps its six steps.
        timer_.mark_step("init COM");
        auto found = find_exclusive_endpoint(name_);
        if (auto* text = std::get_if<std::string>(&found)) return ExclusiveOutputError{E::Device, *text};
        const auto& endpoint = std::get<audio::Endpoint>(found);
        shown_name_ = name_.value_or(endpoint.friendly_name);
        int err = 0;
        pcm_ = audio::ExclusivePcm::open(endpoint, err);
        if (!pcm_)
            return ExclusiveOutputError{E::Device,
                                        "get_iaudioclient: " + audio::ExclusivePcm::error_text("snd_pcm_open", err)};
        timer_.mark_step("ouverture du device");
        auto wave = exclusive_wave_format(format_.sample_rate, format_.channels, format_.bits_per_sample);
        long min_us = pcm_->period_time_min_us();
        if (min_us < 0)
            return ExclusiveOutputError{
                E::Init, "calculate_aligned_period: " +
                             audio::ExclusivePcm::error_text("snd_pcm_hw_params_get_period_time_min", static_cast<int>(min_us))};
        auto period = aligned_device_period(static_cast<std::int64_t>(min_us) * 10, format_.sample_rate, wave.block_align);
        auto layout = format_.sample_type == SampleType::Int
                          ? pcm_->accepts(format_.sample_rate, format_.channels, format_.bits_per_sample)
                          : std::nullopt;
        if (!layout) layout = format_.bits_per_sample == 16 ? audio::PcmSampleFormat::S16 : audio::PcmSampleFormat::S32;
        layout_ = *layout;
        timer_.mark_step("format et période");
        std::string what;
        err = pcm_->configure(layout_, format_.channels, format_.sample_rate, period.frames, what);
        if (err < 0)
            return ExclusiveOutputError{E::Init, "initialize_client (likely device busy or format rejected): " +
                                                     audio::ExclusivePcm::error_text(what.c_str(), err)};
        timer_.mark_step("prise exclusive du périphérique");
        period_frames_ = pcm_->period_frames();
        channel_order_ = pcm_->channel_order(format_.channels);
        samples_.reserve(static_cast<std::size_t>(period_frames_) * format_.channels);
        bytes_.reserve(static_cast<std::size_t>(period_frames_) * format_.channels * audio::bytes_per_sample(layout_));
        silence_.assign(static_cast<std::size_t>(period_frames_) * format_.channels * audio::bytes_per_sample(layout_),
                        std::byte{0});
        // The buffer starts full of silence so that the first period never runs dry.
        for (std::uint32_t filled = 0; filled + period_frames_ <= pcm_->buffer_frames(); filled += period_frames_) {
            if (write_silence({}) < 0) break;
        }
        err = pcm_->start();
        if (err < 0) return ExclusiveOutputError{E::Init, "start_stream: " + audio::ExclusivePcm::error_text("snd_pcm_start", err)};
        timer_.mark_step("démarrage du flux");
        LOG_INFO(kStreamTarget, "▶️  WASAPI exclusive: moteur démarré ({} Hz, {}-bit, {} ch, period {} ms)",
                 format_.sample_rate, format_.bits_per_sample, format_.channels, period.units / 10'000);
        return std::nullopt;
    }

    // One period of silence; `what` names a failure in the log (none: not logged).
    long write_silence(std::string_view what) {
        long w = pcm_->write(silence_, period_frames_);
        if (w < 0 && !what.empty()) warn_write(what, w);
        if (w > 0) silent_tail_ += static_cast<std::uint64_t>(w);
        return w;
    }

    std::chrono::microseconds period_length() const {
        return std::chrono::microseconds(1'000'000ULL * period_frames_ / std::max<std::uint32_t>(format_.sample_rate, 1));
    }

    // A failed call: the card is lost once calls have failed for kLostAfter.
    std::optional<ExclusiveOutputError> note_failure(long err) {
        const auto now = Clock::now();
        if (!failing_since_ || now - last_failure_ > kFailureGap) failing_since_ = now;
        last_failure_ = now;
        if (now - *failing_since_ < kLostAfter) {
            // The next try waits a period: a card that fails at once must not
            // turn the render thread into a loop of retries.
            std::this_thread::sleep_for(period_length());
            return std::nullopt;
        }
        // The track that plays ends, and the page hears why; an idle engine
        // just closes.
        if (current_) {
            mark_output_failed(current_->track);
            emit_audio_output_lost(shown_name_, std::nullopt);
        }
        return ExclusiveOutputError{E::Runtime, "sortie exclusive perdue : " +
                                                    audio::ExclusivePcm::error_text("snd_pcm_writei", static_cast<int>(err))};
    }

    // When all that is queued (the buffer less the `avail` room) is silence,
    // drops it and prepares the PCM again; the next write starts it.
    std::optional<ExclusiveOutputError> drop_queued_silence(std::uint32_t avail) {
        const std::uint32_t buffer = pcm_->buffer_frames();
        const std::uint64_t queued = avail < buffer ? buffer - avail : 0;
        if (queued == 0 || silent_tail_ < queued) return std::nullopt;
        int err = pcm_->restart();
        if (err < 0) return ExclusiveOutputError{E::Runtime, audio::ExclusivePcm::error_text("snd_pcm_prepare", err)};
        silent_tail_ = 0;
        return std::nullopt;
    }

    void warn_write(std::string_view what, long err) {
        if (stream_error_is_logged(write_failures_++))
            LOG_WARN(kStreamTarget, "{}: {}", what, audio::ExclusivePcm::error_text("snd_pcm_writei", static_cast<int>(err)));
    }

    // At the end of the memory copy, moves on to the preloaded next track
    // within the same period; answers the samples added after the `k` read.
    std::size_t hand_over(const TrackCells& cells, std::size_t k, std::size_t n) {
        std::unique_lock lock(cells.decoded_track->lock, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        auto& all = cells.decoded_track->samples;
        if (cells.buffer_read_index->load() < all.size() || !gapless_handover(gapless_of(cells), all)) return 0;
        const std::size_t more = std::min(n - k, all.size());
        std::copy_n(all.data(), more, samples_.data() + k);
        cells.buffer_read_index->store(more);
        return more;
    }

    std::optional<ExclusiveOutputError> loop() {
        auto idle_since = Clock::now();
        while (true) {
            if (stop_->load()) return std::nullopt;
            // The wait comes first, so that a source handed over meanwhile is
            // taken and written in the period that woke us: a new track then
            // sounds within one period.
            const int ready = pcm_->wait(kEventWaitMs);
            std::optional<ExclusiveSource> arrived;
            {
                std::lock_guard lock(cell_->mutex);
                if (cell_->waiting) {
                    arrived = std::move(cell_->waiting);
                    cell_->waiting.reset();
                }
            }
            if (arrived) {
                retire(current_);
                current_ = std::move(arrived);
                first_write_done_ = false;
                pending_ = false;
            }
            if (current_ && (current_->shared.released->load() || current_->player.stop_requested->load())) {
                retire(current_);
                pending_ = false;
                idle_since = Clock::now();
            }
            if (!current_ && Clock::now() - idle_since > kIdleStop + std::chrono::milliseconds(999))
                return std::nullopt;
            // Without a track, once all that is queued is silence, the card
            // stops and nothing is written until the next track: a capture
            // gets no tail of silence, a device that takes frames at once no
            // endless stream of them. The next track's first write starts it.
            if (!current_ && silent_tail_ >= pcm_->buffer_frames()) {
                if (!resting_) {
                    int err = pcm_->restart();
                    if (err < 0)
                        return ExclusiveOutputError{E::Runtime, audio::ExclusivePcm::error_text("snd_pcm_prepare", err)};
                    resting_ = true;
                }
                std::this_thread::sleep_for(period_length());
                continue;
            }
            resting_ = false;

            if (ready <= 0) {
                // An error here is met again by the write; never spin on a dead card.
                if (ready < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kEventWaitMs));
                if (ready < 0) {
                    if (long w = write_silence("write silence"); w < 0)
                        if (auto e = note_failure(w)) return e;
                }
                continue;
            }
            long avail = pcm_->avail();
            if (avail < 0) {
                long w = write_silence({});
                if (w < 0) {
                    warn_write("get_available_space_in_frames failed", avail);
                    if (auto e = note_failure(w)) return e;
                    std::this_thread::sleep_for(std::chrono::milliseconds(kEventWaitMs));
                }
                continue;
            }
            if (static_cast<std::uint32_t>(avail) < period_frames_) continue;
            const std::uint32_t frames = period_frames_;

            if (!current_ || current_->player.paused->load()) {
                if (long w = write_silence("write silence"); w < 0)
                    if (auto e = note_failure(w)) return e;
                continue;
            }
            auto& src = *current_;
            auto& cells = src.track;
            if (cells.flush_request->load()) {
                src.consumer.discard_for_flush();
                std::int64_t override_to = cells.position_override->exchange(-1);
                if (override_to != -1) cells.output_position->store(static_cast<std::uint64_t>(override_to));
                std::uint64_t position = cells.output_position->load();
                cells.buffer_read_index->store(position * src.track_channels);
                cells.flush_request->store(false);
                pending_ = false;
                fade_ = kFadeSamples;
                write_silence("write silence post-seek");
                continue;
            }
            const std::size_t n = static_cast<std::size_t>(frames) * format_.channels;
            // A period whose write failed is written again before anything
            // new is taken: the track resumes at the exact frame, and what
            // never reached the card is never counted as played.
            if (!pending_) {
                samples_.resize(n);
                std::size_t k = 0;
                const bool full_buffer = cells.full_buffer_active->load();
                if (full_buffer) {
                    if (cells.full_buffer_ready->load()) {
                        std::shared_lock lock(cells.decoded_track->lock);
                        const auto& all = cells.decoded_track->samples;
                        std::uint64_t at = cells.buffer_read_index->load();
                        std::uint64_t left = at < all.size() ? all.size() - at : 0;
                        k = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
                        std::copy_n(all.data() + at, k, samples_.data());
                        cells.buffer_read_index->fetch_add(k);
                    }
                    if (k < n && cells.decoder_finished->load() && gapless_of(cells).enabled.load())
                        k += hand_over(cells, k, n);
                } else {
                    k = src.consumer.pop(std::span<float>(samples_.data(), n));
                }
                std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(k), samples_.end(), 0.0F);
                pending_ = true;
                pending_k_ = k;
                pending_full_ = full_buffer;
                const float g = static_cast<float>(src.player.volume->load()) / 100.0F * replay_gain_factor();
                // Only the samples taken are scaled: the padding is silence
                // anyway, and a fade spent on it would let the first samples
                // that arrive after a seek start at full level (a click).
                apply_output_gain(samples_.data(), k, g, fade_, 1.0F);
                if (format_.sample_type != SampleType::Int ||
                    (format_.bits_per_sample != 16 && format_.bits_per_sample != 24))
                    return ExclusiveOutputError{E::Runtime,
                                                fmt::format("Format inattendu : {}-bit {}", format_.bits_per_sample,
                                                            sample_type_name(format_.sample_type))};
                convert(samples_.data(), n, layout_, channel_order_, bytes_);
            }
            const std::size_t k = pending_k_;
            // A new track's first period: the silence queued ahead of it
            // (the start-up fill, or the idle time between tracks) is
            // dropped rather than played first.
            if (!first_write_done_) {
                if (auto e = drop_queued_silence(static_cast<std::uint32_t>(avail))) return e;
            }
            long w = pcm_->write(bytes_, frames);
            if (w < 0) {
                warn_write("write_to_device", w);
                if (auto e = note_failure(w)) return e;
                continue;
            }
            pending_ = false;
            if (k > 0) {
                if (pending_full_) cells.output_position->store(cells.buffer_read_index->load() / src.track_channels);
                else cells.output_position->fetch_add(k / format_.channels);
            }
            silent_tail_ = k == 0 ? silent_tail_ + frames : (n - k) / format_.channels;
            write_failures_ = 0;
            if (!first_write_done_) {
                src.shared.audible->store(true);
                src.shared.first_buffer_written->store(true);
            }
            first_write_done_ = true;
            if (timing_pending_) {
                // Once per engine, just after its first period of music
                // went out: the line's allocations stay out of later periods.
                timing_pending_ = false;
                timer_.mark_step("attente du premier événement");
                std::move(timer_).report_startup("fil de rendu WASAPI");
            }
        }
    }

    std::optional<std::string> name_;
    std::shared_ptr<SourceCell> cell_;
    std::shared_ptr<std::atomic<bool>> stop_;
    NegotiatedFormat format_;
    std::unique_ptr<audio::ExclusivePcm> pcm_;
    audio::PcmSampleFormat layout_ = audio::PcmSampleFormat::S16;
    std::uint32_t period_frames_ = 0;
    std::vector<std::uint16_t> channel_order_;
    std::optional<ExclusiveSource> current_;
    // The engine's own start-up steps, from the thread's start to its first
    // write of samples.
    StartupTimer timer_;
    bool timing_pending_ = true;
    bool first_write_done_ = false;
    bool resting_ = false;  // no track, the card stopped
    std::uint64_t fade_ = 0;
    std::uint64_t write_failures_ = 0;
    std::uint64_t silent_tail_ = 0;  // frames of silence last written, in a row
    std::string shown_name_;         // the device as the page knows it
    std::optional<Clock::time_point> failing_since_;  // the first of the failures that kept on
    Clock::time_point last_failure_{};
    // The period in bytes_ whose write failed: its samples taken and its count.
    bool pending_ = false;
    std::size_t pending_k_ = 0;
    bool pending_full_ = false;
    std::vector<float> samples_;
    std::vector<std::byte> bytes_;
    std::vector<std::byte> silence_;
};

void exclusive_render_main(std::optional<std::string> name, std::shared_ptr<SourceCell> cell,
                                  std::shared_ptr<std::atomic<bool>> stop, NegotiatedFormat format,
                                  std::shared_ptr<ExclusiveEngineStatus> status, std::shared_ptr<std::atomic<bool>> ended) {
    // Linux keeps 15 bytes of a thread name.
    platform::name_this_thread("tavrelo-wasapi-render");
    RenderThread render(std::move(name), cell, std::move(stop), format);
    std::optional<ExclusiveOutputError> error;
    try {
        error = render.run();
    } catch (const std::exception& e) {
        error = ExclusiveOutputError{ExclusiveOutputError::Kind::Runtime, e.what()};
    }
    if (error) {
        std::lock_guard lock(status->mutex);
        status->error = error->display();
        status->failed.store(true);
    }
    ended->store(true);
    render.release_sources();
    if (error) LOG_ERROR(kTarget, "❌ WASAPI exclusive : {}", error->display());
}

void join_exclusive_engine(ExclusiveEngine& engine) {
    engine.stop->store(true);
    if (engine.thread.joinable()) engine.thread.join();
}

}  // namespace

// The exclusive engine of one output set: none, or the one running.
struct ExclusiveEngineSlot {
    std::mutex mutex;
    std::optional<ExclusiveEngine> engine;
};

ExclusiveOutputHandle::~ExclusiveOutputHandle() {
    shared_.released->store(true);
    player_.stop_requested->store(true);
    if (player_.stop_bell) player_.stop_bell->ring();
}

std::optional<OutputError> ExclusiveOutputHandle::open() {
    const auto started = Clock::now();
    while (!shared_.first_buffer_written->load()) {
        if (player_.stop_requested->load()) return std::nullopt;
        auto elapsed = Clock::now() - started;
        if (elapsed >= kOpenWait) {
            LOG_WARN(kTarget, "WASAPI exclusive : aucun tampon écrit après {} s, on continue sans attendre", 3);
            return std::nullopt;
        }
        std::this_thread::sleep_for(kOpenPoll);
    }
    if (!shared_.audible->load() && shared_.status->failed.load()) {
        std::lock_guard lock(shared_.status->mutex);
        return OutputError{OutputError::Kind::StartFailed, shared_.status->error};
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (Clock::now() - started < kSlowFirstBuffer) LOG_DEBUG(kTarget, "▶️  WASAPI exclusive : son effectif après {} ms", ms);
    else LOG_WARN(kTarget, "WASAPI exclusive : premier tampon après {} ms", ms);
    return std::nullopt;
}

std::unique_ptr<ExclusiveOutputHandle> attach_exclusive_source(const std::optional<std::string>& device_name,
                                                               const NegotiatedFormat& format, RingConsumer consumer,
                                                               const ExclusivePlayerCells& player,
                                                               const TrackCells& track, std::uint16_t track_channels) {
    return attach_exclusive_source(output_set().exclusive_engine(), device_name, format, std::move(consumer), player,
                                   track, track_channels);
}

std::unique_ptr<ExclusiveOutputHandle> attach_exclusive_source(ExclusiveEngineSlot& slot,
                                                               const std::optional<std::string>& device_name,
                                                               const NegotiatedFormat& format, RingConsumer consumer,
                                                               const ExclusivePlayerCells& player,
                                                               const TrackCells& track, std::uint16_t track_channels) {
    ExclusiveOutputHandle::Shared shared{std::make_shared<std::atomic<bool>>(false),
                                         std::make_shared<std::atomic<bool>>(false),
                                         std::make_shared<std::atomic<bool>>(false), nullptr};
    std::lock_guard lock(slot.mutex);
    std::optional<ExclusiveEngine>& running = slot.engine;
    bool reuse = running && !running->ended->load() && running->format == format &&
                 running->device_name == device_name;
    if (reuse) {
        shared.status = running->status;
        std::optional<ExclusiveSource> replaced;
        std::array<std::optional<ExclusiveSource>, 4> given_up;
        {
            std::lock_guard cell_lock(running->source_cell->mutex);
            replaced = std::move(running->source_cell->waiting);
            running->source_cell->waiting = ExclusiveSource{std::move(consumer), player, track, track_channels, shared};
            given_up.swap(running->source_cell->given_up);
        }
        replaced.reset();  // a source replaced while waiting never played
        for (auto& old : given_up) old.reset();  // freed here, on the play thread
        LOG_DEBUG(kTarget, "▶️  WASAPI exclusive : moteur réutilisé ({} Hz)", format.sample_rate);
    } else {
        if (running) {
            join_exclusive_engine(*running);
            running.reset();
        }
        shared.status = std::make_shared<ExclusiveEngineStatus>();
        auto cell = std::make_shared<SourceCell>();
        cell->waiting = ExclusiveSource{std::move(consumer), player, track, track_channels, shared};
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread(exclusive_render_main, device_name, cell, stop, format, shared.status, ended);
        running = ExclusiveEngine{device_name, cell, stop, ended, shared.status, std::move(thread), format};
    }
    return std::make_unique<ExclusiveOutputHandle>(device_name, player, shared, format);
}

std::shared_ptr<ExclusiveEngineSlot> new_exclusive_engine_slot() { return std::make_shared<ExclusiveEngineSlot>(); }

void stop_exclusive_engine(ExclusiveEngineSlot& slot) {
    std::optional<ExclusiveEngine> engine;
    {
        std::lock_guard lock(slot.mutex);
        engine = std::move(slot.engine);
        slot.engine.reset();
    }
    if (engine) join_exclusive_engine(*engine);
}

void stop_exclusive_engine() { stop_exclusive_engine(output_set().exclusive_engine()); }

bool exclusive_engine_running() {
    ExclusiveEngineSlot& slot = output_set().exclusive_engine();
    std::lock_guard lock(slot.mutex);
    return slot.engine && !slot.engine->ended->load();
}

}  // namespace tavrelo::core::audio_player
