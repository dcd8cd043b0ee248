/*
 * Holds the quick song reader to the results of the slower path that parses a whole JSON document
 * first. Each reply in a long table goes through both, and the outcomes, either songs or a failure
 * text, must be equal; the document path thus serves as the reference and hardly any expected
 * value is written out. A second check asks the scanning pass directly to accept the ordinary
 * replies. The last test fetches pages from a loopback server and checks that songs from
 * successive calls gather in one vector, which a failed call leaves as it was.
 */
#include "core/subsonic/song_reader.hpp"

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

// The reference path, in three steps: parse everything, open the envelope, then pick the list at
// outer/inner. Its result defines what is correct for read_quickly, so a change in the parsing
// functions it calls moves the expectation as well.
ReadOutcome read_as_document(std::string_view reply, std::string_view outer, std::string_view inner) {
    boost::system::error_code ec;
    auto parsed = boost::json::parse(reply, ec);
    // The error code overload reports bad input without throwing. This text must match the one in
    // read_quickly letter for letter, since the two outcomes are compared as strings.
    if (ec) return std::string("pas du JSON");
    try {
        const auto content = subsonic::parse_subsonic_response(std::move(parsed));
        const auto* o = content.if_contains(outer);
        // A missing or non-object outer member, or a missing inner one, gives a null pointer,
        // which is handed on so that the list parser decides what it means.
        const auto* list = o && o->is_object() ? o->get_object().if_contains(inner) : nullptr;
        return subsonic::parse_subsonic_song_list(list);
    } catch (const remote::RemoteFailure& e) {
        return std::string(e.what());
    }
}

// The same reply through the quick reader, appended after a song already
// there, which must stay.
ReadOutcome read_quickly(std::string_view reply, std::string_view outer, std::string_view inner) {
    // One marker song stands in for results of earlier pages; the reader may only add behind it.
    std::vector<remote::RemoteSong> out(1);
    out[0].id = "before";
    // Starts as an empty song list, the variant's first alternative, which here means "no failure
    // so far"; only a failure replaces it with text.
    ReadOutcome outcome;
    try {
        // The reader has two ways to fail: false for input that is not JSON, and an exception for
        // an envelope that reports an error.
        if (!subsonic::read_subsonic_songs(reply, outer, inner, out)) outcome = std::string("pas du JSON");
    } catch (const remote::RemoteFailure& e) {
        outcome = std::string(e.what());
    }
    EXPECT_FALSE(out.empty());
    // This text and the one about songs left behind match no outcome of the document path, so
    // returning them makes the caller's comparison fail with the reason in its output.
    if (out.empty() || out[0].id != "before") return std::string("the song before was lost");
    if (std::holds_alternative<std::string>(outcome)) {
        // Songs can be read before the failure is known, for instance when the status comes after
        // the list, so the reader has to take them back out.
        if (out.size() != 1) return std::string("songs left behind by a failed reply");
        return outcome;
    }
    // Leaves out the marker, so that the rest compares directly with the document's list.
    return std::vector<remote::RemoteSong>(out.begin() + 1, out.end());
}

// Used only for failure messages. It shows id, title and artist, so two lines that look alike can
// still belong to songs differing in another field.
std::string describe(const ReadOutcome& outcome) {
    if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
    const auto& songs = std::get<0>(outcome);
    std::string out = std::to_string(songs.size()) + " songs:";
    for (const auto& s : songs) out += " " + s.id + "/" + s.title + "/" + s.artist.value_or("-");
    return out;
}

std::string song_page(std::string_view songs, std::string_view tail = R"(,"status":"ok")") {
    // The tail lands in the envelope, after the song list is closed. With the default tail the
    // status therefore comes last, and the reader meets all the songs before it can know whether
    // the reply succeeded.
    return std::string(R"({"subsonic-response":{"version":"1.16.1","searchResult3":{"song":[)") + std::string(songs) +
           "]}" + std::string(tail) + "}}";
}

