#include "service/dlna/library_provider.hpp"

#include "helper/database/sqlite.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::service::dlna {

core::dlna_server::DlnaLibraryLookup library_lookup(std::shared_ptr<helper::database::Pool> pool) {
    return {[pool](std::string_view track_id) { return repository::library::get_library_track_view(*pool, track_id); },
            [pool](std::int64_t library_id) { return repository::library::list_library_dirs(*pool, library_id); }};
}

std::shared_ptr<core::dlna_server::LibraryProvider> make_library_provider(std::shared_ptr<helper::database::Pool> pool) {
    auto lookup = library_lookup(pool);
    return core::dlna_server::make_sqlite_provider(std::move(pool), std::move(lookup));
}

}  // namespace tavrelo::service::dlna
