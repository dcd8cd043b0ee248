/*
 * Finds the control URL of a DLNA media server and browses its content tree over SOAP. A server's
 * XML description is fetched and parsed once, and its control URL is kept in a process-wide map
 * keyed by description URL. dlna_browse takes the URL from that map, fetching the description on a
 * miss, and the listing functions build on it by parsing the DIDL text it returns. An unreachable
 * server, a refusal or an unsuitable description ends in RemoteFailure, while most missing
 * descriptive fields get a default.
 */
#include "core/dlna_client/client.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/network_player/upnp_control.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/replace.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::dlna_client {

namespace {

using remote::RemoteFailure;

// The mutex guards the map. Entries do not expire: a new fetch overwrites its own entry, and only
// the test hook clears them.
struct ControlUrls {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> by_description;
};

// Process-wide: a cache of what the servers' descriptions say, the same
// for every caller.
ControlUrls& control_urls() {
    // A local static is built on first use, and the language makes that safe when several threads
    // arrive together.
    static ControlUrls urls;
    return urls;
}

// Answers a copy, because another thread may change the map as soon as the lock is released.
std::optional<std::string> remembered_control_url(const std::string& description_url) {
    auto& cache = control_urls();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.by_description.find(description_url);
    if (it == cache.by_description.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// An address with a path is taken as a full description URL and is the only candidate. A bare host
// such as "nas/" loses its slash, gains a scheme and yields three usual description paths to try
// in turn.
std::vector<std::string> description_url_candidates(std::string_view address) {
    std::string_view trimmed = helper::string::trim_white_space(address);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string text(trimmed);
    if (text.find("://") == std::string::npos) text = "http://" + text;
    // Must follow the adding of the scheme, since the pattern includes "://".
    text = helper::string::replace_all(std::move(text), "://localhost", "://127.0.0.1");
    const std::string origin = network_player::url_origin(text);
    // Anything longer than the origin has a path after it.
    if (text.size() > origin.size()) return {text};
    return {origin + "/rootDesc.xml", origin + "/description.xml", origin + "/DeviceDescription.xml"};
}

// Gives nullopt when no ContentDirectory service has a control URL, which
// fetch_media_server_description reports as not being a DLNA server. Other missing fields do not
// fail the parse.
std::optional<MediaServerDescription> parse_media_server_description(std::string_view xml,
                                                                     std::string_view description_url) {
    auto base = helper::xml::xml_first_text(xml, "URLBase");
    // An empty URLBase counts as absent; the origin of the description URL then serves as the
    // base.
    const std::string base_url = base && !base->empty() ? *base : network_player::url_origin(description_url);
    std::optional<std::string> control;
    for (const auto& service : helper::xml::xml_element_slices(xml, "service")) {
        const auto type = helper::xml::xml_first_text(service.inner, "serviceType");
        // Matches the middle of the service type, so any version number after it is accepted.
        if (!type || type->find(":ContentDirectory:") == std::string::npos) continue;
        control = helper::xml::xml_first_text(service.inner, "controlURL");
        // A matching service without a control URL does not end the search; a later one may have
        // it.
        if (control) break;
    }
    if (!control) return std::nullopt;
    MediaServerDescription d;
    d.udn = helper::xml::xml_first_text(xml, "UDN").value_or(std::string());
    d.friendly_name = helper::xml::xml_first_text(xml, "friendlyName").value_or(std::string());
    if (d.friendly_name.empty()) d.friendly_name = "Serveur DLNA";
    d.model_name = helper::xml::xml_first_text(xml, "modelName").value_or(std::string());
    d.model_number = helper::xml::xml_first_text(xml, "modelNumber");
    if (d.model_number && d.model_number->empty()) d.model_number.reset();
    // The control URL may be relative, so it is resolved against the base before rebase_url_host
    // gets it. dlna_browse posts to the stored result as it stands.
    d.control_url = remote::rebase_url_host(description_url, network_player::resolve_device_url(base_url, *control));
    return d;
}

// Goes to the network even when the control URL is already remembered, so calling it also
// refreshes the cache.
MediaServerDescription fetch_media_server_description(const helper::http::HttpClient& http,
                                                      const std::string& description_url) {
    // A description is a few kilobytes; a larger body is no device's.
    auto options = helper::http::with_request_limit(http, std::chrono::seconds(8)).options();
    // Zero stands for no cap, and a plain minimum would keep it. A client cap below
    // kDescriptionCap is kept; a larger one is lowered to it.
    options.body_cap = std::min(options.body_cap == 0 ? kDescriptionCap : options.body_cap, kDescriptionCap);
    const auto result = http.with(std::move(options)).get(description_url);
    if (!result.ok()) throw RemoteFailure("serveur injoignable : " + result.failure.message);
    if (!result.response->success()) throw RemoteFailure("serveur : HTTP " + std::to_string(result.response->status));
    auto description = parse_media_server_description(result.response->body, description_url);
    if (!description) throw RemoteFailure("ce n'est pas un serveur DLNA");
    auto& cache = control_urls();
    {
        // The lock covers only the store, never the request, so a slow server does not hold up
        // threads using others.
        std::lock_guard lock(cache.mutex);
        cache.by_description[description_url] = description->control_url;
    }
    return std::move(*description);
}

// Reads one page of an object's children, or the object's own entry when browse_direct_children is
// false. Two threads that miss the cache together both fetch the description, and the later store
// wins.
BrowseResult dlna_browse(const helper::http::HttpClient& http, const std::string& description_url,
                         std::string_view object_id, bool browse_direct_children, std::uint32_t starting_index,
                         std::uint32_t requested_count) {
    auto control = remembered_control_url(description_url);
    if (!control) control = fetch_media_server_description(http, description_url).control_url;
    const network_player::SoapArgs args = {
        {"ObjectID", std::string(object_id)},
        {"BrowseFlag", browse_direct_children ? "BrowseDirectChildren" : "BrowseMetadata"},
        {"Filter", "*"},
        {"StartingIndex", std::to_string(starting_index)},
        {"RequestedCount", std::to_string(requested_count)},
        {"SortCriteria", ""},
    };
    const auto outcome = network_player::upnp_soap_call(*control, kContentDirectory, "Browse", args, http);
    // The two cases are told apart by the wording of the error text, so this test must change
    // along with the message upnp_soap_call produces.
    if (!outcome.ok()) {
        // A refusal carries the server's status and fault; anything else is a
        // request that never got an answer.
        if (outcome.error.find(" refus\u00e9 (") == std::string::npos)
            throw RemoteFailure("serveur injoignable : " + outcome.error);
        throw RemoteFailure(outcome.error);
    }
    BrowseResult r;
    // The DIDL listing travels as text inside the SOAP answer; without a Result element the page
    // is simply empty.
    r.result = helper::xml::xml_first_text(*outcome.body, "Result").value_or(std::string());
    r.number_returned = remote::xml_first_u32(*outcome.body, "NumberReturned");
    r.total_matches = remote::xml_first_u32(*outcome.body, "TotalMatches");
    return r;
}

// Collects the direct child containers, in the server's order and once per id, leaving items out.
std::vector<DidlContainer> dlna_browse_all(const helper::http::HttpClient& http, const std::string& description_url,
                                           std::string_view object_id) {
    std::vector<DidlContainer> containers;
    std::unordered_set<std::string> seen;
    // Wider than the protocol's 32-bit index, so that adding a page near the top of the range
    // cannot wrap round.
    std::uint64_t count = 0;
    for (;;) {
        const auto page = dlna_browse(http, description_url, object_id, true, static_cast<std::uint32_t>(count),
                                      kBrowsePage);
        bool any_new = false;
        for (auto& c : parse_didl_containers(page.result)) {
            if (seen.insert(c.id).second) {
                any_new = true;
                containers.push_back(std::move(c));
            }
        }
        // Advances by the entries the server returned, not by the containers kept: a page of 50
        // containers and 150 items moves the index by 200.
        count += page.number_returned;
        if (page.number_returned == 0) break;
        // A total of zero is taken as unknown. With a total of 450 and full pages of 200, the
        // count goes 200, 400, 450 and the third page is the last.
        if (page.total_matches != 0 && count >= page.total_matches) break;
        // A server that reports no total and keeps answering the same
        // containers would be asked forever.
        if (page.total_matches == 0 && !any_new) break;
        // Past this point the cast to 32 bits would cut the index and start the listing over.
        if (count >= 0xFFFFFFFFull) break;
    }
    return containers;
}

std::vector<DidlContainer> parse_didl_containers(std::string_view didl) {
    std::vector<DidlContainer> out;
    for (const auto& element : helper::xml::xml_element_slices(didl, "container")) {
        auto id = helper::xml::xml_attribute(element.element, "id");
        // Without an id a container cannot be browsed or told from others, so it is skipped; a
        // missing title only leaves the name empty.
        if (!id) continue;
        DidlContainer c;
        c.id = std::move(*id);
        c.name = helper::xml::xml_first_text(element.inner, "title").value_or(std::string());
        const auto count = helper::xml::xml_attribute(element.element, "childCount");
        c.children = entity::parse_child_count(count ? std::optional<std::string_view>(*count) : std::nullopt);
        out.push_back(std::move(c));
    }
    return out;
}

remote::ServerInfo dlna_server_info(const MediaServerDescription& description) {
    remote::ServerInfo info;
    info.kind = "DLNA";
    info.version = description.model_number;
    info.name = description.friendly_name;
    // An empty UDN leaves device_id unset, so that servers without one do not appear to share an
    // identifier.
    if (!description.udn.empty()) info.device_id = description.udn;
    return info;
}

// Answers the title of the object itself, not a list: it asks for the object's metadata and takes
// the first container name that is not empty, or "DLNA" when there is none.
std::string dlna_list_containers(const helper::http::HttpClient& http, const std::string& description_url,
                                 std::string_view object_id) {
    const auto page = dlna_browse(http, description_url, object_id, false, 0, 1);
    for (const auto& c : parse_didl_containers(page.result))
        if (!c.name.empty()) return c.name;
    return "DLNA";
}

// Makes the next browse of each server fetch its description again.
void forget_control_urls_for_tests() {
    auto& cache = control_urls();
    std::lock_guard lock(cache.mutex);
    cache.by_description.clear();
}

}  // namespace tavrelo::core::dlna_client
