/*
 * Feeds album_folder a table of paths and compares each result with the folder expected for it.
 * The file name is dropped first; a last folder that reads as a disc number then gives way to its
 * parent, provided there is one.
 */
#include "service/library/album_folder.hpp"

#include <gtest/gtest.h>

using tavrelo::service::library::album_folder;

namespace {

TEST(AlbumFolder, DiscFoldersFoldIntoTheirParent) {
    // A disc word, optional separators and one or two digits must fill the whole folder name:
    // "Vol.12" folds, while "CD 100", "disc 001" and "Disc 1 - Live" stay. A relative "CD1" has no
    // parent, so it is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\Music\\Artist\\Album\\01 Song.flac", "D:\\Music\\Artist\\Album"},
        {"D:\\Music\\Album\\CD1\\01.flac", "D:\\Music\\Album"},
        {"D:\\Music\\Album\\Disc 2\\01.flac", "D:\\Music\\Album"},
        {"D:\\Music\\Album\\disque_03\\01.flac", "D:\\Music\\Album"},
        {"D:\\Music\\Album\\Vol.12\\01.flac", "D:\\Music\\Album"},
        {"D:\\Music\\Album\\CD 100\\01.flac", "D:\\Music\\Album\\CD 100"},
        {"D:\\Music\\Album\\Disc 1 - Live\\01.flac", "D:\\Music\\Album\\Disc 1 - Live"},
        {"D:\\Music\\Album\\Volume 1\\01.flac", "D:\\Music\\Album\\Volume 1"},
        {"D:\\Music\\Album\\CD\\01.flac", "D:\\Music\\Album\\CD"},
        {"D:\\CD1\\01.flac", "D:"},
        {"CD1\\01.flac", "CD1"},
        {"01.flac", ""},
        {"\\01.flac", ""},
        {"/music/Album/cD1/01.flac", "/music/Album"},
        {"/music/Album/DISQUE 2/01.flac", "/music/Album"},
        {"/music/Album/CD - 1/01.flac", "/music/Album"},
        {"/music/Album/disc__2/01.flac", "/music/Album"},
        {"/music/Album/disc 001/01.flac", "/music/Album/disc 001"},
        {"/music/Album/disc (1)/01.flac", "/music/Album/disc (1)"},
        {"/music/Album/CD\u00a0\u0663/01.flac", "/music/Album"},
        {"/music/Album/", "/music/Album"},
        {"remote://7/item-42", "remote://7"},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(album_folder(path), folder) << path;
}

}  // namespace
