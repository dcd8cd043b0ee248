// Tag-editing records: decoding an edit, resolving it into changes, picture
// slots, embedded pictures and the stored tag document.

#include "entity/tag_edit.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;

// Takes the same decoding path as a real argument text, so a payload of the wrong shape throws
// here, before resolve_tag_edit is reached.
TagEditPayload edit(const std::string& json) { return rec::from_json<TagEditPayload>(rec::parse_json_args(json)); }

// Returns the message of a TagEditError, or "(accepted)" when nothing was thrown, so a missing
// refusal shows up as a text mismatch. An exception of another type is not caught and fails the
// test, which keeps decoding errors apart from refusals made while resolving.
std::string tag_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const TagEditError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(TagEditPayload, DecodingRefusesNonTextValues) {
    // The track number arrives as text and is not parsed at this stage. A null artist and an
    // absent cover both decode to an empty optional.
    auto p = edit(R"({"title":"T","artist":null,"track_number":"07","images":[{"id":"00ff","picture_type":3}]})");
    EXPECT_EQ(p.title, "T");
    EXPECT_FALSE(p.artist || p.cover);
    ASSERT_TRUE(p.images);
    EXPECT_EQ(p.images->at(0).picture_type, 3);
    // The expected messages are compared in full, so their wording is part of the contract. The
    // picture type has to fit in 8 bits: 256 is one past the largest value and -1 one below the
    // smallest, and both are reported as invalid values, while 3.5 is an invalid type.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"track_number":7})", "invalid type: integer `7`, expected a string"},
        {R"({"title":["a"]})", "invalid type: sequence, expected a string"},
        {R"({"cover":{"path":"/a.jpg"}})", "missing field `picture_type`"},
        {R"({"cover":{"path":"/a.jpg","picture_type":256}})", "invalid value: integer `256`, expected u8"},
        {R"({"cover":{"path":"/a.jpg","picture_type":-1}})", "invalid value: integer `-1`, expected u8"},
        {R"({"cover":{"path":"/a.jpg","picture_type":3.5}})", "invalid type: floating point `3.5`, expected u8"},
        {R"({"images":{"id":"x","picture_type":3}})", "invalid type: map, expected a sequence"},
        {R"({"title":"a","title":"b"})", "duplicate field `title`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { edit(c.payload); }), c.error) << c.payload;
    auto item = rec::from_json_text<std::vector<TagEditItem>>(R"([{"path":"/a.flac","edit":{"genre":"Jazz"}}])");
    EXPECT_EQ(item.at(0).edit.genre, "Jazz");
    // Unlike the fields inside an edit, the edit itself is required: an item with just a path is
    // refused rather than read as an edit that changes nothing.
    EXPECT_EQ(error_of([] { rec::from_json_text<TagEditItem>(R"({"path":"/a.flac"})"); }), "missing field `edit`");
}

TEST(ResolveTagEdit, TextAndNumberFieldsKeepClearOrSet) {
    using S = FieldEdit<std::string>;
    using N = FieldEdit<std::uint16_t>;
    // Each row gives a payload and the outcome for one text field and one number field. Absent and
    // null keep the stored value, and blank text clears it, including Unicode spaces such as
    // U+00A0. Set text keeps its surrounding spaces (" a " stays " a "), while a number is trimmed
    // first (" 12 " gives 12). A number that does not parse or does not fit 16 bits, such as
    // "3/12" or "70000", keeps the old value instead of clearing it or failing.
    struct Case {
        const char* payload;
        S title;
        N track;
    } cases[] = {
        {R"({})", S::keep(), N::keep()},
        {R"({"title":null,"track_number":null})", S::keep(), N::keep()},
        {R"({"title":"","track_number":""})", S::clear(), N::clear()},
        {R"({"title":"   ","track_number":" "})", S::clear(), N::clear()},
        {"{\"title\":\"\\u00a0\\u2003\\t\"}", S::clear(), N::keep()},
        {R"({"title":" a ","track_number":"07"})", S::set(" a "), N::set(7)},
        {R"({"track_number":"+3"})", S::keep(), N::set(3)},
        {R"({"track_number":" 12 "})", S::keep(), N::set(12)},
        {R"({"track_number":"0"})", S::keep(), N::set(0)},
        {R"({"track_number":"-1"})", S::keep(), N::keep()},
        {R"({"track_number":"abc"})", S::keep(), N::keep()},
        {R"({"track_number":"70000"})", S::keep(), N::keep()},
        {R"({"track_number":"3/12"})", S::keep(), N::keep()},
        {R"({"track_number":"+"})", S::keep(), N::keep()},
    };
    for (const auto& c : cases) {
        // Resolving must not throw for these rows: a bad number is ignored here, not refused.
        auto changes = resolve_tag_edit(edit(c.payload));
        EXPECT_EQ(changes.title, c.title) << c.payload;
        EXPECT_EQ(changes.track_number, c.track) << c.payload;
    }
    auto all = resolve_tag_edit(edit(
        R"({"artist":"A","album":"B","album_artist":"C","year":"1999","genre":"G","comment":"","composer":"K",)"
        R"("total_tracks":"12","disc_number":"1","total_discs":"2"})"));
    EXPECT_EQ(all.composer, S::set("K"));
    EXPECT_EQ(all.comment, S::clear());
    EXPECT_EQ(all.total_discs, N::set(2));
    EXPECT_FALSE(all.changes_nothing());
    // An unreadable number counts as keep, so together with a null title the whole edit is a
    // no-op.
    EXPECT_TRUE(resolve_tag_edit(edit(R"({"title":null,"track_number":"x"})")).changes_nothing());
}

// Gives each test a temporary folder with a small picture in it, for slots that name a path.
class PictureSlots : public ::testing::Test {
protected:
    void SetUp() override {
        // The bytes begin with the JPEG signature FF D8 FF, which the picture check accepts. The
        // count of 8 is four escaped bytes plus the four letters. The stream is a temporary, so
        // the file is flushed and closed at the end of the statement, before a test reads it.
        std::ofstream(image, std::ios::binary) << std::string("\xff\xd8\xff\xe0jpeg", 8);
    }
    // Must stay declared before image, whose initializer uses it: members are initialized in
    // declaration order.
    tavrelo::test::TempDir dir;
    std::string image = (dir / "cover.jpg").string();
};

TEST_F(PictureSlots, PicturesAreKeptReplacedOrGivenACommonCover) {
    EXPECT_TRUE(std::holds_alternative<KeepPictures>(resolve_tag_edit(edit(R"({"cover":null})")).pictures));

    // An empty list is not the same as no list: it replaces the pictures with zero slots, whereas
    // an absent or null cover leaves them alone.
    auto none = resolve_tag_edit(edit(R"({"images":[]})"));
    ASSERT_TRUE(std::holds_alternative<ReplacePictures>(none.pictures));
    EXPECT_TRUE(std::get<ReplacePictures>(none.pictures).slots.empty());

    // The first slot carries both an id and a path. The id wins, so the slot refers to a picture
    // already embedded and the path is not used. The second has only a path, so its file is read
    // into the slot.
    auto two = resolve_tag_edit(edit(R"({"images":[{"id":"00000000deadbeef","picture_type":3,"path":"/ignored"},)"
                                     R"({"path":")" + image + R"(","picture_type":4,"description":"dos"}]})"));
    const auto& slots = std::get<ReplacePictures>(two.pictures).slots;
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(std::get<KeepEmbeddedImage>(slots[0].source).id, "00000000deadbeef");
    EXPECT_EQ(slots[0].picture_type, 3);
    // A description missing from the payload becomes empty text in the resolved slot, not an
    // absent value.
    EXPECT_EQ(slots[0].description, "");
    const auto& fresh = std::get<NewEmbeddedImage>(slots[1].source);
    EXPECT_EQ(fresh.bytes.size(), 8u);
    EXPECT_EQ(fresh.path, image);
    EXPECT_EQ(slots[1].description, "dos");

    auto cover = resolve_tag_edit(edit(R"({"cover":{"path":")" + image + R"(","picture_type":3}})"));
    ASSERT_TRUE(std::holds_alternative<CommonCover>(cover.pictures));
    EXPECT_EQ(std::get<CommonCover>(cover.pictures).slot.picture_type, 3);
}

TEST_F(PictureSlots, RefusalsInFrench) {
    // The conflict depends on both fields being present, not on their content: an empty images
    // list beside a cover is still refused.
    EXPECT_EQ(tag_error([&] { resolve_tag_edit(edit(R"({"images":[],"cover":{"id":"x","picture_type":3}})")); }),
              "Charge utile incohérente : liste d'images et pochette commune ne peuvent pas être envoyées ensemble.");
    EXPECT_EQ(tag_error([&] { resolve_tag_edit(edit(R"({"images":[{"picture_type":3}]})")); }),
              "Image sans origine : ni identifiant, ni chemin");
    // The file is never created, so the message ends with the system's own error text after the
    // path.
    std::string missing = (dir / "absente.jpg").string();
    EXPECT_EQ(tag_error([&] { resolve_tag_edit(edit(R"({"cover":{"path":")" + missing + R"(","picture_type":3}})")); }),
              "Lecture de l'image " + missing + " : No such file or directory");
    // Read with the pictures' bound, never a device or a folder, and only a picture.
    for (const std::string& not_a_file : {dir.path().string(), std::string("/dev/zero")})
        EXPECT_EQ(tag_error([&] { resolve_image_slot(ImageSlotPayload{std::nullopt, not_a_file, 3, std::nullopt}); }),
                  "Lecture de l'image " + not_a_file + " : n'est pas un fichier ordinaire");
    // The name ends in .jpg but the content is plain text, so the refusal has to come from the
    // bytes and not from the extension.
    const std::string text = (dir / "notes.jpg").string();
    std::ofstream(text) << "not a picture";
    EXPECT_EQ(tag_error([&] { resolve_image_slot(ImageSlotPayload{std::nullopt, text, 3, std::nullopt}); }),
              "Lecture de l'image " + text + " : pas une image JPEG, PNG, WebP, GIF ou BMP");
}

TEST(EmbeddedImages, IdKindAndDataUrl) {
    std::vector<std::uint8_t> none;
    // Ids are 16 hexadecimal digits computed from the picture bytes, and no bytes at all still
    // give an id. The literals pin the result, so a change to the computation shows here.
    EXPECT_EQ(picture_id(none), "cbf29ce484222325");
    std::vector<std::uint8_t> a{'a'};
    EXPECT_EQ(picture_id(a), "af63dc4c8601ec8c");
    // Five bytes make eight base64 characters, the last one padding. The blank description passed
    // below is written as null, while " Pochette " keeps its spaces.
    std::vector<std::uint8_t> data{0x89, 'P', 'N', 'G', 0};
    auto img = make_embedded_image(1, 3, "image/png", "  ", data);
    EXPECT_EQ(rec::to_json_text(img),
              R"({"id":")" + picture_id(data) +
                  R"(","index":1,"kind":"CoverFront","picture_type":3,"is_cover":true,"mime_type":"image/png",)"
                  R"("description":null,"bytes":5,"src":"data:image/png;base64,iVBORwA="})");
    EXPECT_EQ(make_embedded_image(0, 0, "image/jpeg", " Pochette ", a).description, " Pochette ");
    EXPECT_EQ(make_embedded_image(0, 0, "image/jpeg", "", a).kind, "Other");
    EXPECT_EQ(image_type_name(20), "PublisherStudioLogo");
    EXPECT_EQ(image_type_name(17), "ABrightColouredFish");
    // A type number outside the table falls back to "Other", the same name that type 0 has.
    EXPECT_EQ(image_type_name(200), "Other");
}

