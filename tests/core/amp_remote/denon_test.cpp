/*
 * Runs the Denon driver without a socket, in both directions: commands read from JSON are encoded
 * and compared with the exact CR-ended lines, and reply bytes are parsed into a shared view whose
 * fields are then checked. The view is what joins the two directions, since a maximum volume
 * learned from a reply limits later volume commands, and the input, list cursor and playback
 * status held in it choose how navigation and transport are encoded. Table cases each start from a
 * new driver and view, while the longer tests feed one view several times and rely on what earlier
 * replies left there.
 */
#include "core/amp_remote/denon.hpp"

#include <gtest/gtest.h>

#include "core/amp_remote/session.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::test {
namespace {

using namespace core::amp_remote;
using entity::AmpCommand;

AmpCommand command(std::string_view json) { return entity::record::from_json_text<AmpCommand>(json); }

// Adds no separator: each line has to bring its own CR, so a lost terminator shows up as a
// mismatch. Where one line ends and the next element begins is not visible in the result.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines) out += l;
    return out;
}

// Feeds `data` (lines joined by CR) to a fresh driver over a fresh view.
struct Fed {
    DenonDriver driver;
    AmpSharedView view = initial_shared_view(entity::AmpBrand::Denon);
    // Returns the number of bytes used up, which ends at the last complete line. A caller has to
    // present the unfinished rest again together with what follows it.
    std::size_t feed(std::string_view data) { return driver.parse_replies(data, view); }
};

TEST(DenonDriverTest, QueriesKeepAliveAndGap) {
    DenonDriver driver;
    EXPECT_EQ(joined(driver.status_queries()),
              "PW?\rZM?\rMV?\rMU?\rSI?\rMS?\rPSBAS ?\rPSTRE ?\rZ2?\rZ2MU?\rSSFUN ?\rSSSOD ?\rNSE\r");
    // The joined text would be the same if two queries shared one element, so the count pins one
    // query per element.
    EXPECT_EQ(driver.status_queries().size(), 13u);
    EXPECT_EQ(driver.keepalive_query(), "PW?\r");
    EXPECT_EQ(driver.command_gap(), std::chrono::milliseconds(60));
}

