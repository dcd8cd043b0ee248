#include "core/audio_player/output/shared_engine.hpp"

#include <boost/json/value.hpp>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/player.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace audio = platform::audio;

struct SharedOutput {
    std::unique_ptr<audio::OutputStream> stream;
    std::string device_name;
    std::string config_key;
    std::shared_ptr<RenderSlot> render_slot;
    std::shared_ptr<std::atomic<bool>> invalidated;
    std::uint64_t stream_id = 0;
};

// The shared stream of one output set. The reopen and idle threads are
// detached and hold it weakly: once the set is gone they have nothing to do.
struct SharedEngineState {
    std::mutex mutex;
    std::optional<SharedOutput> shared;
    std::atomic<std::uint64_t> attach_counter{0};
    std::atomic<std::uint64_t> stream_counter{0};
};

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output::shared_engine";
// Every loss reaches a state the listener sees within 2 s: the device again,
// the default device from the second try, or the end of the track.
constexpr int kReopenAttempts = 3;
constexpr int kFirstDefaultAttempt = 2;
// A stream reopened on its device that fails again this soon shows a device
// that stays listed but cannot play: the next reopen goes elsewhere.
constexpr auto kFailedAgainWithin = std::chrono::seconds(5);

std::string config_key(const audio::StreamConfig& c) {
    return fmt::format("{} Hz/{} ch/{}", c.sample_rate, c.channels,
                       c.buffer_frames ? std::to_string(*c.buffer_frames) : std::string("default"));
}

struct BuiltStream {
    std::unique_ptr<audio::OutputStream> stream;
    std::shared_ptr<std::atomic<bool>> invalidated;
    std::uint64_t stream_id = 0;
};

struct SharedReopen {
    std::weak_ptr<SharedEngineState> engine;
    std::chrono::milliseconds interval;
    std::string device_name;
    std::string pcm_name;
    audio::StreamConfig config;
    std::uint64_t stream_id = 0;
    bool failed_again = false;
};
void shared_output_reopen_main(SharedReopen reopen);

// The stream's error handler, on the stream thread.
struct SharedStreamErrors {
    std::weak_ptr<SharedEngineState> engine;
    std::string device_name;
    std::string pcm_name;  // what the reopen looks the device up by
    audio::StreamConfig config;
    std::shared_ptr<std::atomic<bool>> invalidated;
    std::shared_ptr<std::atomic<std::uint64_t>> count;
    std::uint64_t stream_id = 0;
    bool reopened = false;  // built again on its device after a loss
    std::chrono::steady_clock::time_point built_at;
    std::shared_ptr<RenderSlot> slot;
    std::chrono::milliseconds reopen_interval;

    void operator()(const audio::StreamError& error) const {
        using K = audio::StreamErrorKind;
        if (error.kind != K::DeviceChanged && error.kind != K::Underrun) {
            if (!invalidated->exchange(true)) {
                // Kept for the next stream: a failed write is no played time.
                {
                    std::lock_guard lock(slot->mutex);
                    slot->carry.assign(error.unwritten.begin(), error.unwritten.end());
                    slot->carry_at = 0;
                }
                const bool again = reopened && std::chrono::steady_clock::now() - built_at < kFailedAgainWithin;
                std::thread(shared_output_reopen_main,
                            SharedReopen{engine, reopen_interval, device_name, pcm_name,
                                         config, stream_id, again})
                    .detach();
            }
        }
        std::uint64_t n = count->fetch_add(1);
        if (stream_error_is_logged(n)) LOG_ERROR(kTarget, "❌ Erreur audio (#{}): {}", n + 1, audio::describe(error));
    }
};

// Builds and starts one stream over the slot; the caller holds the lock of
// the shared output.
std::variant<BuiltStream, OutputError> build_shared_stream(const std::shared_ptr<SharedEngineState>& engine,
                                                           const audio::OutputDevice& device,
                                                           const audio::StreamConfig& config,
                                                           const std::string& device_name,
                                                           const std::shared_ptr<RenderSlot>& slot,
                                                           std::chrono::milliseconds reopen_interval,
                                                           bool reopened = false) {
    std::uint64_t id = engine->stream_counter.fetch_add(1);
    auto invalidated = std::make_shared<std::atomic<bool>>(false);
    auto count = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::unique_ptr<audio::OutputStream> stream;
    try {
        stream = audio::build_output_stream(device, config, RenderSlotCallback{slot},
                                            SharedStreamErrors{engine, device_name, device.pcm_name(), config,
                                                               invalidated,
                                                               count, id, reopened, std::chrono::steady_clock::now(),
                                                               slot, reopen_interval},
                                            RenderSlotFreshStart{slot}, RenderSlotIdle{slot});
    } catch (const audio::DeviceError& e) {
        return OutputError{OutputError::Kind::BuildFailed, fmt::format("build_output_stream: {}", e.what())};
    }
    try {
        stream->play();
    } catch (const audio::DeviceError& e) {
        return OutputError{OutputError::Kind::StartFailed, fmt::format("stream.play: {}", e.what())};
    }
    return BuiltStream{std::move(stream), std::move(invalidated), id};
}

