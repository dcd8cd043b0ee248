/*
 * Lists the device, renderer and amplifier types that get a codec, and decides from format names
 * and sample rates whether an output device counts as hi-res.
 */
#include "entity/device.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

// AmpCommand is a variant yet takes the record macro; its alternatives, such as AmpPower, are
// declared with .forms = 0 and have no line here.
TAVRELO_RECORD_CODEC(AudioDevice)
TAVRELO_RECORD_CODEC(OutputDeviceRef)
TAVRELO_RECORD_CODEC(DeviceCapabilities)
TAVRELO_RECORD_CODEC(NegotiatedFormatInfo)
TAVRELO_RECORD_CODEC(PipelineInfo)
TAVRELO_RECORD_CODEC(NetworkRenderer)
TAVRELO_RECORD_CODEC(DlnaServerStatus)
TAVRELO_RECORD_CODEC(DlnaSettingsView)
TAVRELO_RECORD_CODEC(DiscoveredDlnaServer)
TAVRELO_RECORD_CODEC(Amp)
TAVRELO_RECORD_CODEC(AmpCommand)
TAVRELO_RECORD_CODEC(AmpStatus)
TAVRELO_RECORD_CODEC(AmpLine)
TAVRELO_RECORD_CODEC(IdName)
TAVRELO_RECORD_CODEC(ToneRange)
TAVRELO_RECORD_CODEC(AmpCaps)
TAVRELO_RECORD_CODEC(NetState)
TAVRELO_RECORD_CODEC(AmpState)
TAVRELO_RECORD_CODEC(AmpView)
TAVRELO_RECORD_CODEC(OfflineTrackStatus)
TAVRELO_RECORD_CODEC(ServerLibrary)
TAVRELO_ENUM_CODEC(AmpBrand)
TAVRELO_ENUM_CODEC(FallbackReason)
TAVRELO_ENUM_CODEC(AmpZone)
TAVRELO_ENUM_CODEC(AmpNavKey)
TAVRELO_ENUM_CODEC(AmpTransportAction)
TAVRELO_ENUM_CODEC(PlaybackState)

bool is_hires(std::span<const std::string> sample_formats, std::span<const std::uint32_t> sample_rates) {
    // Depth and rate are judged separately, so they need not be offered together: "24-bit" with
    // 44100 and 96000 gives true, with 48000 alone false. An empty span leaves its flag false.
    bool deep = false;
    // Matches by substring, so a longer name containing "24-bit" also counts.
    for (const auto& f : sample_formats)
        if (f.find("32-bit") != std::string::npos || f.find("24-bit") != std::string::npos ||
            f.find("64-bit") != std::string::npos)
            deep = true;
    bool fast = false;
    for (auto r : sample_rates)
        if (r >= 88200) fast = true;
    return deep && fast;
}

}  // namespace tavrelo::entity
