#pragma once
// Records of file batches: rename options and previews, batch results and
// the batch journal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// The options of `apply_rename`; all three keys required once the object
// is given (a missing or null `options` is no options at all).
struct MoveOptions {
    bool satellites = false;
    bool cleanup_empty = false;
    std::vector<std::string> roots;
};
BOOST_DESCRIBE_STRUCT(MoveOptions, (), (satellites, cleanup_empty, roots))
TAVRELO_RECORD(MoveOptions, .forms = kJsonIn)

// One file given to `preview_rename`: its current path and its tags (only
// the keys of the pattern fields are read).
struct RenameInput {
    std::string path;
    std::map<std::string, std::string> tags;
};
BOOST_DESCRIBE_STRUCT(RenameInput, (), (path, tags))
TAVRELO_RECORD(RenameInput, .forms = kJsonIn)

// One planned file of a rename preview.
struct RenamePreview {
    std::string from;
    std::string from_name;
    std::string to;
    std::string to_name;
    bool unchanged = false;
    bool blocked = false;
    std::vector<std::string> issues;
    std::vector<std::string> missing;
};
BOOST_DESCRIBE_STRUCT(RenamePreview, (), (from, from_name, to, to_name, unchanged, blocked, issues, missing))
TAVRELO_RECORD(RenamePreview)

// The answer of `preview_rename`: one entry per file, in input order, and
// the totals (an entry both unchanged and blocked counts as blocked).
struct RenamePlan {
    std::vector<RenamePreview> moves;
    std::uint64_t ready = 0;
    std::uint64_t blocked = 0;
    std::uint64_t unchanged = 0;
};
BOOST_DESCRIBE_STRUCT(RenamePlan, (), (moves, ready, blocked, unchanged))
TAVRELO_RECORD(RenamePlan)

// One file a batch failed on, with its French message.
struct PathError {
    std::string path;
    std::string message;
};
BOOST_DESCRIBE_STRUCT(PathError, (), (path, message))
TAVRELO_RECORD(PathError)

// The answer of `apply_rename` and `undo_batch`; each move is [from, to].
struct BatchResult {
    std::string batch_id;
    std::uint64_t succeeded = 0;
    std::vector<PathError> failed;
    std::vector<std::pair<std::string, std::string>> moved;
};
BOOST_DESCRIBE_STRUCT(BatchResult, (), (batch_id, succeeded, failed, moved))
TAVRELO_RECORD(BatchResult)

// One journalled batch; the statement casts both times to text, which go
// out as stored.
struct BatchJournal {
    std::string id;
    std::string kind;
    std::optional<std::string> pattern;
    std::string created_at;
    std::int64_t total = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::optional<std::string> undone_at;
    // False for a batch stopped before its end (the program killed): its
    // counts are what it had done by then.
    bool finished = true;
};
BOOST_DESCRIBE_STRUCT(BatchJournal, (), (id, kind, pattern, created_at, total, succeeded, failed, undone_at, finished))
TAVRELO_RECORD(BatchJournal, .forms = kRow | kJsonOut)

}  // namespace tavrelo::entity
