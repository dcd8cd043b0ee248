#include "platform/audio/device_layer.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/audio/alsa_handles.hpp"
#include "platform/audio/write_pacer.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::platform::audio {

namespace alsa {
namespace {
void discard_diagnostic(const char*, int, const char*, int, const char*, ...) {}
}  // namespace
void quiet_alsa_diagnostics() noexcept {
    static const bool once = [] {
        snd_lib_error_set_handler(discard_diagnostic);
        return true;
    }();
    (void)once;
}
}  // namespace alsa

namespace {

struct HintFree {
    void operator()(void** hints) const noexcept { snd_device_name_free_hint(hints); }
};

std::string take_hint(void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    if (value == nullptr) return {};
    std::string text(value);
    std::free(value);
    return text;
}

// The routes that bypass the sound server or mix by hand; the exclusive side
// opens card PCMs itself.
bool is_raw_route(std::string_view name) {
    for (std::string_view route : {"hw", "plughw", "dmix", "dsnoop"}) {
        if (name.size() >= route.size() && name.compare(0, route.size(), route) == 0 &&
            (name.size() == route.size() || name[route.size()] == ':'))
            return true;
    }
    return false;
}

// The value of `CARD=` in a hint name ("front:CARD=PCH,DEV=0").
std::optional<std::string> card_parameter(std::string_view name) {
    auto at = name.find("CARD=");
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = name.substr(at + 5);
    return std::string(rest.substr(0, rest.find(',')));
}

std::optional<std::string> card_driver(const std::string& card_id) {
    int index = snd_card_get_index(card_id.c_str());
    if (index < 0) return std::nullopt;
    snd_ctl_t* raw = nullptr;
    std::string ctl_name = "hw:" + std::to_string(index);
    if (snd_ctl_open(&raw, ctl_name.c_str(), SND_CTL_NONBLOCK) < 0) return std::nullopt;
    alsa::Ctl ctl(raw);
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl.get(), info) < 0) return std::nullopt;
    const char* driver = snd_ctl_card_info_get_driver(info);
    if (driver == nullptr || *driver == '\0') return std::nullopt;
    return std::string(driver);
}

struct FormatPair {
    snd_pcm_format_t alsa;
    SampleFormat ours;
};
constexpr FormatPair kFormats[] = {
    {SND_PCM_FORMAT_S8, SampleFormat::I8},           {SND_PCM_FORMAT_S16_LE, SampleFormat::I16},
    {SND_PCM_FORMAT_S24_LE, SampleFormat::I24},      {SND_PCM_FORMAT_S24_3LE, SampleFormat::I24},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::I32},      {SND_PCM_FORMAT_U8, SampleFormat::U8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::U16},      {SND_PCM_FORMAT_U24_LE, SampleFormat::U24},
    {SND_PCM_FORMAT_U24_3LE, SampleFormat::U24},     {SND_PCM_FORMAT_U32_LE, SampleFormat::U32},
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::F32},    {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::F64},
    {SND_PCM_FORMAT_DSD_U8, SampleFormat::Dsd8},     {SND_PCM_FORMAT_DSD_U16_LE, SampleFormat::Dsd16},
    {SND_PCM_FORMAT_DSD_U32_LE, SampleFormat::Dsd32},
};

// Channel counts above this are a plugin's "anything" and mean nothing to
// a listener.
constexpr unsigned kChannelCap = 32;

alsa::Pcm open_or_throw(const std::string& name, int mode) {
    alsa::Pcm pcm;
    int err = alsa::open_pcm(pcm, name, mode);
    if (err < 0) throw DeviceError(alsa::error_text("snd_pcm_open", err));
    return pcm;
}

alsa::HwParams any_params(snd_pcm_t* pcm) {
    alsa::HwParams params = alsa::new_hw_params();
    if (!params) throw DeviceError("snd_pcm_hw_params_malloc: out of memory");
    int err = snd_pcm_hw_params_any(pcm, params.get());
    if (err < 0) throw DeviceError(alsa::error_text("snd_pcm_hw_params_any", err));
    return params;
}

