/*
 * Reads an ID3v2.3 or 2.4 tag from memory and maps its frames onto FileTagDetails. read_id3v2_tag
 * checks the header, prepares the body and lets walk_frames cut it into frames, which parse_body
 * turns into one of several content types by frame ID. map_id3v2_to_details then picks the field
 * by content type first and by ID second. A frame that no branch of parse_body knows, or that is
 * too short for its layout, stays raw and is not mapped; read_chapter_frame works on such raw
 * content and walks its sub-frames with the same walk_frames.
 */
#include "core/audio_metadata/tag_format/id3v2.hpp"

#include <array>
#include <tuple>

#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/probe_tags.hpp"
#include "helper/string/unicode.hpp"
#include "helper/bytes/big_endian.hpp"
#include "helper/bytes/id3_text.hpp"

namespace tavrelo::core::audio_metadata::tag_format {

namespace {

using Bytes = std::span<const std::uint8_t>;

using helper::bytes::be32;

std::string latin1(Bytes bytes) { return helper::bytes::latin1_to_utf8(bytes); }

// The position of the terminator of a string of `encoding` that starts at
// `from`: a zero pair at an even distance for UTF-16, a zero byte otherwise.
std::optional<std::size_t> find_terminator(Bytes b, std::size_t from, std::uint8_t encoding) {
    // Stepping by two from the start of the string keeps the search on whole UTF-16 units. In the
    // little-endian bytes 41 00 00 01 the two zeros in the middle belong to different characters
    // and must not end the string.
    if (encoding == 1 || encoding == 2) {
        for (std::size_t i = from; i + 1 < b.size(); i += 2)
            if (b[i] == 0 && b[i + 1] == 0) return i;
        return std::nullopt;
    }
    for (std::size_t i = from; i < b.size(); ++i)
        if (b[i] == 0) return i;
    return std::nullopt;
}

std::size_t terminator_size(std::uint8_t encoding) { return encoding == 1 || encoding == 2 ? 2 : 1; }

std::string latin1_to_zero(Bytes b) {
    std::size_t end = 0;
    while (end < b.size() && b[end] != 0) ++end;
    return latin1(b.subspan(0, end));
}

// Dispatches on the frame ID. Every access to b[0] or a fixed offset comes after a length check,
// as the body may be empty. TXXX and WXXX have a description in front and so need branches of
// their own beside the general T and W ones.
FrameContent parse_body(std::string_view id, Bytes b) {
    const RawContent raw{{b.begin(), b.end()}};
    if (id.size() == 4 && id[0] == 'T' && id != "TXXX") {
        if (b.empty()) return TextContent{};
        // ID3v2.4 keeps the values of a text frame apart with a NUL; they
        // are shown joined as those of every other format are.
        std::string text = strip_trailing_nuls(decode_id3_text(b[0], b.subspan(1)));
        // The trailing NULs are gone by now, so a terminated single value gets no "; " at its end.
        // The search resumes after the two characters just inserted: "A", NUL, "B" becomes "A; B".
        for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul + 2))
            text.replace(nul, 1, "; ");
        return TextContent{std::move(text)};
    }
    if (id == "TXXX") {
        if (b.empty()) return RawContent{};
        const std::uint8_t enc = b[0];
        std::optional<std::size_t> end;
        if (!((enc == 1 || enc == 2) && b.size() < 3)) end = find_terminator(b, 1, enc);
        // Without a terminator the whole body counts as the value, with an empty description.
        if (!end) return ExtendedTextContent{"", strip_trailing_nuls(decode_id3_text(enc, b.subspan(1)))};
        // For encoding 0 and the body "MOOD", NUL, "calm", the terminator is at 5: the description
        // is the 4 bytes from 1, the value starts at 6. A terminator that ends the body leaves an
        // empty value.
        return ExtendedTextContent{decode_id3_text(enc, b.subspan(1, *end - 1)),
                                   strip_trailing_nuls(decode_id3_text(enc, b.subspan(*end + terminator_size(enc))))};
    }
    if (id == "COMM" || id == "USLT") {
        // The encoding byte and the three-letter language code take four bytes; a shorter body
        // cannot be split and stays raw.
        if (b.size() < 4) return raw;
        const std::uint8_t enc = b[0];
        CommentContent c;
        c.language.assign(reinterpret_cast<const char*>(b.data()) + 1, 3);
        std::optional<std::size_t> end;
        if (!((enc == 1 || enc == 2) && b.size() < 6)) end = find_terminator(b, 4, enc);
        // The reverse of TXXX: without a terminator the rest is the description and the text stays
        // empty.
        if (!end) {
            c.description = decode_id3_text(enc, b.subspan(4));
            return c;
        }
        c.description = decode_id3_text(enc, b.subspan(4, *end - 4));
        c.text = strip_trailing_nuls(decode_id3_text(enc, b.subspan(*end + terminator_size(enc))));
        return c;
    }
    if (id == "APIC") {
        if (b.empty()) return RawContent{};
        const std::uint8_t enc = b[0];
        std::size_t mime_end = 1;
        while (mime_end < b.size() && b[mime_end] != 0) ++mime_end;
        // A type byte must follow the zero that ends the MIME type. This also keeps the
        // subtraction for the UTF-16 check below from going under zero.
        if (mime_end >= b.size() || mime_end + 1 >= b.size()) return raw;
        PictureContent p;
        p.mime_type = latin1(b.subspan(1, mime_end - 1));
        p.picture_type = b[mime_end + 1];
        const std::size_t desc = mime_end + 2;
        if ((enc == 1 || enc == 2) && b.size() - (mime_end + 1) - 1 < 2) return raw;
        auto end = find_terminator(b, desc, enc);
        if (!end) return raw;
        p.description = decode_id3_text(enc, b.subspan(desc, *end - desc));
        // With encoding 0, "image/png" fills 1 to 9, its zero is at 10 and the type at 11. An
        // empty description then has its terminator at 12, and the picture data starts at 13.
        const std::size_t data = *end + terminator_size(enc);
        p.data.assign(b.begin() + static_cast<std::ptrdiff_t>(std::min(data, b.size())), b.end());
        return p;
    }
    if (id == "POPM") {
        if (b.empty()) return RawContent{};
        std::size_t zero = 0;
        while (zero < b.size() && b[zero] != 0) ++zero;
        // The rating byte after the zero is required; the play counter behind it may be empty.
        if (zero + 1 >= b.size()) return raw;
        return PopularimeterContent{latin1(b.subspan(0, zero)), b[zero + 1],
                                    {b.begin() + static_cast<std::ptrdiff_t>(zero + 2), b.end()}};
    }
    if (id == "WXXX") {
        if (b.empty()) return LinkContent{};
        const std::uint8_t enc = b[0];
        std::optional<std::size_t> end;
        if (!((enc == 1 || enc == 2) && b.size() < 3)) end = find_terminator(b, 1, enc);
        // The description is skipped and not kept. Without a terminator all that follows the
        // encoding byte is read as the URL, which is Latin-1 whatever the encoding byte says.
        const std::size_t url = end ? *end + terminator_size(enc) : 1;
        return LinkContent{latin1_to_zero(b.subspan(std::min(url, b.size())))};
    }
    if (id.size() == 4 && id[0] == 'W') return LinkContent{latin1_to_zero(b)};
    return raw;
}

