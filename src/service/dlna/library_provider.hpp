#pragma once
// The DLNA media server's provider over the program's database, with the
// reads it makes through the library's repository (a track's row, a
// library's shared folders) handed to it here.

#include <memory>

#include "core/dlna_server/provider.hpp"

namespace tavrelo::service::dlna {

// The lookup over `pool`'s library tables.
core::dlna_server::DlnaLibraryLookup library_lookup(std::shared_ptr<helper::database::Pool> pool);

// `make_sqlite_provider` over `pool` with that lookup.
std::shared_ptr<core::dlna_server::LibraryProvider> make_library_provider(std::shared_ptr<helper::database::Pool> pool);

}  // namespace tavrelo::service::dlna
