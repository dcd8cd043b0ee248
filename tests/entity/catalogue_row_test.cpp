/*
 * Checks how rows of library tracks, artists and files are decoded into entities: which stored
 * types are accepted, what NULL becomes, and which values are refused. The rows come from SELECT
 * statements over literals, so no table is needed and each case chooses the exact type SQLite
 * hands over. track_select builds a full valid row in which a test replaces or drops single
 * columns, the fixture runs it, and the decoder's result or error is compared.
 */
#include "entity/catalogue_row.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/record/timestamp.hpp"
#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace db = tavrelo::helper::database;
namespace entity = tavrelo::entity;
using ::testing::HasSubstr;

namespace {

// Rows come from a real SQLite file, so that every value carries the
// storage class SQLite gives it.
class CatalogueRows : public ::testing::Test {
protected:
    db::Row row(const std::string& sql) { return pool->fetch_one(sql); }

    // The directory must be declared before the pool: members are initialised in this order and
    // the pool's path is built from it. Destruction runs in reverse, so the pool member is
    // released before the directory goes.
    tavrelo::test::TempDir dir;
    std::shared_ptr<db::Pool> pool = [this] {
        db::PoolOptions o;
        o.path = (dir / "rows.db").string();
        return db::Pool::open(o);
    }();
};

entity::Timestamp at(std::string_view text) { return *entity::record::parse_timestamp(text); }

// Every column of a library_tracks row, each overridable by name.
std::string track_select(const std::map<std::string, std::string>& overrides = {}) {
    // The values are SQL expressions, not plain data, so text needs its own quotes: '320' would be
    // text where 320 is an integer. An override whose name is not in this list has no effect.
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"id", "'t1'"}, {"library_id", "1"}, {"file_id", "'f1'"}, {"cache_id", "NULL"}, {"artist_id", "'a1'"},
        {"library_album_id", "NULL"}, {"title", "'Titre'"}, {"title_normalized", "'titre'"},
        {"track_number", "3"}, {"disc_number", "1"}, {"tags", "NULL"}, {"duration", "61.5"},
        {"bitrate", "320"}, {"sample_rate", "44100"}, {"play_count", "0"}, {"last_played_at", "NULL"},
        {"rating", "4.5"}, {"favorite", "0"}, {"created_at", "'2026-03-01 10:20:30'"},
        {"updated_at", "'2026-03-01 10:20:30'"}};
    std::string sql = "SELECT ";
    for (const auto& [name, value] : columns) {
        // "SELECT " is 7 characters long, so a longer text means a column is already there and a
        // separator is due. A left-out column takes that separator back, which works for those
        // after the first one, id.
        if (sql.size() > 7)
            sql += ", ";
        auto found = overrides.find(name);
        if (found == overrides.end())
            sql += value + " AS " + name;
        else if (!found->second.empty())
            sql += found->second + " AS " + name;
        else
            sql.resize(sql.size() - 2);  // an empty override leaves the column out
    }
    return sql;
}

TEST_F(CatalogueRows, ATrackRowReadsEveryKind) {
    const auto t = entity::decode_library_track_row(row(track_select()));
    EXPECT_EQ(t.id, "t1");
    EXPECT_EQ(t.library_id, 1);
    EXPECT_FALSE(t.cache_id.has_value());
    EXPECT_EQ(t.track_number, 3);
    EXPECT_EQ(t.duration, 61.5);
    EXPECT_EQ(t.rating, 4.5);
    EXPECT_FALSE(t.favorite);
    EXPECT_EQ(t.created_at, at("2026-03-01T10:20:30Z"));
}

// A date and time has no empty value to fall back on, so NULL in created_at is an error, as tested
// below.
TEST_F(CatalogueRows, NullInARequiredFieldReadsAsItsEmptyValueExceptADateTime) {
    const auto t = entity::decode_library_track_row(row(track_select(
        {{"title", "NULL"}, {"library_id", "NULL"}, {"disc_number", "NULL"}, {"play_count", "NULL"},
         {"favorite", "NULL"}})));
    EXPECT_EQ(t.title, "");
    EXPECT_EQ(t.library_id, 0);
    EXPECT_EQ(t.disc_number, 0);
    EXPECT_EQ(t.play_count, 0);
    EXPECT_FALSE(t.favorite);

    const auto a = entity::decode_library_artist_row(
        row("SELECT 'l' AS id, 1 AS library_id, 'a' AS artist_id, 0 AS total_albums, 0 AS total_tracks, "
            "NULL AS total_duration, NULL AS custom_image_url, NULL AS notes, '2026-03-01 10:20:30' AS created_at, "
            "'2026-03-01 10:20:30' AS updated_at"));
    EXPECT_EQ(a.total_duration, 0.0);
}

