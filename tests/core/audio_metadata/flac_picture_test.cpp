/*
 * Checks the FLAC picture parser from two sides. The fixture tests have ffmpeg and metaflac make
 * real files, split them into metadata blocks with read_blocks, and hold what flac_pictures
 * returns against metaflac's own listing and the imported image files. The FlacPictureBlock tests
 * start no external program: they assemble blocks byte by byte, so that a declared length can
 * disagree with the bytes that follow it, and pass them to parse_flac_picture or flac_pictures.
 */
#include "core/audio_metadata/flac_picture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that could not be opened yields an empty vector here; read_blocks then reports it
    // through its marker check.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The metadata blocks of a FLAC file, read the way the tag writer holds
// them; `offsets` receives where each block's data starts in the file.
std::vector<FlacMetadataBlock> read_blocks(const Bytes& file, std::vector<std::size_t>* offsets = nullptr) {
    std::vector<FlacMetadataBlock> blocks;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failure the loop below still runs, and its bound keeps it from reading a header past
    // the end.
    EXPECT_TRUE(file.size() >= 4 && std::string(file.begin(), file.begin() + 4) == "fLaC");
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        // The top bit of a block header's first byte marks the last block and the low seven bits
        // give the type: 0x86 is a last block of type 6.
        last = file[at] & 0x80;
        const std::uint8_t type = file[at] & 0x7F;
        // The length is 24 bits, high byte first, and leaves out the four header bytes: 00 01 02
        // means 258 bytes of data.
        const std::size_t length = (std::size_t{file[at + 1]} << 16) | (std::size_t{file[at + 2]} << 8) | file[at + 3];
        at += 4;
        if (offsets)
            offsets->push_back(at);
        blocks.push_back({type, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + length))});
        at += length;
    }
    return blocks;
}

void put_be32(Bytes& b, std::uint32_t v) {
    // High byte first, as FLAC stores the numbers of a PICTURE block: 640 becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PICTURE block with the given declared lengths and actual contents.
Bytes picture_block(std::uint32_t mime_length, const std::string& mime, std::uint32_t description_length,
                    const std::string& description, std::uint32_t data_length, const Bytes& data) {
    Bytes b;
    // 3 is the picture type for a front cover. The lengths written after it come from the
    // arguments and are never computed from the contents, which is what lets a test declare a
    // wrong one.
    put_be32(b, 3);
    put_be32(b, mime_length);
    b.insert(b.end(), mime.begin(), mime.end());
    put_be32(b, description_length);
    b.insert(b.end(), description.begin(), description.end());
    // Width, height, colour depth and colour count, in the order the format lays them down.
    for (std::uint32_t v : {640u, 480u, 24u, 0u})
        put_be32(b, v);
    put_be32(b, data_length);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// What `metaflac --list --block-type=PICTURE` says of each picture.
struct Listed {
    std::uint32_t type = 0;
    std::string mime, description;
    std::uint32_t width = 0, height = 0, depth = 0, colours = 0;
    std::size_t data_length = 0;
};

std::vector<Listed> metaflac_pictures(const std::filesystem::path& file) {
    const auto listing = test::run_process({"metaflac", "--list", "--block-type=PICTURE", file.string()});
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    std::vector<Listed> pictures;
    std::istringstream in(listing.out);
    for (std::string line; std::getline(in, line);) {
        // Gives the rest of the line when it starts with exactly two spaces, the key and a colon.
        // Anchoring at the line's start keeps "type" from matching the "MIME type" line.
        const auto value = [&](std::string_view key) -> std::optional<std::string> {
            const std::string prefix = "  " + std::string(key) + ": ";
            if (line.rfind(prefix, 0) != 0)
                return std::nullopt;
            return line.substr(prefix.size());
        };
        // A block heading opens a new entry and the lines after it fill the newest one. Two lines
        // start with "type": the one naming the block type contains PICTURE and is passed over,
        // the other holds the picture type, from which stoul takes the leading number, so "3
        // (Cover (front))" gives 3.
        if (line.rfind("METADATA block", 0) == 0)
            pictures.emplace_back();
        else if (auto v = value("type"); v && v->find("PICTURE") == std::string::npos)
            pictures.back().type = static_cast<std::uint32_t>(std::stoul(*v));
        else if (auto v = value("MIME type"))
            pictures.back().mime = *v;
        else if (auto v = value("description"))
            pictures.back().description = *v;
        else if (auto v = value("width"))
            pictures.back().width = static_cast<std::uint32_t>(std::stoul(*v));
        else if (auto v = value("height"))
            pictures.back().height = static_cast<std::uint32_t>(std::stoul(*v));
        else if (auto v = value("depth"))
            pictures.back().depth = static_cast<std::uint32_t>(std::stoul(*v));
        else if (auto v = value("colors"))
            pictures.back().colours = static_cast<std::uint32_t>(std::stoul(*v));
        else if (auto v = value("data length"))
            pictures.back().data_length = std::stoul(*v);
    }
    return pictures;
}

class FlacPictures : public ::testing::Test {
protected:
    void SetUp() override {
        // The ASSERT returns from the lambda alone: a command that fails marks the test as failed,
        // and SetUp goes on to the next one.
        const auto make = [&](std::vector<std::string> argv) {
            const auto r = test::run_process(argv);
            ASSERT_EQ(r.exit_code, 0) << r.err;
        };
        make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "flac",
              (dir / "plain.flac").string()});
        make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:size=32x16", "-frames:v", "1",
              (dir / "front.png").string()});
        make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=blue:size=8x8", "-frames:v", "1",
              (dir / "back.jpg").string()});
        // metaflac edits its file in place, so the pictures go into a copy and plain.flac stays
        // without any.
        std::filesystem::copy_file(dir / "plain.flac", dir / "pictures.flac");
        // The fields are type, MIME type, description, resolution and file. The first import
        // leaves MIME type and resolution empty for metaflac to read from the PNG, the second
        // spells them out. The accented letter takes a two-byte UTF-8 sequence through the
        // description.
        make({"metaflac", "--import-picture-from=3||Pochette é||" + (dir / "front.png").string(),
              "--import-picture-from=4|image/jpeg|back|8x8x24/0|" + (dir / "back.jpg").string(),
              (dir / "pictures.flac").string()});
    }

    test::TempDir dir;
};

