// Test driver: runs the start-up spine on $XDG_DATA_HOME, calls one command
// through the command table and prints its answer.
//
//   tavrelo_invoke [--wait-ms N] [--migrate-to VERSION] <name> '<json object>'
//   tavrelo_invoke --list-commands
//   tavrelo_invoke --list-events
//   tavrelo_invoke --describe-records
//
// The answer goes to standard output as JSON (exit 0; exit 3 when it departs
// from the answer its row declares, or an event's payload from the event
// table, the reason on standard error), an error
// text to standard output too (exit 1); events are JSON lines on standard error, and
// so are the console's log lines, so that standard output holds the answer
// alone. Both go through one line-buffered stream, so that each line reaches
// standard error whole and none is cut by another.

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/app_handle.hpp"
#include "app/event_table.hpp"
#include "commands/answer_check.hpp"
#include "commands/handler.hpp"
#include "commands/network/dlna_command.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/records.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "helper/task/runtime.hpp"
#include "lib.hpp"
#include "service/external_server/offline_service.hpp"
#include "startup_tasks.hpp"

namespace {

using namespace tavrelo;

// Set when an event's payload departs from the event table: the driver then
// exits 3, as for an answer that departs from its declaration.
std::atomic<bool> event_departed{false};

// Writes each event as one line on `stream`, the stream the console's log
// lines share: the stream's own lock keeps every line whole. A payload that
// is not what the event table gives (read as an answer is) adds a line that
// says so.
class StderrSink : public EventSink {
public:
    explicit StderrSink(std::FILE* stream) : stream_(stream) {}
    void emit(std::string_view event, const boost::json::value& payload) override {
        boost::json::object line;
        line["event"] = boost::json::string(event);
        line["payload"] = payload;
        std::string text = entity::record::to_json_text(line) + "\n";
        for (const EventRow& row : event_table())
            if (row.name == event && row.payload != "unknown")
                if (auto why = commands::answer_mismatch(row.payload, payload)) {
                    text += std::string(event) + " sends other than its " + std::string(row.payload) + ": " + *why + "\n";
                    event_departed.store(true);
                }
        std::fwrite(text.data(), 1, text.size(), stream_);
    }

private:
    std::FILE* stream_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: tavrelo_invoke [--wait-ms N] [--migrate-to VERSION] <command> '<json object>'\n"
                 "       tavrelo_invoke --list-commands\n"
                 "       tavrelo_invoke --list-events\n"
                 "       tavrelo_invoke --describe-records\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long wait_ms = 0;
    std::optional<std::int64_t> migrate_to;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--list-commands") {
            commands::write_command_table_tsv(std::cout);
            return 0;
        }
        if (a == "--list-events") {
            // After a header line, so that the page's generator finds the
            // events between the commands and the records.
            std::cout << "event\tpayload\n";
            for (const EventRow& row : event_table()) std::cout << row.name << '\t' << row.payload << '\n';
            return 0;
        }
        if (a == "--describe-records") {
            std::cout << entity::describe_records();
            return 0;
        }
        if (a == "--wait-ms" && i + 1 < argc) {
            wait_ms = std::stol(argv[++i]);
        } else if (a == "--migrate-to" && i + 1 < argc) {
            migrate_to = std::stoll(argv[++i]);
        } else if (a.starts_with('-')) {
            // No command starts with a dash: `--help` or a misspelt option
            // gets the usage before any database is opened or migrated.
            return usage();
        } else {
            positional.emplace_back(a);
        }
    }
    if (positional.empty() || positional.size() > 2) return usage();

    boost::json::value args = boost::json::object();
    if (positional.size() == 2) {
        try {
            args = entity::record::parse_json_args(positional[1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "arguments JSON illisibles : %s\n", e.what());
            return 2;
        }
    }

    // Keep the real standard output for the answer; everything else the
    // process prints (the console log sink among it) goes to standard error.
    std::fflush(stdout);
    const int answer_fd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // By line, with room for the longest: a full block buffer would be
    // written out in the middle of a line, and an event line, written
    // meanwhile, would cut it.
    std::setvbuf(stdout, nullptr, _IOLBF, std::size_t{1} << 22);
    // Written as it stands, then its line end: an answer of tens of
    // megabytes is not copied to add one byte.
    auto print_answer = [answer_fd](std::string_view text) {
        for (std::string_view part : {text, std::string_view("\n")}) {
            const char* p = part.data();
            std::size_t left = part.size();
            while (left > 0) {
                ssize_t n = write(answer_fd, p, left);
                if (n <= 0) return;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    };

    helper::task::Runtime runtime;
    helper::task::set_current_runtime(&runtime);
    SpineOptions options;
    options.migrate_to = migrate_to;
    Spine spine = runtime.block_on(start_spine(options));
    const state::AppState& app_state = spine.state;

    // The switches as a launch sets them, so that commands behind one can be
    // tried; no background task starts.
    read_feature_switches(*app_state.db);

    AppHandle app(std::make_shared<StderrSink>(stdout), &runtime);
    app.manage(app_state);
    set_app_handle(&app);

    std::mutex m;
    std::condition_variable cv;
    std::optional<commands::Answer> answer;
    commands::CommandCall call;
    call.name = positional[0];
    call.args = std::move(args);
    call.resolver = [&](commands::Answer a) {
        std::lock_guard lock(m);
        answer = std::move(a);
        cv.notify_all();
    };
    std::string name = call.name;
    if (!commands::invoke_dispatch(app, std::move(call))) {
        print_answer(commands::not_found_text(name));
        runtime.shutdown();
        return 1;
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return answer.has_value(); });
    }
    int code = 0;
    if (answer->ok) {
        // A text written from rows is printed where it lies: a copy of
        // the answer of a large import doubled the driver's peak.
        const std::string value = answer->raw ? std::string() : answer->value_text();
        const std::string_view text = answer->raw ? std::string_view(*answer->raw) : std::string_view(value);
        print_answer(text);
        // The tests that drive a command through here hold its answer to
        // the row's declaration, the type the page is given. A long list
        // (a benchmark's library) is left unread: its rows' shape is that
        // of the short ones.
        constexpr std::size_t kLongestChecked = 1 << 20;
        const commands::CommandSpec* spec = commands::find_command(name);
        if (spec != nullptr && text.size() <= kLongestChecked) {
            if (auto why = commands::answer_mismatch(spec->answer, *answer)) {
                std::fprintf(stderr, "%s answers other than its declared %.*s: %s\n", name.c_str(),
                             static_cast<int>(spec->answer.size()), spec->answer.data(), why->c_str());
                code = 3;
            }
        }
    } else {
        print_answer(answer->error);
        code = 1;
    }
    if (code == 0 && event_departed.load()) code = 3;
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    // A started media server listens until stopped: stop it, or the
    // runtime would wait for it forever.
    runtime.block_on(commands::network::stop_dlna_slot(app_state));
    // Offline copies the command started stop here; they stay pending and
    // the program copies them on its next run.
    service::external_server::stop_offline_worker();
    // A track that `play` started, and the engines it opened, end with the
    // player's playback; the player itself goes once the pools' work has.
    spine.player->player().end();
    // Waits for the work the command left on the pools. A keyring prompt
    // still open would hold one of them until the user answers it: the
    // start's sealing gets a moment, then open prompts are given up.
    if (spine.sealing.valid()) spine.sealing.wait_for(std::chrono::seconds(2));
    helper::credentials::give_up_secret_service();
    runtime.shutdown();
    spine.player.reset();
    set_app_handle(nullptr);
    return code;
}
