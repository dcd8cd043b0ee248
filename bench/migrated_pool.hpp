#pragma once
// The catalogue file a benchmark starts from: every migration applied.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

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

// A migrated catalogue file with the launch's indexes, filled by
// bench/gen_catalogue.py with `generator_args` ("--size large"), in a new
// folder of the temporary folder named after `bench` and the process.
// Throws std::runtime_error when the generator fails.
inline std::filesystem::path generated_catalogue(const std::string& bench, const std::string& generator_args) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (bench + "." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "tavrelo.db";
    {
        auto pool = open_migrated_pool(file);
        state::create_startup_indexes(*pool);
        pool->close();
    }
    const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "gen_catalogue.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' " + generator_args + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gen_catalogue.py failed");
    return file;
}

}  // namespace tavrelo::bench