TEST(DenonDriverTest, CommandsGiveTheLinesOfTheTables) {
    struct Case {
        std::string_view command;
        std::string_view lines;
        // These three are put in the view before encoding; a row that leaves them out runs with no
        // known input, no cursor and an empty status.
        std::optional<std::string> input = std::nullopt;
        std::optional<std::uint8_t> cursor = std::nullopt;
        std::string status = "";
    };
    const Case cases[] = {
        {R"({"type":"power","zone":"main","on":true})", "ZMON\r"},
        {R"({"type":"power","zone":"zone2","on":false})", "Z2OFF\r"},
        {R"({"type":"volume","zone":"main","value":45.5})", "MV455\r"},
        {R"({"type":"volume","zone":"main","value":45.3})", "MV455\r"},
        {R"({"type":"volume","zone":"main","value":45.2})", "MV45\r"},
        {R"({"type":"volume","zone":"main","value":100})", "MV98\r"},
        {R"({"type":"volume","zone":"main","value":7})", "MV07\r"},
        {R"({"type":"volume","zone":"main","value":0.5})", "MV005\r"},
        {R"({"type":"volume","zone":"main","value":-3})", "MV00\r"},
        {R"({"type":"volume","zone":"zone2","value":30.4})", "Z230\r"},
        {R"({"type":"volume","zone":"zone2","value":98.6})", "Z298\r"},
        {R"({"type":"volume_step","zone":"main","up":true})", "MVUP\r"},
        {R"({"type":"volume_step","zone":"zone2","up":false})", "Z2DOWN\r"},
        {R"({"type":"mute","zone":"main","on":true})", "MUON\r"},
        {R"({"type":"mute","zone":"zone2","on":false})", "Z2MUOFF\r"},
        {R"({"type":"input","zone":"main","id":"SAT/CBL"})", "SISAT/CBL\r"},
        {R"({"type":"input","zone":"zone2","id":"CD"})", "Z2CD\r"},
        {R"({"type":"mode","id":"PURE DIRECT"})", "MSPURE DIRECT\r"},
        {R"({"type":"bass","value":3})", "PSTONE CTRL ON\rPSBAS 53\rPSBAS ?\rPSTRE ?\r"},
        {R"({"type":"bass","value":60})", "PSTONE CTRL ON\rPSBAS 99\rPSBAS ?\rPSTRE ?\r"},
        {R"({"type":"treble","value":-6})", "PSTONE CTRL ON\rPSTRE 44\rPSBAS ?\rPSTRE ?\r"},
        {R"({"type":"treble","value":-2147483648})", "PSTONE CTRL ON\rPSTRE 00\rPSBAS ?\rPSTRE ?\r"},
        {R"({"type":"nav","key":"back"})", "NS92\rNSE\r", "SPOTIFY"},
        {R"({"type":"nav","key":"back"})", "MNRTN\r", "BT"},
        {R"({"type":"nav","key":"up"})", "MNCUP\r"},
        {R"({"type":"nav","key":"home"})", "NS92\rNSE\r", "NET"},
        {R"({"type":"nav","key":"home"})", "MNMEN OFF\r", "CD"},
        {R"({"type":"nav","key":"menu"})", "MNMEN ON\rNSE\r", "NET"},
        {R"({"type":"nav","key":"enter"})", "NS94\rNSE\r", "USB/IPOD"},
        {R"({"type":"nav","key":"enter"})", "MNENT\r", "net"},
        {R"({"type":"net_select","line":5})", "NS91\rNS91\rNS91\rNS94\rNSE\r", std::nullopt, 2},
        {R"({"type":"net_select","line":5})", "NS91\rNS91\rNS91\rNS91\rNS91\rNS94\rNSE\r"},
        {R"({"type":"net_select","line":1})", "NS90\rNS90\rNS94\rNSE\r", std::nullopt, 3},
        {R"({"type":"net_select","line":3})", "NS94\rNSE\r", std::nullopt, 3},
        {R"({"type":"transport","action":"play_pause"})", "NS9A\rNSE\r"},
        {R"({"type":"transport","action":"play_pause"})", "NS9B\rNSE\r", std::nullopt, std::nullopt, "play"},
        {R"({"type":"transport","action":"play_pause"})", "NS9A\rNSE\r", std::nullopt, std::nullopt, "Play"},
        {R"({"type":"transport","action":"stop"})", "NS9C\rNSE\r"},
        {R"({"type":"transport","action":"next"})", "NS9D\rNSE\r"},
        {R"({"type":"transport","action":"previous"})", "NS9E\rNSE\r"},
        {R"({"type":"transport","action":"repeat"})", "NSRPT\rNSE\r"},
        {R"({"type":"transport","action":"shuffle"})", "NSRND\rNSE\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        DenonDriver driver;
        AmpSharedView view = initial_shared_view(entity::AmpBrand::Denon);
        // Encoding depends on this state as well as on the command: the same "back" key becomes
        // NS92 under SPOTIFY and MNRTN under BT.
        view.state.main.input = c.input;
        view.state.net.cursor = c.cursor;
        view.state.net.status = c.status;
        EXPECT_EQ(joined(driver.encode_command(command(c.command), view)), c.lines);
    }
}

TEST(DenonDriverTest, MainVolumeFollowsTheReportedMaximum) {
    Fed fed;
    fed.feed("MVMAX 80\r");
    // The reported 80 replaces the initial 98, so the request for 95 below is cut to 80 rather
    // than sent as it is.
    EXPECT_EQ(fed.view.caps.volume_max, 80.0f);
    EXPECT_EQ(joined(fed.driver.encode_command(command(R"({"type":"volume","zone":"main","value":95})"), fed.view)),
              "MV80\r");
}

TEST(DenonDriverTest, VolumeToneAndPowerReplies) {
    struct Case {
        std::string_view data;
        std::optional<float> volume;
        float max;
        std::optional<std::int32_t> bass;
    };
    // Two digits are whole steps and a third adds the half, so 455 reads as 45.5, while 99 reads
    // as 0. One or four digits leave the volume unset, and MVMAX changes only the maximum. Bass is
    // the number less 50: 56 gives 6 and 44 gives -6. A bass reply of 120 or XX is dropped and the
    // earlier 6 stays.
    const Case cases[] = {
        {"MV455\r", 45.5f, 98.0f, std::nullopt},     {"MV45\r", 45.0f, 98.0f, std::nullopt},
        {"MV99\r", 0.0f, 98.0f, std::nullopt},       {"MVMAX 80\r", std::nullopt, 80.0f, std::nullopt},
        {"MV4\r", std::nullopt, 98.0f, std::nullopt}, {"MV4550\r", std::nullopt, 98.0f, std::nullopt},
        {"MV 50 \r", 50.0f, 98.0f, std::nullopt},    {"PSBAS 56\r", std::nullopt, 98.0f, 6},
        {"PSBAS 44\r", std::nullopt, 98.0f, -6},     {"PSBAS 56\rPSBAS 120\r", std::nullopt, 98.0f, 6},
        {"PSBAS 56\rPSBAS XX\r", std::nullopt, 98.0f, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Fed fed;
        // Lines whose value is rejected still count as consumed; otherwise the caller would
        // present them again forever.
        EXPECT_EQ(fed.feed(c.data), c.data.size());
        EXPECT_EQ(fed.view.state.main.volume, c.volume);
        EXPECT_EQ(fed.view.caps.volume_max, c.max);
        EXPECT_EQ(fed.view.state.bass, c.bass);
    }

    Fed power;
    power.feed("ZMON\rZ2ON\r");
    EXPECT_TRUE(power.view.state.main.power);
    // The second zone is optional in the view; Z2ON has to fill it before this access.
    EXPECT_TRUE(power.view.state.zone2->power);
    power.feed("PWON\r");
    EXPECT_TRUE(power.view.state.main.power);
    // Standby of the whole unit switches both zones off, although each was switched on by a line
    // of its own.
    power.feed("PWSTANDBY\r");
    EXPECT_FALSE(power.view.state.main.power);
    EXPECT_FALSE(power.view.state.zone2->power);
    power.feed("MUON\r");
    EXPECT_TRUE(power.view.state.main.muted);
    power.feed("MUOFFX\r");
    EXPECT_FALSE(power.view.state.main.muted);
}

TEST(DenonDriverTest, ModesSourcesAndZoneTwo) {
    Fed fed;
    fed.feed("MSDOLBY DIGITAL\rSICD\r");
    EXPECT_EQ(fed.view.state.mode, (entity::IdName{"DOLBY DIGITAL", "Dolby Digital"}));
    EXPECT_EQ(fed.view.state.main.input, "CD");
    // QUICK1 comes with the mode prefix but is no sound mode, so the mode already shown must
    // survive it.
    fed.feed("MSQUICK1\r");
    EXPECT_EQ(fed.view.state.mode->id, "DOLBY DIGITAL");
    fed.feed("MSMCH STEREO\r");
    EXPECT_EQ(fed.view.state.mode, (entity::IdName{"MCH STEREO", "Multi Ch Stereo"}));

    EXPECT_FALSE(fed.view.state.zone2);
    // These replies show that a second zone exists, yet none of them names a source: the zone
    // appears with its input still unset.
    fed.feed("Z2SLP30\rZ2CVFL 50\rZ2QUICK1\r");
    ASSERT_TRUE(fed.view.state.zone2);
    EXPECT_TRUE(fed.view.caps.zone2);
    EXPECT_EQ(fed.view.state.zone2->input, std::nullopt);
    // After the same Z2 prefix, the text alone decides the meaning: CD is an input, 50 a volume
    // and MUON the mute state.
    fed.feed("Z2CD\rZ250\rZ2MUON\r");
    EXPECT_EQ(fed.view.state.zone2->input, "CD");
    EXPECT_EQ(fed.view.state.zone2->volume, 50.0f);
    EXPECT_TRUE(fed.view.state.zone2->muted);
    fed.feed("Z2MUOFF\rZ2ON\r");
    EXPECT_FALSE(fed.view.state.zone2->muted);
    EXPECT_TRUE(fed.view.state.zone2->power);

    auto ids = [&] {
        std::string out;
        for (auto& i : fed.view.caps.inputs) out += i.id + "=" + i.name + ";";
        return out;
    };
    // The starting list stays until the receiver names its own sources; the first SSFUN lines then
    // replace it instead of adding to it.
    EXPECT_EQ(fed.view.caps.inputs.size(), 13u);
    fed.feed("SSFUNCD My CD\rSSFUNTV Television\r");
    EXPECT_EQ(ids(), "CD=My CD;TV=Television;");
    // DEL hides a source without forgetting it: USE brings CD back with its given name and in its
    // old place before TV.
    fed.feed("SSSODCD DEL\r");
    EXPECT_EQ(ids(), "TV=Television;");
    fed.feed("SSSODCD USE\r");
    EXPECT_EQ(ids(), "CD=My CD;TV=Television;");
    // Naming a known source again moves it to the end, with the spaces round its name trimmed. A
    // line with no space between source and name adds nothing.
    fed.feed("SSFUNCD  Disc  \rSSFUNNOBLANK\r");
    EXPECT_EQ(ids(), "TV=Television;CD=Disc;");
    // The lists' closing lines name no source.
    fed.feed("SSFUN END\rSSSOD END\r");
    EXPECT_EQ(ids(), "TV=Television;CD=Disc;");
}

TEST(DenonDriverTest, NetworkScreenListAndNowPlaying) {
    Fed fed;
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. The
    // hex escape is closed before "Favorites" because F would be read as another hex digit.
    fed.feed("NSE0Internet Radio\r"
             "NSE1\x02" "Favorites\0\0junk\r"
             "NSE3\x09" "Station C  \r"s);
    // A reference, so the checks after the second feed see the new screen.
    const auto& net = fed.view.state.net;
    EXPECT_EQ(net.title, "Internet Radio");
    EXPECT_FALSE(net.playback);
    ASSERT_EQ(net.lines.size(), 3u);
    EXPECT_EQ(net.lines[0], (entity::AmpLine{"Favorites", "folder"}));
    // Row 2 was never sent, so an empty line holds its place and row 3 keeps index 2, which the
    // cursor also uses.
    EXPECT_EQ(net.lines[1], (entity::AmpLine{"", ""}));
    EXPECT_EQ(net.lines[2], (entity::AmpLine{"Station C", "track"}));
    EXPECT_EQ(net.cursor, 2);

    // The "Now Playing" title turns the same rows into track, artist, album and time, and drops
    // the list and its cursor. The time ends at the first space, leaving out the percentage.
    fed.feed("NSE0Now Playing\rNSE1\x01Song\rNSE2\x01" "Artist\rNSE4\x01" "Album\rNSE5\x01" "0:35  12%\r");
    EXPECT_TRUE(net.playback);
    EXPECT_TRUE(net.lines.empty());
    EXPECT_EQ(net.cursor, std::nullopt);
    EXPECT_EQ(net.track, "Song");
    EXPECT_EQ(net.artist, "Artist");
    EXPECT_EQ(net.album, "Album");
    EXPECT_EQ(net.time, "0:35");
}

TEST(DenonDriverTest, PartialLinesCrLfAndInvalidBytes) {
    Fed fed;
    // Only "ZMON" and its CR are used; the next feed begins again with the whole mute line.
    EXPECT_EQ(fed.feed("ZMON\rMUO"), 5u);
    EXPECT_TRUE(fed.view.state.main.power);
    EXPECT_EQ(fed.feed("MUON\r\nSICD\r\n"), 11u);  // the last LF waits for its line
    EXPECT_TRUE(fed.view.state.main.muted);
    EXPECT_EQ(fed.view.state.main.input, "CD");
    // The count is of the bytes received, 7 here, although each bad byte grows to the three bytes
    // of U+FFFD in the stored text.
    EXPECT_EQ(fed.feed("SI\xff\xfeTV\r"), 7u);
    EXPECT_EQ(fed.view.state.main.input, "\xEF\xBF\xBD\xEF\xBF\xBDTV");
    // Among valid lines, only the ill-formed one is mended.
    EXPECT_EQ(fed.feed("MUOFF\rSI\xe9" "DVD\rMVMAX 70\r"), 22u);
    EXPECT_FALSE(fed.view.state.main.muted);
    EXPECT_EQ(fed.view.state.main.input, "\xEF\xBF\xBD" "DVD");
    EXPECT_EQ(fed.view.caps.volume_max, 70.0f);
    // Without a CR there is no line, whatever the length, so nothing is consumed; empty and
    // unknown lines below are consumed in full.
    EXPECT_EQ(fed.feed(std::string(100000, 'x')), 0u);
    EXPECT_EQ(fed.feed("\r\rX\r"), 4u);
}

}  // namespace
}  // namespace tavrelo::test
