/*
 * Checks that Subsonic song replies read incrementally give the same result as the same replies
 * parsed whole. The first test sends a table of replies through two readers, read_as_document as
 * the reference and read_as_stream with several piece sizes, and compares their ReadOutcome
 * values, so no expected songs are written out per reply. Failures take part in the comparison:
 * both readers turn them into strings that must match exactly. The second test calls
 * subsonic_get_songs against a loopback HTTP server and reuses one song vector across calls, so
 * that appending and leaving it alone on failure both show.
 */
#include "core/subsonic/song_stream.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/subsonic/songs.hpp"
#include "helper/http/http_client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/remote_checks.hpp"

namespace subsonic = tavrelo::core::subsonic;
namespace remote = tavrelo::core::remote;
using tavrelo::test::failure_of;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// What a reply reads as: its songs, "no JSON", or the text of its failure.
using ReadOutcome = std::variant<std::vector<remote::RemoteSong>, std::string>;

// The reference side: the whole reply is parsed into a tree, the envelope is checked by
// parse_subsonic_response, and the list is looked up as `outer` then `inner` in the content that
// it returns.
ReadOutcome read_as_document(std::string_view reply, std::string_view outer, std::string_view inner) {
    boost::system::error_code ec;
    auto parsed = boost::json::parse(reply, ec);
    // read_as_stream gives this same string when finish() returns false; the two literals have to
    // stay identical or every malformed reply would compare unequal.
    if (ec) return std::string("pas du JSON");
    try {
        const auto content = subsonic::parse_subsonic_response(std::move(parsed));
        const auto* o = content.if_contains(outer);
        // A missing `outer`, or one that is not an object, gives a null list, which
        // parse_subsonic_song_list reads as no songs. A reply without results is therefore an
        // empty vector here, not a failure.
        const auto* list = o && o->is_object() ? o->get_object().if_contains(inner) : nullptr;
        return subsonic::parse_subsonic_song_list(list);
    } catch (const remote::RemoteFailure& e) {
        return std::string(e.what());
    }
}

// The same reply fed to the stream in pieces of `piece` bytes (0: whole),
// appended after a song already there, which must stay.
ReadOutcome read_as_stream(std::string_view reply, std::string_view outer, std::string_view inner, std::size_t piece) {
    // One marker song is in place before the stream starts, so the checks below can tell appending
    // from overwriting or clearing.
    std::vector<remote::RemoteSong> out(1);
    out[0].id = "before";
    // Default construction selects the first alternative, an empty vector. The outcome thus counts
    // as a success until finish() or a RemoteFailure replaces it with a string.
    ReadOutcome outcome;
    try {
        // The stream lives only inside the try block, so `out` is inspected after the stream has
        // been destroyed, on the failing path too.
        subsonic::SubsonicSongStream stream(outer, inner, out);
        // With piece 7 a 16-byte reply is written as 7, 7 and 2 bytes, since substr shortens the
        // last one. With piece 0 the step is the full size. An empty reply never enters the loop,
        // so the zero step does no harm and finish() alone has to judge it.
        for (std::size_t at = 0; at < reply.size(); at += piece ? piece : reply.size())
            stream.write(reply.substr(at, piece ? piece : reply.size()));
        if (!stream.finish()) outcome = std::string("pas du JSON");
    } catch (const remote::RemoteFailure& e) {
        outcome = std::string(e.what());
    }
    EXPECT_FALSE(out.empty());
    if (out.empty() || out[0].id != "before") return std::string("the song before was lost");
    // After a failure only the marker may remain: songs already completed from earlier pieces must
    // be gone again. Leftovers become a different string, which then fails the comparison with the
    // document reader.
    if (std::holds_alternative<std::string>(outcome)) {
        if (out.size() != 1) return std::string("songs left behind by a failed reply");
        return outcome;
    }
    // Drops the marker, so the result lines up with what the document reader returns.
    return std::vector<remote::RemoteSong>(out.begin() + 1, out.end());
}

// Short text for failure messages, such as "1 songs: a/A/-" where "-" stands for an absent artist.
// The comparison itself uses the complete songs, so two outcomes can differ and still print alike.
std::string describe(const ReadOutcome& outcome) {
    if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
    const auto& songs = std::get<0>(outcome);
    std::string out = std::to_string(songs.size()) + " songs:";
    for (const auto& s : songs) out += " " + s.id + "/" + s.title + "/" + s.artist.value_or("-");
    return out;
}

// The tail lands after the closed searchResult3 object but still inside the envelope, which lets a
// caller add a second searchResult3 or status as a repeated key. It replaces the default, so a
// caller's own tail has to carry the status itself.
std::string song_page(std::string_view songs, std::string_view tail = R"(,"status":"ok")") {
    return std::string(R"({"subsonic-response":{"version":"1.16.1","searchResult3":{"song":[)") + std::string(songs) +
           "]}" + std::string(tail) + "}}";
}

