/*
 * Turns an ID3v2.3 or 2.4 tag into a list of frames, applies an edit to that list and writes it
 * back as bytes, all in memory and without touching a file. fit_id3v2_tag and build_id3v2_tag take
 * the same path: parse_id3v2_frames, then apply_edit_to_frames, then serialize_id3v2_tag; they
 * differ only in how much padding they ask for. The version found in the old tag goes along the
 * whole way, because it decides the text encodings, the date frames and the form of the frame
 * sizes. capture_id3v2_fields parses without editing and saves raw frames that a later edit can
 * restore. Input that cannot be parsed reliably throws an InjectError instead of being rewritten
 * in part.
 */
#include "core/audio_metadata/injector/id3v2_writer.hpp"

#include <algorithm>

#include "core/audio_metadata/tag_format/id3v2.hpp"
#include "helper/string/unicode.hpp"
#include "helper/bytes/big_endian.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace {

using Bytes = std::vector<std::uint8_t>;
using entity::EditKind;

using helper::bytes::be32;
using helper::bytes::put_be32;

// Stores seven bits per byte and leaves each top bit clear: 257 becomes 00 00 02 01. Only 28 bits
// fit, so the sizes must be checked before they get here.
void put_synchsafe(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>((v >> 21) & 0x7F));
    out.push_back(static_cast<std::uint8_t>((v >> 14) & 0x7F));
    out.push_back(static_cast<std::uint8_t>((v >> 7) & 0x7F));
    out.push_back(static_cast<std::uint8_t>(v & 0x7F));
}

