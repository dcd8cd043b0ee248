// FLAC: the metadata blocks before the audio. Blocks that carry no tags are
// kept as they are; one VORBIS_COMMENT block and the PICTURE blocks are
// rebuilt, and one PADDING block closes the metadata so that the next edit
// can be written in place.

#include <algorithm>
#include <array>
#include <type_traits>

#include "core/audio_metadata/flac_picture.hpp"
#include "core/audio_metadata/injector/id3v2_writer.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/taglib/raw_comments.hpp"
#include "platform/files/file_replace.hpp"
#include "version.hpp"
#include "helper/bytes/big_endian.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_metadata::injector::flac_container";
// Written as the vendor text only when the file has no VORBIS_COMMENT block; otherwise the vendor
// read from the old block is kept.
constexpr std::string_view kVendor = "Tavrelo " TAVRELO_VERSION;
constexpr std::uint8_t kStreamInfo = 0, kPadding = 1, kVorbisComment = 4;
// The largest length that the 24-bit size field of a metadata block can express.
constexpr std::uint32_t kLargestBlock = 0xFFFFFF;
// Zero bytes reserved after the tags when the file has to be rewritten in full; a later edit that
// grows by less than this can then be done in place.
constexpr std::size_t kNewPadding = 1024;

using helper::taglib::RawComment;
using Comments = std::vector<RawComment>;
using entity::EditKind;

// The key is the spelling that gets written. The aliases are only recognised, so that setting or
// clearing a field also takes away its other spellings; unused alias slots stay empty.
struct VorbisField {
    std::string_view key;
    std::array<std::string_view, 3> aliases;
};
// Indexed as the edit's fields: eight texts, then the four numbers.
constexpr std::array<VorbisField, 12> kFields{{
    {"TITLE", {}},
    {"ARTIST", {}},
    {"ALBUM", {}},
    {"ALBUMARTIST", {"ALBUM ARTIST"}},
    {"DATE", {"YEAR"}},
    {"GENRE", {}},
    {"COMMENT", {}},
    {"COMPOSER", {}},
    {"TRACKNUMBER", {"TRACK"}},
    {"TRACKTOTAL", {"TOTALTRACKS"}},
    {"DISCNUMBER", {"DISKNUMBER", "DISC", "DISK"}},
    {"DISCTOTAL", {"DISKTOTAL", "TOTALDISCS"}},
}};

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F must
// match exactly.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool is_row_key(std::size_t row, std::string_view key) {
    if (same_key(key, kFields[row].key)) return true;
    // Empty alias slots have to be skipped: a comment with an empty key would otherwise match
    // every row that has a free slot.
    for (auto alias : kFields[row].aliases)
        if (!alias.empty() && same_key(key, alias)) return true;
    return false;
}

// Takes out every comment of the row, repeated keys and aliases included. For the DATE row both
// "date=1999" and "YEAR=1999" go.
void remove_key(Comments& c, std::size_t row) {
    std::erase_if(c, [&](const RawComment& e) { return is_row_key(row, e.key); });
}

// Looks at the main key only, not at the aliases, and returns the first match when the key is
// repeated.
std::optional<std::string> find_value(const Comments& c, std::size_t row) {
    for (const auto& e : c)
        if (same_key(e.key, kFields[row].key)) return e.value;
    return std::nullopt;
}

// "3/12" under TRACKNUMBER becomes TRACKNUMBER=3 and, unless a TRACKTOTAL
// exists, TRACKTOTAL=12.
void split_combined_number(Comments& c, std::size_t number_row, std::size_t total_row) {
    // The value is a copy, so it outlives the remove_key call below that erases the comment it
    // came from.
    const auto value = find_value(c, number_row);
    if (!value) return;
    const auto slash = value->find('/');
    if (slash == std::string::npos) return;
    const std::string number(helper::string::trim_white_space(std::string_view(*value).substr(0, slash)));
    const std::string total(helper::string::trim_white_space(std::string_view(*value).substr(slash + 1)));
    remove_key(c, number_row);
    c.push_back({std::string(kFields[number_row].key), number});
    // A total that is already stored wins over the one after the slash, and "3/" adds no total at
    // all.
    if (!find_value(c, total_row) && !total.empty()) c.push_back({std::string(kFields[total_row].key), total});
}