TEST_F(FlacPictures, AgreeWithMetaflac) {
    const auto blocks = read_blocks(read_file(dir / "pictures.flac"));
    const auto pictures = flac_pictures(blocks);
    const auto listed = metaflac_pictures(dir / "pictures.flac");
    // Both sizes are asserted first, because the loop indexes the two vectors without a check.
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_EQ(listed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pictures[i].picture_type, listed[i].type);
        EXPECT_EQ(pictures[i].mime_type, listed[i].mime);
        EXPECT_EQ(pictures[i].description, listed[i].description);
        EXPECT_EQ(pictures[i].width, listed[i].width);
        EXPECT_EQ(pictures[i].height, listed[i].height);
        EXPECT_EQ(pictures[i].colour_depth, listed[i].depth);
        EXPECT_EQ(pictures[i].colour_count, listed[i].colours);
        EXPECT_EQ(pictures[i].data.size(), listed[i].data_length);
    }
    // The listing is read for the data length only, so the contents are compared with the files
    // that were imported.
    EXPECT_EQ(pictures[0].data, read_file(dir / "front.png"));
    EXPECT_EQ(pictures[1].data, read_file(dir / "back.jpg"));
}

TEST_F(FlacPictures, ABlockCutShortIsLeftOut) {
    // Declare one more picture byte than the second PICTURE block holds.
    Bytes file = read_file(dir / "pictures.flac");
    std::vector<std::size_t> offsets;
    auto blocks = read_blocks(file, &offsets);
    // The size of the vector stands for "none found". The loop has no break, so the last PICTURE
    // block wins.
    std::size_t last_picture = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].block_type == flac_picture_block_type)
            last_picture = i;
    ASSERT_LT(last_picture, blocks.size());
    // The image bytes close the block and their four-byte length sits just before them. With block
    // data at 1000, 500 bytes long and ending in a 300-byte image, the length field is at 1000 +
    // 500 - 300 - 4 = 1196.
    const std::size_t length_at = offsets[last_picture] + blocks[last_picture].data.size() -
                                  read_file(dir / "back.jpg").size() - 4;
    // Index 3 is the lowest byte of the big-endian field. The block's own header is untouched, so
    // read_blocks still splits the file at the same places.
    ++file[length_at + 3];
    write_file(dir / "cut.flac", file);
    // metaflac refuses the cut block too: it is the reference for "does not fit".
    EXPECT_NE(test::run_process({"metaflac", "--list", "--block-type=PICTURE", (dir / "cut.flac").string()}).exit_code, 0);

    const auto pictures = flac_pictures(read_blocks(file));
    // The bad block is dropped by itself and the PNG before it is still returned.
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].mime_type, "image/png");
}

