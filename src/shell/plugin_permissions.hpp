#pragma once
// Which operations of the shell's plug-ins the page may call. Every plug-in
// the program links has a manifest: its named permissions ("allow-center",
// "deny-center", …) and its default set. The main window's grants, expanded
// through the manifests, give the permission table the bridge consults on
// every "plugin:<name>|<operation>" call. The back end's own commands are
// never in the table and never checked. All of it is fixed program data,
// built once with the application context and never changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::shell {

// One member of a scope: a path pattern ("$HOME/**") or a URL pattern ("https://*").
struct ScopeValue {
    enum class Kind : std::uint8_t { path, url };
    Kind kind = Kind::path;
    std::string pattern;

    bool operator==(const ScopeValue&) const = default;
};

struct Scope {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    Scope scope;
};

struct PermissionManifest {
    // The "default" set: permission identifiers, local to the plug-in
    // ("allow-enable") or naming another manifest's set ("core:path:default").
    std::vector<std::string> default_set;
    std::map<std::string, Permission> permissions;
};

// Plug-in name ("autostart", "core:window", …) → manifest, ordered by name.
using ManifestMap = std::map<std::string, PermissionManifest>;

// The manifests of the 17 plug-ins the program links (the "core" entry only
// gathers the nine core defaults).
const ManifestMap& plugin_manifests();

struct ResolvedCommand {
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string> windows{"main"};
    std::vector<std::string> webviews;
    bool local = true;  // the page served from the application's own assets

    bool operator==(const ResolvedCommand&) const = default;
};

struct PermissionTable {
    // "plugin:window|minimize" → one record per grant of the command.
    std::map<std::string, std::vector<ResolvedCommand>> allowed;
    std::map<std::string, std::vector<ResolvedCommand>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plug-in name → scope
    bool app_commands_checked = false;           // the back end's commands pass unchecked
};

// A grant of the main window: a permission or a set, with an optional scope
// of its own (which becomes a command scope).
struct Grant {
    std::string identifier;  // "core:default", "dialog:allow-ask", "core:window:allow-center"
    std::optional<Scope> scope;
};

// What the main window is granted.
const std::vector<Grant>& main_window_grants();

// Expands grants through the manifests. Throws std::invalid_argument for a
// name no manifest defines (a fault of the program's own data).
PermissionTable resolve_permissions(const ManifestMap& manifests, const std::vector<Grant>& grants);

// The main window's table, resolved once.
const PermissionTable& main_window_permissions();

// The folders the "$APPDATA" and "$HOME" variables of path patterns stand for.
struct ScopeFolders {
    std::filesystem::path app_data;
    std::filesystem::path home;
};

// The user's folders: the application-data folder and $HOME.
ScopeFolders default_scope_folders();

// What a call of a plug-in operation brings for its scope checks: the path
// of "plugin:opener|open_path", the URL of "plugin:opener|open_url".
struct PluginCall {
    std::string_view key;              // "plugin:opener|open_path"
    std::string_view window = "main";  // the calling window's label
    bool local = true;                 // the page is our own
    std::optional<std::string_view> path;
    std::optional<std::string_view> url;
};

// Why the call is refused, or none when the table allows it (an allowed
// record for the window and origin, no denying record, and the opener's
// path or URL inside its scope). A path is resolved first (symbolic links,
// "..") and only an existing regular file or folder can match; when the
// call is allowed, `resolved` receives that real path, which is what the
// opener must open (not the text the page sent).
std::optional<std::string> plugin_call_refusal(const PermissionTable& table, const PluginCall& call,
                                               const ScopeFolders& folders,
                                               std::filesystem::path* resolved = nullptr);

// `path`, resolved, when it lies inside the allow list of `scope` and
// outside its deny list; none otherwise.
std::optional<std::filesystem::path> path_in_scope(const Scope& scope, std::string_view path,
                                                   const ScopeFolders& folders);

// `url` matches the allow list of `scope` and not its deny list. The
// scheme is compared in lower case; "http://*" needs a host.
bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace tavrelo::shell
