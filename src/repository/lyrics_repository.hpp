#pragma once
// The SQL of the lyrics cache: one row per library track, positive (texts
// found, with their source) or negative (source "none": every source was
// tried in vain). Rows never expire; a refresh deletes the row first.
// Every call blocks; run it on the blocking pool. Failures are the
// database layer's DatabaseError, which the callers word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/online.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

// What a look-up found, to be stored; the time is the statement's own.
struct LyricsToStore {
    std::string track_id;
    std::optional<std::string> plain;
    std::optional<std::string> synced;
    entity::LyricsSource source = entity::LyricsSource::None;
    std::optional<std::int64_t> lrclib_id;
};

// The row of the track, or none. A row whose source is not one of the five
// texts (case included) fails to read.
std::optional<entity::Lyrics> find_lyrics(helper::database::Pool& pool, std::string_view track_id);

// Inserts or replaces every column of the track's row (a new source keeps
// nothing of an older one) and answers the row as stored.
entity::Lyrics upsert_lyrics(helper::database::Pool& pool, const LyricsToStore& lyrics);

// The negative entry: a new row with source "none" and no texts, or, over
// an existing row, only its source and time changed.
void mark_lyrics_missing(helper::database::Pool& pool, std::string_view track_id);

// Forgets the track's row; no row is not an error.
void delete_lyrics(helper::database::Pool& pool, std::string_view track_id);

}  // namespace tavrelo::repository
