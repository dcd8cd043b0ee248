#pragma once
// Tag-editing records: the edit the interface sends and how it resolves into
// changes, the editable tags of a file, the workshop rows, the embedded
// pictures and the full tag document stored in `library_tracks.tags`.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// One picture of an edit: an embedded picture kept by `id`, or an image
// file to embed from `path`.
struct ImageSlotPayload {
    std::optional<std::string> id;
    std::optional<std::string> path;
    std::uint8_t picture_type = 0;
    std::optional<std::string> description;
};
BOOST_DESCRIBE_STRUCT(ImageSlotPayload, (), (id, path, picture_type, description))
TAVRELO_RECORD(ImageSlotPayload, .forms = kJsonIn)

// One edit of one or more files. Every field is optional; numbers come as
// text. `images` is the complete new picture set; `cover` one common cover.
struct TagEditPayload {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::string> comment;
    std::optional<std::string> composer;
    std::optional<std::string> track_number;
    std::optional<std::string> total_tracks;
    std::optional<std::string> disc_number;
    std::optional<std::string> total_discs;
    std::optional<std::vector<ImageSlotPayload>> images;
    std::optional<ImageSlotPayload> cover;
};
BOOST_DESCRIBE_STRUCT(TagEditPayload, (),
                      (title, artist, album, album_artist, year, genre, comment, composer, track_number, total_tracks,
                       disc_number, total_discs, images, cover))
TAVRELO_RECORD(TagEditPayload, .forms = kJsonIn)

struct TagEditItem {
    std::string path;
    TagEditPayload edit;
};
BOOST_DESCRIBE_STRUCT(TagEditItem, (), (path, edit))
TAVRELO_RECORD(TagEditItem, .forms = kJsonIn)

// The twelve editable fields of a file; also the snapshot stored as JSON in
// `batch_journal_items.tags_before` and read back by the undo.
struct EditableTags {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::string> comment;
    std::optional<std::string> composer;
    std::optional<std::uint16_t> track_number;
    std::optional<std::uint16_t> total_tracks;
    std::optional<std::uint16_t> disc_number;
    std::optional<std::uint16_t> total_discs;
};
BOOST_DESCRIBE_STRUCT(EditableTags, (),
                      (title, artist, album, album_artist, year, genre, comment, composer, track_number, total_tracks,
                       disc_number, total_discs))
TAVRELO_RECORD(EditableTags, .forms = kJsonIn | kJsonOut)

// One file of the tag workshop.
struct TagWritability {
    std::string path;
    EditableTags tags;
    std::optional<std::string> cover;
    bool readable = false;
    bool writable = false;
};
BOOST_DESCRIBE_STRUCT(TagWritability, (), (path, tags, cover, readable, writable))
TAVRELO_RECORD(TagWritability)

// The 21 ID3v2 APIC picture types, by type number.
enum class ImageType : std::uint8_t {
    Other,
    Icon32x32PNG,
    IconOther,
    CoverFront,
    CoverBack,
    LeafletPage,
    MediaLabel,
    LeadArtist,
    Artist,
    Conductor,
    BandOrchestra,
    Composer,
    LyricistTextWriter,
    RecordingLocation,
    DuringRecording,
    DuringPerformance,
    MovieVideoScreenCapture,
    ABrightColouredFish,
    Illustration,
    BandArtistLogo,
    PublisherStudioLogo,
};
BOOST_DESCRIBE_ENUM(ImageType, Other, Icon32x32PNG, IconOther, CoverFront, CoverBack, LeafletPage, MediaLabel,
                    LeadArtist, Artist, Conductor, BandOrchestra, Composer, LyricistTextWriter, RecordingLocation,
                    DuringRecording, DuringPerformance, MovieVideoScreenCapture, ABrightColouredFish, Illustration,
                    BandArtistLogo, PublisherStudioLogo)
TAVRELO_ENUM(ImageType, .style = kAsNamed)

// The name of a picture type number; "Other" beyond the 21 known types.
std::string_view image_type_name(std::uint8_t picture_type);

// One picture embedded in a file, as `read_track_images` lists them.
struct EmbeddedImage {
    std::string id;
    std::uint64_t index = 0;
    std::string kind;
    std::uint8_t picture_type = 0;
    bool is_cover = false;
    std::string mime_type;
    std::optional<std::string> description;
    std::uint64_t bytes = 0;
    std::string src;
};
BOOST_DESCRIBE_STRUCT(EmbeddedImage, (),
                      (id, index, kind, picture_type, is_cover, mime_type, description, bytes, src))
TAVRELO_RECORD(EmbeddedImage)

// The id of a picture: the 64-bit FNV-1a hash of its data as 16 lower-case
// hexadecimal digits. Sent back in ImageSlotPayload::id, it keeps the picture.
std::string picture_id(std::span<const std::uint8_t> data);

// The listing entry of the picture at `index`: its id, type name, a null
// description when it is blank, and its data as a base64 data URL.
EmbeddedImage make_embedded_image(std::uint64_t index, std::uint8_t picture_type, std::string mime_type,
                                  std::string_view description, std::span<const std::uint8_t> data);

// One picture of FileTagDetails.
struct AttachedImage {
    std::optional<ImageType> image_type;
    std::string mime_type;
    std::optional<std::string> description;
    std::string image_src;  // a data URL, or empty when the reader was not asked for one
    // The picture bytes, for the callers that store or decode them; never
    // part of the JSON (not described).
    std::vector<std::uint8_t> data;
};
BOOST_DESCRIBE_STRUCT(AttachedImage, (), (image_type, mime_type, description, image_src))
TAVRELO_RECORD(AttachedImage)

