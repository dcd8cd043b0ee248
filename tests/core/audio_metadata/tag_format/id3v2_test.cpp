/*
 * Builds ID3v2 tags byte by byte and checks what the reader makes of them. The builders nest: text
 * puts an encoding byte before a value, frame adds a frame header, and tag joins frames behind the
 * tag header; some tests then overwrite single bytes to falsify a size. The bytes go through
 * read_id3v2_tag, and its result on to map_id3v2_to_details or read_chapter_frame. The rules for
 * encodings, number pairs and genres are also tested directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/audio_metadata/tag_format/id3v2.hpp"

namespace id3 = tavrelo::core::audio_metadata::tag_format;
using tavrelo::core::audio_metadata::AudioMetadataError;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A frame is a four-character id, a four-byte size that counts the body without this header, two
// zero flag bytes and the body. The id's length is not checked, so a shorter one would shift the
// fields after it.
Bytes frame(std::string_view id, const Bytes& body, std::uint8_t version = 3) {
    Bytes out = bytes(id);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Version 4 stores seven bits per size byte, version 3 eight. A body of 200 bytes is 00 00 01
    // 48 in version 4 and 00 00 00 C8 in version 3; below 128 the two agree.
    if (version == 4) out.insert(out.end(), {std::uint8_t(n >> 21 & 0x7F), std::uint8_t(n >> 14 & 0x7F), std::uint8_t(n >> 7 & 0x7F), std::uint8_t(n & 0x7F)});
    else out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    out.insert(out.end(), {0, 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The value is copied as raw bytes, so the caller has to supply bytes that suit the encoding. The
// default, 0, is Latin-1.
Bytes text(std::string_view id, std::string_view value, std::uint8_t encoding = 0, std::uint8_t version = 3) {
    Bytes body{encoding};
    body.insert(body.end(), value.begin(), value.end());
    return frame(id, body, version);
}

// The header's size counts frames and padding but not its own ten bytes, and uses seven bits per
// byte in either version. Flags are written as given: the caller must supply the extended header
// that 0x40 announces or the stuffed bytes that 0x80 announces.
Bytes tag(const std::vector<Bytes>& frames, std::uint8_t version = 3, std::uint8_t flags = 0, std::size_t padding = 0) {
    Bytes body;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    body.resize(body.size() + padding, 0);
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out{'I', 'D', '3', version, 0, flags, std::uint8_t(n >> 21 & 0x7F), std::uint8_t(n >> 14 & 0x7F),
              std::uint8_t(n >> 7 & 0x7F), std::uint8_t(n & 0x7F)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Turns the outcome into text so that a table can compare it. An exception of another type passes
// through and fails the test.
std::string error_of(const Bytes& b) {
    try {
        id3::read_id3v2_tag(b);
    } catch (const AudioMetadataError& e) {
        return e.what();
    }
    return "no error";
}

TEST(Id3v2Reader, RefusesOnlyAnUnusableHeader) {
    // The body is patched to three bytes, one too few for the four-byte size that opens an
    // extended header.
    Bytes ext4 = tag({}, 4, 0x40);
    ext4.insert(ext4.end(), {0, 0, 0});
    ext4[9] = 3;
    // The six padding bytes play the extended header, and the last byte of its size field then
    // claims 100.
    Bytes overflow = tag({}, 4, 0x40, 6);
    overflow[10 + 3] = 100;
    // The header promises 100 bytes of body, but 60 bytes in total leave 50 after the header.
    Bytes short_body = tag({}, 3);
    short_body[9] = 100;
    short_body.resize(60);
    // Nine bytes are one short of a header. As they are zeros too, the expected text also shows
    // that the length is tested before the magic.
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes(9, 0), "File truncated unexpectedly"},
        {Bytes{'X', 'Y', 'Z', 3, 0, 0, 0, 0, 0, 0}, "Invalid tags: Missing ID3 magic"},
        {tag({}, 2), "Invalid tags: Unsupported ID3v2 version: 2.2"},
        {tag({}, 5), "Invalid tags: Unsupported ID3v2 version: 2.5"},
        {short_body, "File truncated unexpectedly"},
        {ext4, "Invalid tags: Truncated extended header"},
        {overflow, "Invalid tags: Extended header overflow"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(error_of(input), expected);
    EXPECT_TRUE(id3::read_id3v2_tag(tag({})).frames.empty());
}

TEST(Id3v2Reader, ReadsFramesUpToTheOneThatRunsPastTheTag) {
    Bytes t = tag({text("TIT2", "One"), text("TALB", "Two")});
    Bytes broken = frame("TPE1", Bytes(20, 'x'));
    broken[7] = 0xE8;  // declares 1000 bytes
    broken[6] = 0x03;
    // Drops the first tag's header so that its frames and the broken one can be wrapped again as
    // one body. The new tag size is then right, and the last frame's size is the one thing wrong.
    Bytes body(t.begin() + 10, t.end());
    body.insert(body.end(), broken.begin(), broken.end());
    Bytes whole = tag({body});
    whole.insert(whole.end(), {'t', 'r', 'a', 'i', 'l'});  // after the tag: ignored
    const auto read = id3::read_id3v2_tag(whole);
    // The overrunning frame ends the reading without an error, and the two before it are kept.
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(std::get<id3::TextContent>(read.frames[1].content).text, "Two");
}

TEST(Id3v2Reader, UndoesUnsynchronisationOfTheWholeBody) {
    // The zero after each FF is dropped, so FF 00 E0 FF 00 00 becomes FF E0 FF 00; the last zero
    // stays because it follows a zero. The tag header goes on counting the 16 stored bytes.
    Bytes t = tag({frame("PRIV", {0xFF, 0x00, 0xE0, 0xFF, 0x00, 0x00})}, 4, 0x80);
    // The size byte of the frame counts the stored bytes minus the dropped zeros.
    t[10 + 7] = 4;
    const auto read = id3::read_id3v2_tag(t);
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(std::get<id3::RawContent>(read.frames[0].content).bytes, (Bytes{0xFF, 0xE0, 0xFF, 0x00}));
}

// Encoding 1 is UTF-16 whose first two bytes give the byte order, 2 is big-endian UTF-16 without
// them, 3 is UTF-8. An odd last byte is dropped, a surrogate without its partner and an invalid
// UTF-8 byte become U+FFFD, and the unknown encoding 7 is read as Latin-1.
TEST(Id3v2Reader, DecodesTheFourEncodings) {
    const std::tuple<std::uint8_t, Bytes, std::string> cases[] = {
        {0, {0xC9, 't', 0xE9}, "\xC3\x89t\xC3\xA9"},
        {1, {0xFF, 0xFE, 'h', 0, 'i', 0}, "hi"},
        {1, {0xFE, 0xFF, 0, 'h', 0, 'i'}, "hi"},
        {1, {'h'}, ""},
        {1, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {1, {0xFF, 0xFE, 0x3D, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
        {2, {0, 'h', 0, 'i', 0}, "hi"},
        {3, {'o', 0xFF, 'k'}, "o\xEF\xBF\xBDk"},
        {7, {0xE9}, "\xC3\xA9"},
    };
    for (const auto& [encoding, input, expected] : cases) EXPECT_EQ(id3::decode_id3_text(encoding, input), expected);
}

TEST(Id3v2Reader, MapsFramesOntoTheFileDetails) {
    // A COMM body is an encoding byte, a three-letter language, a description ended by a zero, and
    // the text. This one has a description; the two below have an empty one.
    Bytes comm_itunes{0, 'e', 'n', 'g'};
    for (char c : std::string_view("iTunNORM")) comm_itunes.push_back(static_cast<std::uint8_t>(c));
    comm_itunes.insert(comm_itunes.end(), {0, 'x'});
    const Bytes comm{0, 'e', 'n', 'g', 0, 'h', 'e', 'l', 'l', 'o'};
    const Bytes comm_later{0, 'e', 'n', 'g', 0, 'n', 'o'};
    // APIC holds the encoding, a MIME type ended by a zero, the picture type (25), an empty
    // description and then the image bytes 1, 2, 3.
    Bytes apic{0};
    for (char c : std::string_view("image/png")) apic.push_back(static_cast<std::uint8_t>(c));
    apic.insert(apic.end(), {0, 25, 0, 1, 2, 3});
    const Bytes popm{'a', '@', 'b', 0, 196, 0, 0, 0, 1};
    // These frames are built with version 3 sizes inside a version 4 tag. That works because their
    // bodies stay below 128 bytes; a longer one needs version 4 passed to its builder.
    const auto details = id3::map_id3v2_to_details(id3::read_id3v2_tag(tag(
        {text("TIT2", "A"), text("TIT2", "B"), text("TPE1", "A"), text("TPE1", "B"), text("TRCK", "5/12"),
         text("TRCK", "7"), text("TCON", "(17)"), text("TDRC", " 2019"), text("TYER", "2019"), frame("COMM", comm_itunes),
         frame("COMM", comm), frame("COMM", comm_later), frame("APIC", apic), frame("POPM", popm),
         text("TLEN", "1234"), text("TCMP", " 1 "), text("TCOM", std::string("Un\0Deux\0", 9))},
        4)));
    // Two values of one frame reach the page joined, as in every format.
    EXPECT_EQ(details.composer, "Un; Deux");
    EXPECT_EQ(details.id3_version, "ID3v2.4");
    EXPECT_EQ(details.title, "B");
    EXPECT_EQ(details.artist, "A; B");
    EXPECT_EQ(details.track_number, 7);
    // The later TRCK replaces the pair as a whole: "7" has no total, so the 12 of "5/12" must not
    // remain.
    EXPECT_EQ(details.total_tracks, std::nullopt);
    EXPECT_EQ(details.genre, "Rock");
    EXPECT_EQ(details.year, "2019");
    // The iTunNORM frame comes first but is passed over, and the first ordinary comment is kept
    // against the later "no".
    EXPECT_EQ(details.comment, "hello");
    EXPECT_EQ(details.rating, 4.0);
    EXPECT_EQ(details.compilation, true);
    ASSERT_EQ(details.attached_images.size(), 1u);
    // ID3 picture types end at 20, so 25 falls back to Other.
    EXPECT_EQ(details.attached_images[0].image_type, tavrelo::entity::ImageType::Other);
    EXPECT_EQ(details.attached_images[0].description, std::nullopt);
    EXPECT_EQ(details.attached_images[0].image_src, "data:image/png;base64,AQID");
    // TLEN has no field of its own and becomes a custom tag; the skipped iTunNORM comment does
    // not.
    ASSERT_EQ(details.custom_tags.size(), 1u);
    EXPECT_EQ(details.custom_tags[0], (std::pair<std::string, std::string>{"TLEN", "1234"}));
}

TEST(Id3v2Reader, ValueRules) {
    using Pair = std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>>;
    // The two halves are judged separately, so "/12" still gives a total. Spaces and a plus sign
    // are accepted, a third part is ignored, and 70000 does not fit 16 bits.
    const std::pair<std::string, Pair> pairs[] = {
        {"3/12", {3, 12}}, {"3", {3, std::nullopt}}, {"/12", {std::nullopt, 12}}, {"3/12/2020", {3, 12}},
        {" +07 / 9 ", {7, 9}}, {"-1/x", {}}, {"70000", {}},
    };
    for (const auto& [input, expected] : pairs) EXPECT_EQ(id3::parse_number_pair(input), expected) << input;
    // Free text after a code wins over it, and of several codes the last counts. One unknown code,
    // such as 255, leaves the whole input as it was, and a bare 17 is not looked up.
    const std::pair<std::string, std::string> genres[] = {
        {"(17)", "Rock"}, {"17", "17"},         {"(CR)", "Cover"},   {"(9)Heavy", "Heavy"}, {"(17)(RX)", "Remix"},
        {"(RX)(17)", "Rock"}, {"(255)", "(255)"}, {"(17)(255)", "(17)(255)"}, {"()Jazzy", "Jazzy"}, {"  ", ""},
    };
    for (const auto& [input, expected] : genres) EXPECT_EQ(id3::parse_id3_genre(input), expected) << input;
}

TEST(Id3v2Reader, ReadsChapterStartAndTitle) {
    // A CHAP body is an id ended by a zero and four 32-bit fields, then subframes. The first field
    // is the start, 0x03E8 or 1000 ms; the twelve FF bytes fill the other three.
    auto chap = [](const Bytes& subframes) {
        Bytes body{'c', '1', 0, 0, 0, 0x03, 0xE8};
        body.resize(body.size() + 12, 0xFF);
        body.insert(body.end(), subframes.begin(), subframes.end());
        return frame("CHAP", body);
    };
    const Bytes t = tag({chap(text("TIT2", " Intro ")), chap({}), chap(frame("TIT2", Bytes(5, 'x')))});
    Bytes overrun = frame("TIT2", Bytes(5, 'x'));
    // The title subframe claims 50 bytes where 5 follow. The sizes around it are right, so the tag
    // itself reads and the failure appears when the chapter is opened.
    overrun[7] = 50;
    Bytes t2 = tag({chap(overrun)});
    const auto read = id3::read_id3v2_tag(t);
    ASSERT_EQ(read.frames.size(), 3u);
    auto first = id3::read_chapter_frame(read, read.frames[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start_ms, 1000u);
    EXPECT_EQ(first->title, "Intro");
    auto second = id3::read_chapter_frame(read, read.frames[1]);
    ASSERT_TRUE(second);
    // A chapter without subframes still counts, with an empty title.
    EXPECT_EQ(second->title, "");
    const auto read2 = id3::read_id3v2_tag(t2);
    EXPECT_FALSE(id3::read_chapter_frame(read2, read2.frames[0]));
}

}  // namespace
