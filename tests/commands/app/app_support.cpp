/*
 * Gives every test a home, a data folder and a database of its own, then builds an AppHandle over
 * them. The constructor must finish first, since the other methods rely on the folders and the
 * handle it leaves. A command can then run in this process through call, or in a separate one
 * through invoke, and cli reads the same database file from outside.
 */
#include "commands/app/app_support.hpp"

#include <cstdlib>
#include <future>

#include <boost/json.hpp>

#include "commands/handler.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/files/app_dirs.hpp"
#include "service/library/kept_list_refresher.hpp"
#include "state.hpp"
#include "support/declared_answer.hpp"

namespace tavrelo::test {

namespace fs = std::filesystem;
namespace db = helper::database;

namespace {

class NullSink : public EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};

}  // namespace

AppCommandTest::AppCommandTest() {
    home = root / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // Looked up only after HOME and XDG_DATA_HOME point under root; invoke hands its process the
    // same two values.
    data_dir = helper::files::app_data_dir();
    fs::create_directories(data_dir);
    db_file = data_dir / "tavrelo.db";
    fs::copy_file(migrated_database_template(), db_file);
    state_db_ = open_test_pool(db_file);
    helper::task::set_current_runtime(&runtime);
    app_ = std::make_unique<AppHandle>(std::make_shared<NullSink>(), &runtime);
    state::AppState st;
    st.db = state_db_;
    st.batch_cancel_flags = cancel_flags;
    st.move_hooks = move_hooks;
    st.dlna_server = std::make_shared<state::DlnaServerSlot>();
    // Not started: it only learns the lists asked for, until a test runs it.
    st.kept_lists = std::make_shared<service::library::KeptListRefresher>(state_db_);
    app_->manage(st);
}

// The handle goes first because it holds a raw pointer to runtime. The current runtime is cleared
// last, before the member it points to is destroyed.
AppCommandTest::~AppCommandTest() {
    app_.reset();
    state_db_->close();
    runtime.shutdown();
    helper::task::set_current_runtime(nullptr);
}

std::string AppCommandTest::call(std::string name, std::string_view args_json) {
    // Shared with the resolver, so that an answer arriving after the 30 second wait still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answer = promise->get_future();
    commands::CommandCall c;
    const std::string command = name;
    c.name = std::move(name);
    c.args = entity::record::parse_json_args(args_json);
    c.resolver = [promise](commands::Answer a) { promise->set_value(std::move(a)); };
    if (!commands::invoke_dispatch(*app_, std::move(c))) return "<not found>";
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
    commands::Answer a = answer.get();
    return declared_answer_text(command, a);
}

std::string AppCommandTest::invoke(std::string_view name, std::string_view args_json) {
    auto r = run_process({built_program("tavrelo_invoke").string(), std::string(name), std::string(args_json)},
                         {{"HOME", home.string()}, {"XDG_DATA_HOME", (root / "data").string()}});
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return r.exit_code == 0 ? "ok:" + out : out;
}

std::string AppCommandTest::cli(std::string_view sql) const {
    auto r = run_process({"sqlite3", "-batch", "-noheader", "-separator", "|", db_file.string(), std::string(sql)});
    // Error text is appended after the rows, so failed SQL doesn't pass for an empty result.
    return r.err.empty() ? r.out : r.out + "ERR:" + r.err;
}

}  // namespace tavrelo::test
