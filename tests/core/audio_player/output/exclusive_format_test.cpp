/*
 * Checks the steps that come before sound is played: picking an endpoint or device by name,
 * negotiating an exclusive format, and turning that format into a wave layout and a buffer period.
 * Most tests write an ALSA configuration first, then call the lookup or negotiation code, which
 * sees the devices declared there. The period, mask and display-name checks are plain arithmetic
 * or text and need no device. Expected texts are compared whole, so rewording a message breaks
 * them.
 */
#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/output/device_lookup.hpp"

#include "support/alsa_config.hpp"
#include "support/log_capture.hpp"

namespace ap = tavrelo::core::audio_player;
namespace pa = tavrelo::platform::audio;
using tavrelo::test::AlsaConfig;

TEST(ExclusiveSetup, AlignedPeriodsAndWaveFormats) {
    // The 3 ms minimum (30'000 units of 100 ns) is raised to 20 ms, then cut to whole 128-byte
    // blocks. At 44100 Hz, 20 ms is 882 frames; with 4-byte frames that is 3528 bytes, cut to
    // 3456, so 864 frames or 195918 units. With 8-byte frames, 7056 becomes 7040, so 880.
    struct Case {
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t frames;
        std::int64_t units;
    } cases[] = {{44100, 16, 864, 195918}, {44100, 24, 880, 199546}, {96000, 24, 1920, 200000}};
    for (const auto& c : cases) {
        auto wave = ap::exclusive_wave_format(c.rate, 2, c.bits);
        auto p = ap::aligned_device_period(30'000, c.rate, wave.block_align);
        EXPECT_EQ(p.frames, c.frames) << c.rate << "/" << c.bits;
        EXPECT_EQ(p.units, c.units) << c.rate << "/" << c.bits;
    }
    // A device whose minimum period is above 20 ms keeps it.
    EXPECT_GE(ap::aligned_device_period(400'000, 48000, 8).frames, 1920U);

    // One low bit is set per channel up to 18; 20 channels get 0 rather than a partial mask.
    struct Mask {
        std::uint16_t channels;
        std::uint32_t mask;
    } masks[] = {{1, 0x1}, {2, 0x3}, {6, 0x3F}, {8, 0xFF}, {18, 0x3FFFF}, {20, 0}};
    for (const auto& m : masks) EXPECT_EQ(ap::exclusive_wave_format(48000, m.channels, 16).channel_mask, m.mask);
    // 24-bit samples travel in 32-bit containers, so a stereo frame takes 8 bytes and a second
    // 48000 × 8.
    auto f = ap::exclusive_wave_format(48000, 2, 24);
    EXPECT_EQ(f.bits_per_sample, 32);
    EXPECT_EQ(f.valid_bits, 24);
    EXPECT_EQ(f.block_align, 8);
    EXPECT_EQ(f.avg_bytes_per_sec, 384000U);
}

namespace {
// One declared exclusive PCM over a paced device of the given rates and formats.
std::string exclusive_device(const std::string& name, const std::string& rates, const std::string& formats,
                             const std::string& extra = "") {
    // Formats need their own quotes, while rates go in bare. Tests look the device up by its
    // friendly name: "t" becomes "t DAC".
    return "pcm." + name + "_clk { type tavrelo_test rates [ " + rates + " ] formats [ " + formats +
           " ] channels [ 2 ] " + extra + " }\n" + "tavrelo.exclusive_pcms." + name + " { pcm \"" + name +
           "_clk\" name \"" + name + " DAC\" }\n";
}
}  // namespace

TEST(ExclusiveSetup, NegotiationTriesTheSourceRateThenTheFallbacksAt24Then16Bits) {
    // Both depths are tried at one rate before moving to the next. In the last case 44100 is
    // refused and 96000 wins over 88200, although 88200 is twice the source.
    struct Case {
        const char* rates;
        const char* formats;
        std::uint32_t source;
        std::uint32_t rate;
        std::uint16_t bits;
    } cases[] = {
        {"96000", "\"S32_LE\"", 192000, 96000, 24},
        {"44100", "\"S16_LE\"", 44100, 44100, 16},
        {"44100 48000", "\"S24_3LE\" \"S16_LE\"", 48000, 48000, 24},
        {"88200 96000", "\"S16_LE\"", 44100, 96000, 16},
    };
    for (const auto& c : cases) {
        AlsaConfig alsa(exclusive_device("t", c.rates, c.formats));
        auto result = ap::negotiate_exclusive_format(std::nullopt, c.source, 2);
        // The streamed std::get runs only when the check fails; on success it would throw, since
        // the result holds a format.
        ASSERT_TRUE(std::holds_alternative<ap::NegotiatedFormat>(result)) << std::get<std::string>(result);
        EXPECT_EQ(std::get<ap::NegotiatedFormat>(result), (ap::NegotiatedFormat{c.rate, 2, c.bits, ap::SampleType::Int}))
            << c.rates << " " << c.formats;
    }
}

TEST(ExclusiveSetup, RefusedAndBusyDevicesGiveTheTriedList) {
    // 32000 is not among the rates tried, so "t" refuses them all. "b" accepts 48000 at 16 bits
    // and fails only through its busy_file.
    AlsaConfig alsa(exclusive_device("t", "32000", "\"S16_LE\"") +
                    exclusive_device("b", "48000", "\"S16_LE\"", "busy_file \"/\""));
    auto refused = ap::negotiate_exclusive_format(std::string("t DAC"), 48000, 2);
    EXPECT_EQ(std::get<std::string>(refused),
              "Aucun format exclusive trouvé pour 2 canaux (essayés : 48000, 96000, 88200, 44100 Hz × 24/16-bit)");
    // The source rate leads the tried list and is not repeated later: with 44100 first, 48000
    // moves to the end.
    auto busy = ap::negotiate_on_worker(44100, 2, std::string("b DAC"));
    ASSERT_TRUE(std::holds_alternative<ap::ExclusiveOutputError>(busy));
    EXPECT_EQ(std::get<ap::ExclusiveOutputError>(busy).display(),
              "WASAPI format: Aucun format exclusive trouvé pour 2 canaux (essayés : 44100, 96000, 88200, 48000 Hz × "
              "24/16-bit)");
}

TEST(ExclusiveSetup, DevicesFindTheirOwnEndpointAndNamesOnlyAnExactOne) {
    AlsaConfig alsa(exclusive_device("a", "48000", "\"S16_LE\"") + exclusive_device("Speakers", "48000", "\"S16_LE\"") +
                    "pcm.usb { type null hint { show on description \"Speakers DAC USB\" } }\n"
                    "tavrelo.exclusive_pcms.u { pcm \"usb\" name \"USB endpoint\" }\n"
                    "pcm.plain { type null hint { show on description \"Speakers\" } }\n");
    tavrelo::test::LogCapture log;
    // Folds both outcomes into one string; the prefix keeps an error from passing for an endpoint
    // name.
    auto pick = [](std::optional<std::string> name) {
        auto found = ap::find_exclusive_endpoint(name);
        if (auto* text = std::get_if<std::string>(&found)) return "erreur : " + *text;
        return std::get<pa::Endpoint>(found).friendly_name;
    };
    EXPECT_EQ(pick(std::string("Speakers DAC")), "Speakers DAC");
    // A listed device: its own endpoint by PCM, whatever the names say.
    EXPECT_EQ(pick(std::string("Speakers DAC USB")), "USB endpoint");
    // A listed device without one never borrows the endpoint its name starts.
    EXPECT_EQ(pick(std::string("Speakers")), "erreur : « Speakers » n'a pas de sortie exclusive");
    // A name that is too short, too long or unknown falls back to the default endpoint with a log
    // line, unlike a listed device without an endpoint, which is an error.
    for (const char* partial : {"Speakers DA", "Speakers DAC (usb-audio)", "Absent"}) {
        EXPECT_EQ(pick(std::string(partial)), "a DAC") << partial;
        EXPECT_TRUE(log.contains(std::string("🎚️  WASAPI: device '") + partial + "' non trouvé, fallback default Windows"));
    }
    EXPECT_EQ(pick(std::nullopt), "a DAC");
}

TEST(DeviceLookup, NamesAreMatchedExactlyInEnumerationOrder) {
    // The line break inside the third description is deliberate: only the text before it serves as
    // the name.
    AlsaConfig alsa(R"(
pcm.one { type null hint { show on description "Twin" } }
pcm.two { type null hint { show on description "Twin" } }
pcm.three { type null hint { show on description "Solo
second line" } }
)");
    auto twin = ap::find_output_device_by_name("Twin");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->pcm_name(), "one");
    EXPECT_EQ(ap::find_output_device_by_name("Solo")->pcm_name(), "three");
    EXPECT_FALSE(ap::find_output_device_by_name("twin"));
    EXPECT_FALSE(ap::find_output_device_by_name("Solo\nsecond line"));

    // The second field fills the brackets when set, the third only when the second is absent.
    struct Case {
        pa::DeviceDescription d;
        const char* name;
    } cases[] = {
        {{"DAC", std::nullopt, std::nullopt}, "DAC"},
        {{"DAC", std::string("Maker"), std::string("snd_usb_audio")}, "DAC (Maker)"},
        {{"DAC", std::nullopt, std::string("snd_usb_audio")}, "DAC (snd_usb_audio)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ap::fallback_display_name(c.d), c.name);
}
