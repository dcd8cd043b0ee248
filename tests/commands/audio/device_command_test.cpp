// The device commands on an ALSA configuration of the test's own, and the
// list rules on hand-made device facts.

#include "commands/audio/device_command.hpp"

#include <gtest/gtest.h>

#include "commands/handler.hpp"

#include <boost/json.hpp>

#include <tuple>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/device_lookup.hpp"
#include "core/audio_player/output/preference.hpp"
#include "helper/task/runtime.hpp"
#include "support/alsa_config.hpp"
#include "support/log_capture.hpp"
#include "support/own_player.hpp"
#include "support/test_support.hpp"

namespace tavrelo::commands {
namespace {

namespace pa = platform::audio;
namespace ap = core::audio_player;

// Calls a synchronous command body with parsed arguments and an otherwise empty context, so the
// outcome depends on the arguments and on the audio configuration in force.
Json run_device_body(std::string_view name, SyncBody body, std::string_view args_json) {
    Json args = boost::json::parse(args_json);
    CommandArgs view(name, args, false);
    CommandContext ctx{view, nullptr, nullptr};
    return body(ctx);
}

// Turns a refusal into its message so that it can be compared as text. A call that succeeds yields
// "(no error)", which makes the mismatch readable. Other kinds of exception are not caught here.
std::string error_of(std::string_view name, SyncBody body, std::string_view args_json) {
    try {
        run_device_body(name, body, args_json);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "(no error)";
}

// PCMs whose names end in _clk play the part of hardware, with fixed rates, formats and channels.
// The file PCMs wrap them and carry the hints that make them appear in the device list. The
// exclusive_pcms entries supply the endpoints. The busy PCM has an endpoint but no hint, so it
// turns up in one list and not in the other. One description spans two lines, and its first line
// equals that of dac_again.
const char* kConfig = R"(
pcm.sys_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" "S16_LE" ] channels [ 2 ] }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Zeta System" } }
pcm.dac_clk { type tavrelo_test rates [ 44100 96000 ] formats [ "S16_LE" "S32_LE" ] channels [ 2 ] }
pcm.dac { type file slave.pcm "dac_clk" file "@DIR@/dac.raw" format "raw" hint { show on description "USB DAC
Front speakers" } }
pcm.dac_again { type file slave.pcm "dac_clk" file "@DIR@/dac2.raw" format "raw" hint { show on description "USB DAC" } }
pcm.busy_clk { type tavrelo_test busy_file "/" }
tavrelo.exclusive_pcms.dac { pcm "dac" name "USB DAC" bus "usb" shared "default" }
tavrelo.exclusive_pcms.busy { pcm "busy_clk" name "Busy DAC" }
)";

// Puts the configuration above in place before each test, and lets a test overwrite it through
// alsa_ to present other hardware.
class DeviceCommands : public ::testing::Test {
protected:
    DeviceCommands() : alsa_(kConfig) {}
    // The listing command produces a task, not a plain result, so a small runtime is set up for
    // the call and drives the task to its end.
    Json output_devices() {
        helper::task::Runtime rt(1, 1);
        helper::task::set_current_runtime(&rt);
        Json args = boost::json::object();
        CommandArgs view("get_output_devices", args, false);
        CommandContext ctx{view, nullptr, nullptr};
        Json out = rt.block_on(audio::get_output_devices(ctx));
        helper::task::set_current_runtime(nullptr);
        rt.shutdown();
        return out;
    }
    test::AlsaConfig alsa_;
};

TEST_F(DeviceCommands, OutputDevicesListTheHintsDefaultFirstWithTheirFormats) {
    auto list = output_devices().as_array();
    std::vector<std::string> names;
    for (auto& d : list) names.emplace_back(d.at("displayName").as_string());
    // The duplicate "USB DAC" is dropped; the default leads although it sorts last.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta System",
                                               "Discard all samples (playback) or generate zero samples (capture)",
                                               "USB DAC"}));
    const auto& sys = list[0].as_object();
    EXPECT_TRUE(sys.at("isDefault").as_bool());
    EXPECT_EQ(boost::json::serialize(sys.at("sampleRates")), "[48000]");
    // Formats are listed by rising bit depth, although the configuration names the float format
    // first.
    EXPECT_EQ(boost::json::serialize(sys.at("sampleFormats")), R"(["16-bit int","32-bit float"])");
    const auto& dac = list[2].as_object();
    // The clock has just 44100 and 96000, but a device's rates are described as a range. The
    // standard rates within that range, 48000 and 88200, are therefore listed as well.
    EXPECT_EQ(boost::json::serialize(dac.at("sampleRates")), "[44100,48000,88200,96000]");
    EXPECT_TRUE(dac.at("isHires").as_bool());
    // The identifier is that of the matching endpoint, which ties this entry to the endpoint
    // commands.
    EXPECT_EQ(dac.at("wasapiId").as_string(), "dac");
    EXPECT_EQ(dac.at("bus").as_string(), "USB");
    EXPECT_EQ(dac.at("maxChannels").to_number<int>(), 2);
    EXPECT_FALSE(dac.at("isSelected").as_bool());
}

