#pragma once
// A Subsonic reply's song list read without building the reply as a
// document (a catalogue page of 500 songs holds some 15,000 values, which
// cost more to build than to read). One pass over the bytes makes the songs
// straight from them, copying no string that holds no escape. That pass reads
// only what it can read exactly as the document reader does (well-formed
// JSON, an envelope whose status is "ok", no repeated key that matters, whole
// numbers in the members read); any other reply is read by the document
// reader itself, which decides every odd case and every failure. What it
// reads therefore equals parse_subsonic_response, then
// parse_subsonic_song_list of content[outer][inner], on the same bytes: the
// same songs in the same order, the same failures.

#include <atomic>
#include <string_view>
#include <vector>

#include "core/remote/remote_song.hpp"
#include "core/subsonic/client.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::subsonic {

// The songs of content[outer][inner] of a whole reply, appended to `out`
// (none when that is no list). False when the reply is no JSON document;
// throws RemoteFailure (or SubsonicServerError) as parse_subsonic_response
// does for a document that is no envelope whose status is "ok". Nothing is
// appended unless it answers true.
bool read_subsonic_songs(std::string_view reply, std::string_view outer, std::string_view inner,
                         std::vector<remote::RemoteSong>& out);

// The quick pass alone: true when it read the reply (songs appended, the
// envelope's status "ok"), false when it declined it (nothing appended).
bool scan_subsonic_songs(std::string_view reply, std::string_view outer, std::string_view inner,
                         std::vector<remote::RemoteSong>& out);

// One GET of `method` (30 s for the whole exchange) whose reply is read so:
// the songs of content[outer][inner] appended to `out`, nothing appended on
// failure. Throws RemoteFailure with the texts of subsonic_get_json; a set
// `cancel` stops the request.
void subsonic_get_songs(const helper::http::HttpClient& http, const remote::SubsonicClient& client,
                        std::string_view method, const QueryPairs& pairs, std::string_view outer,
                        std::string_view inner, std::vector<remote::RemoteSong>& out,
                        const std::atomic<bool>* cancel = nullptr);

}  // namespace tavrelo::core::subsonic