TEST_F(FlacPictures, NoneInAFileWithoutPictureBlocks) {
    const auto blocks = read_blocks(read_file(dir / "plain.flac"));
    // Without this, the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(blocks.empty());
    for (const auto& block : blocks)
        EXPECT_NE(block.block_type, flac_picture_block_type);
    EXPECT_TRUE(flac_pictures(blocks).empty());
}

TEST(FlacPictureBlock, DeclaredLengthsMustFitTheBlock) {
    const Bytes data = {1, 2, 3};
    struct Case {
        const char* name;
        Bytes block;
        bool parses;
    };
    // The exact fit is 45 bytes: 8 for type and MIME length, 9 of MIME type, 4 + 1 for the
    // description, 16 for the four numbers, 4 + 3 for the data. In 32 bits the description case
    // would wrap from 21 to 20 and the data case from 42 to 26, both back inside the block, so a
    // check on the wrapped sum would accept them.
    const Case cases[] = {
        {"exact fit", picture_block(9, "image/png", 1, "d", 3, data), true},
        {"bytes after the picture data", [&] { auto b = picture_block(9, "image/png", 1, "d", 3, data); b.push_back(0); return b; }(), true},
        {"empty texts and data", picture_block(0, "", 0, "", 0, {}), true},
        {"data one byte short", picture_block(9, "image/png", 1, "d", 4, data), false},
        {"MIME type past the end", picture_block(200, "image/png", 1, "d", 3, data), false},
        // 8 + 0xFFFFFFF8 wraps to 0 in 32 bits.
        {"MIME length wrapping 32 bits", picture_block(0xFFFFFFF8u, "image/png", 1, "d", 3, data), false},
        {"description length wrapping 32 bits", picture_block(9, "image/png", 0xFFFFFFFFu, "d", 3, data), false},
        {"data length wrapping 32 bits", picture_block(9, "image/png", 1, "d", 0xFFFFFFF0u, data), false},
        {"block cut in a number", Bytes{0, 0, 0, 3, 0, 0}, false},
        {"empty block", Bytes{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_flac_picture(c.block).has_value(), c.parses) << c.name;

    const auto picture = parse_flac_picture(picture_block(9, "image/png", 1, "d", 3, data));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->picture_type, 3u);
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, 480u);
    EXPECT_EQ(picture->colour_depth, 24u);
    EXPECT_EQ(picture->data, data);
}

TEST(FlacPictureBlock, TextsAreDecodedWithReplacement) {
    // The lengths count raw bytes before decoding: 10 and 6. 0xFF can't occur in UTF-8 and the
    // final 0xC3 lacks its second byte, so each becomes U+FFFD (EF BF BD), while the complete é
    // before it is kept.
    const auto picture = parse_flac_picture(picture_block(10, "image/\xFFpng", 6, "caf\xC3\xA9\xC3", 0, {}));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->mime_type, "image/\xEF\xBF\xBDpng");
    EXPECT_EQ(picture->description, "caf\xC3\xA9\xEF\xBF\xBD");
}

TEST(FlacPictureBlock, OnlyPictureBlocksCount) {
    const Bytes good = picture_block(9, "image/png", 0, "", 0, {});
    // The type 4 block holds a valid picture body and must still be ignored for its type. The
    // two-byte type 6 block fails to parse, and the good one after it shows that the scan goes on.
    const std::vector<FlacMetadataBlock> blocks = {
        {0, Bytes(34, 0)}, {4, good}, {6, good}, {1, Bytes(100, 0)}, {6, Bytes{1, 2}}, {6, good},
    };
    EXPECT_EQ(flac_pictures(blocks).size(), 2u);
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