// A DAC that takes 24-bit samples only, packed in three bytes or in the low
// three of four, lists that format and counts as high resolution.
TEST_F(DeviceCommands, ADacThatTakesOnly24BitSamplesListsItsFormat) {
    for (const char* format : {"S24_3LE", "S24_LE"}) {
        SCOPED_TRACE(format);
        // Each pass rewrites the configuration as kConfig plus one extra device, so the listing
        // has to notice the change within the same process.
        alsa_.write(std::string(kConfig) + "pcm.p24_clk { type tavrelo_test rates [ 96000 ] formats [ \"" + format +
                    "\" ] channels [ 2 ] }\npcm.p24 { type file slave.pcm \"p24_clk\" file \"/dev/null\" "
                    "format \"raw\" hint { show on description \"Packed DAC\" } }\n");
        // Without this flag the loop would pass quietly if the device were missing from the list.
        bool seen = false;
        // The array is kept in a variable because the loop below refers into it. Looping over the
        // member of a temporary would leave that reference dangling.
        const Json devices = output_devices();
        for (const auto& d : devices.as_array()) {
            if (d.at("displayName").as_string() != "Packed DAC") continue;
            seen = true;
            EXPECT_EQ(boost::json::serialize(d.at("sampleFormats")), R"(["24-bit int"])");
            EXPECT_TRUE(d.at("isHires").as_bool());
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(DeviceCommands, TheStoredChoiceIsMarkedSelected) {
    // Declared outside the block so that the list can still be examined after the player is gone.
    boost::json::array list;
    {
        test::OwnPlayer own;
        own.flags()->device_name.name = "USB DAC";
        list = output_devices().as_array();
    }
    int selected = 0;
    // Both conditions must hold for an entry to count. The second device with this description is
    // dropped from the list, so the stored name can mark one entry only.
    for (auto& d : list) selected += d.at("isSelected").as_bool() && d.at("name").as_string() == "USB DAC";
    EXPECT_EQ(selected, 1);
}

TEST_F(DeviceCommands, NamesAgreeWithAplay) {
    // The program receives the same configuration path as the test, so both sides describe the
    // same devices.
    auto listed = test::run_process({"aplay", "-L"}, {{"ALSA_CONFIG_PATH", std::getenv("ALSA_CONFIG_PATH")},
                                                      {"HOME", std::getenv("HOME")}});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    Json devices = output_devices();
    for (auto& d : devices.as_array()) {
        // aplay shows each description line indented under the PCM name.
        std::string line = "\n    " + std::string(d.at("name").as_string()) + "\n";
        // The line breaks on both sides demand a whole line, so a name cannot match as a part of a
        // longer one. The extra break in front lets the very first line match too.
        EXPECT_NE(("\n" + listed.out).find(line), std::string::npos) << line << listed.out;
    }
}

TEST_F(DeviceCommands, EndpointsDefaultAndProbe) {
    // The id is the pcm value of the entry and not its key: the entry "busy" is listed as
    // "busy_clk".
    EXPECT_EQ(boost::json::serialize(run_device_body("wasapi_list_output_devices", audio::wasapi_list_output_devices, "{}")),
              R"([{"id":"dac","friendly_name":"USB DAC"},{"id":"busy_clk","friendly_name":"Busy DAC"}])");
    EXPECT_EQ(run_device_body("wasapi_default_device_name", audio::wasapi_default_device_name, "{}").as_string(), "USB DAC");
    // The exclusive rates are the two real ones of dac_clk, without the standard rates in between
    // that the device list shows. A depth of 24 is reported although the clock offers S16_LE and
    // S32_LE. The mix values match sys_clk behind the default PCM, which this entry names as
    // shared: 48000 Hz, 32 bits, two channels.
    EXPECT_EQ(boost::json::serialize(
                  run_device_body("wasapi_probe_device_capabilities", tavrelo::commands::find_command("wasapi_probe_device_capabilities")->body.sync(), R"({"deviceId":"dac"})")),
              R"({"exclusiveRates":[44100,96000],"exclusiveBitDepths":[16,24,32],)"
              R"("sharedRates":[44100,48000,88200,96000,176400,192000,352800,384000,705600,768000],)"
              R"("mixRate":48000,"mixBitDepth":32,"mixChannels":2})");
    // A busy card refuses every exclusive format and has no mixer.
    EXPECT_EQ(boost::json::serialize(run_device_body("wasapi_probe_device_capabilities", tavrelo::commands::find_command("wasapi_probe_device_capabilities")->body.sync(),
                                         R"({"deviceId":"busy_clk"})")),
              R"({"exclusiveRates":[],"exclusiveBitDepths":[],"sharedRates":[],"mixRate":null,"mixBitDepth":null,"mixChannels":null})");
    // IDs are only looked up, never opened as PCM names.
    std::string evil = "file:'" + alsa_.path("written").string() + "'";
    EXPECT_EQ(error_of("wasapi_probe_device_capabilities", tavrelo::commands::find_command("wasapi_probe_device_capabilities")->body.sync(),
                       R"({"deviceId":")" + evil + R"("})"),
              "sortie audio introuvable : " + evil);
    // Opening that text as a PCM name would make ALSA's file plugin create the file, so its
    // absence confirms that the id was merely compared.
    EXPECT_FALSE(std::filesystem::exists(alsa_.path("written")));
}

TEST_F(DeviceCommands, FormatTestAndPreferences) {
    // The device can play 16 bits too, but the negotiation settles on 24, the depth that the
    // message below also names first.
    EXPECT_EQ(boost::json::serialize(run_device_body("wasapi_test_format_negotiation", tavrelo::commands::find_command("wasapi_test_format_negotiation")->body.sync(),
                                         R"({"sourceRate":44100,"channels":2})")),
              R"({"sample_rate":44100,"channels":2,"bits_per_sample":24,"sample_type":"Int"})");
    // The test hardware has two channels, so 6 cannot be met at any rate. The message shows the
    // order of the attempts, beginning with the rate of the source.
    EXPECT_EQ(error_of("wasapi_test_format_negotiation", tavrelo::commands::find_command("wasapi_test_format_negotiation")->body.sync(),
                       R"({"sourceRate":44100,"channels":6})"),
              "WASAPI format: Aucun format exclusive trouvé pour 6 canaux (essayés : 44100, 96000, 88200, 48000 Hz × "
              "24/16-bit)");
    // 70000 exceeds 65535, the largest 16-bit unsigned value. It is refused as an argument, so the
    // message mentions no format.
    EXPECT_EQ(error_of("wasapi_test_format_negotiation", tavrelo::commands::find_command("wasapi_test_format_negotiation")->body.sync(),
                       R"({"sourceRate":44100,"channels":70000})"),
              "invalid args `channels` for command `wasapi_test_format_negotiation`: invalid value: integer `70000`, "
              "expected u16");
    EXPECT_TRUE(run_device_body("set_dop_preference", tavrelo::commands::find_command("set_dop_preference")->body.sync(), R"({"enabled":true})").is_null());
    EXPECT_TRUE(ap::playback_preferences().dop);
    EXPECT_TRUE(run_device_body("set_wasapi_exclusive_preference", tavrelo::commands::find_command("set_wasapi_exclusive_preference")->body.sync(), R"({"enabled":true})").is_null());
    EXPECT_TRUE(ap::playback_preferences().exclusive_output);
    // The capture starts after both preferences were switched on, so it holds just the two
    // messages for switching off. Those calls also keep the preferences, which outlive the
    // commands, from staying on.
    test::LogCapture log;
    run_device_body("set_dop_preference", tavrelo::commands::find_command("set_dop_preference")->body.sync(), R"({"enabled":false})");
    run_device_body("set_wasapi_exclusive_preference", tavrelo::commands::find_command("set_wasapi_exclusive_preference")->body.sync(), R"({"enabled":false})");
    EXPECT_FALSE(ap::playback_preferences().dop);
    EXPECT_FALSE(ap::playback_preferences().exclusive_output);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"🎚️  DSD natif (DoP) preference : OFF",
                                                        "🎚️  Sortie exclusive (bit-perfect) : OFF"}));
}

