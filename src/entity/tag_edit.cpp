/*
 * Turns the edit payload sent by the interface into a TagChanges value, and builds the listing
 * entry of an embedded picture. resolve_tag_edit is the entry point for edits: it sends text and
 * numeric fields through their parsers and pictures through resolve_image_slot, which reads new
 * image files from disk. Malformed numbers are silently kept as no change, while picture problems
 * throw TagEditError. The functions share no mutable state.
 */
#include "entity/tag_edit.hpp"

#include <cstdio>

#include "entity/record/codec.hpp"
#include "helper/files/bounded_read.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/string/base64.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(ImageSlotPayload)
TAVRELO_RECORD_CODEC(TagEditPayload)
TAVRELO_RECORD_CODEC(TagEditItem)
TAVRELO_RECORD_CODEC(EditableTags)
TAVRELO_RECORD_CODEC(TagWritability)
TAVRELO_RECORD_CODEC(EmbeddedImage)
TAVRELO_RECORD_CODEC(AttachedImage)
TAVRELO_RECORD_CODEC(FileTagDetails)
TAVRELO_ENUM_CODEC(ImageType)

using helper::string::trim_white_space;

std::string_view image_type_name(std::uint8_t picture_type) {
    // The range check comes before the cast, so enum_text is given declared values only: 20 gives
    // PublisherStudioLogo, 21 gives "Other".
    if (picture_type > static_cast<std::uint8_t>(ImageType::PublisherStudioLogo)) return "Other";
    return record::enum_text(static_cast<ImageType>(picture_type));
}

std::string picture_id(std::span<const std::uint8_t> data) {
    // With empty data the loop never runs, so the id is this start value, "cbf29ce484222325".
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : data) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits plus the terminating null; the zero padding keeps ids at a fixed length.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(buf, 16);
}

namespace {

// The whole file, at most as large as a picture the decoders take, and
// refused unless it starts like one; else the reason it cannot be read.
std::vector<std::uint8_t> read_image_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = helper::files::read_bounded_bytes(path, helper::files::kMaxPictureFileBytes);
    } catch (const helper::files::BoundedReadError& e) {
        // Rethrown as TagEditError with the path, so callers handle a failed read like any other
        // refused edit.
        throw TagEditError("Lecture de l'image " + path + " : " + e.what());
    }
    if (!helper::files::has_picture_signature(bytes.data(), bytes.size()))
        throw TagEditError("Lecture de l'image " + path + " : pas une image JPEG, PNG, WebP, GIF ou BMP");
    return bytes;
}

}  // namespace

EmbeddedImage make_embedded_image(std::uint64_t index, std::uint8_t picture_type, std::string mime_type,
                                  std::string_view description, std::span<const std::uint8_t> data) {
    EmbeddedImage image;
    image.id = picture_id(data);
    image.index = index;
    image.kind = std::string(image_type_name(picture_type));
    image.picture_type = picture_type;
    // Type 3 is ImageType::CoverFront; a back cover (4) does not count.
    image.is_cover = picture_type == 3;
    // Trimming only decides whether the description is blank; the stored text keeps its outer
    // spaces.
    if (!trim_white_space(description).empty()) image.description = std::string(description);
    image.bytes = data.size();
    // Must run before mime_type is moved from below, or the data URL would lose its type.
    image.src = "data:" + mime_type + ";base64," + helper::string::base64_encode(data);
    image.mime_type = std::move(mime_type);
    return image;
}

FieldEdit<std::uint16_t> parse_numeric_edit(const std::optional<std::string>& text) {
    using Edit = FieldEdit<std::uint16_t>;
    if (!text) return Edit::keep();
    std::string_view t = trim_white_space(*text);
    if (t.empty()) return Edit::clear();
    if (t.front() == '+') t.remove_prefix(1);
    // A lone "+" keeps the field, whereas blank text has already cleared it.
    if (t.empty()) return Edit::keep();
    std::uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return Edit::keep();
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit bounds value at 65535 * 10 + 9 = 655359, so long input cannot
        // wrap the 32-bit sum. "65536" is kept, "+007" sets 7.
        if (value > 65535) return Edit::keep();
    }
    return Edit::set(static_cast<std::uint16_t>(value));
}

FieldEdit<std::string> parse_text_edit(const std::optional<std::string>& text) {
    using Edit = FieldEdit<std::string>;
    if (!text) return Edit::keep();
    if (trim_white_space(*text).empty()) return Edit::clear();
    return Edit::set(*text);
}

ResolvedImageSlot resolve_image_slot(const ImageSlotPayload& slot) {
    ResolvedImageSlot out;
    // The id wins when both are given, and the path is then not read.
    if (slot.id) {
        out.source = KeepEmbeddedImage{*slot.id};
    } else if (slot.path) {
        out.source = NewEmbeddedImage{*slot.path, read_image_file(*slot.path)};
    } else {
        throw TagEditError(std::string(kImageWithoutSource));
    }
    out.picture_type = slot.picture_type;
    out.description = slot.description.value_or("");
    return out;
}

TagChanges resolve_tag_edit(const TagEditPayload& p) {
    if (p.images && p.cover) throw TagEditError(std::string(kImagesAndCoverTogether));
    TagChanges c;
    c.title = parse_text_edit(p.title);
    c.artist = parse_text_edit(p.artist);
    c.album = parse_text_edit(p.album);
    c.album_artist = parse_text_edit(p.album_artist);
    c.year = parse_text_edit(p.year);
    c.genre = parse_text_edit(p.genre);
    c.comment = parse_text_edit(p.comment);
    c.composer = parse_text_edit(p.composer);
    c.track_number = parse_numeric_edit(p.track_number);
    c.total_tracks = parse_numeric_edit(p.total_tracks);
    c.disc_number = parse_numeric_edit(p.disc_number);
    c.total_discs = parse_numeric_edit(p.total_discs);
    // An empty list still counts as present: it yields ReplacePictures with no slots, which
    // removes the pictures rather than keeping them.
    if (p.images) {
        ReplacePictures replace;
        replace.slots.reserve(p.images->size());
        for (const auto& slot : *p.images) replace.slots.push_back(resolve_image_slot(slot));
        c.pictures = std::move(replace);
    } else if (p.cover) {
        c.pictures = CommonCover{resolve_image_slot(*p.cover)};
    }
    return c;
}

// Looks only at the kind of each edit, not at the file's current tags, so clearing an already
// empty title still counts as a change.
bool TagChanges::changes_nothing() const {
    auto kept = [](const auto& f) { return f.kind == EditKind::Keep; };
    return kept(title) && kept(artist) && kept(album) && kept(album_artist) && kept(year) && kept(genre) &&
           kept(comment) && kept(composer) && kept(track_number) && kept(total_tracks) && kept(disc_number) &&
           kept(total_discs) && std::holds_alternative<KeepPictures>(pictures);
}

}  // namespace tavrelo::entity
