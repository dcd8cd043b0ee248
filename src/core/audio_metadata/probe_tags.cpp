/*
 * Maps the tags read by TagLib onto the fields of FileTagDetails in two steps. probe_tags_from
 * turns the property map and the POPM ratings into a flat list of ProbeTag, with keys identified
 * and numbers parsed. map_probe_tags then folds that list into the details in order, so the order
 * of the list decides which value wins when several tags fill one field. Depending on the field, a
 * later tag replaces the earlier value, is joined to it, or is ignored once a usable one is found.
 */
#include "core/audio_metadata/probe_tags.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/audio_metadata/text_rules.hpp"
#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"
#include "helper/taglib/file_tags.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

using text::equals_ignoring_case;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// "ARTISTS" credits come as a key of their own: a Vorbis comment, the
// description of an ID3v2 user text frame, or an MP4 free-form atom whose
// name ends in ":ARTISTS".
bool is_artists_key(std::string_view key) {
    // The second test takes free-form names such as "----:com.apple.iTunes:ARTISTS". The colon is
    // part of the suffix, so a key like "MYARTISTS" does not match.
    return equals_ignoring_case(key, "artists") || (key.size() > 7 && ends_with_ignoring_case(key, ":artists"));
}

std::string_view trim(std::string_view s) { return helper::string::trim_white_space(s); }

// Joins all values with "; ". The first one is recognised by its address, not its text, so equal
// values still get a separator between them; a tag without values gives an empty text.
std::string display_text(const ProbeTag& tag) {
    std::string text;
    for (const auto& v : tag.values) {
        if (&v != &tag.values.front()) text += "; ";
        text += v;
    }
    return text;
}

// Accepts 0 to 65535. A missing or larger number gives nullopt, which the callers assign as it is,
// so a later unusable tag clears a number set earlier.
std::optional<std::uint16_t> small_number(const ProbeTag& tag) {
    if (tag.number && *tag.number < 65536) return static_cast<std::uint16_t>(*tag.number);
    return std::nullopt;
}

void append_joined(std::optional<std::string>& field, std::string text) {
    if (field)
        *field += "; " + text;
    else
        field = std::move(text);
}

// Splits a credit value at NUL characters and line feeds.
void append_artists(FileTagDetails& details, std::string_view value) {
    for (std::string& piece : helper::string::split_tag_values({value}))
        details.custom_tags.emplace_back("ARTISTS", std::move(piece));
}

// Rounds to half stars: 1,000,000 millionths make 10 halves and so 5.0 stars, 501,961 make 5.02,
// rounded to 5 halves, and so 2.5. Anything above a full rating is capped at 5.0.
double rating_stars(std::uint64_t millionths) {
    double halves = std::round(static_cast<double>(millionths) / 1'000'000.0 * 10.0);
    return std::min(halves, 10.0) * 0.5;
}

// A decimal number, white space around it allowed. Numbers too large for
// 64 bits stay too large for every field that reads them.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication, since unsigned arithmetic would wrap silently to a
        // small, plausible number. The maximum is returned at once, without reading the characters
        // that follow; small_number then rejects it.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::numeric_limits<std::uint64_t>::max();
        n = n * 10 + digit;
    }
    return n;
}

struct KeyName {
    std::string_view key;
    StandardTag tag;
};

// TagLib's property names (and the usual Vorbis comment spellings) of the
// standard tags that fill a field.
constexpr std::array<KeyName, 22> kFieldKeys{{
    {"TITLE", StandardTag::TrackTitle},
    {"ARTIST", StandardTag::Artist},
    {"ALBUM", StandardTag::Album},
    {"ALBUMARTIST", StandardTag::AlbumArtist},
    {"ALBUM ARTIST", StandardTag::AlbumArtist},
    {"BPM", StandardTag::Bpm},
    {"COMMENT", StandardTag::Comment},
    {"COMPOSER", StandardTag::Composer},
    {"COPYRIGHT", StandardTag::Copyright},
    {"DISCNUMBER", StandardTag::DiscNumber},
    {"DISCTOTAL", StandardTag::DiscTotal},
    {"TOTALDISCS", StandardTag::DiscTotal},
    {"ENCODEDBY", StandardTag::EncodedBy},
    {"ENCODER", StandardTag::Encoder},
    {"ENCODING", StandardTag::Encoder},
    {"GENRE", StandardTag::Genre},
    {"DATE", StandardTag::RecordingDate},
    {"RELEASEDATE", StandardTag::ReleaseDate},
    {"TRACKNUMBER", StandardTag::TrackNumber},
    {"TRACKTOTAL", StandardTag::TrackTotal},
    {"TOTALTRACKS", StandardTag::TrackTotal},
    {"WRITER", StandardTag::Writer},
}};

// A key that is not in the table becomes Other, not an absent standard tag. The difference matters
// in map_probe_tags, which keeps Other as a custom tag but drops tags without a standard one,
// artist credits excepted.
StandardTag standard_tag_of(std::string_view key) {
    for (const auto& k : kFieldKeys)
        if (equals_ignoring_case(k.key, key)) return k.tag;
    return StandardTag::Other;
}

// Fields that hold one text: of a key with several values (a multi-value
// ID3v2.4 frame, a repeated Vorbis comment) the first is taken, as ffprobe
// and mutagen show it. Artists are joined, dates searched for a usable one,
// and other keys kept whole as custom tags.
bool takes_first_value(StandardTag tag) {
    switch (tag) {
        case StandardTag::Artist:
        case StandardTag::AlbumArtist:
        case StandardTag::RecordingDate:
        case StandardTag::ReleaseDate:
        case StandardTag::Writer:
        case StandardTag::Rating:
        case StandardTag::Other: return false;
        default: return true;
    }
}

}  // namespace

