/*
 * Writes small catalogues straight into the test's database and runs commands on them, so that
 * browsing tests can state their data in a few lines. The row helpers build SQL text from sql_text
 * and sql_int and send it through one method to the pool. Order matters to callers: a library
 * comes first, then its artists, then the albums and tracks that name them, then credits. ok and
 * error wrap a command call and check which kind of answer came back.
 */
#include "commands/library/browse_support.hpp"

#include <boost/json/parse.hpp>

#include "helper/database/sqlite.hpp"

namespace tavrelo::test {

// A quote inside the text is doubled, so "O'Neil" becomes 'O''Neil' and stays one literal. An
// empty string gives '' and only an absent value gives NULL.
std::string sql_text(const std::optional<std::string>& text) {
    if (!text) return "NULL";
    std::string out = "'";
    for (char c : *text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string sql_int(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "NULL";
}

void BrowseTest::sql(std::string_view statement) { pool().execute(statement); }

void BrowseTest::library(std::int64_t id, std::int64_t profil_id, std::optional<std::int64_t> server_id) {
    sql("INSERT INTO library (id, profil_id, name, server_id) VALUES (" + std::to_string(id) + ", " +
        std::to_string(profil_id) + ", 'Bibliothèque " + std::to_string(id) + "', " + sql_int(server_id) + ")");
}

// The id doubles as the port of the address, so servers with different ids also have different
// addresses.
void BrowseTest::server(std::int64_t id, bool enabled) {
    sql("INSERT INTO media_servers (id, profil_id, name, url, username, enabled) VALUES (" + std::to_string(id) +
        ", 1, 'S', 'http://127.0.0.1:" + std::to_string(id) + "', 'u', " +
        (enabled ? "1" : "0") + ")");
}

// Can be called again with the same id to put the artist in another library: the artists row is
// then ignored, so a new name or image has no effect, and just the library row is added. The
// normalized name is "<id>-key", not a folded name; tests that look artists up by name must set it
// themselves.
void BrowseTest::artist(std::string_view id, std::string_view name, std::int64_t library_id,
                        std::optional<std::string> image) {
    const std::string i(id);
    sql("INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name, image_url) VALUES (" + sql_text(i) +
        ", " + sql_text(std::string(name)) + ", " + sql_text(i + "-key") + ", " + sql_text(std::string(name)) + ", " +
        sql_text(image) + ")");
    sql("INSERT INTO library_artists (id, library_id, artist_id) VALUES (" +
        sql_text(i + "-l" + std::to_string(library_id)) + ", " + std::to_string(library_id) + ", " + sql_text(i) + ")");
}

// The normalized title is the title unchanged, and the folder and type are not set, so they keep
// what the schema gives them.
void BrowseTest::album(std::string_view id, std::string_view title, std::string_view artist_id,
                       std::int64_t library_id, std::optional<std::string> genre, std::optional<std::string> cover) {
    sql("INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, genre, cover_url) VALUES (" +
        sql_text(std::string(id)) + ", " + std::to_string(library_id) + ", " + sql_text(std::string(artist_id)) +
        ", " + sql_text(std::string(title)) + ", " + sql_text(std::string(title)) + ", " + sql_text(genre) + ", " +
        sql_text(cover) + ")");
}

void BrowseTest::track(const TrackRow& t) {
    // The file name is what follows the last slash. For a path without one, rfind gives npos, and
    // adding 1 wraps to 0, which keeps the whole path.
    const std::string path = t.path.value_or("/music/" + t.id + ".flac");
    const std::string filename = path.substr(path.rfind('/') + 1);
    if (t.with_cache) {
        // The cache path gets "#" and the library id, as in "/music/t1.flac#1", so one path used
        // in two libraries makes two cache rows. The subquery below must build the same text to
        // find the row.
        sql("INSERT INTO library_cache (path, title, artist, genre, track_number, bits_per_sample, sample_rate, "
            "audio_format, thumbnail_path, duration) VALUES (" +
            sql_text(path + "#" + std::to_string(t.library_id)) + ", " + sql_text(t.title) + ", " +
            sql_text(t.cache_artist) + ", " + sql_text(t.genre) + ", " + sql_int(t.cache_track_number) + ", " +
            sql_int(t.bits_per_sample) + ", " + sql_int(t.cache_sample_rate) + ", " + sql_text(t.audio_format) + ", " +
            sql_text(t.thumbnail) + ", " + (t.duration ? std::to_string(*t.duration) : "NULL") + ")");
    }
    const std::string file_id = t.id + "-f";
    sql("INSERT INTO library_files (id, library_id, path, filename, extension, size, status) VALUES (" +
        sql_text(file_id) + ", " + std::to_string(t.library_id) + ", " + sql_text(path) + ", " + sql_text(filename) +
        ", 'flac', 1000, 'indexed')");
    const std::string cache =
        t.with_cache ? "(SELECT id FROM library_cache WHERE path = " +
                           sql_text(path + "#" + std::to_string(t.library_id)) + ")"
                     : std::string("NULL");
    // Comes last because it refers to the file and cache rows made above. An absent disc number is
    // written as 1, not NULL.
    sql("INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
        "title_normalized, track_number, disc_number, duration, sample_rate, tags, last_played_at) VALUES (" +
        sql_text(t.id) + ", " + std::to_string(t.library_id) + ", " + sql_text(file_id) + ", " + cache + ", " +
        sql_text(t.artist_id) + ", " + sql_text(t.album_id) + ", " + sql_text(t.title) + ", " +
        sql_text(t.title) + ", " + sql_int(t.track_number) + ", " + sql_int(t.disc_number.value_or(1)) + ", " +
        (t.duration ? std::to_string(*t.duration) : "NULL") + ", " + sql_int(t.sample_rate) + ", " +
        sql_text(t.tags) + ", " + sql_text(t.last_played_at) + ")");
}

// The library is not taken from the track: for a track outside library 1 the caller has to pass
// it.
void BrowseTest::credit(std::string_view track_id, std::string_view artist_id, std::int64_t library_id) {
    sql("INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (" +
        std::to_string(library_id) + ", " + sql_text(std::string(track_id)) + ", " +
        sql_text(std::string(artist_id)) + ")");
}

boost::json::value BrowseTest::ok(std::string name, std::string_view args) {
    std::string answer = call(name, args);
    // The failure is recorded without stopping the test, so the caller carries on with a JSON
    // null. On success the three characters of "ok:" are cut off, and "ok:null" parses to null as
    // well.
    if (answer.rfind("ok:", 0) != 0) {
        ADD_FAILURE() << name << " " << args << " answered: " << answer;
        return nullptr;
    }
    return boost::json::parse(answer.substr(3));
}

std::string BrowseTest::error(std::string name, std::string_view args) {
    std::string answer = call(name, args);
    // This expectation is not fatal either: after an unexpected success the answer is still
    // returned, "ok:" included.
    EXPECT_NE(answer.rfind("ok:", 0), 0u) << name << " " << args << " succeeded: " << answer;
    return answer;
}

}  // namespace tavrelo::test
