#pragma once
// The migrations compiled into the program (generated from migrations/*.sql).

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrelo::repository::schema {

struct EmbeddedMigration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;         // the exact bytes of the file
    std::string_view sha384_hex;  // lower-case hex digest of `sql`
};

// Ascending by version.
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace tavrelo::repository::schema
