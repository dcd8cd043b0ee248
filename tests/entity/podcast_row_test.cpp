/*
 * Checks the podcast records against exact JSON text, reads stored chapter lists back and measures
 * downloaded files on disk. The writing tests fix key order and number form, while the reading
 * tests show which variations are accepted and which are refused with a RecordError.
 */
#include "entity/podcast_row.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;
using ::testing::HasSubstr;

namespace {

TEST(PodcastPayloads, APodcastIsWrittenWithItsSixteenKeysInOrder) {
    entity::Podcast p;
    p.id = 4;
    p.feed_url = "https://a/feed";
    p.title = "Alpha";
    p.author = "Ann";
    p.auto_download = true;
    p.episode_count = 3;
    p.unplayed_count = 2;
    p.new_count = 1;
    p.latest_at = "2026-03-02 10:00:00";
    p.created_at = "2026-01-01 00:00:00";
    // The counts are set to 3, 2 and 1 so that two swapped fields would show.
    EXPECT_EQ(record::to_json_text(p),
              R"({"id":4,"feed_url":"https://a/feed","title":"Alpha","author":"Ann","description":null,)"
              R"("image_url":null,"cover_path":null,"link":null,"checked_at":null,"auto_download":true,)"
              R"("pinned":false,"episode_count":3,"unplayed_count":2,"new_count":1,)"
              R"("latest_at":"2026-03-02 10:00:00","created_at":"2026-01-01 00:00:00"})");
}

TEST(PodcastPayloads, EpisodesWriteTheirPositionAsARealAndTheListFormsAddTheirKeys) {
    entity::PodcastEpisode e;
    e.id = 11;
    e.podcast_id = 4;
    e.title = "A2";
    e.audio_url = "https://a/2.mp3";
    e.duration = 600;
    e.is_new = true;
    // The braces are left out so that the same keys can stand alone or be followed by the extra
    // ones of the list form. The position was not set and is written as 0.0, not 0.
    const std::string episode_keys =
        R"("id":11,"podcast_id":4,"title":"A2","summary":null,"description":null,"published_at":null,)"
        R"("duration":600,"audio_url":"https://a/2.mp3","audio_type":null,"audio_size":null,"image_url":null,)"
        R"("season":null,"episode":null,"file_path":null,"position":0.0,"played":false,"is_new":true,"path":"")";
    EXPECT_EQ(record::to_json_text(e), "{" + episode_keys + "}");

    entity::LatestEpisode l;
    l.id = 11;
    l.podcast_id = 4;
    l.title = "A2";
    l.audio_url = "https://a/2.mp3";
    l.duration = 600;
    l.is_new = true;
    l.podcast_title = "Alpha";
    l.new_count = 2;
    // The added keys come after those of the episode, whose order stays the same.
    EXPECT_EQ(record::to_json_text(l),
              "{" + episode_keys + R"(,"podcast_title":"Alpha","cover_path":null,"new_count":2})");

    // This form has its own order, with podcast_title in third place, so it cannot reuse the
    // shared text above.
    entity::DownloadedEpisode d;
    d.id = 10;
    d.podcast_id = 4;
    d.podcast_title = "Alpha";
    d.title = "A1";
    d.file_path = "/dl/a1.mp3";
    d.position = 12.25;
    d.size = 4096;
    EXPECT_EQ(record::to_json_text(d),
              R"({"id":10,"podcast_id":4,"podcast_title":"Alpha","cover_path":null,"title":"A1",)"
              R"("published_at":null,"duration":null,"file_path":"/dl/a1.mp3","position":12.25,"played":false,)"
              R"("size":4096})");

    // The publication date is passed on as the text it was given, without being parsed.
    EXPECT_EQ(record::to_json_text(entity::EpisodeBrief{"Ep", std::nullopt, "Mon, 02 Mar 2026", 60}),
              R"({"title":"Ep","summary":null,"published_at":"Mon, 02 Mar 2026","duration":60})");
}

TEST(PodcastPayloads, AChapterWithoutLinkHasNoUrlKey) {
    // An absent url drops its key, whereas the episode records write null for an absent value.
    const std::vector<entity::Chapter> chapters = {{95.5, "News", std::nullopt}, {300.0, "Sport", "https://x/s"}};
    EXPECT_EQ(record::to_json_text(chapters),
              R"([{"start":95.5,"title":"News"},{"start":300.0,"title":"Sport","url":"https://x/s"}])");
}

TEST(PodcastPayloads, StoredChapterListsReadBack) {
    struct Case {
        std::string stored;
        std::vector<entity::Chapter> expected;
    };
    // The second case is looser than what the writer produces: keys in another order, an integer
    // start read as 0.0, a null url taken as absent and an unknown img key ignored.
    const std::vector<Case> cases = {
        {R"([{"start":95.5,"title":"News"},{"start":300.0,"title":"Sport","url":"https://x/s"}])",
         {{95.5, "News", std::nullopt}, {300.0, "Sport", "https://x/s"}}},
        {R"([{"title":"A","start":0,"url":null,"img":"x.png"}])", {{0.0, "A", std::nullopt}}},
        {"[]", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record::from_json_text<std::vector<entity::Chapter>>(c.stored), c.expected) << c.stored;
}

TEST(PodcastPayloads, AStoredChapterOfTheWrongShapeIsRefusedNamingTheField) {
    struct Case {
        std::string stored;
        std::string message;
    };
    // Each fragment is the part of the message that identifies the cause: a missing field, the
    // expected type, an object where a list is needed, or a repeated key.
    const std::vector<Case> cases = {
        {R"([{"title":"News"}])", "start"},
        {R"([{"start":1.5}])", "title"},
        {R"([{"start":"1.5","title":"News"}])", "f64"},
        {R"({"start":1.5,"title":"News"})", "sequence"},
        {R"([{"start":1.5,"title":"A","title":"B"}])", "title"},
    };
    for (const auto& c : cases) {
        try {
            record::from_json_text<std::vector<entity::Chapter>>(c.stored);
            // Reached only if nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.stored << " was read";
        } catch (const record::RecordError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.stored;
        }
    }
}

TEST(PodcastPayloads, ADownloadWhoseFileIsGoneKeepsSizeZero) {
    tavrelo::test::TempDir dir;
    const auto present = dir / "a.mp3";
    // The temporary stream is closed at the end of this statement, so all 1234 bytes are in the
    // file before its size is read.
    std::ofstream(present) << std::string(1234, 'x');
    std::vector<entity::DownloadedEpisode> episodes(3);
    episodes[0].file_path = present.string();
    episodes[1].file_path = (dir / "deleted.mp3").string();
    // An old size is set on purpose: it must be replaced by 0, not left at 99.
    episodes[1].size = 99;
    episodes[2].file_path = dir.path().string();  // a folder is no file
    // The sizes are filled in place. A path that cannot be measured neither throws nor removes its
    // episode from the list.
    entity::fill_download_sizes(episodes);
    EXPECT_EQ(episodes[0].size, 1234u);
    EXPECT_EQ(episodes[1].size, 0u);
    EXPECT_EQ(episodes[2].size, 0u);
}

}  // namespace
