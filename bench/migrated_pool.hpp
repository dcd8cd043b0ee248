#pragma once
// The catalogue file a benchmark starts from: every migration applied.

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "helper/database/sqlite.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::bench {

// Opens (creating) `file` with every migration applied. Throws
// std::runtime_error "migrations: …" when one fails.
inline std::shared_ptr<helper::database::Pool> open_migrated_pool(const std::filesystem::path& file) {
    helper::database::PoolOptions options;
    options.path = file.string();
    auto pool = helper::database::Pool::open(options);
    if (auto failure = repository::schema::run_migrations(*pool, repository::schema::embedded_migrations()))
        throw std::runtime_error("migrations: " + repository::schema::describe(*failure));
    return pool;
}

// A migrated catalogue file with the launch's indexes, filled by
// bench/gen_catalogue.py with `generator_args` ("--size large"), in a new
// folder of the temporary folder named after `bench` and the process.
// With TAVRELO_BENCH_CATALOGUES set to a folder, a catalogue made once for
// the same arguments is copied from there instead (repeated runs while
// profiling skip the generator); the copy then gets the migrations added
// since it was kept and the launch's indexes, as the program's start does,
// and one these migrations cannot bring up (kept by a newer tree, or a
// migration changed since) is generated afresh, leaving the kept one as it
// is. Throws std::runtime_error when the generator fails.
inline std::filesystem::path generated_catalogue(const std::string& bench, const std::string& generator_args) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / (bench + "." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "tavrelo.db";
    fs::path cached;
    if (const char* keep = std::getenv("TAVRELO_BENCH_CATALOGUES"); keep && *keep) {
        std::string key = "catalogue";
        for (char c : generator_args) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        cached = fs::path(keep) / (key + ".db");
        if (fs::exists(cached)) {
            fs::copy_file(cached, file, fs::copy_options::overwrite_existing);
            try {
                auto pool = open_migrated_pool(file);
                repository::schema::create_startup_indexes(*pool);
                pool->close();
                return file;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: kept catalogue %s left aside (%s); generating a new one\n", bench.c_str(),
                             cached.c_str(), e.what());
                for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
                cached.clear();
            }
        }
    }
    {
        auto pool = open_migrated_pool(file);
        repository::schema::create_startup_indexes(*pool);
        pool->close();
    }
    // The script lies beside this header; __FILE__ is relative to the build
    // folder in unity builds, so the executable's folder is tried as well.
    fs::path script = fs::path(__FILE__).parent_path() / "gen_catalogue.py";
    if (!fs::exists(script)) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec && fs::exists(self.parent_path() / script)) script = self.parent_path() / script;
    }
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' " + generator_args + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gen_catalogue.py failed");
    if (!cached.empty()) {
        fs::create_directories(cached.parent_path());
        fs::copy_file(file, cached, fs::copy_options::overwrite_existing);
    }
    return file;
}

}  // namespace tavrelo::bench
