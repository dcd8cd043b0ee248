#pragma once
// The shared-mode audio device layer over ALSA: the playable PCMs that the
// ALSA configuration names (its device hints), the `default` PCM as the
// default device, what each one accepts, and output streams of 32-bit float
// samples driven by a thread of ours.
//
// A device is a PCM name taken from the current hint list, never a name
// from outside: a PCM name can define a plugin (a `file:` PCM writes to any
// path or pipes into a shell command), so only names that the configuration
// itself lists are ever opened.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrelo::platform::audio {

// A failure of the device layer, with ALSA's own text.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeviceDescription {
    std::string name;                         // first line of the hint's description
    std::optional<std::string> manufacturer;  // ALSA knows none
    std::optional<std::string> driver;        // the card's driver, for card PCMs
};

enum class SampleFormat : std::uint8_t {
    I8, I16, I24, I32, I64,
    U8, U16, U24, U32, U64,
    F32, F64,
    Dsd8, Dsd16, Dsd32,
};

struct BufferRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

struct SupportedConfig {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<BufferRange> buffer;  // none when the PCM gives no range
    SampleFormat format = SampleFormat::F32;
};

// What a stream is built with. `buffer_frames` none: the device's default.
struct StreamConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    std::optional<std::uint32_t> buffer_frames;

    bool operator==(const StreamConfig&) const = default;
};

struct DefaultConfig {
    StreamConfig config;
    SampleFormat format = SampleFormat::F32;
    std::optional<BufferRange> buffer;
};

class OutputDevice {
public:
    OutputDevice(std::string pcm_name, std::string description_text, std::optional<std::string> driver)
        : pcm_(std::move(pcm_name)), description_(std::move(description_text)), driver_(std::move(driver)) {}

    // The PCM name from the hint list.
    const std::string& pcm_name() const noexcept { return pcm_; }
    // Fails when the hint carried no usable description.
    DeviceDescription description() const;
    // Opens the PCM briefly; fails with ALSA's text when it cannot open.
    std::vector<SupportedConfig> supported_configs() const;
    // 48 kHz stereo when the PCM takes it, else the nearest it takes.
    DefaultConfig default_config() const;

private:
    std::string pcm_;
    std::string description_;
    std::optional<std::string> driver_;
};

// The playable PCMs of the hint list, in ALSA's order, without the raw hw,
// plughw, dmix and dsnoop routes. Fails only when the hint list cannot be read.
std::vector<OutputDevice> output_devices();
// The `default` PCM (its hint when the configuration lists one).
std::optional<OutputDevice> default_output_device();

// ALSA keeps the parsed configuration; this frees it so that the next call
// reads the files again (tests switch configurations between cases).
void reload_configuration();

// The kinds of stream errors, from the errno that ALSA gave.
enum class StreamErrorKind : std::uint8_t {
    DeviceBusy, DeviceChanged, DeviceNotAvailable, HostUnavailable, InvalidInput,
    PermissionDenied, RealtimeDenied, ResourceExhausted, StreamInvalidated,
    UnsupportedConfig, UnsupportedOperation, Underrun, BackendError, Other,
};
struct StreamError {
    StreamErrorKind kind = StreamErrorKind::Other;
    std::string message;
    // The samples of a failed write that never reached the device; valid
    // during the error callback only.
    std::span<const float> unwritten;
};
StreamErrorKind stream_error_kind_from_errno(int err) noexcept;
// "Underrun: ..." — the kind's name and the message.
std::string describe(const StreamError& error);

// Fills one buffer of interleaved f32 samples. Runs on the stream thread.
using DataCallback = std::function<void(std::span<float>)>;
// Receives the stream's errors, on the stream thread.
using ErrorCallback = std::function<void(const StreamError&)>;
// Asked on the stream thread right after each fill: true when that fill
// begins a new source. What the stream has queued ahead of it is then
// dropped when it is silence only, so the new source sounds at once instead
// of after a buffer of nothing; sound already queued always plays.
using FreshStartCallback = std::function<bool()>;
// Asked on the stream thread before each fill: true while the stream has no
// source to play. Once all it has queued is silence, such a stream rests: the
// PCM is stopped and nothing is written until a source comes back, so that
// a stream kept open between tracks or after a stop writes nothing (a file
// capture gets no tail of silence, a device that takes frames at once no
// endless stream of them).
using IdleCallback = std::function<bool()>;

// One output stream: a thread of ours waits on the PCM, asks the data
// callback for one period and writes it. Dropping the stream drains what was
// written, so the last buffer is heard, then closes the PCM.
// What the stream thread measures of itself: the work of each period (the
// data callback and the write, not the wait) in microsecond buckets, and
// the underruns. Kept without allocation; read from any thread.
struct StreamStats {
    static constexpr std::size_t kBuckets = 10'000;  // 0 … 9 999 µs, the last one also for longer
    std::array<std::atomic<std::uint32_t>, kBuckets> work_us{};
    std::atomic<std::uint64_t> periods{0};
    std::atomic<std::uint64_t> underruns{0};
    // Fresh starts that found only silence queued and dropped it.
    std::atomic<std::uint64_t> silence_drops{0};
    // Whether the stream rests now, with nothing to play and nothing written.
    std::atomic<bool> resting{false};

    // The smallest bucket below which `fraction` of the periods fall.
    std::uint32_t percentile_us(double fraction) const noexcept;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Starts the thread. Fails with ALSA's text.
    virtual void play() = 0;
    virtual std::uint32_t period_frames() const noexcept = 0;
    virtual const StreamStats& stats() const noexcept = 0;
};

// Opens the PCM for f32 at the configuration, through `plug` when the PCM
// does not take f32 itself. Fails with ALSA's text.
std::unique_ptr<OutputStream> build_output_stream(const OutputDevice& device, const StreamConfig& config,
                                                  DataCallback data, ErrorCallback error,
                                                  FreshStartCallback fresh_start = {}, IdleCallback idle = {});

}  // namespace tavrelo::platform::audio
