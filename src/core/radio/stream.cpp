/*
 * Turns an address into a described station, judging each answer by its headers first and by its
 * body only when they do not settle it. resolve_stream_address works in rounds: stream_kind
 * classifies the answer, and a list makes first_playlist_entry supply the address of the next
 * round. The outcome is a station or a failure text, so the variant must be tested before
 * with_directory_station gets the station.
 */
#include "core/radio/stream.hpp"

#include <chrono>

#include "core/radio/directory.hpp"
#include "core/radio/hls.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::radio {

namespace {

constexpr int kMaxFetches = 4;
constexpr std::size_t kPlaylistRead = 0x10000;
// What is not known to be a playlist gets a smaller read, 4096 bytes against 65536: room to spot a
// list sent under a vague type without taking much of a live stream.
constexpr std::size_t kOtherRead = 0x1000;

}  // namespace

StreamKind stream_kind(std::string_view content_type, std::string_view address_ending) {
    // The playlist tests come first because list types such as audio/x-mpegurl also begin with
    // audio/ and would otherwise pass for a stream.
    if (content_type.find("mpegurl") != std::string_view::npos || content_type.find("scpls") != std::string_view::npos)
        return StreamKind::playlist;
    if (address_ending.ends_with(".m3u") || address_ending.ends_with(".m3u8") || address_ending.ends_with(".pls"))
        return StreamKind::playlist;
    if (content_type.size() < 6) return StreamKind::other;
    if (content_type.starts_with("audio/") || content_type == "application/ogg") return StreamKind::audio;
    if (content_type.starts_with("text/html")) return StreamKind::web_page;
    return StreamKind::other;
}

std::optional<std::string> first_playlist_entry(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // One past the end stops the loop after a last line that has no newline.
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        line = helper::string::trim_white_space(line);
        if (line.starts_with("#")) continue;
        std::string_view candidate = line;
        // A PLS line File1=address yields what follows the sign. An M3U address with a query such
        // as ?id=3 holds a sign too, but its key does not start with "file", so the line stays
        // whole.
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            const std::string key = helper::string::ascii_lower(helper::string::trim_white_space(line.substr(0, eq)));
            if (key.starts_with("file")) candidate = helper::string::trim_white_space(line.substr(eq + 1));
        }
        if (candidate.starts_with("http://") || candidate.starts_with("https://")) return std::string(candidate);
    }
    return std::nullopt;
}

std::variant<entity::RadioResult, std::string> resolve_stream_address(std::string address) {
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = std::chrono::seconds(12);
    options.body_cap = 0;
    options.accept_icy_status = true;
    const auto client = helper::http::shared_http_client().with(options);
    for (int fetches = 0; fetches < kMaxFetches; ++fetches) {
        std::optional<StreamKind> kind;
        std::string content_type;
        std::string body;
        std::vector<helper::http::Header> headers;
        long status = 0;
        helper::http::Request request;
        request.url = address;
        request.headers = {{"Icy-MetaData", "1"}};
        request.on_response = [&](const helper::http::Response& response) {
            status = response.status;
            headers = response.headers;
            if (!response.success()) return false;
            content_type = helper::string::ascii_lower(usable_header(response.headers, "content-type").value_or(""));
            const std::string ending = helper::string::ascii_lower(
                std::string_view(response.final_url).substr(0, response.final_url.find_first_of("?#")));
            kind = stream_kind(content_type, ending);
            // An audio stream is described by its headers alone.
            return *kind == StreamKind::playlist || *kind == StreamKind::other;
        };
        request.body_sink = [&](std::string_view piece) {
            const std::size_t limit = kind == StreamKind::playlist ? kPlaylistRead : kOtherRead;
            // The inner min keeps the subtraction from wrapping. With 4000 of 4096 bytes held, a
            // piece of 500 adds 96, and the false returned next asks for no more.
            body.append(piece.substr(0, limit - std::min(limit, body.size())));
            return body.size() < limit;
        };
        const auto result = client.send(request);
        // A read that breaks off after the answer keeps what came.
        if (status == 0) return "radio injoignable : " + result.failure.message;
        if (status < 200 || status > 299) return "radio refusée : HTTP " + std::to_string(status);
        // The callback leaves kind empty when it does not count the response as a success, so this
        // test must precede the dereferences below.
        if (!kind) return "radio injoignable : " + result.failure.message;
        if (*kind == StreamKind::audio) return stream_format_from_headers(address, headers, content_type);
        if (*kind == StreamKind::web_page) return std::string("cette adresse est une page web, pas un flux audio");
        const std::size_t limit = *kind == StreamKind::playlist ? kPlaylistRead : kOtherRead;
        const std::string text = helper::string::utf8_lossy(std::string_view(body).substr(0, limit));
        // HLS is recognised before plain lists, since the segment or variant addresses inside it
        // would otherwise be followed as entries.
        if (text.find("#EXT-X-") != std::string::npos) {
            entity::RadioResult described = stream_format_from_headers(address, headers, "");
            auto parsed = parse_hls_playlist(text, address);
            if (auto* playlist = std::get_if<HlsPlaylist>(&parsed)) {
                if (auto* master = std::get_if<HlsMasterPlaylist>(&playlist->kind)) {
                    if (auto variant = choose_hls_variant(master->variants)) {
                        described.codec = hls_variant_codec(variant->codecs);
                        // The bitrate from the headers is dropped even when the variant gives no
                        // bandwidth. Bandwidth is in bits per second, so 128000 becomes 128; the
                        // clamp comes before the narrowing to 32 bits.
                        described.bitrate.reset();
                        if (variant->bandwidth != 0)
                            described.bitrate = static_cast<std::uint32_t>(std::min<std::uint64_t>(variant->bandwidth / 1000, UINT32_MAX));
                    }
                }
            }
            described.reduced_quality = mark_reduced_quality(described.codec);
            return described;
        }
        if (auto entry = first_playlist_entry(text)) {
            address = std::move(*entry);
            continue;
        }
        // Without an entry, a declared playlist is a failure, whereas the kind other falls back to
        // what its headers say.
        if (*kind == StreamKind::playlist) return std::string("liste de lecture vide");
        return stream_format_from_headers(address, headers, content_type);
    }
    // Reached when the fourth answer still names another address, which is then not fetched.
    return std::string("trop de listes imbriquées");
}

entity::RadioResult with_directory_station(entity::RadioResult probed) {
    std::vector<std::string> candidates{probed.stream_url};
    const std::string& url = probed.stream_url;
    if (url.starts_with("https://")) {
        candidates.push_back("http://" + url.substr(8));
    } else if (const auto at = url.find("http://"); at != std::string::npos) {
        std::string other = url;
        other.replace(at, 7, "https://");
        candidates.push_back(std::move(other));
    } else {
        candidates.push_back(url);
    }
    for (const auto& candidate : candidates) {
        auto found = lookup_directory_station_by_url(candidate);
        auto* station = std::get_if<std::optional<entity::RadioResult>>(&found);
        // A failed lookup and an unknown address are treated alike: the next candidate is tried,
        // and the probed station remains the fallback.
        if (!station || !*station) continue;
        entity::RadioResult out = std::move(**station);
        // The match may have come from the other scheme, but this is the address that was probed.
        out.stream_url = probed.stream_url;
        return out;
    }
    return probed;
}

}  // namespace tavrelo::core::radio
