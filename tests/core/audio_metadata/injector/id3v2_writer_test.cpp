/*
 * Builds ID3v2 tags byte by byte, passes them with a prepared edit to build_id3v2_tag or
 * fit_id3v2_tag, and checks what comes back. Old tags are raw bytes so that version, flags and
 * sizes can be set freely, even to values the writer must refuse. Results are read back as frames
 * in written order; the picture and encoding tests also go through the tag_format reader, so the
 * writer is not judged by its own parser alone. Refusals arrive as InjectError and their text is
 * compared in full. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/audio_metadata/injector/id3v2_writer.hpp"
#include "core/audio_metadata/tag_format/id3v2.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace id3 = tavrelo::core::audio_metadata::tag_format;
namespace entity = tavrelo::entity;
using Bytes = std::vector<std::uint8_t>;

namespace {

inj::PreparedTagEdit edit_of(const entity::TagEditPayload& payload) { return inj::prepare_tag_edit(payload); }

// Version 4 stores frame sizes in four 7-bit groups, version 3 as a plain big-endian number: 200
// bytes of data give 00 00 01 48 in version 4 and 00 00 00 C8 in version 3. Mixing the two up
// shows only from 128 bytes on, since smaller sizes look the same in both.
Bytes old_tag(std::uint8_t version, const std::vector<std::pair<std::string, Bytes>>& frames, std::size_t padding = 64) {
    Bytes body;
    for (const auto& [id, data] : frames) {
        body.insert(body.end(), id.begin(), id.end());
        const auto n = static_cast<std::uint32_t>(data.size());
        if (version == 4) body.insert(body.end(), {std::uint8_t(n >> 21 & 0x7F), std::uint8_t(n >> 14 & 0x7F), std::uint8_t(n >> 7 & 0x7F), std::uint8_t(n & 0x7F)});
        else body.insert(body.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        body.insert(body.end(), {0, 0});
        body.insert(body.end(), data.begin(), data.end());
    }
    // Zeros where a frame id would stand mark the end of the frames. The padding counts in the tag
    // size below, which is written in 7-bit groups for both versions and leaves out the 10-byte
    // header.
    body.resize(body.size() + padding, 0);
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out{'I', 'D', '3', version, 0, 0, std::uint8_t(n >> 21 & 0x7F), std::uint8_t(n >> 14 & 0x7F), std::uint8_t(n >> 7 & 0x7F), std::uint8_t(n & 0x7F)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The leading 0 is the encoding byte for ISO-8859-1. The text is copied byte for byte, so callers
// must pass characters that take one byte there.
Bytes latin1(std::string_view s) {
    Bytes b{0};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Layout: encoding byte, MIME text with its NUL, picture type, then the NUL of an empty
// description. The picture bytes start right after and run to the end of the frame.
Bytes apic(std::uint8_t type, const Bytes& data, std::string_view mime = "image/png") {
    Bytes b{0};
    b.insert(b.end(), mime.begin(), mime.end());
    b.insert(b.end(), {0, type, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The frames of a written tag as (id, data).
std::vector<std::pair<std::string, Bytes>> frames_of(const Bytes& tag) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (auto& f : inj::parse_id3v2_frames(tag).second) out.emplace_back(f.id, f.data);
    return out;
}

// Skips the encoding byte and returns the rest as it stands, which works as long as the writer
// picks a one-byte encoding for digits and the slash. A dropped frame gives "(none)", which no
// real frame text here equals.
std::string trck_after(std::string_view old_text, const entity::TagEditPayload& payload) {
    const auto tag = inj::build_id3v2_tag(old_tag(3, {{"TRCK", latin1(old_text)}}), edit_of(payload));
    for (auto& [id, data] : frames_of(tag))
        if (id == "TRCK") return std::string(data.begin() + 1, data.end());
    return "(none)";
}

TEST(Id3v2Writer, NewTagHoldsTheSetFieldsWithPadding) {
    entity::TagEditPayload p;
    p.title = "Titre";
    p.year = "2021";
    p.comment = "Note";
    const auto tag = inj::build_id3v2_tag({}, edit_of(p));
    // With no old tag to take a version from, the writer makes a version 3 tag, hence TYER and not
    // TDRC for the year.
    EXPECT_EQ(tag[3], 3);
    const auto frames = frames_of(tag);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].first, "TIT2");
    EXPECT_EQ(frames[1].first, "TYER");
    EXPECT_EQ(frames[2].first, "COMM");
    // Encoding byte, language XXX, the NUL of an empty description, then the text with no NUL
    // after it.
    EXPECT_EQ(frames[2].second, (Bytes{0, 'X', 'X', 'X', 0, 'N', 'o', 't', 'e'}));
    // 10 bytes of tag header plus 10 per frame header: the data are 6, 5 and 9 bytes long, so 60
    // bytes are used and the rest must be exactly the padding.
    std::size_t used = 10;
    for (auto& [id, data] : frames) used += 10 + data.size();
    EXPECT_EQ(tag.size(), used + inj::kId3Padding);
}

TEST(Id3v2Writer, KeepsVersionUntouchedFramesAndReplacesTheYearFrames) {
    for (std::uint8_t version : {3, 4}) {
        // Both year frames are present whichever the version, so one year edit has to remove two
        // frames and write one. Untouched frames come first and the new ones follow, which is why
        // TPE1 leads and the title no longer stands last.
        const Bytes old = old_tag(version, {{"TPE1", latin1("Keep")}, {"TYER", latin1("1999")}, {"TDRC", latin1("1998")}, {"TIT2", latin1("Old")}});
        entity::TagEditPayload p;
        p.year = "2020";
        p.title = "New";
        const auto tag = inj::build_id3v2_tag(old, edit_of(p));
        EXPECT_EQ(tag[3], version);
        const auto frames = frames_of(tag);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0], (std::pair<std::string, Bytes>{"TPE1", latin1("Keep")}));
        EXPECT_EQ(frames[1].first, "TIT2");
        EXPECT_EQ(frames[2].first, version == 4 ? "TDRC" : "TYER");
    }
}

TEST(Id3v2Writer, ChoosesTheSmallestEncodingForEachVersion) {
    // Text that fits ISO-8859-1 takes one byte a character in either version. The euro sign does
    // not fit: version 4 may use UTF-8 (encoding 3), version 3 needs UTF-16 with a byte order mark
    // (encoding 1). The last title is U+1F600, beyond 16 bits, so it becomes the surrogate pair
    // D83D DE00, low byte first.
    const std::tuple<std::uint8_t, std::string, Bytes> cases[] = {
        {3, "\xC3\x9Cn\xC3\xAF", {0, 0xDC, 'n', 0xEF}},
        {4, "\xE2\x82\xAC", {3, 0xE2, 0x82, 0xAC}},
        {3, "\xE2\x82\xAC", {1, 0xFF, 0xFE, 0xAC, 0x20}},
        {3, "\xF0\x9F\x98\x80", {1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}},
    };
    for (const auto& [version, title, expected] : cases) {
        entity::TagEditPayload p;
        p.title = title;
        const auto frames = frames_of(inj::build_id3v2_tag(old_tag(version, {}), edit_of(p)));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].second, expected);
        // And an independent decoding gives the text back.
        EXPECT_EQ(id3::decode_id3_text(expected[0], std::span(expected).subspan(1)), title);
    }
}

TEST(Id3v2Writer, MergesNumberPairs) {
    // A nullopt half keeps its old value, so 3/12 with a new total of 14 gives 3/14.
    auto with = [](std::optional<std::string> n, std::optional<std::string> t) {
        entity::TagEditPayload p;
        p.track_number = std::move(n);
        p.total_tracks = std::move(t);
        return p;
    };
    EXPECT_EQ(trck_after("3/12", with(std::nullopt, "14")), "3/14");
    EXPECT_EQ(trck_after("3/12", with("", std::nullopt)), "0/12");
    EXPECT_EQ(trck_after("3/12", with("", "")), "(none)");
    EXPECT_EQ(trck_after(" 07 / 9 ", with("8", std::nullopt)), "8/9");
    // The number is parsed and written anew, so the sign is dropped.
    EXPECT_EQ(trck_after("3/12", with("+7", std::nullopt)), "7/12");
    EXPECT_EQ(trck_after("3/12", with("3/12", std::nullopt)), "3/12");  // not a number: untouched
}

TEST(Id3v2Writer, ResolvesPictures) {
    const Bytes front{1, 1, 1}, back{2, 2, 2};
    const Bytes old = old_tag(3, {{"APIC", apic(3, front)}, {"TIT2", latin1("t")}, {"APIC", apic(4, back)}});
    // Ids are computed from the picture bytes, so a slot can name a picture already in the tag
    // without carrying its data.
    const std::string front_id = entity::picture_id(front), back_id = entity::picture_id(back);

    auto slots = [](std::vector<entity::ImageSlotPayload> s) {
        entity::TagEditPayload p;
        p.images = std::move(s);
        return p;
    };
    // Two front covers: the second becomes "other"; order as sent.
    auto tag = inj::build_id3v2_tag(old, edit_of(slots({{back_id, {}, 3, "b"}, {front_id, {}, 3, std::nullopt}})));
    auto frames = frames_of(tag);
    ASSERT_EQ(frames.size(), 3u);
    // The title stood between the two pictures; it now leads because rewritten pictures go after
    // the kept frames.
    EXPECT_EQ(frames[0].first, "TIT2");
    const auto d = id3::map_id3v2_to_details(id3::read_id3v2_tag(tag));
    ASSERT_EQ(d.attached_images.size(), 2u);
    EXPECT_EQ(d.attached_images[0].image_type, entity::ImageType::CoverFront);
    EXPECT_EQ(d.attached_images[0].description, "b");
    EXPECT_EQ(d.attached_images[0].data, back);
    EXPECT_EQ(d.attached_images[1].image_type, entity::ImageType::Other);

    // An empty list removes every picture; Keep leaves even unreadable ones.
    EXPECT_EQ(frames_of(inj::build_id3v2_tag(old, edit_of(slots({})))).size(), 1u);
    // The MIME text has no closing NUL, so this frame cannot be split into type and data.
    const Bytes unreadable = old_tag(3, {{"APIC", {0, 'x'}}});
    entity::TagEditPayload title_only;
    title_only.title = "x";
    EXPECT_EQ(frames_of(inj::build_id3v2_tag(unreadable, edit_of(title_only)))[0].first, "APIC");

    // A common cover replaces the front cover and keeps the back cover.
    entity::TagEditPayload cover;
    // The slot says type 0, yet the result is a front cover: a common cover sets the type itself.
    // Its source is the back cover, whose bytes then appear in both places.
    cover.cover = entity::ImageSlotPayload{back_id, {}, 0, std::nullopt};
    const auto covered = id3::map_id3v2_to_details(id3::read_id3v2_tag(inj::build_id3v2_tag(old, edit_of(cover))));
    ASSERT_EQ(covered.attached_images.size(), 2u);
    EXPECT_EQ(covered.attached_images[0].image_type, entity::ImageType::CoverFront);
    EXPECT_EQ(covered.attached_images[1].image_type, entity::ImageType::CoverBack);

    // An id the file does not hold refuses the write.
    try {
        inj::build_id3v2_tag(old, edit_of(slots({{"0123456789abcdef", {}, 3, std::nullopt}})));
        FAIL();
    } catch (const inj::InjectError& e) {
        EXPECT_STREQ(e.what(), "Modification impossible : image introuvable dans le fichier : 0123456789abcdef");
    }
}

TEST(Id3v2Writer, FitsExactlyOrAnswersThatItDoesNot) {
    entity::TagEditPayload p;
    p.title = "Abc";
    const auto edit = edit_of(p);
    // Tag header, frame header, then the encoding byte and "Abc": 24 bytes with no padding. One
    // byte less gives an empty optional instead of a cut tag, and a larger size is filled up
    // exactly.
    const std::size_t needed = 10 + 10 + 4;
    const auto exact = inj::fit_id3v2_tag({}, edit, needed);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), needed);
    EXPECT_FALSE(inj::fit_id3v2_tag({}, edit, needed - 1));
    EXPECT_EQ(inj::fit_id3v2_tag({}, edit, 4096)->size(), 4096u);
}

TEST(Id3v2Writer, RefusesTagsItMayNotRewrite) {
    // Byte 5 holds the header flags: 0x80 is unsynchronisation, 0x40 an extended header.
    Bytes unsync = old_tag(3, {});
    unsync[5] = 0x80;
    // With no padding the body is empty, so there is no room even for the size of the extended
    // header that the flag announces.
    Bytes ext = old_tag(4, {}, 0);
    ext[5] = 0x40;
    Bytes ext_big = old_tag(3, {}, 8);
    ext_big[5] = 0x40;
    // Byte 13 is the low byte of the extended header's size, which starts right after the 10-byte
    // tag header. It claims 200 bytes in a body of 8.
    ext_big[13] = 200;
    const std::pair<Bytes, std::string> cases[] = {
        {old_tag(2, {}), "version ID3v2.2 non prise en charge"},
        {unsync, "tag désynchronisé : réécriture non prise en charge"},
        {ext, "en-tête étendu tronqué"},
        {ext_big, "en-tête étendu incohérent"},
        {Bytes{'I', 'D'}, "en-tête ID3v2 absent"},
    };
    entity::TagEditPayload p;
    p.title = "x";
    for (const auto& [input, detail] : cases) {
        try {
            inj::build_id3v2_tag(input, edit_of(p));
            ADD_FAILURE() << detail;
        } catch (const inj::InjectError& e) {
            EXPECT_EQ(e.what(), std::string(inj::kMalformedPrefix) + detail);
        }
    }
}

}  // namespace
