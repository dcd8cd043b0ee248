#pragma once
// The folders whose files the page may have read by path: the program's own
// data folder and the folders of the libraries (local ones: a media
// server's library has no folder on this computer).

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// The data folder first, then every library folder. Throws the database
// layer's DatabaseError.
std::vector<std::filesystem::path> page_read_roots(helper::database::Pool& pool);

// The real path of a file the page names, inside page_read_roots (the data
// folder alone without a catalogue) or, with `chosen`, picked by the user
// in a dialog of this run. Throws helper::files::ReadScopeError with the
// French refusal, or the database layer's DatabaseError.
std::filesystem::path page_readable_file(const std::shared_ptr<helper::database::Pool>& pool, std::string_view path,
                                         bool chosen);

}  // namespace tavrelo::service::library
