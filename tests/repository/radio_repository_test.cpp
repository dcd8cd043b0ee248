/*
 * Reads favourite radio stations back from a real database file, as a list for a profile and one
 * by one. The tests share no fixture: each creates its own database and inserts just the rows it
 * needs.
 */
#include "repository/radio_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repository/repository_support.hpp"

namespace repo = tavrelo::repository;
using tavrelo::test::SchemaDatabase;
using ::testing::ElementsAre;

namespace {

// Station 2 leads with position 0. The other three share position 1: 3 and 4 were added a day
// before 1, and their equal times leave the id to decide. Station 5 belongs to profile 2 and is
// left out.
TEST(RadioRepository, FavouritesByPositionThenAddedThenId) {
    SchemaDatabase db;
    db.exec(R"sql(
        INSERT INTO profil (id, name) VALUES (2, 'Autre');
        INSERT INTO radio_stations (id, profil_id, uuid, name, stream_url, position, created_at) VALUES
          (1, 1, NULL, 'Collée', 'http://s/1', 1, '2026-01-02 00:00:00'),
          (2, 1, 'u-2', 'Deux', 'http://s/2', 0, '2026-01-03 00:00:00'),
          (3, 1, 'u-3', 'Trois', 'http://s/3', 1, '2026-01-01 00:00:00'),
          (4, 1, 'u-4', 'Quatre', 'http://s/4', 1, '2026-01-01 00:00:00'),
          (5, 2, 'u-5', 'Ailleurs', 'http://s/5', 0, '2026-01-01 00:00:00');
    )sql");
    std::vector<std::int64_t> ids;
    const auto radios = repo::get_radios(db.db(), 1);
    for (const auto& r : radios) ids.push_back(r.id);
    EXPECT_THAT(ids, ElementsAre(2, 3, 4, 1));
}

TEST(RadioRepository, AStationAddedFromAnAddressReadsWithoutUuidAndEmptyTags) {
    SchemaDatabase db;
    // The columns left out take their defaults or NULL. Missing tags must read as empty text,
    // while a missing uuid or last_played_at stays absent.
    db.exec("INSERT INTO radio_stations (id, profil_id, name, stream_url, bitrate, reduced_quality) "
            "VALUES (7, 1, 'Collée', 'http://s/7', 128, 1)");
    const auto station = repo::get_radio_station(db.db(), 7);
    ASSERT_TRUE(station.has_value());
    EXPECT_FALSE(station->uuid.has_value());
    EXPECT_EQ(station->tags, "");
    EXPECT_EQ(station->bitrate, 128);
    EXPECT_TRUE(station->reduced_quality);
    EXPECT_EQ(station->position, 0);
    EXPECT_FALSE(station->last_played_at.has_value());
    // created_at is passed on as the database wrote it.
    EXPECT_EQ(db.cli("SELECT created_at FROM radio_stations WHERE id = 7"), station->created_at + "\n");
    EXPECT_FALSE(repo::get_radio_station(db.db(), 8).has_value());
}

}  // namespace
