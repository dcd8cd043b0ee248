/*
 * Tests the two writes that store a refreshed feed: merging a parsed episode into the table, and
 * giving episodes their readable local paths. The merge is keyed by podcast and guid, and must
 * tell apart what the feed owns from what the listener, the player or another source added later.
 * Path assignment takes the naming function as an argument and settles name clashes itself.
 * XDG_DATA_HOME points to a temporary folder for the duration of each test.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "core/podcast/feed.hpp"
#include "core/podcast/podcast_files.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/repository_support.hpp"
#include "support/scoped_env.hpp"

namespace repo = tavrelo::repository;
namespace pc = tavrelo::core::podcast;
using tavrelo::test::SchemaDatabase;

namespace {

// Builds the least a feed item needs; the optional fields stay unset. The audio address is made
// from e.guid because the parameter has been moved from by then: the guid "g" gives a file named
// g.mp3.
pc::ParsedEpisode episode(std::string guid, std::string title) {
    pc::ParsedEpisode e;
    e.guid = std::move(guid);
    e.title = std::move(title);
    e.audio_url = "https://a/" + e.guid + ".mp3";
    return e;
}

class PodcastStore : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'https://127.0.0.1/f', 'Alpha'),"
                " (2, 1, 'https://127.0.0.2/f', 'Beta')");
    }
    // Runs the merge inside a transaction and hands it the transaction's connection, so an
    // exception in the merge doesn't leave half of it behind.
    void upsert(std::int64_t podcast, const pc::ParsedEpisode& e, bool is_new) {
        db.db().transaction([&](tavrelo::helper::database::Connection& tx) { repo::upsert_episodes(tx, podcast, e, is_new); });
    }

    // Members are initialised in the order they are declared, so data has to stand before env,
    // which reads its path.
    tavrelo::test::TempDir data;
    tavrelo::test::ScopedEnv env{{{"XDG_DATA_HOME", data.path().string()}}};
    SchemaDatabase db;
};

// The second item has the same guid but only a title and an audio address. The title is replaced,
// while the known date and duration survive their absence. Description and season follow the feed
// and become NULL. The new flag keeps its first value, although the second call passes false.
TEST_F(PodcastStore, AMergeKeepsWhatTheListenerAndThePlayerAttached) {
    auto e = episode("g", "Titre");
    e.published_at = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + std::chrono::hours(8);
    e.duration = 600;
    e.description = "<p>d</p>";
    e.season = 2;
    upsert(1, e, true);
    // There is only one row at this point, so the update needs no WHERE. It sets what the listener
    // and the player would have written, and the merge must leave all of it alone.
    db.exec("UPDATE podcast_episodes SET played = 1, played_at = '2026-06-02 00:00:00', position = 30, "
            "file_path = '/f.mp3', local_path = '/l.mp3'");
    auto changed = episode("g", "Nouveau titre");  // no date, duration, description nor season any more
    upsert(1, changed, false);
    EXPECT_EQ(db.cli("SELECT title, published_at, duration, description IS NULL, season IS NULL, is_new, played, "
                     "played_at, position, file_path, local_path FROM podcast_episodes"),
              "Nouveau titre|2026-06-01 08:00:00|600|1|1|1|1|2026-06-02 00:00:00|30.0|/f.mp3|/l.mp3\n");
    // The same guid in another podcast is another episode; an insert with
    // the flag false is not new.
    upsert(2, changed, false);
    EXPECT_EQ(db.cli("SELECT podcast_id, is_new FROM podcast_episodes ORDER BY podcast_id"), "1|1\n2|0\n");
}

TEST_F(PodcastStore, ChaptersFoundElsewhereStayWhileTheAddressStays) {
    const std::optional<std::string> none;
    const std::string a = "https://a/c.json", b = "https://b/c.json";
    // One merge over a stored row: the chapters address and list before, the address and list the
    // feed item brings, and the chapters column expected after.
    struct Case {
        std::optional<std::string> stored_url;
        const char* stored;
        std::optional<std::string> item_url;
        bool item_has_list;
        const char* expected;
    };
    // A list in the item always replaces the stored one. Without it, the stored list stays only if
    // the address is unchanged, and a changed, added or removed address sets it to NULL. No
    // address before and after counts as unchanged, which a plain SQL "=" on two NULLs would not
    // report.
    const Case cases[] = {
        {a, "[]", a, false, "[]"},
        {a, "[]", b, false, "(null)"},
        {a, "[]", none, false, "(null)"},
        {none, "[]", a, false, "(null)"},
        {none, "[]", none, false, "[]"},
        {a, "[]", a, true, "2|Un||90.5|https://x/"},
    };
    for (const auto& c : cases) {
        db.exec("DELETE FROM podcast_episodes");
        auto e = episode("g", "T");
        e.chapters_url = c.stored_url;
        upsert(1, e, false);
        // Writes the list straight into the table, as if it had been found outside the feed. The
        // empty array is enough, since the read below can tell it from NULL.
        db.db().execute("UPDATE podcast_episodes SET chapters = ?", {std::string(c.stored)});
        e.chapters_url = c.item_url;
        if (c.item_has_list) e.chapters = {{0.0, "Un", std::nullopt}, {90.5, "Deux", std::string("https://x/")}};
        upsert(1, e, false);
        // A stored list is checked through SQLite's JSON functions, so the test doesn't depend on
        // how the JSON text is laid out. The first chapter has no link, which prints as the empty
        // field in the expected line.
        const char* read = c.item_has_list
                               ? "SELECT json_array_length(chapters), json_extract(chapters, '$[0].title'), "
                                 "json_extract(chapters, '$[0].url'), json_extract(chapters, '$[1].start'), "
                                 "json_extract(chapters, '$[1].url') FROM podcast_episodes"
                               : "SELECT COALESCE(chapters, '(null)') FROM podcast_episodes";
        EXPECT_EQ(db.cli(read), std::string(c.expected) + "\n")
            << c.stored_url.value_or("-") << " -> " << c.item_url.value_or("-");
    }
    // An empty list is stored as NULL on insert.
    db.exec("DELETE FROM podcast_episodes");
    upsert(1, episode("h", "T"), false);
    EXPECT_EQ(db.cli("SELECT chapters IS NULL FROM podcast_episodes"), "1\n");
}

TEST_F(PodcastStore, ReadablePathsAreGivenOnceAndNeverTwiceIgnoringCase) {
    // Beta already holds the plain name Alpha's first episode would get, in other letters.
    const auto taken = pc::episode_file_name("Alpha", std::nullopt, "Un", "https://a/1.mp3", std::nullopt, std::nullopt);
    std::string upper = taken.string();
    // The cast matters because toupper is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    db.db().execute("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, local_path) "
                    "VALUES (1, 2, 'x', 'X', 'u', ?)",
                    {upper});
    // The rows with ids 4 and 5 want the same dated name. The lower id gets the plain one and the
    // other has its id added, as in "Deux (5)". Episode 9 has no date in its name and clashes with
    // Beta's path in capitals, so it becomes "Un (9)".
    db.exec("INSERT INTO podcast_episodes (id, podcast_id, guid, title, published_at, audio_url) VALUES "
            "(5, 1, 'd1', 'Deux', '2026-01-02 00:00:00', 'https://127.0.0.1/2.mp3'),"
            "(4, 1, 'd2', 'Deux', '2026-01-02 00:00:00', 'https://127.0.0.1/3.mp3'),"
            "(9, 1, 'u', 'Un', NULL, 'https://127.0.0.1/1.mp3')");
    repo::assign_episode_local_paths(db.db(), 1, tavrelo::core::podcast::episode_file_name);
    const auto show = (pc::podcasts_dir() / "Alpha").string();
    EXPECT_EQ(db.cli("SELECT id, local_path FROM podcast_episodes WHERE podcast_id = 1 ORDER BY id"),
              "4|" + show + "/2026-01-02 Deux.mp3\n5|" + show + "/2026-01-02 Deux (5).mp3\n9|" + show +
                  "/Un (9).mp3\n");
    // Given once: a changed title keeps its path, a second call writes nothing.
    db.exec("UPDATE podcast_episodes SET title = 'Autre' WHERE id = 4");
    repo::assign_episode_local_paths(db.db(), 1, tavrelo::core::podcast::episode_file_name);
    EXPECT_EQ(db.cli("SELECT local_path FROM podcast_episodes WHERE id = 4"), show + "/2026-01-02 Deux.mp3\n");

    // A show folder beyond ASCII: a taken path in it, in capitals of its
    // own, is seen; the same name in another folder is not.
    db.exec("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (3, 1, 'https://127.0.0.3/f', 'Écoute')");
    const std::string ecoute = (pc::podcasts_dir() / "ÉCOUTE").string();
    const std::string other = (pc::podcasts_dir() / "Écoutes").string();
    // Both taken paths belong to podcast 2, so clashes are looked for beyond the podcast being
    // named. "Écoutes" begins with "Écoute", so comparing only the start of the folder would
    // wrongly make episode 31 "Deux (31)".
    db.db().execute("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, local_path) VALUES "
                    "(20, 2, 'y', 'Y', 'u', ?), (21, 2, 'z', 'Z', 'u', ?)",
                    {ecoute + "/UN.MP3", other + "/Deux.mp3"});
    db.exec("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url) VALUES "
            "(30, 3, 'u', 'Un', 'https://127.0.0.1/1.mp3'), (31, 3, 'd', 'Deux', 'https://127.0.0.1/2.mp3')");
    repo::assign_episode_local_paths(db.db(), 3, tavrelo::core::podcast::episode_file_name);
    const auto folder = (pc::podcasts_dir() / "Écoute").string();
    EXPECT_EQ(db.cli("SELECT id, local_path FROM podcast_episodes WHERE podcast_id = 3 ORDER BY id"),
              "30|" + folder + "/Un (30).mp3\n31|" + folder + "/Deux.mp3\n");
}

}  // namespace
