/*
 * Reads the text of an HLS playlist into variants or segments and picks the variant to play, pulls
 * the audio out of transport stream segments, and builds a station from a stream's response
 * headers. Playlist parsing goes line by line: attribute lists pass through one small scanner and
 * address lines are resolved against the playlist's own address. The header path keeps only values
 * made of printable bytes and starts from the host as the station's name. The demuxer works in
 * stages, since the program table gives the program map's packet id, the map gives the audio
 * packet id, and only then are audio payloads gathered. Those two ids and the codec hint outlive a
 * call, while the packet buffer is emptied at the end of each one.
 */
#include "core/radio/hls.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <boost/url.hpp>

#include "core/radio/directory.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"

namespace tavrelo::core::radio {

namespace {

using helper::string::trim_white_space;

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t at = 0;
    while (std::size_t n = helper::string::white_space_length_at(text, at)) at += n;
    return text.substr(at);
}

std::optional<std::uint64_t> hls_unsigned(std::string_view text) {
    return helper::settings::parse_unsigned(text, UINT64_MAX);
}

// A decimal number (sign, digits, fraction, exponent); a value that is not
// finite or not above zero cannot pace the reloads and counts as unreadable.
std::optional<double> hls_duration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no leading plus, so the plus is taken off here.
    if (digits.front() == '+') digits.remove_prefix(1);
    // from_chars would also read words such as "inf" and "nan"; asking for a digit, point or minus
    // first keeps them out. "-inf" gets past this test and falls at the isfinite check below.
    if (digits.empty() || (!std::isdigit(static_cast<unsigned char>(digits.front())) && digits.front() != '.' &&
                           digits.front() != '-'))
        return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, std::chars_format::general);
    // The whole text must be used up: "6.5" is read, "6.5s" is not.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!std::isfinite(out) || out <= 0) return std::nullopt;
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Walks the list pair by pair instead of searching for the name, so a name that appears inside a
// quoted value does not match. In BANDWIDTH=64000,CODECS="a,b" the quoted comma does not end the
// value, and CODECS yields a,b. The first match wins; an unclosed quote before it ends the search
// with none.
std::optional<std::string> hls_attribute(std::string_view list, std::string_view name) {
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t eq = list.find('=', at);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim_white_space(list.substr(at, eq - at));
        const bool match = helper::string::ascii_iequals(key, name);
        std::size_t value_start = eq + 1;
        std::string_view value;
        std::size_t next;
        if (value_start < list.size() && list[value_start] == '"') {
            const std::size_t close = list.find('"', value_start + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value = list.substr(value_start + 1, close - value_start - 1);
            next = close + 1;
            while (next < list.size() && list[next] == ',') ++next;
        } else {
            const std::size_t comma = list.find(',', value_start);
            value = list.substr(value_start, comma == std::string_view::npos ? std::string_view::npos : comma - value_start);
            // One past the end marks the last pair as read, which stops the loop, as its condition
            // still admits a position equal to the size.
            next = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        }
        if (match) return std::string(value);
        at = next;
    }
    return std::nullopt;
}

// With a base path of /live/index.m3u8 the line seg1.ts becomes /live/seg1.ts on the same host,
// while a line that is already absolute keeps its own host. Scheme and authority are normalised
// only after resolving, so they have one spelling whichever side they came from.
std::string resolve_playlist_uri(std::string_view base, std::string_view line) {
    auto parsed_base = boost::urls::parse_absolute_uri(base);
    if (!parsed_base) return std::string(line);
    auto reference = boost::urls::parse_uri_reference(line);
    if (!reference) return std::string(line);
    boost::urls::url out;
    auto resolved = boost::urls::resolve(*parsed_base, *reference, out);
    if (!resolved) return std::string(line);
    out.normalize_scheme();
    out.normalize_authority();
    return std::string(out.buffer());
}

