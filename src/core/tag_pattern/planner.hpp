#pragma once
// Planning where each file of a selection goes under a rename pattern:
// renaming (the name alone changes, the folder stays) or restructuring
// (a folder tree below a chosen root). Pure text work plus one existence
// check per remaining target; blocking, run it on the blocking pool.
//
// Linux paths: only "/" separates stored path components, so a backslash
// in a stored path belongs to a name. In restructure mode a backslash of
// the rendered text still starts a folder, as the pattern author meant.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/tag_pattern/pattern.hpp"

namespace tavrelo::core::tag_pattern {

enum class IssueKind { MissingFields, Collision, Occupied, Chain, TooLong, Empty };

// The name the page receives.
std::string_view issue_name(IssueKind kind);

struct RenameIssue {
    IssueKind kind;
    std::vector<std::string> missing;  // MissingFields: sorted, distinct
    std::size_t length = 0;            // TooLong: characters of the target
};

struct PlanInput {
    std::string path;
    FieldValues values;
};

struct PlannedMove {
    std::string source;
    std::string target;
    std::vector<RenameIssue> issues;
    bool unchanged = false;
};

// Targets longer than this (characters) are too long; so is any component
// over kMaxComponentBytes, the Linux file-name limit.
inline constexpr std::size_t kMaxTargetCharacters = 260;
inline constexpr std::size_t kMaxComponentBytes = 255;

// The extension of a path for the {ext} field: the text after the last "."
// when it holds no separator; empty otherwise.
std::string path_extension(std::string_view path);

// The folder `base` (trailing "/" dropped) joined with `relative`; just
// `relative` when `base` is empty or only separators.
std::string join_relative(std::string_view base, std::string_view relative);

// The comparison key of a path for planning and ordering: full Unicode
// lower-casing (a change of letter case alone is no move).
std::string path_key(std::string_view path);

// One planned move per input, in input order. `root` is used in restructure
// mode only; `fold_case` lower-cases the keys that find unchanged files,
// collisions and chains.
std::vector<PlannedMove> plan_renames(const std::vector<PlanInput>& inputs, const ParsedPattern& pattern,
                                      std::string_view root, bool restructure, bool fold_case);

}  // namespace tavrelo::core::tag_pattern
