/*
 * Plans renames in two passes over the selection. The first renders each input, cleans the text
 * into a relative path, joins it to the root or to the file's own folder, and notes the issues a
 * file shows by itself. It also fills the tables of source keys and target counts, which must be
 * complete before the second pass can tell collisions and chains from targets occupied on disk.
 * Problems come back as issues on each move, and the planning itself moves nothing.
 */
#include "core/tag_pattern/planner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "helper/files/file_names.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/posix_file.hpp"

namespace tavrelo::core::tag_pattern {

namespace str = helper::string;

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9, so only C3
// counts and the result is 1.
std::size_t count_characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Measures bytes, not characters: a name of 128 two-byte letters is 256 bytes and too long, though
// far below the character limit. The last component is measured before the loop ends.
bool component_too_long(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end - start > kMaxComponentBytes) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// Restructure: folders from every "/" and "\" of the rendered text, each
// piece trimmed and cleaned; empty, "." and ".." pieces vanish, so the
// result never climbs out of the root.
std::string relative_tree(std::string_view rendered) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto sep = rendered.find_first_of("/\\", start);
        const auto piece = str::trim_white_space(
            rendered.substr(start, sep == std::string_view::npos ? rendered.npos : sep - start));
        if (!piece.empty() && piece != "." && piece != "..") {
            const std::string name = helper::files::sanitize_file_name(piece);
            // The tests are repeated on the cleaned name, so that whatever cleaning returns, no
            // empty or dot name enters the path.
            if (!name.empty() && name != "." && name != "..") {
                if (!out.empty()) out += '/';
                out += name;
            }
        }
        if (sep == std::string_view::npos) return out;
        start = sep + 1;
    }
}

// The whole text goes to the cleaner as one name, without splitting into folders. A dot name
// becomes empty, which plan_renames reports as Empty.
std::string relative_name(std::string_view rendered) {
    std::string name = helper::files::sanitize_file_name(rendered);
    if (name == "." || name == "..") name.clear();
    return name;
}

std::string source_folder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(path.substr(0, slash));
}

bool exists_at(const std::string& path) {
    return platform::files::file_status(path.c_str()).has_value();
}

}  // namespace

std::string_view issue_name(IssueKind kind) {
    switch (kind) {
    case IssueKind::MissingFields: return "missing_fields";
    case IssueKind::Collision: return "collision";
    case IssueKind::Occupied: return "occupied";
    case IssueKind::Chain: return "chain";
    case IssueKind::TooLong: return "too_long";
    case IssueKind::Empty: return "empty";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

std::string path_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    // The last dot may belong to a folder: "a.b/c" leaves "b/c", which holds a separator and so
    // gives no extension.
    const auto ext = path.substr(dot + 1);
    if (ext.find_first_of("/\\") != std::string_view::npos) return {};
    return std::string(ext);
}

std::string join_relative(std::string_view base, std::string_view relative) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return std::string(relative);
    std::string out(base);
    out += '/';
    out += relative;
    return out;
}

std::string path_key(std::string_view path) {
    // Most paths are ASCII: lower them here and leave ICU the rest.
    std::string key(path);
    for (char& c : key) {
        // The first non-ASCII byte drops the partly lowered key and hands over the whole original
        // path, since full case mapping can change the byte length.
        if (static_cast<unsigned char>(c) >= 0x80) return str::to_lower_full(path);
        c = str::ascii_lower_char(c);
    }
    return key;
}

std::vector<PlannedMove> plan_renames(const std::vector<PlanInput>& inputs, const ParsedPattern& pattern,
                                      std::string_view root, bool restructure, bool fold_case) {
    std::vector<PlannedMove> moves;
    moves.reserve(inputs.size());
    std::vector<std::string> target_keys;
    target_keys.reserve(inputs.size());
    std::unordered_set<std::string> source_keys;
    source_keys.reserve(inputs.size() * 2);
    std::unordered_map<std::string, std::size_t> target_counts;
    target_counts.reserve(inputs.size() * 2);
    const auto fold = [fold_case](std::string_view p) { return fold_case ? path_key(p) : std::string(p); };

    for (const auto& input : inputs) {
        PlannedMove move;
        move.source = input.path;
        auto rendered = render_pattern(pattern, input.values);
        // Sorting comes first because std::unique only drops equal neighbours.
        std::sort(rendered.missing.begin(), rendered.missing.end());
        rendered.missing.erase(std::unique(rendered.missing.begin(), rendered.missing.end()), rendered.missing.end());
        if (!rendered.missing.empty())
            move.issues.push_back({IssueKind::MissingFields, std::move(rendered.missing), 0});
        const std::string relative = restructure ? relative_tree(rendered.text) : relative_name(rendered.text);
        const std::string base = restructure ? std::string(root) : source_folder(input.path);
        move.target = join_relative(base, relative);
        // The test is on the relative part, because the joined target is not empty even then: "/m"
        // and "" give "/m/".
        if (relative.empty()) {
            move.issues.push_back({IssueKind::Empty, {}, 0});
        } else {
            const auto length = count_characters(str::trim_white_space(move.target));
            if (length > kMaxTargetCharacters || component_too_long(move.target))
                move.issues.push_back({IssueKind::TooLong, {}, length});
        }
        std::string source_key = fold(move.source);
        std::string target_key = fold(move.target);
        move.unchanged = source_key == target_key;
        // An unchanged file stays out of the counts but keeps its source key, so another file
        // aimed at it is reported as a chain, not a collision.
        if (!move.unchanged) ++target_counts[target_key];
        source_keys.insert(std::move(source_key));
        // Kept at the same index as its move, which the second pass relies on.
        target_keys.push_back(std::move(target_key));
        moves.push_back(std::move(move));
    }

    for (std::size_t i = 0; i < moves.size(); ++i) {
        auto& move = moves[i];
        if (move.unchanged) continue;
        const auto& key = target_keys[i];
        // At most one of these three issues is added, in this order. With a to b and b to c
        // selected, the first move is a chain even though b exists; the disk is asked only about
        // targets that no selected file holds and no other move claims.
        if (target_counts[key] >= 2)
            move.issues.push_back({IssueKind::Collision, {}, 0});
        else if (source_keys.contains(key))
            move.issues.push_back({IssueKind::Chain, {}, 0});
        else if (exists_at(move.target))
            move.issues.push_back({IssueKind::Occupied, {}, 0});
    }
    return moves;
}

}  // namespace tavrelo::core::tag_pattern