// The code points of a UTF-8 text (edits come from JSON, so well formed;
// a stray byte is taken as its own code point).
std::vector<std::uint32_t> code_points(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        // The lead byte tells how many continuation bytes follow.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A sequence cut off by the end of the text falls back to a single byte, which keeps the
        // reads below in range. When extra is already 0 the bound is one larger and the test
        // cannot succeed.
        if (i + extra >= s.size() + (extra ? 0 : 1)) extra = 0;
        // The mask strips the length marker from the lead byte. For C3 A9, C3 & 1F is 3, and (3 <<
        // 6) | 29 gives E9, the letter é.
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// The encoding byte for `text` in a tag of `version`: Latin-1 when it
// suffices, else UTF-8 (2.4) or UTF-16 with a little-endian mark (2.3).
std::uint8_t encoding_for(std::string_view text, std::uint8_t version) {
    // One code point above FF decides for the whole text: "é" stays Latin-1, while "€" (U+20AC)
    // needs Unicode. An empty text gives 0.
    for (std::uint32_t cp : code_points(text))
        if (cp > 0xFF) return version == 4 ? 3 : 1;
    return 0;
}

// `text` in `encoding`, without terminator; UTF-16 starts with FF FE.
void put_text(Bytes& out, std::string_view text, std::uint8_t encoding) {
    // UTF-8 bytes are copied without being decoded.
    if (encoding == 3) {
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    if (encoding == 0) {
        // The cast keeps only the low byte, so encoding 0 must come from encoding_for, which
        // chooses it when no code point exceeds FF.
        for (std::uint32_t cp : code_points(text)) out.push_back(static_cast<std::uint8_t>(cp));
        return;
    }
    out.push_back(0xFF);
    out.push_back(0xFE);
    // Low byte first, to agree with the FF FE mark just written.
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::uint32_t cp : code_points(text)) {
        // Code points beyond 16 bits take two units. U+1F600 less 10000 is F600; its upper bits
        // give D83D and its lower ten give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
}

// UTF-16 text ends with two zero bytes, since a single one can be half of an ordinary character.
void put_terminator(Bytes& out, std::uint8_t encoding) {
    out.push_back(0);
    if (encoding == 1) out.push_back(0);
}

// The frame data starts with the encoding byte and the text follows without terminator. The flags
// are 0, whatever the frame it replaces had.
Id3v2Frame text_frame(std::string id, std::string_view text, std::uint8_t version) {
    const std::uint8_t enc = encoding_for(text, version);
    Id3v2Frame f{std::move(id), 0, {enc}};
    put_text(f.data, text, enc);
    return f;
}

void remove_frames(std::vector<Id3v2Frame>& frames, std::string_view id) {
    std::erase_if(frames, [&](const Id3v2Frame& f) { return f.id == id; });
}

// The number and total of the first frame `id`, when it is Latin-1 or UTF-8.
std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>> old_pair(const std::vector<Id3v2Frame>& frames,
                                                                               std::string_view id) {
    for (const auto& f : frames) {
        if (f.id != id) continue;
        if (f.data.empty() || (f.data[0] != 0 && f.data[0] != 3)) return {};
        // The first data byte is the encoding, so the text starts at the second.
        std::string text = tag_format::decode_id3_text(f.data[0], std::span(f.data).subspan(1));
        // A terminator is allowed after the text; the value ends there.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return tag_format::parse_number_pair(text);
    }
    return {};
}

// Number and total share one frame, so an edit of either has to merge with the stored other. From
// "3/12", setting the number to 5 gives "5/12", clearing the total gives "3", and clearing the
// number gives "0/12". When both end up empty the frame disappears.
void update_number_frame(std::vector<Id3v2Frame>& frames, std::string_view id,
                         const entity::FieldEdit<std::uint16_t>& number, const entity::FieldEdit<std::uint16_t>& total) {
    if (number.kind == EditKind::Keep && total.kind == EditKind::Keep) return;
    // The old values must be read before remove_frames drops the frame they come from.
    auto [n, t] = old_pair(frames, id);
    auto apply = [](std::optional<std::uint16_t>& v, const entity::FieldEdit<std::uint16_t>& e) {
        if (e.kind == EditKind::Clear) v.reset();
        if (e.kind == EditKind::Set) v = e.value;
    };
    apply(n, number);
    apply(t, total);
    remove_frames(frames, id);
    std::string text;
    if (n && t) text = std::to_string(*n) + "/" + std::to_string(*t);
    else if (n) text = std::to_string(*n);
    else if (t) text = "0/" + std::to_string(*t);
    else return;
    frames.push_back(text_frame(std::string(id), text, 3));  // ASCII: encoding 0 in any version
}

// data is a view into the bytes of the parsed frame, not a copy. It is valid only as long as that
// frame is neither changed nor removed.
struct ApicPicture {
    std::string mime_type;
    std::string description;
    std::uint8_t picture_type = 0;
    std::span<const std::uint8_t> data;
};

// Walks through the parts of an APIC frame: encoding byte, zero-terminated MIME type, picture
// type, terminated description, then the image up to the end of the frame. A missing terminator or
// an unknown encoding gives no picture instead of an error.
std::optional<ApicPicture> parse_apic_frame(const Id3v2Frame& f) {
    const auto& b = f.data;
    if (b.size() < 2 || b[0] > 3) return std::nullopt;
    const std::uint8_t enc = b[0];
    std::size_t mime_end = 1;
    while (mime_end < b.size() && b[mime_end] != 0) ++mime_end;
    // Covers both a MIME type that never ends and one that ends without a picture type byte behind
    // it.
    if (mime_end + 1 >= b.size()) return std::nullopt;
    ApicPicture p;
    p.mime_type.assign(b.begin() + 1, b.begin() + static_cast<std::ptrdiff_t>(mime_end));
    p.picture_type = b[mime_end + 1];
    std::size_t desc = mime_end + 2;
    std::size_t end = desc;
    // UTF-16 is scanned two bytes at a time to stay aligned. "A" and its terminator are 41 00 00
    // 00 in little-endian; a bytewise search would find the pair one byte too early and shift the
    // image data.
    if (enc == 1 || enc == 2) {
        while (end + 1 < b.size() && !(b[end] == 0 && b[end + 1] == 0)) end += 2;
        if (end + 1 >= b.size()) return std::nullopt;
        p.description = tag_format::decode_id3_text(enc, std::span(b).subspan(desc, end - desc));
        end += 2;
    } else {
        while (end < b.size() && b[end] != 0) ++end;
        if (end >= b.size()) return std::nullopt;
        p.description = tag_format::decode_id3_text(enc, std::span(b).subspan(desc, end - desc));
        end += 1;
    }
    p.data = std::span(b).subspan(end);
    return p;
}

// The mirror of parse_apic_frame. The encoding applies to the description alone; the MIME type
// always ends with a single zero byte.
Id3v2Frame apic_frame(std::string_view mime, std::uint8_t type, std::string_view description,
                      std::span<const std::uint8_t> data, std::uint8_t version) {
    const std::uint8_t enc = encoding_for(description, version);
    Id3v2Frame f{"APIC", 0, {enc}};
    f.data.insert(f.data.end(), mime.begin(), mime.end());
    f.data.push_back(0);
    f.data.push_back(type);
    put_text(f.data, description, enc);
    put_terminator(f.data, enc);
    f.data.insert(f.data.end(), data.begin(), data.end());
    return f;
}

void apply_pictures(std::vector<Id3v2Frame>& frames, const PreparedPictures& edit, std::uint8_t version) {
    // With KeepPictureList the APIC frames stay exactly as parsed, unreadable ones included.
    if (std::holds_alternative<KeepPictureList>(edit)) return;
    std::vector<std::pair<std::string, ApicPicture>> readable;
    for (const auto& f : frames) {
        if (f.id != "APIC") continue;
        if (auto p = parse_apic_frame(f)) readable.emplace_back(entity::picture_id(p->data), std::move(*p));
    }
    std::vector<ExistingPicture> existing;
    for (const auto& [id, p] : readable) existing.push_back({id, p.description, p.picture_type});
    auto list = resolve_picture_slots(edit, existing);
    if (!list) return;
    std::vector<Id3v2Frame> built;
    bool front_seen = false;
    for (const auto& pic : *list) {
        std::uint8_t type = pic.picture_type;
        // Only the first picture of type 3 remains the front cover; later ones become type 0.
        if (type == 3) {
            if (front_seen) type = 0;
            front_seen = true;
        }
        if (const auto* keep = std::get_if<ExistingPictureRef>(&pic.source)) {
            const ApicPicture* found = nullptr;
            for (const auto& [id, p] : readable)
                if (id == keep->id) found = &p;  // the last of equal pictures gives the MIME type
            if (!found) throw InjectError::impossible(std::string(kPictureNotFound) + keep->id);
            built.push_back(apic_frame(found->mime_type, type, pic.description, found->data, version));
        } else {
            const auto& fresh = std::get<PreparedImageData>(pic.source);
            built.push_back(apic_frame(fresh.mime_type, type, pic.description, fresh.data, version));
        }
    }
    // The old frames may go only now: the entries in readable point into their data, and
    // apic_frame has copied those bytes into built.
    remove_frames(frames, "APIC");
    for (auto& f : built) frames.push_back(std::move(f));
}

// Returns false when the text is too short, so callers can use it as a length check as well. Only
// ASCII digits count.
bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A date as ID3v2.3 stores it: the year alone (four digits) in TYER, the
// day and month ("DDMM") in TDAT, the hours and minutes ("HHMM") in TIME;
// only the year is required. Taken from "YYYY[-MM-DD[THH:MM[:SS]]]" (a
// space may stand for the "T"); what follows a year in any other form is
// not stored.
std::vector<Id3v2Frame> id3v23_date_frames(std::string_view text) {
    if (!digits_at(text, 0, 4))
        throw InjectError::impossible("année « " + std::string(text) +
                                      " » : un tag ID3v2.3 n'enregistre qu'une année de quatre chiffres (AAAA ou AAAA-MM-JJ)");
    // The digits check above guarantees four characters, so substr cannot throw.
    std::vector<Id3v2Frame> out{text_frame("TYER", text.substr(0, 4), 3)};
    // The length is tested before the separators are indexed. "2021-03" is too short to have a day
    // and leaves only TYER.
    const bool day = text.size() >= 10 && text[4] == '-' && digits_at(text, 5, 2) && text[7] == '-' && digits_at(text, 8, 2);
    if (!day) return out;
    // The day goes before the month: "2021-03-04T05:06" gives TYER 2021, TDAT 0403 and TIME 0506.
    out.push_back(text_frame("TDAT", std::string(text.substr(8, 2)) + std::string(text.substr(5, 2)), 3));
    const bool time = text.size() >= 16 && (text[10] == 'T' || text[10] == ' ') && digits_at(text, 11, 2) &&
                      text[13] == ':' && digits_at(text, 14, 2);
    if (time) out.push_back(text_frame("TIME", std::string(text.substr(11, 2)) + std::string(text.substr(14, 2)), 3));
    return out;
}

// The frames of each stored group; a date is every frame any version
// stores it in.
std::vector<std::string_view> id3_group_frames(std::string_view group) {
    if (group == "title") return {"TIT2"};
    if (group == "artist") return {"TPE1"};
    if (group == "album") return {"TALB"};
    if (group == "album_artist") return {"TPE2"};
    // All four frames belong together so that restoring a 2.3 date also removes a TDRC, and the
    // other way round; otherwise two dates could stand side by side.
    if (group == "year") return {"TYER", "TDAT", "TIME", "TDRC"};
    if (group == "genre") return {"TCON"};
    if (group == "comment") return {"COMM"};
    if (group == "composer") return {"TCOM"};
    if (group == "track") return {"TRCK"};
    if (group == "disc") return {"TPOS"};
    return {};
}

bool in_group(const Id3v2Frame& f, const std::vector<std::string_view>& ids) {
    return std::find(ids.begin(), ids.end(), f.id) != ids.end();
}

// Puts saved frames back group by group. The group is emptied first, so one saved without items
// ends up absent.
void restore_stored_frames(std::vector<Id3v2Frame>& frames, const StoredFields& stored) {
    require_stored_form(stored, StoredForm::Id3v2, "ce tag ID3v2");
    for (const auto& [group, items] : stored.groups) {
        const auto ids = id3_group_frames(group);
        std::erase_if(frames, [&](const Id3v2Frame& f) { return in_group(f, ids); });
        for (const auto& raw : items) {
            // The six bytes are the four of the identifier and the two of the flags. Exactly six
            // is valid and gives a frame without data; its size needs no field of its own, since
            // it follows from the item's length.
            if (raw.size() < 6) throw InjectError::impossible("cadre ID3v2 à rétablir tronqué");
            Id3v2Frame f;
            f.id.assign(reinterpret_cast<const char*>(raw.data()), 4);
            f.flags = static_cast<std::uint16_t>((raw[4] << 8) | raw[5]);
            f.data.assign(raw.begin() + 6, raw.end());
            frames.push_back(std::move(f));
        }
    }
}

// Applies the whole edit to the parsed frames. Replaced frames move to the end of the list, and
// frames that no field concerns keep their place, flags and data.
void apply_edit_to_frames(std::vector<Id3v2Frame>& frames, const PreparedTagEdit& edit, std::uint8_t version) {
    const auto& e = edit.fields;
    const std::pair<const char*, const entity::FieldEdit<std::string>*> texts[] = {
        {"TIT2", &e.title}, {"TPE1", &e.artist}, {"TALB", &e.album},     {"TPE2", &e.album_artist},
        {"TCON", &e.genre}, {"TCOM", &e.composer}};
    for (const auto& [id, field] : texts) {
        if (field->kind == EditKind::Keep) continue;
        remove_frames(frames, id);
        if (field->kind == EditKind::Set) frames.push_back(text_frame(id, field->value, version));
    }
    if (e.year.kind != EditKind::Keep) {
        // Every frame of the date goes, whichever version wrote it.
        for (const char* id : {"TYER", "TDAT", "TIME", "TDRC"}) remove_frames(frames, id);
        if (e.year.kind == EditKind::Set) {
            if (version == 4) frames.push_back(text_frame("TDRC", e.year.value, version));
            else
                for (auto& f : id3v23_date_frames(e.year.value)) frames.push_back(std::move(f));
        }
    }
    if (e.comment.kind != EditKind::Keep) {
        // Every comment frame goes, whatever its language or short description, and at most one
        // comes back.
        remove_frames(frames, "COMM");
        if (e.comment.kind == EditKind::Set) {
            const std::uint8_t enc = encoding_for(e.comment.value, version);
            // COMM holds the encoding, a three-letter language (XXX stands for unknown), a
            // terminated short description and then the text.
            Id3v2Frame f{"COMM", 0, {enc, 'X', 'X', 'X'}};
            // Even an empty description needs its own byte order mark in UTF-16. For "€" in a 2.3
            // tag the data is 01, XXX, FF FE 00 00, then FF FE AC 20.
            if (enc == 1) {
                f.data.push_back(0xFF);
                f.data.push_back(0xFE);
            }
            put_terminator(f.data, enc);
            put_text(f.data, e.comment.value, enc);
            frames.push_back(std::move(f));
        }
    }
    update_number_frame(frames, "TRCK", e.track_number, e.total_tracks);
    update_number_frame(frames, "TPOS", e.disc_number, e.total_discs);
    apply_pictures(frames, edit.pictures, version);
    // Restoring runs last, so the saved frames win over anything the edit wrote for the same
    // group.
    if (edit.restore) restore_stored_frames(frames, *edit.restore);
}

// Ten bytes for the tag header and ten for the header of each frame; padding is not included.
std::uint64_t frames_size(const std::vector<Id3v2Frame>& frames) {
    std::uint64_t size = 10;
    for (const auto& f : frames) size += 10 + f.data.size();
    return size;
}

Bytes serialize_id3v2_tag(const std::vector<Id3v2Frame>& frames, std::uint8_t version, std::uint64_t padding) {
    // The size field of a tag leaves out its own ten-byte header. One frame with 4 data bytes and
    // 1000 bytes of padding give a body of 24 - 10 + 1000 = 1014, stored as 00 00 07 76, and 1024
    // bytes in all.
    const std::uint64_t body = frames_size(frames) - 10 + padding;
    // Checked on the 64-bit value, before the cast to 32 bits and the 28-bit size field could drop
    // any of it.
    if (body > kLargestId3Tag)
        throw InjectError::impossible("tag ID3v2 de " + std::to_string(body) +
                                      " octets : la taille dépasse la limite de 256 Mio");
    for (const auto& f : frames)
        if (f.data.size() > kLargestId3Tag)
            throw InjectError::impossible("cadre ID3v2 de " + std::to_string(f.data.size()) +
                                          " octets : la taille dépasse la limite de 256 Mio");
    // The flags byte is written as 0. Parsing skips an extended header and does not keep it, so
    // its flag must not be set in the new tag.
    Bytes out{'I', 'D', '3', version, 0, 0};
    out.reserve(10 + body);
    put_synchsafe(out, static_cast<std::uint32_t>(body));
    for (const auto& f : frames) {
        out.insert(out.end(), f.id.begin(), f.id.end());
        // Frame sizes are synchsafe in 2.4 and plain big-endian in 2.3. 200 bytes are written as
        // 00 00 01 48 in the first case and as 00 00 00 C8 in the second.
        if (version == 4) put_synchsafe(out, static_cast<std::uint32_t>(f.data.size()));
        else put_be32(out, static_cast<std::uint32_t>(f.data.size()));
        out.push_back(static_cast<std::uint8_t>(f.flags >> 8));
        out.push_back(static_cast<std::uint8_t>(f.flags));
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    // Padding has to be zero, because a zero where an identifier should begin is what ends the
    // frame loop in parse_id3v2_frames.
    out.resize(out.size() + padding, 0);
    return out;
}

std::pair<std::uint8_t, std::vector<Id3v2Frame>> edited_frames(std::span<const std::uint8_t> existing,
                                                               const PreparedTagEdit& edit) {
    // Without an old tag the new one is version 2.3; an existing tag keeps its version.
    std::pair<std::uint8_t, std::vector<Id3v2Frame>> tag{3, {}};
    if (!existing.empty()) tag = parse_id3v2_frames(existing);
    apply_edit_to_frames(tag.second, edit, tag.first);
    return tag;
}

}  // namespace

// Turns the three kinds of picture edit into one ordered list, used here and by the FLAC writer.
// No value means that the pictures stay as they are, and an explicit list is returned as given.
std::optional<std::vector<PreparedPicture>> resolve_picture_slots(const PreparedPictures& edit,
                                                                   const std::vector<ExistingPicture>& existing) {
    if (std::holds_alternative<KeepPictureList>(edit)) return std::nullopt;
    if (const auto* list = std::get_if<PictureList>(&edit)) return list->pictures;
    // A new front cover replaces the pictures of type 3 and keeps the others by reference.
    // Existing types 3, 0 and 4 give the cover followed by the pictures of type 0 and 4, with
    // their descriptions.
    const auto& cover = std::get<FrontCover>(edit).picture;
    std::vector<PreparedPicture> out;
    out.push_back(cover);
    out.back().picture_type = 3;
    for (const auto& p : existing)
        if (p.picture_type != 3) out.push_back({ExistingPictureRef{p.id}, p.picture_type, p.description});
    return out;
}

// Reads a synchsafe size from four bytes, which the caller must know to be present. A set top bit
// means that the field was not written as synchsafe: 00 00 00 C8 is refused, and its bytes appear
// in the message. The text in what names the place for that message.
std::uint32_t checked_synchsafe(const std::uint8_t* b, const std::string& what) {
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string bytes;
        for (int i = 0; i < 4; ++i) {
            if (i) bytes += ' ';
            bytes += kHex[b[i] >> 4];
            bytes += kHex[b[i] & 0x0F];
        }
        throw InjectError::malformed(what + " porte une taille invalide (" + bytes +
                                     ") : un octet a son bit de poids fort à 1, la taille n'est pas fiable ; fichier "
                                     "laissé intact");
    }
    return tag_format::read_synchsafe_u32(b);
}

// Accepts a buffer that starts with the tag and may run on after it; only the bytes the header
// announces are parsed. The order of the frames is kept.
std::pair<std::uint8_t, std::vector<Id3v2Frame>> parse_id3v2_frames(std::span<const std::uint8_t> b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') throw InjectError::malformed("en-tête ID3v2 absent");
    const std::uint8_t version = b[3];
    if (version != 3 && version != 4)
        throw InjectError::malformed("version ID3v2." + std::to_string(version) + " non prise en charge");
    // Unsynchronisation inserts extra zero bytes into the data, so the frames could not be taken
    // over as they are stored.
    if (b[5] & 0x80) throw InjectError::malformed("tag désynchronisé : réécriture non prise en charge");
    const std::uint64_t size = checked_synchsafe(b.data() + 6, "l'en-tête ID3v2");
    if (size + 10 > b.size())
        throw InjectError::malformed("l'en-tête ID3v2 annonce " + std::to_string(size + 10) +
                                     " octets, le fichier n'en contient que " + std::to_string(b.size()));
    // The end of the tag, header included. All checks below measure against it and not against the
    // buffer.
    const std::size_t extent = static_cast<std::size_t>(size + 10);
    std::size_t at = 10;
    if (b[5] & 0x40) {
        if (extent < 14) throw InjectError::malformed("en-tête étendu tronqué");
        // In 2.4 the extended header's size is synchsafe and counts its own four bytes. In 2.3 it
        // is a plain number that leaves them out, hence the 4 added: a stored 6 skips 10 bytes,
        // and the frames start at 20.
        const std::uint64_t ext = version == 4 ? checked_synchsafe(b.data() + 10, "l'en-tête étendu ID3v2")
                                               : std::uint64_t{be32(b.data() + 10)} + 4;
        // Keeps at from passing extent, so the unsigned subtraction in the loop condition cannot
        // wrap.
        if (ext > extent - 10) throw InjectError::malformed("en-tête étendu incohérent");
        at += static_cast<std::size_t>(ext);
    }
    std::vector<Id3v2Frame> frames;
    // Fewer than ten bytes cannot hold a frame header, and a zero byte where an identifier should
    // start is padding.
    while (extent - at >= 10 && b[at] != 0) {
        const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
        const std::uint64_t fsize =
            version == 4 ? checked_synchsafe(b.data() + at + 4, "le cadre ID3v2 « " + id + " »") : be32(b.data() + at + 4);
        // A frame that runs past the tag is a size we cannot trust: the
        // frames after it would be lost in the rewrite.
        if (fsize > extent - at - 10)
            throw InjectError::malformed("le cadre ID3v2 « " + id + " » annonce " + std::to_string(fsize) +
                                         " octets, au-delà de la fin du tag (" + std::to_string(extent - at - 10) +
                                         " octets restants) ; fichier laissé intact");
        Id3v2Frame f;
        f.id.assign(reinterpret_cast<const char*>(b.data() + at), 4);
        f.flags = static_cast<std::uint16_t>((b[at + 8] << 8) | b[at + 9]);
        f.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 10),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 10 + fsize));
        frames.push_back(std::move(f));
        // fsize was checked against the bytes left, so at reaches extent at most.
        at += 10 + static_cast<std::size_t>(fsize);
    }
    return {version, std::move(frames)};
}

