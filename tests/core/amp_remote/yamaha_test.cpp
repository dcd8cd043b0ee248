/*
 * Exercises the Yamaha amplifier remote at two levels. The reader and command tests call the
 * parsing and path-building functions directly on literal JSON, with a context and a view built by
 * hand. The session tests start a real session against a FakeYamaha simulator on the loopback
 * address, send commands through the public entry point, then read the result back from the view
 * snapshot, the recorded events and the simulator's list of requests. Runtime, event recorder,
 * timings and session belong to the whole process, so each session test sets them up again and
 * stops its session at the end. Progress is awaited by counting requests or watching the view, not
 * by fixed sleeps.
 */
#include "core/amp_remote/yamaha.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "entity/record/record.hpp"
#include "support/amp_test_process.hpp"
#include "support/fake_amplifier.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::amp_remote;
using namespace std::chrono_literals;
namespace json = boost::json;

// Throws on malformed text, so a typing mistake in a literal ends the test instead of passing as a
// null value.
json::value parse(std::string_view text) { return json::parse(text); }

TEST(YamahaReaders, NumbersTimeTextsAndLineKinds) {
    // One JSON literal and what each of the three readers must make of it; nullopt means the
    // reader refuses the value.
    struct NumberCase {
        std::string json;
        std::optional<std::int32_t> integer;
        std::optional<std::uint64_t> non_negative;
        std::optional<float> real;
    };
    // The kind of the parsed number decides, not its value: 4.0 is whole but is written as a real,
    // so both integer readers refuse it. 4294967301 is 4294967296 + 5, hence the 5 in the 32-bit
    // column. The floats can be compared exactly because the expected literal is rounded in the
    // same way as the value read.
    const std::vector<NumberCase> numbers = {
        {"5", 5, 5, 5.0f},
        {"-3", -3, std::nullopt, -3.0f},
        {"2.5", std::nullopt, std::nullopt, 2.5f},
        {"4.0", std::nullopt, std::nullopt, 4.0f},
        {"4294967301", 5, 4294967301u, 4294967301.0f},                          // low 32 bits kept
        {"9223372036854775808", std::nullopt, 9223372036854775808u, 9223372036854775808.0f},  // above the signed range
        {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0f},  // beyond 64 bits: a real
        {"\"7\"", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : numbers) {
        json::error_code ec;
        json::value v = json::parse(c.json, ec);
        if (ec) {
            EXPECT_EQ(c.real, std::nullopt) << c.json;  // a reply that does not parse is no reply at all
            continue;
        }
        EXPECT_EQ(yamaha_integer(&v), c.integer) << c.json;
        EXPECT_EQ(yamaha_non_negative(&v), c.non_negative) << c.json;
        EXPECT_EQ(yamaha_float(&v), c.real) << c.json;
    }
    // A null pointer stands for a field that is absent from its object, as a failed key lookup
    // gives it.
    EXPECT_EQ(yamaha_integer(nullptr), std::nullopt);

    // A total of 0 drops the second half of the text, while a play time of 0 is shown if there is
    // a total. Without a total, a play time of 0 gives an empty text, and so does a play time that
    // is missing, real or a string. Minutes do not roll over into hours: 3725 s is 62 * 60 + 5, so
    // 62:05.
    const std::vector<std::pair<std::string, std::string>> times = {
        {R"({"play_time":65,"total_time":0})", "01:05"},
        {R"({"play_time":0,"total_time":200})", "00:00 / 03:20"},
        {R"({"play_time":0})", ""},
        {R"({"play_time":125,"total_time":3725})", "02:05 / 62:05"},
        {R"({"total_time":200})", ""},
        {R"({"play_time":65.5,"total_time":200})", ""},
        {R"({"play_time":"65"})", ""},
    };
    for (const auto& [info, text] : times) EXPECT_EQ(yamaha_time_text(parse(info)), text) << info;

    // The attribute must be an integer to be recognised: 1.0 and "1" fall back to item just like
    // the unlisted numbers 0, 4 and -1.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"1", "folder"}, {"2", "track"}, {"3", "track"}, {"17", "playing"}, {"0", "item"},
        {"-1", "item"},  {"1.0", "item"}, {"\"1\"", "item"}, {"4", "item"},
    };
    for (const auto& [attribute, kind] : kinds) {
        json::value v = parse(attribute);
        EXPECT_EQ(yamaha_line_kind(&v), kind) << attribute;
    }
    EXPECT_EQ(yamaha_line_kind(nullptr), "item");
}