std::optional<BufferRange> buffer_range(const snd_pcm_hw_params_t* params) {
    snd_pcm_uframes_t lo = 0;
    snd_pcm_uframes_t hi = 0;
    if (snd_pcm_hw_params_get_buffer_size_min(params, &lo) < 0 ||
        snd_pcm_hw_params_get_buffer_size_max(params, &hi) < 0)
        return std::nullopt;
    auto clamp = [](snd_pcm_uframes_t v) { return static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(v, UINT32_MAX)); };
    return BufferRange{clamp(lo), clamp(hi)};
}

}  // namespace

DeviceDescription OutputDevice::description() const {
    std::string first = description_.substr(0, description_.find('\n'));
    if (first.empty()) throw DeviceError("the PCM " + pcm_ + " has no description");
    return DeviceDescription{first, std::nullopt, driver_};
}

std::vector<SupportedConfig> OutputDevice::supported_configs() const {
    alsa::Pcm pcm = open_or_throw(pcm_, SND_PCM_NONBLOCK);
    alsa::HwParams params = any_params(pcm.get());
    unsigned ch_min = 0, ch_max = 0, rate_min = 0, rate_max = 0;
    snd_pcm_hw_params_get_channels_min(params.get(), &ch_min);
    snd_pcm_hw_params_get_channels_max(params.get(), &ch_max);
    snd_pcm_hw_params_get_rate_min(params.get(), &rate_min, nullptr);
    snd_pcm_hw_params_get_rate_max(params.get(), &rate_max, nullptr);
    auto buffer = buffer_range(params.get());
    std::vector<SupportedConfig> configs;
    for (const auto& f : kFormats) {
        if (snd_pcm_hw_params_test_format(pcm.get(), params.get(), f.alsa) < 0) continue;
        bool seen = std::any_of(configs.begin(), configs.end(), [&](const auto& c) { return c.format == f.ours; });
        if (seen) continue;
        configs.push_back(SupportedConfig{static_cast<std::uint16_t>(std::min(ch_max, kChannelCap)), rate_min,
                                          rate_max, buffer, f.ours});
    }
    return configs;
}

DefaultConfig OutputDevice::default_config() const {
    alsa::Pcm pcm = open_or_throw(pcm_, SND_PCM_NONBLOCK);
    alsa::HwParams params = any_params(pcm.get());
    unsigned channels = 2;
    if (snd_pcm_hw_params_set_channels_near(pcm.get(), params.get(), &channels) < 0)
        throw DeviceError("snd_pcm_hw_params_set_channels_near: no channel count");
    unsigned rate = 48000;
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(pcm.get(), params.get(), &rate, &dir) < 0)
        throw DeviceError("snd_pcm_hw_params_set_rate_near: no rate");
    DefaultConfig out;
    out.config.sample_rate = rate;
    out.config.channels = static_cast<std::uint16_t>(std::min(channels, 65535U));
    out.format = SampleFormat::F32;
    out.buffer = buffer_range(params.get());
    return out;
}

std::vector<OutputDevice> output_devices() {
    alsa::quiet_alsa_diagnostics();
    void** raw = nullptr;
    int err = snd_device_name_hint(-1, "pcm", &raw);
    if (err < 0) throw DeviceError(alsa::error_text("snd_device_name_hint", err));
    std::unique_ptr<void*, HintFree> hints(raw);
    std::vector<OutputDevice> devices;
    for (void** hint = raw; *hint != nullptr; ++hint) {
        std::string name = take_hint(*hint, "NAME");
        if (name.empty() || is_raw_route(name)) continue;
        std::string ioid = take_hint(*hint, "IOID");
        if (!ioid.empty() && ioid != "Output") continue;
        std::optional<std::string> driver;
        if (auto card = card_parameter(name)) driver = card_driver(*card);
        devices.emplace_back(std::move(name), take_hint(*hint, "DESC"), std::move(driver));
    }
    return devices;
}

std::optional<OutputDevice> default_output_device() {
    try {
        for (auto& device : output_devices())
            if (device.pcm_name() == "default") return std::move(device);
    } catch (const DeviceError&) {
        // ALSA could not list its hints: the fallback below is the answer.
    }
    // Without a hint the configuration still has its `default` PCM.
    return OutputDevice("default", "Default ALSA Output", std::nullopt);
}

void reload_configuration() { snd_config_update_free_global(); }

StreamErrorKind stream_error_kind_from_errno(int err) noexcept {
    switch (err < 0 ? -err : err) {
        case EPIPE: return StreamErrorKind::Underrun;
        case EBUSY: return StreamErrorKind::DeviceBusy;
        case ENODEV:
        case ENOENT:
        case ENXIO: return StreamErrorKind::DeviceNotAvailable;
        default: return StreamErrorKind::BackendError;
    }
}