template <class T>
void set_field(Comments& c, std::size_t row, const entity::FieldEdit<T>& edit) {
    // Keep leaves the comments untouched, Clear stops after the removal, and Set removes and then
    // appends. A set field therefore ends up once, under its main key, at the end of the list,
    // whatever number of values it had before.
    if (edit.kind == EditKind::Keep) return;
    remove_key(c, row);
    if (edit.kind != EditKind::Set) return;
    // The choice must be made at compile time, since std::to_string has no overload for a string.
    if constexpr (std::is_same_v<T, std::string>) c.push_back({std::string(kFields[row].key), edit.value});
    else c.push_back({std::string(kFields[row].key), std::to_string(edit.value)});
}

void apply_edit(Comments& c, const entity::TagChanges& e) {
    // Combined numbers are split before any field is set. With TRACKNUMBER=3/12 and an edit that
    // only sets the track to 5, the split gives 3 and 12, then set_field replaces the 3, and the
    // total 12 survives. Without the split, the 12 would vanish with the old value.
    if (e.track_number.kind != EditKind::Keep || e.total_tracks.kind != EditKind::Keep) split_combined_number(c, 8, 9);
    if (e.disc_number.kind != EditKind::Keep || e.total_discs.kind != EditKind::Keep) split_combined_number(c, 10, 11);
    // The order must follow rows 0 to 7 of kFields, because the position in this array is the row
    // number; e.year stands fifth and so lands in DATE.
    const entity::FieldEdit<std::string>* texts[] = {&e.title, &e.artist,  &e.album,   &e.album_artist,
                                                     &e.year,  &e.genre,   &e.comment, &e.composer};
    for (std::size_t row = 0; row < 8; ++row) set_field(c, row, *texts[row]);
    // Same rule for rows 8 to 11: number before total, track before disc.
    const entity::FieldEdit<std::uint16_t>* numbers[] = {&e.track_number, &e.total_tracks, &e.disc_number,
                                                         &e.total_discs};
    for (std::size_t i = 0; i < 4; ++i) set_field(c, 8 + i, *numbers[i]);
}

// The rows of each stored group: a number travels with its total, since
// an edit of either may split or rewrite both.
std::vector<std::size_t> group_rows(std::string_view group) {
    // These group names follow the order of kFields too. A name that is not known gives an empty
    // list, which matches no comment.
    constexpr std::string_view kTexts[] = {"title", "artist", "album", "album_artist",
                                           "year",  "genre",  "comment", "composer"};
    for (std::size_t row = 0; row < 8; ++row)
        if (kTexts[row] == group) return {row};
    if (group == "track") return {8, 9};
    if (group == "disc") return {10, 11};
    return {};
}

bool in_rows(const RawComment& c, const std::vector<std::size_t>& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](std::size_t row) { return is_row_key(row, c.key); });
}

// Hands capture_stored_fields a callback that turns one group into raw "KEY=value" items. The key
// keeps the spelling found in the file, so a YEAR comment is stored as YEAR and not as DATE;
// restore_comments reads the same form back.
void capture_comments(const Comments& c, const StoredFieldsCapture& capture) {
    capture_stored_fields(capture, StoredForm::Vorbis, [&](const std::string& group) {
        const auto rows = group_rows(group);
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& e : c) {
            if (!in_rows(e, rows)) continue;
            std::vector<std::uint8_t> raw(e.key.begin(), e.key.end());
            raw.push_back('=');
            raw.insert(raw.end(), e.value.begin(), e.value.end());
            items.push_back(std::move(raw));
        }
        return items;
    });
}

void restore_comments(Comments& c, const StoredFields& stored) {
    require_stored_form(stored, StoredForm::Vorbis, "ces commentaires FLAC");
    for (const auto& [group, items] : stored.groups) {
        const auto rows = group_rows(group);
        // The whole group is emptied before its items return, so a group stored without items ends
        // up absent, as it was at capture time.
        std::erase_if(c, [&](const RawComment& e) { return in_rows(e, rows); });
        for (const auto& raw : items) {
            // The first "=" separates key and value, and later ones belong to the value:
            // "COMMENT=a=b" gives the key COMMENT and the value "a=b".
            const auto eq = std::find(raw.begin(), raw.end(), '=');
            if (eq == raw.end()) throw InjectError::impossible("commentaire FLAC à rétablir sans « = »");
            c.push_back({std::string(raw.begin(), eq), std::string(eq + 1, raw.end())});
        }
    }
}