TEST(YamahaReaders, FeaturesGiveTheCapabilities) {
    // The tuner's text is a number, not a string, so it cannot serve as a name and the id has to
    // be shown instead.
    const std::string names = R"({"input_list":[{"id":"hdmi1","text":"Blu-ray"},{"id":"tuner","text":3}],
                                  "sound_program_list":[{"id":"straight","text":"Straight"}],"response_code":0})";
    // The capabilities are compared as text, which also pins the order of the fields and the form
    // of the numbers, such as 161.0.
    struct Case {
        std::string name;
        std::string features;
        std::string caps;  // the capabilities' text form
        std::vector<std::string> net_inputs;
    };
    // In the full case the inputs follow the main zone's list, whose stray 4 is skipped, while the
    // system list is what marks spotify as a network input. The tone step of 0 becomes 1. Tone
    // needs both the function and a range entry: either one alone gives null, and an entry without
    // bounds gives -12 to 12 in steps of 1.
    const std::vector<Case> cases = {
        {"full",
         R"({"system":{"input_list":[{"id":"spotify","play_info_type":"netusb"},{"id":"hdmi1","play_info_type":"none"}]},
             "zone":[{"id":"main","input_list":["hdmi1","tuner",4,"spotify"],"sound_program_list":["straight","jazz"],
                      "func_list":["tone_control"],"range_step":[{"id":"volume","max":161,"step":0.5},
                      {"id":"tone_control","min":-6,"max":6,"step":0}]},{"id":"zone2"}]})",
         R"({"inputs":[{"id":"hdmi1","name":"Blu-ray"},{"id":"tuner","name":"tuner"},{"id":"spotify","name":"spotify"}],)"
         R"("modes":[{"id":"straight","name":"Straight"},{"id":"jazz","name":"jazz"}],"volume_max":161.0,"volume_step":0.5,)"
         R"("tone":{"min":-6,"max":6,"step":1},"zone2":true})",
         {"spotify"}},
        {"tone function without its range, volume without bounds, no zone 2",
         R"({"zone":[{"id":"main","input_list":[],"func_list":["tone_control"],"range_step":[{"id":"volume"}]}]})",
         R"({"inputs":[],"modes":[],"volume_max":100.0,"volume_step":1.0,"tone":null,"zone2":false})",
         {}},
        {"tone range without the function, defaults of the range",
         R"({"zone":[{"id":"main","func_list":["power"],"range_step":[{"id":"tone_control"}]}]})",
         R"({"inputs":[],"modes":[],"volume_max":100.0,"volume_step":1.0,"tone":null,"zone2":false})",
         {}},
        {"tone defaults", R"({"zone":[{"id":"main","func_list":["tone_control"],"range_step":[{"id":"tone_control"}]}]})",
         R"({"inputs":[],"modes":[],"volume_max":100.0,"volume_step":1.0,"tone":{"min":-12,"max":12,"step":1},"zone2":false})",
         {}},
        {"zone not a list: only zone 2 changes", R"({"zone":{"id":"main"}})",
         R"({"inputs":[{"id":"old","name":"Old"}],"modes":[],"volume_max":100.0,"volume_step":1.0,"tone":null,"zone2":false})",
         {}},
    };
    for (const auto& c : cases) {
        // Context and view are new for each row, so nothing a former row loaded can make the next
        // one pass.
        YamahaContext context;
        AmpSharedView view;
        // The values set here show what a reply replaces and what it leaves. Once a main zone is
        // found the old input disappears, even if the zone has no input list; when the zone field
        // is not a list the old input stays, yet zone2 still turns from true to false.
        view.caps.inputs = {{"old", "Old"}};
        view.caps.volume_max = 100;
        view.caps.volume_step = 1;
        view.caps.zone2 = true;
        yamaha_apply_features(parse(c.features), parse(names), context, view);
        EXPECT_EQ(entity::record::to_json_text(view.caps), c.caps) << c.name;
        EXPECT_EQ(context.net_inputs, c.net_inputs) << c.name;
        // The flag is set even for the reply whose zone is not a list, so an odd but accepted
        // answer counts as loaded.
        EXPECT_TRUE(context.features_loaded);
    }
}

// One context and one view go through all four calls, so the order of the steps matters: each call
// starts from what the former one left.
TEST(YamahaReaders, StatusAndMenuPages) {
    YamahaContext context;
    context.program_names = {{"straight", "Straight"}};
    AmpSharedView view;
    view.caps.volume_max = 161;
    view.state.zone2 = entity::AmpStatus{true, 10.0f, true, "tuner"};
    // Only the code: every field reads as missing; zone 2 keeps its value.
    yamaha_apply_status(parse(R"({"response_code":0})"), nullptr, context, view);
    // Missing flags read as false, and a missing volume or input as null. The main zone's earlier
    // values are not kept, unlike those of zone 2, for which a null status was passed.
    EXPECT_EQ(entity::record::to_json_text(view.state.main), R"({"power":false,"volume":null,"muted":false,"input":null})");
    EXPECT_FALSE(view.state.mode || view.state.bass || view.state.treble);
    // This reply has no max_volume, so the limit known from before stays in force.
    EXPECT_EQ(view.caps.volume_max, 161.0f);
    EXPECT_TRUE(view.state.zone2 && view.state.zone2->power);

    // The mute field is a string, not a boolean, and must therefore read as false. The sound
    // program here must not reach the mode, which is taken from the main zone.
    const json::value zone2 = parse(R"({"power":"on","volume":12.5,"mute":"yes","input":"hdmi1","sound_program":"x"})");
    yamaha_apply_status(parse(R"({"power":"on","volume":57.5,"mute":true,"input":"net_radio","sound_program":"straight",
                                  "tone_control":{"bass":-2,"treble":1.5},"max_volume":120})"),
                        &zone2, context, view);
    EXPECT_EQ(entity::record::to_json_text(view.state.main), R"({"power":true,"volume":57.5,"muted":true,"input":"net_radio"})");
    EXPECT_EQ(entity::record::to_json_text(*view.state.zone2), R"({"power":true,"volume":12.5,"muted":false,"input":"hdmi1"})");
    EXPECT_EQ(view.state.mode, (entity::IdName{"straight", "Straight"}));
    EXPECT_EQ(view.state.bass, -2);
    // 1.5 is not an integer, so the treble reads as absent although the bass beside it is
    // accepted.
    EXPECT_EQ(view.state.treble, std::nullopt);
    // A max_volume in the status overrides the limit that was there before: 161 becomes 120.
    EXPECT_EQ(view.caps.volume_max, 120.0f);

    // A page of 3 lines with the cursor on line 6 brings it to line 2.
    context.page_cursor = 6;
    // The third line has no text and a negative attribute. It still has to take its place in the
    // page, or the positions of lines and attributes would no longer agree with the amplifier's
    // menu.
    yamaha_apply_list_info(parse(R"({"menu_name":"Favoris","max_line":3,"list_info":[{"text":"Jazz","attribute":1},
                                     {"text":"Live","attribute":17},{"attribute":-4}]})"),
                           context, view);
    EXPECT_EQ(entity::record::to_json_text(view.state.net),
              R"({"title":"Favoris","count":3,"cursor":2,"lines":[{"text":"Jazz","kind":"folder"},{"text":"Live","kind":"playing"},)"
              R"({"text":"","kind":"item"}],"playback":false,"track":"","artist":"","album":"","time":"","status":"","cover_rev":0})");
    EXPECT_EQ(context.page_cursor, 2);
    // One attribute is kept per line, with 0 where it cannot be read, because yamaha_command_path
    // later looks up the line under the cursor by its position.
    EXPECT_EQ(context.line_attributes, (std::vector<std::uint64_t>{1, 17, 0}));
    // An empty page is the playback screen.
    yamaha_apply_list_info(parse(R"({"max_line":-1,"list_info":{}})"), context, view);
    EXPECT_EQ(view.state.net.cursor, std::nullopt);
    EXPECT_TRUE(view.state.net.playback);
    EXPECT_EQ(view.state.net.count, 0u);
}