std::string describe(const StreamError& error) {
    static constexpr const char* kNames[] = {
        "DeviceBusy",        "DeviceChanged",       "DeviceNotAvailable", "HostUnavailable", "InvalidInput",
        "PermissionDenied",  "RealtimeDenied",      "ResourceExhausted",  "StreamInvalidated",
        "UnsupportedConfig", "UnsupportedOperation", "Underrun",          "BackendError",    "Other"};
    std::string text = kNames[static_cast<int>(error.kind)];
    if (!error.message.empty()) {
        text += ": ";
        text += error.message;
    }
    return text;
}

// ---------------------------------------------------------------- streams

std::uint32_t StreamStats::percentile_us(double fraction) const noexcept {
    const std::uint64_t total = periods.load();
    if (total == 0) return 0;
    const auto wanted = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(total)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += work_us[i].load(std::memory_order_relaxed);
        if (seen >= wanted) return static_cast<std::uint32_t>(i);
    }
    return kBuckets - 1;
}

namespace {

// The integer layouts a stream writes itself when the PCM takes no f32,
// widest first; 24 significant bits at most, as the exclusive engine writes.
constexpr snd_pcm_format_t kIntegerLayouts[] = {SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_LE,
                                                SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE};

std::int32_t to_24_bits(float x) noexcept {
    float v = std::round(x * 8388608.0F);
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -8388608.0F, 8388607.0F));
}

// `n` f32 samples into `format`, little-endian.
void to_wire(const float* in, std::size_t n, snd_pcm_format_t format, std::byte* out) noexcept {
    auto* p = reinterpret_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t word = 0;
        switch (format) {
            case SND_PCM_FORMAT_S16_LE: {
                float v = std::round(in[i] * 32768.0F);
                if (std::isnan(v)) v = 0;
                word = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(v, -32768.0F, 32767.0F)));
                *p++ = static_cast<unsigned char>(word);
                *p++ = static_cast<unsigned char>(word >> 8);
                continue;
            }
            case SND_PCM_FORMAT_S24_3LE:
                word = static_cast<std::uint32_t>(to_24_bits(in[i]));
                *p++ = static_cast<unsigned char>(word);
                *p++ = static_cast<unsigned char>(word >> 8);
                *p++ = static_cast<unsigned char>(word >> 16);
                continue;
            case SND_PCM_FORMAT_S24_LE: word = static_cast<std::uint32_t>(to_24_bits(in[i])); break;
            default: word = static_cast<std::uint32_t>(to_24_bits(in[i])) << 8; break;  // S32_LE
        }
        *p++ = static_cast<unsigned char>(word);
        *p++ = static_cast<unsigned char>(word >> 8);
        *p++ = static_cast<unsigned char>(word >> 16);
        *p++ = static_cast<unsigned char>(word >> 24);
    }
}

class AlsaOutputStream final : public OutputStream {
public:
    AlsaOutputStream(alsa::Pcm pcm, snd_pcm_format_t format, std::uint32_t rate, std::uint16_t channels,
                     std::uint32_t period, std::uint32_t buffer_frames, DataCallback data, ErrorCallback error,
                     FreshStartCallback fresh_start, IdleCallback idle)
        : pcm_(std::move(pcm)), format_(format), rate_(rate), channels_(channels), period_(period),
          buffer_frames_(buffer_frames), data_(std::move(data)), error_(std::move(error)),
          fresh_start_(std::move(fresh_start)), idle_(std::move(idle)),
          buffer_(static_cast<std::size_t>(period) * channels) {
        pacer_.configure(rate, period);
        if (format_ != SND_PCM_FORMAT_FLOAT_LE)
            wire_.resize(buffer_.size() * static_cast<std::size_t>(snd_pcm_format_physical_width(format_) / 8));
    }

    ~AlsaOutputStream() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (started_ && !dead_) play_out_queued();
    }

    void play() override {
        if (started_) return;
        int err = snd_pcm_prepare(pcm_.get());
        if (err < 0) throw DeviceError(alsa::error_text("snd_pcm_prepare", err));
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }

    std::uint32_t period_frames() const noexcept override { return period_; }
    const StreamStats& stats() const noexcept override { return stats_; }

