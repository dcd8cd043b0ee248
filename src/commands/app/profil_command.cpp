/*
 * Serves the profile commands by running repository and avatar work on the blocking pool and
 * answering the resulting record as JSON. Database work passes through one wrapper that turns
 * exceptions into command errors, and each command awaits it before building its answer. Where a
 * row and an avatar file change together, both steps sit in a single job, so their order is fixed
 * and a failed row change leaves the file alone.
 */
#include "commands/app/profil_command.hpp"

#include <boost/json.hpp>

#include "commands/blocking_read.hpp"
#include "core/avatar/avatar_files.hpp"
#include "core/avatar/avatar_image.hpp"
#include "entity/profile.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/profil_repository.hpp"

namespace tavrelo::commands::app {

namespace repo = repository;
using entity::Profil;
using helper::task::on_blocking_pool;

namespace {

// Runs `job` on the blocking pool; a failure becomes `prefix` + its text,
// except a taken name, whose French text reaches the page as it stands.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_db(F job, std::string_view prefix) {
    // The await stays inside the try: the job's exception surfaces there, not where the job is
    // handed over. Handlers are tried in order, so the taken name comes before the general case
    // that adds the prefix.
    try {
        auto running = on_blocking_pool(std::move(job));
        co_return co_await std::move(running);
    } catch (const repo::ProfilNameTaken& e) {
        throw CommandError(e.what());
    } catch (const std::exception& e) {
        throw CommandError(std::string(prefix) + e.what());
    }
}

// The stored avatar of a row, or nothing when the lookup fails: the lookups
// before an update or a deletion never fail the command.
std::optional<std::optional<std::string>> stored_avatar(helper::database::Pool& pool, std::int64_t id) {
    // Two levels of optional keep two cases apart: an empty outer value means the lookup failed,
    // an empty inner one means the row was found without an avatar.
    try {
        return repo::find_profil(pool, id).avatar;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

boost::asio::awaitable<Json> get_all_profiles(CommandContext& ctx) {
    auto& pool = *ctx.state->db;
    auto listing = run_db([&pool] { return repo::list_profils(pool); }, "Lecture des profils impossible : ");
    auto profils = co_await std::move(listing);
    co_return entity::record::to_json(profils);
}

boost::asio::awaitable<Json> get_profile(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t id = args.profil_id;
    auto& pool = *ctx.state->db;
    auto reading = run_db([&pool, id] { return repo::find_profil(pool, id); }, "Lecture du profil impossible : ");
    Profil profil = co_await std::move(reading);
    co_return entity::record::to_json(profil);
}

boost::asio::awaitable<Json> create_profile(CommandContext& ctx, CreateProfileArgs args) {
    auto payload = args.payload;
    auto& pool = *ctx.state->db;
    // The job may refer to `payload` because the suspended coroutine keeps its locals alive until
    // the await below has finished.
    auto inserting = run_db([&pool, &payload] { return repo::insert_profil(pool, payload.name, payload.avatar, payload.color); },
                            "Création du profil impossible : ");
    Profil profil = co_await std::move(inserting);
    co_return entity::record::to_json(profil);
}

boost::asio::awaitable<Json> update_profile(CommandContext& ctx, UpdateProfileArgs args) {
    auto payload = args.payload;
    auto& pool = *ctx.state->db;
    auto saving = run_db(
        [&pool, &payload] {
            // The old path must be read before the save, which replaces it in the row. If "a.png"
            // gives way to "b.png", "a.png" is deleted; if the payload names "a.png" again, the
            // file stays. A failed lookup skips the deletion, but the save still runs.
            auto before = stored_avatar(pool, payload.id);
            Profil after = repo::save_profil(pool, payload);
            // The old file goes only once the row no longer names it.
            if (before && *before != payload.avatar) core::avatar::delete_avatar_file(*before);
            return after;
        },
        "Modification du profil impossible : ");
    Profil profil = co_await std::move(saving);
    co_return entity::record::to_json(profil);
}

boost::asio::awaitable<Json> delete_profile(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t id = args.profil_id;
    // Refused before the pool is touched, so profile 1 keeps its row and its avatar file.
    if (id == 1) throw CommandError("Impossible de supprimer le profil administrateur");
    auto& pool = *ctx.state->db;
    auto deleting = run_db(
        [&pool, id] {
            // The path is read first because it disappears with the row, and the file goes last:
            // when the deletion throws, the profile still has its picture.
            auto avatar = stored_avatar(pool, id);
            repo::delete_profil(pool, id);
            if (avatar) core::avatar::delete_avatar_file(*avatar);
        },
        "Suppression du profil impossible : ");
    co_await std::move(deleting);
    co_return nullptr;
}

boost::asio::awaitable<Json> profile_avatar_import(CommandContext& ctx, SourceArgs args) {
    std::string source = args.source;
    const auto folder = core::avatar::avatars_dir();
    auto job = [&source, &folder] { return core::avatar::import_avatar_image(source, folder); };
    std::string path;
    // The empty prefix lets the import's own error text through without an introduction.
    auto importing = run_or_fail("", std::move(job));
    path = co_await std::move(importing);
    co_return boost::json::string(path);
}

}  // namespace tavrelo::commands::app
