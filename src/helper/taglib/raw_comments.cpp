#include "helper/taglib/raw_comments.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::taglib {

namespace {

// A comment block larger than this is not read (pictures live elsewhere).
constexpr std::uint32_t kMaxCommentBlock = 16 * 1024 * 1024;
constexpr std::uint8_t kVorbisCommentBlock = 4;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string upper_ascii(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

bool read_exact(std::FILE* f, std::uint8_t* into, std::size_t n) { return std::fread(into, 1, n, f) == n; }

}  // namespace

std::vector<RawComment> parse_vorbis_comment(std::span<const std::uint8_t> body) {
    std::vector<RawComment> out;
    std::uint64_t at = 0;
    auto take_length = [&](std::uint32_t& n) {
        if (at + 4 > body.size()) return false;
        n = le32(body.data() + at);
        at += 4;
        return at + n <= body.size();
    };
    std::uint32_t n = 0;
    if (!take_length(n)) return out;
    at += n;  // vendor string
    std::uint32_t count = 0;
    if (at + 4 > body.size()) return out;
    count = le32(body.data() + at);
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!take_length(n)) break;
        std::string entry(reinterpret_cast<const char*>(body.data() + at), n);
        at += n;
        const auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> read_flac_comment_block(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::nullopt;
    std::array<std::uint8_t, 10> head{};
    if (!read_exact(f.get(), head.data(), 4)) return std::nullopt;
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        if (!read_exact(f.get(), head.data() + 4, 6)) return std::nullopt;
        const long size = (long{head[6]} & 0x7F) << 21 | (long{head[7]} & 0x7F) << 14 | (long{head[8]} & 0x7F) << 7 |
                          (long{head[9]} & 0x7F);
        if (std::fseek(f.get(), 10 + size, SEEK_SET) != 0 || !read_exact(f.get(), head.data(), 4))
            return std::nullopt;
    }
    if (head[0] != 'f' || head[1] != 'L' || head[2] != 'a' || head[3] != 'C') return std::nullopt;
    for (;;) {
        std::array<std::uint8_t, 4> block{};
        if (!read_exact(f.get(), block.data(), block.size())) return std::nullopt;
        const bool last = (block[0] & 0x80) != 0;
        const std::uint8_t type = block[0] & 0x7F;
        const std::uint32_t length = std::uint32_t{block[1]} << 16 | std::uint32_t{block[2]} << 8 | block[3];
        if (type == kVorbisCommentBlock) {
            if (length > kMaxCommentBlock) return std::nullopt;
            std::vector<std::uint8_t> body(length);
            if (!read_exact(f.get(), body.data(), body.size())) return std::nullopt;
            return body;
        }
        if (last || std::fseek(f.get(), static_cast<long>(length), SEEK_CUR) != 0) return std::nullopt;
    }
}

void mend_ill_formed_comments(std::vector<Property>& properties, const std::vector<RawComment>& raw) {
    std::vector<std::string> broken_keys;
    for (const auto& c : raw)
        if (!string::is_valid_utf8(c.key) || !string::is_valid_utf8(c.value)) {
            auto key = upper_ascii(string::utf8_lossy(c.key));
            if (std::find(broken_keys.begin(), broken_keys.end(), key) == broken_keys.end())
                broken_keys.push_back(std::move(key));
        }
    for (const auto& key : broken_keys) {
        std::vector<std::string> values;
        for (const auto& c : raw)
            if (upper_ascii(string::utf8_lossy(c.key)) == key) values.push_back(string::utf8_lossy(c.value));
        auto it = std::find_if(properties.begin(), properties.end(), [&](const Property& p) { return p.key == key; });
        if (it != properties.end()) {
            it->values = std::move(values);
            continue;
        }
        // TagLib's property map is ordered by key.
        auto at = std::find_if(properties.begin(), properties.end(), [&](const Property& p) { return key < p.key; });
        properties.insert(at, Property{key, std::move(values)});
    }
}

}  // namespace tavrelo::helper::taglib