// The index is the genre number that parse_id3_genre looks up, for example 17 for "Rock", so the
// order must not change. Numbers from 83 up have no name here.
constexpr std::array<std::string_view, 83> kGenres{
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk"};

// Uneven steps, not a linear scale: a byte of 128 gives 3.0 stars here, while the linear rule in
// probe_tags.cpp gives 2.5. Any rating above zero is worth at least one star.
double stars(std::uint8_t r) {
    if (r == 0) return 0.0;
    if (r <= 17) return 1.0;
    if (r <= 41) return 1.5;
    if (r <= 79) return 2.0;
    if (r <= 105) return 2.5;
    if (r <= 143) return 3.0;
    if (r <= 173) return 3.5;
    if (r <= 209) return 4.0;
    if (r <= 239) return 4.5;
    return 5.0;
}

// Descriptions under which iTunes stores its own technical data in COMM frames. The match is exact
// and case-sensitive; map_id3v2_to_details uses it to keep such data out of the comment field.
bool is_itunes_comment(std::string_view d) {
    for (std::string_view s : {"iTunNORM", "iTunSMPB", "iTunPGAP", "iTunMOVI", "iTunEXTC", "iTunEXTI",
                               "iTunes_CDDB_1", "iTunes_CDDB_TrackNumber"})
        if (d == s) return true;
    return false;
}

// Frames of one level: a tag body or a chapter's sub-frames. Answers false
// when a frame runs past `area` (the caller decides what that means).
template <class Visit>
bool walk_frames(Bytes area, std::uint8_t version, Visit visit) {
    std::size_t at = 0;
    // `at` never passes the end of the area, so the subtraction cannot wrap. The walk ends when no
    // full 10-byte header is left or when a zero stands where an ID should start, which marks
    // padding.
    while (area.size() - at >= 10 && area[at] != 0) {
        const std::string id(reinterpret_cast<const char*>(area.data() + at), 4);
        // Version 4 uses seven bits of each size byte, version 3 all eight: 00 00 02 01 means 257
        // in the former and 513 in the latter.
        const std::uint32_t size = version == 4 ? read_synchsafe_u32(area.data() + at + 4) : be32(area.data() + at + 4);
        at += 10;
        // Checked before the slice is taken. The frames before this one have already been visited,
        // so a caller that ignores the answer keeps them.
        if (size > area.size() - at) return false;
        visit(id, area.subspan(at, size));
        at += size;
    }
    return true;
}

}  // namespace