// Volumes are rounded and then held between 0 and the view's limit: 57.5 becomes 58, -3 becomes 0
// and 500 becomes 161. Bass and treble are passed on as they come, even -20. Ids are
// percent-encoded byte by byte in UTF-8, so é turns into %C3%A9 and an & inside an id cannot start
// a new parameter.
TEST(YamahaCommands, RequestPathsAndTheMenuCursor) {
    // The starting position, the command, the expected path and the position afterwards. A path of
    // nullopt means the command is settled locally and sends no request.
    struct Case {
        std::string command;
        bool net = false;
        // The offset is the place of the page's first line in the whole menu, and the cursor
        // counts lines within that page; their sum is the index sent to the amplifier.
        std::uint32_t offset = 0;
        std::uint8_t cursor = 0;
        std::size_t lines = 8;
        std::uint32_t count = 20;
        std::optional<std::string> path;
        // Rows that leave out the position afterwards expect 0 and 0. For the list controls that
        // start at offset 8 this checks that selecting, playing or returning puts the menu back at
        // its top.
        std::uint32_t offset_after = 0;
        std::uint8_t cursor_after = 0;
    };
    const std::vector<Case> cases = {
        {R"({"type":"power","zone":"main","on":true})", false, 0, 0, 8, 20, "main/setPower?power=on"},
        {R"({"type":"power","zone":"zone2","on":false})", false, 0, 0, 8, 20, "zone2/setPower?power=standby"},
        {R"({"type":"volume","zone":"main","value":57.5})", false, 0, 0, 8, 20, "main/setVolume?volume=58"},
        {R"({"type":"volume","zone":"zone2","value":-3})", false, 0, 0, 8, 20, "zone2/setVolume?volume=0"},
        {R"({"type":"volume","zone":"main","value":500})", false, 0, 0, 8, 20, "main/setVolume?volume=161"},
        {R"({"type":"volume_step","zone":"zone2","up":true})", false, 0, 0, 8, 20, "zone2/setVolume?volume=up"},
        {R"({"type":"volume_step","zone":"main","up":false})", false, 0, 0, 8, 20, "main/setVolume?volume=down"},
        {R"({"type":"mute","zone":"main","on":true})", false, 0, 0, 8, 20, "main/setMute?enable=true"},
        {R"({"type":"mute","zone":"zone2","on":false})", false, 0, 0, 8, 20, "zone2/setMute?enable=false"},
        {R"({"type":"input","zone":"main","id":"a&b #c=d/é"})", false, 0, 0, 8, 20,
         "main/setInput?input=a%26b%20%23c%3Dd%2F%C3%A9"},
        {R"({"type":"mode","id":"7ch stereo&x"})", false, 0, 0, 8, 20, "main/setSoundProgram?program=7ch%20stereo%26x"},
        {R"({"type":"bass","value":-20})", false, 0, 0, 8, 20, "main/setToneControl?mode=manual&bass=-20"},
        {R"({"type":"treble","value":3})", false, 0, 0, 8, 20, "main/setToneControl?mode=manual&treble=3"},
        {R"({"type":"transport","action":"stop"})", false, 0, 0, 8, 20, "netusb/setPlayback?playback=stop"},
        {R"({"type":"transport","action":"next"})", false, 0, 0, 8, 20, "netusb/setPlayback?playback=next"},
        {R"({"type":"transport","action":"previous"})", false, 0, 0, 8, 20, "netusb/setPlayback?playback=previous"},
        {R"({"type":"transport","action":"repeat"})", false, 0, 0, 8, 20, "netusb/toggleRepeat"},
        {R"({"type":"transport","action":"shuffle"})", false, 0, 0, 8, 20, "netusb/toggleShuffle"},
        // Outside net mode the keys move the amplifier's own cursor.
        {R"({"type":"nav","key":"up"})", false, 16, 3, 8, 20, "main/controlCursor?cursor=up", 16, 3},
        {R"({"type":"nav","key":"enter"})", false, 0, 0, 8, 20, "main/controlCursor?cursor=select"},
        {R"({"type":"nav","key":"back"})", false, 0, 0, 8, 20, "main/controlCursor?cursor=return"},
        {R"({"type":"nav","key":"home"})", false, 0, 0, 8, 20, "main/controlCursor?cursor=home"},
        {R"({"type":"nav","key":"menu"})", false, 0, 0, 8, 20, "main/controlCursor?cursor=setup"},
        {R"({"type":"nav","key":"right"})", false, 0, 0, 8, 20, "main/controlCursor?cursor=right"},
        // In net mode our own cursor moves, page by page.
        {R"({"type":"nav","key":"down"})", true, 0, 7, 8, 20, std::nullopt, 8, 0},
        {R"({"type":"nav","key":"down"})", true, 16, 3, 4, 20, std::nullopt, 16, 3},
        {R"({"type":"nav","key":"down"})", true, 0, 2, 8, 20, std::nullopt, 0, 3},
        {R"({"type":"nav","key":"up"})", true, 16, 0, 8, 20, std::nullopt, 8, 7},
        {R"({"type":"nav","key":"up"})", true, 4, 0, 8, 20, std::nullopt, 0, 7},
        {R"({"type":"nav","key":"up"})", true, 0, 0, 8, 20, std::nullopt, 0, 0},
        {R"({"type":"nav","key":"up"})", true, 0, 5, 8, 20, std::nullopt, 0, 4},
        // Attributes of the page below: line 1 a folder, line 3 a track.
        {R"({"type":"nav","key":"enter"})", true, 8, 3, 8, 20,
         "netusb/setListControl?list_id=main&type=play&index=11&zone=main"},
        {R"({"type":"nav","key":"right"})", true, 8, 1, 8, 20,
         "netusb/setListControl?list_id=main&type=select&index=9&zone=main"},
        {R"({"type":"nav","key":"left"})", true, 8, 4, 8, 20,
         "netusb/setListControl?list_id=main&type=return&index=0&zone=main"},
        {R"({"type":"nav","key":"menu"})", true, 8, 4, 8, 20,
         "netusb/setListControl?list_id=main&type=return&index=0&zone=main"},
        {R"({"type":"net_select","line":5})", true, 8, 0, 3, 20,
         "netusb/setListControl?list_id=main&type=select&index=13&zone=main"},
        {R"({"type":"net_select","line":2})", false, 0, 6, 3, 20,
         "netusb/setListControl?list_id=main&type=play&index=2&zone=main"},
    };
    const std::vector<std::uint64_t> attributes = {2, 1, 2, 3, 2, 2, 2, 2};
    for (const auto& c : cases) {
        YamahaContext context;
        context.net_inputs = {"net_radio"};
        context.list_offset = c.offset;
        context.page_cursor = c.cursor;
        // Cut to the page's length so that attributes and lines stay parallel, as they are after a
        // list reply has been read.
        context.line_attributes.assign(attributes.begin(), attributes.begin() + c.lines);
        AmpSharedView view;
        view.caps.volume_max = 161;
        // Net mode is not a flag of its own: it follows from the main input being among the
        // context's net_inputs.
        view.state.main.input = c.net ? "net_radio" : "hdmi1";
        view.state.net.lines.assign(c.lines, entity::AmpLine{"x", "track"});
        view.state.net.count = c.count;
        // Reading the command from text makes each row cover the JSON form of the command as well
        // as its path.
        const auto command = entity::record::from_json_text<entity::AmpCommand>(c.command);
        // The call has a side effect: it moves the offset and the cursor in the context, which is
        // why both are checked after it.
        EXPECT_EQ(yamaha_command_path(command, context, view), c.path) << c.command << " at " << c.offset << "/" << int(c.cursor);
        EXPECT_EQ(context.list_offset, c.offset_after) << c.command;
        EXPECT_EQ(int(context.page_cursor), int(c.cursor_after)) << c.command;
    }

    // Play/pause follows what the amplifier plays.
    for (const auto& [status, word] : std::vector<std::pair<std::string, std::string>>{
             {"play", "pause"}, {"pause", "play"}, {"stop", "play"}, {"", "play"}}) {
        YamahaContext context;
        AmpSharedView view;
        view.state.net.status = status;
        // The single status that turns into pause is play; an empty status, as before anything has
        // been read, sends play.
        EXPECT_EQ(yamaha_command_path(entity::AmpTransport{entity::AmpTransportAction::PlayPause}, context, view),
                  "netusb/setPlayback?playback=" + word);
    }
    // Without a volume range nothing is sent.
    YamahaContext context;
    AmpSharedView view;
    // A limit below 0 leaves no range to hold the value in, so even a modest 10 gives no path.
    view.caps.volume_max = -1;
    EXPECT_EQ(yamaha_command_path(entity::AmpVolume{entity::AmpZone::Main, 10}, context, view), std::nullopt);
}