// Vorbis comments count in little-endian, unlike the other FLAC structures, which use put_be32.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
using helper::bytes::put_be32;
void put_bytes(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Lays out the vendor, the number of comments, then each comment behind its own length. The Ogg
// form ends with a framing bit, but the FLAC block has none, so nothing follows the last comment.
std::vector<std::uint8_t> serialize_vorbis_comment(std::string_view vendor, const Comments& c) {
    std::vector<std::uint8_t> out;
    put_le32(out, static_cast<std::uint32_t>(vendor.size()));
    put_bytes(out, vendor);
    put_le32(out, static_cast<std::uint32_t>(c.size()));
    for (const auto& e : c) {
        // The length covers the key, the "=" and the value: ARTIST=Bob gives 6 + 1 + 3 = 10.
        put_le32(out, static_cast<std::uint32_t>(e.key.size() + 1 + e.value.size()));
        put_bytes(out, e.key);
        out.push_back('=');
        put_bytes(out, e.value);
    }
    return out;
}

// The field order is fixed by the PICTURE block format, and each text as well as the image data is
// preceded by its size in bytes.
std::vector<std::uint8_t> serialize_picture(const FlacPicture& p) {
    std::vector<std::uint8_t> out;
    put_be32(out, p.picture_type);
    put_be32(out, static_cast<std::uint32_t>(p.mime_type.size()));
    put_bytes(out, p.mime_type);
    put_be32(out, static_cast<std::uint32_t>(p.description.size()));
    put_bytes(out, p.description);
    for (std::uint32_t v : {p.width, p.height, p.colour_depth, p.colour_count}) put_be32(out, v);
    put_be32(out, static_cast<std::uint32_t>(p.data.size()));
    out.insert(out.end(), p.data.begin(), p.data.end());
    return out;
}

// Appends the four header bytes and then the data. The top bit of the first byte marks the last
// block, the other seven hold the type, and the length follows in big-endian: 1024 bytes of
// closing padding start with 81 00 04 00. An oversized block throws while the metadata is still
// only in memory, before the file is touched.
void write_flac_block(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> data, bool last) {
    if (data.size() > kLargestBlock)
        throw InjectError::impossible("bloc FLAC de " + std::to_string(data.size()) +
                                      " octets : la longueur ne tient pas sur 24 bits");
    out.push_back(static_cast<std::uint8_t>(type | (last ? 0x80 : 0)));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 16));
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// The PICTURE blocks of the new metadata; none when the edit keeps the
// pictures (the caller then keeps every old PICTURE block, readable or not).
std::optional<std::vector<std::vector<std::uint8_t>>> rebuilt_pictures(const std::vector<FlacMetadataBlock>& blocks,
                                                                       const PreparedPictures& edit) {
    // No value and an empty list mean different things: the first keeps the old PICTURE blocks,
    // the second leaves the file without pictures.
    if (std::holds_alternative<KeepPictureList>(edit)) return std::nullopt;
    const std::vector<FlacPicture> readable = flac_pictures(blocks);
    // ids, existing and readable share their indices; the lookup below uses a position in ids to
    // reach into readable.
    std::vector<std::string> ids;
    std::vector<ExistingPicture> existing;
    for (const auto& p : readable) {
        ids.push_back(entity::picture_id(p.data));
        // ExistingPicture holds the type in one byte, so a larger value becomes 0 instead of being
        // cut to an unrelated type.
        existing.push_back({ids.back(), p.description, static_cast<std::uint8_t>(p.picture_type > 255 ? 0 : p.picture_type)});
    }
    // Dereferencing the list below is valid because resolve_picture_slots returns no value only
    // for KeepPictureList, which has already been handled.
    const auto list = resolve_picture_slots(edit, existing);
    std::vector<std::vector<std::uint8_t>> out;
    bool front_seen = false;
    for (const auto& slot : *list) {
        FlacPicture p;
        if (const auto* keep = std::get_if<ExistingPictureRef>(&slot.source)) {
            // Two identical pictures share an id; the first one then supplies the MIME type and
            // the dimensions.
            const auto at = std::find(ids.begin(), ids.end(), keep->id);
            if (at == ids.end()) throw InjectError::impossible(std::string(kPictureNotFound) + keep->id);
            p = readable[static_cast<std::size_t>(at - ids.begin())];
        } else {
            const auto& fresh = std::get<PreparedImageData>(slot.source);
            p.mime_type = fresh.mime_type;
            p.data = fresh.data;
            p.width = fresh.width;
            p.height = fresh.height;
            p.colour_depth = 24;
            // A count of 0 is the PICTURE format's mark for an image without a colour palette.
            p.colour_count = 0;
        }
        // Description and type come from the slot even for a kept picture, so they can be changed
        // without supplying the image again.
        p.description = slot.description;
        p.picture_type = slot.picture_type;
        // At most one picture leaves here as front cover (type 3). Of the types 3, 3, 4 the second
        // becomes 0, and the others stay.
        if (p.picture_type == 3) {
            if (front_seen) p.picture_type = 0;
            front_seen = true;
        }
        out.push_back(serialize_picture(p));
    }
    return out;
}

}  // namespace

