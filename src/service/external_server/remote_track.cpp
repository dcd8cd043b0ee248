#include "service/external_server/remote_track.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "core/remote/catalogue.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/quoted_run.hpp"
#include "helper/string/xxh64.hpp"

namespace tavrelo::service::external_server {

namespace {

using core::audio_metadata::AudioFormat;

// Characters written as \u{…}: those Unicode does not class as printable
// (controls, formats, surrogates, private use, unassigned, separators but
// the plain space) and combining marks.
bool needs_unicode_escape(UChar32 c) {
    if (c == ' ') return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return true;
        default: break;
    }
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
}

// The code points U+00C0 to U+023F (the accented Latin letters, × and ÷):
// none is written as \u{…}, so their two bytes are copied without a look
// at their character class. 0 for any other pair.
std::int32_t latin_letter_length(const std::string_view text, std::int32_t i) noexcept {
    const auto at = [&](std::int32_t k) { return static_cast<unsigned char>(text[static_cast<std::size_t>(k)]); };
    if (static_cast<std::size_t>(i) + 1 >= text.size()) return 0;
    const unsigned lead = at(i), next = at(i + 1);
    return lead >= 0xC3 && lead <= 0xC8 && next >= 0x80 && next <= 0xBF ? 2 : 0;
}

void write_text(std::string& out, std::string_view text) {
    out += '"';
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const char* const begin = text.data();
    while (i < length) {
        // A run of printable ASCII other than the quote and the backslash is
        // written as it stands: no character class to look up.
        const auto run = static_cast<std::int32_t>(helper::string::quoted_text_run<true>(begin + i, begin + length) - begin);
        if (run > i) {
            out.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(run - i)));
            i = run;
            continue;
        }
        if (const std::int32_t n = latin_letter_length(text, i)) {
            out.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(n)));
            i += n;
            continue;
        }
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
        const bool invalid = c < 0;
        if (invalid) c = 0xFFFD;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c))
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else if (invalid)
            out += "\xEF\xBF\xBD";  // bytes that are no UTF-8 read as the replacement character
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    out += '"';
}

// The shortest decimal that reads back as `v`: "215.0", "215.533"; "1e16",
// "1.5e-5" for magnitudes of 1e16 and above or below 1e-4.
void write_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    const double magnitude = std::fabs(v);
    char buffer[64];
    if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
        std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
        const auto e = text.find('e');
        std::string_view mantissa = text.substr(0, e);
        std::string_view exponent = text.substr(e + 1);
        out += mantissa;
        out += 'e';
        bool negative = false;
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
            negative = exponent.front() == '-';
            exponent.remove_prefix(1);
        }
        while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
        if (negative) out += '-';
        out += exponent;
        return;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
}

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_text(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
        write_double(out, value);
    } else {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, static_cast<std::size_t>(r.ptr - digits));
    }
}

// `lead` is the separator and the name with its colon (", title: "), written
// in one piece: a fingerprint is some forty such pieces, and a pass digests
// every track.
template <class T>
void write_field(std::string& out, std::string_view lead, const T& value) {
    out += lead;
    write_value(out, value);
}

template <class T>
void write_field(std::string& out, std::string_view lead, const std::optional<T>& value) {
    out += lead;
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    write_value(out, *value);
    out += ')';
}

std::string file_name_of(const RemoteSong& song) {
    if (song.server_path) {
        const auto cut = song.server_path->find_last_of("/\\");
        return cut == std::string::npos ? *song.server_path : song.server_path->substr(cut + 1);
    }
    if (song.suffix && !song.suffix->empty()) return song.title + "." + *song.suffix;
    return song.title;
}

std::uint32_t whole_seconds(double duration) {
    if (!(duration > 0)) return 0;
    if (duration >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(duration);
}

}  // namespace

