/*
 * Works out how one media-server track is copied to disk and where its stream is fetched.
 * plan_stream combines the account row and the catalogue's facts into a StreamPlan without
 * contacting the server. The path functions place the plan's file name in the server's cache or
 * offline folder. remote_stream_request turns the same plan into an address according to the kind
 * of client, so the name on disk and the format requested both follow the plan's transcode choice.
 */
#include "core/remote/stream_plan.hpp"

#include <boost/url/parse.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "core/dlna_client/client.hpp"
#include "core/dlna_client/didl.hpp"
#include "core/jellyfin/client.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/remote/client.hpp"
#include "core/remote/remote_path.hpp"
#include "core/subsonic/client.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/file_names.hpp"
#include "helper/http/http_client.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::remote {

namespace {

// The partial file adds ".part": the whole name stays within 255 bytes.
constexpr std::size_t kLongestStreamName = 250;
// Used when the account sets a transcode format but no bit rate.
constexpr std::int64_t kDefaultTranscodeKbps = 192;

using helper::string::ascii_lower;

// Tests the ASCII ranges directly, so the locale has no say and a dot, a separator or a byte of a
// multi-byte character is refused.
bool is_short_alnum(std::string_view text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The longest prefix of at most `limit` bytes that ends on a character's
// boundary.
std::string_view byte_prefix(std::string_view text, std::size_t limit) {
    // Past this line the text is longer than the limit, so text[end] below is a valid read. The
    // loop backs over UTF-8 continuation bytes: cutting the two-byte "é" at 1 gives an empty
    // prefix rather than half a character.
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes. Each byte
// gives two digits: "/." becomes "2f2e".
std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace

// The suffix is built first because its length decides how much of the item may stay. For a
// transcode to mp3 at 192 it is "-192.mp3", 8 bytes, which leaves 242 for the base.
std::string stream_file_name(std::string_view item, const std::optional<std::string>& extension,
                             const std::optional<std::pair<std::string, std::int64_t>>& transcode) {
    std::string suffix;
    if (transcode) {
        suffix = "-" + std::to_string(transcode->second) + "." +
                 (is_short_alnum(transcode->first) ? transcode->first : std::string("mp3"));
    } else {
        // An extension is lower-cased, so "FLAC" gives ".flac"; a transcode format above keeps its
        // case.
        suffix = "." + (extension && is_short_alnum(*extension) ? ascii_lower(*extension) : std::string("mp3"));
    }
    std::string base = helper::files::sanitize_file_name(item);
    // A reference made only of dots, separators or dropped characters
    // cleans to nothing: its bytes in hex still tell it from the others.
    if (base.empty()) base = "_" + hex_of(byte_prefix(item, kLongestStreamName));
    // The subtraction cannot wrap: a bit rate takes at most 20 characters and a format 10, so the
    // suffix has at most 32 bytes. The cut can leave a space or a dot at the end, which is why
    // trimming comes after it.
    base = std::string(byte_prefix(base, kLongestStreamName - suffix.size()));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    if (base.empty()) base = "_";
    return base + suffix;
}

// Kilobits per second times seconds, times 1000, divided by 8. At 192 for 240 s that is 5,760,000
// bytes; with a source rate of 128 the lower rate counts and it is 3,840,000.
std::uint64_t estimated_transcode_size(std::int64_t kbps, std::optional<std::int64_t> source_kbps, double duration) {
    std::int64_t rate = kbps;
    if (source_kbps && *source_kbps >= 1) rate = std::min(*source_kbps, kbps);
    const double bytes = static_cast<double>(rate) * duration * 1000.0 * 0.125;
    // Written as a negation so that a NaN duration also gives 0.
    if (!(bytes > 0)) return 0;
    // Converting a double beyond the integer's range is undefined behaviour, so large values are
    // clamped before the cast.
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

StreamPlan plan_stream(std::int64_t server_id, std::string item, entity::MediaServerRow server,
                       const StreamFacts& facts) {
    StreamPlan plan;
    plan.server_id = server_id;
    plan.item = std::move(item);
    plan.server = std::move(server);
    plan.duration = facts.duration;
    // A DLNA account is always planned without a transcode, even if its row names a format.
    if (parse_server_kind(plan.server.kind) != ServerKind::Dlna && plan.server.transcode_format)
        plan.transcode = std::make_pair(*plan.server.transcode_format,
                                        plan.server.transcode_bitrate.value_or(kDefaultTranscodeKbps));
    plan.file_name = stream_file_name(plan.item, facts.extension, plan.transcode);
    // A transcode replaces the source format, so the flag describes only a file streamed as it is.
    if (!plan.transcode && facts.extension) {
        const std::string lower = ascii_lower(*facts.extension);
        plan.dsd = lower == "dsf" || lower == "dff";
    }
    // The bit rate must be set in the account itself: a transcode at the default rate gets no
    // estimate, nor does a track of unknown duration.
    if (plan.transcode && plan.transcode->first == "mp3" && plan.server.transcode_bitrate && plan.duration)
        plan.expected_size =
            estimated_transcode_size(*plan.server.transcode_bitrate, facts.source_kbps, *plan.duration);
    return plan;
}

// The Subsonic and Jellyfin branches build the address from the plan, while the DLNA branch has to
// query the server for it. All three then pass the same address checks. own_request changes only
// the Jellyfin result.
StreamRequest remote_stream_request(const RemoteClient& client, const StreamPlan& plan, bool own_request) {
    StreamRequest request;
    std::string& url = request.url;
    if (const auto* subsonic = std::get_if<SubsonicClient>(&client)) {
        subsonic::QueryPairs pairs{{"id", plan.item}};
        if (plan.transcode) {
            pairs.emplace_back("format", plan.transcode->first);
            pairs.emplace_back("maxBitRate", std::to_string(plan.transcode->second));
        } else {
            // Without a transcode the format is still sent explicitly, since a Subsonic server may
            // otherwise transcode by its own settings.
            pairs.emplace_back("format", "raw");
        }
        url = subsonic::subsonic_request_url(*subsonic, "stream", pairs);
    } else if (const auto* jellyfin = std::get_if<JellyfinClient>(&client)) {
        std::optional<jellyfin::Transcoding> transcoding;
        if (plan.transcode) transcoding = jellyfin::Transcoding{plan.transcode->first, plan.transcode->second};
        // The program's own requests carry the login in the header: an
        // address with the key ends up in logs and caches, and a server
        // may refuse it.
        url = jellyfin::jellyfin_stream_url(*jellyfin, plan.item, transcoding, !own_request);
        if (own_request) request.headers.emplace_back("Authorization", jellyfin::jellyfin_authorization_header(jellyfin->token));
    } else {
        const auto& dlna = std::get<DlnaClient>(client);
        const std::string& object_id = plan.item;
        const auto page = dlna_client::dlna_browse(helper::http::shared_http_client(), dlna.description_url, object_id,
                                                   false, 0, 1);
        const auto items = helper::xml::xml_element_slices(page.result, "item");
        // The item may have left the server since the catalogue stored it, so an empty answer is
        // an ordinary failure with its own text.
        if (items.empty()) throw RemoteFailure("morceau introuvable sur le serveur");
        const auto res = dlna_client::pick_original_didl_res(items.front().inner);
        if (!res) throw RemoteFailure("le serveur ne donne pas de fichier pour ce morceau");
        url = rebase_url_host(plan.server.url, res->url);
    }
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) throw RemoteFailure(parsed.error().message());
    // Only the web's own schemes: a file://, ftp:// or data: address that a
    // server hands out would read local files or other services.
    if (!helper::http::is_http_url(url))
        throw RemoteFailure("adresse de flux refusée (seuls http et https sont acceptés)");
    return request;
}

// For an address handed to another process, which gets no headers: a Jellyfin address therefore
// carries its key.
std::string remote_stream_url(const RemoteClient& client, const StreamPlan& plan) {
    return remote_stream_request(client, plan, false).url;
}

std::filesystem::path servers_offline_dir() { return helper::files::app_data_dir() / "servers-offline"; }

// The server id as a folder keeps equal item references of two servers apart and lets
// purge_server_caches remove one server's files as a whole.
std::filesystem::path stream_cache_path(const StreamPlan& plan) {
    return podcast::servers_cache_dir() / std::to_string(plan.server_id) / plan.file_name;
}

std::filesystem::path offline_copy_path(const StreamPlan& plan) {
    return servers_offline_dir() / std::to_string(plan.server_id) / plan.file_name;
}

}  // namespace tavrelo::core::remote
