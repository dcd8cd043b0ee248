#pragma once
// The one way a tag edit reaches an audio file. The edit the interface sends
// is prepared once (fields resolved, new pictures read and shrunk by the
// picture rule) and then applied to any number of files: the container is
// told by the extension and the first bytes, and its writer stores the new
// metadata over the old region when it fits exactly, or rewrites the whole
// file beside the target and renames it over. Everything here blocks: run
// it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/audio_metadata/injector/picture_rule.hpp"
#include "entity/tag_edit.hpp"
#include "platform/files/file_replace.hpp"

namespace tavrelo::core::audio_metadata::injector {

// The failure of a tag write; what() is the text the interface shows: the
// variant's fixed prefix followed by the detail.
class InjectError : public std::runtime_error {
public:
    enum class Kind { Unsupported, Malformed, Impossible, Io };

    InjectError(Kind kind, std::string detail);
    static InjectError unsupported(std::string detail) { return {Kind::Unsupported, std::move(detail)}; }
    static InjectError malformed(std::string detail) { return {Kind::Malformed, std::move(detail)}; }
    static InjectError impossible(std::string detail) { return {Kind::Impossible, std::move(detail)}; }
    static InjectError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    static InjectError io(const std::error_code& error) { return io(error.message()); }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

inline constexpr std::string_view kUnsupportedPrefix = "Écriture de tags non prise en charge pour ce format : ";
inline constexpr std::string_view kMalformedPrefix = "Fichier illisible ou mal formé : ";
inline constexpr std::string_view kImpossiblePrefix = "Modification impossible : ";
inline constexpr std::string_view kIoPrefix = "Erreur d'écriture : ";
inline constexpr std::string_view kReadOnlyFile = "fichier en lecture seule : ";
inline constexpr std::string_view kPictureNotFound = "image introuvable dans le fichier : ";

// A picture of the edit after preparation: keep the file's picture whose
// picture id this is, or store the prepared new picture.
struct ExistingPictureRef {
    std::string id;
};
using PictureSource = std::variant<ExistingPictureRef, PreparedImageData>;

struct PreparedPicture {
    PictureSource source;
    std::uint8_t picture_type = 0;
    std::string description;
};

// The pictures of an edit: untouched, the whole new list (empty: remove
// them all), or one common front cover that replaces the file's covers.
struct KeepPictureList {};
struct PictureList {
    std::vector<PreparedPicture> pictures;
};
struct FrontCover {
    PreparedPicture picture;
};
using PreparedPictures = std::variant<KeepPictureList, PictureList, FrontCover>;

// The fields of a file as its container stores them, for an undo that must
// give back every value: all the values of a field (two artists stay two),
// full dates, a comment's language, the frames or atoms of a field that the
// editor's reading folds into one text. Grouped as an edit touches them:
// "title", "artist", "album", "album_artist", "year", "genre", "comment",
// "composer", "track" (number and total) and "disc" (number and total).
enum class StoredForm { Id3v2, Vorbis, Mp4 };
inline constexpr std::string_view kStoredGroups[] = {"title", "artist",  "album",    "album_artist", "year",
                                                     "genre", "comment", "composer", "track",        "disc"};
// The group of an editable field name ("total_tracks" → "track"); empty
// for a name no group holds.
std::string_view stored_group_of(std::string_view field);
std::string_view stored_form_name(StoredForm form);
std::optional<StoredForm> stored_form_named(std::string_view name);

struct StoredFields {
    StoredForm form = StoredForm::Id3v2;
    // Group name → its items in file order: an ID3v2 frame (id, two flag
    // bytes, data), a Vorbis comment ("KEY=value"), an MP4 item atom. An
    // empty list: the file had no value.
    std::vector<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> groups;
};

// A read of the stored fields through a writer: it fills `out` for the
// groups named and writes nothing.
struct StoredFieldsCapture {
    std::vector<std::string> groups;
    StoredFields* out = nullptr;
};

// Fills the capture in a container's `form`: `items_of(group)` gives the
// group's items, serialised, in file order.
template <class ItemsOf>
void capture_stored_fields(const StoredFieldsCapture& capture, StoredForm form, ItemsOf&& items_of) {
    capture.out->form = form;
    capture.out->groups.clear();
    for (const auto& group : capture.groups) capture.out->groups.emplace_back(group, items_of(group));
}

// Refuses stored fields of another form than the container's; `what` names
// the container's fields ("ce tag ID3v2").
void require_stored_form(const StoredFields& stored, StoredForm form, std::string_view what);

// An edit ready for the writers; immutable once prepared. `fields.pictures`
// is emptied by the preparation: the pictures live in `pictures`.
struct PreparedTagEdit {
    entity::TagChanges fields;
    PreparedPictures pictures;
    // Groups put back exactly as stored (the undo of a batch): every item of
    // a group goes and the stored ones take their place, after `fields`.
    std::shared_ptr<const StoredFields> restore;
    // Set only by read_stored_fields.
    const StoredFieldsCapture* capture = nullptr;