private:
    // What was written is still heard before the PCM closes, within the
    // buffer's length and a second. ALSA's own drain waits without an end,
    // so a device that stops taking frames (a stalled plugin or link) would
    // hold the close, and whoever closes, for ever.
    void play_out_queued() {
        snd_pcm_t* pcm = pcm_.get();
        snd_pcm_state_t state = snd_pcm_state(pcm);
        // Fewer frames than the start threshold were written: start them.
        if (state == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm) == 0) state = SND_PCM_STATE_RUNNING;
        if (state != SND_PCM_STATE_RUNNING || rate_ == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1) +
                              std::chrono::microseconds(1'000'000ULL * buffer_frames_ / rate_);
        snd_pcm_sframes_t queued = 0;
        while (snd_pcm_delay(pcm, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::microseconds(1'000'000LL * queued / rate_);
            std::this_thread::sleep_for(std::clamp<std::chrono::microseconds>(left, std::chrono::milliseconds(1),
                                                                            std::chrono::milliseconds(10)));
        }
        snd_pcm_drop(pcm);
    }

    void report(int err) {
        StreamError e{stream_error_kind_from_errno(err), snd_strerror(err), unwritten_};
        if (error_) error_(e);
    }

    // The stream thread. Never allocates: the period buffer is made once.
    void run() {
        // Named, so that tools and benchmarks can tell the output thread apart.
        platform::name_this_thread("tavrelo-output");
        // Ahead of the decoders when the system allows it; ordinary otherwise.
        sched_param param{};
        param.sched_priority = 10;
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        snd_pcm_t* pcm = pcm_.get();
        while (!stop_.load(std::memory_order_relaxed)) {
            if (rest_while_idle()) continue;
            if (!awake()) return;
            int ready = snd_pcm_wait(pcm, 100);
            if (ready == 0) continue;
            if (ready < 0 && !recover(ready)) return;
            snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (!recover(static_cast<int>(avail))) return;
                continue;
            }
            if (static_cast<std::uint32_t>(avail) < period_) continue;
            // A device that takes frames without playing them waits for the
            // clock here, before the period is taken from the track.
            if (auto wait = pacer_.wait_before_write(); wait.count() > 0) {
                std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(100)));
                continue;
            }
            const auto began = std::chrono::steady_clock::now();
            data_(std::span<float>(buffer_));
            if (fresh_start_ && fresh_start_() && !drop_queued_silence(static_cast<std::uint32_t>(avail))) return;
            note_silent_tail();
            const float* at = buffer_.data();
            // A PCM that takes integers only gets the period in its own layout.
            const std::byte* wire = wire_.data();
            const std::size_t wire_frame = wire_.size() / period_;
            if (!wire_.empty()) to_wire(buffer_.data(), buffer_.size(), format_, wire_.data());
            snd_pcm_uframes_t left = period_;
            while (left > 0 && !stop_.load(std::memory_order_relaxed)) {
                snd_pcm_sframes_t n = wire_.empty() ? snd_pcm_writei(pcm, at, left) : snd_pcm_writei(pcm, wire, left);
                if (n == -EAGAIN) {
                    snd_pcm_wait(pcm, 100);
                    continue;
                }
                if (n < 0) {
                    unwritten_ = std::span<const float>(at, static_cast<std::size_t>(left) * channels_);
                    const bool mended = recover(static_cast<int>(n));
                    unwritten_ = {};
                    if (!mended) return;
                    break;
                }
                left -= static_cast<snd_pcm_uframes_t>(n);
                at += static_cast<std::size_t>(n) * channels_;
                wire += static_cast<std::size_t>(n) * wire_frame;
                snd_pcm_sframes_t queued = 0;
                pacer_.wrote(static_cast<std::uint64_t>(n), snd_pcm_delay(pcm, &queued) == 0 ? queued : -1);
            }
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
            std::size_t bucket = std::min<std::size_t>(static_cast<std::size_t>(us), StreamStats::kBuckets - 1);
            stats_.work_us[bucket].fetch_add(1, std::memory_order_relaxed);
            stats_.periods.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // No source and nothing but silence queued: the PCM stops and the thread
    // looks again a period later. True while the stream rests.
    bool rest_while_idle() {
        if (!idle_ || !idle_() || silent_tail_ < buffer_frames_) return false;
        if (!stats_.resting.load(std::memory_order_relaxed)) {
            snd_pcm_drop(pcm_.get());
            stats_.resting.store(true);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1'000'000ULL * period_ / std::max<std::uint32_t>(rate_, 1)));
        return true;
    }

    // A source came back to a resting stream: the PCM is prepared again and
    // starts with its first writes. False when it cannot be.
    bool awake() {
        if (!stats_.resting.load(std::memory_order_relaxed)) return true;
        int err = snd_pcm_prepare(pcm_.get());
        pacer_.restart();
        silent_tail_ = 0;
        stats_.resting.store(false);
        if (err < 0) {
            report(err);
            dead_ = true;
            return false;
        }
        return true;
    }

    // Frames of silence at the end of what was written, across periods.
    void note_silent_tail() noexcept {
        const std::size_t frames = period_;
        std::size_t silent = 0;
        while (silent < frames) {
            const float* frame = buffer_.data() + (frames - 1 - silent) * channels_;
            if (!std::all_of(frame, frame + channels_, [](float x) { return x == 0.0F; })) break;
            ++silent;
        }
        silent_tail_ = silent == frames ? silent_tail_ + frames : silent;
    }

    // A new source starts with the fill just made: when all that is still
    // queued (the buffer less the `avail` room seen before the fill) is
    // silence, the PCM drops it and takes the fill as its first frames. False
    // when the PCM cannot be prepared again.
    bool drop_queued_silence(std::uint32_t avail) {
        const std::uint64_t queued = avail < buffer_frames_ ? buffer_frames_ - avail : 0;
        if (queued == 0 || silent_tail_ < queued) return true;
        snd_pcm_drop(pcm_.get());
        int err = snd_pcm_prepare(pcm_.get());
        if (err < 0) {
            report(err);
            dead_ = true;
            return false;
        }
        silent_tail_ = 0;
        pacer_.restart();
        stats_.silence_drops.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // An underrun or a suspend is reported and mended; any other error ends
    // the thread, since the PCM cannot play any more.
    bool recover(int err) {
        if (err == -EPIPE) stats_.underruns.fetch_add(1, std::memory_order_relaxed);
        report(err);
        if (err == -EPIPE) {
            // A card that is gone shows first as an underrun; the prepare tells.
            int r = snd_pcm_prepare(pcm_.get());
            pacer_.restart();
            if (r >= 0) return true;
            report(r);
            dead_ = true;
            return false;
        }
        if (err == -ESTRPIPE) {
            int r;
            while ((r = snd_pcm_resume(pcm_.get())) == -EAGAIN && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (r < 0) r = snd_pcm_prepare(pcm_.get());
            return r >= 0;
        }
        if (err == -EINTR) return true;
        dead_ = true;
        return false;
    }

    alsa::Pcm pcm_;
    snd_pcm_format_t format_;
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::uint32_t period_;
    std::uint32_t buffer_frames_;
    DataCallback data_;
    ErrorCallback error_;
    FreshStartCallback fresh_start_;
    IdleCallback idle_;
    std::vector<float> buffer_;
    std::vector<std::byte> wire_;  // the period in the PCM's integer layout; empty for f32
    std::uint64_t silent_tail_ = 0;  // stream thread only
    std::span<const float> unwritten_;  // stream thread only: during a failed write's report
    WritePacer pacer_;                  // stream thread only
    StreamStats stats_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dead_{false};
    bool started_ = false;
    std::thread thread_;
};

// Sets `format` interleaved at the configuration; answers 0 or the negative
// errno with the call's text in `what`.
int configure_stream(snd_pcm_t* pcm, snd_pcm_format_t format, const StreamConfig& config, snd_pcm_uframes_t& period,
                     snd_pcm_uframes_t& buffer, std::string& what) {
    alsa::HwParams params = alsa::new_hw_params();
    if (!params) {
        what = "snd_pcm_hw_params_malloc";
        return -ENOMEM;
    }
    auto fail = [&](const char* call, int err) {
        what = call;
        return err;
    };
    int err;
    if ((err = snd_pcm_hw_params_any(pcm, params.get())) < 0) return fail("snd_pcm_hw_params_any", err);
    if ((err = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail("snd_pcm_hw_params_set_access", err);
    if ((err = snd_pcm_hw_params_set_format(pcm, params.get(), format)) < 0)
        return fail("snd_pcm_hw_params_set_format", err);
    if ((err = snd_pcm_hw_params_set_channels(pcm, params.get(), config.channels)) < 0)
        return fail("snd_pcm_hw_params_set_channels", err);
    if ((err = snd_pcm_hw_params_set_rate(pcm, params.get(), config.sample_rate, 0)) < 0)
        return fail("snd_pcm_hw_params_set_rate", err);
    // 40 ms in two periods of 20 ms, or the asked buffer cut into four. The
    // stream thread wakes once a period: at 10 ms those wake-ups cost more
    // than the samples they move. Longer periods would cost less still, but
    // a pause, a volume change or a seek is heard only after what is queued.
    buffer = config.buffer_frames ? *config.buffer_frames : config.sample_rate / 25;
    period = std::max<snd_pcm_uframes_t>(config.buffer_frames ? buffer / 4 : buffer / 2, 16);
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, params.get(), &period, &dir)) < 0)
        return fail("snd_pcm_hw_params_set_period_size_near", err);
    buffer = std::max(buffer, period * 2);
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, params.get(), &buffer)) < 0)
        return fail("snd_pcm_hw_params_set_buffer_size_near", err);
    if ((err = snd_pcm_hw_params(pcm, params.get())) < 0) return fail("snd_pcm_hw_params", err);
    snd_pcm_hw_params_get_period_size(params.get(), &period, &dir);
    snd_pcm_hw_params_get_buffer_size(params.get(), &buffer);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Start once the whole buffer is written, so the first period never runs dry.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return fail("snd_pcm_sw_params", err);
    return 0;
}