// Reads and checks all metadata first, then either captures the stored fields and stops, or builds
// the complete new metadata in memory and writes it. Each structural error is thrown before the
// first write. FileError is turned into an InjectError at the end, while InjectErrors pass through
// unchanged.
void write_flac_tags(const std::string& path, const PreparedTagEdit& edit) {
    using platform::files::FileError;
    try {
        platform::files::ReadOnlyFile source(path);
        const std::uint64_t length = source.size();
        if (source.read_at(0, 4).size() < 4) throw InjectError::malformed("fichier trop court pour un en-tête FLAC");
        const auto magic = source.read_at(0, 4);
        if (!std::equal(magic.begin(), magic.end(), "fLaC"))
            throw InjectError::malformed("signature FLAC absente (« fLaC » attendu)");
        std::vector<FlacMetadataBlock> blocks;
        std::uint64_t at = 4;
        // The loop reads at least one block, so blocks.front() is valid afterwards. It ends only
        // at a block that carries the last-block bit or with an exception.
        for (bool last = false; !last;) {
            const auto head = source.read_at(at, 4);
            if (head.size() < 4) throw InjectError::malformed("bloc FLAC tronqué");
            const std::uint8_t type = head[0] & 0x7F;
            last = (head[0] & 0x80) != 0;
            const std::uint32_t size = (head[1] << 16) | (head[2] << 8) | head[3];
            at += 4;
            // Compared before the data is read, so a wrong size never leads to a read past the
            // end. The sum is taken in 64 bits and cannot wrap.
            if (at + size > length)
                throw InjectError::malformed("bloc FLAC de type " + std::to_string(type) + " annonce " +
                                             std::to_string(size) + " octets, au-delà de la fin du fichier");
            auto data = source.read_at(at, size);
            if (data.size() < size) throw InjectError::malformed("bloc FLAC tronqué");
            blocks.push_back({type, std::move(data)});
            at += size;
        }
        if (blocks.front().block_type != kStreamInfo)
            throw InjectError::malformed("le premier bloc FLAC n'est pas un STREAMINFO");
        const std::uint64_t audio_offset = at;
        // The block sizes are trusted only when their chain ends where the
        // audio begins: a wrong size that still lies inside the file would
        // make us take audio frames for metadata and write over them.
        if (blocks.front().data.size() != 34)
            throw InjectError::malformed("bloc STREAMINFO de " + std::to_string(blocks.front().data.size()) +
                                         " octets (34 attendus) ; fichier laissé intact");
        // A file that ends with its metadata has no frame to check. Otherwise the first frame must
        // open with FF F8 or FF F9; the mask ignores the lowest bit, which tells fixed from
        // variable block size.
        if (audio_offset < length) {
            const auto sync = source.read_at(audio_offset, 2);
            if (sync.size() < 2 || sync[0] != 0xFF || (sync[1] & 0xFE) != 0xF8)
                throw InjectError::malformed("les blocs de métadonnées FLAC ne finissent pas où commence l'audio "
                                             "(position " + std::to_string(audio_offset) +
                                             ") : une longueur de bloc est fausse ; fichier laissé intact");
        }

        std::string vendor(kVendor);
        Comments comments;
        for (const auto& b : blocks) {
            if (b.block_type != kVorbisComment) continue;
            auto parsed = helper::taglib::read_vorbis_comment_block(b.data);
            // A block whose lengths do not add up would be rebuilt from the
            // fields read so far: every other value would be lost.
            if (!parsed.complete)
                throw InjectError::malformed("bloc VORBIS_COMMENT aux longueurs incohérentes : ses champs seraient "
                                             "perdus ; fichier laissé intact");
            // The first VORBIS_COMMENT block supplies both the vendor and the comments, and the
            // loop stops there.
            vendor = std::move(parsed.vendor);
            comments = std::move(parsed.comments);
            break;
        }
        // A capture sees the comments as stored, before any edit, and returns without writing.
        if (edit.capture) return capture_comments(comments, *edit.capture);
        apply_edit(comments, edit.fields);
        // Restoring comes after the edit, so where both touch the same group the stored values
        // win.
        if (edit.restore) restore_comments(comments, *edit.restore);
        const auto pictures = rebuilt_pictures(blocks, edit.pictures);

        // Blocks without tags in their order, the comment, the pictures; the
        // padding comes last. Pictures the edit keeps are copied as they are,
        // also those that cannot be read.
        std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> out_blocks;
        // STREAMINFO was checked to be the first block and is copied first here, which keeps it at
        // the front as the format demands.
        for (const auto& b : blocks) {
            const bool tags = b.block_type == kPadding || b.block_type == kVorbisComment ||
                              b.block_type == flac_picture_block_type;
            if (!tags) out_blocks.emplace_back(b.block_type, b.data);
        }
        out_blocks.emplace_back(kVorbisComment, serialize_vorbis_comment(vendor, comments));
        if (pictures) {
            for (const auto& p : *pictures) out_blocks.emplace_back(flac_picture_block_type, p);
        } else {
            for (const auto& b : blocks)
                if (b.block_type == flac_picture_block_type) out_blocks.emplace_back(b.block_type, b.data);
        }
        std::uint64_t blocks_size = 0;
        for (const auto& [type, data] : out_blocks) blocks_size += 4 + data.size();
        // The 8 bytes are the "fLaC" signature and the header of the padding block. With audio at
        // 8192 and 5000 bytes of blocks, the padding is 8192 - 5000 - 8 = 3184 and the audio does
        // not move. An exact fit gives an empty padding block. The first test also guards the
        // second, whose unsigned subtraction would otherwise wrap.
        const bool in_place = blocks_size + 8 <= audio_offset && audio_offset - blocks_size - 8 <= kLargestBlock;
        const std::uint64_t padding = in_place ? audio_offset - blocks_size - 8 : kNewPadding;
        std::vector<std::uint8_t> metadata{'f', 'L', 'a', 'C'};
        metadata.reserve(static_cast<std::size_t>(blocks_size + 8 + padding));
        for (const auto& [type, data] : out_blocks) write_flac_block(metadata, type, data, false);
        // The padding block is written even when it is empty, because it alone carries the
        // last-block bit.
        write_flac_block(metadata, kPadding, std::vector<std::uint8_t>(static_cast<std::size_t>(padding), 0), true);

        if (in_place) {
            // The metadata is exactly audio_offset bytes long here, so the write stops right
            // before the first audio frame.
            write_bytes_at(path, {{0, metadata}}, source.identity());
            LOG_INFO(kTarget, "🏷  Tags FLAC réécrits sur place : {} ({} octets)", path, metadata.size());
            return;
        }
        platform::files::write_atomically(
            path,
            [&](int fd) {
                platform::files::write_all(fd, metadata);
                // The audio is copied unchanged from the old file, which source holds open until
                // the new one is complete.
                platform::files::copy_range(source.fd(), audio_offset, length - audio_offset, fd);
            },
            &source.identity());
        // For kept pictures the number in the log comes from the old blocks, since there is no
        // rebuilt list to count.
        const std::size_t picture_count =
            pictures ? pictures->size()
                     : static_cast<std::size_t>(std::count_if(blocks.begin(), blocks.end(), [](const auto& b) {
                           return b.block_type == flac_picture_block_type;
                       }));
        LOG_INFO(kTarget, "🏷  Tags FLAC réécrits : {} ({} champs, {} image(s), métadonnées {} octets)", path,
                 comments.size(), picture_count, metadata.size());
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
}

}  // namespace tavrelo::core::audio_metadata::injector
