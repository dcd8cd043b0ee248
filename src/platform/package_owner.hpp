#pragma once
// Whether the system's package manager owns the program: then its updates
// come with the system's, and the program's own updater must not replace it.

#include <filesystem>
#include <string>

namespace tavrelo::platform {

// True when this user cannot replace `program` (its folder or the file is
// not writable: a system folder), or when dpkg lists it among the files of
// an installed package (`dpkg_query` -S, the path given as one argument; a
// path holding a pattern character is never looked up). A dpkg that cannot
// be run lists nothing; a path that is not an absolute one of a file is
// nobody's.
bool owned_by_package_manager(const std::filesystem::path& program, const std::string& dpkg_query = "dpkg-query");

// The running program's answer (/proc/self/exe), worked out once: dpkg reads
// every package's file list, some half a second. Blocking: not on the main
// thread the first time.
bool this_program_owned_by_package_manager();

}  // namespace tavrelo::platform
