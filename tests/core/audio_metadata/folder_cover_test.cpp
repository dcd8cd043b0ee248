/*
 * Checks how a cover image is picked by file name from a folder and then loaded as a front cover.
 * The first test fills a new folder for each case, looks for the cover and hands the path it got
 * to load_folder_cover, whose MIME type must match. The second looks at the loaded image itself:
 * bytes, data URL and the error for a missing file.
 */
#include "core/audio_metadata/folder_cover.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

using tavrelo::test::TempDir;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FindFolderCover, TriesBaseNamesThenExtensionsExactlyThenIgnoringCase) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> found;
        std::string mime;  // of load_folder_cover on what was found
    };
    const Case cases[] = {
        {{"front.jpg", "cover.png"}, "cover.png", "image/png"},  // base names before extensions
        {{"Folder.jpg", "folder.webp"}, "folder.webp", "image/webp"},
        {{"Cover.JPG"}, "Cover.JPG", "image/unknown"},  // second pass; the extension as written names no type
        {{"COVER.jpeg", "notes.txt"}, "COVER.jpeg", "image/jpeg"},
        {{"cover.avif"}, "cover.avif", "image/avif"},
        {{"COVER.JPG", "front.png"}, "front.png", "image/png"},       // any exact name before any other spelling
        {{"FRONT.JPG", "notes.txt", "FOLDER.PNG"}, "FOLDER.PNG", "image/unknown"},  // base names first here too
        {{"11 Track.flac", "folder.aviff"}, "folder.aviff", "image/avif"},  // the longest name
        {{"album.jpg", "cover.gif"}, std::nullopt, ""},
        {{}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A directory per case, so that files of an earlier case can't be found.
        TempDir dir;
        for (const auto& f : c.files) write_file(dir / f, "img");
        auto found = find_folder_cover(dir.path().string());
        SCOPED_TRACE(c.files.empty() ? "(empty)" : c.files.front());
        if (!c.found) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        // The path carries the name as spelled on disk, not the lower-case name that was searched
        // for.
        EXPECT_EQ(*found, (dir / *c.found).string());
        EXPECT_EQ(load_folder_cover(*found, false).mime_type, c.mime);
    }
    // A folder that doesn't exist gives no cover and no exception.
    EXPECT_FALSE(find_folder_cover("/nonexistent-folder-of-tavrelo"));
}

TEST(LoadFolderCover, IsAFrontCoverWithItsBytesAndDataUrl) {
    TempDir dir;
    write_file(dir / "cover.png", "\x89PNG");
    auto with_url = load_folder_cover((dir / "cover.png").string(), true);
    EXPECT_EQ(with_url.image_type, tavrelo::entity::ImageType::CoverFront);
    EXPECT_EQ(with_url.data, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    // The four bytes 89 50 4E 47 encode to six base64 characters and two of padding.
    EXPECT_EQ(with_url.image_src, "data:image/png;base64,iVBORw==");
    EXPECT_FALSE(with_url.description);
    EXPECT_EQ(load_folder_cover((dir / "cover.png").string(), false).image_src, "");
    EXPECT_THROW(load_folder_cover((dir / "missing.png").string(), true), std::system_error);
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
