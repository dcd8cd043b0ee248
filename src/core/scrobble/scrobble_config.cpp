#include "core/scrobble/scrobble_config.hpp"

#include "helper/http/http_client.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"
#include "helper/credentials/credential_protection.hpp"

namespace tavrelo::core::scrobble {

namespace {

namespace keys = helper::settings::keys;

// An unreadable setting counts as unset: the built-in address, no key pair.
std::optional<std::string> scrobble_setting(const helper::settings::SettingLookup& lookup, std::string_view key) noexcept {
    return helper::settings::value_or_none(lookup, key);
}

std::string address_or(const helper::settings::SettingLookup& lookup, std::string_view key, std::string_view fallback) {
    auto value = helper::string::trim_optional_text(scrobble_setting(lookup, key));
    if (value && helper::http::is_http_url(*value)) return *value;
    return std::string(fallback);
}

}  // namespace

ScrobbleEndpoints scrobble_endpoints(const helper::settings::SettingLookup& lookup) noexcept {
    ScrobbleEndpoints endpoints;
    try {
        endpoints.lastfm_api = address_or(lookup, keys::kLastfmApiUrl, kLastfmDefaultApiUrl);
        endpoints.lastfm_auth = address_or(lookup, keys::kLastfmAuthUrl, kLastfmDefaultAuthUrl);
        endpoints.listenbrainz_api = address_or(lookup, keys::kListenbrainzApiUrl, kListenbrainzDefaultApiUrl);
        while (endpoints.listenbrainz_api.ends_with('/')) endpoints.listenbrainz_api.pop_back();
    } catch (...) {
        return ScrobbleEndpoints{};  // no memory for the texts: the built-in addresses
    }
    return endpoints;
}

std::optional<LastfmKeyPair> builtin_lastfm_credentials(const helper::settings::SettingLookup& lookup) noexcept {
    try {
        auto key = helper::string::trim_optional_text(scrobble_setting(lookup, keys::kLastfmApiKey));
        auto stored = scrobble_setting(lookup, keys::kLastfmApiSecret);
        // Stored sealed; a value written in clear before reads as it is.
        if (stored) stored = helper::credentials::unprotect_credential(*stored);
        auto secret = helper::string::trim_optional_text(stored);
        if (!key || !secret) return std::nullopt;
        return LastfmKeyPair{std::move(*key), std::move(*secret)};
    } catch (...) {
        // A secret that does not unseal (another key): no pair, and the user links with a pair of their own.
        return std::nullopt;
    }
}

}  // namespace tavrelo::core::scrobble