// An integer layout the PCM takes at the configuration's rate and channels,
// or none.
std::optional<snd_pcm_format_t> integer_layout(snd_pcm_t* pcm, const StreamConfig& config) {
    alsa::HwParams params = alsa::new_hw_params();
    if (!params || snd_pcm_hw_params_any(pcm, params.get()) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, params.get(), config.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, params.get(), config.sample_rate, 0) < 0)
        return std::nullopt;
    for (auto f : kIntegerLayouts)
        if (snd_pcm_hw_params_test_format(pcm, params.get(), f) == 0) return f;
    return std::nullopt;
}

}  // namespace

std::unique_ptr<OutputStream> build_output_stream(const OutputDevice& device, const StreamConfig& config,
                                                  DataCallback data, ErrorCallback error,
                                                  FreshStartCallback fresh_start, IdleCallback idle) {
    alsa::Pcm pcm;
    int err = alsa::open_pcm(pcm, device.pcm_name(), 0);
    if (err < 0) throw DeviceError(alsa::error_text("snd_pcm_open", err));
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    std::string what;
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    err = configure_stream(pcm.get(), format, config, period, buffer, what);
    if (err < 0 && err != -EBUSY && err != -ENODEV) {
        // The PCM refuses f32: at its own rate and channels the stream
        // writes its integers itself, as a card's own PCM (or a plugin that
        // `plug` cannot drive) takes them; otherwise `plug` converts.
        std::string int_what;
        snd_pcm_uframes_t int_period = 0;
        snd_pcm_uframes_t int_buffer = 0;
        auto layout = integer_layout(pcm.get(), config);
        if (layout && configure_stream(pcm.get(), *layout, config, int_period, int_buffer, int_what) == 0) {
            format = *layout;
            period = int_period;
            buffer = int_buffer;
            err = 0;
        }
    }
    if (err < 0 && err != -EBUSY && err != -ENODEV) {
        std::string route = alsa::plug_route(device.pcm_name());
        if (route.empty()) throw DeviceError(alsa::error_text(what, err));
        pcm.reset();
        int open_err = alsa::open_pcm(pcm, route, 0);
        if (open_err < 0) throw DeviceError(alsa::error_text("snd_pcm_open", open_err));
        err = configure_stream(pcm.get(), format, config, period, buffer, what);
    }
    if (err < 0) throw DeviceError(alsa::error_text(what, err));
    return std::make_unique<AlsaOutputStream>(std::move(pcm), format, config.sample_rate, config.channels,
                                              static_cast<std::uint32_t>(period),
                                              static_cast<std::uint32_t>(buffer), std::move(data), std::move(error),
                                              std::move(fresh_start), std::move(idle));
}

}  // namespace tavrelo::platform::audio
