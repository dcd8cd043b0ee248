/*
 * Decides whether a path lies on a network file system by asking statfs first and the mount table
 * second. The magic number settles the network file systems it names. FUSE gives one magic to all
 * its mounts, so for it alone /proc/self/mounts is read and the type of the longest mount point
 * over the path is compared with the remote types. Nothing is kept between calls, and a lookup
 * that fails answers "not remote".
 */
#include "platform/drive_type.hpp"

#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrelo::platform {

namespace {

constexpr unsigned long kFuseMagic = 0x65735546;

// Blanks separate the table's fields, so a blank inside a mount point is written in octal: "\040"
// gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after it is
// copied as it stands.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto oct = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

bool lies_under(std::string_view path, std::string_view mount) {
    // The root already ends in its slash: the boundary test below would look at the "h" of "/home"
    // and refuse it.
    if (mount == "/") return !path.empty() && path.front() == '/';
    if (path.size() < mount.size() || path.compare(0, mount.size(), mount) != 0) return false;
    // Without the slash test "/mnt/database" would count as lying under "/mnt/data".
    return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

bool is_remote_magic(unsigned long magic) noexcept {
    switch (magic) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
            return true;
        default:
            return false;
    }
}

bool is_remote_fuse_type(std::string_view type) noexcept {
    return type == "fuse.sshfs" || type == "fuse.gvfsd-fuse";
}

std::optional<std::string> mount_type_for(std::string_view absolute_path, std::string_view mount_table) {
    std::optional<std::string> best_type;
    std::size_t best_length = 0;
    std::istringstream lines{std::string(mount_table)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount, type;
        if (!(fields >> device >> mount >> type)) continue;
        // Decoded only after the split, or a space in the mount point would cut the field in two.
        mount = unescape_mount_field(mount);
        // Later mounts over the same point hide earlier ones: ">=".
        if (lies_under(absolute_path, mount) && mount.size() >= best_length) {
            best_length = mount.size();
            best_type = type;
        }
    }
    return best_type;
}

bool is_remote_drive(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return false;
    struct statfs st {};
    while (::statfs(p.c_str(), &st) != 0) {
        // The root is its own parent, so climbing on from it would never end.
        if (!p.has_relative_path()) return false;
        p = p.parent_path();
    }
    // Where f_type is a signed 32-bit value, 0xFF534D42 would widen with its high bits set and
    // match no case; the mask drops them.
    const auto magic = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFUL;
    if (is_remote_magic(magic)) return true;
    if (magic != kFuseMagic) return false;
    std::ifstream in("/proc/self/mounts");
    std::stringstream table;
    table << in.rdbuf();
    auto type = mount_type_for(p.lexically_normal().string(), table.str());
    return type && is_remote_fuse_type(*type);
}

}  // namespace tavrelo::platform
