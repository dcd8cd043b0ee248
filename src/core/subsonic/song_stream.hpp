#pragma once
// A Subsonic reply's song list read as its bytes arrive: the parser's events
// become the songs at once, and the reply is never built as a document (a
// catalogue page of 500 songs holds some 15,000 values, which cost more to
// build than to read). What it reads equals parse_subsonic_response, then
// parse_subsonic_song_list of content[outer][inner], on the same bytes:
// the same songs in the same order, the same failures.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/remote_song.hpp"
#include "core/subsonic/client.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::subsonic {

class SubsonicSongStream {
public:
    // The songs of content[outer][inner] are appended to `out`, which must
    // outlive the reader; unless finish() answers true, they are taken back
    // off its end when the reader goes.
    SubsonicSongStream(std::string_view outer, std::string_view inner, std::vector<remote::RemoteSong>& out);
    ~SubsonicSongStream();
    SubsonicSongStream(const SubsonicSongStream&) = delete;
    SubsonicSongStream& operator=(const SubsonicSongStream&) = delete;

    // The next bytes of the reply. Once they are no JSON the rest is ignored.
    void write(std::string_view bytes);
    // The end of the reply: false when it was no JSON document. Throws
    // RemoteFailure (or SubsonicServerError) as parse_subsonic_response does
    // for a document that is no envelope whose status is "ok".
    bool finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One GET of `method` (30 s for the whole exchange) whose reply is read as
// it arrives: the songs of content[outer][inner] appended to `out`, nothing
// appended on failure. Throws RemoteFailure with the texts of
// subsonic_get_json.
void subsonic_get_songs(const helper::http::HttpClient& http, const remote::SubsonicClient& client,
                        std::string_view method, const QueryPairs& pairs, std::string_view outer,
                        std::string_view inner, std::vector<remote::RemoteSong>& out);

}  // namespace tavrelo::core::subsonic
