/*
 * Reads and changes a profile's stored play queue, with the database work done on the blocking
 * pool. get_queue is a coroutine that loads the queue and puts its text in ctx.raw_answer; the
 * changing commands are plain functions that pack their inputs into a lambda and return the
 * awaitable made by write. An awaitable does not start until it is awaited, by which time such a
 * function has returned, so its lambda must own what it uses. The pool is taken from ctx.state
 * directly, which must therefore be set.
 */
#include "commands/playback/queue_command.hpp"

#include <boost/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "commands/blocking_read.hpp"
#include "entity/queue.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/queue/queue_state_repository.hpp"
#include "repository/queue/queue_track_repository.hpp"
#include "service/queue/queue_loading.hpp"

namespace tavrelo::commands::playback {

using helper::task::on_blocking_pool;

namespace {

// Runs one repository write on the blocking pool; its error text is the
// command's answer as it stands.
template <class F>
boost::asio::awaitable<Json> write(F job) {
    // The job is a by-value parameter and so lives in this coroutine's frame until it is moved on;
    // a reference to the caller's lambda would dangle.
    auto writing = run_or_fail("", std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

}  // namespace

boost::asio::awaitable<Json> get_queue(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    entity::QueueState state;
    // The French text is the start of the error message, which the failure's own reason follows.
    auto loading = run_or_fail("Lecture de l'état de la file impossible : ", [pool, profil_id] {
        return service::queue::load_repaired_queue(*pool, profil_id);
    });
    state = co_await std::move(loading);
    // Written after the wait, so ctx must outlive the whole coroutine, not just the call that
    // creates it.
    ctx.raw_answer = service::queue::queue_answer_text(state);
    co_return nullptr;
}

boost::asio::awaitable<Json> update_queue_state_shuffled(CommandContext& ctx, ProfilIdIsShuffledArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const bool shuffled = args.is_shuffled;
    auto pool = ctx.state->db;
    // Capturing by value matters here: the locals are gone before the repository call runs. The
    // copied pool pointer also keeps the database alive until then.
    return write([pool, profil_id, shuffled] { repository::queue::update_queue_state_shuffled(*pool, profil_id, shuffled); });
}

boost::asio::awaitable<Json> update_queue_state_index(CommandContext& ctx, ProfilIdCurrentIndexArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::int32_t index = args.current_index;
    auto pool = ctx.state->db;
    return write([pool, profil_id, index] { repository::queue::update_queue_state_index(*pool, profil_id, index); });
}

boost::asio::awaitable<Json> update_queue_state_repeat_mode(CommandContext& ctx, ProfilIdRepeatModeArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string mode = args.repeat_mode;
    auto pool = ctx.state->db;
    // The string is moved into the lambda, which then owns the text that the repository call
    // reads.
    return write([pool, profil_id, mode = std::move(mode)] {
        repository::queue::update_queue_state_repeat_mode(*pool, profil_id, mode);
    });
}

boost::asio::awaitable<Json> replace_queue_tracks(CommandContext& ctx, ReplaceQueueTracksArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto tracks = args.payload;
    auto pool = ctx.state->db;
    // The list goes to the repository in one call, an empty one included; no track is checked or
    // filtered here.
    return write([pool, profil_id, tracks = std::move(tracks)] {
        repository::queue::save_queue_tracks(*pool, profil_id, tracks);
    });
}

boost::asio::awaitable<Json> clear_queue(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    return write([pool, profil_id] { repository::queue::clear_queue(*pool, profil_id); });
}

boost::asio::awaitable<Json> add_queue_track(CommandContext& ctx, AddQueueTrackArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto track = args.payload;
    auto pool = ctx.state->db;
    return write([pool, profil_id, track = std::move(track)] {
        repository::queue::insert_queue_track(*pool, profil_id, track);
    });
}

// The entry is named by its queue_id, not by its position, so the call does not depend on the
// page's indices being current.
boost::asio::awaitable<Json> remove_queue_track(CommandContext& ctx, ProfilIdQueueIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string queue_id = args.queue_id;
    auto pool = ctx.state->db;
    return write([pool, profil_id, queue_id = std::move(queue_id)] {
        repository::queue::remove_queue_track(*pool, profil_id, queue_id);
    });
}

}  // namespace tavrelo::commands::playback
