#pragma once
// Whether a path lies on a network file system: the Linux counterpart of
// asking for a drive's type. The file-system magic of the path tells NFS,
// SMB/CIFS, AFS, 9P and Ceph apart; a FUSE mount is looked up in the mount
// table, where sshfs and the GNOME virtual file system name themselves.

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::platform {

// statfs of the path (or of its nearest existing parent). False when nothing
// of the path can be examined.
bool is_remote_drive(const std::string& path);

// The file-system magics counted as remote.
bool is_remote_magic(unsigned long magic) noexcept;

// The type of the mount that holds `absolute_path` in a mount table written
// as /proc/self/mounts is (octal escapes in mount points included).
std::optional<std::string> mount_type_for(std::string_view absolute_path, std::string_view mount_table);

// "fuse.sshfs" and "fuse.gvfsd-fuse".
bool is_remote_fuse_type(std::string_view type) noexcept;

}  // namespace tavrelo::platform
