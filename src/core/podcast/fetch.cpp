#include "core/podcast/fetch.hpp"

#include "helper/string/unicode.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <unordered_set>

namespace tavrelo::core::podcast {
namespace {

bool starts_with_lowercased(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Whether `candidate` is an absolute http(s) address a browser would open:
// a host, a port that fits, and a path, query and fragment that read once
// the characters a browser percent-encodes by itself are encoded.
bool is_valid_web_address(std::string_view candidate) {
    const std::size_t scheme_end = candidate.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::size_t authority_end = candidate.find_first_of("/?#", scheme_end + 3);
    const std::string_view authority =
        candidate.substr(scheme_end + 3, authority_end == std::string_view::npos ? std::string_view::npos
                                                                                 : authority_end - scheme_end - 3);
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '\\') return false;
    std::string encoded(candidate.substr(0, scheme_end + 3 + authority.size()));
    if (authority_end != std::string_view::npos) {
        static constexpr std::string_view kEncodedByBrowsers = "\"<>`{}|^\\[]";
        for (char c : candidate.substr(authority_end)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7f || kEncodedByBrowsers.find(c) != std::string_view::npos) {
                static constexpr char kDigits[] = "0123456789ABCDEF";
                encoded += '%';
                encoded += kDigits[byte >> 4];
                encoded += kDigits[byte & 15];
            } else {
                encoded += c;
            }
        }
    }
    auto parsed = boost::urls::parse_uri(encoded);
    if (!parsed) return false;
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return false;
    // An empty port means the default one; others must fit 16 bits.
    if (parsed->has_port()) {
        unsigned long port = 0;
        for (char c : parsed->port()) {
            port = port * 10 + static_cast<unsigned long>(c - '0');
            if (port > 65535) return false;
        }
    }
    return true;
}

}  // namespace

std::string normalize_feed_url(std::string_view address) {
    std::string_view text = helper::string::trim_white_space(address);
    if (text.starts_with("feed:") && text.size() - 5 >= 4 && text.substr(5).starts_with("http")) text.remove_prefix(5);

    std::string candidate;
    if (starts_with_lowercased(text, "http://") || starts_with_lowercased(text, "https://")) {
        candidate = std::string(text);
    } else {
        static constexpr std::array<std::string_view, 4> kSchemes{"feed://", "itpc://", "pcast://", "podcast://"};
        bool matched = false;
        for (std::string_view scheme : kSchemes) {
            if (!starts_with_lowercased(text, scheme)) continue;
            std::string_view rest = text.substr(scheme.size());
            while (rest.starts_with("http://")) rest.remove_prefix(7);
            while (rest.starts_with("https://")) rest.remove_prefix(8);
            candidate = "https://" + std::string(rest);
            matched = true;
            break;
        }
        if (!matched) {
            if (text.find("://") != std::string_view::npos) throw PodcastError(std::string(kInvalidFeedAddress));
            if (text.find('.') == std::string_view::npos || text.find(' ') != std::string_view::npos)
                throw PodcastError(std::string(kInvalidFeedAddress));
            candidate = "https://" + std::string(text);
        }
    }
    if (!is_valid_web_address(candidate)) throw PodcastError(std::string(kInvalidFeedAddress));
    return candidate;
}

std::string fetch_text_lossy(std::string_view bytes) {
    if (helper::string::is_valid_utf8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::vector<entity::DirectoryPodcast> dedupe_directory_results(std::vector<entity::DirectoryPodcast> results) {
    std::unordered_set<std::string> seen;
    std::vector<entity::DirectoryPodcast> kept;
    kept.reserve(results.size());
    for (auto& result : results)
        if (seen.insert(result.feed_url).second) kept.push_back(std::move(result));
    return kept;
}

}  // namespace tavrelo::core::podcast