// Replies as servers write them, and odd ones: each reads the same through
// the quick reader as through the parsed document.
TEST(SubsonicSongReader, ReadsWhatTheDocumentReaderReads) {
    // Boost.JSON refuses nesting beyond 32 levels by default. Five levels surround a member of a
    // song in song_page, so these 40 arrays reach 45 and the document path reports no JSON; the
    // quick reader has to refuse the reply too, even though nobody reads that member.
    const std::string nested_deep = std::string(40, '[') + std::string(40, ']');
    // Ten arrays and an object on top of the same five levels make 16, well within the limit, so
    // this one has to be skipped and the title after it still read.
    const std::string nested_some = std::string(10, '[') + "{}" + std::string(10, ']');
    // Replies as servers write them (supysonic, Navidrome's escapes, signed
    // and fractional numbers, spacing, members nobody reads): they take the
    // quick pass.
    const std::vector<std::string> typical = {
        song_page("{\"id\":\"ok \xf0\x9f\x8e\xb5 \xe2\x82\xac \xc3\xa9\",\"title\":\"\xc3\xa9t\xc3\xa9 \"}"),
        song_page(R"({"id":"a\u0026b","title":"\u00e9\ud83c\udfb5\/\b\f\r","album":"\"q\""})"),
        song_page(R"({"id":"n","track":-0,"year":-12,"duration":0})"),
        song_page(R"({"id":"n","x":[1.5e-7,-0.0,2E+3,123456789012345678901234567890],"track":2})"),
        "\t{ \"subsonic-response\" :\n{ \"status\" : \"ok\" , \"searchResult3\" : { \"song\" : [ { \"id\" : \"w\" ,"
        "\"artists\" : [ { \"name\" : \"N\" } , { \"name\" : \"M\" } ] } ] } } }\r\n",
        song_page(R"({"id":"a","x":1,"x":[2],"artists":{"name":"object"},"albumArtists":[]},{"id":"b","artists":[{"name":"Z"},{"name":" "}]})"),
        R"({"subsonic-response":{"status":"ok","searchResult3":{"song":[]}}})",
        R"({"subsonic-response":{"status":"ok","error":{"code":40},"searchResult3":{"song":[{"id":"a"}]}}})",
        song_page(R"({"id":"nested","extra":)" + nested_some + R"(,"title":"T"})"),
    };
    // The order matters for the first two rows only: the front one joins the quick-pass check
    // below, and the one at index 1 is examined for its escapes. New rows belong after them. No
    // row states its result. Where a key is repeated the later value replaces the earlier: a
    // "searchResult3" holding "lost" followed by one holding "kept" must yield "kept" alone, so
    // the quick reader has to drop songs it has already gathered.
    std::vector<std::string> replies = {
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
        // letters: overlong, a surrogate, beyond U+10FFFF, cut; a raw tab
        song_page("{\"id\":\"\xc0\x80\"}"),
        song_page("{\"id\":\"\xed\xa0\x80\"}"),
        song_page("{\"id\":\"\xf4\x90\x80\x80\"}"),
        song_page("{\"id\":\"x\",\"title\":\"\xe2\x82\"}"),
        song_page("{\"id\":\"a\tb\"}"),
        // broken escapes, and an escape in a key
        song_page(R"({"id":"\ud800"})"),
        song_page(R"({"id":"\udc00x"})"),
        song_page(R"({"id":"\ud800\u0041"})"),
        song_page(R"({"id":"\u00g0"})"),
        song_page(R"({"id":"\x"})"),
        R"({"subsonic-response":{"st\u0061tus":"ok","searchResult3":{"song":[{"id":"e"}]}}})",
        // numbers and literals
        song_page(R"({"id":"n","year":01})"),
        song_page(R"({"id":"n","track":1.})"),
        song_page(R"({"id":"n","x":1e})"),
        song_page(R"({"id":"n","x":-})"),
        song_page(R"({"id":"n","x":1e99999,"track":2})"),
        song_page(R"({"id":"n","track":123456789012345678,"size":1234567890123456789})"),
        song_page(R"({"id":"n","duration":215.5,"userRating":4.0})"),
        song_page(R"({"id":"n","isDir":tru})"),
        song_page(R"({"id":"n","isVideo":nul})"),
        // trailing commas, a status that is no text, a list given twice
        song_page(R"({"id":"a",})"),
        song_page(R"({"id":"a"},)"),
        R"({"subsonic-response":{"status":1,"searchResult3":{"song":[{"id":"a"}]}}})",
        R"({"subsonic-response":{"status":"ok","searchResult3":{"song":[{"id":"a"}],"song":[{"id":"b"}]}}})",
    };
    // Added at the end, which leaves the two rows used by position where they are.
    replies.insert(replies.end(), typical.begin(), typical.end());
    for (const auto& reply : replies) {
        const auto expected = read_as_document(reply, "searchResult3", "song");
        const auto got = read_quickly(reply, "searchResult3", "song");
        // Variants are equal only when they hold the same alternative, so songs on one side and a
        // failure text on the other never match, and two failures must agree in their wording.
        EXPECT_EQ(got, expected) << reply << "\n  quick:    " << describe(got) << "\n  document: " << describe(expected);
    }
    // The comparison above sees just the final outcome and would not tell whether the scan managed
    // a reply by itself. These replies must be accepted by the scan alone.
    std::vector<std::string> quick = typical;
    quick.push_back(replies.front());
    for (const auto& reply : quick) {
        std::vector<remote::RemoteSong> songs;
        // True means the scan coped with the reply, not that it found songs: one of the typical
        // replies has an empty list.
        EXPECT_TRUE(subsonic::scan_subsonic_songs(reply, "searchResult3", "song", songs)) << reply;
    }
    // The escapes arrive unescaped, and the artist list is joined.
    const auto escaped = std::get<0>(read_as_document(replies[1], "searchResult3", "song"));
    // Stops here if the count is wrong, since the lines below index the first song.
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0].id, "a/b\"c");
    // The leading space and the trailing newline, itself written as an escape, are trimmed after
    // unescaping, and the surrogate pair d83c dfb5 becomes the single character U+1F3B5.
    EXPECT_EQ(escaped[0].title, "\u00c9t\u00e9 \U0001F3B5");
    // The explicit length of 6 is needed because the text contains a null character, where a plain
    // literal would end after "X". The names in "artists" win over the single "artist" member, and
    // the first is found although its key is spelled with an escape.
    EXPECT_EQ(escaped[0].artist, std::string("X\0Y; Z", 6));
}

