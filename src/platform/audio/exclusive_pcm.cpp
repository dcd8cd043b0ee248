/*
 * Lists the PCMs that can be opened directly for playback, then drives one of them without
 * conversion. Endpoints come from walking the cards and then the ALSA configuration, and the
 * default is picked from that same list by comparing IDs. An endpoint is opened, asked which
 * sample layout it takes, configured to exactly that, and only then written. Configuring stores
 * the period, the buffer size and the bytes per frame, and sets up the pacer, all of which later
 * writes rely on. The last two functions look at the endpoint's mixer PCM instead, each through a
 * short-lived handle of its own.
 */
#include "platform/audio/exclusive_pcm.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/audio/alsa_handles.hpp"

namespace tavrelo::platform::audio {

namespace {

constexpr const char* kDeclaredKey = "tavrelo.exclusive_pcms";

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char holds for non-ASCII bytes,
    // hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The bus of the card's device in sysfs: the subsystem that its device node
// belongs to ("usb", "pci", "platform" …).
std::optional<std::string> card_bus(int card) {
    std::error_code ec;
    // Only the link's target is read, and its last component is the bus: a target ending in
    // "bus/usb" gives "USB". With the error code overload a card without this link yields none
    // instead of an exception.
    auto link = std::filesystem::read_symlink(
        "/sys/class/sound/card" + std::to_string(card) + "/device/subsystem", ec);
    if (ec) return std::nullopt;
    std::string name = link.filename().string();
    if (name.empty()) return std::nullopt;
    return upper(name);
}

// Appends one endpoint for each playback device of the card. The early returns come before
// anything is appended, so an unreadable card adds nothing.
void add_card_endpoints(int card, std::vector<Endpoint>& out) {
    snd_ctl_t* raw = nullptr;
    std::string ctl_name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&raw, ctl_name.c_str(), SND_CTL_NONBLOCK) < 0) return;
    alsa::Ctl ctl(raw);
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl.get(), info) < 0) return;
    std::string card_id = snd_ctl_card_info_get_id(info);
    std::string card_name = snd_ctl_card_info_get_name(info);
    auto bus = card_bus(card);
    snd_pcm_info_t* pcm_info = nullptr;
    // Taken once before the loop, because stack memory from alloca comes back only when the
    // function returns; taking it for each device would grow the stack.
    snd_pcm_info_alloca(&pcm_info);
    // ALSA looks for the next device after the given number, so -1 finds the first one, and it
    // sets -1 again after the last, which ends the loop.
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl.get(), &device) >= 0 && device >= 0) {
        snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcm_info, 0);
        snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
        if (snd_ctl_pcm_info(ctl.get(), pcm_info) < 0) continue;  // capture only
        Endpoint e;
        // Built from the card's ID, not its index: ID "PCH" and device 3 give "hw:CARD=PCH,DEV=3"
        // and "dmix:CARD=PCH,DEV=3". default_endpoint builds the same spelling to find an entry,
        // so the two must change together.
        std::string where = "CARD=" + card_id + ",DEV=" + std::to_string(device);
        e.id = "hw:" + where;
        e.pcm = e.id;
        e.friendly_name = card_name + ", " + snd_pcm_info_get_name(pcm_info);
        e.shared_pcm = "dmix:" + where;
        e.bus = bus;
        out.push_back(std::move(e));
    }
}

