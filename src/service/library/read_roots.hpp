#pragma once
// The folders whose files the page may have read by path: the program's own
// data folder and the folders of the libraries (local ones: a media
// server's library has no folder on this computer).

#include <filesystem>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// The data folder first, then every library folder. Throws the database
// layer's DatabaseError.
std::vector<std::filesystem::path> page_read_roots(helper::database::Pool& pool);

}  // namespace tavrelo::service::library