// Only the start of the text counts: "2004-05-01" gives "2004", while "05/2004" gives nothing
// because its third character is a slash.
std::optional<std::string> four_digit_year(const std::optional<std::string>& text) {
    if (!text || text->size() < 4) return std::nullopt;
    auto head = std::string_view(*text).substr(0, 4);
    if (!std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(head);
}

// The details come in by value and may already hold data: artists are appended to what is there,
// and a year already set is kept, while fields such as the title are overwritten.
FileTagDetails map_probe_tags(FileTagDetails details, const std::vector<ProbeTag>& tags, bool mp4_family) {
    for (const auto& tag : tags) {
        if (!tag.standard) {
            if (is_artists_key(tag.key))
                for (const auto& value : tag.values) append_artists(details, value);
            continue;
        }
        switch (*tag.standard) {
            case StandardTag::Album: details.album = display_text(tag); break;
            case StandardTag::AlbumArtist: append_joined(details.album_artist, display_text(tag)); break;
            case StandardTag::Artist: append_joined(details.artist, display_text(tag)); break;
            case StandardTag::Bpm:
                // A BPM tag without a number clears the field, whereas a rating without one,
                // further down, leaves the earlier rating alone.
                details.bpm = tag.number ? std::optional(std::to_string(*tag.number)) : std::nullopt;
                break;
            case StandardTag::Comment: details.comment = display_text(tag); break;
            case StandardTag::Composer: details.composer = display_text(tag); break;
            case StandardTag::Copyright: details.copyright = display_text(tag); break;
            case StandardTag::DiscNumber: details.disc_number = small_number(tag); break;
            case StandardTag::DiscTotal: details.total_discs = small_number(tag); break;
            // Both tags fill the same field, so the later one in the list wins.
            case StandardTag::EncodedBy:
            case StandardTag::Encoder: details.encoded_by = display_text(tag); break;
            case StandardTag::Genre: details.genre = display_text(tag); break;
            case StandardTag::Rating:
                if (tag.number) details.rating = rating_stars(*tag.number);
                break;
            case StandardTag::RecordingDate:
            case StandardTag::ReleaseDate:
                // The first date with a usable year wins, whichever of the two kinds it is. A date
                // that gives no year leaves the field empty, so the next one is still tried.
                if (!details.year) details.year = four_digit_year(display_text(tag));
                break;
            case StandardTag::TrackNumber: details.track_number = small_number(tag); break;
            case StandardTag::TrackTotal: details.total_tracks = small_number(tag); break;
            case StandardTag::TrackTitle: details.title = display_text(tag); break;
            // The writer stands in only while no composer is set. A Composer tag that comes later
            // replaces it, and a writer that comes after a composer becomes a custom tag.
            case StandardTag::Writer:
                // MP4 files name the composer "writer" (©wrt).
                if (mp4_family && !details.composer)
                    details.composer = display_text(tag);
                else
                    details.custom_tags.emplace_back(tag.key, display_text(tag));
                break;
            case StandardTag::Other: details.custom_tags.emplace_back(tag.key, display_text(tag)); break;
        }
    }
    return details;
}

std::vector<ProbeTag> probe_tags_from(const helper::taglib::FileTags& file_tags) {
    std::vector<ProbeTag> out;
    for (const auto& property : file_tags.properties) {
        // TagLib keeps ARTISTS as an ordinary key; the credit rule reads all
        // of its values at once.
        if (is_artists_key(property.key)) {
            out.push_back({property.key, std::nullopt, property.values, std::nullopt});
            continue;
        }
        StandardTag standard = standard_tag_of(property.key);
        // The minimum also covers a key without values, for which first(1) would reach past the
        // end of the list.
        const std::size_t kept = takes_first_value(standard) ? std::min<std::size_t>(property.values.size(), 1)
                                                             : property.values.size();
        for (const auto& value : std::span(property.values).first(kept)) {
            ProbeTag tag{property.key, standard, {value}, std::nullopt};
            switch (standard) {
                case StandardTag::TrackNumber:
                case StandardTag::DiscNumber: {
                    // ID3v2 and MP4 give "3/12": a number and its total.
                    auto slash = value.find('/');
                    // Without a slash, substr(0, npos) takes the whole text. "3/12" gives the
                    // number 3 here and a second tag with the total 12 below; "3/" gives no total
                    // tag, so a total from another key is not cleared.
                    tag.number = parse_number(std::string_view(value).substr(0, slash));
                    out.push_back(tag);
                    if (slash != std::string::npos)
                        if (auto total = parse_number(std::string_view(value).substr(slash + 1)))
                            out.push_back({property.key,
                                           standard == StandardTag::TrackNumber ? StandardTag::TrackTotal
                                                                                : StandardTag::DiscTotal,
                                           {value},
                                           total});
                    continue;
                }
                case StandardTag::TrackTotal:
                case StandardTag::DiscTotal:
                case StandardTag::Bpm: tag.number = parse_number(value); break;
                default: break;
            }
            out.push_back(std::move(tag));
        }
    }
    // A POPM rating byte of 255 is five stars.
    for (std::uint8_t rating : file_tags.popularimeter_ratings)
        out.push_back({"POPM", StandardTag::Rating, {std::to_string(rating)},
                       static_cast<std::uint64_t>(std::lround(rating * 1'000'000.0 / 255.0))});
    return out;
}

}  // namespace tavrelo::core::audio_metadata
