#include "core/scrobble/scrobble_config.hpp"

#include "helper/http/http_client.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"
#include "platform/credential_protection.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::core::scrobble {

namespace {

namespace keys = helper::settings::keys;

std::optional<std::string> scrobble_setting(helper::database::Pool& pool, std::string_view key) noexcept {
    try {
        return repository::get_setting_value(pool, key);
    } catch (...) {
        return std::nullopt;  // unreadable counts as unset: the built-in address, no key pair
    }
}

std::string address_or(helper::database::Pool& pool, std::string_view key, std::string_view fallback) {
    auto value = helper::string::trim_optional_text(scrobble_setting(pool, key));
    if (value && helper::http::is_http_url(*value)) return *value;
    return std::string(fallback);
}

}  // namespace

ScrobbleEndpoints scrobble_endpoints(helper::database::Pool& pool) noexcept {
    ScrobbleEndpoints endpoints;
    try {
        endpoints.lastfm_api = address_or(pool, keys::kLastfmApiUrl, kLastfmDefaultApiUrl);
        endpoints.lastfm_auth = address_or(pool, keys::kLastfmAuthUrl, kLastfmDefaultAuthUrl);
        endpoints.listenbrainz_api = address_or(pool, keys::kListenbrainzApiUrl, kListenbrainzDefaultApiUrl);
        while (endpoints.listenbrainz_api.ends_with('/')) endpoints.listenbrainz_api.pop_back();
    } catch (...) {
        return ScrobbleEndpoints{};  // no memory for the texts: the built-in addresses
    }
    return endpoints;
}

std::optional<LastfmKeyPair> builtin_lastfm_credentials(helper::database::Pool& pool) noexcept {
    try {
        auto key = helper::string::trim_optional_text(scrobble_setting(pool, keys::kLastfmApiKey));
        auto stored = scrobble_setting(pool, keys::kLastfmApiSecret);
        // Stored sealed; a value written in clear before reads as it is.
        if (stored) stored = platform::unprotect_credential(*stored);
        auto secret = helper::string::trim_optional_text(stored);
        if (!key || !secret) return std::nullopt;
        return LastfmKeyPair{std::move(*key), std::move(*secret)};
    } catch (...) {
        // A secret that does not unseal (another key): no pair, and the user links with a pair of their own.
        return std::nullopt;
    }
}

}  // namespace tavrelo::core::scrobble
