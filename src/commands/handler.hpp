#pragma once
// The command table and the dispatch. Every call of the page names one of the
// commands of the table; the dispatch finds its row by the exact name, reads
// the arguments, runs the row's body (on the calling thread for a synchronous
// command, as a task of the runtime for an asynchronous one, on the blocking
// pool for a blocking one) and answers the call exactly once through its
// resolver.
//
// The table in handler.cpp is the one place that lists the commands. A change
// that builds a command's body puts the body's function into that command's
// row; a row without a body stops the build.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/command.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::commands {

// sync: a plain function run on the calling thread. async: a coroutine run
// as a task of the runtime. blocking: a plain function that blocks (a short
// database read), run on the blocking pool and answered from there, with no
// task around it: a look-up then costs two thread wake-ups (to the pool and
// back to the caller) instead of four (to a worker, to the pool, back to the
// worker, to the caller), which was most of its time. A blocking row marked
// `answered_where_called` takes none where the calling thread allows local
// reads.
enum class CommandKind : std::uint8_t { sync, async, blocking };

// The area of the program that owns a command's body; the table lists its
// rows grouped by area, in this order.
enum class Area : std::uint8_t {
    app,                  // application state, database set-up and logging
    settings,             // settings, profiles and platform features
    browse,               // library browsing, search and pins
    output,               // audio output back ends and DSD
    playback,             // playback control, queue, history and media controls
    library,              // library management
    covers,               // covers, thumbnails and artist images
    artists,              // artist splitting, composers and album merging
    tags,                 // tag reading and writing
    batch,                // tag cleaning, renaming, audit and batch journal
    playlists,            // playlists, smart playlists, liked tracks, export/import
    lyrics,               // lyrics and metadata sources
    podcast_downloads,    // podcast downloads and episode streaming
    podcasts,             // podcast commands
    radio,                // internet radio
    scrobbling,           // scrobbling
    server_sync,          // media-server catalogue synchronisation
    servers,              // media-server commands and offline copies
    dlna,                 // DLNA media server
    renderers,            // network renderers
    airplay,              // AirPlay sender
    amp,                  // amplifier remote control
};

// A command's body: a plain function (sync and blocking rows) or a coroutine.
// It says which of the two it holds by a flag rather than by comparing its
// pointers with null: with -fsanitize=null (the Sanitize build) GCC no longer
// takes the address of a function for non-null in a constant expression, and
// the table would stop compiling there.
class Body {
public:
    constexpr Body(SyncBody body) noexcept : sync_(body), is_async_(false) {}
    constexpr Body(AsyncBody body) noexcept : async_(body), is_async_(true) {}
    Body(std::nullptr_t) = delete;  // a row without a body stops the build

    constexpr SyncBody sync() const noexcept { return sync_; }
    constexpr AsyncBody async() const noexcept { return async_; }
    constexpr bool is_async() const noexcept { return is_async_; }

private:
    SyncBody sync_ = nullptr;
    AsyncBody async_ = nullptr;
    bool is_async_ = false;
};

// One argument key and whether the call may leave it out.
struct ArgKey {
    std::string_view name;
    bool optional = false;
};

// The argument keys of a row, written "libraryId,options?": comma-separated,
// in the order they are read; a trailing '?' marks a key that may be left out.
class ArgKeyList {
public:
    class iterator {
    public:
        using value_type = ArgKey;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        constexpr iterator() noexcept = default;
        constexpr explicit iterator(std::string_view rest) noexcept : rest_(rest) { load(); }
        constexpr ArgKey operator*() const noexcept { return current_; }
        constexpr iterator& operator++() noexcept {
            rest_.remove_prefix(length_ < rest_.size() ? length_ + 1 : rest_.size());
            load();
            return *this;
        }
        constexpr iterator operator++(int) noexcept {
            iterator copy = *this;
            ++*this;
            return copy;
        }
        constexpr bool operator==(const iterator& other) const noexcept {
            return rest_.data() == other.rest_.data() && rest_.size() == other.rest_.size();
        }

    private:
        constexpr void load() noexcept {
            // An index loop, not string_view::find: find compares a pointer
            // into the key list's storage with null, which -fsanitize=null
            // makes no constant expression.
            length_ = 0;
            while (length_ < rest_.size() && rest_[length_] != ',') ++length_;
            std::string_view key = rest_.substr(0, length_);
            bool optional = !key.empty() && key.back() == '?';
            if (optional) key.remove_suffix(1);
            current_ = ArgKey{key, optional};
        }

        std::string_view rest_;
        std::size_t length_ = 0;
        ArgKey current_;
    };

