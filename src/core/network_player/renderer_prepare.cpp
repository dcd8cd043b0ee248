// Making a track ready for a renderer: the local address it reaches us at,
// the Sink check, the registration with the media server and the
// DIDL-Lite that goes with the stream URL.

#include <mutex>

#include "core/dlna_server/audio_mime.hpp"
#include "core/network_player/didl_lite.hpp"
#include "core/network_player/renderer_media.hpp"
#include "core/network_player/renderer_media_server.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/network_player/upnp_control.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {

namespace {

// Cuts on commas, trims each piece and drops empty ones. The loop runs while start <= size so that
// the text after the last comma is taken too: for "a, b" (size 4) the second piece ends at 4,
// start becomes 5 and the loop stops.
std::vector<std::string> split_sink(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        start = comma + 1;
    }
    return out;
}

// The cached Sink list of the session, asked once when there is none.
std::vector<std::string> renderer_sink(const RendererDevice& device) {
    auto& slot = network_player_state();
    {
        // The lock covers only the look at the cache and is released before the SOAP call, so a
        // slow renderer doesn't hold up others that need the state. Two callers may therefore both
        // ask; the later store wins.
        std::lock_guard lock(slot.mutex);
        if (slot.state.sink_protocols) return *slot.state.sink_protocols;
    }
    std::vector<std::string> sink;
    if (device.connection_manager_url) {
        auto reply = upnp_soap_call(*device.connection_manager_url, kConnectionManager, "GetProtocolInfo", {},
                                    device.client);
        if (reply.ok()) sink = split_sink(helper::xml::xml_first_text(*reply.body, "Sink").value_or(std::string()));
    }
    std::lock_guard lock(slot.mutex);
    // An empty list is stored too, after a failed call or without a connection manager URL, and
    // then counts as the cached answer.
    slot.state.sink_protocols = sink;
    return sink;
}

}  // namespace

std::vector<std::string> parse_sink_protocols(std::string_view text) { return split_sink(text); }

std::variant<PreparedRendererMedia, std::string> prepare_track_for_renderer(const RendererDevice& device,
                                                                             const std::string& path) {
    const auto local = platform::net::local_ipv4_toward(device.ip);
    if (!local) return std::string("adresse locale introuvable vers le lecteur");
    std::string file = path;
    // From here `file` is what gets described, checked and served, while `path` stays the identity
    // of the track in the result.
    if (auto copy = remote::lookup_prepared_remote(path)) file = copy->local_path;
    RendererMedia info = describe_media_for_renderer(file);
    const auto sink = renderer_sink(device);
    const std::string extension = renderer_media_extension(file);
    const std::string mime = dlna_server::audio_mime_for_extension(extension);
    // Checked before the registration, so a refused track takes no place in the server's limited
    // table.
    if (!sink_accepts_mime(sink, mime)) return device.friendly_name + " ne lit pas les fichiers ." + extension;
    std::optional<RendererCover> picture = std::move(info.cover);
    // Moving from an optional leaves it engaged with a moved-from value, hence the explicit reset.
    info.cover.reset();
    auto registered = register_renderer_media(file, *local, std::move(picture));
    if (auto* error = std::get_if<std::string>(&registered)) return *error;
    auto& media = std::get<RegisteredRendererMedia>(registered);
    // Must be set before the DIDL-Lite is built below, which takes its picture address from
    // `info`.
    info.picture_url = media.picture_url;
    PreparedRendererMedia out;
    out.track = RendererTrack{path, media.stream_url};
    out.stream_url = media.stream_url;
    out.metadata = build_didl_lite_item(info, media.stream_url, media.mime);
    out.duration = info.duration;
    return out;
}

}  // namespace tavrelo::core::network_player