TEST(FileTagDetails, EmptyDocumentHasAll46Keys) {
    // A default document still writes its full set of keys: 44 are null and the remaining two are
    // the empty lists. Python does the counting, so the text is also checked by an independent
    // JSON parser.
    std::string text = rec::to_json_text(FileTagDetails{});
    std::string out = tavrelo::test::python(
        "import json,sys; d=json.load(sys.stdin); "
        "print(len(d), sum(v is None for v in d.values()), d['custom_tags'], d['attached_images'])",
        text);
    EXPECT_EQ(out, "46 44 [] []\n");
    FileTagDetails t;
    t.composer = "Bach";
    t.rating = 4.0;
    t.compilation = true;
    t.custom_tags = {{"MOOD", "calme"}};
    // The last member, the raw bytes, does not reach the document: the written picture ends after
    // image_src. The second picture has no type and is written with a null image_type.
    t.attached_images = {{ImageType::CoverFront, "image/jpeg", std::nullopt, "data:,", {1, 2}}, {std::nullopt, "image/png", "x", "y", {}}};
    text = rec::to_json_text(t);
    EXPECT_NE(text.find(R"("rating":4.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("custom_tags":[["MOOD","calme"]],"attached_images":[{"image_type":"CoverFront",)"
                        R"("mime_type":"image/jpeg","description":null,"image_src":"data:,"},{"image_type":null,)"),
              std::string::npos)
        << text;
    // The document is what SQL reads with json_extract.
    tavrelo::test::TempDir dir;
    auto conn = tavrelo::helper::database::Connection::open((dir / "t.db").string(), true, 4);
    // The same text is bound twice because each json_extract has its own placeholder.
    auto row = conn->fetch_one("SELECT json_extract(?, '$.composer') AS c, json_extract(?, '$.custom_tags[0][1]') AS m",
                               tavrelo::helper::database::params(text, text));
    EXPECT_EQ(row.get_text("c"), "Bach");
    EXPECT_EQ(row.get_text("m"), "calme");
}