std::variant<HlsPlaylist, std::string> parse_hls_playlist(std::string_view text, std::string_view base_url) {
    const std::string_view body = trim_leading_white_space(text);
    if (!starts_with(body, "#EXTM3U")) return std::string(kNotHlsPlaylist);

    HlsMasterPlaylist master;
    HlsMediaPlaylist media;
    // State carried from a tag line to the next address line: a waiting variant makes that address
    // a variant, otherwise it is a segment and takes the waiting title.
    std::optional<HlsVariant> pending_stream;
    std::optional<std::string> pending_title;

    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('\n', at);
        std::string_view line = body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The position moves on before the line is examined, so the "continue" statements below
        // cannot loop on the same line. A last line without a line feed is still read.
        at = end == std::string_view::npos ? body.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty()) continue;
        if (starts_with(line, "#EXT-X-STREAM-INF:")) {
            const std::string_view attrs = line.substr(18);
            HlsVariant variant;
            if (auto bw = hls_attribute(attrs, "BANDWIDTH"))
                variant.bandwidth = hls_unsigned(*bw).value_or(0);
            variant.codecs = hls_attribute(attrs, "CODECS");
            // The variant is stored only once its address line arrives; a second stream tag before
            // that replaces the first.
            pending_stream = std::move(variant);
        } else if (starts_with(line, "#EXT-X-TARGETDURATION:")) {
            media.target_duration = hls_duration(trim_white_space(line.substr(22))).value_or(6.0);
        } else if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            media.media_sequence = hls_unsigned(trim_white_space(line.substr(22))).value_or(0);
        } else if (starts_with(line, "#EXT-X-ENDLIST")) {
            media.end_list = true;
        } else if (starts_with(line, "#EXT-X-MAP")) {
            media.has_init_section = true;
        } else if (starts_with(line, "#EXTINF:")) {
            // Cleared first, so an entry without a usable title does not inherit one from an
            // earlier tag.
            pending_title.reset();
            const std::size_t comma = line.find(',');
            if (comma != std::string_view::npos) {
                const std::string_view title = trim_white_space(line.substr(comma + 1));
                // Text with an equals sign is taken for attributes rather than a title.
                // "#EXTINF:10,Artist - Song" gives "Artist - Song", while "#EXTINF:10,id=7" gives
                // none.
                if (!title.empty() && title.find('=') == std::string_view::npos) pending_title = std::string(title);
            }
        } else if (line.front() == '#') {
            // Other tags and comments leave the waiting variant or title in place, so they may
            // stand between a tag and its address.
            continue;
        } else if (pending_stream) {
            pending_stream->uri = resolve_playlist_uri(base_url, line);
            master.variants.push_back(std::move(*pending_stream));
            pending_stream.reset();
        } else {
            media.segments.push_back(HlsSegment{resolve_playlist_uri(base_url, line), std::move(pending_title)});
            // A moved-from optional still holds a value, so without this reset the next segment
            // would get an emptied title instead of none.
            pending_title.reset();
        }
    }
    // One complete variant is enough to make this a master playlist, and segments gathered beside
    // it are dropped. A text with only the header line gives a media playlist without segments.
    if (!master.variants.empty()) return HlsPlaylist{std::move(master)};
    return HlsPlaylist{std::move(media)};
}

std::optional<HlsVariant> choose_hls_variant(const std::vector<HlsVariant>& variants) {
    if (variants.empty()) return std::nullopt;
    // A variant without a codecs text counts as not HE-AAC, so it stays in the running.
    auto he_aac = [](const HlsVariant& v) {
        return v.codecs && (v.codecs->find("mp4a.40.5") != std::string::npos ||
                            v.codecs->find("mp4a.40.29") != std::string::npos);
    };
    const bool any_plain = std::any_of(variants.begin(), variants.end(), [&](const auto& v) { return !he_aac(v); });
    const HlsVariant* best = nullptr;
    for (const auto& v : variants) {
        if (any_plain && he_aac(v)) continue;
        // With bandwidths 64000, 128000 and 128000 the third is chosen. An unreadable bandwidth is
        // 0 and wins only when no candidate has a higher one.
        if (!best || v.bandwidth >= best->bandwidth) best = &v;
    }
    // Never null here: if a plain variant exists the loop does not skip it, and if none exists
    // nothing is skipped.
    return *best;
}

std::optional<std::string> hls_variant_codec(const std::optional<std::string>& codecs) {
    if (!codecs) return std::nullopt;
    const std::string& c = *codecs;
    auto has = [&](std::string_view s) { return c.find(s) != std::string::npos; };
    // The specific names must be tested before the bare "mp4a", which is part of each of them:
    // "mp4a.40.34" would otherwise be reported as AAC. "mp4a.40.2" matches only the last test.
    if (has("mp4a.40.5") || has("mp4a.40.29")) return "AAC+";
    if (has("mp4a.40.34") || has("mp4a.6b")) return "MP3";
    if (has("mp4a")) return "AAC";
    return std::nullopt;
}

