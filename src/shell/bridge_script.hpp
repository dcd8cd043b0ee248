#pragma once
// The page's side of the command bridge: the text of bridge.js, compiled in
// by the build, with the placeholders @KEY@ (the per-launch key) and
// @HANDLER@ (the message handler's name) for the shell to fill in.

#include <string_view>

namespace tavrelo::shell {

std::string_view bridge_script_template() noexcept;

}  // namespace tavrelo::shell