    bool empty() const;
};

// Resolves the payload field by field and prepares every new picture.
// Throws entity::TagEditError with the interface's text.
PreparedTagEdit prepare_tag_edit(const entity::TagEditPayload& payload);

enum class TagContainer { Mp3, Dsf, Dff, Flac, Mp4, Unsupported };

// The writable container of `path`, from its extension and at most its
// first 8 bytes. Never fails: anything unreadable is Unsupported.
TagContainer detect_tag_container(const std::string& path);

// Applies `edit` to the file at `path` (links followed) and returns once the
// file is written and flushed, or throws InjectError leaving it unchanged.
// An empty edit touches nothing. A file without any write permission bit, or
// one the process may not write, is refused before anything is read (by its
// mode bits too, since root may write anything), whether the edit would
// fit in place or need a rewrite. Writes of one file are serialised by a lock
// per canonical path, since two rewrites would share one temporary file.
void inject_tags(const std::string& path, const PreparedTagEdit& edit);

// The groups of `groups` as the file at `path` stores them, read by the
// writer of its container with the checks of a write (a file a write would
// refuse is refused here too). Throws InjectError; touches nothing.
StoredFields read_stored_fields(const std::string& path, std::vector<std::string> groups);

// Removes `temp` when it is what a killed rewrite of this program left:
// named "<file>.tavrelo-tmp", a regular file (not a link) of this process's
// user, empty or starting as the container of <file>'s name does (a
// rewrite writes the new metadata first: "fLaC", "ID3" or an MPEG frame,
// "ftyp", "DSD ", "FRM8"), and no write of <file> running now (it waits for
// one to end). A user's file under such a name stays. Answers whether it
// was removed; never throws. inject_tags sweeps the same leftover after an
// in-place write of <file>.
bool remove_stale_temp(const std::string& temp) noexcept;

// Writes the pieces into the existing file `path` (no creation, no
// truncation) and forces them to disk, once it is known to be still the file
// that was read (`read`). Throws platform::files::FileError.
void write_bytes_at(const std::string& path, std::initializer_list<platform::files::PlacedBytes> pieces,
                    const platform::files::FileIdentity& read);

// The container writers inject_tags dispatches to; each reads the file again
// itself and throws InjectError.
void write_mp3_tags(const std::string& path, const PreparedTagEdit& edit);
void write_flac_tags(const std::string& path, const PreparedTagEdit& edit);
void write_mp4_tags(const std::string& path, const PreparedTagEdit& edit);
void write_dsf_tags(const std::string& path, const PreparedTagEdit& edit);
void write_dff_tags(const std::string& path, const PreparedTagEdit& edit);

// The DFF chunk that holds `tag`: "ID3 ", its length (64 bits, big-endian),
// the tag, and a zero pad byte when the length is odd.
std::vector<std::uint8_t> build_dff_id3_chunk(std::span<const std::uint8_t> tag);

}  // namespace tavrelo::core::audio_metadata::injector
