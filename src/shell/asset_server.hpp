#pragma once
// The page's own URL scheme: every request of the page is answered from the
// compiled-in asset table. Client-side routes have no file of their own, so a
// missing path falls back to the host page; HTML goes out with the
// content-security policy completed by the table's script hashes and fresh
// nonces.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace tavrelo::shell {

// Directive name → its sources as one space-separated text, in insertion
// order; inserting a directive again replaces its sources.
class CspPolicy {
public:
    void insert(std::string name, std::string sources);
    const std::vector<std::pair<std::string, std::string>>& directives() const noexcept { return directives_; }
    bool empty() const noexcept { return directives_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> directives_;
};

// The texts the host page carries where the server puts a fresh nonce: the
// style token stands in the nonce attribute of its inline style element.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TAVRELO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAVRELO_STYLE_NONCE__";

struct AssetResponse {
    std::string key;  // the key that was served
    std::string content_type;
    std::vector<unsigned char> body;
    std::optional<std::string> csp;  // for HTML when a policy is configured
};

struct ServeResult {
    std::optional<AssetResponse> response;
    std::string error;  // when no response
};

// The content type of a key by its extension; "application/octet-stream"
// for an unknown one.
std::string_view content_type_of(std::string_view key) noexcept;

// The lookup key of a request path ("/albums/3/" → "/albums/3"), percent-
// decoded. None for a path the server refuses: a ".." component, a NUL byte,
// a bad escape or bytes that are not UTF-8 once decoded.
std::optional<std::string> asset_key_of(std::string_view request_path);

// Serves one request path: the path itself, then the path + ".html", the
// path + "/index.html" and "/index.html". Fails with "asset not found: "
// followed by the path. Safe from any thread.
ServeResult serve_asset(const AssetTable& table, std::string_view request_path, const CspPolicy* policy);

// The policy sent with one HTML page: `page` has its placeholders replaced
// by fresh nonces, and the answer is the policy text
// ("name sources; " for every directive).
std::string complete_csp(const CspPolicy& policy, const std::vector<CspHash>& hashes, std::string& page);

}  // namespace tavrelo::shell
