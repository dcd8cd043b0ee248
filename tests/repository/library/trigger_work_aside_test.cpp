// A first import's writer turns its connection's triggers off and does their
// work itself (TriggerWorkAside). That copy of the triggers' work holds only
// while the triggers stay as they are: a trigger added to, or changed on, a
// table the import writes would silently be skipped by every first import.
// This test holds the list of those triggers, each with a digest of its
// text, so that such a change fails here until the record is taught it.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "repository/repository_support.hpp"

namespace tavrelo::test {
namespace {

// FNV-1a over the trigger's text: stable across compilers and runs.
std::uint64_t digest(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Every trigger of those tables, with the digest of its text.
constexpr std::string_view kTriggers =
    "artists trg_generation_artists_delete acc4b48496554228\n"
    "artists trg_generation_artists_insert eae43b229d511ec0\n"
    "artists trg_generation_artists_update c72a358daed74528\n"
    "artists trg_search_artist_delete ede1b048597d918c\n"
    "artists trg_search_artist_insert 24fd907a0de46b7a\n"
    "artists trg_search_artist_update 1da4db89e9874aa3\n"
    "library trg_generation_library_delete 3790773b633fcf72\n"
    "library trg_generation_library_insert d351dc03cb2f147e\n"
    "library trg_generation_library_update d439201d3e122a66\n"
    "library_album_artists trg_library_album_artists_delete ea794398362c7389\n"
    "library_album_artists trg_library_album_artists_insert 4796098e5a56d433\n"
    "library_albums trg_artist_uses_albums_delete 883053d3f33165d\n"
    "library_albums trg_artist_uses_albums_insert 8ddcc0fb74a4aecf\n"
    "library_albums trg_artist_uses_albums_update d857a5c0dae04658\n"
    "library_albums trg_generation_library_albums_delete 8ea35f8226ae1c28\n"
    "library_albums trg_generation_library_albums_insert 345c5ad224639060\n"
    "library_albums trg_generation_library_albums_update 5b4bba8d1d15b744\n"
    "library_albums trg_library_albums_delete 6d5bc3bbd41f79c1\n"
    "library_albums trg_library_albums_insert 3218767df097fdf8\n"
    "library_albums trg_search_album_delete 691798cd47e00012\n"
    "library_albums trg_search_album_insert e67abaa5f0d1d494\n"
    "library_albums trg_search_album_update fbe308fb113ebf66\n"
    "library_albums trg_shape_library_albums_stamp b7361a8d70bf4a54\n"
    "library_artists trg_generation_library_artists_delete b0645ca0930bb538\n"
    "library_artists trg_generation_library_artists_insert ef281581d6da260\n"
    "library_artists trg_generation_library_artists_update ad40d4e76795074f\n"
    "library_artists trg_library_artists_delete 8a2942cf136b5826\n"
    "library_artists trg_library_artists_insert 8961af6e4336d6e3\n"
    "library_cache trg_generation_library_cache_delete 6b4609d97262a63c\n"
    "library_cache trg_generation_library_cache_insert 77dbf1dae64dd4bc\n"
    "library_cache trg_generation_library_cache_update 851a9d6551f331f7\n"
    "library_cache trg_search_cache_update daf3c8d91066ea46\n"
    "library_files trg_dir_totals_files_delete 4addd24bbc8cea49\n"
    "library_files trg_dir_totals_files_insert b13df8f5ba9e7d8f\n"
    "library_files trg_dir_totals_files_update bc010a22d6653e3f\n"
    "library_files trg_generation_library_files_delete b798566c53c0247e\n"
    "library_files trg_generation_library_files_insert d8c6bfee093e87ea\n"
    "library_files trg_generation_library_files_update 9535581133b826ed\n"
    "library_track_artists trg_artist_uses_credits_delete 4e74b646723e29d\n"
    "library_track_artists trg_artist_uses_credits_insert 3a76f3c96cff5b0a\n"
    "library_track_artists trg_artist_uses_credits_update d3c2c98eb50fde67\n"
    "library_track_artists trg_generation_library_track_artists_delete db443f003dc4a238\n"
    "library_track_artists trg_generation_library_track_artists_insert 6f20e958147a2720\n"
    "library_track_artists trg_generation_library_track_artists_update 251cb95766c56e70\n"
    "library_tracks trg_artist_uses_tracks_delete fbaa68526388bbfd\n"
    "library_tracks trg_artist_uses_tracks_insert f6cb3ff1e9c0e5bf\n"
    "library_tracks trg_artist_uses_tracks_update 4e842c52b9be7e0\n"
    "library_tracks trg_generation_library_tracks_delete 64f54fe5abba8ce8\n"
    "library_tracks trg_generation_library_tracks_insert d312edcf8dc4f230\n"
    "library_tracks trg_generation_library_tracks_update 66780b7c67a44933\n"
    "library_tracks trg_library_tracks_delete e3e1d6099d067af5\n"
    "library_tracks trg_library_tracks_insert 30e08311ba3e0143\n"
    "library_tracks trg_playlist_durations_track_gone 88fc91bfb5063a6a\n"
    "library_tracks trg_playlist_durations_track_measured a46b0fe494607c1e\n"
    // A first import inserts its tracks: this one follows a changed title
    // or artist into the queues, and has nothing to do for a new track.
    "library_tracks trg_queue_tracks_follow_track d74503f963b1e46c\n"
    "library_tracks trg_search_track_delete de0dd49afdd1dcc6\n"
    "library_tracks trg_search_track_insert 5027b39e500fc1fc\n"
    "library_tracks trg_search_track_update cf168a4681b8f555\n"
    "library_tracks trg_shape_library_tracks_update f00846f553313250\n";

TEST(TriggerWorkAside, TheTriggersOfTheTablesAFirstImportWritesAreTheOnesItsWriterStandsInFor) {
    SchemaDatabase db;
    std::ostringstream got;
    for (const auto& row : db.db().fetch_all(
             "SELECT tbl_name || ' ' || name AS name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name IN "
             "('artists', 'library', 'library_album_artists', 'library_albums', 'library_artists', 'library_cache', "
             "'library_files', 'library_track_artists', 'library_tracks', 'search_stale', 'catalogue_generation') "
             "ORDER BY tbl_name, name"))
        got << row.get_text("name") << ' ' << std::hex << digest(row.get_text("sql")) << '\n';
    // When this fails: read the changed trigger, make TriggerWorkAside
    // (repository/library/trigger_work_aside.hpp) and the writes that feed
    // it do the same work, check it with
    // FolderImport.AFirstImportWritesWhatItsTriggersWouldWithThemOff, then
    // put the new digest here.
    EXPECT_EQ(got.str(), kTriggers) << "a trigger of a table the first import writes changed";
}

}  // namespace
}  // namespace tavrelo::test