// Saves the frames of each requested group as identifier, flags and data, the form
// restore_stored_frames expects. An empty input counts as a tag without frames, so its groups get
// no items.
void capture_id3v2_fields(std::span<const std::uint8_t> existing, const StoredFieldsCapture& capture) {
    std::vector<Id3v2Frame> frames;
    if (!existing.empty()) frames = parse_id3v2_frames(existing).second;
    capture_stored_fields(capture, StoredForm::Id3v2, [&](const std::string& group) {
        const auto ids = id3_group_frames(group);
        std::vector<std::vector<std::uint8_t>> items;
        for (const auto& f : frames) {
            if (!in_group(f, ids)) continue;
            std::vector<std::uint8_t> raw(f.id.begin(), f.id.end());
            raw.push_back(static_cast<std::uint8_t>(f.flags >> 8));
            raw.push_back(static_cast<std::uint8_t>(f.flags));
            raw.insert(raw.end(), f.data.begin(), f.data.end());
            items.push_back(std::move(raw));
        }
        return items;
    });
}

// Builds a tag of exactly budget bytes, header included, so that it can take the place of the old
// one without moving what follows. If 1500 of 4096 bytes are needed, the other 2596 become
// padding.
std::optional<std::vector<std::uint8_t>> fit_id3v2_tag(std::span<const std::uint8_t> existing,
                                                       const PreparedTagEdit& edit, std::uint64_t budget) {
    auto [version, frames] = edited_frames(existing, edit);
    const std::uint64_t needed = frames_size(frames);
    // needed is at least 10, so once the first test has passed, budget - 10 cannot wrap. An exact
    // fit is accepted and leaves no padding.
    if (needed > budget || budget - 10 > kLargestId3Tag) return std::nullopt;
    return serialize_id3v2_tag(frames, version, budget - needed);
}

// For the case where the size is free: the tag gets a fixed amount of padding, and its length can
// differ from that of the old one.
std::vector<std::uint8_t> build_id3v2_tag(std::span<const std::uint8_t> existing, const PreparedTagEdit& edit) {
    auto [version, frames] = edited_frames(existing, edit);
    return serialize_id3v2_tag(frames, version, kId3Padding);
}

}  // namespace tavrelo::core::audio_metadata::injector