TEST_F(CatalogueRows, DateTimesReadFromEveryStoredForm) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // The storage class decides the reading: text is parsed, with UTC assumed when no zone is
    // given; an integer is Unix seconds; a real is a Julian day, where 2440587.5 is the Unix
    // epoch. A double of that size moves in steps of about 40 microseconds, so the julianday case
    // yields a whole second only if the result is rounded.
    const std::vector<Case> cases = {
        {"'2026-03-01 10:20:30'", "2026-03-01T10:20:30Z"},
        {"'2026-03-01T10:20:30+02:00'", "2026-03-01T08:20:30Z"},
        {"'2026-03-01T10:20:30Z'", "2026-03-01T10:20:30Z"},
        {"'2026-03-01 10:20:30.125'", "2026-03-01T10:20:30.125Z"},
        {"'2026-03-01 10:20'", "2026-03-01T10:20:00Z"},
        {"0", "1970-01-01T00:00:00Z"},
        {"1772360430", "2026-03-01T10:20:30Z"},
        {"2440587.5", "1970-01-01T00:00:00Z"},
        {"julianday('2026-03-01 10:20:30')", "2026-03-01T10:20:30Z"},
    };
    for (const auto& c : cases) {
        const auto t = entity::decode_library_track_row(row(track_select({{"created_at", c.stored}})));
        EXPECT_EQ(entity::record::format_timestamp(t.created_at), c.expected) << c.stored;
    }
}

TEST_F(CatalogueRows, BadValuesFailNamingTheirColumn) {
    struct Case {
        std::string column;
        std::string stored;  // "" leaves the column out
        std::string message;
    };
    // 2147483648 and -2147483649 lie one past each end of a 32-bit integer and must fail rather
    // than wrap. No type is converted to suit the field: the real 1.0 is refused for an integer,
    // and the integer 4 for a real.
    const std::vector<Case> cases = {
        {"created_at", "NULL", "created_at"},
        {"created_at", "'hier'", "created_at"},
        {"track_number", "2147483648", "track_number"},
        {"track_number", "-2147483649", "track_number"},
        {"bitrate", "'320'", "bitrate"},           // text where an integer goes
        {"rating", "4", "rating"},                 // an integer is no real
        {"title", "x'00ff'", "title"},             // a BLOB anywhere
        {"library_id", "1.0", "library_id"},
        {"tags", "", "no column found for name: tags"},
    };
    for (const auto& c : cases) {
        try {
            entity::decode_library_track_row(row(track_select({{c.column, c.stored}})));
            // Reached only when decoding did not throw; without it a wrongly accepted value would
            // pass unnoticed.
            ADD_FAILURE() << c.column << " = " << c.stored << " was read";
        } catch (const db::DatabaseError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.column << " = " << c.stored;
        }
    }
    // The limits themselves fit.
    EXPECT_EQ(entity::decode_library_track_row(row(track_select({{"track_number", "2147483647"}}))).track_number,
              2147483647);
    // The literal 2147483648 does not fit a 32-bit int, so it has a wider type and the minus gives
    // the exact lower limit without overflow.
    EXPECT_EQ(entity::decode_library_track_row(row(track_select({{"track_number", "-2147483648"}}))).track_number,
              -2147483648);
}

TEST_F(CatalogueRows, AFileRowTakesNullExtensionAsEmptyAndItsStampAsText) {
    // The column, not the number, decides the meaning: modified_at stays the text it was cast to,
    // while the integer 0 in updated_at becomes the start of 1970. The optional last_verified_at
    // keeps NULL as no value, where the required extension turns it into an empty string.
    const auto f = entity::decode_library_file_row(
        row("SELECT 'f' AS id, 1 AS library_id, NULL AS library_dir_id, NULL AS cache_id, '/a.flac' AS path, "
            "'a.flac' AS filename, NULL AS extension, 10 AS size, NULL AS file_hash, "
            "CAST(1767225600 AS TEXT) AS modified_at, 'indexed' AS status, 1 AS is_available, "
            "NULL AS error_message, '2026-03-01 10:20:30' AS created_at, 0 AS updated_at, "
            "NULL AS last_verified_at"));
    EXPECT_EQ(f.extension, "");
    EXPECT_EQ(f.modified_at, "1767225600");
    EXPECT_TRUE(f.is_available);
    EXPECT_EQ(f.updated_at, at("1970-01-01T00:00:00Z"));
    EXPECT_FALSE(f.last_verified_at.has_value());
}

}  // namespace
