/*
 * Builds a SELECT or a COUNT from compiled SQL fragments and runs it on the pool. The placeholders
 * are positional, so the bound values are gathered in the order in which the fragments are joined:
 * playlist id, condition, source, then order. The kept count sits on top of the plain count: it
 * looks for a stored number first, and parses and counts the rules when none fits. Lowering text
 * inside SQL relies on a function that a hook, added while the globals are set up, registers on
 * connections.
 */
#include "repository/smart_playlist/engine.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "repository/smart_playlist/rules.hpp"
#include "entity/record/record.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/connection_hooks.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::repository::smart_playlist {

namespace db = helper::database;

namespace {

void unicode_lower_sql(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text call may first turn a number or UTF-16 text into UTF-8; the size call after it
    // gives the length of that form in bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    // The buffer is reused by later calls on the same thread, which spares an allocation per row.
    // That is why the result is handed over as SQLITE_TRANSIENT: SQLite copies the bytes before
    // the next call overwrites them.
    thread_local std::string lowered;
    helper::string::to_lower_full_into(std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(size)),
                                       lowered);
    sqlite3_result_text(context, lowered.data(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
}

// The first placeholder of the statement is here, so the playlist id must be the first value
// bound. A track without a duration of its own takes the one of lc, and a missing play count reads
// as 0.
constexpr std::string_view kSelectColumns =
    "SELECT 0 AS playlist_item_id, ? AS playlist_id, 0 AS sort_index, lt.id AS library_track_id, lt.title AS title, "
    "COALESCE(lt.duration, lc.duration) AS duration, COALESCE(lt.play_count, 0) AS play_count, "
    "lt.track_number AS track_number, lt.disc_number AS disc_number, la.id AS album_id, la.title AS album_title, "
    "a.id AS artist_id, a.name AS artist_name, lf.path AS path, lc.thumbnail_path AS thumbnail_path";

// Begins with AND, so it must follow a finished condition. A library without a server reads as
// server 0, which is how source 0 selects the local ones.
constexpr std::string_view kSourceFilter =
    " AND lt.library_id IN (SELECT id FROM library WHERE COALESCE(server_id, 0) = ?)";

// Adds at the end without clearing, so that the parameters of several fragments can follow each
// other in one list. What is not a string must be a double, or std::get throws.
void append(std::vector<db::Value>& out, const std::vector<SqlParam>& params) {
    for (const SqlParam& p : params) {
        if (const auto* text = std::get_if<std::string>(&p)) out.emplace_back(*text);
        else out.emplace_back(std::get<double>(p));
    }
}

// Every connection of the process gets the function, whichever pool opens
// it (the application's, a tool's, a test's): a statement of the engine
// must never meet a connection without it.
[[maybe_unused]] const bool kLowerFunctionHooked = (helper::database::add_connection_hook(register_sql_functions), true);

}  // namespace

void register_sql_functions(db::Connection& connection) {
    // SQLITE_DETERMINISTIC promises that equal input gives equal output, which lets SQLite compute
    // a call on a constant once. A lowering that depended on changing state would break that
    // promise.
    const int rc = sqlite3_create_function_v2(connection.raw(), std::string(kLowerFunction).c_str(), 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              unicode_lower_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw db::DatabaseError(sqlite3_errmsg(connection.raw()), rc);
}

std::vector<entity::PlaylistTrack> run_smart_playlist_query(db::Pool& pool, const entity::SmartRules& rules,
                                                            std::int64_t playlist_id,
                                                            std::optional<std::int64_t> source) {
    const CompiledSql condition = compile_smart_rules(rules);
    const CompiledSql tail = compile_smart_order(rules);
    // A count that is null, 0 or negative is no limit of its own: count 20 adds nothing here,
    // while count 0 ends the statement with LIMIT 5000.
    const bool own_count = rules.limit && rules.limit->count && *rules.limit->count > 0;
    // The parentheses hold an OR of the condition together. Without them, "a OR b AND source"
    // would apply the source to b alone.
    std::string sql = std::string(kSelectColumns) + "\n" + std::string(kTrackJoin) + "\nWHERE (" + condition.sql + ")";
    if (source) sql += kSourceFilter;
    sql += tail.sql;
    if (!own_count) sql += " LIMIT " + std::to_string(kDefaultRowCap);
    // With playlist 7, one condition parameter "rock" and source 0, the values are 7, "rock", 0,
    // then those of the order. Moving one of these steps without its fragment above would bind
    // values to the wrong placeholders.
    std::vector<db::Value> values{playlist_id};
    append(values, condition.params);
    if (source) values.emplace_back(*source);
    append(values, tail.params);
    try {
        // Up to thousands of rows: read by position straight from the
        // statement, not through a Row per track.
        auto conn = pool.acquire();
        return entity::record::select_records<entity::PlaylistTrack>(*conn, sql, values);
    } catch (const db::DatabaseError& e) {
        // The compile calls stand outside the try, so a RuleError from them reaches the caller
        // without this prefix.
        throw RuleError(std::string("Évaluation des règles : ") + e.what());
    }
}

std::int64_t count_smart_playlist_tracks(db::Pool& pool, const entity::SmartRules& rules,
                                         std::optional<std::int64_t> source) {
    const CompiledSql condition = compile_smart_rules(rules, RuleUse::count);
    std::string sql = "SELECT COUNT(*) AS n\n" + std::string(kTrackJoin) + "\nWHERE (" + condition.sql + ")";
    if (source) sql += kSourceFilter;
    std::vector<db::Value> values;
    append(values, condition.params);
    if (source) values.emplace_back(*source);
    try {
        // An aggregate without GROUP BY gives one row even when nothing matches, so an empty
        // selection reads as 0.
        return pool.fetch_one(sql, values).get_int("n");
    } catch (const db::DatabaseError& e) {
        throw RuleError(std::string("Comptage : ") + e.what());
    }
}

std::int64_t kept_smart_playlist_count(db::Pool& pool, std::int64_t playlist_id, const std::string& rules_text,
                                       std::optional<std::int64_t> source) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The generation is read before counting: a change made meanwhile
    // leaves the count behind it, to be made again next time.
    const db::Row state = pool.fetch_one(
        "SELECT g.n AS generation, c.track_count AS track_count, c.counted_at AS counted_at\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN smart_playlist_counts c ON c.playlist_id = ?1 AND c.rules = ?2 AND c.source_id IS ?3\n"
        "  AND c.generation = g.n\n"
        "WHERE g.id = 1",
        db::params(playlist_id, rules_text, source));
    // "In the last N days" moves with the clock: such a count is kept for a
    // minute at most.
    const bool moves_with_time = rules_text.find("in_last\"") != std::string::npos;
    // The left join returns the generation even when no stored row fits; track_count is then null
    // and the count is made. For rules that move with the clock, a count made at second 1000 is
    // still returned at 1059 and made again at 1060.
    if (const auto kept = state.get_opt_int("track_count"))
        if (!moves_with_time || now - state.get_int("counted_at") < kTimeRelativeCountSeconds) return *kept;
    // Outside the try below, so rules that cannot be read or counted fail the call, while a
    // failure to store the number does not.
    const std::int64_t count = count_smart_playlist_tracks(pool, parse_smart_rules(rules_text), source);
    try {
        // The conflict on playlist_id keeps one row per playlist: a count for another source or
        // rules text replaces the last one, so asking for two sources in turn counts each time.
        pool.execute(
            "INSERT INTO smart_playlist_counts (playlist_id, rules, source_id, generation, counted_at, track_count)\n"
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
            "ON CONFLICT (playlist_id) DO UPDATE SET rules = excluded.rules, source_id = excluded.source_id,\n"
            "  generation = excluded.generation, counted_at = excluded.counted_at, track_count = excluded.track_count",
            db::params(playlist_id, rules_text, source, state.get_int("generation"), now, count));
    } catch (const db::DatabaseError&) {
        // A busy database keeps the count unsaved; it is made again next time.
    }
    return count;
}

}  // namespace tavrelo::repository::smart_playlist
