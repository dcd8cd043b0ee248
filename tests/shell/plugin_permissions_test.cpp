// The plug-in permissions: the manifests, the main window's resolved table,
// and the decision on each call the page makes, with the opener's path and
// URL scopes checked against real folders.

#include "shell/plugin_permissions.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/test_support.hpp"

namespace tavrelo::shell {
namespace {

namespace fs = std::filesystem;

// Checks three layers that build on each other: plugin_manifests holds the permissions of each
// plug-in, main_window_permissions is the table of commands granted to the window, and
// plugin_call_refusal decides one call against that table. The decision is an optional text, where
// no value means allowed and a value is the refusal shown to the page. Opener calls are also
// checked against scopes, and the folders for the path scope are passed in by the caller, so the
// tests can build them in a temporary folder.
TEST(PluginManifests, EveryPluginHasItsPermissions) {
    const ManifestMap& m = plugin_manifests();
    const std::pair<const char*, std::size_t> counts[] = {
        {"autostart", 6},     {"core", 0},         {"core:app", 32},    {"core:event", 8},  {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},   {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36},
        {"core:window", 158}, {"dialog", 10},      {"notification", 34}, {"opener", 7},     {"process", 4},
        {"updater", 8},       {"window-state", 6},
    };
    // Together with the lookups below, the equal size makes the two sets match exactly: a plug-in
    // that is added or dropped fails here.
    ASSERT_EQ(m.size(), std::size(counts));
    for (const auto& [name, n] : counts) {
        ASSERT_TRUE(m.contains(name)) << name;
        EXPECT_EQ(m.at(name).permissions.size(), n) << name;
    }
    EXPECT_EQ(m.at("core").default_set.size(), 9u);
    EXPECT_EQ(m.at("core:window").default_set.size(), 28u);
    // Questions are shown by the message command; there is no "ask" command.
    EXPECT_EQ(m.at("dialog").permissions.at("allow-ask").commands_allowed, std::vector<std::string>{"message"});
    EXPECT_EQ(m.at("dialog").permissions.at("deny-confirm").commands_denied, std::vector<std::string>{"message"});
    const Permission& urls = m.at("opener").permissions.at("allow-default-urls");
    // This permission allows no command of its own and only carries scope entries. Index 2 below
    // also pins their order.
    EXPECT_TRUE(urls.commands_allowed.empty());
    ASSERT_EQ(urls.scope.allow.size(), 4u);
    EXPECT_EQ(urls.scope.allow[2], (ScopeValue{ScopeValue::Kind::url, "http://*"}));
    EXPECT_FALSE(m.at("opener").permissions.contains("deny-default-urls"));
}

TEST(MainWindowPermissions, ResolvesToTheGrantedCommands) {
    const PermissionTable& t = main_window_permissions();
    EXPECT_EQ(t.allowed.size(), 139u);
    EXPECT_TRUE(t.denied.empty());
    EXPECT_FALSE(t.app_commands_checked);
    std::size_t window_keys = 0;
    for (const auto& [key, records] : t.allowed) {
        // Adds 1 for a key with this prefix and 0 otherwise. The bar is part of the prefix, so a
        // plugin:window-state key would not be counted.
        window_keys += key.starts_with("plugin:window|");
        for (const ResolvedCommand& r : records) {
            EXPECT_EQ(r.windows, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(r.local) << key;
            // The equality works both ways: it fails if open_path loses its scope and also if
            // another command gains one.
            EXPECT_EQ(r.scope_id.has_value(), key == "plugin:opener|open_path") << key;
        }
    }
    EXPECT_EQ(window_keys, 43u);
    // The numbers count records per key, not commands. Several permissions can name the same
    // command, as allow-ask names message, so one key can hold more than one record.
    const std::pair<const char*, std::size_t> records[] = {
        {"plugin:dialog|message", 4},    {"plugin:dialog|open", 2},       {"plugin:dialog|save", 2},
        {"plugin:window|inner_size", 2}, {"plugin:window|is_maximized", 2}, {"plugin:window|minimize", 1},
        {"plugin:app|version", 2},       {"plugin:app|shell_version", 2}, {"plugin:event|listen", 2},
        {"plugin:resources|close", 2},   {"plugin:menu|popup", 1},        {"plugin:notification|notify", 2},
        {"plugin:notification|show", 1}, {"plugin:opener|open_path", 1},  {"plugin:updater|install", 1},
        {"plugin:webview|webview_size", 1},
    };
    for (const auto& [key, n] : records) {
        ASSERT_TRUE(t.allowed.contains(key)) << key;
        EXPECT_EQ(t.allowed.at(key).size(), n) << key;
    }
    ASSERT_EQ(t.command_scopes.size(), 1u);
    // The only command scope is stored under id 1, not 0, and at() throws if that numbering
    // changes.
    const Scope& folders = t.command_scopes.at(1);
    ASSERT_EQ(folders.allow.size(), 4u);
    EXPECT_EQ(folders.allow[1].pattern, "$APPDATA/**");
    EXPECT_EQ(folders.allow[3].pattern, "$HOME/**");
    ASSERT_TRUE(t.global_scopes.contains("opener"));
    // These entries apply to the opener plug-in as a whole, whereas the folder patterns above sit
    // in a command scope that a record refers to by its id.
    EXPECT_EQ(t.global_scopes.at("opener").allow.size(), 4u);
}

TEST(MainWindowPermissions, DecidesEachCall) {
    const PermissionTable& t = main_window_permissions();
    // The folders stay empty because none of the calls below carries a path.
    const ScopeFolders none;
    struct Case {
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|start_dragging", true},
        {"plugin:window|set_always_on_top", true},
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|set_decorations", false},
        {"plugin:window|set_title", false},
        {"plugin:window|create", false},
        {"plugin:window|set_skip_taskbar", false},
        {"plugin:window-state|save_window_state", false},
        {"plugin:app|exit", false},
        {"plugin:app|app_hide", false},
        {"plugin:webview|create_webview_window", false},
        {"plugin:event|listen", true},
        {"plugin:autostart|enable", true},
        {"plugin:dialog|message", true},
        {"plugin:process|restart", true},
        {"plugin:path|resolve_directory", true},
        {"plugin:nosuch|thing", false},
        {"plugin:window", false},
        {"plugin:window|", false},
        {"plugin:Window|minimize", false},
        {"get_all_settings", false},  // never reaches the table: the shell does not ask it
    };
    for (const Case& c : cases) {
        // The call leaves window and local at their defaults, which have to agree with the "main"
        // and local of the records for any case to be allowed. Keys match exactly, including case:
        // plugin:Window|minimize is refused although plugin:window|minimize is in the table.
        std::optional<std::string> refusal = plugin_call_refusal(t, {.key = c.key}, none);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key;
        if (refusal) EXPECT_EQ(*refusal, std::string(c.key) + " not allowed");
    }
    // Another window, or a page that is not ours, holds no record.
    EXPECT_TRUE(plugin_call_refusal(t, {.key = "plugin:window|minimize", .window = "other"}, none));
    EXPECT_TRUE(plugin_call_refusal(t, {.key = "plugin:window|minimize", .local = false}, none));
}

TEST(MainWindowPermissions, OpenPathOnlyInsideTheDataAndHomeFolders) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path data = tmp / "data" / "io.tavrelo.desktop-player";
    const fs::path outside = tmp / "elsewhere";
    for (const fs::path& d : {home / "Music", data / "covers", outside, tmp / "home2"}) fs::create_directories(d);
    std::ofstream(home / "Music" / "a b.flac") << "x";
    std::ofstream(data / "covers" / "1.jpg") << "x";
    std::ofstream(outside / "secret") << "x";
    // The links lead both ways. Those that leave home have to be refused and the one that enters
    // it from outside accepted, because the decision follows the resolved target and not the
    // folder in which the link lies.
    fs::create_directory_symlink(outside, home / "link-out");
    fs::create_symlink(outside / "secret", home / "Music" / "file-out");
    fs::create_directory_symlink(home / "Music", outside / "link-in");
    // The pipe lies inside home and is refused all the same: being below a scope folder is not
    // enough, and the accepted cases are folders and regular files only.
    ASSERT_EQ(mkfifo((home / "pipe").c_str(), 0600), 0);
    // The members are set by position, data folder first and home second. Swapping them would let
    // $APPDATA stand for the home folder.
    const ScopeFolders folders{data, home};
    const PermissionTable& t = main_window_permissions();

    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {home.string(), true},
        {(home / "Music").string(), true},
        {(home / "Music" / "a b.flac").string(), true},
        {data.string(), true},
        {(data / "covers" / "1.jpg").string(), true},
        {(outside / "link-in").string(), true},  // resolves below home
        {outside.string(), false},
        {(outside / "secret").string(), false},
        {(tmp / "home2").string(), false},  // the home folder's name is only a prefix of it
        {tmp.path().string(), false},
        {(home / "link-out").string(), false},
        {(home / "Music" / "file-out").string(), false},
        {(home / "Music" / ".." / ".." / "elsewhere").string(), false},
        {(home / "pipe").string(), false},
        {(home / "missing").string(), false},
        {"/dev/null", false},
        {"Music", false},
        {"", false},
        {home.string() + "/" + std::string(64 * 1024, 'a'), false},
    };
    // The longest case adds 64 * 1024 = 65536 letters to home, far beyond the 4096 bytes Linux
    // takes for a path. It cannot be resolved, and a path that cannot be resolved has to count as
    // refused. The failure message cuts the path to 200 characters for the same case.
    for (const Case& c : cases) {
        std::optional<std::string> refusal =
            plugin_call_refusal(t, {.key = "plugin:opener|open_path", .path = c.path}, folders);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.path.substr(0, 200);
        if (refusal) EXPECT_TRUE(refusal->starts_with("path not allowed on the configured scope: ")) << *refusal;
    }
    EXPECT_TRUE(plugin_call_refusal(t, {.key = "plugin:opener|open_path"}, folders));  // no path at all
    // What is opened is the real path, not the text the page sent.
    fs::path real;
    const std::string via_link = (outside / "link-in" / "a b.flac").string();
    // real is filled by the call, so it means something only after an allowed one; the assertion
    // stops the test before it is read otherwise. Here elsewhere/link-in/a b.flac becomes
    // home/Music/a b.flac.
    ASSERT_FALSE(plugin_call_refusal(t, {.key = "plugin:opener|open_path", .path = via_link}, folders, &real));
    // The expected side is made canonical too, since the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(real, fs::canonical(home / "Music" / "a b.flac"));
    // Without a home folder only the data folder remains.
    EXPECT_TRUE(plugin_call_refusal(t, {.key = "plugin:opener|open_path", .path = home.string()}, {data, {}}));
}

TEST(MainWindowPermissions, OpenUrlOnlyForMailPhoneAndWebLinks) {
    const PermissionTable& t = main_window_permissions();
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"mailto:contact@example.org", true},
        {"tel:+33123456789", true},
        {"https://example.org/page?q=1", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://Example.org/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"ftp://example.org/", false},
        {"data:text/html,<b>x</b>", false},
        {"http://", false},
        {"https:example.org", false},
        {"//example.org/", false},
        {"example.org", false},
        {"https://exa mple.org/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::optional<std::string> refusal = plugin_call_refusal(t, {.key = "plugin:opener|open_url", .url = c.url}, {});
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.url;
    }
}

TEST(PluginPermissions, UnknownGrantIsAFaultOfTheProgram) {
    // An unknown permission of a known plug-in and an unknown plug-in both throw, so a misspelt
    // grant cannot quietly resolve to nothing.
    EXPECT_THROW(resolve_permissions(plugin_manifests(), {{"dialog:allow-everything", std::nullopt}}),
                 std::invalid_argument);
    EXPECT_THROW(resolve_permissions(plugin_manifests(), {{"nosuch:default", std::nullopt}}), std::invalid_argument);
}

}  // namespace
}  // namespace tavrelo::shell