// A missing key and a value that is not a string both give none. The text is copied because ALSA's
// pointer is good only while the configuration tree lives.
std::optional<std::string> child_string(snd_config_t* node, const char* key) {
    snd_config_t* child = nullptr;
    if (snd_config_search(node, key, &child) < 0) return std::nullopt;
    const char* value = nullptr;
    if (snd_config_get_string(child, &value) < 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

// Tests and unusual set-ups declare their exclusive PCMs in the ALSA
// configuration:  tavrelo.exclusive_pcms.dac { pcm "…" name "…" shared "…" bus "usb" }
// A reference to the current global configuration, so that another thread
// reloading it cannot free it under us.
struct ConfigRef {
    snd_config_t* top = nullptr;
    ConfigRef() {
        // Reads the configuration files again if they changed and takes a reference on the result.
        // On failure top stays null, which users must check before searching.
        if (snd_config_update_ref(&top) < 0) top = nullptr;
    }
    ~ConfigRef() {
        if (top) snd_config_unref(top);
    }
    // A copy would release the same reference twice.
    ConfigRef(const ConfigRef&) = delete;
    ConfigRef& operator=(const ConfigRef&) = delete;
};

void add_declared_endpoints(std::vector<Endpoint>& out) {
    // Must outlive the whole loop, since every node below points into this tree.
    ConfigRef config;
    if (config.top == nullptr) return;
    snd_config_t* list = nullptr;
    if (snd_config_search(config.top, kDeclaredKey, &list) < 0) return;
    // Only a compound node has children to iterate over; a plain value under the key counts as no
    // declarations.
    if (snd_config_get_type(list) != SND_CONFIG_TYPE_COMPOUND) return;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, list) {
        snd_config_t* node = snd_config_iterator_entry(i);
        auto pcm = child_string(node, "pcm");
        if (!pcm || pcm->empty()) continue;
        Endpoint e;
        e.id = *pcm;
        e.pcm = *pcm;
        e.friendly_name = child_string(node, "name").value_or(*pcm);
        e.shared_pcm = child_string(node, "shared");
        if (auto bus = child_string(node, "bus")) e.bus = upper(*bus);
        // The first entry with an ID wins. Cards are added earlier, so a declaration of
        // "hw:CARD=PCH,DEV=0" does not replace the card's own entry, and of two equal declarations
        // the later one is dropped.
        bool duplicate = std::any_of(out.begin(), out.end(), [&](const Endpoint& o) { return o.id == e.id; });
        if (!duplicate) out.push_back(std::move(e));
    }
}

// An integer setting, or a string naming a card, or a key path to either.
std::optional<long> config_number(const char* key, bool card, int depth = 0) {
    // Stops settings that refer to each other in a circle: depths 0 to 4 are looked up, so a chain
    // is followed through five keys at most.
    if (depth > 4) return std::nullopt;
    ConfigRef config;
    if (config.top == nullptr) return std::nullopt;
    snd_config_t* node = nullptr;
    if (snd_config_search(config.top, key, &node) < 0) return std::nullopt;
    long value = 0;
    if (snd_config_get_integer(node, &value) >= 0) return value;
    const char* text = nullptr;
    if (snd_config_get_string(node, &text) < 0 || text == nullptr) return std::nullopt;
    // The text is tried as a key path first and as a card name second. With "PCH" the search finds
    // no such key, and snd_card_get_index then turns the name into its index. The text stays valid
    // during the recursion because this call still holds its own reference.
    if (auto referred = config_number(text, card, depth + 1)) return referred;
    if (card) {
        int index = snd_card_get_index(text);
        if (index >= 0) return index;
    }
    return std::nullopt;
}

// Turns a card index into the ID that endpoint names are spelled with; empty when the card cannot
// be opened or read.
std::string card_id_of(long card) {
    snd_ctl_t* raw = nullptr;
    std::string ctl_name = "hw:" + std::to_string(card);
    if (snd_ctl_open(&raw, ctl_name.c_str(), SND_CTL_NONBLOCK) < 0) return {};
    alsa::Ctl ctl(raw);
    snd_ctl_card_info_t* info = nullptr;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl.get(), info) < 0) return {};
    return snd_ctl_card_info_get_id(info);
}

snd_pcm_format_t to_alsa(PcmSampleFormat f) {
    switch (f) {
        case PcmSampleFormat::S16: return SND_PCM_FORMAT_S16_LE;
        case PcmSampleFormat::S32: return SND_PCM_FORMAT_S32_LE;
        case PcmSampleFormat::S24Packed: return SND_PCM_FORMAT_S24_3LE;
        case PcmSampleFormat::S24Low: return SND_PCM_FORMAT_S24_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

}  // namespace

std::vector<Endpoint> list_endpoints() {
    alsa::quiet_alsa_diagnostics();
    std::vector<Endpoint> out;
    // As with devices, -1 asks for the first card and comes back after the last.
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) add_card_endpoints(card, out);
    // Has to follow the cards, as both the list order and the handling of duplicates depend on it.
    add_declared_endpoints(out);
    return out;
}

