#include "repository/library/library_files_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

std::int64_t delete_library_file(helper::database::Connection& db, std::string_view id) {
    return db.execute("DELETE FROM library_files WHERE id = ?", helper::database::params(id));
}

}  // namespace tavrelo::repository::library
