// HLS playlists, the variant choice and the formats read from a stream's
// response headers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/radio/hls.hpp"

namespace tavrelo::test {
namespace {

using namespace core::radio;

// Checks playlist parsing, the choice among variants, codec labels and the format read from
// response headers, on literal texts with no network. The parser returns either a playlist or an
// error text, and a playlist in turn holds a media or a master form. This helper unwraps the media
// form for the first two tests, while the master test unwraps its own. A wrong alternative is
// noted by the EXPECT lines and then thrown by std::get, so the test ends there.
HlsMediaPlaylist media(std::string_view text, std::string_view base = "https://radio.example/live/index.m3u8") {
    auto parsed = parse_hls_playlist(text, base);
    EXPECT_TRUE(std::holds_alternative<HlsPlaylist>(parsed));
    const auto& playlist = std::get<HlsPlaylist>(parsed);
    EXPECT_FALSE(playlist.is_master());
    return std::get<HlsMediaPlaylist>(playlist.kind);
}

TEST(HlsPlaylist, RefusesWhatIsNoPlaylist) {
    // A byte order mark, a lower-case tag, an empty text and a web page are refused alike. The
    // base address is empty because a refused text has nothing to resolve.
    for (std::string_view text : {"\xEF\xBB\xBF#EXTM3U\n", "#extm3u\n", "", "<html>"}) {
        auto parsed = parse_hls_playlist(text, "");
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), "ce n'est pas une liste HLS");
    }
    // Blanks and empty lines before the tag are tolerated. A list with the tag alone is valid and
    // shows the defaults: 6 seconds, sequence 0, no end and no init section.
    auto bare = media("  \n\n#EXTM3U");
    EXPECT_TRUE(bare.segments.empty());
    EXPECT_EQ(bare.target_duration, 6.0);
    EXPECT_EQ(bare.media_sequence, 0u);
    EXPECT_FALSE(bare.end_list);
    EXPECT_FALSE(bare.has_init_section);
}

TEST(HlsPlaylist, MediaValuesTitlesAndAddresses) {
    // CR LF and LF endings are mixed, and the sequence number has a plus sign. Five addresses
    // follow four EXTINF tags: 005.ts has none and is still a segment. The map and end tags count
    // even after the last address.
    auto m = media(
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXT-X-MEDIA-SEQUENCE:+42\r\n"
        "#EXTINF:10,Artist - Title\nseg/001.ts\n"
        "#EXTINF:10,\n/abs/002.ts\n"
        "#EXTINF:10\nhttps://cdn.example/003.ts\n"
        "#EXTINF:10,title=\"x\"\n004.ts\n"
        "005.ts\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(m.target_duration, 10.0);
    EXPECT_EQ(m.media_sequence, 42u);
    EXPECT_TRUE(m.end_list);
    EXPECT_TRUE(m.has_init_section);
    ASSERT_EQ(m.segments.size(), 5u);
    // A relative address replaces index.m3u8, a leading slash starts again from the host, and a
    // full address stays as it is.
    EXPECT_EQ(m.segments[0].uri, "https://radio.example/live/seg/001.ts");
    EXPECT_EQ(m.segments[0].title, "Artist - Title");
    EXPECT_EQ(m.segments[1].uri, "https://radio.example/abs/002.ts");
    EXPECT_EQ(m.segments[2].uri, "https://cdn.example/003.ts");
    // No title comes from an empty text after the comma, a missing comma, an attribute such as
    // title="x", or a missing EXTINF.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(m.segments[i].title) << i;

    // Unreadable numbers fall back; a duration that could not pace reloads
    // (not finite, not positive) too.
    for (std::string_view value : {"abc", "nan", "inf", "-3", "0", "1e999"})
        EXPECT_EQ(media("#EXTM3U\n#EXT-X-TARGETDURATION:" + std::string(value)).target_duration, 6.0) << value;
    // A negative, a fractional and a too large number each give 0.
    for (std::string_view value : {"-1", "1.5", "99999999999999999999999"})
        EXPECT_EQ(media("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:" + std::string(value)).media_sequence, 0u) << value;
    // An address that is not a URL leaves every line as written.
    EXPECT_EQ(media("#EXTM3U\nseg/1.ts", "not a url").segments.at(0).uri, "seg/1.ts");
}

TEST(HlsPlaylist, MasterPairsStreamInformationWithTheNextAddress) {
    // The first information line, BANDWIDTH=1, is replaced by the second before an address comes,
    // so it yields no variant. The comma inside quotes does not end the codecs, and the empty line
    // and the comment do not break the pairing. segment.ts has no information line of its own and
    // is left out: three addresses, two variants.
    auto parsed = parse_hls_playlist(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"x\"\n#EXT-X-STREAM-INF:bandwidth=128000,"
        "CODECS=\"mp4a.40.2,mp4a.40.5\"\n\n# comment\nhi.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH= 64000,CODECS=\"mp4a.40.5\nlo.m3u8\nsegment.ts\n",
        "http://radio.example/master.m3u8");
    const auto& playlist = std::get<HlsPlaylist>(parsed);
    ASSERT_TRUE(playlist.is_master());
    const auto& variants = std::get<HlsMasterPlaylist>(playlist.kind).variants;
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].uri, "http://radio.example/hi.m3u8");
    EXPECT_EQ(variants[0].bandwidth, 128000u);
    EXPECT_EQ(variants[0].codecs, "mp4a.40.2,mp4a.40.5");
    EXPECT_EQ(variants[1].bandwidth, 0u);  // a blank before the value
    EXPECT_FALSE(variants[1].codecs);      // an unclosed quote
}