std::optional<Endpoint> default_endpoint() {
    auto endpoints = list_endpoints();
    if (endpoints.empty()) return std::nullopt;
    // The card settings mean something only when there are cards.
    int first_card = -1;
    bool cards = snd_card_next(&first_card) >= 0 && first_card >= 0;
    if (auto card = cards ? config_number("defaults.pcm.card", true) : std::nullopt) {
        // Without a device setting the card's device 0 is meant.
        long device = config_number("defaults.pcm.device", false).value_or(0);
        std::string id = card_id_of(*card);
        if (!id.empty()) {
            std::string wanted = "hw:CARD=" + id + ",DEV=" + std::to_string(device);
            // A configured card may have no such playback device; then nothing matches and the
            // first endpoint is used.
            for (auto& e : endpoints)
                if (e.id == wanted) return std::move(e);
        }
    }
    return std::move(endpoints.front());
}

std::size_t bytes_per_sample(PcmSampleFormat format) noexcept {
    switch (format) {
        case PcmSampleFormat::S16: return 2;
        case PcmSampleFormat::S24Packed: return 3;
        case PcmSampleFormat::S32:
        case PcmSampleFormat::S24Low: return 4;
    }
    return 4;
}

// ---------------------------------------------------------------- PCM

struct ExclusivePcm::Handle {
    alsa::Pcm pcm;
};

