#pragma once
// The DLNA media server's provider over the program's database: the
// catalogue's rows (repository/dlna and the library's repository) made into
// the records the server serves, and the folder view read from the disk
// within the library's shared folders.

#include <memory>

#include "core/dlna_server/provider.hpp"

namespace tavrelo::service::dlna {

// The provider over `pool`, which it keeps.
std::shared_ptr<core::dlna_server::LibraryProvider> make_library_provider(std::shared_ptr<helper::database::Pool> pool);

}  // namespace tavrelo::service::dlna
