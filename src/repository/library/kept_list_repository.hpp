#pragma once
// The whole lists of a library's pages kept as their JSON answers until the
// catalogue changes (table kept_library_lists, keyed by catalogue_generation).
// Blocking: run on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

// The answer `name` of library `library_id`: the kept text when the
// catalogue has not changed (as `until` counts changes) since it was made, else the text of `make`,
// kept for next time (a database too busy to keep it only makes it again
// next time). `make`'s exception goes to the caller and keeps nothing.
// Which changes of the catalogue a kept answer waits for: any change, or
// any but how tracks are listened to (plays, last plays, ratings, likes).
enum class KeptUntil { any_change, shape_change };

// Runs `upsert`, the write of something made at `generation` of the
// catalogue, unless the catalogue has changed since (during an import the
// next call would not read it, and the write would only wait for the
// importer's lock); a database too busy to take it leaves it unsaved, to
// be made again next time. Answers the `rowid` column of the row the
// upsert returns (RETURNING rowid), if it wrote one and returns it.
std::optional<std::int64_t> write_kept(helper::database::Pool& pool, KeptUntil until, std::int64_t generation,
                                       std::string_view upsert, const std::vector<helper::database::Value>& values);

// The count of the catalogue's changes of shape (what a kept list of
// KeptUntil::shape_change waits for).
std::int64_t catalogue_shape(helper::database::Pool& pool);
// The count of all the catalogue's changes (what a kept list of
// KeptUntil::any_change waits for).
std::int64_t catalogue_generation(helper::database::Pool& pool);

// One making per list: a call that finds the list being made for the
// same catalogue (the background refresher's pass, another call) waits for
// that making and answers its text, or its failure, instead of making the
// list a second time beside it.
//
// The text is shared, never copied: the text of each list last read or
// made is held in memory beside its row's identity (its generation and
// rowid), and a call that finds that row still the current one answers the
// held text after reading the row's two numbers alone (the artists' list is
// megabytes at 200,000 tracks, and each copy of it took fresh memory from
// the system and its page faults). The rows stay the truth: a row dropped
// or replaced is read again. What is held is bounded (kKeptTextsHeldBytes,
// least recently used first out) and goes with its pool.
using KeptText = std::shared_ptr<const std::string>;
inline constexpr std::size_t kKeptTextsHeldBytes = std::size_t{32} << 20;
KeptText kept_library_text(helper::database::Pool& pool, std::string_view name, std::int64_t library_id,
                           KeptUntil until, const std::function<std::string()>& make);
// The same, as a text of the caller's own (one copy), for a list read to
// make another.
std::string kept_library_list(helper::database::Pool& pool, std::string_view name, std::int64_t library_id,
                              KeptUntil until, const std::function<std::string()>& make);
// The bytes of the kept texts held in memory now; for tests.
std::size_t kept_texts_held_bytes();

// A test's hook into the one making per list: called with `making` by the
// caller that makes list `name` (before it does) and with `joining` by one
// that will wait for it. Empty by default; set it before the calls.
enum class KeptMakingStep { making, joining };
void set_kept_making_hook(std::function<void(KeptMakingStep, std::string_view name)> hook);
// Calls that hook, if set.
void note_kept_making(KeptMakingStep step, std::string_view name);

// The one making per list of kept_library_text, for any kept answer
// (the track table's orders too): a call that finds `name` of `library_id`
// being made for the same `generation` waits for that making's text or
// failure; else `make` answers it (`fresh` false: found kept meanwhile),
// and `keep`, for a fresh one, writes it after the waiters have it and
// before the making ends.
struct KeptMade {
    KeptText text;
    bool fresh = false;
};
KeptText make_kept_once(const helper::database::Pool& pool, std::string_view name, std::int64_t library_id,
                        KeptUntil until, std::int64_t generation, const std::function<KeptMade()>& make,
                        const std::function<void(const KeptText&)>& keep);

// Drops the answers of library `library_id` whose name starts with `prefix`
// but for `kept` (a list kept under a name that holds what else it read:
// the other names are never asked again). A busy database leaves them, to
// go next time.
void forget_kept_lists_but(helper::database::Pool& pool, std::string_view prefix, std::string_view kept,
                           std::int64_t library_id);

// Drops the answers of library `library_id` whose name starts with `prefix`
// but for the `keep` made last for the catalogue's current shape (those of
// an older shape are never read again). A busy database leaves them, to go
// next time.
void forget_kept_lists_beyond(helper::database::Pool& pool, std::string_view prefix, std::size_t keep,
                              std::int64_t library_id);

// A form made from a kept text (its list parsed and indexed), held beside
// the text for as long as the text is held: `make` runs once per text, and
// a call that finds the form being made waits for it (a failure is the
// waiters' too, and the next call makes it again). A text too large to be
// held gets its form made at each call. Making or waiting declines a read
// on the window's thread.
using KeptForm = std::shared_ptr<const void>;
KeptForm kept_text_form(const KeptText& text, const std::function<KeptForm()>& make);

}  // namespace tavrelo::repository::library
