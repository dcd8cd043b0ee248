#pragma once
// The fixture of the application commands: a temporary HOME and data folder,
// a real migrated `tavrelo.db` in that folder, a real runtime, and calls
// through the real dispatch, in-process or through the tavrelo_invoke driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "service/library/move_service.hpp"
#include "state.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class AppCommandTest : public ::testing::Test {
protected:
    AppCommandTest();
    ~AppCommandTest() override;

    // The answer as "ok:<compact JSON>" or the error text.
    std::string call(std::string name, std::string_view args_json = "{}");
    // The same through build/tavrelo_invoke on the same folders.
    std::string invoke(std::string_view name, std::string_view args_json = "{}");

    // sqlite3 on the database file: rows as "a|b" lines.
    std::string cli(std::string_view sql) const;

    helper::database::Pool& pool() { return *state_db_; }
    // The state the commands receive (its database, DLNA server slot, flags).
    const state::AppState& app_state() const { return app_state_of(*app_); }
    std::shared_ptr<helper::database::Pool> shared_pool() { return state_db_; }
    // The handle the calls go through, for a test that dispatches itself.
    AppHandle& app_handle() { return *app_; }

    TempDir root;
    std::filesystem::path home;      // $HOME
    std::filesystem::path data_dir;  // the application data folder
    std::filesystem::path db_file;
    helper::task::Runtime runtime{2, 2};
    // The state's map of running batches' cancellation flags.
    std::shared_ptr<state::BatchCancelFlags> cancel_flags = std::make_shared<state::BatchCancelFlags>();
    // The state's hooks of the rename batches (none set: as the program's).
    std::shared_ptr<service::library::MoveBatchHooks> move_hooks = std::make_shared<service::library::MoveBatchHooks>();

private:
    std::shared_ptr<helper::database::Pool> state_db_;
    std::unique_ptr<AppHandle> app_;
};

}  // namespace tavrelo::test
