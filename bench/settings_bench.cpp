// Reading one setting through the settings store against a raw prepared
// SELECT on one connection of the same database (p50 of single calls,
// target ≤ 1.3×), and `get_all_settings` over 200 keys through the real
// command dispatch (p50, target ≤ 1 ms).
//
//   settings_bench

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/handler.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"
#include "state.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
using Clock = std::chrono::steady_clock;

namespace {

// Events are of no interest here; the dispatch is timed by its answer alone.
class NullSink : public tavrelo::EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};

// Times each call by itself and returns the middle sample, so a few slow calls do not shift the
// figure as they would a mean. Space is reserved up front to avoid regrowing the vector between
// calls. n must be at least 1; for 2000 the result is the sample at index 1000 in sorted order.
template <class F>
double p50_ns(int n, F&& f) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        f(i);
        samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + n / 2, samples.end());
    return samples[static_cast<std::size_t>(n / 2)];
}

// Here the limit is a ratio, not a time: 1.3 lets 1000 ns against a reference of 800 ns pass at
// 1.25.
bool report(const char* figure, double ours, double reference, double limit, const char* unit) {
    const double ratio = ours / reference;
    const bool met = ratio <= limit;
    std::printf("%-40s %10.2f %s  reference %10.2f %s  ratio %.2f (target ≤ %.1f) %s\n", figure, ours, unit,
                reference, unit, ratio, limit, met ? "met" : "MISSED");
    return met;
}

}  // namespace

// Returns 0 when both targets are met and 2 when either is missed.
int main() {
    const fs::path dir = fs::temp_directory_path() / ("settings_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    db::PoolOptions options;
    options.path = (dir / "tavrelo.db").string();
    auto pool = db::Pool::open(options);
    // The one table these calls need is made by hand; no migrations run here.
    pool->execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    for (int i = 0; i < 200; ++i)
        tavrelo::repository::upsert_setting(*pool, "key_" + std::to_string(i), "value number " + std::to_string(i));

    // With 200 keys taken in turn, each key is read 100 times.
    constexpr int kCalls = 20000;
    // Every result feeds into this, and volatile keeps the compiler from dropping the reads as
    // unused. It is spelled sink = sink + x because compound assignment to a volatile is
    // deprecated in C++20.
    volatile std::size_t sink = 0;
    sqlite3* raw = nullptr;
    // A second connection to the same file. The table has to exist by now, or preparing the SELECT
    // would fail.
    sqlite3_open_v2(options.path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT value FROM settings WHERE key = ? LIMIT 1", -1, &st, nullptr);
    // The key is always one of the 200 written above, which is what allows v to be used without a
    // check.
    auto ours_call = [&](int i) {
        auto v = tavrelo::repository::get_setting_value(*pool, "key_" + std::to_string(i % 200));
        sink = sink + v->size();
    };
    auto raw_call = [&](int i) {
        std::string key = "key_" + std::to_string(i % 200);
        // SQLITE_TRANSIENT makes SQLite copy the key. The binding survives the reset, so it must
        // not point into a string that is gone when this call returns.
        sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The column's memory belongs to the statement and is valid only until it is reset or
            // stepped, so the value is copied out first. That also gives the reference a string to
            // build, as a caller would need.
            std::string value(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
            sink = sink + value.size();
        }
        // Without the reset, the next bind on this statement would be refused.
        sqlite3_reset(st);
    };
    // One untimed call on each side, so that neither median includes a first use.
    ours_call(1);
    raw_call(1);
    // The two alternate call by call, so that both see the same load of a
    // shared machine.
    std::vector<double> ours_ns, raw_ns;
    // t1 ends one measurement and starts the other, so a pair needs three clock reads. The samples
    // are stored after t2, outside both spans.
    for (int i = 0; i < kCalls; ++i) {
        auto t0 = Clock::now();
        ours_call(i);
        auto t1 = Clock::now();
        raw_call(i);
        auto t2 = Clock::now();
        ours_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        raw_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    // Reorders the vector in place, which is harmless as each is read only this once.
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double ours = median(ours_ns);
    const double reference = median(raw_ns);
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(st);
    sqlite3_close(raw);
    bool met = report("get_setting_value p50", ours, reference, 1.3, "ns");

    // The command, through the dispatch, as the page calls it.
    tavrelo::helper::task::Runtime runtime{2, 2};
    tavrelo::helper::task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    tavrelo::state::AppState state;
    state.db = pool;
    app.manage(state);
    // One round trip: the call returns only when the resolver has delivered the answer. The shared
    // promise lets the resolver be copied and stay valid wherever it runs.
    auto call_all = [&] {
        auto promise = std::make_shared<std::promise<tavrelo::commands::Answer>>();
        auto answer = promise->get_future();
        tavrelo::commands::CommandCall c;
        c.name = "get_all_settings";
        c.args = boost::json::object();
        c.resolver = [promise](tavrelo::commands::Answer a) { promise->set_value(std::move(a)); };
        tavrelo::commands::invoke_dispatch(app, std::move(c));
        auto a = answer.get();
        sink = sink + a.value.as_object().size();
    };
    call_all();
    const double all = p50_ns(2000, [&](int) { call_all(); });
    // A fixed budget, not a measured reference: printed as a target only.
    const double all_ms = all / 1e6;
    const bool all_met = all_ms <= 1.0;
    std::printf("%-40s %10.3f ms  (target ≤ 1 ms) %s\n", "get_all_settings (200 keys) p50", all_ms,
                all_met ? "met" : "MISSED");
    // Adds this verdict to the first one, so a good result here cannot cover an earlier miss.
    met &= all_met;

    // Work on the runtime may still use the pool, so the runtime stops first, and the files are
    // removed last.
    runtime.shutdown();
    pool->close();
    fs::remove_all(dir);
    return met ? 0 : 2;
}
