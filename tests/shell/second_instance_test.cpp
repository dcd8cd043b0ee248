// The hand-over from a later start, against a recording shell: which
// commands become events, when the window is brought back, and the lines on
// standard output.

#include "shell/second_instance.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tavrelo::shell {
namespace {

// Actions append their name to the log and leave the window's state alone: after "unminimize" or
// "show" the two state fields still hold what the test set. State queries are not logged.
struct FakeWindow : HandoverWindow {
    // An empty optional stands for a state that could not be read, which is distinct from false.
    std::optional<bool> minimized = false;
    std::optional<bool> visible = true;
    std::string focus_error;
    // Borrowed, not owned. It must be set before any action runs, since note() dereferences it
    // unchecked.
    std::vector<std::string>* log = nullptr;

    std::string label() const override { return "main"; }
    std::optional<bool> is_minimized() const override { return minimized; }
    std::optional<bool> is_visible() const override { return visible; }
    std::string unminimize() override { return note("unminimize"); }
    std::string show() override { return note("show"); }
    std::string set_always_on_top(bool on) override { return note(on ? "top" : "untop"); }
    // The attempt is logged even when focus_error makes it fail; an empty string means success.
    std::string set_focus() override {
        note("focus");
        return focus_error;
    }
    std::string request_attention() override { return note("attention"); }
    std::string note(std::string what) {
        log->push_back(std::move(what));
        return {};
    }
};

// Its own calls and the window's go into one log, so a test can check the order across both. The
// window points at this object's log, so a copy would still write to the original's.
struct FakeShell : HandoverShell {
    std::vector<std::string> log;
    FakeWindow window;
    FakeShell() { window.log = &log; }
    std::vector<HandoverWindow*> windows() override { return {&window}; }
    void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
    void emit_cli_command(std::string_view c) override { log.push_back("event " + std::string(c)); }
    void sleep_ms(int ms) override { log.push_back("sleep " + std::to_string(ms)); }
};

using Log = std::vector<std::string>;
// Focus is taken while the window is on top, after the pause, and on-top is dropped again before
// attention is requested.
const Log kBringBack{"top", "sleep 100", "focus", "untop", "attention"};

Log with_bring_back(Log before) {
    before.insert(before.end(), kBringBack.begin(), kBringBack.end());
    return before;
}

TEST(SecondInstance, LaunchCommandsBecomeEventsQuitOrTheWindowBroughtBack) {
    struct Case {
        std::vector<std::string> args;
        Log expected;
    };
    // Repeats collapse to the first occurrence: "/PlayPause" and "-toggle" give a single toggle,
    // and play, pause, play gives play, pause. A quit word discards the other commands, even one
    // before it. With no recognised word the window is brought back.
    const Case cases[] = {
        {{}, kBringBack},
        {{"--next"}, {"event next"}},
        {{"--next", "--show"}, with_bring_back({"event next"})},
        {{"/PlayPause", "-toggle"}, {"event toggle"}},
        {{"--play", "--pause", "--play"}, {"event play", "event pause"}},
        {{"--exit", "--show"}, {"exit 0"}},
        {{"--play", "--quit"}, {"exit 0"}},
        {{"--unknown"}, kBringBack},
        {{"--show"}, kBringBack},
        {{"\xff\xfe", "--", "-", "/", "---next", "--nex"}, kBringBack},
    };
    for (const Case& c : cases) {
        FakeShell shell;
        std::vector<std::string> argv{"/usr/bin/tavrelo"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out;
        on_second_instance(shell, argv, "/tmp", out);
        // The whole log is compared, so an extra, missing or reordered call fails the case.
        EXPECT_EQ(shell.log, c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_TRUE(out.str().starts_with("📌 Single-instance callback fired\n"));
    }
}

TEST(SecondInstance, AHiddenMinimisedWindowIsRestoredAndEveryStepReported) {
    FakeShell shell;
    shell.window.minimized = true;
    shell.window.visible = false;
    shell.window.focus_error = "no focus";
    std::ostringstream out;
    std::vector<std::string> argv{"tavrelo"};
    on_second_instance(shell, argv, "", out);
    // The failed focus does not cut the sequence short: "untop" and "attention" still follow it.
    EXPECT_EQ(shell.log, with_bring_back({"unminimize", "show"}));
    EXPECT_EQ(out.str(),
              "📌 Single-instance callback fired\n"
              "   Windows trouvées : 1\n"
              "   → 'main': minimized=true, visible=false\n"
              "   ✓ unminimize OK\n"
              "   ✓ show OK\n"
              "   ✗ set_focus ERR: no focus\n");
}

TEST(SecondInstance, AWindowWhoseStateCannotBeReadIsShown) {
    FakeShell shell;
    // Only the unreadable visibility leads to an action: the log has "show" but no "unminimize",
    // while both states print as false.
    shell.window.minimized = std::nullopt;
    shell.window.visible = std::nullopt;
    std::ostringstream out;
    std::vector<std::string> argv{"tavrelo", "--show"};
    on_second_instance(shell, argv, "", out);
    EXPECT_EQ(shell.log, with_bring_back({"show"}));
    EXPECT_NE(out.str().find("   → 'main': minimized=false, visible=false\n"), std::string::npos);
}

TEST(SingleInstance, TheGuardUsesTheFlatpakIdWhenItIsAValidId) {
    // nullptr means the variable is unset, as opposed to set but empty. "single" falls back
    // because an application id needs at least two dot-separated parts.
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "io.tavrelo.desktop-player"},
        {"", "io.tavrelo.desktop-player"},
        {"org.example.Tavrelo", "org.example.Tavrelo"},
        {"not an id", "io.tavrelo.desktop-player"},
        {"single", "io.tavrelo.desktop-player"},
    };
    for (const auto& [value, expected] : cases) {
        if (value)
            setenv("FLATPAK_ID", value, 1);
        else
            unsetenv("FLATPAK_ID");
        EXPECT_EQ(single_instance_id(), expected) << (value ? value : "(unset)");
    }
    // The environment belongs to the whole process, so the last case's value would otherwise reach
    // later tests.
    unsetenv("FLATPAK_ID");
}

}  // namespace
}  // namespace tavrelo::shell
