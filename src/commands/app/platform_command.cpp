/*
 * Fills small records from platform queries and answers them as JSON; nothing here touches the
 * database. The two reads work on the calling thread, while the portal command reports its refusal
 * through an awaited job.
 */
#include "commands/app/platform_command.hpp"

#include <boost/json.hpp>

#include <stdexcept>

#include "commands/blocking_read.hpp"
#include "entity/status_payload.hpp"
#include "helper/task/runtime.hpp"
#include "platform/package_owner.hpp"
#include "platform/system_info.hpp"

namespace tavrelo::commands::app {

Json get_platform_features(CommandContext&) {
    entity::PlatformFeatures features;
    features.flatpak = platform::is_flatpak().has_value();
    features.exclusive = true;
    features.system_package = platform::this_program_owned_by_package_manager();
    return entity::record::to_json(features);
}

Json get_light_effects_auto(CommandContext&) {
    const unsigned n = platform::logical_processors();
    entity::LightEffectsAuto out;
    // With 2 processors the page gets light effects and the reason "2 CPU cores"; with 3 the
    // record keeps its defaults.
    if (n <= 2) {
        out.light = true;
        out.reason = std::to_string(n) + " CPU cores";
    }
    return entity::record::to_json(out);
}

boost::asio::awaitable<Json> set_autostart_portal(CommandContext& ctx, EnabledArgs args) {
    (void)args.enabled;
    // The return type is spelled out because a body that just throws would otherwise be deduced as
    // void.
    auto job = []() -> bool { throw std::runtime_error("portail Background : Linux seulement"); };
    auto running = run_or_fail("", std::move(job));
    co_await std::move(running);
    co_return nullptr;
}

}  // namespace tavrelo::commands::app
