/*
 * Turns a later start's arguments into actions on the running instance. The parsed commands are
 * checked for quit first, then passed to the page in order, and the windows come back last. Each
 * window step writes its outcome to the output stream, and a failed step does not stop the next.
 */
#include "shell/second_instance.hpp"

#include <algorithm>
#include <ostream>

#include "core/launch_args/launch_args.hpp"

namespace tavrelo::shell {

namespace {

using core::launch_args::LaunchCommand;

void report(std::ostream& out, std::string_view what, const std::string& error) {
    if (error.empty())
        out << "   ✓ " << what << " OK\n";
    else
        out << "   ✗ " << what << " ERR: " << error << "\n";
}

void bring_back(HandoverShell& shell, std::ostream& out) {
    std::vector<HandoverWindow*> windows = shell.windows();
    out << "   Windows trouvées : " << windows.size() << "\n";
    for (HandoverWindow* window : windows) {
        // A failed query counts as not minimized and not visible, so the window is still shown but
        // not unminimized.
        bool minimized = window->is_minimized().value_or(false);
        bool visible = window->is_visible().value_or(false);
        out << "   → '" << window->label() << "': minimized=" << (minimized ? "true" : "false")
            << ", visible=" << (visible ? "true" : "false") << "\n";
        if (minimized) report(out, "unminimize", window->unminimize());
        if (!visible) report(out, "show", window->show());
        (void)window->set_always_on_top(true);
        out.flush();
        // The window stays on top through this pause and the focus request. The event loop is held
        // meanwhile, so three windows block it for at least 300 ms.
        shell.sleep_ms(100);
        report(out, "set_focus", window->set_focus());
        (void)window->set_always_on_top(false);
        (void)window->request_attention();
    }
}

}  // namespace

void on_second_instance(HandoverShell& shell, std::span<const std::string> argv, std::string_view cwd,
                        std::ostream& out) {
    (void)cwd;
    out << "📌 Single-instance callback fired\n";
    out.flush();
    std::vector<LaunchCommand> commands = core::launch_args::parse_argument_list(argv);
    auto has = [&](LaunchCommand c) { return std::find(commands.begin(), commands.end(), c) != commands.end(); };
    // Quit wins over everything else given: no command reaches the page and no window is raised.
    if (has(LaunchCommand::Quit)) {
        shell.exit(0);
        return;
    }
    bool other_than_show = false;
    for (LaunchCommand command : commands) {
        if (command == LaunchCommand::Show) continue;
        other_than_show = true;
        shell.emit_cli_command(core::launch_args::to_text(command));
    }
    // An empty command list leaves other_than_show false and so raises the windows; show plus
    // another command does both.
    if (has(LaunchCommand::Show) || !other_than_show) bring_back(shell, out);
    out.flush();
}

}  // namespace tavrelo::shell
