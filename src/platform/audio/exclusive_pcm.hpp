#pragma once
// Exclusive output over ALSA: the endpoints (each card's playback PCMs as
// `hw:CARD=<id>,DEV=<n>`, plus the PCMs that the configuration declares
// under `tavrelo.exclusive_pcms`), the default endpoint, and one PCM opened
// without any conversion, whose formats are asked one by one and which is
// then set to exactly one format, written period by period.
//
// Endpoint IDs that come from the interface are only looked up in the
// current list; the PCM opened is the one the list names, never the ID text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/write_pacer.hpp"

namespace tavrelo::platform::audio {

struct Endpoint {
    std::string id;             // "hw:CARD=<id>,DEV=<n>", or the declared PCM's name
    std::string friendly_name;  // "<card name>, <PCM name>", or the declared name
    std::string pcm;            // what is opened for exclusive output
    std::optional<std::string> shared_pcm;  // the mixer in front of the card (`dmix:CARD=<id>`)
    std::optional<std::string> bus;         // "USB", "PCI" … in capitals
};

// Cards first (in card order), then the declared PCMs. A card that cannot
// be read is left out; the list itself never fails.
std::vector<Endpoint> list_endpoints();
// `defaults.pcm.card` and `defaults.pcm.device` when they name a listed
// endpoint, else the first endpoint; none when the list is empty.
std::optional<Endpoint> default_endpoint();

// The sample layouts an exclusive stream may be set to.
enum class PcmSampleFormat : std::uint8_t {
    S16,      // 16-bit little-endian
    S32,      // 32-bit little-endian (24 valid bits in the top three bytes)
    S24Packed,  // 24-bit in 3 bytes
    S24Low,   // 24-bit in the low three bytes of a 32-bit word
};
std::size_t bytes_per_sample(PcmSampleFormat format) noexcept;

// The mixer's format, what a shared stream of the card runs at.
struct MixFormat {
    std::uint32_t rate = 0;
    std::uint16_t container_bits = 0;
    std::uint16_t channels = 0;
};

class ExclusivePcm {
public:
    // Opens the endpoint's PCM with no automatic conversion and no soft
    // volume. Answers null with `err` set (negative errno) on failure.
    static std::unique_ptr<ExclusivePcm> open(const Endpoint& endpoint, int& err);
    ~ExclusivePcm();
    ExclusivePcm(const ExclusivePcm&) = delete;
    ExclusivePcm& operator=(const ExclusivePcm&) = delete;

    // The layout the PCM takes for `valid_bits` (16, 24 or 32) at this rate
    // and channel count, the rate taken as it is (no resampling); none when
    // it refuses.
    std::optional<PcmSampleFormat> accepts(std::uint32_t rate, std::uint16_t channels,
                                           std::uint16_t valid_bits) const;
    // The smallest period, in microseconds; negative errno on failure.
    long period_time_min_us() const;

    // Sets the exact format, channels and rate, a period of `period_frames`
    // and 2 to 4 periods, then the software parameters; answers 0 or a
    // negative errno, with the call's name in `what`.
    int configure(PcmSampleFormat format, std::uint16_t channels, std::uint32_t rate,
                  std::uint32_t period_frames, std::string& what);
    // For each channel of the PCM, the channel of the track (in the WAVE
    // speaker order FL, FR, FC, LFE, BL, BR …) that feeds it, read from the
    // PCM's channel map once configured; empty when there is no map or it is
    // the same order.
    std::vector<std::uint16_t> channel_order(std::uint16_t channels) const;
    std::uint32_t period_frames() const noexcept { return period_; }
    std::uint32_t buffer_frames() const noexcept { return buffer_; }

    // snd_pcm_wait: 1 ready, 0 timed out, negative errno.
    int wait(int timeout_ms);
    // Frames that can be written now, or a negative errno.
    long avail();
    // Writes whole frames; an underrun is prepared again and a suspend
    // resumed, and the write retried once. Answers the frames written or a
    // negative errno. A device that takes frames without playing them is
    // first made to wait for the clock (platform/audio/write_pacer.hpp).
    long write(std::span<const std::byte> bytes, std::uint32_t frames);
    int start();
    void drop();
    // Drops what is queued and prepares the PCM again: the next write of a
    // period starts it. Answers 0 or a negative errno.
    int restart();
    // A text for a negative errno.
    static std::string error_text(const char* call, int err);

private:
    struct Handle;
    explicit ExclusivePcm(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
    std::uint32_t period_ = 0;
    std::uint32_t buffer_ = 0;
    std::size_t frame_bytes_ = 0;
    WritePacer pacer_;
};

// The endpoint's mix format, read on its mixer PCM; none when it cannot
// open (no mixer declared, busy, absent).
std::optional<MixFormat> read_mix_format(const Endpoint& endpoint);
// Whether the mixer, through `plug`, takes this rate.
bool shared_accepts_rate(const Endpoint& endpoint, std::uint32_t rate);

}  // namespace tavrelo::platform::audio