namespace {

// A const song is copied from; a song handed over gives its tag texts.
template <class Song>
service::library::ScannedTrack make_scan_record(std::string path, Song&& song, std::optional<std::string> cover_file,
                                                std::optional<std::string> fingerprint) {
    service::library::ScannedTrack out;
    // What reads the whole song first, before its texts may be taken.
    out.modified_at = fingerprint ? std::move(*fingerprint) : remote_track_fingerprint(song);
    out.filename = file_name_of(song);
    out.extension = song.suffix.value_or(std::string());
    out.probe.audio_format = format_label_for_extension(song.suffix);

    auto& tags = out.probe.tags;
    tags.title = std::forward<Song>(song).title;
    tags.artist = std::forward<Song>(song).artist;
    tags.album = std::forward<Song>(song).album;
    tags.album_artist = std::forward<Song>(song).album_artist;
    tags.genre = std::forward<Song>(song).genre;
    if (song.year) tags.year = std::to_string(*song.year);
    if (song.duration) tags.duration = whole_seconds(*song.duration);
    tags.track_number = song.track;
    tags.disc_number = song.disc;
    tags.rating = song.user_rating;

    out.probe.path = path;
    out.probe.file_size = song.size && *song.size > 0 ? static_cast<std::uint64_t>(*song.size) : 0;
    out.probe.channels = song.channels.value_or(2);
    out.probe.duration = song.duration ? static_cast<float>(*song.duration) : 0.0F;
    out.probe.bits_per_sample = song.bit_depth.value_or(0);
    out.probe.bitrate = song.bit_rate.value_or(0);
    out.probe.sample_rate = song.sampling_rate.value_or(0);

    out.thumbnail_path = std::move(cover_file);
    out.size = song.size.value_or(0);
    out.path = std::move(path);
    return out;
}

}  // namespace

service::library::ScannedTrack remote_track_to_scan_record(std::string path, const RemoteSong& song,
                                                           std::optional<std::string> cover_file,
                                                           std::optional<std::string> fingerprint) {
    return make_scan_record(std::move(path), song, std::move(cover_file), std::move(fingerprint));
}

service::library::ScannedTrack remote_track_to_scan_record(std::string path, RemoteSong&& song,
                                                           std::optional<std::string> cover_file,
                                                           std::optional<std::string> fingerprint) {
    return make_scan_record(std::move(path), std::move(song), std::move(cover_file), std::move(fingerprint));
}

namespace {

void write_fingerprint_text(std::string& out, const RemoteSong& song) {
    out += "RemoteSong { ";
    write_field(out, "id: ", song.id);
    write_field(out, ", album_id: ", song.album_id);
    write_field(out, ", title: ", song.title);
    write_field(out, ", artist: ", song.artist);
    write_field(out, ", album: ", song.album);
    write_field(out, ", album_artist: ", song.album_artist);
    write_field(out, ", year: ", song.year);
    write_field(out, ", genre: ", song.genre);
    write_field(out, ", track: ", song.track);
    write_field(out, ", disc: ", song.disc);
    write_field(out, ", duration: ", song.duration);
    write_field(out, ", bit_rate: ", song.bit_rate);
    write_field(out, ", bit_depth: ", song.bit_depth);
    write_field(out, ", sampling_rate: ", song.sampling_rate);
    write_field(out, ", channels: ", song.channels);
    write_field(out, ", suffix: ", song.suffix);
    write_field(out, ", size: ", song.size);
    write_field(out, ", cover_art: ", song.cover_art);
    // Rating and favourite are synchronised apart: they never change the
    // fingerprint.
    out += ", user_rating: None, starred: false";
    write_field(out, ", server_path: ", song.server_path);
    out += " }";
}

}  // namespace

std::string remote_track_fingerprint_text(const RemoteSong& song) {
    std::string out;
    out.reserve(1024);
    write_fingerprint_text(out, song);
    return out;
}

std::string remote_track_md5_fingerprint(const RemoteSong& song) {
    // The text is made in room kept by the thread from one track to the next.
    thread_local std::string text;
    text.clear();
    write_fingerprint_text(text, song);
    return helper::string::md5_hex(text);
}