TEST(YamahaReaders, CoverAddresses) {
    YamahaClient client = make_yamaha_client({"yamaha:1", "Salon", entity::AmpBrand::Yamaha, "RX", "192.168.1.30", 80});
    EXPECT_EQ(client.api_base, "http://192.168.1.30:80/YamahaExtendedControl/v1");
    // A path that starts with a slash is joined to the host and port, without the API prefix of
    // api_base. Complete http and https addresses pass unchanged. The httpx row shows that the
    // whole scheme is compared, since a check for a leading "http" would accept it; a relative
    // path without its slash is refused too.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/YamahaRemoteControl/AlbumART/a.jpg", "http://192.168.1.30:80/YamahaRemoteControl/AlbumART/a.jpg"},
        {"http://cdn.example/a.jpg", "http://cdn.example/a.jpg"},
        {"https://cdn.example/a.jpg", "https://cdn.example/a.jpg"},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"httpx://cdn.example/a.jpg", std::nullopt},
        {"AlbumART/a.jpg", std::nullopt},
    };
    for (const auto& [art, url] : cases) EXPECT_EQ(yamaha_cover_url(client, art), url) << art;
}

// Sessions against the simulator.
class YamahaSessionTest : public ::testing::Test {
protected:
    // The period is put back to 40 ms before each test because some tests shorten it, and the
    // timings outlive them. Events left by a former test are dropped for the same reason.
    void SetUp() override {
        helper::task::set_current_runtime(&amp_test_process().runtime);
        set_poll_period(40ms);
        amp_test_process().events->clear();
    }
    // Passing no amplifier ends the session. Without this it would go on polling into the next
    // test and add events to the shared recorder.
    void TearDown() override { start_amp_session(std::nullopt); }

