/*
 * Answers path questions mostly by text work, without checking that a file exists; the user's
 * folders, the program's own folder and the current directory come from the system. The entry
 * function first serves the operations with arguments of their own, a folder code or a list of
 * parts, then reads the single `path` that the rest share. dirname, extname and basename work on a
 * normalised copy, so "a/b/" and "a/b" give the same answer.
 */
#include "shell/plugins/path_plugin.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "helper/files/app_dirs.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace tavrelo::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Lexical normal form without a trailing separator ("a/b/" → "a/b"), "."
// for an empty result.
std::string normal(const fs::path& p) {
    // ".." is folded in the text alone, without following links: "/a/./b/../c/" becomes "/a/c/"
    // and then "/a/c". The size test in the loop keeps the root "/" whole.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

// GLib keeps ownership of the string, which is copied into the path. A folder that is not
// configured reads as none.
std::optional<fs::path> special(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (dir == nullptr) return std::nullopt;
    return fs::path(dir);
}

std::optional<fs::path> home() {
    const char* h = g_get_home_dir();
    if (h == nullptr || *h != '/') return std::nullopt;
    return fs::path(h);
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, not none; resolve_directory therefore tests for
    // both.
    return ec ? fs::path() : exe.parent_path();
}

// The page's numbering of the user's folders.
std::optional<fs::path> base_directory(std::int64_t code) {
    const fs::path app = helper::files::kAppIdentifier;
    // The codes arrive from the page as plain integers, so a renumbered case would silently send
    // its requests to another folder.
    switch (code) {
        case 1: return special(G_USER_DIRECTORY_MUSIC);            // Audio
        case 2: return fs::path(g_get_user_cache_dir());           // Cache
        case 3: return fs::path(g_get_user_config_dir());          // Config
        case 4: return fs::path(g_get_user_data_dir());            // Data
        case 5: return fs::path(g_get_user_data_dir());            // LocalData
        case 6: return special(G_USER_DIRECTORY_DOCUMENTS);        // Document
        case 7: return special(G_USER_DIRECTORY_DOWNLOAD);         // Download
        case 8: return special(G_USER_DIRECTORY_PICTURES);         // Picture
        case 9: return special(G_USER_DIRECTORY_PUBLIC_SHARE);     // Public
        case 10: return special(G_USER_DIRECTORY_VIDEOS);          // Video
        case 11: return executable_dir();                          // Resource
        case 12: return fs::path(g_get_tmp_dir());                 // Temp
        case 13: return fs::path(g_get_user_config_dir()) / app;   // AppConfig
        case 14: return helper::files::app_data_dir();             // AppData
        case 15: return helper::files::app_data_dir();             // AppLocalData
        case 16: return fs::path(g_get_user_cache_dir()) / app;    // AppCache
        case 17: return helper::files::app_data_dir() / "logs";    // AppLog
        case 18: return special(G_USER_DIRECTORY_DESKTOP);         // Desktop
        case 19: return executable_dir();                          // Executable
        case 20: {                                                 // Font
            fs::path d = fs::path(g_get_user_data_dir()) / "fonts";
            return d;
        }
        case 21: return home();                                    // Home
        case 22: return fs::path(g_get_user_runtime_dir());        // Runtime
        case 23: return special(G_USER_DIRECTORY_TEMPLATES);       // Template
        default: return std::nullopt;
    }
}

// A path joined below a user folder must stay below it: relative, without "..".
bool safe_relative(const fs::path& p) {
    // Joining an absolute path with `/` would replace the base folder altogether.
    if (p.is_absolute()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

std::optional<std::vector<std::string>> text_list(const PluginArgs& a, std::string_view key) {
    const json::value* v = a.get(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json::value& item : v->as_array()) {
        // One item that is not a string refuses the whole list. An empty array is accepted: join
        // then gives "." and resolve the current directory.
        if (!item.is_string()) return std::nullopt;
        out.emplace_back(item.as_string());
    }
    return out;
}

std::string current_dir() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // The current directory can be unreadable, for instance once it has been deleted; "/" keeps
    // the result of resolve absolute.
    return ec ? "/" : cwd.string();
}

}  // namespace

commands::Answer path_plugin(std::string_view op, const json::value& args) {
    PluginArgs a(op, args);
    if (op == "resolve_directory") {
        std::optional<std::int64_t> code = a.integer("directory");
        if (!code) return a.bad("directory");
        std::optional<fs::path> base = base_directory(*code);
        if (!base || base->empty()) return fail("unknown path");
        std::optional<std::string> below = a.text("path");
        if (!below || below->empty()) return ok(json::string(normal(*base)));
        // Checked before the join and on the path as written, so "a/../b" is refused although it
        // would end up below the base; a name such as "a..b" passes.
        if (!safe_relative(*below)) return fail("cannot traverse directory, rewrite the path without the use of `../`");
        return ok(json::string(normal(*base / *below)));
    }
    if (op == "resolve" || op == "join") {
        std::optional<std::vector<std::string>> parts = text_list(a, "paths");
        if (!parts) return a.bad("paths");
        // The starting point is the only difference between the two: from "/srv", the parts "a"
        // and "../b" resolve to "/srv/b" and join to "b".
        fs::path out = op == "resolve" ? fs::path(current_dir()) : fs::path();
        for (const std::string& p : *parts) out /= p;  // an absolute part starts again
        return ok(json::string(normal(out)));
    }
    std::optional<std::string> path = a.text("path");
    if (!path) return a.bad("path");
    const fs::path p(*path);
    if (op == "normalize") return ok(json::string(normal(p)));
    if (op == "is_absolute") return ok(p.is_absolute());
    // The parts of the path as written, a trailing separator ignored.
    fs::path trimmed = fs::path(normal(p));
    if (op == "dirname") {
        // "/a/b/" gives "/a" and "/a" gives "/". The root itself and a single relative name such
        // as "a" have no parent to give.
        if (!trimmed.has_relative_path() || !trimmed.has_parent_path()) return fail("Couldn't get the parent directory");
        return ok(json::string(trimmed.parent_path().string()));
    }
    if (op == "extname") {
        std::string ext = trimmed.extension().string();
        // Covers both an empty extension (".profile" counts as a name without one) and the lone
        // dot of "a.". Of "x.tar.gz" only "gz" is answered.
        if (ext.size() < 2) return fail("Couldn't get the extension of the file");
        return ok(json::string(ext.substr(1)));
    }
    if (op == "basename") {
        std::string name = trimmed.filename().string();
        if (name.empty() || name == "." || name == ".." || !trimmed.has_relative_path())
            return fail("Couldn't get the base name");
        if (std::optional<std::string> ext = a.text("ext")) {
            // The page may send the extension with or without its dot: "png" and ".png" both turn
            // "photo.png" into "photo".
            std::string suffix = ext->starts_with('.') ? *ext : "." + *ext;
            // The name must be longer than the suffix, so a file called just ".png" keeps its name
            // instead of becoming empty.
            if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        }
        return ok(json::string(name));
    }
    return fail("plugin:path|" + std::string(op) + " not allowed");
}

}  // namespace tavrelo::shell::plugins
