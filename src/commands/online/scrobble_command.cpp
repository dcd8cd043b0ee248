/*
 * Bridges the page's scrobbling commands to the repository, the scrobble service and the Last.fm
 * and ListenBrainz clients. Commands copy what they need out of the context and arguments, run
 * database and network work on the blocking pool, then turn the result into JSON or a
 * CommandError. Last.fm linking takes two calls: lastfm_begin obtains a token and remembers it per
 * profile, and lastfm_finish exchanges it for a session, between which that pending entry is the
 * shared state. ListenBrainz links in one call, since the user supplies the token. Both store the
 * account before they start a flush.
 */
#include "commands/online/scrobble_command.hpp"

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_handle.hpp"
#include "commands/blocking_read.hpp"
#include "core/scrobble/lastfm.hpp"
#include "core/scrobble/listenbrainz.hpp"
#include "core/scrobble/pending_lastfm_auth.hpp"
#include "core/scrobble/scrobble_config.hpp"
#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "repository/settings_repository.hpp"
#include "service/scrobble/scrobble_service.hpp"

namespace tavrelo::commands::online {

namespace {

namespace json = boost::json;
namespace cs = core::scrobble;
using helper::task::on_blocking_pool;
using repository::kLastfm;
using repository::kListenbrainz;
using PoolPtr = std::shared_ptr<helper::database::Pool>;

// The pool of the commands without state of their own (the application
// settings hold the Last.fm key pair and addresses).
PoolPtr scrobble_pool(const CommandContext& ctx) {
    // The command's own state wins over the application's. With neither a state nor an application
    // there is no pool to return, so the call throws.
    if (ctx.state != nullptr) return ctx.state->db;
    if (ctx.app == nullptr) throw CommandError("application non initialisée");
    return app_state_of(*ctx.app).db;
}

// Shared body of both status commands. The awaitable starts only when awaited, so the context must
// still be alive then. The job captures `service` as a view, not as a copy of its text, so callers
// must pass text that outlives the job, as kLastfm and kListenbrainz do here.
boost::asio::awaitable<Json> account_status(CommandContext& ctx, std::int64_t profil_id, std::string_view service) {
    // Copying the shared pointer keeps the pool alive while the job runs on another thread, and
    // the context is not touched after this.
    PoolPtr pool = ctx.state->db;
    auto job = run_or_fail("", [pool, profil_id, service] {
        return repository::get_scrobble_status(*pool, profil_id, service);
    });
    auto status = co_await std::move(job);
    // No stored status is a normal answer, null, and not an error.
    if (!status) co_return nullptr;
    co_return entity::record::to_json(*status);
}

// Shared body of both now-playing switches; the same lifetime rule for `service` applies as in
// account_status.
boost::asio::awaitable<Json> account_switch(CommandContext& ctx, ProfilIdOnArgs args, std::string_view service) {
    const std::int64_t profil_id = args.profil_id;
    const bool on = args.on;
    PoolPtr pool = ctx.state->db;
    auto job = run_or_fail("", [pool, profil_id, service, on] {
        repository::set_scrobble_now_playing(*pool, profil_id, service, on);
    });
    co_await std::move(job);
    co_return nullptr;
}

boost::asio::awaitable<Json> account_forget(CommandContext& ctx, std::int64_t profil_id, std::string_view service) {
    PoolPtr pool = ctx.state->db;
    auto job = run_or_fail("", [pool, profil_id, service] {
        repository::forget_scrobble_account(*pool, profil_id, service);
    });
    co_await std::move(job);
    co_return nullptr;
}

// The pair the user typed, when both halves are given and neither is blank.
std::optional<cs::LastfmKeyPair> user_key_pair(const LastfmBeginArgs& args) {
    const auto& key = args.api_key;
    const auto& secret = args.api_secret;
    // One half alone counts as no pair at all: a key "abc" with a secret of two spaces gives
    // nullopt, and lastfm_begin then falls back to the built-in pair.
    if (!key || !secret) return std::nullopt;
    auto trimmed_key = helper::string::trim_optional_text(*key);
    auto trimmed_secret = helper::string::trim_optional_text(*secret);
    if (!trimmed_key || !trimmed_secret) return std::nullopt;
    return cs::LastfmKeyPair{std::move(*trimmed_key), std::move(*trimmed_secret)};
}

}  // namespace

boost::asio::awaitable<Json> scrobble_listen(CommandContext& ctx, ScrobbleListenArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    const std::int64_t listened_at = args.listened_at;
    PoolPtr pool = ctx.state->db;
    // Stays false when queueing throws, so a failed listen starts no flush and the command still
    // answers null.
    bool queued = false;
    try {
        auto queueing = on_blocking_pool([pool, profil_id, path = std::move(path), listened_at] {
            return service::scrobble::queue_listen_for_path(*pool, profil_id, path, listened_at);
        });
        queued = co_await std::move(queueing);
    } catch (...) {
        // Scrobbling never fails playback's call.
    }
    if (queued) service::scrobble::spawn_scrobble_flush(pool, profil_id);
    co_return nullptr;
}

boost::asio::awaitable<Json> scrobble_now_playing(CommandContext& ctx, ProfilIdPathArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    PoolPtr pool = ctx.state->db;
    // A failed announcement is swallowed here, so the caller gets the same null as after a
    // successful one.
    try {
        auto announcing = on_blocking_pool([pool, profil_id, path = std::move(path)] {
            service::scrobble::announce_now_playing(*pool, profil_id, path);
        });
        co_await std::move(announcing);
    } catch (...) {
    }
    co_return nullptr;
}

boost::asio::awaitable<Json> lastfm_begin(CommandContext& ctx, LastfmBeginArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::optional<cs::LastfmKeyPair> user_pair = user_key_pair(args);
    PoolPtr pool = scrobble_pool(ctx);

    // Carries everything the blocking job found back to the coroutine, which alone decides which
    // error to throw.
    struct Begun {
        std::optional<cs::LastfmKeyPair> pair;
        cs::ScrobbleEndpoints endpoints;
        cs::LastfmReply reply;
    };
    // Once the job has run, `begun.pair` may hold either pair, so the origin is recorded here.
    // lastfm_finish uses it to decide whether the pair is saved with the account.
    const bool own_key = user_pair.has_value();
    auto requesting = on_blocking_pool([pool, user_pair = std::move(user_pair)]() mutable {
        Begun begun{std::move(user_pair), cs::scrobble_endpoints(repository::stored_setting_lookup(*pool)), {}};
        if (!begun.pair) begun.pair = cs::builtin_lastfm_credentials(repository::stored_setting_lookup(*pool));
        // Without a pair no request is sent and `reply` keeps its default value, which is why the
        // pair must be tested before the reply below.
        if (begun.pair) begun.reply = cs::lastfm_call(begun.endpoints.lastfm_api, {{"method", "auth.getToken"}}, *begun.pair);
        return begun;
    });
    Begun begun = co_await std::move(requesting);
    if (!begun.pair) throw CommandError("no_key");
    if (!begun.reply.ok()) throw CommandError(cs::report_lastfm_error(*begun.reply.error));

    const json::object* object = begun.reply.value->if_object();
    const json::value* token = object ? object->if_contains("token") : nullptr;
    // A successful reply that is not an object, or has no string token, is reported like an
    // unreachable service.
    if (token == nullptr || !token->is_string())
        throw CommandError(cs::report_lastfm_error(cs::LastfmError::unreachable("jeton absent")));

    cs::PendingLastfmAuth auth{std::string(token->get_string()), begun.pair->api_key, begun.pair->api_secret, own_key};
    // Built before `auth` is moved into the pending store, since it reads the key and token from
    // it.
    std::string page = cs::lastfm_auth_page_url(begun.endpoints.lastfm_auth, auth.api_key, auth.token);
    cs::remember_pending_lastfm_auth(profil_id, std::move(auth));
    co_return json::string(page);
}

boost::asio::awaitable<Json> lastfm_finish(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    // Without a lastfm_begin still pending for this profile there is no token to exchange, so the
    // answer is "expired".
    std::optional<cs::PendingLastfmAuth> pending = cs::pending_lastfm_auth(profil_id);
    if (!pending) throw CommandError("expired");
    PoolPtr pool = ctx.state->db;

    // The job gets its own copy, because `pending` is read again after the await. The session is
    // requested with the same key pair that obtained the token.
    auto exchanging = on_blocking_pool([pool, pending = *pending] {
        const cs::ScrobbleEndpoints endpoints = cs::scrobble_endpoints(repository::stored_setting_lookup(*pool));
        return cs::lastfm_call(endpoints.lastfm_api, {{"method", "auth.getSession"}, {"token", pending.token}},
                               cs::LastfmKeyPair{pending.api_key, pending.api_secret});
    });
    const cs::LastfmReply reply = co_await std::move(exchanging);

    if (!reply.ok()) {
        const cs::LastfmError& error = *reply.error;
        // Not reachable, or not authorised yet: the page polls again.
        if (error.kind == cs::LastfmError::Kind::Unreachable || error.code == 14) co_return nullptr;
        // Any other error ends this attempt, so the entry is dropped before throwing. With code 14
        // the entry stays and the page gets null; with code 15 it is gone, the page gets
        // "expired", and so does a further call until lastfm_begin runs again.
        cs::forget_pending_lastfm_auth(profil_id);
        if (error.code == 4 || error.code == 15) throw CommandError("expired");
        throw CommandError(cs::report_lastfm_error(error));
    }
    const json::object* object = reply.value->if_object();
    const json::value* session = object ? object->if_contains("session") : nullptr;
    const json::object* fields = session ? session->if_object() : nullptr;
    const json::value* name = fields ? fields->if_contains("name") : nullptr;
    const json::value* key = fields ? fields->if_contains("key") : nullptr;
    // A reply without a string name and key saves nothing and answers null, with the pending entry
    // kept.
    if (name == nullptr || key == nullptr || !name->is_string() || !key->is_string()) co_return nullptr;

    std::string user_name(name->get_string());
    std::optional<repository::OwnKeyPair> own_pair;
    // Left empty when the built-in pair was used, so only a pair the user typed is handed over for
    // storage.
    if (pending->own_key) own_pair = repository::OwnKeyPair{pending->api_key, pending->api_secret};
    auto job = run_or_fail("", [pool, profil_id, session_key = std::string(key->get_string()), user_name, own_pair] {
        repository::save_scrobble_account(*pool, profil_id, kLastfm, session_key, user_name, own_pair);
    });
    co_await std::move(job);
    // Forgotten only after the save: if saving throws, the pending entry remains for another call.
    cs::forget_pending_lastfm_auth(profil_id);
    service::scrobble::spawn_scrobble_flush(pool, profil_id);
    co_return json::string(user_name);
}

Json lastfm_cancel(CommandContext& ctx, ProfilIdArgs args) {
    cs::forget_pending_lastfm_auth(args.profil_id);
    return nullptr;
}

boost::asio::awaitable<Json> lastfm_status(CommandContext& ctx, ProfilIdArgs args) {
    return account_status(ctx, args.profil_id, kLastfm);
}
boost::asio::awaitable<Json> lastfm_set_now_playing(CommandContext& ctx, ProfilIdOnArgs args) {
    return account_switch(ctx, args, kLastfm);
}
boost::asio::awaitable<Json> lastfm_disconnect(CommandContext& ctx, ProfilIdArgs args) {
    return account_forget(ctx, args.profil_id, kLastfm);
}

Json lastfm_has_builtin_key(CommandContext& ctx) {
    // One indexed settings read; the command is synchronous by contract.
    return cs::builtin_lastfm_credentials(repository::stored_setting_lookup(*scrobble_pool(ctx))).has_value();
}

boost::asio::awaitable<Json> listenbrainz_connect(CommandContext& ctx, ProfilIdTokenArgs args) {
    const std::int64_t profil_id = args.profil_id;
    // Trimmed once, so the text that is checked is exactly the text that is stored.
    const std::string token(helper::string::trim_white_space(args.token));
    PoolPtr pool = ctx.state->db;

    auto checking = on_blocking_pool([pool, token] {
        return cs::listenbrainz_validate_token(cs::scrobble_endpoints(repository::stored_setting_lookup(*pool)).listenbrainz_api, token);
    });
    const cs::TokenCheck check = co_await std::move(checking);
    // Only a valid token gets past this switch; the three other kinds throw before anything is
    // saved.
    switch (check.kind) {
        case cs::TokenCheck::Kind::Unreachable: throw CommandError("unreachable");
        case cs::TokenCheck::Kind::TokenRefused: throw CommandError("token_refused");
        case cs::TokenCheck::Kind::TokenWithoutName: throw CommandError("no_account");
        case cs::TokenCheck::Kind::TokenValid: break;
    }
    // For a valid token `check.text` holds the user name, which is both stored and returned. No
    // key pair goes with a ListenBrainz account, hence the nullopt.
    auto job = run_or_fail("", [pool, profil_id, token, user_name = check.text] {
        repository::save_scrobble_account(*pool, profil_id, kListenbrainz, token, user_name, std::nullopt);
    });
    co_await std::move(job);
    service::scrobble::spawn_scrobble_flush(pool, profil_id);
    co_return json::string(check.text);
}

boost::asio::awaitable<Json> listenbrainz_status(CommandContext& ctx, ProfilIdArgs args) {
    return account_status(ctx, args.profil_id, kListenbrainz);
}
boost::asio::awaitable<Json> listenbrainz_set_now_playing(CommandContext& ctx, ProfilIdOnArgs args) {
    return account_switch(ctx, args, kListenbrainz);
}
boost::asio::awaitable<Json> listenbrainz_disconnect(CommandContext& ctx, ProfilIdArgs args) {
    return account_forget(ctx, args.profil_id, kListenbrainz);
}

}  // namespace tavrelo::commands::online
