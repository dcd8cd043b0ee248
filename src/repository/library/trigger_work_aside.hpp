#pragma once
// The work the catalogue's row triggers do for the rows a first import
// writes, done by the import's writer itself once a batch instead.
//
// A new file's rows fire about eleven trigger statements besides its six
// own (each insert bumps the catalogue's generation, a track adds one to
// its library's, artist's and album's counts, and each of those updates
// bumps the generation again; a new track, album or artist is queued for
// the search index): about a third of the writer's time in a first import.
// The writer of a first import runs with its connection's triggers off
// (helper::database::ScopedTriggersOff: that connection only, so that a
// rating or a play written meanwhile on another connection fires them as
// always), tells this record of each row as its statement succeeds, and
// writes the sums before the batch's commit: the search queue's rows in the
// order the triggers would have queued them (the same `seq`), each count
// and both generation numbers by what the triggers would have added. No
// other connection reads the batch before its commit, so the catalogue is
// the one the triggers make at every commit.
//
// A statement whose trigger work this record does not do (an upsert that
// meets its row, a file known before) runs through with_triggers(): what
// was recorded is written first, then the statement runs with the
// connection's triggers on.
//
// Valid inside one write transaction only: write() before its commit,
// clear() after a rollback. Blocking: run on the blocking pool.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

class TriggerWorkAside {
public:
    // A new cache row, or a new file row.
    void cache_inserted() { ++generation_; }
    // A new file row: also one file and its bytes more under its folder.
    void file_inserted(const std::optional<std::string>& library_dir_id, std::int64_t size);
    // A file row's status or cache row changed (a new file's row given back
    // its pending state).
    void file_changed() { ++generation_; }
    void artist_inserted(std::string_view artist_id);
    // Precondition of the three below: the row of the artist in the
    // library (the album's artist, the track's main artist) is written
    // already, as the counting triggers would find it.
    void library_artist_inserted(std::int64_t library_id);
    void album_inserted(std::int64_t library_id, std::string_view artist_id, std::string_view album_id);
    void track_inserted(std::int64_t library_id, const std::optional<std::string>& artist_id,
                        const std::optional<std::string>& album_id, std::string_view track_id);
    // A new credit of a new track: also one use more of its artist in the
    // library (a first import's tracks are new, so a credit written for one
    // is an insert, never a move from another library).
    void track_artist_written(std::int64_t library_id, std::string_view artist_id);
    // A new album credit: the artist gets one album more and the album's
    // tracks so far (`album_tracks`, counted when the credit was written).
    void album_artist_inserted(std::int64_t library_id, std::string_view artist_id, std::int64_t album_tracks);

    bool empty() const noexcept;
    // Writes what was recorded and forgets it. Throws DatabaseError.
    void write(helper::database::Connection& conn);
    void clear() noexcept;

    // Writes what was recorded, then runs `statements` with the
    // connection's triggers on, and turns them off again. Throws what
    // `statements` throws, or DatabaseError.
    void with_triggers(helper::database::Connection& conn, const std::function<void()>& statements);

private:
    struct Counts {
        std::int64_t tracks = 0;
        std::int64_t albums = 0;
        std::int64_t artists = 0;
    };
    std::int64_t generation_ = 0;                   // bumps of both generation numbers
    std::vector<std::pair<int, std::string>> stale_;  // (kind, ref), in order
    std::map<std::int64_t, Counts> libraries_;
    std::map<std::pair<std::int64_t, std::string>, Counts> library_artists_;
    std::map<std::string, std::int64_t> album_tracks_;
    // The kept counts' triggers: uses of each (library, artist), and the
    // files and bytes under each folder.
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> artist_uses_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> dir_totals_;
};

}  // namespace tavrelo::repository::library