    constexpr explicit ArgKeyList(std::string_view text) noexcept : text_(text) {}
    constexpr iterator begin() const noexcept { return iterator(text_); }
    constexpr iterator end() const noexcept { return iterator(text_.substr(text_.size())); }
    constexpr bool empty() const noexcept { return text_.empty(); }

private:
    std::string_view text_;
};

// One row of the command table.
struct CommandSpec {
    std::string_view name;
    Area area;
    CommandKind kind;
    bool receives_state;    // the body is given the managed AppState
    std::string_view keys;  // see ArgKeyList
    Body body;
    // The page's types of the keys' values, comma-separated in the keys'
    // order ("string,number | null"), for a row made from an argument record
    // (commands/typed_args.hpp); empty for a row whose body reads its keys
    // itself, whose values the page then types as unknown.
    std::string_view key_types = {};
    // The page's type of the answer, over the records' names ("Library[]",
    // "Profil | null"), for a row that declares it (`answering<T>()`);
    // empty for the others, whose answer the page types itself.
    std::string_view answer = {};
    // A blocking row whose body only reads, a bounded amount (a keyed
    // look-up, a page with a LIMIT): on a thread that allows local reads
    // (helper/database/local_read.hpp) it is answered there, from that
    // thread's own reader, and goes to the blocking pool only when the read
    // is declined.
    bool answers_where_called = false;
    // A blocking row of short reads made as the listener types (a search):
    // when not answered where called it runs on the runtime's reads lane,
    // never queued behind the lists the blocking pool is making.
    bool reads_apart = false;

    // A missing body, or one of the other kind than the row, is refused: in
    // the table this stops the build, elsewhere it throws std::logic_error.
    constexpr CommandSpec(std::string_view name_, Area area_, CommandKind kind_, bool receives_state_,
                          std::string_view keys_, Body body_, std::string_view key_types_ = {})
        : name(name_), area(area_), kind(kind_), receives_state(receives_state_), keys(keys_), body(body_),
          key_types(key_types_) {
        if (body.is_async() != (kind == CommandKind::async))
            throw std::logic_error("a row needs a body of its own kind");
        // A row of the table holds a function named in it, never null (a
        // null constant is refused by Body); a null pointer variable is
        // refused where the row is made at run time.
        if (!std::is_constant_evaluated() && (body.is_async() ? body.async() == nullptr : body.sync() == nullptr))
            throw std::logic_error("a row needs a body of its own kind");
    }

    constexpr ArgKeyList arg_keys() const noexcept { return ArgKeyList(keys); }

    // This row, its answer declared as `T` (see answer_type in
    // commands/typed_args.hpp).
    template <class T>
    constexpr CommandSpec answering() const noexcept;

    // This row, answered where it is called when it can be.
    constexpr CommandSpec answered_where_called() const noexcept {
        CommandSpec out = *this;
        out.answers_where_called = true;
        return out;
    }

    // This row, read on the reads lane rather than the blocking pool.
    constexpr CommandSpec read_apart() const noexcept {
        CommandSpec out = *this;
        out.reads_apart = true;
        return out;
    }
};

inline constexpr std::size_t kMinCommandNameLength = 4;
inline constexpr std::size_t kMaxCommandNameLength = 32;

// Every command, grouped by area, in a fixed order.
std::span<const CommandSpec> command_table() noexcept;

// The row of exactly `name` (byte for byte, no folding or trimming), or null.
// Costs one length test, one hash of the name and, in the usual case, one
// comparison with a name of the same length.
const CommandSpec* find_command(std::string_view name) noexcept;

// The entry of every call. On a known name the call now belongs to the
// command's handler, which answers it (a synchronous command before this
// returns, an asynchronous or blocking one later from its task or its thread
// of the blocking pool); answers true and leaves
// `call` moved from. On an unknown name answers false without touching
// `call`: the caller still holds the resolver and answers `not_found_text`.
// Never throws for a failure of the command itself.
bool invoke_dispatch(AppHandle& app, CommandCall&& call);

// The handler of one row: what `invoke_dispatch` does once the row is found.
// Asynchronous rows are spawned on `app.runtime()`, blocking ones posted to
// its blocking pool.
void handle_call(const CommandSpec& spec, AppHandle& app, CommandCall&& call);

// "Command <name> not found": the answer to a name that is not in the table.
std::string not_found_text(std::string_view name);

// The answer when the command needs the state and none is managed.
std::string state_not_managed_text(std::string_view name);

// One line per command, in table order:
// name TAB "sync"|"async"|"blocking" TAB "state"|"nostate" TAB keys joined by
// ",", each key that a call may leave out followed by '?' as in the table,
// and, for a row made from an argument record, TAB the page's types of the
// values, then, for a row that declares its answer, TAB the answer's type.
// The page's command types (web/src/lib/generated/commands.ts) are made from
// it.
void write_command_table_tsv(std::ostream& out);

}  // namespace tavrelo::commands
