#pragma once
// A small catalogue in a real SQLite file for the media-server tests: two
// local libraries and one of a media server, artists, albums, tracks with
// their files and cache rows, and the folders they live in on disk.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "helper/database/sqlite.hpp"
#include "service/dlna/library_provider.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class DlnaCatalogue {
public:
    DlnaCatalogue() {
        file_ = dir_ / "library.db";
        std::filesystem::copy_file(migrated_database_template(), file_);
        pool_ = open_test_pool(file_);
    }
    std::shared_ptr<helper::database::Pool> pool() const { return pool_; }
    void exec(std::string_view sql) { pool_->acquire()->execute_script(sql); }
    const TempDir& dir() const { return dir_; }

    // A file of `bytes` at `relative` under the temporary folder; its full path.
    std::string put_file(const std::string& relative, std::string_view bytes = "data") {
        const std::filesystem::path path = dir_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

private:
    TempDir dir_;
    std::filesystem::path file_;
    std::shared_ptr<helper::database::Pool> pool_;
};

}  // namespace tavrelo::test
