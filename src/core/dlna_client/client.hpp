#pragma once
// The client side of a DLNA media server's ContentDirectory: the device
// description read from the account's address (its ContentDirectory
// control URL remembered per description address for the process), SOAP
// Browse calls and their answers, the child containers of a container and
// the server's facts. Network calls block: run them on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/client.hpp"
#include "entity/browse.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::dlna_client {

inline constexpr std::string_view kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline constexpr std::uint32_t kBrowsePage = 200;
// Device descriptions larger than this are abandoned unread.
inline constexpr std::size_t kDescriptionCap = 1024 * 1024;

struct MediaServerDescription {
    std::string udn;
    std::string friendly_name;  // "Serveur DLNA" when the description has none
    std::string model_name;
    std::optional<std::string> model_number;
    std::string control_url;
};

struct BrowseResult {
    std::string result;  // the DIDL-Lite document
    std::uint32_t number_returned = 0;
    std::uint32_t total_matches = 0;
};

// {"id","name","children"} for the page.
using DidlContainer = entity::FolderNode;

// The typed address when it names a path, else three usual description
// paths on its origin ("http://" added, localhost made 127.0.0.1).
std::vector<std::string> description_url_candidates(std::string_view address);

// One GET (8 s); remembers the control URL for `description_url`. Throws
// RemoteFailure.
MediaServerDescription fetch_media_server_description(const helper::http::HttpClient& http,
                                                      const std::string& description_url);
std::optional<MediaServerDescription> parse_media_server_description(std::string_view xml,
                                                                     std::string_view description_url);

// One Browse of `object_id` (the description fetched first when its control
// URL is not known yet). Throws RemoteFailure.
BrowseResult dlna_browse(const helper::http::HttpClient& http, const std::string& description_url,
                         std::string_view object_id, bool browse_direct_children, std::uint32_t starting_index,
                         std::uint32_t requested_count);

// The child containers of `object_id`, by pages of 200, to the reported
// total or an empty page, and never past a page that adds no new
// container. Throws RemoteFailure.
std::vector<DidlContainer> dlna_browse_all(const helper::http::HttpClient& http, const std::string& description_url,
                                           std::string_view object_id);

std::vector<DidlContainer> parse_didl_containers(std::string_view didl);

remote::ServerInfo dlna_server_info(const MediaServerDescription& description);

// The title of one object (BrowseMetadata), "DLNA" when it has none.
std::string dlna_list_containers(const helper::http::HttpClient& http, const std::string& description_url,
                                 std::string_view object_id);

// Forgets the remembered control URLs (tests).
void forget_control_urls_for_tests();

}  // namespace tavrelo::core::dlna_client