TEST(EditableTags, SnapshotRoundTripsThroughText) {
    EditableTags t;
    t.title = "Titre";
    t.track_number = 7;
    // 65535 is the largest value a 16-bit field holds, so the round trip covers the upper limit.
    t.total_discs = 65535;
    std::string text = rec::to_json_text(t);
    EXPECT_EQ(text,
              R"({"title":"Titre","artist":null,"album":null,"album_artist":null,"year":null,"genre":null,)"
              R"("comment":null,"composer":null,"track_number":7,"total_tracks":null,"disc_number":null,)"
              R"("total_discs":65535})");
    auto back = rec::from_json_text<EditableTags>(text);
    // Compares the texts rather than the structs, so a field lost on reading would reappear as
    // null and differ.
    EXPECT_EQ(rec::to_json_text(back), text);
    // The snapshot stores real numbers, the reverse of TagEditPayload, which wants text for the
    // same field. The two JSON forms cannot be swapped.
    EXPECT_EQ(error_of([] { rec::from_json_text<EditableTags>(R"({"track_number":"7"})"); }),
              "invalid type: string \"7\", expected u16");
    // Only the key names and their order are checked, so the cover key must be present even though
    // the cover is unset.
    TagWritability w{"/a.flac", t, std::nullopt, true, false};
    EXPECT_EQ(tavrelo::test::python_keys(rec::to_json_text(w)), "path,tags,cover,readable,writable\n");
}

}  // namespace
