// The selective reads of the browsing commands reach their rows through an
// index: on a 100,000-track library a full scan of the track, file or cache
// table would turn a one-row answer into a quarter of a second.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::test {
namespace {

// Tables that grow with the catalogue.
const std::set<std::string> kLargeTables = {"library_tracks", "library_files", "library_cache", "library_albums",
                                            "library_artists", "library_track_artists", "artists"};

// The SQL texts of every statement prepared on `db` (the connection's
// statement cache), SELECTs only.
std::vector<std::string> prepared_selects(sqlite3* db) {
    std::vector<std::string> out;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st)) {
        if (sqlite3_stmt_readonly(st) == 0) continue;
        const char* text = sqlite3_sql(st);
        if (text != nullptr) out.emplace_back(text);
    }
    return out;
}

// The tables of `sql` by the names its plan shows: their aliases, or their
// own names where they have none.
std::map<std::string, std::string> tables_by_plan_name(const std::string& sql) {
    static const std::set<std::string> kNotAliases = {"WHERE", "JOIN",  "LEFT", "INNER", "CROSS", "ON",     "USING",
                                                      "ORDER", "GROUP", "LIMIT", "UNION", "NATURAL", "INDEXED", "NOT"};
    static const std::regex kFrom(R"(\b(?:FROM|JOIN)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)", std::regex::icase);
    std::map<std::string, std::string> names;
    for (std::sregex_iterator it(sql.begin(), sql.end(), kFrom), end; it != end; ++it) {
        const std::string table = (*it)[1];
        std::string alias = (*it)[2];
        std::string upper = alias;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names[(alias.empty() || kNotAliases.count(upper)) ? table : alias] = table;
    }
    return names;
}

// The plan lines of `sql` that read a large table whole.
std::vector<std::string> full_scans(sqlite3* db, const std::string& sql) {
    const auto names = tables_by_plan_name(sql);
    std::vector<std::string> scans;
    sqlite3_stmt* st = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(db, explain.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql;
        return scans;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        if (detail.rfind("SCAN ", 0) != 0) continue;
        const std::string name = detail.substr(5, detail.find(' ', 5) - 5);
        const auto table = names.find(name);
        if (kLargeTables.count(table != names.end() ? table->second : name)) scans.push_back(detail);
    }
    sqlite3_finalize(st);
    return scans;
}

class QueryPlanTest : public BrowseTest {};

TEST_F(QueryPlanTest, SelectiveReadsSearchAnIndexOnTheirKey) {
    // The database as the program has it after its start.
    repository::schema::create_startup_indexes(pool());
    library(1);
    artist("ar", "Ar");
    album("al", "Album", "ar");
    sql("INSERT INTO library_dirs (id, library_id, path, name, total_files, total_size, created_at) VALUES "
        "('d', 1, '/m', 'm', 0, 0, '2026-01-01 00:00:00')");
    for (const char* id : {"t1", "t2", "t3"}) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.artist_id = "ar";
        t.album_id = "al";
        t.path = std::string("/m/") + id + ".flac";
        track(t);
    }
    sql("UPDATE library_files SET library_dir_id = 'd'");

    const struct {
        const char* command;
        const char* args;
    } reads[] = {
        {"get_track", R"({"libraryTrackId":"t1"})"},
        {"get_album", R"({"libraryAlbumId":"al"})"},
        {"get_tracks_by_album", R"({"libraryId":1,"libraryAlbumId":"al"})"},
        {"get_tracks_by_dir", R"({"libraryId":1,"dirId":"d"})"},
        {"get_track_locations", R"({"paths":["/m/t1.flac","/m/t2.flac"]})"},
        {"get_library_dirs", R"({"libraryId":1})"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.command);
        ok(read.command, read.args);
    }
    // The statements stay prepared in the connections' caches; the idle
    // connections come back first, fresh ones have nothing to show.
    std::vector<helper::database::PooledConnection> connections;
    std::set<std::string> selects;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(pool().acquire());
        for (auto& text : prepared_selects(connections.back()->raw())) selects.insert(std::move(text));
    }
    ASSERT_GE(selects.size(), std::size(reads));
    // The check itself sees a scan behind an alias.
    ASSERT_FALSE(full_scans(connections.front()->raw(), "SELECT 1 FROM library_tracks lt WHERE lt.title = 'x'").empty());
    for (const auto& text : selects) {
        const auto scans = full_scans(connections.front()->raw(), text);
        EXPECT_TRUE(scans.empty()) << scans.front() << "\n" << text;
    }
}

}  // namespace
}  // namespace tavrelo::test
