/*
 * Builds default account names, appends song parameters and picks out stale stored files. The
 * functions keep no state, and those that take a vector by value reuse its contents by moving.
 */
#include "core/media_server/server_helpers.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>


#include "helper/string/unicode.hpp"

namespace tavrelo::core::media_server {

namespace {

// Leaves out port and user information. Text without a scheme and authority comes back whole:
// "nas:8096" reads as the scheme "nas" followed by a path.
std::string host_of(std::string_view address) {
    const auto parsed = boost::urls::parse_uri(address);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty())
        return std::string(address);
    // Normalised: a domain in lower case, its escapes in one form; an IPv6
    // address keeps its brackets.
    boost::urls::url url(*parsed);
    // `parsed` is a read-only view over `address`, so normalising needs the owning copy made
    // above.
    url.normalize_authority();
    return std::string(url.encoded_host());
}

}  // namespace

std::string default_server_name(const std::optional<std::string>& own_name,
                                const std::optional<std::string>& server_type, std::string_view address) {
    if (own_name)
        return *own_name;
    std::string host = host_of(address);
    if (!server_type)
        return host;
    // Type "subsonic" and host "nas" give "Subsonic · nas".
    std::string name = helper::string::upper_first_character(*server_type);
    name += " \u00b7 ";
    name += host;
    return name;
}

std::string default_server_name(const remote::ServerInfo& info, std::string_view address) {
    return default_server_name(info.name, info.kind, address);
}

void push_song_id_params(QueryParams& params, std::vector<std::string> song_ids) {
    params.reserve(params.size() + song_ids.size());
    for (auto& id : song_ids)
        params.emplace_back("songId", std::move(id));
}

std::vector<StoredRemoteFile> select_stale_remote_rows(std::vector<StoredRemoteFile> rows,
                                                       const std::unordered_set<std::string>& seen) {
    // With nothing seen every row is stale; returning early gives the same result without the
    // look-ups.
    if (seen.empty())
        return rows;
    std::erase_if(rows, [&](const StoredRemoteFile& row) { return seen.contains(row.path); });
    return rows;
}

}  // namespace tavrelo::core::media_server
