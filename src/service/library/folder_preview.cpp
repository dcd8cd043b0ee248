#include "service/library/folder_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavrelo::service::library {

namespace {

struct Summary {
    entity::FolderPreview preview;
    std::vector<std::string> album_keys;
    std::string best_format;
    std::uint64_t best_rank = 0;
    std::uint32_t best_bits = 0;
    std::uint32_t best_rate = 0;
};

bool is_char_boundary(const std::string& text, std::size_t at) {
    if (at > text.size()) return false;
    if (at == text.size()) return true;
    return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::uint32_t positive(const std::optional<std::int64_t>& value) {
    if (!value || *value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::unordered_map<std::string, entity::FolderPreview> build_folder_preview(
    const std::vector<entity::AlbumFormatRow>& rows, std::size_t prefix_length) {
    std::unordered_map<std::string, Summary> summaries;
    for (const auto& row : rows) {
        if (prefix_length > 0 && !is_char_boundary(row.path, prefix_length)) continue;
        const std::string_view rest = std::string_view(row.path).substr(prefix_length);
        const auto separator = rest.find('/');
        if (separator == std::string_view::npos) continue;
        Summary& s = summaries[std::string(rest.substr(0, separator))];
        ++s.preview.track_count;

        const std::string key = row.album_id ? *row.album_id : row.cover ? *row.cover : std::string();
        if (std::find(s.album_keys.begin(), s.album_keys.end(), key) == s.album_keys.end()) {
            s.album_keys.push_back(key);
            auto& covers = s.preview.covers;
            if (row.cover && !row.cover->empty() && covers.size() < 4 &&
                std::find(covers.begin(), covers.end(), *row.cover) == covers.end())
                covers.push_back(*row.cover);
        }

        const std::uint32_t bits = positive(row.bits_per_sample);
        const std::uint32_t rate = positive(row.sample_rate);
        // A one-bit DSD stream outranks every PCM stream.
        const std::uint64_t rank =
            bits == 1 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{bits} << 32) + rate;
        if (rank > s.best_rank || s.best_format.empty()) {
            s.best_format = row.audio_format.value_or("");
            s.best_rank = rank;
            s.best_bits = bits;
            s.best_rate = rate;
        }
    }
    std::unordered_map<std::string, entity::FolderPreview> out;
    out.reserve(summaries.size());
    for (auto& [name, s] : summaries) {
        auto& p = s.preview;
        p.album_count = static_cast<std::uint32_t>(
            std::count_if(s.album_keys.begin(), s.album_keys.end(), [](const std::string& k) { return !k.empty(); }));
        if (!s.best_format.empty() && s.best_format != "Unknown") p.best_format = s.best_format;
        if (s.best_bits != 0) p.best_bits = s.best_bits;
        if (s.best_rate != 0) p.best_rate = s.best_rate;
        out.emplace(name, std::move(p));
    }
    return out;
}

}  // namespace tavrelo::service::library