// Replies as servers write them, and odd ones: each reads the same through
// the stream, whole or in pieces, as through the parsed document.
TEST(SubsonicSongStream, ReadsWhatTheDocumentReaderReads) {
    // Forty nested arrays go past Boost.JSON's default depth limit of 32, so the reference reader
    // reports a parse error and the stream has to refuse the same reply.
    const std::string nested_deep = std::string(40, '[') + std::string(40, ']');
    // The escape checks after the loop read replies[1] by position, so new entries belong after
    // the second one.
    const std::vector<std::string> replies = {
        // supysonic and Navidrome as they answer
        R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"supysonic","serverVersion":"0.7",)"
        R"("searchResult3":{"song":[{"id":"7","parent":"3","isDir":false,"title":"Titre","album":"Album",)"
        R"("artist":"Artiste","track":3,"year":1999,"genre":"Jazz","coverArt":"al-3","size":5242880,)"
        R"("contentType":"audio/flac","suffix":"FLAC","duration":215,"bitRate":1000,"path":"A/B/03.flac",)"
        R"("albumId":"3","artistId":"2","discNumber":1,"starred":"2026-01-01T00:00:00Z","userRating":4,)"
        R"("artists":[{"id":"2","name":"Artiste"},{"id":"9","name":"Invité"}],"albumArtists":[{"name":"Band"}],)"
        R"("replayGain":{"trackGain":-7.5,"albumPeak":1},"genres":[{"name":"Jazz"}],"bitDepth":24,)"
        R"("samplingRate":96000,"channelCount":2,"displayArtist":"Artiste & Invité","displayAlbumArtist":"  "}]}}})",
        // escapes in keys and values, surrogate pairs, control characters
        song_page(R"({"\u0069d":"a\/b\"c","ti\u0074le":" \u00c9t\u00e9 \ud83c\udfb5\n","artist":"A\\B",)"
                  R"("artists":[{"n\u0061me":"X\u0000Y"},{"name":"Z"}],"path":"\t dir\\f.mp3 "})"),
        // missing members, numbers as strings, nulls, ids as numbers
        song_page(R"({"id":42},{"id":"n","title":null,"album":null,"starred":null,"year":"1999","track":"3",)"
                  R"("duration":"215.5","coverArt":7.0,"albumId":1e2,"parent":18446744073709551615,"size":-5,)"
                  R"("userRating":0,"bitRate":4294967296,"discNumber":1.9,"suffix":5},{"id":null},{"title":"x"},)"
                  R"({"id":""},{"id":"v","isVideo":true},{"id":"d","isDir":true},{"id":"s","isVideo":"true"})"),
        // repeated keys: the last counts
        song_page(R"({"id":"first","id":"second","title":"a","title":7,"artists":[{"name":"A"},{"name":"B"}],)"
                  R"("artists":"none","artist":"C","starred":"x","starred":null})"),
        song_page(R"({"id":"lost"})", R"(,"searchResult3":{"song":[{"id":"kept"}]},"status":"ok")"),
        song_page(R"({"id":"lost"})", R"(,"searchResult3":{"song":{"id":"single"}},"status":"ok")"),
        song_page(R"({"id":"lost"})", R"(,"searchResult3":{"album":[]},"status":"ok")"),
        song_page(R"({"id":"lost"})", R"(,"searchResult3":null,"status":"ok")"),
        song_page(R"({"id":"a"})", R"(,"status":"ok","status":"failed","error":{"code":41,"code":"x"})"),
        R"({"subsonic-response":{"status":"failed"},"subsonic-response":{"status":"ok","searchResult3":{"song":[{"id":"z"}]}}})",
        // what is no song, or no list of songs
        song_page(R"(1,"x",null,[{"id":"in an array"}],{"id":"ok","artists":[1,[],{"name":["no"]},{"name":"  "},{"name":"N","name":2}],)"
                  R"("albumArtists":{"name":"object"},"extra":{"deep":[{"id":"no"}]}})"),
        R"({"subsonic-response":{"status":"ok","searchResult3":{"song":null}}})",
        R"({"subsonic-response":{"status":"ok","searchResult3":[]}})",
        R"({"subsonic-response":{"status":"ok"}})",
        // failures of the envelope
        R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username or password"}}})",
        R"({"subsonic-response":{"error":{"message":"Nope","code":99},"status":"failed"}})",
        R"({"subsonic-response":{"status":"failed","error":{"code":10}}})",
        R"({"subsonic-response":{"status":"failed","error":"text"}})",
        R"({"subsonic-response":{"status":"OK","searchResult3":{"song":[{"id":"a"}]}}})",
        R"({"subsonic-response":{}})",
        R"({"subsonic-response":[]})",
        R"({"other":{"status":"ok"}})",
        R"([{"subsonic-response":{"status":"ok"}}])",
        R"("subsonic-response")",
        // no JSON
        "<html><body>login</body></html>",
        R"({"subsonic-response":{"status":"ok")",
        R"({"subsonic-response":{"status":"ok"}} trailing)",
        R"({"subsonic-response":{"status":"ok"}} {})",
        song_page("{\"id\":\"bad \xff utf-8\"}"),
        song_page(R"({"id":"deep","extra":)" + nested_deep + "}"),
        "",
    };
    for (const auto& reply : replies) {
        const auto expected = read_as_document(reply, "searchResult3", "song");
        // Single bytes split every key, escape sequence and multi-byte character between two
        // writes; seven bytes cut at shifting places; zero sends the reply in one write.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            const auto got = read_as_stream(reply, "searchResult3", "song", piece);
            EXPECT_EQ(got, expected) << "piece " << piece << " of " << reply << "\n  stream:   " << describe(got)
                                     << "\n  document: " << describe(expected);
        }
    }
    // The escapes arrive unescaped, and the artist list is joined.
    const auto escaped = std::get<0>(read_as_document(replies[1], "searchResult3", "song"));
    // Stops here unless there is exactly one song, because the lines below index it. They pin
    // literal values, which the loop cannot do: it would also pass if both readers were wrong in
    // the same way.
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0].id, "a/b\"c");
    EXPECT_EQ(escaped[0].title, "\u00c9t\u00e9 \U0001F3B5");
    // The explicit length 6 keeps the NUL character inside the string; without it the literal
    // would end after "X". The value also shows that the `artists` list wins over the plain
    // `artist` member.
    EXPECT_EQ(escaped[0].artist, std::string("X\0Y; Z", 6));
}