    // Reads the current timings, changes one field and writes them back, so the other timings keep
    // their values.
    static void set_poll_period(std::chrono::milliseconds period) {
        AmpSessionTimings timings = amp_session_timings();
        timings.yamaha_poll_period = period;
        set_amp_session_timings(timings);
    }
    static entity::Amp amp_of(const FakeYamaha& yamaha) {
        return {"yamaha:abc", "Salon", entity::AmpBrand::Yamaha, "RX-A1080", "127.0.0.1", yamaha.port()};
    }
    // Returns a copy, so a test can look at several fields of one moment while the session goes
    // on. Callers that dereference the result without a check must first have seen the session
    // connected.
    static std::optional<entity::AmpView> view() {
        auto snapshot = amp_view_snapshot();
        if (!snapshot) return std::nullopt;
        return snapshot->first;
    }
    // Having no view at all counts as not connected, so this can be polled right after the session
    // is started.
    static bool connected() {
        auto v = view();
        return v && v->state.connected;
    }
    static int state_events() { return amp_test_process().events->count("amp-remote-state"); }
    // Gives back the outcome of the queueing, not of the request: queued means accepted, and tests
    // still have to wait for the effect on the simulator or the view.
    static AmpSendOutcome send(std::string_view json) {
        return send_amp_command(entity::record::from_json_text<entity::AmpCommand>(json)).outcome;
    }
};

