#include "service/library/artist_split.hpp"

#include <gtest/gtest.h>

#include "service/library/catalogue_support.hpp"
#include "service/library/composer.hpp"

namespace lib = tavrelo::service::library;
using tavrelo::test::CatalogueDatabase;
using Names = std::vector<std::string>;

namespace {

TEST(SplitRules, ReloadBuildsTheMapAndReadersKeepTheirSnapshot) {
    CatalogueDatabase db;
    db.db().execute_script(
        "INSERT INTO artist_split_rules (name_key, name, decision, parts, source) VALUES "
        "('simon & garfunkel', '  Simon & Garfunkel ', 'whole', NULL, 'user'),"
        "('a & b', 'A & B', 'split', '[\"A\",\"B\"]', 'user'),"
        "('one', 'One', 'split', '[\"One\"]', 'user'),"
        "('bad', 'Bad', 'split', 'not json', 'user'),"
        "('maybe', 'Maybe', 'unknown', '[\"M\",\"B\"]', 'tag')");
    lib::replace_split_rules({});
    auto before = lib::split_rules_snapshot();
    lib::reload_split_rules(*db.pool());
    auto after = lib::split_rules_snapshot();
    EXPECT_TRUE(before->empty());
    ASSERT_EQ(after->size(), 2u);
    EXPECT_EQ(after->at("simon & garfunkel"), Names{"  Simon & Garfunkel "});
    EXPECT_EQ(after->at("a & b"), (Names{"A", "B"}));

    // An unreadable table empties the map.
    db.db().execute_script("DROP TABLE artist_split_rules");
    lib::reload_split_rules(*db.pool());
    EXPECT_TRUE(lib::split_rules_snapshot()->empty());
    EXPECT_EQ(after->size(), 2u);
}

TEST(ComposerImages, ArtistPortraitsWinAndEmptyPathsAreLeftOut) {
    CatalogueDatabase db;
    db.db().execute_script(
        "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
        "('a1', 'Bach', 'bach', 'Bach', '/img/artist_bach.jpg'), ('a2', 'Nobody', 'nobody', 'Nobody', '')");
    lib::upsert_composer_image(*db.pool(), "Bach", "/img/composer_bach.jpg");
    lib::upsert_composer_image(*db.pool(), "Ravel", "");
    lib::upsert_composer_image(*db.pool(), "Satie", "/img/old.jpg");
    lib::upsert_composer_image(*db.pool(), "SATIE!", "/img/satie.jpg");
    EXPECT_EQ(db.cli("SELECT name_key, image_url FROM composer_images WHERE name_key = 'satie'"),
              "satie|/img/satie.jpg\n");

    const auto index = lib::composer_image_index(*db.pool());
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("bach"), "/img/artist_bach.jpg");
    EXPECT_EQ(index.at("satie"), "/img/satie.jpg");
    EXPECT_FALSE(index.contains("ravel"));
    EXPECT_FALSE(index.contains("nobody"));
}

}  // namespace