// The first header with the name decides: if its value holds a byte outside the range, the result
// is none even when a later header of that name would pass.
std::optional<std::string> usable_header(const std::vector<helper::http::Header>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (!helper::string::ascii_iequals(key, name)) continue;
        for (unsigned char c : value)
            if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

entity::RadioResult stream_format_from_headers(std::string_view url, const std::vector<helper::http::Header>& headers,
                                               std::string_view content_type) {
    entity::RadioResult out;
    out.stream_url = std::string(url);

    std::string fallback(url);
    if (auto parsed = boost::urls::parse_absolute_uri(url); parsed && parsed->has_authority() && !parsed->host().empty()) {
        boost::urls::url u(*parsed);
        u.normalize_authority();
        fallback = std::string(u.encoded_host());  // an IPv6 literal keeps its brackets
    }
    // The host, or the whole address when it has none, stands as the name until a usable header
    // replaces it.
    out.name = fallback;
    if (auto name = usable_header(headers, "icy-name")) {
        const std::string_view trimmed = trim_white_space(*name);
        static constexpr std::string_view kFileEndings[] = {".mp3", ".aac", ".ogg", ".m4a", ".opus", ".flac"};
        const bool file_name = std::any_of(std::begin(kFileEndings), std::end(kFileEndings),
                                           [&](std::string_view e) { return helper::string::ascii_iends_with(trimmed, e); });
        if (!trimmed.empty() && !file_name) out.name = std::string(trimmed);
    }
    if (auto genre = usable_header(headers, "icy-genre")) {
        std::string g(trim_white_space(*genre));
        if (!g.empty()) {
            // The tag splitter cuts at commas and semicolons only, so "Jazz/Soul" is handed over
            // as "Jazz,Soul".
            std::replace(g.begin(), g.end(), '/', ',');
            out.tags = directory_station_tags(g);
        }
    }
    if (auto br = usable_header(headers, "icy-br")) {
        std::string_view v = trim_white_space(*br);
        // Some servers repeat the rate, as in "128,128"; only the part before the first comma is
        // read. Without a comma the whole value is used, and 0 leaves the bit rate unset.
        v = trim_white_space(v.substr(0, v.find(',')));
        if (auto n = helper::settings::parse_unsigned(v, UINT32_MAX); n && *n > 0)
            out.bitrate = static_cast<std::uint32_t>(*n);
    }
    if (auto home = usable_header(headers, "icy-url")) {
        const std::string_view h = trim_white_space(*home);
        if (h.size() > 3 && starts_with(h, "http")) out.homepage = std::string(h);
    }
    // Parameters after a semicolon are cut off, as the table is compared by exact text. An
    // unlisted type leaves the codec unset.
    const std::string_view essence = trim_white_space(content_type.substr(0, content_type.find(';')));
    static constexpr std::pair<std::string_view, std::string_view> kCodecs[] = {
        {"audio/mpeg", "MP3"}, {"audio/mp3", "MP3"},   {"audio/aac", "AAC"},        {"audio/aacp", "AAC+"},
        {"audio/x-aac", "AAC"}, {"audio/ogg", "OGG"},  {"application/ogg", "OGG"},  {"audio/opus", "OPUS"},
        {"audio/flac", "FLAC"}, {"audio/x-flac", "FLAC"}};
    for (const auto& [type, codec] : kCodecs)
        if (essence == type) out.codec = std::string(codec);
    // Must follow the table above, since it reads the codec found there.
    out.reduced_quality = mark_reduced_quality(out.codec);
    return out;
}

bool looks_like_mpeg_ts(std::span<const std::uint8_t> body) noexcept {
    // A body shorter than 189 bytes has no second packet to check, so its first byte alone
    // decides.
    return !body.empty() && body[0] == 0x47 && (body.size() < 189 || body[188] == 0x47);
}

std::size_t id3_tag_size(std::span<const std::uint8_t> body) noexcept {
    if (body.size() <= 9 || body[0] != 'I' || body[1] != 'D' || body[2] != '3') return 0;
    // The size is stored in four bytes of seven bits each and leaves out the ten header bytes.
    // Bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the tag takes 267 bytes.
    std::size_t size = 10 + ((std::size_t(body[6] & 0x7F) << 21) | (std::size_t(body[7] & 0x7F) << 14) |
                             (std::size_t(body[8] & 0x7F) << 7) | std::size_t(body[9] & 0x7F));
    // This flag announces a footer of ten more bytes. The result is then capped at the body's
    // size, so a caller can skip that many bytes even when the tag is cut short.
    if (body[5] & 0x10) size += 10;
    return std::min(size, body.size());
}

std::optional<std::string> audio_sync_hint(std::span<const std::uint8_t> audio) noexcept {
    if (audio.size() < 2 || audio[0] != 0xFF || audio[1] < 0xE0) return std::nullopt;
    // Both formats begin with the same sync bits; the two layer bits tell them apart, being zero
    // in AAC frames. FF FB gives "mp3", FF F1 gives "aac".
    return (audio[1] & 0x06) ? "mp3" : "aac";
}

// Byte 8 holds the length of the optional header fields, so with a value of 5 the audio starts at
// byte 14. A buffer without the 00 00 01 start code, or shorter than its header, adds nothing, and
// the buffer is emptied either way.
void TsDemuxer::take_pes_payload(std::vector<std::uint8_t>& out) {
    const auto& p = pes_;
    if (p.size() >= 9 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p.size() >= 9u + p[8])
        out.insert(out.end(), p.begin() + 9 + p[8], p.end());
    pes_.clear();
}

void TsDemuxer::section(std::span<const std::uint8_t> payload, bool unit_start, bool program_map) {
    if (unit_start) {
        if (payload.empty()) return;
        // When a section starts in this packet, the first byte tells how many bytes to pass over
        // before it; 0 means it follows at once.
        const std::size_t skip = 1 + std::size_t(payload[0]);
        if (skip >= payload.size()) return;
        payload = payload.subspan(skip);
    }
    if (payload.size() < 3) return;
    // The twelve-bit length counts from after the third byte, hence the 3, and is capped at what
    // this packet holds. A length of 13 gives 16 bytes, of which 12 are usable: the 8 header bytes
    // and one program entry.
    const std::size_t length = std::min<std::size_t>(((std::size_t(payload[1]) & 0x0F) << 8 | payload[2]) + 3, payload.size());
    const std::span<const std::uint8_t> s = payload.subspan(0, length);
    const std::size_t usable = s.size() >= 4 ? s.size() - 4 : 0;  // without the CRC
    if (!program_map) {
        for (std::size_t at = 8; at + 4 <= usable; at += 4) {
            const std::uint16_t program = std::uint16_t(s[at] << 8 | s[at + 1]);
            // Program number 0 points to network information instead of a program map.
            if (program == 0) continue;
            pmt_pid_ = std::uint16_t((s[at + 2] & 0x1F) << 8 | s[at + 3]);
            break;
        }
        return;
    }
    if (s.size() <= 15) return;
    const std::size_t info = (std::size_t(s[10]) & 0x0F) << 8 | s[11];
    // Asks for room for one full stream entry: 12 bytes of header, the program descriptors and 5
    // bytes of entry.
    if (usable < info + 17) return;
    for (std::size_t at = 12 + info; at + 5 <= usable;) {
        const std::uint8_t type = s[at];
        const std::uint16_t pid = std::uint16_t((s[at + 1] & 0x1F) << 8 | s[at + 2]);
        const std::size_t es_info = (std::size_t(s[at + 3]) & 0x0F) << 8 | s[at + 4];
        // Only the first audio stream is taken, and it is kept for the object's lifetime, so
        // further languages or later maps do not change the choice.
        if (!audio_pid_ && (type == 3 || type == 4 || type == 15)) {
            audio_pid_ = pid;
            hint_ = type == 15 ? "aac" : "mp3";
        }
        // Each step is at least 5 bytes, so the loop ends even when the descriptor length is 0.
        at += 5 + es_info;
    }
}

void TsDemuxer::demux(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
    std::size_t p = 0;
    while (p + 188 <= body.size()) {
        if (body[p] != 0x47) {
            // Out of step: move one byte at a time until a sync byte turns up. Once in step, whole
            // packets of 188 bytes are taken, and a shorter rest at the end is ignored.
            ++p;
            continue;
        }
        const auto packet = body.subspan(p, 188);
        p += 188;
        const bool unit_start = packet[1] & 0x40;
        const std::uint16_t pid = std::uint16_t((packet[1] & 0x1F) << 8 | packet[2]);
        const int control = (packet[3] >> 4) & 0x03;
        std::size_t start;
        if (control == 1) {
            start = 4;
        } else if (control == 3) {
            // The adaptation field's length byte sits at 4, so 182 puts the payload at 187, the
            // packet's last byte. Any larger value leaves no payload and could place the start
            // beyond the packet.
            if (packet[4] > 182) continue;
            start = 5 + std::size_t(packet[4]);
        } else {
            continue;
        }
        const auto payload = packet.subspan(start);
        if (pid == 0) {
            section(payload, unit_start, false);
        } else if (pmt_pid_ && pid == *pmt_pid_) {
            section(payload, unit_start, true);
        } else if (audio_pid_ && pid == *audio_pid_) {
            // A new unit start means the previous PES packet is complete, so it is written out
            // before the buffer takes this payload. Audio packets that come before the program map
            // are passed over, as their id is not yet known.
            if (unit_start) take_pes_payload(out);
            pes_.insert(pes_.end(), payload.begin(), payload.end());
        }
    }
    // No later start marks the end of the last PES packet, so it is flushed here; the next segment
    // then begins with an empty buffer.
    take_pes_payload(out);
}

std::vector<std::uint8_t> demux_mpeg_ts(std::span<const std::uint8_t> body) {
    TsDemuxer demuxer;
    std::vector<std::uint8_t> out;
    demuxer.demux(body, out);
    return out;
}

}  // namespace tavrelo::core::radio
