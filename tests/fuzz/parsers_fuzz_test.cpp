// The parsers of outside input under the mutation driver: a bounded smoke
// run of each target in the suite (TAVRELO_FUZZ_SECONDS, 2 s by default),
// the same targets for long campaigns through scripts/fuzz_campaign. Every
// target must end its run with no finding.

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <vector>

#include <boost/json.hpp>

#include "commands/tags/lyrics_command.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "core/radio/hls.hpp"
#include "core/radio/live_reader.hpp"
#include "repository/smart_playlist/compiler.hpp"
#include "repository/smart_playlist/rules.hpp"
#include "fuzz/mutation_driver.hpp"
#include "service/library/playlist_lines.hpp"
#include "service/playlist/import_service.hpp"
#include "service/playlist/m3u_service.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test::fuzz {
namespace {

// Cuts at each newline and leaves carriage returns in place, so "a\r\n" gives "a\r" and an empty
// last line. Empty text gives one empty line.
std::vector<std::string> split_fuzz_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Equality is allowed so that the empty piece after a final newline comes out too. Without a
    // newline left, the end becomes the text's size and the next start lies one past it: "a\nb"
    // gives starts 0, 2 and 4, and 4 ends the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The sidecar lyrics reader reads a file: each input is written to one.
const std::filesystem::path& lyrics_track() {
    static const TempDir dir;  // kept for the whole run
    // Only the path matters: nothing here creates the track itself, just the lyrics file beside
    // it, which each input overwrites.
    static const std::filesystem::path track = dir / "track.flac";
    return track;
}

// Each summary is kept coarse by capping counts and lengths. An exact count would make nearly
// every mutation a new outcome and fill the corpus with inputs that teach nothing. Each name must
// also stand in the list given to the test suite below.
std::vector<FuzzTarget> fuzz_targets() {
    return {
        {"m3u",
         [](std::string_view input) {
             // Decoding comes first, so mutated byte-order marks and encodings are tried as well
             // as the lines.
             const std::string text = service::playlist::decode_playlist_bytes(input);
             const auto lines = split_fuzz_lines(text);
             std::size_t position = 0;
             std::string shape;
             // The position lives outside the loop so that the reader can carry its place from one
             // entry to the next.
             while (auto entry = service::library::resolve_m3u_entry(lines, position, "/music/listes")) {
                 // Computed for every entry, even once the shape is full, so long lists still
                 // exercise it to the end.
                 const std::string key = service::playlist::path_tail_key(*entry);
                 // One letter per entry: 0 for no key, a for a leading slash, r for the rest. A
                 // list with a slash entry followed by a relative one, both with keys, gives "ar".
                 if (shape.size() < 16) shape += key.empty() ? '0' : entry->front() == '/' ? 'a' : 'r';
             }
             return shape;
         },
         {"#EXTM3U\n#EXTINF:215,Artiste - Titre\n../Album/01 - Titre.flac\n",
          "\xEF\xBB\xBF#EXTM3U\r\nfile:///music/A%20B/c%C3%A9.mp3\r\nhttp://127.0.0.5/stream\r\n",
          "C:\\Musique\\Album\\02.flac\n/abs/path/03.ogg\n\n# commentaire\n",
          std::string("\xFF\xFE#\0E\0X\0T\0M\0003\0U\0\n\0a\0.\0m\0p\0003\0", 28)},  // "#EXTM3U\na.mp3" in UTF-16LE after its mark
         {"#EXTM3U", "#EXTINF:", "file://", "%2F", "%00", "../", "\\", "\r\n", "\xEF\xBB\xBF", "\xFF\xFE"}},
        {"icy",
         [](std::string_view input) {
             const auto title = core::radio::extract_stream_title(input);
             // Titles of eight bytes or more count as one outcome, while an empty title ("0")
             // stays apart from no title at all.
             return title ? std::to_string(std::min<std::size_t>(title->size(), 8)) : std::string("aucun");
         },
         {"StreamTitle='Artiste - Titre';StreamUrl='';", "StreamTitle='Caf\xE9 del Mar';",
          "StreamTitle='';", "StreamUrl='http://127.0.0.1:9';StreamTitle='a';b';"},
         {"StreamTitle='", "';", "'", "StreamUrl='", "\xE9", "\xC3\xA9", "\0"}},
        {"hls",
         [](std::string_view input) {
             const auto parsed = core::radio::parse_hls_playlist(input, "http://127.0.0.1:8000/live/index.m3u8");
             // This parser hands back a refusal as a value instead of throwing it, so the driver
             // files the text under its accepted outcomes. It is cut to 24 bytes as thrown
             // messages are.
             if (const auto* refusal = std::get_if<std::string>(&parsed)) return refusal->substr(0, 24);
             const auto& playlist = std::get<core::radio::HlsPlaylist>(parsed);
             if (const auto* master = std::get_if<core::radio::HlsMasterPlaylist>(&playlist.kind))
                 return "maître " + std::to_string(std::min<std::size_t>(master->variants.size(), 4));
             return std::string("média");
         },
         {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\nlow/index.m3u8\n",
          "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:41\n#EXTINF:6.0,\nseg41.aac\n"
          "#EXTINF:6.0,\nhttps://127.0.0.6/seg42.aac?x=1\n#EXT-X-ENDLIST\n"},
         {"#EXTM3U", "#EXT-X-STREAM-INF:", "BANDWIDTH=", "#EXTINF:", "#EXT-X-TARGETDURATION:", "#EXT-X-MEDIA-SEQUENCE:",
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"", "#EXT-X-ENDLIST", "\"", ",", "../", "//", "1e308", "-1"}},
        {"smart_rules",
         [](std::string_view input) {
             const auto rules = repository::smart_playlist::parse_smart_rules(input);
             // The compiler sees only rules that the parser let through; a refusal from either is
             // an exception and ends the input there.
             const auto compiled = repository::smart_playlist::compile_smart_rules(rules);
             return std::to_string(std::min<std::size_t>(compiled.params.size(), 8)) + (rules.limit ? " limite" : "");
         },
         {R"({"match":"all","rules":[{"field":"genre","op":"is","value":"Jazz"},{"field":"year","op":"between","value":["1990","1999"]}],"limit":{"count":25,"sort":"random","desc":false}})",
          R"({"match":"any","rules":[{"match":"all","rules":[{"field":"rating","op":"gt","value":3}]},{"field":"artist","op":"in_top_played","value":10},{"field":"last_played","op":"in_last","value":"30"}]})",
          R"({"match":"all","rules":[{"field":"tag:MOOD","op":"contains","value":"calme"},{"field":"liked","op":"is_true"}]})"},
         {R"({"match":"all","rules":[]})", R"("field":)", R"("op":)", R"("value":)", "\"between\"", "\"in_top_played\"",
          "\"tag:\"", "[", "]", "{", "}", "1e308", "-0", "3.7", "null", "true", "\"\\u0000\""}},
        {"export_file",
         [](std::string_view input) {
             const auto bundle = service::playlist::parse_export_bundle(input);
             // Two counts from 0 to 3 leave at most 16 summaries.
             return std::to_string(std::min<std::size_t>(bundle.profils.size(), 3)) + " " +
                    std::to_string(std::min<std::size_t>(bundle.settings.size(), 3));
         },
         {R"({"format":"tavrelo-export","version":1,"app_version":"0.4.3","exported_at":"2026-12-01T10:00:00+00:00",)"
          R"("settings":{"theme":"sombre"},"profils":[{"name":"Moi","color":"#123","role":"guest","playlists":[)"
          R"({"name":"P","color":"c","icon":"i","position":0,"tracks":[{"path":"/m/a.flac","title":"T","artist":"A"}]}],)"
          R"("liked":[{"path":"remote://7/abc"}]}]})"},
         {"\"format\":\"tavrelo-export\"", "\"version\":1", "\"profils\":[", "\"playlists\":[", "\"tracks\":[",
          "\"liked\":[", "\"settings\":{", "\"rules\":", "\"is_mix\":true", "\\ud800", "1e999", "[", "{", "\""}},
        {"lyrics_sidecar",
         [](std::string_view input) {
             const std::filesystem::path& track = lyrics_track();
             {
                 // The inner block closes the stream, and so flushes it, before the reader opens
                 // the file. Truncation matters because a shorter input would otherwise keep the
                 // tail of the one before.
                 std::ofstream out(commands::tags::sidecar_path(track.string()), std::ios::binary | std::ios::trunc);
                 out.write(input.data(), static_cast<std::streamsize>(input.size()));
             }
             const auto lyrics = commands::tags::read_sidecar_lyrics(track.string());
             // The optional is tested first, since the synced flag exists only when lyrics were
             // found.
             return !lyrics ? std::string("aucunes") : lyrics->synced ? std::string("synchro") : std::string("texte");
         },
         {"[ar:Artiste]\n[ti:Titre]\n[00:12.34]Première ligne\n[01:02.5]Deuxième\n", "Paroles sans temps\nligne deux\n",
          "[00:00.00][00:10.00]répété\n[offset:+250]\n"},
         {"[", "]", "[00:", ":", ".", "[offset:", "\r\n", "\xEF\xBB\xBF", "\xFF", "99999999:"}},
        {"config_file",
         [](std::string_view input) {
             const auto config = core::settings_manager::read_config_text(input, "fuzz");
             // What the reader kept must write back as one JSON object.
             boost::json::object written = entity::record::to_json(config).as_object();
             // Assigning by key replaces a member the record already wrote, so a name found on
             // both sides appears once, with the kept value.
             for (const auto& member : config.kept) written[member.key()] = member.value();
             // The volume and the written size go in uncapped, so this target tells outcomes apart
             // more finely than the others and its corpus grows faster.
             return std::to_string(config.volume_initial) + (config.device_default ? "+" : "-") +
                    std::to_string(boost::json::serialize(written).size());
         },
         {R"({"volume_initial":70,"device_default":"hw:1","musicbrainz_url":"http://127.0.0.1:5000","x":[1]})",
          R"([60,"Enceintes"])", R"({"volume_initial":"loud","deezer_url":7,)"},
         {"\"volume_initial\":", "\"device_default\":", "\"musicbrainz_url\":", "null", "256", "{", "}", ",",
          "\xEF\xBB\xBF", "\"", "[", "]"}},
    };
}

// The parameter is the name of a target, which makes each target a test of its own.
class ParserFuzz : public ::testing::TestWithParam<std::string> {};

// The target list is built anew for each test, so no corpus passes from one to the next.
TEST_P(ParserFuzz, MutatedInputsEndWithoutFinding) { run_named_target(fuzz_targets(), GetParam()); }

// A target missing here is never run, while a name here without a target fails in
// run_named_target. The names double as test names, where GoogleTest allows only letters, digits
// and underscores, as in Targets/ParserFuzz.MutatedInputsEndWithoutFinding/m3u.
INSTANTIATE_TEST_SUITE_P(Targets, ParserFuzz,
                         ::testing::Values("m3u", "icy", "hls", "smart_rules", "export_file", "lyrics_sidecar",
                                           "config_file"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