// A catalogue page read from the network: songs appended to what is there,
// or the failure's text and nothing appended.
TEST(SubsonicSongStream, RepliesOverHttpBecomeSongsOrOneMessage) {
    const std::map<std::string, std::pair<int, std::string>> replies = {
        {"/rest/search3", {200, song_page(R"({"id":"a","title":"A"},{"id":"b"})")}},
        {"/rest/getAlbum", {200, R"({"subsonic-response":{"status":"ok","album":{"id":"al","song":[{"id":"c"}]}}})"}},
        {"/rest/login", {200, "<html><body>login</body></html>"}},
        {"/rest/gone", {404, "<html>404</html>"}},
        {"/rest/denied", {401, R"({"subsonic-response":{"status":"failed","error":{"code":40}}})"}},
        {"/rest/cut", {200, song_page(R"({"id":"a"})").substr(0, 60)}},
    };
    // The query is cut off before the lookup, and an unknown path answers 500. Every listed reply
    // is labelled as JSON, even the HTML ones, so the outcomes below cannot come from the content
    // type. `replies` is captured by reference and is declared first so that it outlives the
    // server.
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        const auto it = replies.find(r.target.substr(0, r.target.find('?')));
        if (it == replies.end()) return c.respond(500, "");
        c.respond(it->second.first, it->second.second, {{"Content-Type", "application/json"}});
    });
    const remote::SubsonicClient client{server.base(), remote::SubsonicApiKeyAuth{"k"}};
    const auto& http = tavrelo::helper::http::shared_http_client();
    std::vector<remote::RemoteSong> songs;
    subsonic::subsonic_get_songs(http, client, "search3", {{"songOffset", "0"}}, "searchResult3", "song", songs);
    // The second call finds its list under "album" and adds one song to the two already there,
    // giving three.
    subsonic::subsonic_get_songs(http, client, "getAlbum", {{"id", "al"}}, "album", "song", songs);
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].title, "A");
    EXPECT_EQ(songs[2].id, "c");
    // The key, protocol version, client name and format come first, and the caller's own
    // parameters follow.
    EXPECT_EQ(server.requests()[0].target, "/rest/search3?apiKey=k&v=1.16.1&c=Tavrelo&f=json&songOffset=0");

    // A 200 whose body is no JSON gives the same message whether it is a login page or a page cut
    // short; the 60 bytes of "cut" end inside the "song" key. For HTML with a 404 the status is
    // reported, while a 401 carrying a readable envelope gives the message for its code 40.
    const std::pair<const char*, const char*> failures[] = {
        {"login", "ce n'est pas un serveur Subsonic"},
        {"gone", "serveur : HTTP 404"},
        {"denied", "identifiant ou mot de passe incorrect"},
        {"cut", "ce n'est pas un serveur Subsonic"},
    };
    for (const auto& [method, text] : failures) {
        EXPECT_EQ(failure_of([&] {
                      subsonic::subsonic_get_songs(http, client, method, {}, "searchResult3", "song", songs);
                  }),
                  text)
            << method;
        // The vector is shared by all four calls, so a song added by one failure would also show
        // in the later rounds.
        EXPECT_EQ(songs.size(), 3u) << method;
    }
}

}  // namespace
