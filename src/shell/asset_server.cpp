/*
 * Answers a request path from the compiled-in asset table. The path is decoded and normalised to a
 * key, the key and then a few fallbacks are looked up, and the hit is given its content type. An
 * HTML page served with a policy is also rewritten: its nonce placeholders become fresh numbers,
 * and the policy text returned beside it lists those numbers and the page's hashes. Nothing is
 * kept between requests, so each answer has its own nonces.
 */
#include "shell/asset_server.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

#include "helper/log/log.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell::assets";

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Extensions stand without their dot. The array size must follow the list: a larger one would
// leave entries with an empty extension and type.
constexpr std::array<ContentType, 19> kContentTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"css", "text/css"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
}};

// Decodes each sequence to its code point, since the byte pattern alone does not reveal overlong
// forms. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes; C0 AF gives 0x2F, below 0x80, and is
// refused.
bool valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused without reading past it.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// Runs of spaces yield no empty entries. The views point into `text`, so the caller copies what
// must outlast it.
std::vector<std::string_view> split_sources(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::uint64_t fresh_nonce() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
        // When OpenSSL has no random bytes to give, two 32-bit draws from the system's device fill
        // the high and low halves.
        std::random_device rd;
        n = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }
    return n;
}

// Replaces every occurrence of `placeholder` in `page` by its own fresh
// number; answers the numbers' nonce sources.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        std::string number = std::to_string(fresh_nonce());
        page.replace(pos, placeholder.size(), number);
        // The search resumes behind the inserted number, so text already written is not scanned
        // again.
        pos += number.size();
        sources.push_back("'nonce-" + number + "'");
    }
    return sources;
}

std::optional<AssetResponse> respond(const AssetTable& table, std::string_view key, const CspPolicy* policy) {
    auto bytes = lookup_asset(table, key);
    if (!bytes) return std::nullopt;
    AssetResponse response;
    response.key = std::string(key);
    response.content_type = std::string(content_type_of(key));
    // Only these keys get a policy; other assets leave `csp` empty and their bytes go out
    // unchanged.
    if (key.ends_with(".html") && policy != nullptr && !policy->empty()) {
        std::string page(bytes->begin(), bytes->end());
        response.csp = complete_csp(*policy, asset_csp_hashes(table, key), page);
        // Taken after complete_csp, which edits `page` in place; the original bytes would still
        // hold the placeholders.
        response.body.assign(page.begin(), page.end());
    } else {
        response.body = std::move(*bytes);
    }
    return response;
}

}  // namespace

// Each name occurs once: inserting it again replaces the sources but keeps its place, so the
// policy text stays in order of first insertion.
void CspPolicy::insert(std::string name, std::string sources) {
    for (auto& [n, s] : directives_) {
        if (n == name) {
            s = std::move(sources);
            return;
        }
    }
    directives_.emplace_back(std::move(name), std::move(sources));
}

std::string_view content_type_of(std::string_view key) noexcept {
    // The folder part is cut off first, so a dot in it does not count: "/v1.2/readme" has no
    // extension and gets the fallback type, while "/js/app.min.js" is matched on "js".
    std::size_t slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = name.substr(dot + 1);
        for (const auto& ct : kContentTypes) {
            if (helper::string::ascii_iequals(ext, ct.extension)) return ct.type;
        }
    }
    return "application/octet-stream";
}

// Decodes the whole path before splitting it, so an escaped slash or dot is treated like a plain
// one. "/a//./b%20c/" becomes "/a/b c"; "/" and the empty path become "/index.html".
std::optional<std::string> asset_key_of(std::string_view request_path) {
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string decoded;
    decoded.reserve(request_path.size());
    for (std::size_t i = 0; i < request_path.size(); ++i) {
        char c = request_path[i];
        if (c == '%') {
            // Two digits must follow the percent sign: "%41" at the very end passes, "%4" does
            // not.
            if (i + 2 >= request_path.size()) return std::nullopt;
            int hi = helper::string::hex_value(request_path[i + 1]);
            int lo = helper::string::hex_value(request_path[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    // Tested on the decoded bytes, because escapes can produce any byte, NUL included.
    if (!valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;

    std::string key;
    std::size_t i = 0;
    while (i <= decoded.size()) {
        std::size_t j = decoded.find('/', i);
        if (j == std::string::npos) j = decoded.size();
        std::string_view part(decoded.data() + i, j - i);
        // A parent step is refused rather than resolved, even where it would stay inside:
        // "/a/../b" gives no key, nor does "/a/%2e%2e/b".
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        i = j + 1;
    }
    return key.empty() ? std::string("/index.html") : key;
}

// Works on a copy of the directives, as the nonces belong to one answer only. With "script-src
// 'self'" and one script placeholder replaced by 42, the text contains "script-src 'self'
// 'nonce-42'", followed by the page's script hashes.
std::string complete_csp(const CspPolicy& policy, const std::vector<CspHash>& hashes, std::string& page) {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    for (const auto& [name, sources] : policy.directives()) {
        std::vector<std::string> list;
        for (auto s : split_sources(sources)) list.emplace_back(s);
        directives.emplace_back(name, std::move(list));
    }
    struct Kind {
        std::string_view directive;
        std::string_view placeholder;
        CspHash::Kind kind;
    };
    for (const Kind& kind : {Kind{"script-src", kScriptNoncePlaceholder, CspHash::Kind::script},
                             Kind{"style-src", kStyleNoncePlaceholder, CspHash::Kind::style}}) {
        std::vector<std::string> nonces = replace_placeholders(page, kind.placeholder);
        auto it = std::find_if(directives.begin(), directives.end(),
                               [&](const auto& d) { return d.first == kind.directive; });
        // A missing directive is added with 'self'. In the browser it then takes the place of
        // default-src for that kind, so sources named only there no longer apply to it. The
        // iterator is fetched anew because growing the vector may move its elements.
        if (it == directives.end()) {
            directives.emplace_back(std::string(kind.directive), std::vector<std::string>{});
            it = std::prev(directives.end());
        }
        auto& sources = it->second;
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
        sources.insert(sources.end(), nonces.begin(), nonces.end());
        for (const CspHash& h : hashes)
            if (h.kind == kind.kind) sources.emplace_back(h.source);
    }
    std::string text;
    for (const auto& [name, sources] : directives) {
        text += name;
        for (const auto& s : sources) {
            text += ' ';
            text += s;
        }
        text += "; ";
    }
    return text;
}

ServeResult serve_asset(const AssetTable& table, std::string_view request_path, const CspPolicy* policy) {
    ServeResult result;
    std::optional<std::string> key = asset_key_of(request_path);
    if (!key) {
        result.error = "asset not found: " + std::string(request_path);
        LOG_ERROR(kTarget, "{}", result.error);
        return result;
    }
    if ((result.response = respond(table, *key, policy))) return result;

    // Tried in this order after the exact key: "/settings" looks for "/settings.html", then
    // "/settings/index.html", then the start page, which lets the page handle routes of its own.
    // An unknown but well-formed path therefore fails only when the table has no "/index.html".
    // Key and content type of the answer are those of the candidate found.
    const std::string candidates[] = {*key + ".html", *key + "/index.html", "/index.html"};
    for (const std::string& candidate : candidates) {
        LOG_DEBUG(kTarget, "asset {} introuvable, essai de {}", *key, candidate);
        if ((result.response = respond(table, candidate, policy))) return result;
    }
    result.error = "asset not found: " + std::string(request_path);
    LOG_ERROR(kTarget, "{}", result.error);
    return result;
}

}  // namespace tavrelo::shell