std::string strip_trailing_nuls(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// White space around the number and one leading plus sign are allowed. The range is tested after
// each digit, so the value never exceeds 655359 before it is refused and cannot overflow, however
// long the text is.
std::optional<std::uint16_t> parse_u16_text(std::string_view text) {
    std::string_view t = helper::string::trim_white_space(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The halves are parsed independently: "3/12" gives 3 and 12, "/12" only the total, and "3/12/x"
// still 3 and 12 because a second slash ends the total.
std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>> parse_number_pair(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return {parse_u16_text(text), std::nullopt};
    std::string_view rest = text.substr(slash + 1);
    rest = rest.substr(0, rest.find('/'));
    return {parse_u16_text(text.substr(0, slash)), parse_u16_text(rest)};
}

// Resolves leading references in parentheses. "(17)" gives "Rock", "(17)(RX)" gives "Remix" as the
// last reference counts, and "(4)Eurodisco" gives "Eurodisco" because free text after the
// references wins. An unknown "(99)" comes back unchanged, as does a bare "17", which has no
// parenthesis.
std::string parse_id3_genre(std::string_view text) {
    const std::string_view trimmed = helper::string::trim_white_space(text);
    if (trimmed.empty() || trimmed.front() != '(') return std::string(trimmed);
    std::string_view rest = trimmed;
    std::optional<std::string> name;
    while (!rest.empty() && rest.front() == '(') {
        const auto close = rest.find(')');
        // An unclosed parenthesis stays in `rest` and is returned as text.
        if (close == std::string_view::npos) break;
        const std::string_view inside = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (inside.empty()) break;
        if (inside == "RX") {
            name = "Remix";
        } else if (inside == "CR") {
            name = "Cover";
        } else if (inside == "+" || inside == "-") {
            name.reset();
        } else {
            std::string_view digits = inside;
            if (digits.front() == '+') digits.remove_prefix(1);
            unsigned value = 0;
            // At most three digits, so an accepted value is below 1000 and has not wrapped.
            bool ok = !digits.empty() && digits.size() <= 3;
            for (char c : digits) {
                if (c < '0' || c > '9') ok = false;
                else value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (ok && value < kGenres.size()) name = std::string(kGenres[value]);
            else name.reset();
        }
    }
    const std::string_view left = helper::string::trim_white_space(rest);
    if (!left.empty()) return std::string(left);
    return name ? *name : std::string(trimmed);
}

// An empty existing text counts as absent, so the result never starts with a separator of its own.
std::string join_with_semicolon(const std::optional<std::string>& existing, std::string_view added) {
    if (existing && !existing->empty()) return *existing + "; " + std::string(added);
    return std::string(added);
}

Id3v2Tag read_id3v2_tag(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 10) throw AudioMetadataError::truncated();
    if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') throw AudioMetadataError::invalid_tags("Missing ID3 magic");
    Id3v2Tag tag;
    tag.version = bytes[3];
    if (tag.version != 3 && tag.version != 4)
        throw AudioMetadataError::invalid_tags("Unsupported ID3v2 version: 2." + std::to_string(tag.version));
    const std::uint8_t flags = bytes[5];
    const std::uint32_t size = read_synchsafe_u32(bytes.data() + 6);
    // The size in the header does not count the 10 header bytes, hence the subtraction; the check
    // on the first line keeps it from wrapping.
    if (bytes.size() - 10 < size) throw AudioMetadataError::truncated();
    Bytes body = bytes.subspan(10, size);
    // Declared outside the `if` because `body` may become a view of it and is read until the end
    // of the function.
    std::vector<std::uint8_t> resynced;
    // This must come before the extended header and the frames are read, since their sizes and
    // positions are taken from the restored bytes.
    if (flags & 0x80) {
        resynced = undo_unsynchronisation(body);
        body = resynced;
    }
    std::size_t start = 0;
    if (flags & 0x40) {
        if (body.size() < 4) throw AudioMetadataError::invalid_tags("Truncated extended header");
        // The size in version 4 includes its own four bytes, the one in version 3 does not: 6
        // there means 10 bytes to skip. The sum is made in 64 bits so that adding 4 cannot wrap
        // past the check below.
        const std::uint64_t ext = tag.version == 4 ? read_synchsafe_u32(body.data()) : std::uint64_t{be32(body.data())} + 4;
        if (ext > body.size()) throw AudioMetadataError::invalid_tags("Extended header overflow");
        start = static_cast<std::size_t>(ext);
    }
    // The answer is ignored on purpose of the result: a frame that overruns the body ends the list
    // without an error, and the frames before it are kept.
    walk_frames(body.subspan(start), tag.version, [&](const std::string& id, Bytes frame) {
        tag.frames.push_back({id, parse_body(id, frame)});
    });
    return tag;
}

entity::FileTagDetails map_id3v2_to_details(const Id3v2Tag& tag) {
    entity::FileTagDetails d;
    d.id3_version = "ID3v2." + std::to_string(tag.version);
    // A flag of its own, because the first ordinary comment may be empty and still has to keep
    // later ones from taking its place.
    bool comment_seen = false;
    for (const auto& frame : tag.frames) {
        const std::string& id = frame.id;
        if (const auto* t = std::get_if<TextContent>(&frame.content)) {
            const std::string& v = t->text;
            // A repeated frame overwrites the field, so the last one counts. The two artist fields
            // are joined instead, and text frames without a field become custom tags under their
            // ID.
            auto last = [&](std::optional<std::string>& field) { field = v; };
            if (id == "TIT2") last(d.title);
            else if (id == "TPE1") d.artist = join_with_semicolon(d.artist, v);
            else if (id == "TPE2") d.album_artist = join_with_semicolon(d.album_artist, v);
            else if (id == "TALB") last(d.album);
            else if (id == "TDRC" || id == "TYER") d.year = four_digit_year(v);
            else if (id == "TCON") d.genre = parse_id3_genre(v);
            else if (id == "TCOM") last(d.composer);
            else if (id == "TCOP") last(d.copyright);
            else if (id == "TCMP") d.compilation = helper::string::trim_white_space(v) == "1";
            else if (id == "TRCK") std::tie(d.track_number, d.total_tracks) = parse_number_pair(v);
            else if (id == "TPOS") std::tie(d.disc_number, d.total_discs) = parse_number_pair(v);
            else if (id == "TBPM") last(d.bpm);
            else if (id == "TENC") last(d.encoded_by);
            else if (id == "TSSE") last(d.encoding_settings);
            else if (id == "TEXT") last(d.lyricist);
            else if (id == "TFLT") last(d.file_type);
            else if (id == "TIT3") last(d.subtitle);
            else if (id == "TKEY") last(d.key);
            else if (id == "TLAN") last(d.language);
            else if (id == "TMED") last(d.media_type);
            else if (id == "TMOO") last(d.mood);
            else if (id == "TOPE") last(d.original_artist);
            else if (id == "TPE3") last(d.conductor);
            else if (id == "TPE4") last(d.remix_artist);
            else if (id == "TPUB") last(d.publisher);
            else if (id == "TRSN") last(d.internet_radio_station_name);
            else if (id == "TRSO") last(d.internet_radio_station_owner);
            else if (id == "TSRC") last(d.isrc);
            else d.custom_tags.emplace_back(latin1({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()}), v);
        } else if (const auto* x = std::get_if<ExtendedTextContent>(&frame.content)) {
            if (id == "TXXX") d.custom_tags.emplace_back(x->description, x->value);
        } else if (const auto* c = std::get_if<CommentContent>(&frame.content)) {
            if (id == "COMM") {
                if (!comment_seen && !is_itunes_comment(c->description)) {
                    d.comment = c->text;
                    comment_seen = true;
                }
            } else if (id == "USLT") {
                d.unsynchronised_lyrics = c->text;
            }
        } else if (const auto* p = std::get_if<PopularimeterContent>(&frame.content)) {
            if (id == "POPM") d.rating = stars(p->rating);
        } else if (const auto* pic = std::get_if<PictureContent>(&frame.content)) {
            if (id != "APIC") continue;
            entity::AttachedImage image;
            image.mime_type = pic->mime_type;
            if (!pic->description.empty()) image.description = pic->description;
            // Types 1 to 20 are kept; 0 and anything above 20 become 0, so no value outside that
            // range is cast to the enum.
            image.image_type = static_cast<entity::ImageType>(pic->picture_type >= 1 && pic->picture_type <= 20
                                                                  ? pic->picture_type
                                                                  : 0);
            image.image_src = data_url(pic->mime_type, pic->data);
            image.data = pic->data;
            d.attached_images.push_back(std::move(image));
        } else if (const auto* l = std::get_if<LinkContent>(&frame.content)) {
            auto& u = l->url;
            if (id == "WOAS") d.official_audio_source_url = u;
            else if (id == "WOAF") d.official_audio_file_url = u;
            else if (id == "WOAR") d.official_artist_url = u;
            else if (id == "WPAY") d.payment_url = u;
            else if (id == "WPUB") d.publisher_url = u;
            else if (id == "WXXX") d.custom_tags.emplace_back("WXXX", u);
            else d.custom_tags.emplace_back(latin1({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()}), u);
        }
    }
    return d;
}

// Reads the start time and title from a raw frame body. The frame's ID is not checked here, so
// choosing the chapter frames is up to the caller.
std::optional<Id3ChapterMark> read_chapter_frame(const Id3v2Tag& tag, const TagFrame& frame) {
    const auto* raw = std::get_if<RawContent>(&frame.content);
    if (!raw || raw->bytes.empty()) return std::nullopt;
    Bytes b = raw->bytes;
    std::size_t zero = 0;
    while (zero < b.size() && b[zero] != 0) ++zero;
    // Only the four bytes of the start time are required after the zero that ends the element ID.
    if (zero >= b.size() || b.size() - zero - 1 < 4) return std::nullopt;
    Id3ChapterMark mark;
    mark.start_ms = be32(b.data() + zero + 1);
    // One byte for the zero and 16 for four 32-bit fields, of which only the first is used. For
    // the ID "ch1" the zero is at 3, the start time at 4 and the sub-frames at 20.
    const std::size_t subs = zero + 17;
    if (subs < b.size()) {
        const bool whole = walk_frames(b.subspan(subs), tag.version, [&](const std::string& id, Bytes body) {
            if (id != "TIT2") return;
            mark.title = body.empty() ? std::string()
                                      : std::string(helper::string::trim_white_space(
                                            strip_trailing_nuls(decode_id3_text(body[0], body.subspan(1)))));
        });
        // Stricter than read_id3v2_tag: one overrunning sub-frame discards the whole chapter, even
        // if a title was already found.
        if (!whole) return std::nullopt;
    }
    return mark;
}

}  // namespace tavrelo::core::audio_metadata::tag_format