// The lost device is looked up again by its ALSA PCM name: the name the
// play paths show ("name (driver)") is no lookup name. A device that failed
// again right after its reopen is not tried again; the default device is
// never the lost one itself.
// Where the reopen's try `attempt` goes, in order: the lost device when it
// is listed, then (from the second try, or at once for a device that failed
// again) the default device, with the name the page is shown. A device that
// stays listed but cannot open (its card answers no more, another program
// holds it) thus hands over to the default like one that left the list.
struct ReopenTarget {
    audio::OutputDevice device;
    std::string name;
};
std::vector<ReopenTarget> reopen_targets(const SharedReopen& reopen, int attempt) {
    std::vector<ReopenTarget> targets;
    if (!reopen.failed_again)
        if (auto found = find_output_device_by_pcm_name(reopen.pcm_name))
            targets.push_back(ReopenTarget{std::move(*found), reopen.device_name});
    if (attempt < kFirstDefaultAttempt && !reopen.failed_again) return targets;
    auto fallback = audio::default_output_device();
    if (!fallback || fallback->pcm_name() == reopen.pcm_name) return targets;
    try {
        std::string name = fallback_display_name(fallback->description());
        targets.push_back(ReopenTarget{std::move(*fallback), std::move(name)});
    } catch (const audio::DeviceError&) {
        // a default device that cannot describe itself is not a fallback
    }
    return targets;
}

// No try found a device: the track that was playing ends, since nothing
// will take its samples.
void end_track_of_lost_output(const SharedReopen& reopen) {
    LOG_ERROR(kTarget, "❌ Sortie '{}' perdue, aucune sortie de relais : lecture arrêtée", reopen.device_name);
    emit_audio_output_lost(reopen.device_name, std::nullopt);
    const std::shared_ptr<SharedEngineState> engine = reopen.engine.lock();
    if (!engine) return;
    std::lock_guard lock(engine->mutex);
    std::optional<SharedOutput>& shared_out = engine->shared;
    if (!shared_out || shared_out->stream_id != reopen.stream_id) return;
    std::lock_guard slot_lock(shared_out->render_slot->mutex);
    if (shared_out->render_slot->renderer) shared_out->render_slot->renderer->output_lost();
}

void shared_output_reopen_main(SharedReopen reopen) {
    const std::string& device_name = reopen.device_name;
    for (int attempt = 1; attempt <= kReopenAttempts; ++attempt) {
        std::this_thread::sleep_for(reopen.interval);
        const std::shared_ptr<SharedEngineState> engine = reopen.engine.lock();
        if (!engine) return;
        std::unique_lock lock(engine->mutex);
        std::optional<SharedOutput>& shared_out = engine->shared;
        if (!shared_out || shared_out->stream_id != reopen.stream_id) return;
        bool installed;
        {
            std::lock_guard slot_lock(shared_out->render_slot->mutex);
            installed = shared_out->render_slot->renderer != nullptr;
        }
        if (!installed) {
            // A lost output that nobody listens to is simply released.
            shared_out.reset();
            return;
        }
        std::optional<BuiltStream> opened;
        std::optional<ReopenTarget> target;
        for (auto& candidate : reopen_targets(reopen, attempt)) {
            auto built = build_shared_stream(engine, candidate.device, reopen.config, candidate.name,
                                             shared_out->render_slot, reopen.interval, candidate.name == device_name);
            if (auto* error = std::get_if<OutputError>(&built)) {
                LOG_DEBUG(kTarget, "Réouverture de la sortie, essai {} : {}", attempt, error->debug());
                continue;
            }
            opened = std::move(std::get<BuiltStream>(built));
            target = std::move(candidate);
            break;
        }
        if (!opened) continue;
        auto& fresh = *opened;
        shared_out->stream = std::move(fresh.stream);
        shared_out->invalidated = std::move(fresh.invalidated);
        shared_out->stream_id = fresh.stream_id;
        if (target->name == device_name) {
            LOG_WARN(kTarget, "🔁 Sortie partagée rouverte après invalidation ({}, essai {})", target->name, attempt);
        } else {
            shared_out->device_name = target->name;
            LOG_WARN(kTarget, "🔁 Sortie '{}' perdue : lecture sur la sortie système '{}'", device_name, target->name);
            emit_audio_output_lost(device_name, target->name);
        }
        return;
    }
    end_track_of_lost_output(reopen);
}

void shared_idle_release_main(std::weak_ptr<SharedEngineState> held, std::chrono::milliseconds after,
                              std::uint64_t generation) {
    std::this_thread::sleep_for(after);
    const std::shared_ptr<SharedEngineState> engine = held.lock();
    if (!engine) return;
    std::lock_guard lock(engine->mutex);
    std::optional<SharedOutput>& shared_out = engine->shared;
    if (!shared_out) return;
    {
        std::lock_guard slot_lock(shared_out->render_slot->mutex);
        if (shared_out->render_slot->renderer) return;
    }
    if (engine->attach_counter.load() == generation + 1) {
        shared_out.reset();
        LOG_DEBUG(kTarget, "⏹  Sortie partagée rendue après inactivité");
    }
}

}  // namespace

