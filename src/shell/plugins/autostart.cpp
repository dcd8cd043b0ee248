#include "shell/plugins/autostart.hpp"

#include <glib.h>

#include <fstream>

#include "helper/files/app_dirs.hpp"

namespace tavrelo::shell::plugins {

namespace fs = std::filesystem;

Autostart::Autostart(fs::path entry, fs::path program) : entry_(std::move(entry)), program_(std::move(program)) {}

Autostart Autostart::for_this_program() {
    fs::path config = g_get_user_config_dir();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return Autostart(config / "autostart" / (std::string(helper::files::kAppIdentifier) + ".desktop"),
                     exe.empty() ? exe : installed_launcher(exe));
}

fs::path installed_launcher(const fs::path& program) {
    const fs::path folder = program.parent_path();
    if (program.filename() != "tavrelo" || folder.filename() != "tavrelo" || folder.parent_path().filename() != "lib")
        return program;
    const fs::path launcher = folder.parent_path().parent_path() / "bin" / "tavrelo";
    std::error_code ec;
    if (fs::equivalent(launcher, program, ec)) return launcher;
    return program;
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    return fs::is_regular_file(entry_, ec);
}

std::string desktop_exec_quote(const std::string& arg) {
    // Within a quoted Exec argument the reserved characters take a
    // backslash; the key's value itself is a string, where a backslash is
    // written twice. The field codes' '%' is doubled.
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '"': out += "\\\\\""; break;
            case '`': out += "\\\\`"; break;
            case '$': out += "\\\\$"; break;
            case '\\': out += "\\\\\\\\"; break;
            case '%': out += "%%"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// GLib looks for the Exec line's program before it turns "%%" back into
// "%", so a program path holding "%" is never found as written; as an
// argument of /bin/sh it is expanded like any other and run by its path.
std::string desktop_exec_line(const std::string& program) {
    if (program.find('%') == std::string::npos) return desktop_exec_quote(program);
    return desktop_exec_quote("/bin/sh") + " -c " + desktop_exec_quote("exec \"$0\"") + " " + desktop_exec_quote(program);
}

std::string Autostart::enable() const {
    if (program_.empty()) return "chemin du programme inconnu";
    std::error_code ec;
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return "création de " + entry_.parent_path().string() + " impossible : " + ec.message();
    const fs::path temp = entry_.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=Tavrelo\n"
            << "Comment=Tavrelo startup script\n"
            << "Exec=" << desktop_exec_line(program_.string()) << "\n"
            << "StartupNotify=false\n"
            << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            return "écriture de " + entry_.string() + " impossible";
        }
    }
    fs::rename(temp, entry_, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return "écriture de " + entry_.string() + " impossible : " + ec.message();
    }
    return {};
}

std::string Autostart::disable() const {
    std::error_code ec;
    fs::remove(entry_, ec);
    if (ec) return "suppression de " + entry_.string() + " impossible : " + ec.message();
    return {};
}

}  // namespace tavrelo::shell::plugins