TEST_F(YamahaSessionTest, PollsPublishesAndSendsCommands) {
    FakeYamaha yamaha;
    // Created before the session starts, so that messages from its first cycle can be printed if a
    // later send is refused.
    LogCapture log;
    start_amp_session(amp_of(yamaha));
    ASSERT_TRUE(eventually([&] { return connected(); }));
    auto current = *view();
    EXPECT_EQ(entity::record::to_json_text(current.caps),
              R"({"inputs":[{"id":"hdmi1","name":"Blu-ray"},{"id":"net_radio","name":"Radio"},{"id":"server","name":"server"}],)"
              R"("modes":[{"id":"straight","name":"Straight"},{"id":"2ch_stereo","name":"2ch_stereo"}],"volume_max":161.0,)"
              R"("volume_step":1.0,"tone":{"min":-12,"max":12,"step":1},"zone2":true})");
    EXPECT_EQ(entity::record::to_json_text(current.state),
              R"({"connected":true,"main":{"power":true,"volume":80.0,"muted":false,"input":"hdmi1"},)"
              R"("zone2":{"power":false,"volume":20.0,"muted":false,"input":"hdmi1"},"mode":{"id":"straight","name":"Straight"},)"
              R"("bass":0,"treble":2,"net":{"title":"","count":0,"cursor":null,"lines":[],"playback":false,"track":"",)"
              R"("artist":"","album":"","time":"","status":"","cover_rev":0}})");
    // The first cycle: the features, then both statuses; no network step on a
    // source that is not a network one.
    auto paths = yamaha.paths();
    // An assertion rather than an expectation, because the next line takes an iterator four places
    // in and needs that many paths.
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 4),
              (std::vector<std::string>{"system/getFeatures", "system/getNameText", "main/getStatus", "zone2/getStatus"}));
    EXPECT_GE(state_events(), 1);

    // A command is one request, and the cycle that follows shows its effect.
    ASSERT_EQ(send(R"({"type":"input","zone":"main","id":"net_radio"})"), AmpSendOutcome::queued)
        << ::testing::PrintToString(log.messages());
    ASSERT_TRUE(eventually([&] {
        auto v = view();
        return v && v->state.net.track == "So What" && v->state.net.cover_rev == 1;
    }));
    current = *view();
    EXPECT_EQ(current.state.main.input, "net_radio");
    EXPECT_EQ(current.state.net.time, "01:05");
    EXPECT_EQ(current.state.net.status, "play");
    EXPECT_TRUE(current.state.net.playback);  // an empty menu
    const auto cover = current_amp_cover_url();
    ASSERT_TRUE(cover);
    // rfind with a start position of 0 can match at the beginning alone, so this is a prefix test.
    // The view's cover is the fetched picture as a data URL, not the amplifier's address.
    EXPECT_EQ(cover->rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(yamaha.count("main/setInput?input=net_radio"), 1u);
    // Each cycle reads both; the polling goes on meanwhile, so the counts
    // match once the cycle under way has made its second request.
    EXPECT_TRUE(eventually([&] {
        return yamaha.count("netusb/getListInfo?input=net_radio&index=0&size=8&lang=en") ==
               yamaha.count("netusb/getPlayInfo");
    }));
    // The cover event comes before the state that shows its new revision
    // (the view can be read before the events reach the recorder).
    std::vector<std::string> names;
    ASSERT_TRUE(eventually([&] {
        names = amp_test_process().events->names();
        // The search for the state event begins at the cover event; the state events published
        // when the session connected come earlier and must not count.
        const auto cover_at = std::find(names.begin(), names.end(), "amp-remote-cover");
        return cover_at != names.end() && std::find(cover_at, names.end(), "amp-remote-state") != names.end();
    }));
    auto cover_event = std::find(names.begin(), names.end(), "amp-remote-cover");
    ASSERT_NE(cover_event, names.end());
    EXPECT_NE(std::find(cover_event, names.end(), "amp-remote-state"), names.end());

    // Every command of the table reaches the simulator once.
    for (const char* command : {R"({"type":"power","zone":"zone2","on":true})", R"({"type":"volume","zone":"main","value":57.5})",
                                R"({"type":"mute","zone":"main","on":true})", R"({"type":"bass","value":-4})",
                                R"({"type":"transport","action":"play_pause"})"})
        ASSERT_EQ(send(command), AmpSendOutcome::queued) << command << ::testing::PrintToString(log.messages());
    // One condition waits for all five effects together. The volume sent as 57.5 comes back as 58,
    // and play_pause ends in pause because the status was play.
    ASSERT_TRUE(eventually([&] {
        auto v = view();
        return v && v->state.zone2 && v->state.zone2->power && v->state.main.volume == 58.0f && v->state.main.muted &&
               v->state.bass == -4 && v->state.net.status == "pause";
    }));

    // Between two status requests, never more than seven requests (and the
    // one command); the same art URL is fetched once.
    std::size_t since = 0, most = 0;
    for (const auto& p : yamaha.paths()) {
        if (p == "main/getStatus") since = 0;
        // The status request sets the count to 0 and is then counted itself as 1, so the limit of
        // 8 leaves room for seven more requests before the next status.
        most = std::max(most, ++since);
    }
    EXPECT_LE(most, 8u);
    EXPECT_EQ(yamaha.count("/YamahaRemoteControl/AlbumART/a.jpg"), 1u);

    // An unchanged amplifier: 100 cycles and not one event.
    set_poll_period(5ms);
    // A second session for the same amplifier starts from nothing: it reads the features again and
    // fetches the cover again, which is why two cover requests are awaited below.
    start_amp_session(amp_of(yamaha));
    ASSERT_TRUE(eventually([&] { return connected() && view()->state.net.cover_rev == 1; }));
    ASSERT_TRUE(eventually([&] { return yamaha.count("/YamahaRemoteControl/") >= 2; }));
    // The next status request comes after the first cycle's publication.
    const std::size_t first = yamaha.count("main/getStatus");
    // One request more shows that the cycle under way has ended, and the second that another whole
    // cycle has followed. Clearing the events any earlier could leave the session's own first
    // publications to be counted as changes.
    ASSERT_TRUE(eventually([&] { return yamaha.count("main/getStatus") >= first + 2; }));
    amp_test_process().events->clear();
    const std::size_t before = yamaha.count("main/getStatus");
    // With 5 ms between polls, 100 cycles take at least about half a second, so this wait is given
    // a limit of its own.
    ASSERT_TRUE(eventually([&] { return yamaha.count("main/getStatus") >= before + 100; }, 30s));
    EXPECT_EQ(amp_test_process().events->copy().size(), 0u);
}

// With ticks always due, the task is nearly always inside a poll cycle, and
// each tick has cancelled the wait for commands: a command sent then is
// still queued and delivered, never refused.
TEST_F(YamahaSessionTest, CommandsSentDuringPollCyclesAreAllDelivered) {
    // Set before the session starts, so that it polls at this pace from its first cycle.
    set_poll_period(1ms);
    FakeYamaha yamaha;
    start_amp_session(amp_of(yamaha));
    ASSERT_TRUE(eventually([&] { return connected(); }));
    constexpr int kSends = 60;
    for (int i = 0; i < kSends; ++i) {
        // Send while a cycle is under way: its next request has just come.
        const std::size_t seen = yamaha.paths().size();
        ASSERT_TRUE(eventually([&] { return yamaha.paths().size() > seen; }));
        // Even rounds switch the mute on and odd rounds off, so each command differs from the one
        // before it.
        const std::string json = std::string(R"({"type":"mute","zone":"main","on":)") + (i % 2 ? "false" : "true") + "}";
        ASSERT_EQ(send(json), AmpSendOutcome::queued) << "send " << i;
    }
    // 60 sends must give 60 requests: if one were dropped or two merged, the count would stay
    // short and the wait would run out.
    ASSERT_TRUE(eventually([&] { return yamaha.count("main/setMute") == kSends; }, 30s)) << yamaha.count("main/setMute");
}

