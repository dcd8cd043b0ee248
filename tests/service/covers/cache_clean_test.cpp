/*
 * Checks the cleaning of the image cache, which deletes old pictures no row refers to and shrinks
 * oversized ones that are still in use. Each test fills the database with references in various
 * spellings, lays out files of chosen age and size, and compares the returned report with what is
 * left on disk. File age, folder and reference decide together, so the files to keep each differ
 * from a deletable one in some respect. The last test covers the refusal to clean when no
 * reference can be read at all.
 */
#include "service/covers/cache_clean.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/database/sqlite.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace covers = tavrelo::service::covers;
using tavrelo::test::TempDir;

namespace {

class CacheClean : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
    }
    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(dir / "t.db", s); }
    // A file of `bytes` in the cache, written `age` ago.
    fs::path file(const std::string& relative, std::chrono::minutes age, const std::string& bytes = "x") {
        // An existing file keeps its bytes and only has its time changed, which is how big.jpg is
        // aged below. The time is set last because writing the file would make it recent again.
        const auto p = root / relative;
        fs::create_directories(p.parent_path());
        if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << bytes;
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    }
    TempDir dir;
    fs::path root = dir / "covers";
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
};

TEST_F(CacheClean, RemovesUnreferencedOldFilesAndLightensReferencedOnes) {
    using namespace std::chrono_literals;
    // The references come as a Windows path in capitals, a full path of this cache, a path in an
    // unrelated folder and a bare file name. Only the last part in lower case counts: ABC.JPG
    // keeps abc.jpg in full, 1x and mini, and ABC.jpg in 2x.
    ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                  "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
                  "('ar', 'A', 'a', 'A', '/somewhere/else/artist_a.jpg');"
                  "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) VALUES "
                  "('x', 1, 'ar', 'X', 'x', 'C:\\cache\\covers\\albums\\full\\ABC.JPG'),"
                  "('y', 1, 'ar', 'Y', 'y', '" + (root / "albums" / "full" / "big.jpg").string() + "'),"
                  "('z', 1, 'ar', 'Z', 'z', NULL);"
                  "INSERT INTO composer_images (name_key, image_url) VALUES ('c', 'composer_c.jpg'), ('d', '');"),
              "");
    const auto big = root / "albums" / "full" / "big.jpg";
    fs::create_directories(big.parent_path());
    ASSERT_TRUE(tavrelo::test::make_picture(dir / "big.png", 2000, 1000));
    // PNG bytes under a .jpg name, large enough at 2000 by 1000 to be shrunk.
    fs::copy_file(dir / "big.png", big);
    const auto big_size = fs::file_size(big);
    file("albums/full/big.jpg", 120min);
    const std::string small_picture(1000, 's');
    // Reasons to stay differ along the list: the abc, artist_a and composer_c files are
    // referenced, recent.jpg is too young, flou and podcasts are not cleaned, and deeper/stray.jpg
    // lies one level below the folders that are.
    const auto kept = {file("albums/full/abc.jpg", 120min, small_picture), file("albums/1x/abc.jpg", 120min),
                       file("albums/mini/abc.jpg", 120min),
                       file("albums/2x/ABC.jpg", 120min, std::string(700'000, 'n')),
                       file("artists/full/artist_a.jpg", 120min), file("artists/2x/composer_c.jpg", 120min),
                       file("artists/full/recent.jpg", 10min), file("flou/old.jpg", 120min),
                       file("podcasts/full/p.jpg", 120min), file("albums/full/deeper/stray.jpg", 120min)};
    // Three unreferenced files of 5, 3 and 4 bytes, the 12 expected in the report. Two are 61
    // minutes old while the surviving recent.jpg is 10, so the age limit lies between those
    // values.
    const auto stray = file("albums/full/stray.jpg", 120min, "12345");
    const auto stray2 = file("artists/1x/gone.jpg", 61min, "123");
    const auto stray3 = file("albums/mini/gone.jpg", 61min, "1234");
    // No row refers to this link, yet both it and the database it points to must survive.
    fs::create_symlink(dir / "t.db", root / "albums" / "full" / "link.jpg");

    const auto report = covers::clean_image_cache(*pool, root);
    EXPECT_EQ(report.supprimes, 3u);
    EXPECT_EQ(report.alleges, 1u);
    // Freed bytes are the deleted files plus what big.jpg lost by being shrunk.
    EXPECT_EQ(report.liberes, 12u + (big_size - fs::file_size(big)));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_FALSE(fs::exists(stray2));
    EXPECT_FALSE(fs::exists(stray3));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(root / "albums" / "full" / "link.jpg"));
    EXPECT_TRUE(fs::exists(dir / "t.db"));
    // From 2000 by 1000 to 1500 by 750, so the proportions are kept.
    EXPECT_EQ(tavrelo::test::identify(big), "1500 750 srgb 88");
    EXPECT_EQ(tavrelo::test::file_bytes(root / "albums" / "full" / "abc.jpg").size(), small_picture.size());
    // Large but in 2x, so it keeps its size; the shrinking is seen on albums/full.
    EXPECT_EQ(fs::file_size(root / "albums" / "2x" / "ABC.jpg"), 700'000u);
    // The database is only read.
    EXPECT_EQ(sql("SELECT count(*) FROM library_albums WHERE cover_url IS NOT NULL"), "2\n");

    // A second run finds nothing more; without a cache there is nothing to do.
    const auto again = covers::clean_image_cache(*pool, root);
    // Also shows that big.jpg, once shrunk, is not processed again.
    EXPECT_EQ(again.supprimes + again.alleges, 0u);
    const auto none = covers::clean_image_cache(*pool, dir / "no-cache");
    EXPECT_EQ(none.supprimes + none.alleges + none.liberes, 0u);
}

// With no usable reference, every old file would look unreferenced and the whole cache would go.
// The pass throws before deleting anything.
TEST_F(CacheClean, RefusesWhenNothingIsReferenced) {
    using namespace std::chrono_literals;
    // The album does have a cover_url, but a path ending in ".." yields no file name, so a check
    // for non-NULL values alone would not be enough.
    ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                  "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES ('ar', 'A', 'a', 'A', NULL);"
                  "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) VALUES "
                  "('x', 1, 'ar', 'X', 'x', 'C:\\dir\\..');"),
              "");
    const auto stray = file("albums/full/stray.jpg", 120min);
    try {
        covers::clean_image_cache(*pool, root);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Aucune image référencée : nettoyage annulé par prudence");
    }
    EXPECT_TRUE(fs::exists(stray));
    // Both kinds of slash separate the parts, accented capitals are lowered too, and a trailing
    // slash is ignored.
    EXPECT_EQ(covers::reference_key("D:\\Cache\\Full\\ÉTÉ.JPG"), "été.jpg");
    EXPECT_EQ(covers::reference_key("a/b/"), "b");
    EXPECT_EQ(covers::reference_key(""), std::nullopt);
}

}  // namespace
