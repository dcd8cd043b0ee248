/*
 * Runs the tag injector from the outside: container detection, refusals, preparation of an edit,
 * and the rule for picture sizes. Preparation comes first and rejects a bad payload or picture as
 * TagEditError, before a target file is named; inject_tags then takes the prepared edit and
 * reports its refusals as InjectError. Target files are small fakes written to a temporary
 * directory, since detection looks at the extension and the first bytes. Pictures are generated by
 * the support helpers, and shrunk ones are measured again from disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/audio_metadata/injector/injector.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace entity = tavrelo::entity;
using tavrelo::test::TempDir;
using tavrelo::test::write_whole_file;

namespace {


// Gives the message of an InjectError, or "ok" when nothing was thrown. An exception of another
// type passes through and fails the test.
std::string inject_error(const std::string& path, const inj::PreparedTagEdit& edit) {
    try {
        inj::inject_tags(path, edit);
    } catch (const inj::InjectError& e) {
        return e.what();
    }
    return "ok";
}

// Has one field set, so inject_tags does not stop at its early return for an empty edit and
// reaches the checks on the file.
inj::PreparedTagEdit title_edit() {
    entity::TagEditPayload p;
    p.title = "x";
    return inj::prepare_tag_edit(p);
}

TEST(TagInjector, DetectsTheContainerFromExtensionAndFirstBytes) {
    TempDir dir;
    // Extension and first bytes must agree: the extension is matched without regard to case, and
    // the right one over foreign bytes is still Unsupported. The ftyp heads pass their length, 12,
    // because a plain literal would end at the first NUL. They are written as two literals because
    // \x20 followed by f would be read as one longer escape.
    const std::tuple<std::string, std::string, inj::TagContainer> cases[] = {
        {"Song.MP3", "ID3\x03", inj::TagContainer::Mp3},
        {"song.mp3", "\xFF\xFB\x90\x00", inj::TagContainer::Mp3},
        {"riff.mp3", "RIFF\x00\x00\x00\x00", inj::TagContainer::Unsupported},
        {"x.mp3", "ID", inj::TagContainer::Unsupported},
        {"a.flac", "fLaC", inj::TagContainer::Flac},
        {"b.flac", "ID3\x03", inj::TagContainer::Unsupported},
        {"c.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12), inj::TagContainer::Mp4},
        {"d.m4p", std::string("\0\0\0\x20" "ftypM4A ", 12), inj::TagContainer::Unsupported},
        {"e.mov", std::string("\0\0\0\x20" "ftypqt  ", 12), inj::TagContainer::Unsupported},
        {"f.dsf", "DSD ", inj::TagContainer::Dsf},
        {"g.dff", "FRM8", inj::TagContainer::Dff},
        {".mp3", "ID3\x03", inj::TagContainer::Unsupported},
    };
    for (const auto& [name, head, expected] : cases) {
        write_whole_file(dir / name, head);
        EXPECT_EQ(inj::detect_tag_container((dir / name).string()), expected) << name;
    }
    // A file that cannot be opened gives an answer, not an exception.
    EXPECT_EQ(inj::detect_tag_container((dir / "missing.mp3").string()), inj::TagContainer::Unsupported);
}

TEST(TagInjector, RefusalsNameTheExtensionOrTheMissingFile) {
    TempDir dir;
    // The extension is quoted as the user wrote it, so OGG stays in capitals. A name without a
    // dot, or with just a leading one, has no extension and reads "inconnu", while a trailing dot
    // gives an empty one. The last case has a supported extension but is refused for its content.
    const std::pair<std::string, std::string> cases[] = {
        {"Track.OGG", "Écriture de tags non prise en charge pour ce format : OGG"},
        {"README", "Écriture de tags non prise en charge pour ce format : inconnu"},
        {".mp3", "Écriture de tags non prise en charge pour ce format : inconnu"},
        {"track.", "Écriture de tags non prise en charge pour ce format : "},
        {"song.flac", "Écriture de tags non prise en charge pour ce format : flac"},
    };
    for (const auto& [name, expected] : cases) {
        write_whole_file(dir / name, "OggS not flac");
        EXPECT_EQ(inject_error((dir / name).string(), title_edit()), expected);
        // The refused file still has the 13 bytes written above.
        EXPECT_EQ(tavrelo::test::file_bytes(dir / name).size(), 13u);
    }
    // The path exists but is a directory, which is answered like a missing file.
    EXPECT_EQ(inject_error(dir.path().string(), title_edit()),
              "Erreur d'écriture : fichier introuvable : " + dir.path().string());
    // The length 2 keeps the NUL in the string. Cut at that NUL, the path would name the song.flac
    // left by the loop above, so a C call given this path would open a real file.
    const std::string with_nul = (dir / "song.flac").string() + std::string("\0x", 2);
    // what() ends at the NUL; the file named before it is never touched.
    EXPECT_EQ(inject_error(with_nul, title_edit()), "Erreur d'écriture : fichier introuvable : " + (dir / "song.flac").string());
    EXPECT_EQ(tavrelo::test::file_bytes(dir / "song.flac").size(), 13u);
}

TEST(TagInjector, AnEmptyEditTouchesNothing) {
    tavrelo::test::LogCapture logs;
    // No field is set, so inject_tags returns before it looks at the path: the file does not exist
    // and still no error comes.
    const inj::PreparedTagEdit empty = inj::prepare_tag_edit({});
    EXPECT_EQ(inject_error("/no/such/file.mp3", empty), "ok");
    const auto lines = logs.messages("tavrelo_lib::core::audio_metadata::injector::injector");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "🏷  Aucune modification demandée sur /no/such/file.mp3");
    entity::TagEditPayload blanks;
    blanks.title = "";
    // A field that is set counts as a change even when its text is blank; an unset optional is
    // what means "leave alone".
    EXPECT_FALSE(inj::prepare_tag_edit(blanks).empty());
}

TEST(TagInjector, PreparationRefusesInconsistentOrUnreadablePictures) {
    TempDir dir;
    // Catches TagEditError alone, so a failure in the picture decoder must reach the caller as
    // that type too.
    auto refusal = [](const entity::TagEditPayload& p) {
        try {
            inj::prepare_tag_edit(p);
        } catch (const entity::TagEditError& e) {
            return std::string(e.what());
        }
        return std::string("ok");
    };
    entity::TagEditPayload both;
    // A list without entries is still a set list, meaning "remove the pictures", so it conflicts
    // with a cover.
    both.images = std::vector<entity::ImageSlotPayload>{};
    both.cover = entity::ImageSlotPayload{"0000000000000000", {}, 3, {}};
    EXPECT_EQ(refusal(both), entity::kImagesAndCoverTogether);
    entity::TagEditPayload nothing;
    nothing.cover = entity::ImageSlotPayload{};
    EXPECT_EQ(refusal(nothing), entity::kImageWithoutSource);
    write_whole_file(dir / "text.png", "this is not a picture at all");
    entity::TagEditPayload text;
    text.cover = entity::ImageSlotPayload{{}, (dir / "text.png").string(), 3, {}};
    EXPECT_EQ(refusal(text), "Lecture de l'image " + (dir / "text.png").string() + " : pas une image JPEG, PNG, WebP, GIF ou BMP");
    // The name says JPEG but the bytes are SVG text: the format is judged by content.
    write_whole_file(dir / "fake.jpg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
    text.cover->path = (dir / "fake.jpg").string();
    EXPECT_EQ(refusal(text), "Lecture de l'image " + (dir / "fake.jpg").string() + " : pas une image JPEG, PNG, WebP, GIF ou BMP");
    // Bytes that start like a picture and are none go to the decoder, which refuses them.
    write_whole_file(dir / "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // These 16 bytes are the PNG signature, a chunk length of 13 and the name IHDR, with none of
    // the 13 bytes behind it.
    text.cover->path = (dir / "cut.png").string();
    // rfind with position 0 tests for a prefix. What follows it is the decoder's own wording and
    // is left open.
    EXPECT_EQ(refusal(text).rfind("Fichier illisible ou mal formé : image invalide : ", 0), 0u) << refusal(text);
    // A slot with an id keeps that picture and never reads its path.
    entity::TagEditPayload keep;
    keep.cover = entity::ImageSlotPayload{"0123456789abcdef", "/no/such.png", 3, {}};
    EXPECT_EQ(refusal(keep), "ok");
}

TEST(PictureRule, KeepsSmallPicturesAndShrinksLargeOnes) {
    TempDir dir;
    struct Case {
        std::string name;
        int width, height;
        std::vector<std::string> extra;
        bool recompressed;
        std::string mime;
        std::uint32_t out_width, out_height;
    };
    // The longest side decides: 1500 is kept, 1501 is shrunk to 1200. For wide.jpg the height
    // becomes 1000 * 1200 / 1501 = 799.47, cut to 799. The picture with an alpha channel stays
    // PNG, since JPEG would lose the transparency.
    const Case cases[] = {
        {"small.jpg", 1500, 1000, {"-q:v", "5"}, false, "image/jpeg", 1500, 1000},
        {"wide.jpg", 1501, 1000, {"-q:v", "5"}, true, "image/jpeg", 1200, 799},
        {"alpha.png", 1300, 1300, {"-pix_fmt", "rgba"}, true, "image/png", 1200, 1200},
        {"small.tiff", 40, 30, {"-pix_fmt", "rgb24"}, false, "image/jpeg", 40, 30},
        {"small.gif", 40, 30, {}, false, "image/gif", 40, 30},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(tavrelo::test::make_picture(dir / c.name, c.width, c.height, "", c.extra)) << c.name;
        const auto bytes = tavrelo::test::file_bytes(dir / c.name);
        const auto out = inj::prepare_image_bytes(bytes);
        EXPECT_EQ(out.recompressed, c.recompressed) << c.name;
        EXPECT_EQ(out.mime_type, c.mime) << c.name;
        EXPECT_EQ(out.width, c.out_width) << c.name;
        EXPECT_EQ(out.height, c.out_height) << c.name;
        EXPECT_EQ(out.input_length, bytes.size());
        if (!c.recompressed) {
            // A picture within the limit is passed on byte for byte, so it loses no quality.
            EXPECT_EQ(out.data, bytes) << c.name;
        }
        if (c.recompressed) {
            // Written to disk so that a separate tool, and not the code under test, measures the
            // result.
            const auto written = dir / ("out-" + c.name);
            std::ofstream(written, std::ios::binary).write(reinterpret_cast<const char*>(out.data.data()),
                                                           static_cast<std::streamsize>(out.data.size()));
            const std::string channels = c.mime == "image/png" ? "srgba" : "srgb";
            EXPECT_EQ(tavrelo::test::identify(written).rfind(std::to_string(c.out_width) + " " +
                                                                 std::to_string(c.out_height) + " " + channels, 0),
                      0u)
                << tavrelo::test::identify(written);
            if (c.mime == "image/jpeg") {
                // Two bytes of start marker, two of APP0 marker and two of segment length come
                // before the JFIF name.
                EXPECT_EQ(std::string(out.data.begin() + 6, out.data.begin() + 10), "JFIF");
                EXPECT_NE(tavrelo::test::identify(written).find(" 88"), std::string::npos);
            }
        }
    }
}

TEST(PictureRule, RefusesAPictureThatDeclaresAHugeSize) {
    TempDir dir;
    const auto bytes = tavrelo::test::png_bomb(dir / "bomb.png");
    // Without this check a helper that failed to make the file would go unnoticed, because empty
    // input could be refused as well.
    ASSERT_FALSE(bytes.empty());
    try {
        inj::prepare_image_bytes(bytes);
        FAIL();
    } catch (const inj::InjectError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Fichier illisible ou mal formé : image invalide : ", 0), 0u) << e.what();
    }
}

}  // namespace