TEST_F(YamahaSessionTest, ResponseCodesStatusesAndBodies) {
    // How the simulator is altered, whether the session should connect, and the log line that
    // explains a refusal.
    struct Case {
        std::string name;
        std::function<void(FakeYamaha&)> setup;
        bool connected;
        std::string debug_line;  // empty: none expected
    };
    // The response code in the body decides, not the HTTP status: 500 with code 0 still connects.
    // The code must be the integer 0, so a real zero, which the JSON library prints as 0E0, is
    // refused. The oversized body is padded with spaces, which JSON allows after a value, so it is
    // the length of cap + 1 that makes it fail.
    const std::vector<Case> cases = {
        {"integer code", [](FakeYamaha&) {}, true, ""},
        {"error status with code 0", [](FakeYamaha& y) { y.status = 500; }, true, ""},
        {"fractional code", [](FakeYamaha& y) { y.code = FakeYamaha::Code::fractional; }, false,
         "🎛️  Yamaha system/getFeatures : code 0E0"},
        {"text code", [](FakeYamaha& y) { y.code = FakeYamaha::Code::text; }, false,
         "🎛️  Yamaha system/getFeatures : code \"0\""},
        {"missing code", [](FakeYamaha& y) { y.code = FakeYamaha::Code::missing; }, false,
         "🎛️  Yamaha system/getFeatures : code null"},
        {"not JSON", [](FakeYamaha& y) { y.silent = true; }, false, ""},
        {"body over 1 MiB", [](FakeYamaha& y) { y.big_suffix.assign(kYamahaReplyCap + 1, ' '); }, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeYamaha yamaha;
        yamaha.with(c.setup);
        // Cleared in each round, so the expectation of no state events below speaks about this
        // case alone.
        amp_test_process().events->clear();
        LogCapture log;
        start_amp_session(amp_of(yamaha));
        // Two whole cycles have run once the third one has begun.
        ASSERT_TRUE(eventually([&] { return yamaha.count("system/getFeatures") + yamaha.count("main/getStatus") >= 4; }));
        EXPECT_EQ(connected(), c.connected);
        if (!c.connected) {
            // The features failed: no status was asked, nothing was published.
            EXPECT_EQ(yamaha.count("main/getStatus"), 0u);
            EXPECT_EQ(state_events(), 0);
            EXPECT_EQ(send(R"({"type":"power","zone":"main","on":true})"), AmpSendOutcome::not_connected);
        }
        // Filtered by the module's log target, so messages from elsewhere in the session do not
        // disturb the cases that expect no line.
        const auto lines = log.messages("tavrelo_lib::core::amp_remote::yamaha");
        if (c.debug_line.empty())
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.front());
        else
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.debug_line), lines.end())
                << (lines.empty() ? "no line" : lines.front());
        // Stops the session before the simulator and the log capture of this round are destroyed
        // at the closing brace.
        start_amp_session(std::nullopt);
    }
}

TEST_F(YamahaSessionTest, LostThenFoundAgainFromTheFeatures) {
    FakeYamaha yamaha;
    start_amp_session(amp_of(yamaha));
    ASSERT_TRUE(eventually([&] { return connected(); }));
    // The second status request proves that the first cycle is over. Clearing as soon as the view
    // is connected could let the first state event arrive late and be counted as the loss.
    ASSERT_TRUE(eventually([&] { return yamaha.count("main/getStatus") >= 2; }));
    amp_test_process().events->clear();

    yamaha.with([](FakeYamaha& y) { y.silent = true; });
    ASSERT_TRUE(eventually([&] { return !connected(); }));
    // A lost session begins each attempt with the features, so further feature requests count the
    // failed cycles.
    const std::size_t features = yamaha.count("system/getFeatures");
    // Several failed cycles later, still the one publication.
    ASSERT_TRUE(eventually([&] { return yamaha.count("system/getFeatures") >= features + 3; }));
    EXPECT_EQ(state_events(), 1);
    auto last = amp_test_process().events->last("amp-remote-state");
    ASSERT_TRUE(last && last->is_object());
    EXPECT_FALSE(last->at("state").at("connected").as_bool());
    EXPECT_EQ(last->at("state").at("main").at("volume").as_double(), 80.0);  // the last known values stay
    EXPECT_EQ(send(R"({"type":"power","zone":"main","on":true})"), AmpSendOutcome::not_connected);

    yamaha.with([](FakeYamaha& y) { y.silent = false; });
    // One event for the loss and one for the return. Waiting for exactly 2 also requires that the
    // failed attempts in between published nothing.
    ASSERT_TRUE(eventually([&] { return state_events() == 2; }));
    EXPECT_TRUE(connected());
}

