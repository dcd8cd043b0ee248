#include "commands/app/window_command.hpp"

#include <limits>

#include "core/window_geometry/window_geometry.hpp"
#include "platform/window/window_control.hpp"

namespace tavrelo::commands::app {

namespace {

std::optional<int> opt_int32(const CommandArgs& args, std::string_view key) {
    std::optional<std::int64_t> v = args.opt_int64(key);
    if (!v) return std::nullopt;
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        args.fail(key, "invalid value: integer `" + std::to_string(*v) + "`, expected i32");
    return static_cast<int>(*v);
}

}  // namespace

Json set_compact_mode(CommandContext& ctx) {
    core::window_geometry::set_compact_mode(ctx.args.boolean("active"));
    return nullptr;
}

Json set_compact_window_size(CommandContext& ctx) {
    std::optional<int> width = opt_int32(ctx.args, "width");
    std::optional<int> height = opt_int32(ctx.args, "height");
    if (auto* window = platform::window::window_control()) window->apply_compact_window_size(width, height);
    return nullptr;
}

}  // namespace tavrelo::commands::app