// A catalogue page read from the network: songs appended to what is there,
// or the failure's text and nothing appended.
TEST(SubsonicSongReader, RepliesOverHttpBecomeSongsOrOneMessage) {
    // Declared before the server because the handler refers to it, so it outlives the server. The
    // "cut" reply stops after 60 characters, inside the key "song", before any song has begun.
    const std::map<std::string, std::pair<int, std::string>> replies = {
        {"/rest/search3", {200, song_page(R"({"id":"a","title":"A"},{"id":"b"})")}},
        {"/rest/getAlbum", {200, R"({"subsonic-response":{"status":"ok","album":{"id":"al","song":[{"id":"c"}]}}})"}},
        {"/rest/login", {200, "<html><body>login</body></html>"}},
        {"/rest/gone", {404, "<html>404</html>"}},
        {"/rest/denied", {401, R"({"subsonic-response":{"status":"failed","error":{"code":40}}})"}},
        {"/rest/cut", {200, song_page(R"({"id":"a"})").substr(0, 60)}},
    };
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        const auto it = replies.find(r.target.substr(0, r.target.find('?')));
        // An unlisted path gets 500 and not 404, so a mistyped method could not pass for the
        // "gone" case.
        if (it == replies.end()) return c.respond(500, "");
        c.respond(it->second.first, it->second.second, {{"Content-Type", "application/json"}});
    });
    const remote::SubsonicClient client{server.base(), remote::SubsonicApiKeyAuth{"k"}};
    const auto& http = tavrelo::helper::http::shared_http_client();
    std::vector<remote::RemoteSong> songs;
    // Both calls write to the same vector: two songs from the search, then one from the album,
    // make the three checked below. The second also uses another outer key, whose object has an
    // "id" ahead of its list.
    subsonic::subsonic_get_songs(http, client, "search3", {{"songOffset", "0"}}, "searchResult3", "song", songs);
    subsonic::subsonic_get_songs(http, client, "getAlbum", {{"id", "al"}}, "album", "song", songs);
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].title, "A");
    EXPECT_EQ(songs[2].id, "c");
    // An API key login sends no user name, and the caller's own pair comes after the fixed ones.
    EXPECT_EQ(server.requests()[0].target, "/rest/search3?apiKey=k&v=1.16.1&c=Tavrelo&f=json&songOffset=0");

    // These match the messages of subsonic_get_json: an error envelope is read even in a 401
    // reply, a 404 without one gives its status, and a 200 that is not complete JSON counts as no
    // Subsonic server.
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
        // Still the three songs from the calls above. The vector is shared by all rows, so
        // anything a failed call left behind would show at once under that method's name.
        EXPECT_EQ(songs.size(), 3u) << method;
    }
}

}  // namespace
