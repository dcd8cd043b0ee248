#pragma once
// The catalogue file a benchmark starts from: every migration applied.

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "helper/database/sqlite.hpp"
#include "state/migrations.hpp"

namespace tavrelo::bench {

// Opens (creating) `file` with every migration applied. Throws
// std::runtime_error "migrations: …" when one fails.
inline std::shared_ptr<helper::database::Pool> open_migrated_pool(const std::filesystem::path& file) {
    helper::database::PoolOptions options;
    options.path = file.string();
    auto pool = helper::database::Pool::open(options);
    if (auto failure = state::run_migrations(*pool, state::embedded_migrations()))
        throw std::runtime_error("migrations: " + state::describe(*failure));
    return pool;
}

}  // namespace tavrelo::bench