TEST_F(DeviceCommands, AnUnreadableConfigurationFailsTheListOnly) {
    // The brace is not closed, so ALSA cannot parse the file.
    alsa_.write("pcm.broken { type ");
    try {
        output_devices();
        ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), "Lecture des sorties audio impossible : snd_device_name_hint: Invalid argument");
    }
    // The endpoint list treats the same broken configuration as having no endpoints and answers
    // with an empty array instead of an error.
    EXPECT_EQ(boost::json::serialize(run_device_body("wasapi_list_output_devices", audio::wasapi_list_output_devices, "{}")), "[]");
}

// Feeds made-up devices and endpoints straight to the list builder, so no ALSA configuration is
// involved and odd ranges can be tried freely.
TEST(DeviceList, DisplayNamesRatesBuffersAndOrder) {
    using F = pa::SampleFormat;
    // Shortens the table below. The optional last argument is the PCM name, left empty for devices
    // whose endpoint is of no interest here.
    auto dev = [](std::string name, std::optional<std::string> driver, std::vector<pa::SupportedConfig> configs,
                  std::string pcm = {}) {
        return audio::ListedDevice{pa::DeviceDescription{std::move(name), std::nullopt, std::move(driver)},
                                   std::move(configs), std::move(pcm)};
    };
    // A configuration holds channels, lowest and highest rate, an optional buffer range and a
    // sample format. The two names that differ only in the case of one letter are both kept, so
    // duplicates are told apart by case.
    std::vector<audio::ListedDevice> devices{
        dev("alpha usb", std::string("USB"), {{2, 44100, 48000, pa::BufferRange{64, 4096}, F::I16}}),
        dev("Beta", std::string("snd_hda"), {{8, 8000, 384000, std::nullopt, F::F32}, {2, 50000, 60000, std::nullopt, F::I24}}),
        dev("Alpha usb", std::nullopt, {{2, 44100, 44100, pa::BufferRange{16, 2147483647}, F::I16}}),
        audio::ListedDevice{},  // unreadable description: left out
        dev("Gamma", std::nullopt, {{2, 96000, 192000, pa::BufferRange{32, 8192}, F::I16}}, "gamma_mix"),
        dev("Zed", std::nullopt, {}, "default"),
    };
    std::vector<pa::Endpoint> endpoints{{"ep-long", "Gamma Speakers", "x", {}, {}},
                                        {"ep-eq", "Gamma", "y", std::string("gamma_mix"), {}}};
    auto list = audio::build_device_list(devices, endpoints, std::string("Zed"), std::string("Beta"));
    std::vector<std::string> names;
    for (auto& d : list) names.push_back(d.display_name);
    // The default comes first and the others follow in byte order, which puts capitals before
    // small letters. Beta shows its driver in brackets, while "alpha usb", whose name already
    // contains the driver's in another case, does not.
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Alpha usb", "Beta (snd_hda)", "Gamma", "alpha usb"}));
    const auto& beta = list[2];
    // The range from 8000 to 384000 yields standard rates starting at 44100. The second range,
    // 50000 to 60000, contains none of them and adds no rate, but its 24-bit format still counts
    // below.
    EXPECT_EQ(beta.sample_rates, (std::vector<std::uint32_t>{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}));
    EXPECT_EQ(beta.sample_formats, (std::vector<std::string>{"24-bit int", "32-bit float"}));
    // The larger of the two configurations, 8 and 2 channels, decides.
    EXPECT_EQ(beta.max_channels, 8);
    EXPECT_TRUE(beta.is_hires);
    EXPECT_TRUE(beta.is_selected);
    // Neither of Beta's configurations states a buffer range, so there is no limit to report.
    EXPECT_FALSE(beta.min_buffer_frames);
    EXPECT_EQ(list[4].min_buffer_frames, 64U);
    EXPECT_EQ(list[4].max_buffer_frames, 4096U);
    EXPECT_FALSE(list[1].min_buffer_frames);  // a range up to 2^31 − 1 says nothing
    EXPECT_FALSE(list[3].is_hires);           // only 16-bit formats
    // The other endpoint, "Gamma Speakers", merely begins with the device's name, and being first
    // in the table gives it no advantage.
    EXPECT_EQ(list[3].wasapi_id, "ep-eq");    // the endpoint that mixes into its PCM
    EXPECT_FALSE(list[0].wasapi_id);          // the default device is no endpoint's
    EXPECT_TRUE(list[0].is_default);
    // A device without any configuration stays in the list with empty rates and 0 channels.
    EXPECT_TRUE(list[0].sample_rates.empty());
    EXPECT_EQ(list[0].max_channels, 0);
}

