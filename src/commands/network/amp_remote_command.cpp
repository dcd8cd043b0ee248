/*
 * Connects the page to the amplifier session kept in `core::amp_remote`. The shared flag
 * `AMP_REMOTE_ENABLED` gates selection and search, and the chosen amplifier is stored as JSON text
 * in the settings before a session is started for it. Status and selection answer with the
 * session's current view, written as raw JSON, and remote-control commands are queued for the
 * session, with refusals turned into messages for the user.
 */
#include "commands/network/amp_remote_command.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <type_traits>
#include <variant>

#include "commands/blocking_read.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/discovery.hpp"
#include "core/amp_remote/session.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"
#include "repository/settings_repository.hpp"
#include "service/amp_remote/amp_restore.hpp"

namespace tavrelo::commands::network {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::network::amp_remote_command";
// The time given to one search; the command's answer waits for it.
constexpr auto kAmpSearchTime = std::chrono::seconds(2);

using core::amp_remote::AMP_REMOTE_ENABLED;

// An `id` goes on the wire inside one command line ("SI" + id + CR): a CR,
// LF or NUL in it would start a second command the user never chose.
bool amp_id_breaks_line(const std::string& text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; }

// The view in the record's own text form (whole reals as "98.0"), or null.
std::string amp_view_text() {
    // The snapshot is a pair of which the view is the first part. Without a snapshot the text is
    // the JSON literal null, so `raw_answer` holds valid JSON either way.
    auto snapshot = core::amp_remote::amp_view_snapshot();
    return snapshot ? entity::record::to_json_text(snapshot->first) : std::string("null");
}

}  // namespace

boost::asio::awaitable<Json> set_amp_remote_enabled(CommandContext& ctx, EnabledArgs args) {
    const bool enabled = args.enabled;
    // Set before the restore or the stop, so that a selection or search arriving meanwhile already
    // sees the new state.
    AMP_REMOTE_ENABLED.store(enabled);
    // Switching off starts a session for no amplifier, which ends the current one. The stored
    // selection is not touched here, so switching on again can restore it.
    if (enabled)
        co_await service::amp_remote::restore_selected_amp(ctx.state->db);
    else
        core::amp_remote::start_amp_session(std::nullopt);
    co_return nullptr;
}

boost::asio::awaitable<Json> amp_remote_select(CommandContext& ctx, AmpSelectArgs args) {
    std::optional<entity::Amp> amp = std::move(args.amp);
    // A null `amp` passes this test, so deselecting works while the remote is off.
    if (amp && !AMP_REMOTE_ENABLED.load()) throw CommandError("télécommande désactivée dans les réglages");
    // Checked before anything is stored: a refused address leaves both the setting and the running
    // session as they were.
    if (amp && !platform::net::parse_dotted(amp->ip))
        ctx.args.fail("amp", "invalid value: `ip` must be a dotted IPv4 address");
    // Deselecting overwrites the setting with an empty text; the setting is not deleted.
    std::string value = amp ? entity::record::to_json_text(*amp) : std::string();
    auto pool = ctx.state->db;
    auto storing = run_or_fail("", [pool, value] {
        repository::upsert_setting(*pool, helper::settings::keys::kAmpRemoteDevice, value);
    });
    // The session changes after the write has succeeded. If the write fails, the error leaves from
    // here and the current session goes on.
    co_await std::move(storing);
    core::amp_remote::start_amp_session(amp);
    ctx.raw_answer = amp_view_text();
    co_return nullptr;
}

boost::asio::awaitable<Json> amp_remote_discover(CommandContext&) {
    // While the remote is off the answer comes at once, without the two seconds of searching.
    if (!AMP_REMOTE_ENABLED.load()) co_return boost::json::array();
    std::vector<entity::Amp> found = co_await core::amp_remote::discover_amplifiers(kAmpSearchTime);
    LOG_INFO(kTarget, "🎛️  {} ampli(s) pilotable(s) trouvé(s)", found.size());
    co_return entity::record::to_json(found);
}

Json amp_remote_status(CommandContext& ctx) {
    ctx.raw_answer = amp_view_text();
    return nullptr;
}

Json amp_remote_send(CommandContext& ctx, AmpSendArgs args) {
    auto command = std::move(args.command);
    // The visitor is compiled for each kind of command, and `requires` applies the check just to
    // those that have an `id`. It must run before the command is moved into the queue below.
    std::visit(
        [&](const auto& c) {
            if constexpr (requires { c.id; })
                if (amp_id_breaks_line(c.id))
                    ctx.args.fail("command", "invalid value: `id` must not hold a carriage return, line feed or NUL");
        },
        command);
    using core::amp_remote::AmpSendOutcome;
    auto result = core::amp_remote::send_amp_command(std::move(command));
    // `queued` says that the session took the command, not that the amplifier has carried it out.
    // The other outcomes become errors, two of them with the amplifier's name.
    switch (result.outcome) {
        case AmpSendOutcome::queued: return nullptr;
        case AmpSendOutcome::no_session: throw CommandError("aucun ampli piloté");
        case AmpSendOutcome::not_connected: throw CommandError(result.amp_name + " injoignable");
        case AmpSendOutcome::backlog: throw CommandError(result.amp_name + " ne suit plus : trop de commandes en attente");
        case AmpSendOutcome::stopped: throw CommandError("télécommande arrêtée");
    }
    return nullptr;
}

Json amp_remote_cover(CommandContext&) {
    if (auto url = core::amp_remote::current_amp_cover_url()) return boost::json::string(*url);
    return nullptr;
}

}  // namespace tavrelo::commands::network
