#pragma once
// The hand-over from a later start of the program: the running instance
// reads the new start's launch commands and acts on them — "quit" ends the
// program, "show" (or no command at all) brings the windows back, any other
// command goes to the page as the event "cli-command".

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::shell {

// The window operations the hand-over needs. A failed operation answers its
// error text; an empty text is success.
class HandoverWindow {
public:
    virtual ~HandoverWindow() = default;
    virtual std::string label() const = 0;
    virtual std::optional<bool> is_minimized() const = 0;  // none: the question failed
    virtual std::optional<bool> is_visible() const = 0;
    virtual std::string unminimize() = 0;
    virtual std::string show() = 0;
    virtual std::string set_always_on_top(bool on) = 0;
    virtual std::string set_focus() = 0;
    virtual std::string request_attention() = 0;
};

// What the hand-over asks of the shell. Every call comes on the main thread.
class HandoverShell {
public:
    virtual ~HandoverShell() = default;
    virtual std::vector<HandoverWindow*> windows() = 0;
    virtual void exit(int code) = 0;
    // The event "cli-command" with one command text as its JSON string payload.
    virtual void emit_cli_command(std::string_view command) = 0;
    // Holds the main thread (and with it the event loop) for `ms` milliseconds.
    virtual void sleep_ms(int ms) = 0;
};

// Called once per later start, on the main thread, with that start's
// argument list (program path first) and working folder (not used). Its
// progress lines go to `out` (standard output in the program).
void on_second_instance(HandoverShell& shell, std::span<const std::string> argv, std::string_view cwd,
                        std::ostream& out);

}  // namespace tavrelo::shell
