// The folder browser's summaries of sub-folders from catalogue rows.

#include "service/library/folder_preview.hpp"

#include <gtest/gtest.h>

#include "entity/record/json_writer.hpp"

namespace {

namespace lib = tavrelo::service::library;
using tavrelo::entity::AlbumFormatRow;

// Only the path is required; a column left out stays an empty optional.
AlbumFormatRow row(std::string path, std::optional<std::string> album = {}, std::optional<std::string> cover = {},
                   std::optional<std::string> format = {}, std::optional<std::int64_t> bits = {},
                   std::optional<std::int64_t> rate = {}) {
    return {std::move(path), std::move(album), std::move(cover), std::move(format), bits, rate};
}

std::string json_of(const std::unordered_map<std::string, tavrelo::entity::FolderPreview>& map,
                    const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? "<none>" : tavrelo::entity::record::to_json_text(it->second);
}

TEST(FolderPreview, CountsTracksAlbumsCoversAndTheBestQualityPerSubFolder) {
    // The prefix counts 7 bytes, so a name starts at byte 7 and ends at the next slash:
    // "/music/A/B/y.flac" belongs to "A", however deep it lies.
    const std::string prefix = "/music/";
    const std::vector<AlbumFormatRow> rows = {
        row("/music/A/B/y.flac", "al1", "/c/1.jpg", "FLAC", 16, 44100),
        row("/music/A/x.flac", "al1", "/c/1.jpg", "FLAC", 24, 44100),
        row("/music/A/x2.flac", "al2", "/c/2.jpg", "FLAC", 24, 96000),
        row("/music/A/x3.dsf", {}, {}, "DSD64", 1, 2822400),
        row("/music/A/x4.flac", {}, "/c/3.jpg"),
        row("/music/A/x5.flac", {}, "/c/3.jpg"),
        row("/music/A/x6.flac", "al4", "/c/4.jpg"),
        row("/music/A/x7.flac", "al5", "/c/5.jpg"),
        row("/music/z.flac", "al9", "/c/9.jpg", "FLAC", 24, 192000),
        row("/music/U/u1.wav", {}, {}, "Unknown", 32, 384000),
        row("/music/E/e1.mp3", {}, {}, {}, 16, 48000),
        row("/music/E/e2.mp3", {}, {}, "MP3", 16, 44100),
        row("/music/\xc3\xa9t\xc3\xa9/a.flac"),
    };
    const auto map = lib::build_folder_preview(rows, prefix.size());
    EXPECT_EQ(map.size(), 4u);  // z.flac lies in the browsed folder itself
    // Covers stop at four, leaving out /c/5.jpg. x4 and x5 have no album but share a cover and add
    // one album between them; x3, with neither, adds none. The 1-bit DSD row wins, so bits alone
    // do not decide the best quality.
    EXPECT_EQ(json_of(map, "A"),
              R"({"covers":["/c/1.jpg","/c/2.jpg","/c/3.jpg","/c/4.jpg"],"track_count":8,"album_count":5,)"
              R"("best_format":"DSD64","best_bits":1,"best_rate":2822400})");
    // The format "Unknown" reads as null, while the row's bits and rate still count.
    EXPECT_EQ(json_of(map, "U"),
              R"({"covers":[],"track_count":1,"album_count":0,"best_format":null,"best_bits":32,"best_rate":384000})");
    // A later row of lower rank fills an empty format.
    EXPECT_EQ(json_of(map, "E"),
              R"({"covers":[],"track_count":2,"album_count":0,"best_format":"MP3","best_bits":16,"best_rate":44100})");
    EXPECT_EQ(json_of(map, "\xc3\xa9t\xc3\xa9"),
              R"({"covers":[],"track_count":1,"album_count":0,"best_format":null,"best_bits":null,"best_rate":null})");

    // A prefix ending inside a character skips the row; so does a short path.
    const auto cut = lib::build_folder_preview({row("/\xc3\xa9/x/a.flac"), row("/a")}, 2);
    // Offset 2 falls between the bytes c3 and a9, and "/a" has nothing after its second byte.
    EXPECT_TRUE(cut.empty());
    // "\" is a letter of a name on Linux, not a separator.
    const auto named = lib::build_folder_preview({row("/m/A\\B/x.flac"), row("/m/C\\y.flac")}, 3);
    // "C\y.flac" lies directly in /m/, so it makes no sub-folder.
    EXPECT_EQ(named.size(), 1u);
    EXPECT_EQ(named.count("A\\B"), 1u);
}

}  // namespace
