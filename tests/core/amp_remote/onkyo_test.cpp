/*
 * Checks the Onkyo driver at the level of bytes, from framing and discovery to commands, replies
 * and cover pictures. Most tests build raw frames with the helpers below, pass them through one
 * driver and one shared view, and then read the fields of that view. Expected frames come from the
 * packet builder, whose own bytes are compared with a literal in the first test. Inside a test the
 * view and the driver live on between feeds, so the order of the feeds is part of what is tested.
 */
#include "core/amp_remote/onkyo.hpp"

#include <gtest/gtest.h>

#include "core/amp_remote/session.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::test {
namespace {

using namespace core::amp_remote;
using namespace std::string_literals;

// Writes the frame by hand, independently of the builder under test: magic, header size, text
// size, four fixed bytes, then the text. Both sizes are big-endian, so a text of 7 characters is
// written as 00 00 00 07. A `header` below 16 changes the declared number alone, as 16 bytes are
// still written; above 16, zero bytes fill the header up to the declared size.
std::string frame(std::string_view text, std::uint32_t header = 16) {
    std::string out = "ISCP";
    auto be32 = [&out](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    be32(header);
    be32(static_cast<std::uint32_t>(text.size()));
    // The `s` suffix keeps the three zero bytes. A plain literal would stop at the first zero and
    // leave the header three bytes short.
    out += "\x01\x00\x00\x00"s;
    if (header > 16) out.append(header - 16, '\0');
    return out + std::string(text);
}

// Joins complete frames into one block, as one read from a socket could deliver them. Each message
// gets 16 header bytes, the two characters "!1" and three closing bytes, so "PWR01" makes a frame
// of 26 bytes.
std::string message_frames(std::initializer_list<std::string_view> messages) {
    std::string out;
    for (auto m : messages) out += frame("!1" + std::string(m) + "\x1a\r\n");
    return out;
}

// Keeps a driver and a view together, because some messages build on earlier ones: what one feed
// leaves behind is there for the next, even when it comes in a separate call.
struct OnkyoFed {
    IscpDriver driver;
    AmpSharedView view = initial_shared_view(entity::AmpBrand::Onkyo);
    // Returns the number of bytes the driver consumed. Tests that need to see a partial read call
    // `parse_replies` themselves.
    std::size_t feed(std::initializer_list<std::string_view> messages) {
        std::string data = message_frames(messages);
        return driver.parse_replies(data, view);
    }
};

TEST(IscpFramingTest, BuildsAndReadsFrames) {
    // The size field is 0x0A because "!1", the seven letters of "PWRQSTN" and the carriage return
    // make 10 bytes; the 16 header bytes are not counted.
    EXPECT_EQ(build_iscp_packet('1', "PWRQSTN"), "ISCP\x00\x00\x00\x10\x00\x00\x00\x0A\x01\x00\x00\x00!1PWRQSTN\r"s);

    struct Case {
        std::string data;
        // Bytes the caller can drop from its buffer. Zero means that nothing can be decided yet
        // and that the data must be kept until more arrives.
        std::size_t consumed;
        // No value and an empty string differ: "!1" is a message with empty text, while "!" or a
        // text without the leading mark is a frame that is consumed but carries no message.
        std::optional<std::string> message;
    };
    const std::string whole = frame("!1PWR01\r\n");
    // Garbage before the magic counts as consumed, so the second case gives 25 + 7 = 32. A
    // declared header of 8 is read as 16, the smallest real header. Cutting the last byte, or
    // stopping inside the header, consumes nothing. The byte 0xff is not valid UTF-8 and becomes
    // the three bytes of the replacement character.
    const Case cases[] = {
        {whole, whole.size(), "PWR01"},
        {"garbage" + whole, whole.size() + 7, "PWR01"},
        {frame("!1PWR01\x1a\r\n", 8), 16 + 10, "PWR01"},
        {whole.substr(0, whole.size() - 1), 0, std::nullopt},
        {whole.substr(0, 15), 0, std::nullopt},
        {"no magic here", 0, std::nullopt},
        {frame("!1"), 18, ""},
        {frame("PWR01"), 21, std::nullopt},
        {frame("!"), 17, std::nullopt},
        {frame("!1SLI\xff\r"), 23, "SLI\xEF\xBF\xBD"},
        // A declared size near 2^32 waits for data and allocates nothing.
        {"ISCP\x00\x00\x00\x10\xff\xff\xff\xff\x01\x00\x00\x00!1PWR01"s, 0, std::nullopt},
        {"ISCP\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00!1PWR01"s, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        IscpFrame f = parse_iscp_frame(c.data);
        EXPECT_EQ(f.consumed, c.consumed);
        EXPECT_EQ(f.message, c.message);
    }
}

// A reply is a slash-separated text after "ECN": model, port, a third field, then the identifier
// that becomes part of the amplifier's id. With three fields there is no identifier, and the reply
// gives no amplifier.
TEST(IscpFramingTest, DiscoveryQueryAndReplies) {
    auto query = iscp_discovery_query();
    ASSERT_EQ(query.size(), 2u);
    EXPECT_EQ(query[0], build_iscp_packet('x', "ECNQSTN"));
    EXPECT_EQ(query[1], build_iscp_packet('p', "ECNQSTN"));

    auto amp = parse_iscp_discovery_reply(frame("!1ECNTX-NR686/60128/DX/0009B0123456\x1a\r\n"), "192.168.1.30");
    ASSERT_TRUE(amp);
    EXPECT_EQ(entity::record::to_json_text(*amp),
              R"({"id":"onkyo:0009B0123456","name":"TX-NR686","brand":"onkyo","model":"TX-NR686","ip":"192.168.1.30","port":60128})");
    EXPECT_FALSE(parse_iscp_discovery_reply(frame("!1ECNTX-NR686/60128/DX\x1a\r\n"), "192.168.1.30"));
    // Spaces around the model are trimmed, a port that is no number falls back to 60128, the
    // identifier ends before the dot, and a fifth field is ignored.
    auto odd_port = parse_iscp_discovery_reply(frame("!1ECN TX-8270 /abc/XX/ 0009B0ABCDEF. /more\r\n"), "10.0.0.2");
    ASSERT_TRUE(odd_port);
    EXPECT_EQ(odd_port->port, 60128);
    EXPECT_EQ(odd_port->model, "TX-8270");
    EXPECT_EQ(odd_port->id, "onkyo:0009B0ABCDEF");
    // The unit character may be "p" as well as "1", and a plus sign before the port is accepted.
    auto plus_port = parse_iscp_discovery_reply(frame("!pECNX/+6000/DX/ID1"), "10.0.0.2");
    ASSERT_TRUE(plus_port);
    EXPECT_EQ(plus_port->port, 6000);
    // A well-formed frame with another message is no discovery reply, and neither is a datagram
    // too short to hold a header.
    EXPECT_FALSE(parse_iscp_discovery_reply(frame("!1PWR01"), "10.0.0.2"));
    EXPECT_FALSE(parse_iscp_discovery_reply("ISCP", "10.0.0.2"));
}

TEST(IscpDriverTest, QueriesAndCommandFrames) {
    IscpDriver driver;
    auto queries = driver.status_queries();
    // The session test for this brand waits for the same number of frames, so a change of the
    // query list has to be carried over there.
    ASSERT_EQ(queries.size(), 17u);
    EXPECT_EQ(queries.front(), build_iscp_packet('1', "NRIQSTN"));
    EXPECT_EQ(queries.back(), build_iscp_packet('1', "NTMQSTN"));
    EXPECT_EQ(driver.keepalive_query(), build_iscp_packet('1', "PWRQSTN"));
    EXPECT_EQ(driver.command_gap(), std::chrono::milliseconds(0));

    // One command with the parts of the view that change its encoding. The last three fields have
    // defaults, so a row names them just where they matter.
    struct Case {
        std::string_view command;
        std::vector<std::string> messages;
        // Volume is sent as the value divided by the step, in two hexadecimal digits: 40 at step 1
        // is 40, written 28; at step 0.5 it is 80, written 50; 12.5 at step 0.5 is 25, written 19.
        float step = 1;
        // The selected input decides which family the navigation keys use: with 2B, 29 or 2C they
        // become NTC messages, with 23 or no input at all they become OSD messages.
        std::optional<std::string> input = std::nullopt;
        // With "play" here, play_pause turns into a pause message; with the empty default it turns
        // into play.
        std::string status = "";
    };
    const Case cases[] = {
        {R"({"type":"power","zone":"main","on":true})", {"PWR01"}},
        {R"({"type":"power","zone":"zone2","on":false})", {"ZPW00"}},
        {R"({"type":"volume","zone":"main","value":40})", {"MVL28"}},
        {R"({"type":"volume","zone":"main","value":40})", {"MVL50"}, 0.5f},
        {R"({"type":"volume","zone":"main","value":80})", {"MVLA0"}, 0.5f},
        {R"({"type":"volume","zone":"main","value":95.6})", {"MVL50"}},
        {R"({"type":"volume","zone":"main","value":12.5})", {"MVL19"}, 0.5f},
        {R"({"type":"volume","zone":"zone2","value":3})", {"ZVL03"}},
        {R"({"type":"volume_step","zone":"main","up":false})", {"MVLDOWN"}},
        {R"({"type":"volume_step","zone":"zone2","up":true})", {"ZVLUP"}},
        {R"({"type":"mute","zone":"main","on":true})", {"AMT01"}},
        {R"({"type":"mute","zone":"zone2","on":false})", {"ZMT00"}},
        {R"({"type":"input","zone":"main","id":"2b"})", {"SLI2B"}},
        {R"({"type":"input","zone":"zone2","id":"23"})", {"SLZ23"}},
        {R"({"type":"mode","id":"0c"})", {"LMD0c"}},
        {R"({"type":"bass","value":4})", {"TFRB+4", "TFRQSTN"}},
        {R"({"type":"treble","value":-10})", {"TFRT-A", "TFRQSTN"}},
        {R"({"type":"bass","value":20})", {"TFRB+F", "TFRQSTN"}},
        {R"({"type":"bass","value":0})", {"TFRB00", "TFRQSTN"}},
        {R"({"type":"bass","value":-2147483648})", {"TFRB-F", "TFRQSTN"}},
        {R"({"type":"nav","key":"enter"})", {"NTCSELECT"}, 1, "2B"},
        {R"({"type":"nav","key":"enter"})", {"OSDENTER"}, 1, "23"},
        {R"({"type":"nav","key":"back"})", {"NTCRETURN"}, 1, "29"},
        {R"({"type":"nav","key":"back"})", {"OSDEXIT"}},
        {R"({"type":"nav","key":"home"})", {"NTCTOP"}, 1, "2C"},
        {R"({"type":"nav","key":"home"})", {"OSDHOME"}},
        {R"({"type":"nav","key":"menu"})", {"OSDMENU"}},
        {R"({"type":"net_select","line":9})", {"NLSL9"}},
        {R"({"type":"net_select","line":200})", {"NLSL9"}},
        {R"({"type":"net_select","line":0})", {"NLSL0"}},
        {R"({"type":"transport","action":"play_pause"})", {"NTCPLAY"}},
        {R"({"type":"transport","action":"play_pause"})", {"NTCPAUSE"}, 1, std::nullopt, "play"},
        {R"({"type":"transport","action":"next"})", {"NTCTRUP"}},
        {R"({"type":"transport","action":"previous"})", {"NTCTRDN"}},
        {R"({"type":"transport","action":"stop"})", {"NTCSTOP"}},
        {R"({"type":"transport","action":"repeat"})", {"NTCREPEAT"}},
        {R"({"type":"transport","action":"shuffle"})", {"NTCRANDOM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new view for each row, so that the input or status of one case cannot change the
        // encoding of the next.
        AmpSharedView view = initial_shared_view(entity::AmpBrand::Onkyo);
        view.caps.volume_step = c.step;
        view.state.main.input = c.input;
        view.state.net.status = c.status;
        std::vector<std::string> expected;
        for (auto& m : c.messages) expected.push_back(build_iscp_packet('1', m));
        EXPECT_EQ(driver.encode_command(entity::record::from_json_text<entity::AmpCommand>(c.command), view), expected);
    }
}

TEST(IscpDriverTest, MainZoneToneAndModeReplies) {
    OnkyoFed fed;
    // A reference into the view, so it shows the effect of every later feed without being read
    // again.
    auto& state = fed.view.state;
    fed.feed({"PWR01", "MVL28", "AMT01", "SLI2b", "LMD0C"});
    EXPECT_TRUE(state.main.power);
    EXPECT_EQ(state.main.volume, 40.0f);
    EXPECT_TRUE(state.main.muted);
    EXPECT_EQ(state.main.input, "2B");
    // The mode id is looked up exactly as received. "0C" is a known id, whereas "0c" below is not
    // and gets the made-up name "Mode 0c"; the input id, in contrast, is upper-cased first.
    EXPECT_EQ(state.mode, (entity::IdName{"0C", "All Ch Stereo"}));
    fed.feed({"LMD0c", "PWR00", "MVLN/A", "AMT00"});
    EXPECT_EQ(state.mode, (entity::IdName{"0c", "Mode 0c"}));
    EXPECT_FALSE(state.main.power);
    EXPECT_EQ(state.main.volume, std::nullopt);
    EXPECT_FALSE(state.main.muted);
    // One tone message can carry both values: "B-A" is bass -10 and "T+4" is treble 4.
    fed.feed({"LMDN/A", "TFRB-AT+4"});
    EXPECT_EQ(state.mode, std::nullopt);
    EXPECT_EQ(state.bass, -10);
    EXPECT_EQ(state.treble, 4);
    // An unreadable value clears its own field and leaves the other half of the message in force.
    fed.feed({"TFRBXXT00"});
    EXPECT_EQ(state.bass, std::nullopt);
    EXPECT_EQ(state.treble, 0);
    // The second message has no bass part, so bass keeps the 2 of the first one.
    fed.feed({"TFRB+2T-4", "TFRT+2"});
    EXPECT_EQ(state.bass, 2);
    EXPECT_EQ(state.treble, 2);

    // The step also scales incoming volumes: 0x28 is 40 steps, which makes 20 at half a unit each.
    fed.view.caps.volume_step = 0.5f;
    fed.feed({"MVL28"});
    EXPECT_EQ(state.main.volume, 20.0f);
    // Nine hexadecimal digits exceed 32 bits. The result is an unknown volume, not a wrapped
    // number or the previous value.
    fed.feed({"MVLFFFFFFFFF"});
    EXPECT_EQ(state.main.volume, std::nullopt);

    // "!1" alone is an empty message; power stays as it was.
    std::string empty = frame("!1\r\n");
    EXPECT_EQ(fed.driver.parse_replies(empty, fed.view), empty.size());
}

// The second zone is optional in the view. "N/A" for its power removes the zone and its
// capability, "N/A" for its other values does not create it, and a real value brings it back: 0x1E
// is a volume of 30.
TEST(IscpDriverTest, ZoneTwoComesAndGoes) {
    OnkyoFed fed;
    auto& state = fed.view.state;
    fed.feed({"ZPWN/A"});
    EXPECT_FALSE(fed.view.caps.zone2);
    EXPECT_FALSE(state.zone2);
    fed.feed({"ZVLN/A", "ZMTN/A", "SLZN/A"});
    EXPECT_FALSE(state.zone2);
    fed.feed({"ZVL1E"});
    ASSERT_TRUE(state.zone2);
    EXPECT_TRUE(fed.view.caps.zone2);
    EXPECT_EQ(state.zone2->volume, 30.0f);
    fed.feed({"ZPW01", "ZMT01", "SLZ2e"});
    EXPECT_TRUE(state.zone2->power);
    EXPECT_TRUE(state.zone2->muted);
    EXPECT_EQ(state.zone2->input, "2E");
    fed.feed({"ZPWN/A"});
    EXPECT_FALSE(state.zone2);
}

TEST(IscpDriverTest, NetworkTitleListAndNowPlaying) {
    OnkyoFed fed;
    auto& net = fed.view.state.net;
    // "NLT", service, interface type, layer, cursor, items, layers, start
    // flag, reserved, two icons, status, then the title.
    auto nlt = [](char ui, std::string_view items, std::string_view title) {
        // The title starts after 22 characters of fields. A wrong width in one of them would shift
        // every field behind it.
        return "NLTF3" + std::string(1, ui) + "1" + "0000" + std::string(items) + "02" + "00" + "000000" + std::string(title);
    };
    fed.feed({nlt('0', "0003", "My Music")});
    EXPECT_FALSE(net.playback);
    EXPECT_EQ(net.count, 3u);
    EXPECT_EQ(net.title, "My Music");
    // The item count is four hexadecimal characters and tolerates a plus sign, so "+00A" is 10.
    // The "000X" below cannot be read and counts as 0.
    fed.feed({nlt('5', "+00A", "Deep")});
    EXPECT_EQ(net.count, 0x0Au);
    EXPECT_EQ(net.title, "Deep");
    fed.feed({nlt('1', "000X", "")});
    EXPECT_EQ(net.count, 0u);
    EXPECT_EQ(net.title, "");
    fed.feed({nlt('2', "0005", "Playing")});  // the playback screen leaves the list fields
    EXPECT_TRUE(net.playback);
    EXPECT_EQ(net.count, 0u);
    EXPECT_EQ(net.title, "");
    fed.feed({"NLTF32"});  // too short: ignored
    EXPECT_TRUE(net.playback);

    fed.feed({"NLSU0-Artists", "NLSU1FAlbums"});
    ASSERT_EQ(net.lines.size(), 2u);
    // This cursor message carries no line number; it empties the list and the cursor, so that
    // lines of the next page do not mix with old ones.
    fed.feed({"NLSC-P"});
    EXPECT_TRUE(net.lines.empty());
    EXPECT_EQ(net.cursor, std::nullopt);
    fed.feed({"NLSU3-Jazz"});
    ASSERT_EQ(net.lines.size(), 4u);
    EXPECT_EQ(net.lines[3], (entity::AmpLine{"Jazz", "item"}));
    EXPECT_EQ(net.lines[0], (entity::AmpLine{"", ""}));
    fed.feed({"NLSA1bMix", "NLSC2C", "NLSX1-x", "NLSUx-y"});
    EXPECT_EQ(net.lines[1], (entity::AmpLine{"Mix", "playlist"}));
    EXPECT_EQ(net.cursor, 2);
    EXPECT_EQ(net.lines.size(), 4u);

    fed.feed({"NTISong", "NATArtist", "NALAlbum", "NTM01:23/04:56", "NSTP--"});
    EXPECT_EQ(net.track, "Song");
    EXPECT_EQ(net.artist, "Artist");
    EXPECT_EQ(net.album, "Album");
    EXPECT_EQ(net.time, "01:23 / 04:56");
    EXPECT_EQ(net.status, "play");
    // A time made of dashes means no time and becomes an empty text. The letter case of the status
    // matters: "P" is play and "p" is pause.
    fed.feed({"NTM--:--/--:--", "NSTp--"});
    EXPECT_EQ(net.time, "");
    EXPECT_EQ(net.status, "pause");
    // One ill-formed byte in a block of frames: that frame is mended, the
    // others are read as they are.
    fed.feed({"NATCaf\xe9", "NALAlbum 2"});
    EXPECT_EQ(net.artist, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(net.album, "Album 2");
    fed.feed({"NST"});
    EXPECT_EQ(net.status, "stop");
}

TEST(IscpDriverTest, CapabilitiesFromTheInformationDocument) {
    // Two of the five selectors should remain: "80" is left out although it is enabled, "24" is
    // disabled and the last has no id. Ids are upper-cased and the entity in the name is decoded.
    const std::string nri =
        R"(NRI<?xml version="1.0" encoding="utf-8"?><response status="ok"><device id="TX-NR686">)"
        R"(<selectorlist count="4"><selector id="2b" value="1" name="NET"/><selector id="23" value="1" name="CD &amp; SACD"/>)"
        R"(<selector id="80" value="1" name="Source"/><selector id="24" value="0" name="FM"/><selector value="1" name="no id"/></selectorlist>)"
        R"(<zonelist><zone id="1" value="1" volmax="82" volstep="0"/><zone id="2" value="1"/></zonelist>)"
        R"(<controllist><control id="Bass" value="1" min="-10" max="10" step="2"/></controllist></device></response>)";
    OnkyoFed fed;
    fed.feed({nri});
    auto& caps = fed.view.caps;
    ASSERT_EQ(caps.inputs.size(), 2u);
    EXPECT_EQ(caps.inputs[0], (entity::IdName{"2B", "NET"}));
    EXPECT_EQ(caps.inputs[1], (entity::IdName{"23", "CD & SACD"}));
    EXPECT_EQ(caps.volume_max, 82.0f);
    // The document says volstep="0", which stands for half steps. A main zone without that
    // attribute gives a step of 1, as checked further down.
    EXPECT_EQ(caps.volume_step, 0.5f);
    EXPECT_TRUE(caps.zone2);
    EXPECT_EQ(caps.tone, (entity::ToneRange{-10, 10, 2}));

    // Elements are found without the enclosing document. A Bass control whose maximum is not a
    // number gives no tone range, and the earlier range does not survive it.
    fed.feed({R"(NRI<selector id="10" value="0" name="BD"/><zone id="2" value="0"/><control id="Bass" value="1" min="-5" max="x"/>)"});
    EXPECT_EQ(caps.inputs.size(), 2u);  // no enabled selector: the list stays
    EXPECT_FALSE(caps.zone2);
    EXPECT_EQ(caps.tone, std::nullopt);
    fed.feed({R"(NRI<control id="Bass" value="1" min="-6" max="6" step="1"/>)"});
    EXPECT_EQ(caps.tone, (entity::ToneRange{-6, 6, 1}));
    // A maximum of 0 is not taken over, so the 82 from the first document stays.
    fed.feed({R"(NRI<zone id="1" value="1" volmax="0"/>)"});
    EXPECT_EQ(caps.volume_max, 82.0f);
    EXPECT_EQ(caps.volume_step, 1.0f);
    EXPECT_EQ(caps.tone, std::nullopt);  // no Bass control
    // A broken document yields no elements.
    fed.feed({"NRI<selector id=\"1\" value=\"1\"" + std::string(200000, '<')});
    // The selector before the run of brackets is enabled and would have replaced the two inputs if
    // it had been read.
    EXPECT_EQ(caps.inputs.size(), 2u);
}

// After "NJA" comes one character for the kind of picture and one for the place of the piece: 0
// starts, 1 continues and 2 ends. The rest is the picture in hexadecimal. The revision goes up
// when the visible cover changes, not for each piece.
TEST(IscpDriverTest, CoverInPiecesIsCappedAndCleared) {
    OnkyoFed fed;
    auto& net = fed.view.state.net;
    fed.feed({"NJA10FFD8", "NJA11FFE0"});
    EXPECT_EQ(net.cover_rev, 0u);
    fed.feed({"NJA12FFD9"});
    ASSERT_TRUE(fed.view.cover);
    EXPECT_EQ(fed.view.cover->mime, "image/jpeg");
    EXPECT_EQ(fed.view.cover->bytes, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD9}));
    EXPECT_EQ(net.cover_rev, 1u);
    fed.feed({"NJAn-"});
    EXPECT_FALSE(fed.view.cover);
    EXPECT_EQ(net.cover_rev, 2u);
    // None of these changes the cover: there is nothing left to clear, a link is not loaded, and a
    // first piece alone is not yet a picture.
    fed.feed({"NJAn-", "NJA2-http://x", "NJA00"});
    EXPECT_EQ(net.cover_rev, 2u);
    fed.feed({"NJA024D42zzA"});  // a BMP; the bad pair and the odd digit are skipped
    EXPECT_EQ(fed.view.cover->mime, "image/bmp");
    EXPECT_EQ(fed.view.cover->bytes, (std::vector<std::uint8_t>{0x4D, 0x42}));
    fed.feed({"NJA12zz"});  // only unreadable pairs: the cover empties
    EXPECT_FALSE(fed.view.cover);
    EXPECT_EQ(net.cover_rev, 4u);

    // A picture without an end stops at the cap and is dropped with its
    // remaining pieces; the next picture starts clean.
    const std::string piece(1024 * 1024, 'A');
    std::string data = message_frames({"NJA10FF"});
    for (int i = 0; i < 17; ++i) data += frame("!1NJA11" + piece + "\r");
    data += message_frames({"NJA12D9"});
    // The dropped pieces are still consumed in full; otherwise they would stay at the front of the
    // caller's buffer.
    EXPECT_EQ(fed.driver.parse_replies(data, fed.view), data.size());
    EXPECT_FALSE(fed.view.cover);
    EXPECT_EQ(net.cover_rev, 4u);
    fed.feed({"NJA10FF", "NJA12D8"});
    EXPECT_EQ(fed.view.cover->bytes, (std::vector<std::uint8_t>{0xFF, 0xD8}));
}

TEST(IscpDriverTest, IncompleteFramesWaitForTheirRest) {
    OnkyoFed fed;
    std::string data = message_frames({"PWR01", "MVL28"});
    // Both frames are 26 bytes long, so half of the data is exactly the border between them.
    const std::size_t first = data.size() / 2;
    EXPECT_EQ(fed.driver.parse_replies(std::string_view(data).substr(0, data.size() - 3), fed.view), first);
    EXPECT_TRUE(fed.view.state.main.power);
    EXPECT_EQ(fed.view.state.main.volume, std::nullopt);
    // The caller resumes at the first unconsumed byte, which means the second frame is offered
    // again from its magic and not from where the data broke off.
    EXPECT_EQ(fed.driver.parse_replies(std::string_view(data).substr(first), fed.view), data.size() - first);
    EXPECT_EQ(fed.view.state.main.volume, 40.0f);
}

}  // namespace
}  // namespace tavrelo::test