ExclusivePcm::ExclusivePcm(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defined here, where Handle is complete, because unique_ptr cannot delete a type that is only
// declared.
ExclusivePcm::~ExclusivePcm() = default;

std::unique_ptr<ExclusivePcm> ExclusivePcm::open(const Endpoint& endpoint, int& err) {
    auto handle = std::make_unique<Handle>();
    // Bit-perfect: ALSA must neither convert nor attenuate.
    constexpr int kMode = SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT |
                          SND_PCM_NO_SOFTVOL | SND_PCM_NONBLOCK;
    err = alsa::open_pcm(handle->pcm, endpoint.pcm, kMode);
    if (err < 0) return nullptr;
    // Opened without waiting (a busy card answers at once), then blocking
    // writes so that a period is written whole.
    snd_pcm_nonblock(handle->pcm.get(), 0);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ExclusivePcm>(new ExclusivePcm(std::move(handle)));
}

// Only tries parameters out and installs none, so asking leaves the PCM unconfigured. A bit depth
// other than 16, 24 or 32 has no candidates and gives none.
std::optional<PcmSampleFormat> ExclusivePcm::accepts(std::uint32_t rate, std::uint16_t channels,
                                                     std::uint16_t valid_bits) const {
    snd_pcm_t* pcm = handle_->pcm.get();
    alsa::HwParams base = alsa::new_hw_params();
    alsa::HwParams trial = alsa::new_hw_params();
    if (!base || !trial) return std::nullopt;
    if (snd_pcm_hw_params_any(pcm, base.get()) < 0) return std::nullopt;
    // Without this a plugin PCM could accept a rate by resampling, and the answer would not be
    // about the device itself.
    snd_pcm_hw_params_set_rate_resample(pcm, base.get(), 0);
    if (snd_pcm_hw_params_set_access(pcm, base.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return std::nullopt;
    std::vector<PcmSampleFormat> candidates;
    if (valid_bits == 16) candidates = {PcmSampleFormat::S16};
    else if (valid_bits == 24) candidates = {PcmSampleFormat::S32, PcmSampleFormat::S24Packed, PcmSampleFormat::S24Low};
    else if (valid_bits == 32) candidates = {PcmSampleFormat::S32};
    for (auto f : candidates) {
        // Each set call narrows the parameter space, so every candidate starts from a fresh copy.
        // For 24 bits on a PCM that takes only 3-byte samples, S32 fails and S24Packed is then
        // tried on the full space again.
        snd_pcm_hw_params_copy(trial.get(), base.get());
        if (snd_pcm_hw_params_set_format(pcm, trial.get(), to_alsa(f)) < 0) continue;
        if (snd_pcm_hw_params_set_channels(pcm, trial.get(), channels) < 0) continue;
        if (snd_pcm_hw_params_test_rate(pcm, trial.get(), rate, 0) < 0) continue;
        return f;
    }
    return std::nullopt;
}

// Covers the whole parameter space, with no rate or format fixed yet. The direction that ALSA
// reports for a fractional value is dropped.
long ExclusivePcm::period_time_min_us() const {
    snd_pcm_t* pcm = handle_->pcm.get();
    alsa::HwParams params = alsa::new_hw_params();
    if (!params) return -ENOMEM;
    int err = snd_pcm_hw_params_any(pcm, params.get());
    if (err < 0) return err;
    unsigned value = 0;
    int dir = 0;
    err = snd_pcm_hw_params_get_period_time_min(params.get(), &value, &dir);
    if (err < 0) return err;
    return static_cast<long>(value);
}

int ExclusivePcm::configure(PcmSampleFormat format, std::uint16_t channels, std::uint32_t rate,
                            std::uint32_t period_frames, std::string& what) {
    snd_pcm_t* pcm = handle_->pcm.get();
    alsa::HwParams params = alsa::new_hw_params();
    if (!params) return -ENOMEM;
    auto fail = [&](const char* call, int err) {
        what = call;
        return err;
    };
    int err;
    if ((err = snd_pcm_hw_params_any(pcm, params.get())) < 0) return fail("snd_pcm_hw_params_any", err);
    snd_pcm_hw_params_set_rate_resample(pcm, params.get(), 0);
    if ((err = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return fail("snd_pcm_hw_params_set_access", err);
    if ((err = snd_pcm_hw_params_set_format(pcm, params.get(), to_alsa(format))) < 0)
        return fail("snd_pcm_hw_params_set_format", err);
    if ((err = snd_pcm_hw_params_set_channels(pcm, params.get(), channels)) < 0)
        return fail("snd_pcm_hw_params_set_channels", err);
    // Direction 0 demands the exact rate; a PCM that lacks it fails here rather than running at a
    // neighbouring one.
    if ((err = snd_pcm_hw_params_set_rate(pcm, params.get(), rate, 0)) < 0)
        return fail("snd_pcm_hw_params_set_rate", err);
    snd_pcm_uframes_t period = period_frames;
    // The exact period is tried first and the nearest one second. If 480 is asked and the nearest
    // possible is 512, the period becomes 512, so callers must size their writes by
    // period_frames() and not by what they asked for.
    if (snd_pcm_hw_params_set_period_size(pcm, params.get(), period, 0) < 0) {
        int dir = 0;
        if ((err = snd_pcm_hw_params_set_period_size_near(pcm, params.get(), &period, &dir)) < 0)
            return fail("snd_pcm_hw_params_set_period_size", err);
    }
    // A refused bound is no failure: the PCM keeps its own limits, and the call below picks the
    // count nearest to 4. Four periods of 480 frames make a buffer of 1920.
    unsigned lo = 2, hi = 4;
    int dir = 0;
    snd_pcm_hw_params_set_periods_min(pcm, params.get(), &lo, &dir);
    snd_pcm_hw_params_set_periods_max(pcm, params.get(), &hi, &dir);
    unsigned periods = 4;
    if ((err = snd_pcm_hw_params_set_periods_near(pcm, params.get(), &periods, &dir)) < 0)
        return fail("snd_pcm_hw_params_set_periods", err);
    if ((err = snd_pcm_hw_params(pcm, params.get())) < 0) return fail("snd_pcm_hw_params", err);
    snd_pcm_uframes_t buffer = 0;
    // Read back because the installed values may differ from the requested ones; everything below
    // uses these.
    snd_pcm_hw_params_get_period_size(params.get(), &period, &dir);
    snd_pcm_hw_params_get_buffer_size(params.get(), &buffer);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // A wait wakes once a whole period fits, and the first whole period written starts the PCM by
    // itself.
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return fail("snd_pcm_sw_params", err);
    // Stored only after every call has succeeded. S24Packed in stereo gives 3 * 2 = 6 bytes per
    // frame, the step that write() advances by.
    period_ = static_cast<std::uint32_t>(period);
    buffer_ = static_cast<std::uint32_t>(buffer);
    frame_bytes_ = bytes_per_sample(format) * channels;
    pacer_.configure(rate, period_);
    return 0;
}

std::vector<std::uint16_t> ExclusivePcm::channel_order(std::uint16_t channels) const {
    // The ALSA position of each WAVE speaker bit, in bit order.
    static constexpr unsigned kWave[] = {
        SND_CHMAP_FL,  SND_CHMAP_FR,  SND_CHMAP_FC,  SND_CHMAP_LFE, SND_CHMAP_RL,  SND_CHMAP_RR,
        SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC,  SND_CHMAP_SL,  SND_CHMAP_SR,  SND_CHMAP_TC,
        SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR};
    // One channel has nothing to reorder, and the table knows 18 speakers.
    if (channels < 2 || channels > std::size(kWave)) return {};
    snd_pcm_chmap_t* map = snd_pcm_get_chmap(handle_->pcm.get());
    if (map == nullptr) return {};
    // The map is allocated by ALSA and must be released with free, whichever return is taken.
    std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> owned(map, &std::free);
    if (map->channels != channels) return {};
    // The track's channels are the first `channels` WAVE speakers.
    std::vector<std::uint16_t> order(channels);
    std::vector<bool> used(channels, false);
    bool same = true;
    for (unsigned d = 0; d < channels; ++d) {
        // The upper bits carry flags such as inverted phase, which would spoil the comparison.
        unsigned pos = map->pos[d] & SND_CHMAP_POSITION_MASK;
        // Searches only the speakers the track has. A six-channel map FL FR RL RR FC LFE gives the
        // order 0 1 4 5 2 3.
        auto* at = std::find(kWave, kWave + channels, pos);
        if (at == kWave + channels) return {};  // a position the track does not have
        auto s = static_cast<std::uint16_t>(at - kWave);
        // Two PCM channels at one position would leave some track channel without an output, so
        // such a map is not used.
        if (used[s]) return {};
        used[s] = true;
        order[d] = s;
        same = same && s == d;
    }
    if (same) return {};
    return order;
}

int ExclusivePcm::wait(int timeout_ms) { return snd_pcm_wait(handle_->pcm.get(), timeout_ms); }

long ExclusivePcm::avail() { return snd_pcm_avail_update(handle_->pcm.get()); }

// Needs a successful configure() first, for the frame size, and `bytes` must hold at least
// `frames` whole frames. The call blocks until all are taken or an error ends it.
long ExclusivePcm::write(std::span<const std::byte> bytes, std::uint32_t frames) {
    snd_pcm_t* pcm = handle_->pcm.get();
    if (auto wait = pacer_.wait_before_write(); wait.count() > 0) std::this_thread::sleep_for(wait);
    const std::byte* at = bytes.data();
    snd_pcm_uframes_t left = frames;
    // One retry for the whole call, not for each partial write; a second error is returned as it
    // is.
    bool retried = false;
    while (left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, at, left);
        if (n >= 0) {
            // ALSA may take fewer frames than offered. With 480 frames of 6 bytes and 200 taken,
            // the pointer moves 1200 bytes and 280 frames remain.
            left -= static_cast<snd_pcm_uframes_t>(n);
            at += static_cast<std::size_t>(n) * frame_bytes_;
            snd_pcm_sframes_t queued = 0;
            // The pacer learns how much was taken and how much is still queued, or -1 when the
            // delay cannot be read.
            pacer_.wrote(static_cast<std::uint64_t>(n), snd_pcm_delay(pcm, &queued) == 0 ? queued : -1);
            continue;
        }
        if (retried) return n;
        retried = true;
        if (n == -EPIPE) {
            // After an underrun playback starts over, so the pacer must forget its earlier timing.
            // If preparing fails, the caller still gets the underrun's own error.
            pacer_.restart();
            if (snd_pcm_prepare(pcm) < 0) return n;
        } else if (n == -ESTRPIPE) {
            // Resuming answers -EAGAIN until the hardware is awake, hence the loop. Where resuming
            // fails otherwise, preparing the PCM again is the way back.
            int r;
            while ((r = snd_pcm_resume(pcm)) == -EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (r < 0 && snd_pcm_prepare(pcm) < 0) return n;
        } else if (n != -EINTR && n != -EAGAIN) {
            // Errors that a retry cannot cure, such as a device that is gone, are returned at
            // once; -EINTR and -EAGAIN simply go round again.
            return n;
        }
    }
    return static_cast<long>(frames);
}

int ExclusivePcm::start() {
    snd_pcm_t* pcm = handle_->pcm.get();
    // The start threshold may already have started the PCM, and ALSA refuses to start a running
    // one.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) return 0;
    return snd_pcm_start(pcm);
}

// Queued frames are lost and the PCM needs preparing before the next write, which restart() does
// as well.
void ExclusivePcm::drop() { snd_pcm_drop(handle_->pcm.get()); }

int ExclusivePcm::restart() {
    pacer_.restart();
    snd_pcm_drop(handle_->pcm.get());
    return snd_pcm_prepare(handle_->pcm.get());
}

std::string ExclusivePcm::error_text(const char* call, int err) { return alsa::error_text(call, err); }

// ---------------------------------------------------------------- mixer

std::optional<MixFormat> read_mix_format(const Endpoint& endpoint) {
    if (!endpoint.shared_pcm) return std::nullopt;
    alsa::Pcm pcm;
    if (alsa::open_pcm(pcm, *endpoint.shared_pcm, SND_PCM_NONBLOCK) < 0) return std::nullopt;
    alsa::HwParams params = alsa::new_hw_params();
    if (!params || snd_pcm_hw_params_any(pcm.get(), params.get()) < 0) return std::nullopt;
    unsigned rate = 48000, channels = 2;
    int dir = 0;
    // Asks for the rate nearest to 48000, so a mixer fixed at 44100 answers 44100. The channel
    // count is then chosen among those possible at that rate.
    if (snd_pcm_hw_params_set_rate_near(pcm.get(), params.get(), &rate, &dir) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_channels_near(pcm.get(), params.get(), &channels) < 0) return std::nullopt;
    snd_pcm_format_mask_t* mask = nullptr;
    snd_pcm_format_mask_alloca(&mask);
    snd_pcm_hw_params_get_format_mask(params.get(), mask);
    // The mixer's own sample layout: the widest integer or float it takes.
    static constexpr snd_pcm_format_t kOrder[] = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE,
                                                  SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE};
    for (auto f : kOrder) {
        if (!snd_pcm_format_mask_test(mask, f)) continue;
        // The physical width counts the bits a sample occupies in memory: 32 for float and S32, 24
        // for the 3-byte layout, 16 for S16.
        return MixFormat{rate, static_cast<std::uint16_t>(snd_pcm_format_physical_width(f)),
                         static_cast<std::uint16_t>(channels)};
    }
    return std::nullopt;
}

bool shared_accepts_rate(const Endpoint& endpoint, std::uint32_t rate) {
    if (!endpoint.shared_pcm) return false;
    std::string route = alsa::plug_route(*endpoint.shared_pcm);
    if (route.empty()) return false;
    alsa::Pcm pcm;
    if (alsa::open_pcm(pcm, route, SND_PCM_NONBLOCK) < 0) return false;
    alsa::HwParams params = alsa::new_hw_params();
    if (!params || snd_pcm_hw_params_any(pcm.get(), params.get()) < 0) return false;
    // Resampling is left enabled here, unlike in accepts(), so a rate that plug can convert counts
    // as accepted.
    return snd_pcm_hw_params_test_rate(pcm.get(), params.get(), rate, 0) == 0;
}

}  // namespace tavrelo::platform::audio
