/*
 * Checks the step from a probed audio file to the values the tag editor shows. The first test
 * fills a probe result by hand and converts it with editable_tags_from_probe; the second creates
 * real files with ffmpeg and metaflac and runs read_editable_tags, whose result holds either the
 * tags or a failure text. Records are compared as JSON text, so a mismatch prints every field.
 */
#include "core/tag_editor/editable_tags.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/audio_metadata/audio_probe.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::tag_editor {
namespace {

using entity::EditableTags;

// Values are carried over as they are: the empty artist stays an empty string and track 0 stays 0,
// neither turning into null. Lyrics, original artist and sample rate are set to show that they are
// left behind.
TEST(EditableTagsFromProbe, KeepsTheTwelveValuesAsProbed) {
    audio_metadata::TrackFormatInfo probed;
    probed.sample_rate = 44100;
    auto& tags = probed.tags;
    tags.title = " Title ";  // untrimmed: the editor shows what the file holds
    tags.artist = "";
    tags.album = "Album";
    tags.album_artist = "Band";
    tags.year = "1999-03";
    tags.genre = "Jazz";
    tags.comment = "c";
    tags.composer = "Composer";
    tags.track_number = 0;
    tags.total_tracks = 12;
    tags.disc_number = 65535;
    tags.lyrics = "not editable";
    tags.original_artist = "not editable";

    // The fields are filled by position, so this list depends on the declaration order of
    // EditableTags. The last one, total_discs, was never set and must stay null.
    EditableTags expected{" Title ", "", "Album", "Band", "1999-03", "Jazz", "c", "Composer", 0, 12, 65535,
                          std::nullopt};
    const auto editable = editable_tags_from_probe(std::move(probed));
    EXPECT_EQ(entity::record::to_json_text(editable), entity::record::to_json_text(expected));

    // Absent values are written as null, not omitted, so all twelve keys are present even for an
    // empty probe.
    EXPECT_EQ(entity::record::to_json_text(editable_tags_from_probe({})),
              R"({"title":null,"artist":null,"album":null,"album_artist":null,"year":null,"genre":null,)"
              R"("comment":null,"composer":null,"track_number":null,"total_tracks":null,"disc_number":null,)"
              R"("total_discs":null})");
}

// A short tone made by ffmpeg, without tags; FLAC files then get `tags`
// written by metaflac, an independent writer.
std::string make_tone(const std::filesystem::path& file, const std::vector<std::string>& tags = {}) {
    // The file extension chooses the output format. Dropping the metadata and asking for bit-exact
    // output keep ffmpeg from leaving tags of its own, which the untagged case relies on.
    const auto made = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=duration=0.1", "-map_metadata", "-1", "-fflags", "+bitexact",
                                         file.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // metaflac handles only FLAC, so callers may pass tags only for a .flac path.
    if (!tags.empty()) {
        std::vector<std::string> argv{"metaflac", "--remove-all-tags"};
        for (const auto& tag : tags)
            argv.push_back("--set-tag=" + tag);
        argv.push_back(file.string());
        const auto tagged = test::run_process(argv);
        EXPECT_EQ(tagged.exit_code, 0) << tagged.err;
    }
    return file.string();
}

TEST(ReadEditableTags, ReadsRealFilesAndGivesTheProbeFailureText) {
    test::TempDir dir;
    const auto tagged = make_tone(dir / "tagged.flac",
                                  {"TITLE=Été", "ARTIST=A", "ALBUM=B", "ALBUMARTIST=C", "DATE=2001", "GENRE=G",
                                   "COMMENT=note", "COMPOSER=K", "TRACKNUMBER=3", "TRACKTOTAL=12",
                                   "DISCNUMBER=1", "DISCTOTAL=2"});
    const auto plain = make_tone(dir / "plain.wav");

    const auto read = read_editable_tags(tagged);
    ASSERT_TRUE(std::holds_alternative<EditableTags>(read)) << std::get<std::string>(read);
    const EditableTags expected{"Été", "A", "B", "C", "2001", "G", "note", "K", 3, 12, 1, 2};
    EXPECT_EQ(entity::record::to_json_text(std::get<EditableTags>(read)), entity::record::to_json_text(expected));

    const auto untagged = read_editable_tags(plain);
    ASSERT_TRUE(std::holds_alternative<EditableTags>(untagged)) << std::get<std::string>(untagged);
    // A file without tags is a success with twelve nulls, not a failure.
    EXPECT_EQ(entity::record::to_json_text(std::get<EditableTags>(untagged)),
              entity::record::to_json_text(EditableTags{}));

    // A failure is the probe's own text, unchanged.
    std::ofstream(dir / "text.mp3") << "not music\n";
    // One path does not exist and the other is plain text under an audio extension. The temporary
    // ofstream has already closed, so the text is on disk before it is probed.
    for (const std::string& path : {(dir / "missing.flac").string(), (dir / "text.mp3").string()}) {
        std::string probe_text;
        try {
            // The probe runs only for its exception. If it did not throw, probe_text would stay
            // empty and the assertion below would stop the test.
            audio_metadata::probe_audio_file(path, {.light = false, .folder_cover = true});
        } catch (const std::exception& error) {
            probe_text = error.what();
        }
        ASSERT_FALSE(probe_text.empty()) << path;
        const auto failed = read_editable_tags(path);
        ASSERT_TRUE(std::holds_alternative<std::string>(failed)) << path;
        EXPECT_EQ(std::get<std::string>(failed), probe_text);
    }
}

}  // namespace
}  // namespace tavrelo::core::tag_editor