TEST(HlsPlaylist, VariantChoiceAndCodecLabels) {
    auto v = [](std::uint64_t bw, std::optional<std::string> codecs, std::string uri) {
        return HlsVariant{std::move(uri), std::move(codecs), bw};
    };
    // Row three shows that equal candidates go to the last one. Row four shows that the codec
    // outweighs the bandwidth: 32000 with mp4a.40.2 beats 300000 with mp4a.40.5. A sole variant is
    // taken whatever its codec.
    struct Case {
        std::vector<HlsVariant> variants;
        std::string chosen;
    } cases[] = {
        {{v(64000, "mp4a.40.5", "a"), v(128000, "mp4a.40.2", "b"), v(96000, std::nullopt, "c")}, "b"},
        {{v(48000, "mp4a.40.29", "a"), v(64000, "mp4a.40.5", "b")}, "b"},
        {{v(128000, "mp4a.40.2", "a"), v(128000, "mp4a.40.2", "b")}, "b"},
        {{v(300000, "mp4a.40.5", "a"), v(32000, "mp4a.40.2", "b")}, "b"},
        {{v(1, "mp4a.40.5", "only")}, "only"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_hls_variant(c.variants)->uri, c.chosen);
    // An empty list gives no choice, so a caller must test the result before following it.
    EXPECT_FALSE(choose_hls_variant({}));

    // The label comes from the audio entry even with a video codec beside it. Matching is
    // case-sensitive, and an unknown or absent codec gives no label.
    const std::pair<std::optional<std::string>, std::optional<std::string>> labels[] = {
        {"mp4a.40.2", "AAC"},  {"mp4a.40.29,avc1.4d401f", "AAC+"}, {"mp4a.40.34", "MP3"},
        {"MP4A.40.2", std::nullopt}, {"opus", std::nullopt},       {std::nullopt, std::nullopt}};
    for (const auto& [codecs, label] : labels) EXPECT_EQ(hls_variant_codec(codecs), label) << codecs.value_or("-");
}

TEST(StreamFormat, FromIcyHeaders) {
    using H = std::vector<helper::http::Header>;
    // The header name matches in either case and the station name loses its outer blanks.
    auto plain = stream_format_from_headers("http://radio.example:8000/live?x=1",
                                            H{{"icy-name", " Radio X "}, {"ICY-BR", "128"}}, "audio/mpeg");
    EXPECT_EQ(plain.name, "Radio X");
    EXPECT_EQ(plain.bitrate, 128u);
    EXPECT_EQ(plain.codec, "MP3");
    EXPECT_FALSE(plain.reduced_quality);
    EXPECT_EQ(plain.stream_url, "http://radio.example:8000/live?x=1");

    // In row one a name that looks like a file gives way to the host without its port, a bitrate
    // of 0 counts as none, and AAC+ sets the reduced flag. In row two the name with non-ASCII
    // bytes also gives way, and "128kbps" is not read as a number. In row three "320,320" gives
    // 320, but the upper-case type gives no codec.
    struct Case {
        H headers;
        std::string type;
        std::string name;
        std::optional<std::uint32_t> bitrate;
        std::optional<std::string> codec;
        bool reduced;
    } cases[] = {
        {{{"icy-name", "stream.MP3"}, {"icy-br", "0"}}, "audio/aacp; charset=x", "radio.example", std::nullopt, "AAC+", true},
        {{{"icy-name", "Caf\xC3\xA9 FM"}, {"icy-br", "128kbps"}}, "audio/mpeg ;", "radio.example", std::nullopt, "MP3", false},
        {{{"icy-br", "320,320"}}, "AUDIO/MPEG", "radio.example", 320u, std::nullopt, false},
        {{}, "video/mp2t", "radio.example", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto r = stream_format_from_headers("http://radio.example:8000/live", c.headers, c.type);
        EXPECT_EQ(r.name, c.name) << c.type;
        EXPECT_EQ(r.bitrate, c.bitrate) << c.type;
        EXPECT_EQ(r.codec, c.codec) << c.type;
        EXPECT_EQ(r.reduced_quality, c.reduced) << c.type;
    }
    // An IPv6 host keeps its brackets and loses its port.
    EXPECT_EQ(stream_format_from_headers("http://[::1]:8000/", {}, "").name, "[::1]");
    EXPECT_EQ(stream_format_from_headers("no address", {}, "").name, "no address");

    auto extras = stream_format_from_headers(
        "http://h/", H{{"icy-url", "radio.example"}, {"icy-genre", "Rock/Pop;Live;128k"}}, "");
    // A homepage without a scheme is dropped.
    EXPECT_FALSE(extras.homepage);
    // Slash and semicolon separate tags, which are lower-cased; "live" and "128k" are dropped when
    // they stand alone. A blank does not separate, so "Live 128k" below survives as one tag.
    EXPECT_EQ(extras.tags, (std::vector<std::string>{"rock", "pop"}));
    auto more = stream_format_from_headers("http://h/", H{{"icy-url", "https://radio.example"}, {"icy-genre", "Live 128k"}}, "");
    EXPECT_EQ(more.homepage, "https://radio.example");
    EXPECT_EQ(more.tags, (std::vector<std::string>{"live 128k"}));
}

}  // namespace
}  // namespace tavrelo::test