TEST_F(YamahaSessionTest, NetworkMenuNavigationAndCovers) {
    FakeYamaha yamaha;
    yamaha.with([](FakeYamaha& y) {
        y.main["input"] = "server";
        for (int i = 0; i < 20; ++i) y.menu.push_back({"Line " + std::to_string(i), i % 4 == 0 ? 1 : 2});
        y.menu[9].attribute = std::nullopt;
        y.play_info["albumart_url"] = "";
    });
    start_amp_session(amp_of(yamaha));
    ASSERT_TRUE(eventually([&] {
        auto v = view();
        return v && v->state.connected && v->state.net.lines.size() == 8;
    }));
    auto net = view()->state.net;
    EXPECT_EQ(net.title, "Net Radio");
    EXPECT_EQ(net.count, 20u);
    EXPECT_EQ(net.cursor, 0);
    EXPECT_EQ(net.lines[0], (entity::AmpLine{"Line 0", "folder"}));
    EXPECT_EQ(net.lines[1], (entity::AmpLine{"Line 1", "track"}));
    EXPECT_EQ(net.cover_rev, 0u);  // an empty art URL from the start: no change
    EXPECT_FALSE(current_amp_cover_url());

    // Down eight times: the last line of the first page, then the next page.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(send(R"({"type":"nav","key":"down"})"), AmpSendOutcome::queued);
    ASSERT_TRUE(eventually([&] {
        auto v = view();
        return v && v->state.net.lines.size() == 8 && v->state.net.lines[0].text == "Line 8" && v->state.net.cursor == 0;
    }));
    EXPECT_GE(yamaha.count("netusb/getListInfo?input=server&index=8&size=8&lang=en"), 1u);
    EXPECT_EQ(yamaha.count("main/controlCursor"), 0u);
    // Line 9 has no attribute: it is played, from its place in the menu.
    ASSERT_EQ(send(R"({"type":"nav","key":"down"})"), AmpSendOutcome::queued);
    ASSERT_TRUE(eventually([&] { return view()->state.net.cursor == 1; }));
    ASSERT_EQ(send(R"({"type":"nav","key":"enter"})"), AmpSendOutcome::queued);
    // The index is the page's offset plus the cursor, 8 + 1 = 9, not the line within the page.
    ASSERT_TRUE(eventually([&] { return yamaha.count("netusb/setListControl?list_id=main&type=play&index=9&zone=main") == 1; }));
    ASSERT_TRUE(eventually([&] { return yamaha.count("netusb/getListInfo?input=server&index=0") >= 2; }));

    // Covers: each new art URL once; other schemes never fetched.
    struct CoverCase {
        std::string name;
        std::function<void(FakeYamaha&)> setup;
        std::optional<std::string> data_url_start;  // none: no cover
        std::size_t fetches;
    };
    // Points back at the simulator, so that a fetch by complete address is counted like the
    // others.
    const std::string absolute = yamaha.server().url("/YamahaRemoteControl/b.png");
    // The rows run on one simulator and build on each other: a type header or a body set by one
    // row stays until another changes it. Each row must change the art address, since that is what
    // raises the revision, whether or not a picture comes of it. A type that is missing or not
    // plain ASCII falls back to image/jpeg.
    const std::vector<CoverCase> covers = {
        {"origin-relative", [](FakeYamaha& y) { y.play_info["albumart_url"] = "/YamahaRemoteControl/1.jpg"; },
         "data:image/jpeg;base64,/9j/", 1},
        {"absolute with its own type", [&](FakeYamaha& y) {
             y.play_info["albumart_url"] = absolute;
             y.cover_type_header = "image/png";
         }, "data:image/png;base64,", 1},
        {"odd content type", [](FakeYamaha& y) {
             y.play_info["albumart_url"] = "/YamahaRemoteControl/2.jpg";
             y.cover_type_header = "image/p\xC3\xA9g";
         }, "data:image/jpeg;base64,", 1},
        {"no content type", [](FakeYamaha& y) {
             y.play_info["albumart_url"] = "/YamahaRemoteControl/3.jpg";
             y.cover_type_header = std::nullopt;
         }, "data:image/jpeg;base64,", 1},
        {"file scheme", [](FakeYamaha& y) { y.play_info["albumart_url"] = "file:///etc/passwd"; }, std::nullopt, 0},
        {"javascript scheme", [](FakeYamaha& y) { y.play_info["albumart_url"] = "javascript:alert(1)"; }, std::nullopt, 0},
        {"empty body", [](FakeYamaha& y) {
             y.play_info["albumart_url"] = "/YamahaRemoteControl/4.jpg";
             y.cover.clear();
         }, std::nullopt, 1},
        {"over 8 MiB", [](FakeYamaha& y) {
             y.play_info["albumart_url"] = "/YamahaRemoteControl/5.jpg";
             y.cover.assign(kYamahaCoverCap + 1, 'x');
         }, std::nullopt, 1},
        {"cleared", [](FakeYamaha& y) { y.play_info.erase("albumart_url"); }, std::nullopt, 0},
    };
    for (const auto& c : covers) {
        SCOPED_TRACE(c.name);
        // Revision and fetch count are read before the change is made; read afterwards, they might
        // already include its effect. Both only make sense as differences, because they add up
        // over the rows.
        const std::uint32_t rev = view()->state.net.cover_rev;
        const std::size_t fetched = yamaha.count("/YamahaRemoteControl/");
        yamaha.with(c.setup);
        ASSERT_TRUE(eventually([&] { return view()->state.net.cover_rev == rev + 1; }));
        // A few cycles more: the same URL is not fetched again.
        const std::size_t status = yamaha.count("main/getStatus");
        ASSERT_TRUE(eventually([&] { return yamaha.count("main/getStatus") >= status + 3; }));
        EXPECT_EQ(view()->state.net.cover_rev, rev + 1);
        EXPECT_EQ(yamaha.count("/YamahaRemoteControl/") - fetched, c.fetches);
        const auto url = current_amp_cover_url();
        if (c.data_url_start) {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->rfind(*c.data_url_start, 0), 0u) << *url;
        } else {
            EXPECT_FALSE(url);
        }
    }

    // Another source: no play info or menu is asked any more; the network
    // fields keep their values.
    yamaha.with([](FakeYamaha& y) { y.main["input"] = "hdmi1"; });
    ASSERT_TRUE(eventually([&] { return view()->state.main.input == "hdmi1"; }));
    // Read once the view shows hdmi1: the cycle that found the new source takes no network step,
    // so the count has to stand still from here on.
    const std::size_t play_infos = yamaha.count("netusb/getPlayInfo");
    const std::size_t status = yamaha.count("main/getStatus");
    ASSERT_TRUE(eventually([&] { return yamaha.count("main/getStatus") >= status + 3; }));
    EXPECT_EQ(yamaha.count("netusb/getPlayInfo"), play_infos);
    EXPECT_EQ(view()->state.net.title, "Net Radio");
}

}  // namespace
}  // namespace tavrelo::test