bool is_md5_fingerprint(std::string_view stored) noexcept {
    return stored.size() == 32 &&
           std::all_of(stored.begin(), stored.end(), [](char c) { return helper::string::hex_value(c) >= 0; });
}

namespace {

// The fields the fingerprint covers, in the record's order, as bytes that
// tell every value apart: a text by its length and bytes, a number by its
// eight little-endian bytes (a duration by its bits), an optional field by a
// presence byte first. No text is formatted and nothing is escaped: that,
// and MD5 after it, took a sixth of an unchanged synchronisation pass.
class FingerprintBytes {
public:
    explicit FingerprintBytes(std::string& out) : out_(out) {}

    void add(std::string_view text) {
        add(static_cast<std::uint64_t>(text.size()));
        out_.append(text);
    }
    void add(std::uint64_t value) {
        char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        out_.append(bytes, sizeof bytes);
    }
    void add(std::int64_t value) { add(static_cast<std::uint64_t>(value)); }
    void add(std::uint32_t value) { add(static_cast<std::uint64_t>(value)); }
    void add(std::uint16_t value) { add(static_cast<std::uint64_t>(value)); }
    void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
    template <class T>
    void add(const std::optional<T>& value) {
        out_ += value ? '\1' : '\0';
        if (value) add(*value);
    }

private:
    std::string& out_;
};

void write_fingerprint_bytes(std::string& out, const RemoteSong& song) {
    FingerprintBytes bytes(out);
    bytes.add(song.id);
    bytes.add(song.album_id);
    bytes.add(song.title);
    bytes.add(song.artist);
    bytes.add(song.album);
    bytes.add(song.album_artist);
    bytes.add(song.year);
    bytes.add(song.genre);
    bytes.add(song.track);
    bytes.add(song.disc);
    bytes.add(song.duration);
    bytes.add(song.bit_rate);
    bytes.add(song.bit_depth);
    bytes.add(song.sampling_rate);
    bytes.add(song.channels);
    bytes.add(song.suffix);
    bytes.add(song.size);
    bytes.add(song.cover_art);
    // Rating and favourite are synchronised apart: they never change the
    // fingerprint.
    bytes.add(song.server_path);
}

}  // namespace

std::string remote_track_fingerprint(const RemoteSong& song) {
    // The bytes are laid out in room kept by the thread from one track to
    // the next.
    thread_local std::string bytes;
    bytes.clear();
    write_fingerprint_bytes(bytes, song);
    std::uint64_t hash = helper::string::xxh64(bytes);
    std::string out(kFingerprintPrefix.size() + 16, '0');
    std::copy(kFingerprintPrefix.begin(), kFingerprintPrefix.end(), out.begin());
    for (std::size_t i = out.size(); i-- > kFingerprintPrefix.size(); hash >>= 4)
        out[i] = helper::string::hex_digit(static_cast<unsigned>(hash & 15));
    return out;
}

std::vector<std::string> remote_track_fingerprints(const std::vector<RemoteSong>& songs) {
    return core::remote::digest_remote_songs(songs, remote_track_fingerprint);
}

AudioFormat format_label_for_extension(const std::optional<std::string>& suffix) noexcept {
    if (!suffix) return AudioFormat::Unknown;
    const std::string& s = *suffix;
    if (s == "mp3") return AudioFormat::MP3;
    if (s == "flac") return AudioFormat::FLAC;
    if (s == "ogg" || s == "oga" || s == "opus") return AudioFormat::OGG;
    if (s == "alac") return AudioFormat::ALAC;
    if (s == "m4a" || s == "mp4" || s == "aac") return AudioFormat::AAC;
    if (s == "dff") return AudioFormat::DFF;
    if (s == "dsf") return AudioFormat::DSF;
    if (s == "wav") return AudioFormat::WAV;
    return AudioFormat::Unknown;
}

}  // namespace tavrelo::service::external_server