// The full tag document of a file: the JSON of `library_tracks.tags`. All 46
// keys are always written, so SQL reads `$.composer` or `$.custom_tags` from
// any document.
struct FileTagDetails {
    std::optional<std::string> id3_version;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> year;
    std::optional<std::string> comment;
    std::optional<std::uint16_t> track_number;
    std::optional<std::string> genre;
    std::optional<double> rating;
    std::optional<std::string> album_artist;
    std::optional<std::string> composer;
    std::optional<std::string> original_artist;
    std::optional<std::string> part_of_set;
    std::optional<std::string> publisher;
    std::optional<std::string> encoded_by;
    std::optional<std::string> encoding_settings;
    std::optional<std::string> bpm;
    std::optional<std::uint32_t> duration;
    std::optional<std::string> language;
    std::optional<std::string> media_type;
    std::optional<std::string> file_type;
    std::optional<std::string> copyright;
    std::optional<std::string> internet_radio_station_name;
    std::optional<std::string> internet_radio_station_owner;
    std::optional<std::string> conductor;
    std::optional<std::string> lyricist;
    std::optional<std::string> remix_artist;
    std::optional<std::string> arranged_by;
    std::optional<std::string> interpreted_by;
    std::optional<std::string> mood;
    std::optional<std::string> isrc;
    std::optional<std::uint16_t> disc_number;
    std::optional<std::uint16_t> total_discs;
    std::optional<bool> compilation;
    std::optional<std::string> subtitle;
    std::optional<std::string> key;
    std::optional<std::uint16_t> total_tracks;
    std::optional<std::string> lyrics;
    std::optional<std::string> unsynchronised_lyrics;
    std::optional<std::string> official_audio_source_url;
    std::optional<std::string> official_audio_file_url;
    std::optional<std::string> official_artist_url;
    std::optional<std::string> payment_url;
    std::optional<std::string> publisher_url;
    std::vector<std::pair<std::string, std::string>> custom_tags;
    std::vector<AttachedImage> attached_images;
};
BOOST_DESCRIBE_STRUCT(FileTagDetails, (),
                      (id3_version, title, artist, album, year, comment, track_number, genre, rating, album_artist,
                       composer, original_artist, part_of_set, publisher, encoded_by, encoding_settings, bpm,
                       duration, language, media_type, file_type, copyright, internet_radio_station_name,
                       internet_radio_station_owner, conductor, lyricist, remix_artist, arranged_by, interpreted_by,
                       mood, isrc, disc_number, total_discs, compilation, subtitle, key, total_tracks, lyrics,
                       unsynchronised_lyrics, official_audio_source_url, official_audio_file_url, official_artist_url,
                       payment_url, publisher_url, custom_tags, attached_images))
TAVRELO_RECORD(FileTagDetails)

// ---- resolving an edit ------------------------------------------------------------

// What an edit does to one field: leave it, remove it, or write `value`.
enum class EditKind { Keep, Clear, Set };

template <class T>
struct FieldEdit {
    EditKind kind = EditKind::Keep;
    T value{};

    static FieldEdit keep() { return {}; }
    static FieldEdit clear() { return {EditKind::Clear, T{}}; }
    static FieldEdit set(T v) { return {EditKind::Set, std::move(v)}; }
    bool operator==(const FieldEdit&) const = default;
};

// A numeric field as sent: no text keeps the field; blank text clears it;
// decimal digits (one leading "+" allowed, leading zeros too) up to 65535
// set it; anything else keeps it, silently.
FieldEdit<std::uint16_t> parse_numeric_edit(const std::optional<std::string>& text);

// A text field as sent: no text keeps the field; text that is blank after
// trimming Unicode white space clears it; any other text sets it as sent,
// untrimmed.
FieldEdit<std::string> parse_text_edit(const std::optional<std::string>& text);

// The refusal of an edit, in the French the interface shows.
class TagEditError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture slot after resolution: keep the embedded picture `id`, or embed
// the bytes read from `path` (the tag writers prepare them).
struct KeepEmbeddedImage {
    std::string id;
};
struct NewEmbeddedImage {
    std::string path;
    std::vector<std::uint8_t> bytes;
};
struct ResolvedImageSlot {
    std::variant<KeepEmbeddedImage, NewEmbeddedImage> source;
    std::uint8_t picture_type = 0;
    std::string description;  // empty when the slot gave none
};

// The pictures of an edit: untouched, replaced by a list (empty: all
// removed), or one common cover handed to the writers.
struct KeepPictures {};
struct ReplacePictures {
    std::vector<ResolvedImageSlot> slots;
};
struct CommonCover {
    ResolvedImageSlot slot;
};
using PictureEdit = std::variant<KeepPictures, ReplacePictures, CommonCover>;

// The change set the container writers apply.
struct TagChanges {
    FieldEdit<std::string> title, artist, album, album_artist, year, genre, comment, composer;
    FieldEdit<std::uint16_t> track_number, total_tracks, disc_number, total_discs;
    PictureEdit pictures;

    // Every field and the pictures untouched: the file stays as it is.
    bool changes_nothing() const;
};

inline constexpr std::string_view kImagesAndCoverTogether =
    "Charge utile incohérente : liste d'images et pochette commune ne peuvent pas être envoyées ensemble.";
inline constexpr std::string_view kImageWithoutSource = "Image sans origine : ni identifiant, ni chemin";

// Throws TagEditError: both `images` and `cover`, a slot without source, or
// "Lecture de l'image <path> : <error>" for an image file that cannot be read.
// Nothing is resolved for the file when any slot fails.
TagChanges resolve_tag_edit(const TagEditPayload& payload);
ResolvedImageSlot resolve_image_slot(const ImageSlotPayload& slot);

}  // namespace tavrelo::entity
