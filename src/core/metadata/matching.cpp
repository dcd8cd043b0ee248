#include "core/metadata/matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "helper/string/search_key.hpp"

namespace tavrelo::core::metadata {

namespace {

// The scalar values of UTF-8 text; a byte that starts no valid sequence
// stands for itself.
std::vector<char32_t> characters(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        out.push_back(c);
        i += n;
    }
    return out;
}

// Plain dynamic programme: any lengths.
std::size_t table_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b, std::vector<std::size_t>& prev,
                           std::vector<std::size_t>& row) {
    prev.resize(b.size() + 1);
    row.resize(b.size() + 1);
    std::iota(prev.begin(), prev.end(), std::size_t{0});
    for (std::size_t i = 0; i < a.size(); ++i) {
        row[0] = i + 1;
        for (std::size_t j = 0; j < b.size(); ++j)
            row[j + 1] = std::min({prev[j + 1] + 1, row[j] + 1, prev[j] + (a[i] == b[j] ? 0 : 1)});
        std::swap(prev, row);
    }
    return prev[b.size()];
}

// Renumbers the characters of the texts 0, 1, 2… (equal characters, equal
// numbers), so that a pattern keeps its masks in a plain table; answers how
// many distinct characters there are. Distances are unchanged.
std::size_t renumber_characters(const std::vector<std::vector<char32_t>*>& texts) {
    std::vector<char32_t> alphabet;
    for (const auto* text : texts) alphabet.insert(alphabet.end(), text->begin(), text->end());
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    for (auto* text : texts)
        for (char32_t& c : *text)
            c = static_cast<char32_t>(std::lower_bound(alphabet.begin(), alphabet.end(), c) - alphabet.begin());
    return alphabet.size();
}

// A renumbered text of 1 to 64 characters as bit masks: for each character,
// the positions where it occurs.
class TitlePattern {
public:
    TitlePattern(const std::vector<char32_t>& text, std::size_t alphabet) : length_(text.size()) {
        if (!usable()) return;
        masks_.assign(alphabet, 0);
        for (std::size_t i = 0; i < length_; ++i) masks_[text[i]] |= std::uint64_t{1} << i;
    }
    bool usable() const { return length_ > 0 && length_ <= 64; }

    // The edit distance to `other` (renumbered alike), one column of the
    // table per character computed 64 rows at a time (Myers' bit-vector
    // algorithm, in Hyyrö's form for the whole-text distance).
    std::size_t distance_to(const std::vector<char32_t>& other) const {
        const std::uint64_t last = std::uint64_t{1} << (length_ - 1);
        std::uint64_t pv = ~std::uint64_t{0};
        std::uint64_t mv = 0;
        std::size_t score = length_;
        for (const char32_t c : other) {
            const std::uint64_t eq = masks_[c];
            const std::uint64_t xv = eq | mv;
            const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
            std::uint64_t ph = mv | ~(xh | pv);
            std::uint64_t mh = pv & xh;
            if (ph & last) ++score;
            if (mh & last) --score;
            ph = (ph << 1) | 1;
            mh <<= 1;
            pv = mh | ~(xv | ph);
            mv = ph & xv;
        }
        return score;
    }

private:
    std::size_t length_;
    std::vector<std::uint64_t> masks_;
};

std::size_t distance(std::vector<char32_t> a, std::vector<char32_t> b, std::vector<std::size_t>& prev,
                     std::vector<std::size_t>& row) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    if (a.size() > 64 && b.size() > 64) return table_distance(a, b, prev, row);
    const std::size_t alphabet = renumber_characters({&a, &b});
    if (a.size() <= 64) return TitlePattern(a, alphabet).distance_to(b);
    return TitlePattern(b, alphabet).distance_to(a);
}

float title_part_of(std::size_t d, std::size_t a, std::size_t b) {
    const std::size_t n = std::max(a, b);
    if (n == 0) return kTitleWeight;
    return kTitleWeight * (1.0F - static_cast<float>(d) / static_cast<float>(n));
}

float title_part(const std::vector<char32_t>& a, const std::vector<char32_t>& b, std::vector<std::size_t>& prev,
                 std::vector<std::size_t>& row) {
    return title_part_of(distance(a, b, prev, row), a.size(), b.size());
}

// The title part, then the duration and number parts added to it in
// 32-bit arithmetic, in that order.
float add_rest_parts(float score, const entity::LocalTrackPayload& local, const entity::ReleaseTrack& remote) {
    float duration = kDurationWeight / 2;
    if (local.duration) {
        const float gap = std::fabs(static_cast<float>(*local.duration) - static_cast<float>(remote.duration));
        duration = kDurationWeight * std::max(0.0F, 1.0F - gap / kDurationTolerance);
    }
    score += duration;
    float number = kNumberWeight / 2;
    if (local.track_number) number = *local.track_number == remote.position ? kNumberWeight : 0.0F;
    score += number;
    return score;
}

}  // namespace

std::size_t character_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> prev, row;
    return distance(characters(a), characters(b), prev, row);
}

float match_score(const entity::LocalTrackPayload& local, const entity::ReleaseTrack& remote) {
    std::vector<std::size_t> prev, row;
    const float title = title_part(characters(helper::string::fold_to_search_key(local.title)),
                                   characters(helper::string::fold_to_search_key(remote.title)), prev, row);
    return add_rest_parts(title, local, remote);
}

std::vector<entity::AlbumMatch> match_album_tracks(const std::vector<entity::LocalTrackPayload>& local,
                                                   const std::vector<entity::ReleaseTrack>& release) {
    // The pairing works on positions, so that repeated caller indices stay
    // apart; the caller's index is put back at the end.
    // Release positions travel as 16-bit keys: a release cannot list more.
    const std::size_t release_count = std::min<std::size_t>(release.size(), 65536);
    std::vector<std::vector<char32_t>> remote_titles, local_titles;
    remote_titles.reserve(release_count);
    local_titles.reserve(local.size());
    for (std::size_t j = 0; j < release_count; ++j)
        remote_titles.push_back(characters(helper::string::fold_to_search_key(release[j].title)));
    for (const auto& track : local) local_titles.push_back(characters(helper::string::fold_to_search_key(track.title)));
    std::vector<std::vector<char32_t>*> all_titles;
    for (auto& t : remote_titles) all_titles.push_back(&t);
    for (auto& t : local_titles) all_titles.push_back(&t);
    const std::size_t alphabet = renumber_characters(all_titles);
    std::vector<entity::MatchCandidate> candidates;
    candidates.reserve(local.size() * release_count);
    std::vector<std::size_t> prev, row;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const auto& title = local_titles[i];
        // One pattern per local title, matched against every release title.
        const TitlePattern pattern(title, alphabet);
        for (std::size_t j = 0; j < release_count; ++j) {
            const auto& other = remote_titles[j];
            const std::size_t d = pattern.usable() && !other.empty() ? pattern.distance_to(other)
                                                                     : distance(title, other, prev, row);
            const float score = add_rest_parts(title_part_of(d, title.size(), other.size()), local[i], release[j]);
            candidates.push_back({i, static_cast<std::uint16_t>(j), score});
        }
    }
    std::vector<std::uint64_t> positions(local.size());
    std::iota(positions.begin(), positions.end(), std::uint64_t{0});
    auto matches = entity::pair_album_matches(positions, std::move(candidates));
    for (std::size_t i = 0; i < matches.size(); ++i) {
        matches[i].local_index = local[i].index;
        if (matches[i].remote_key) matches[i].remote_key = release[*matches[i].remote_key].key;
    }
    return matches;
}

}  // namespace tavrelo::core::metadata
