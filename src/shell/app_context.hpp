#pragma once
// The application context: the one compiled-in record the window shell is
// built from — who the product is, the main window, how the page is
// protected (content-security policy, the local files the page may load),
// the icons and the asset table. Every value is fixed when the program is
// built; nothing is read from a file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "shell/plugin_permissions.hpp"

namespace tavrelo::shell {

// The page's own URL scheme, and the one of local files ("asset-file URLs").
inline constexpr std::string_view kAppScheme = "tavrelo";
inline constexpr std::string_view kFileScheme = "asset";
// Where the page lives: kAppScheme + "://" + kAppHost + "/".
inline constexpr std::string_view kAppHost = "localhost";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Tavrelo";
    int width = 1280;
    int height = 900;
    bool decorations = false;
    std::array<std::uint8_t, 4> background{11, 13, 12, 255};  // #0B0D0C, opaque
    bool resizable = true;
    bool visible = true;
    bool focus = true;
};

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct DefaultIcon {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4, rows top down
};

// How the updater finds and checks releases: the endpoints (with the
// "{{target}}", "{{arch}}" and "{{current_version}}" placeholders) and the
// minisign public key in standard Base64. Built-in defaults; the user's
// configuration file may name others.
struct UpdaterContext {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct AppContext {
    std::string product_name;
    std::string version;
    SemVer package_version;
    std::string identifier;
    std::string description;
    WindowConfig window;
    CspPolicy csp;
    std::vector<std::string> asset_scope_allowed;  // "$APPDATA/**", "$LIBRARIES/**": see asset_scope.hpp
    std::string dev_url;                           // never loaded by the built program
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    const AssetTable* assets = nullptr;
    std::optional<DefaultIcon> default_icon;  // absent when the PNG does not load
    // What the page may call of the plug-ins; the back end's own commands
    // are never checked.
    const ManifestMap* plugin_manifests = nullptr;
    const PermissionTable* permissions = nullptr;
    UpdaterContext updater;
};

// Parses "major.minor.patch" (no pre-release or build part); throws
// std::invalid_argument otherwise.
SemVer parse_semver(std::string_view text);

// Builds the context in its fixed order. Throws on a constant that does not
// parse (a fault of the build).
AppContext build_context(const AssetTable& table);

using ContextBuilder = AppContext (*)(const AssetTable&);

// Runs `builder` on a new thread with an 8 MiB stack and waits for it. A
// thread that cannot be started is a panic ("unable to create thread with
// 8MiB stack: " + the system error); a builder that throws ends the process
// with exit code 101 after one line on standard error.
AppContext spawn_context_thread(const AssetTable& table, ContextBuilder builder = build_context);

inline constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;

}  // namespace tavrelo::shell