bool stream_error_is_logged(std::uint64_t n) noexcept {
    return n == 0 || n % 1000 == 0 || (n < 1000 && n % 100 == 0);
}

SharedOutputHandle::SharedOutputHandle(audio::OutputDevice device, std::unique_ptr<SharedRenderer> renderer,
                                       audio::StreamConfig config, std::string device_name,
                                       std::shared_ptr<SharedEngineState> engine, SharedOutputWaits waits)
    : engine_(std::move(engine)), waits_(waits), pending_(Pending{std::move(device), std::move(renderer)}),
      config_(config), device_name_(std::move(device_name)) {}

SharedOutputHandle::SharedOutputHandle(audio::OutputDevice device, std::unique_ptr<SharedRenderer> renderer,
                                       audio::StreamConfig config, std::string device_name)
    : SharedOutputHandle(std::move(device), std::move(renderer), config, std::move(device_name),
                         output_set().shared_engine(),
                         SharedOutputWaits{the_player().timings.shared_idle_release,
                                           the_player().timings.shared_reopen_interval}) {}

std::optional<OutputError> SharedOutputHandle::open() {
    if (!pending_) return std::nullopt;
    Pending pending = std::move(*pending_);
    pending_.reset();
    const std::uint64_t g = engine_->attach_counter.fetch_add(1);
    const std::string key = config_key(config_);

    std::unique_lock lock(engine_->mutex);
    std::optional<SharedOutput>& shared_out = engine_->shared;
    bool reuse = shared_out && shared_out->device_name == device_name_ && shared_out->config_key == key &&
                 !shared_out->invalidated->load();
    if (reuse) {
        std::unique_ptr<SharedRenderer> previous;
        {
            std::lock_guard slot_lock(shared_out->render_slot->mutex);
            shared_out->render_slot->generation = g;
            previous = std::exchange(shared_out->render_slot->renderer, std::move(pending.renderer));
            shared_out->render_slot->carry.clear();
        }
        previous.reset();
        LOG_DEBUG(kTarget, "▶️  Sortie partagée réutilisée ({})", device_name_);
    } else {
        // The old stream stops and gives the device back before the new one opens.
        shared_out.reset();
        auto slot = std::make_shared<RenderSlot>();
        slot->generation = g;
        slot->renderer = std::move(pending.renderer);
        auto built = build_shared_stream(engine_, pending.device, config_, device_name_, slot, waits_.reopen_interval);
        if (auto* error = std::get_if<OutputError>(&built)) return *error;
        LOG_DEBUG(kTarget, "▶️  Sortie partagée ouverte ({})", device_name_);
        auto& fresh = std::get<BuiltStream>(built);
        shared_out = SharedOutput{std::move(fresh.stream), device_name_, key, std::move(slot),
                                std::move(fresh.invalidated), fresh.stream_id};
    }
    lock.unlock();
    attached_ = g;
    return std::nullopt;
}

SharedOutputHandle::~SharedOutputHandle() {
    if (!attached_) return;
    std::unique_ptr<SharedRenderer> taken;
    {
        std::lock_guard lock(engine_->mutex);
        std::optional<SharedOutput>& shared_out = engine_->shared;
        if (shared_out) {
            std::lock_guard slot_lock(shared_out->render_slot->mutex);
            // A newer track's renderer is left alone.
            if (shared_out->render_slot->renderer && shared_out->render_slot->generation == *attached_)
                taken = std::move(shared_out->render_slot->renderer);
        }
    }
    if (!taken) return;
    taken.reset();
    std::thread(shared_idle_release_main, std::weak_ptr(engine_), waits_.idle_release, *attached_).detach();
}

std::shared_ptr<SharedEngineState> new_shared_engine_state() { return std::make_shared<SharedEngineState>(); }

void close_shared_output(SharedEngineState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.shared) return;
    state.shared.reset();
    LOG_DEBUG(kTarget, "⏹  Sortie partagée fermée");
}

void close_shared_output() { close_shared_output(*output_set().shared_engine()); }

void emit_audio_output_lost(std::string_view device, const std::optional<std::string>& fallback) {
    AppHandle* app = app_handle();
    if (app == nullptr) return;
    boost::json::object payload;
    payload["device"] = device;
    if (fallback) payload["fallback"] = *fallback;
    else payload["fallback"] = nullptr;
    (void)app->emit("audio-output-lost", payload);
}

std::optional<SharedOutputView> shared_output_view() {
    SharedEngineState& engine = *output_set().shared_engine();
    std::lock_guard lock(engine.mutex);
    const std::optional<SharedOutput>& shared_out = engine.shared;
    if (!shared_out) return std::nullopt;
    SharedOutputView view{shared_out->device_name, shared_out->config_key, shared_out->stream_id,
                          shared_out->invalidated->load(), false, shared_out->stream->stats().silence_drops.load(),
                          shared_out->stream->stats().resting.load()};
    std::lock_guard slot_lock(shared_out->render_slot->mutex);
    view.renderer_installed = shared_out->render_slot->renderer != nullptr;
    return view;
}

}  // namespace tavrelo::core::audio_player
