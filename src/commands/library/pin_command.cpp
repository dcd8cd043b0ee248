/*
 * Pins albums and artists to a library, unpins them and lists the pins. Both kinds share one path:
 * a constant table holds the texts and repository functions of each, and the four public commands
 * only choose a table and pass the ids on. Pinning first checks that the item is in the library,
 * whereas unpinning goes straight to the removal.
 */
#include "commands/library/pin_command.hpp"

#include <exception>
#include <string>

#include "commands/blocking_read.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_pin_repository.hpp"

namespace tavrelo::commands::library {

namespace repo = repository::library;
namespace db = helper::database;
using helper::task::on_blocking_pool;

namespace {

// How one kind of pin is checked, written and removed, and its texts.
struct PinKind {
    const char* id_key;
    const char* refusal;  // "Album " or "Artiste "
    const char* check_failed;
    const char* pin_failed;
    const char* unpin_failed;
    // Takes the item's id before the library's, the reverse of the two functions below; the
    // differing types make the compiler reject a swap.
    bool (*has)(db::Pool&, std::string_view, std::int64_t);
    void (*insert)(db::Pool&, std::int64_t, std::string_view);
    void (*remove)(db::Pool&, std::int64_t, std::string_view);
};

// The tables have static lifetime, which lets the coroutines below keep a reference to one while
// suspended.
constexpr PinKind kAlbum{"albumId",
                         "Album ",
                         "Vérification de l'album impossible : ",
                         "Épinglage de l'album impossible : ",
                         "Désépinglage de l'album impossible : ",
                         repo::library_has_album,
                         repo::insert_album_pin,
                         repo::delete_album_pin};
constexpr PinKind kArtist{"artistId",
                          "Artiste ",
                          "Vérification de l'artiste impossible : ",
                          "Épinglage de l'artiste impossible : ",
                          "Désépinglage de l'artiste impossible : ",
                          repo::library_has_artist,
                          repo::insert_artist_pin,
                          repo::delete_artist_pin};

// The check and the insert are two statements: a pin needs no more than
// its row's uniqueness to stay single.
void pin_blocking(db::Pool& pool, const PinKind& kind, std::int64_t library_id, const std::string& id) {
    const bool present = or_command_error(kind.check_failed, [&] { return kind.has(pool, id, library_id); });
    // Thrown outside or_command_error, so it carries no failure prefix: "Album 42 absent de la
    // bibliothèque 3". The text after the kind relies on the space that ends `refusal`.
    if (!present) throw CommandError(kind.refusal + id + " absent de la bibliothèque " + std::to_string(library_id));
    or_command_error(kind.pin_failed, [&] { kind.insert(pool, library_id, id); });
}

// Takes `id` by value because the public commands are not coroutines: their arguments are gone
// once they return, before the job has finished. It uses on_blocking_pool directly, as
// pin_blocking already gives the check and the insert their own error texts.
boost::asio::awaitable<Json> pin(CommandContext& ctx, const PinKind& kind, std::int64_t library_id, std::string id) {
    auto& pool = *ctx.state->db;
    auto pinning = on_blocking_pool([&pool, &kind, library_id, &id] { pin_blocking(pool, kind, library_id, id); });
    co_await std::move(pinning);
    co_return nullptr;
}

boost::asio::awaitable<Json> unpin(CommandContext& ctx, const PinKind& kind, std::int64_t library_id, std::string id) {
    auto& pool = *ctx.state->db;
    // A single statement with a single failure text, so run_or_fail is enough here.
    auto removing = run_or_fail(kind.unpin_failed, [&pool, &kind, library_id, &id] { kind.remove(pool, library_id, id); });
    co_await std::move(removing);
    co_return nullptr;
}

}  // namespace

Json get_library_pins(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    return answer_raw_here(ctx, "Lecture des épingles impossible : ", [&pool, library_id] {
        return repo::list_library_pins_json(pool, library_id);
    });
}

boost::asio::awaitable<Json> pin_album(CommandContext& ctx, LibraryIdAlbumIdArgs args) {
    // Hands back the awaitable of `pin` without awaiting it, hence the id is moved into that
    // coroutine.
    return pin(ctx, kAlbum, args.library_id, std::move(args.album_id));
}
boost::asio::awaitable<Json> unpin_album(CommandContext& ctx, LibraryIdAlbumIdArgs args) {
    return unpin(ctx, kAlbum, args.library_id, std::move(args.album_id));
}
boost::asio::awaitable<Json> pin_artist(CommandContext& ctx, LibraryIdArtistIdArgs args) {
    return pin(ctx, kArtist, args.library_id, std::move(args.artist_id));
}
boost::asio::awaitable<Json> unpin_artist(CommandContext& ctx, LibraryIdArtistIdArgs args) {
    return unpin(ctx, kArtist, args.library_id, std::move(args.artist_id));
}

}  // namespace tavrelo::commands::library