// Pairs devices with endpoints directly. A wrong pairing would show one device's capabilities
// under another's name, so no match is preferred to a doubtful one.
TEST(DeviceList, EachDeviceHasItsOwnEndpointOrNone) {
    // Names that are prefixes of each other, and card PCMs of two devices.
    std::vector<pa::Endpoint> endpoints{
        {"pb_dac", "PB DAC", "pb_dac", std::nullopt, {}},
        {"pb_dac24", "PB DAC24", "pb_dac24", std::string("pb_dac24_mix"), {}},
        {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog", "hw:CARD=PCH,DEV=0", std::string("dmix:CARD=PCH,DEV=0"), {}},
        {"hw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0", "hw:CARD=PCH,DEV=3", std::string("dmix:CARD=PCH,DEV=3"), {}},
    };
    // Each case gives the PCM, the device name and the expected endpoint id. The first is found
    // through the PCM its endpoint mixes into, the second through the id itself. Card PCMs are
    // paired by card, with the device name choosing among its endpoints. The card must match as a
    // whole, so PCHX is not taken for PCH.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
        {"pb_dac24_mix", "PB DAC24", "pb_dac24"},
        {"pb_dac", "PB DAC", "pb_dac"},
        {"pb_dac2", "PB DAC", std::nullopt},  // a name alone binds nothing
        {"PB DA", "PB DA", std::nullopt},
        {"front:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog", "hw:CARD=PCH,DEV=0"},
        {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog", "hw:CARD=PCH,DEV=0"},
        {"hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0", "hw:CARD=PCH,DEV=3"},  // the card's name over its number
        {"front:CARD=PCHX,DEV=0", "HDA Intel PCH, ALC892 Analog", std::nullopt},
        {"default", "PB DAC", std::nullopt},
    };
    for (const auto& [pcm, name, expected] : cases) {
        const auto* e = ap::endpoint_of_device(endpoints, pcm, name);
        // The lookup returns a null pointer when nothing matches, so the id is read only after
        // that check.
        EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt, expected) << pcm;
    }
}

}  // namespace
}  // namespace tavrelo::commands
