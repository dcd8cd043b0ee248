#pragma once
// The shared output: one long-lived stream of the device layer kept open
// across tracks. Each track installs its renderer in the stream's render
// slot; consecutive tracks on the same device and configuration only swap
// the renderer. The stream outlives its last track by 30 s, resting once it
// has played out what was queued (the PCM stopped, nothing written until the
// next track's renderer comes), and survives a
// lost device: a reopen thread builds it again on the same device or, from
// the second try (or at once when the device failed again right after its
// reopen), on the default device, and tells the page; with neither, the
// track that plays ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio_player/output/audio_output.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output_callbacks.hpp"
#include "platform/audio/device_layer.hpp"

namespace tavrelo::core::audio_player {

// The waits of a shared output: its player's (`PlayerTimings`).
struct SharedOutputWaits {
    std::chrono::milliseconds idle_release;     // an idle stream gives its device back after this
    std::chrono::milliseconds reopen_interval;  // a lost stream is tried again this often
};

// One track's shared output, on the stream of `engine` (its player's output
// set's). Dropping it takes its renderer out of the slot, when it is still
// the installed one.
class SharedOutputHandle final : public AudioOutput {
public:
    SharedOutputHandle(platform::audio::OutputDevice device, std::unique_ptr<SharedRenderer> renderer,
                       platform::audio::StreamConfig config, std::string device_name,
                       std::shared_ptr<SharedEngineState> engine, SharedOutputWaits waits);
    // The same on the process's player's output set, with its waits.
    SharedOutputHandle(platform::audio::OutputDevice device, std::unique_ptr<SharedRenderer> renderer,
                       platform::audio::StreamConfig config, std::string device_name);
    ~SharedOutputHandle() override;
    SharedOutputHandle(const SharedOutputHandle&) = delete;
    SharedOutputHandle& operator=(const SharedOutputHandle&) = delete;

    // Installs the renderer (reusing the stream when it runs on the same
    // device and configuration); "build_output_stream: …" or "stream.play: …".
    std::optional<OutputError> open() override;
    std::uint32_t sample_rate() const override { return config_.sample_rate; }
    std::uint16_t channels() const override { return config_.channels; }
    std::string device_name() const override { return device_name_; }
    BackendKind backend_kind() const override { return BackendKind::Shared; }
    std::uint16_t output_bits() const override { return 24; }

private:
    struct Pending {
        platform::audio::OutputDevice device;
        std::unique_ptr<SharedRenderer> renderer;
    };
    std::shared_ptr<SharedEngineState> engine_;
    SharedOutputWaits waits_;
    std::optional<std::uint64_t> attached_;
    std::optional<Pending> pending_;
    platform::audio::StreamConfig config_;
    std::string device_name_;
};

// The shared stream's slot, made empty for an output set.
std::shared_ptr<SharedEngineState> new_shared_engine_state();

// Closes the shared output of `state`, if open: the stream stops and the
// device is released. The output set calls it before another engine takes
// the device.
void close_shared_output(SharedEngineState& state);
// The same for the process's player's output set.
void close_shared_output();

// Sends "audio-output-lost" {device, fallback} when the application handle
// is set; failures to send are ignored.
void emit_audio_output_lost(std::string_view device, const std::optional<std::string>& fallback);

// Section of the error reports that every play-path stream shares: the
// 1st, 101st, 201st … 901st, 1001st, 2001st … errors are logged, where
// `n` is the count before this error.
bool stream_error_is_logged(std::uint64_t n) noexcept;

// A look at the shared output, for the tests and the pipeline report.
struct SharedOutputView {
    std::string device_name;
    std::string config_key;
    std::uint64_t stream_id = 0;
    bool invalidated = false;
    bool renderer_installed = false;
    // New tracks that found only silence queued, which the stream dropped.
    std::uint64_t silence_drops = 0;
    // Nothing to play and nothing written: the stream rests.
    bool resting = false;
};
// That of the process's player's output set.
std::optional<SharedOutputView> shared_output_view();

}  // namespace tavrelo::core::audio_player
