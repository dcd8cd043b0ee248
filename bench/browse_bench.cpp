// Library browsing through the command table, in process, on a catalogue of
// bench/gen_catalogue.py (--browse: tags, composers, covers, a second
// library, likes, history, pins), against the same statements through the
// bare SQLite API in the same run.
//
//   browse_bench [--size default|large|huge] [--db FILE] [--only TEXT] [--runs N] [--quiet-ms N]
//
// Without --db the catalogue is made in a temporary folder (huge: 200,000
// tracks, 20,000 albums, 8,000 artists; with TAVRELO_BENCH_CATALOGUES set,
// made once there and copied on later runs). --db reuses a database made by
// gen_catalogue.py --browse on a migrated file; --only runs the figures whose
// name contains one of the comma-separated TEXTs; --runs times each figure
// N times instead of about 1.5 s worth (a profile of one call wants more);
// --quiet-ms sets how long the catalogue must stand still before a search
// is read on the calling thread (the window's 1,000 ms unless given; 0
// reads every search there, which shows a search's cost after a commit).
//
// The reference of each command is recorded from the command itself: every
// statement that its call runs is traced (text and bound values), then
// prepared once on a connection of its own and stepped to its end with
// every column read, on a thread of its own. Both sides are timed from the
// calling thread, the hand-over to the other thread and the wake-up with
// the answer included: most commands of the page do not run on the thread
// that takes the call, and two wake-ups cost more than a one-row statement,
// so a reference without them is not the same work. The statement alone
// (timed on its thread) is printed beside it: the one-row look-ups and the
// searches are answered on the calling thread, which allows local reads as
// the window's thread does (helper/database/local_read.hpp), so the
// statement alone is their measure. The two sides are timed in turn, so
// a busy machine weighs on both alike. The first call's time is printed beside them (a
// list kept until the catalogue changes is made afresh there). Targets on
// the p50 ratio (the p95 ratio is printed beside it):
//   whole lists (get_tracks, get_albums, get_artists, get_genres,
//   get_mix_genres, get_composers, get_library_tag_keys, get_library_stats,
//   the tracks of a decade), JSON text included: <= 2; the four of the home
//   page (get_library_stats, get_genres, get_mix_genres, get_albums), the
//   artists page's two modes (get_artists, get_composers) and the decade
//   also p50 <= 150 ms;
//   small answers (pages of 100 at the start, middle and end for each sort
//   key, get_track, get_album, search at 10 and 50, pins, sidebar covers):
//   <= 1.2; search (a common word, a rare title, a composer, a miss, two
//   letters) also p50 <= 30 ms;
//   get_tracks: peak RSS growth <= 2.5 x its answer; get_library_tag_keys:
//   peak RSS growth <= 32 MB; the four of the home page and the artists
//   page's two modes right after a play (beside the same call right after a
//   change of the catalogue's shape): p50 <= 150 ms; the same after a change
//   of shape once the background refresh has run ("refreshed"): p50 <= 150
//   ms. "refresh of every list" times the refresher's pass over every list
//   asked for so far, and get_track called again and again during it. The
//   decade's first page after a change of shape, by title and by artist
//   (its order made while the page waits, and once the background refresh
//   has made it again): p50 <= 150 ms both. The composers right after a
//   new split rule, and once the background refresh has made them again:
//   p50 <= 150 ms refreshed. "get_artists during its refresh" calls the
//   artists as soon as the background refresh begins to make them again
//   after a change of shape, beside the same call alone right after a change
//   (it makes the list itself), in turn: the call is answered at most 5 ms
//   after the refresh has made the list (its wait's end), and the list is
//   made once a run.
//   Right after a change ("... after a rating", "... after a play", "...
//   after a tag edit, refreshed", "... after a removal of 3 tracks,
//   refreshed"): the pages sorted by rating, plays and last play right after
//   a rating or a play made through the program's command, the statistics
//   and genres after such a play, and, after a tag edit or a removal once
//   the background refresh has run, the pages by artist, date and title and
//   every list of the library and home pages with get_libraries and
//   get_library_dirs; each beside the bare statements of the same call kept
//   and the same change as it was written before (the call then makes its
//   list or order): p50 <= 50 ms for pages and get_libraries, <= 150 ms for
//   lists. get_libraries and get_library_dirs kept: p50 <= 50 ms.
//   "... after a kept tag edit": a tag edit written in its transaction with
//   the kept lists' upkeep, the calls right after it (no refresh between),
//   each beside the same call kept at rest ("bare kept") and the same edit
//   written without the upkeep; and the edit's own write with and without
//   it: p50 <= 150 ms for lists, <= 50 ms for the page.
//   "... after an import of one folder": add_files of a folder of 40 FLAC
//   files (new artists and an album), the calls right after it, beside the
//   same import without the upkeep; and the import's own time grouped (one
//   transaction and upkeep), a transaction a file (as add_files wrote
//   before) and without the upkeep. "... after a kept removal of 3 tracks":
//   their file rows deleted in a transaction with the upkeep (as a rescan
//   removes the files gone), beside the same without it. p50 <= 150 ms for
//   lists, <= 50 ms for pages.
//   "... during writes" calls get_track and a search of a rare title over
//   and over while another thread writes batches of 2,000 rows in
//   transactions, as an import does: how long the calling thread is held
//   (until the dispatch returns: the stall the window would see, and the
//   longest of it on the processor), the answer's time, and how many were
//   answered on the calling thread.

#include <malloc.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <tuple>
#include <vector>

#include "app/app_handle.hpp"
#include "bare_statement.hpp"
#include "bench_clock.hpp"
#include "latch.hpp"
#include "commands/handler.hpp"
#include "helper/database/connection_hooks.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "migrated_pool.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"
#include "service/library/artist_split.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/library/kept_list_upkeep.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/track_filter_corpus.hpp"
#include "service/library/kept_list_refresher.hpp"
#include "service/library/library_service.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;
using tavrelo::bench::BareStatement;

// ---- the statements a call runs ---------------------------------------------

struct Traced {
    std::string sql;
    std::vector<db::Value> values;
};

std::atomic<bool> tracing{false};
std::mutex traced_mutex;
std::vector<Traced> traced;

// The bound values of `sql` read back from its expansion: SQLite writes
// each parameter in place as a literal (NULL, a number, a quoted text or
// x'…'). Answers them by parameter number.
std::vector<db::Value> bound_values(std::string_view sql, std::string_view expanded) {
    std::vector<db::Value> out;
    std::size_t i = 0, j = 0;
    int highest = 0;
    const auto copy_until = [&](std::string_view end) {
        const std::size_t at = sql.find(end, i);
        const std::size_t n = (at == std::string_view::npos ? sql.size() : at + end.size()) - i;
        i += n;
        j += n;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // Quoted: the same bytes on both sides, doubled quotes included.
            std::size_t k = i + 1;
            while (k < sql.size()) {
                if (sql[k] == c) {
                    if (k + 1 < sql.size() && sql[k + 1] == c) { k += 2; continue; }
                    break;
                }
                ++k;
            }
            const std::size_t n = std::min(k + 1, sql.size()) - i;
            i += n;
            j += n;
        } else if (c == '-' && sql.substr(i, 2) == "--") {
            copy_until("\n");
        } else if (c == '/' && sql.substr(i, 2) == "/*") {
            copy_until("*/");
        } else if (c == '?') {
            std::size_t k = i + 1;
            int number = 0;
            while (k < sql.size() && sql[k] >= '0' && sql[k] <= '9') number = number * 10 + (sql[k++] - '0');
            if (k == i + 1) number = highest + 1;
            highest = std::max(highest, number);
            i = k;
            db::Value value;
            if (expanded.substr(j, 4) == "NULL") {
                value = nullptr;
                j += 4;
            } else if (expanded[j] == '\'') {
                std::string text;
                ++j;
                while (j < expanded.size()) {
                    if (expanded[j] == '\'') {
                        if (j + 1 < expanded.size() && expanded[j + 1] == '\'') { text += '\''; j += 2; continue; }
                        ++j;
                        break;
                    }
                    text += expanded[j++];
                }
                value = std::move(text);
            } else if ((expanded[j] == 'x' || expanded[j] == 'X') && expanded[j + 1] == '\'') {
                db::Blob blob;
                j += 2;
                while (expanded[j] != '\'') {
                    blob.push_back(static_cast<std::uint8_t>(std::stoi(std::string(expanded.substr(j, 2)), nullptr, 16)));
                    j += 2;
                }
                ++j;
                value = std::move(blob);
            } else {
                std::size_t k2 = j;
                bool real = false;
                while (k2 < expanded.size() && (std::isdigit(static_cast<unsigned char>(expanded[k2])) ||
                                                std::string_view("+-.eE").find(expanded[k2]) != std::string_view::npos)) {
                    if (std::string_view(".eE").find(expanded[k2]) != std::string_view::npos) real = true;
                    ++k2;
                }
                const std::string number_text(expanded.substr(j, k2 - j));
                if (number_text.empty()) throw std::runtime_error("unreadable parameter in " + std::string(expanded.substr(0, 160)));
                if (real) value = std::stod(number_text);
                else value = static_cast<std::int64_t>(std::stoll(number_text));
                j = k2;
            }
            if (out.size() < static_cast<std::size_t>(number)) out.resize(static_cast<std::size_t>(number));
            out[static_cast<std::size_t>(number - 1)] = std::move(value);
        } else {
            ++i;
            ++j;
        }
    }
    return out;
}

int trace_statement(unsigned, void*, void* p, void* x) {
    if (!tracing.load(std::memory_order_relaxed)) return 0;
    const char* text = static_cast<const char*>(x);
    if (text && std::string_view(text).starts_with("--")) return 0;  // a trigger's body
    // The pool's check of each connection it lends: not the command's.
    if (text && std::string_view(text) == "SELECT 1") return 0;
    auto* st = static_cast<sqlite3_stmt*>(p);
    char* expanded = sqlite3_expanded_sql(st);
    Traced one{sqlite3_sql(st), {}};
    if (expanded) {
        one.values = bound_values(one.sql, expanded);
        sqlite3_free(expanded);
    }
    std::lock_guard lock(traced_mutex);
    traced.push_back(std::move(one));
    return 0;
}

void hook_trace(db::Connection& conn) { sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, trace_statement, nullptr); }

// ---- calls through the command table ----------------------------------------

using tavrelo::bench::Latch;

struct Reply {
    bool ok = false;
    std::string text;  // the answer's JSON text, or the error
};

// Calls `name` with `args` and waits for its answer. With `keep` false the
// answer is measured and dropped inside the resolver, as the shell does once
// it has sent it.
// With `held`, the time the calling thread spent in the dispatch and
// whether the answer came before it returned.
// The processor time is read only when `with_cpu` asks for it: that clock is
// a system call, two of them per call a tenth of a one-row look-up's figure
// that its reference never pays.
struct Held {
    bool with_cpu = false;
    double ms = 0;
    double cpu_ms = 0;  // of it, on the processor (the rest: the thread waited or was preempted)
    bool here = false;
};

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Reply call(tavrelo::AppHandle& app, const std::string& name, const json::object& args, bool keep,
           std::size_t* size = nullptr, Held* held = nullptr) {
    const auto* spec = tavrelo::commands::find_command(name);
    if (!spec) throw std::runtime_error("no command " + name);
    Latch latch;
    Reply reply;
    std::atomic<bool> dispatching{true}, here{false};
    const bool with_cpu = held != nullptr && held->with_cpu;
    const double cpu_start = with_cpu ? thread_cpu_ms() : 0;
    const auto start = Clock::now();
    tavrelo::commands::handle_call(*spec, app,
                                   tavrelo::commands::CommandCall{name, args, false, [&](tavrelo::commands::Answer a) {
                                       reply.ok = a.ok;
                                       if (!a.ok) reply.text = a.error;
                                       else if (keep) reply.text = a.value_text();
                                       if (size) *size = a.raw ? a.raw->size() : a.value_text().size();
                                       here.store(dispatching.load());
                                       latch.set();
                                   }});
    dispatching.store(false);
    if (held) {
        held->ms = tavrelo::bench::ms_since(start);
        if (with_cpu) held->cpu_ms = thread_cpu_ms() - cpu_start;
    }
    latch.wait();
    if (held) held->here = here.load();
    return reply;
}

// ---- figures -----------------------------------------------------------------

struct Percentiles {
    double p50 = 0, p95 = 0;
};

Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95)};
}

using tavrelo::bench::load_average;
using tavrelo::bench::ms_since;

int missed = 0;

// Whether `label` contains one of the comma-separated texts of `only` (all
// are wanted when it is empty).
bool wanted(const std::string& only, const std::string& label) {
    if (only.empty()) return true;
    std::size_t at = 0;
    while (at <= only.size()) {
        const std::size_t end = std::min(only.find(',', at), only.size());
        if (end > at && label.find(only.substr(at, end - at)) != std::string::npos) return true;
        at = end + 1;
    }
    return false;
}

// Runs the reference on a thread of its own, as the commands run on a
// thread of the blocking pool: the two sides then allocate alike (a thread
// other than the first gets its own malloc arena, whose freed pages go back
// to the system and fault in again) and both pay a hand-over and a wake-up.
class ReferenceThread {
public:
    ReferenceThread() : thread_([this] { loop(); }) {}
    ~ReferenceThread() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    struct Times {
        double round_trip_ms = 0;  // from the caller: hand-over, job, wake-up
        double job_ms = 0;         // the job alone, on its thread
    };
    // Runs `job` there and answers its times.
    Times time(const std::function<void()>& job) {
        const auto start = Clock::now();
        std::unique_lock lock(m_);
        job_ = &job;
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return {ms_since(start), ms_};
    }

private:
    void loop() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return stop_ || job_ != nullptr; });
            if (stop_) return;
            const auto start = Clock::now();
            try {
                (*job_)();
            } catch (...) {
                failure_ = std::current_exception();
            }
            ms_ = ms_since(start);
            job_ = nullptr;
            done_ = true;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = false, stop_ = false;
    double ms_ = 0;
    std::exception_ptr failure_;
    std::thread thread_;
};

class Bench {
public:
    Bench(tavrelo::AppHandle& app, sqlite3* raw, std::string only, int runs)
        : app_(app), raw_(raw), only_(std::move(only)), runs_(runs) {}

    // Times `name` against its traced statements; `at_most` bounds the p50
    // ratio, `at_most_ms` (when given) the p50 itself.
    void figure(const std::string& label, const std::string& name, const json::object& args, double at_most,
                std::optional<double> at_most_ms = std::nullopt) {
        if (!wanted(only_, label)) return;
        // A first call, untraced: what a call leaves behind for the next
        // (a list kept until the catalogue changes, the search index caught
        // up) is then in place, and the traced statements are a repeated
        // call's, which the reference can run again.
        auto start = Clock::now();
        if (Reply made = call(app_, name, args, false); !made.ok) throw std::runtime_error(label + ": " + made.text);
        const double once = ms_since(start);
        const std::vector<Traced> statements = traced_call(label, name, args);
        const std::function<void()> reference = [&] {
            for (const auto& s : statements) statement(s.sql).run(s.values);
        };
        worker_.time(reference);  // the reference's statements prepared and warm
        const int runs = runs_ > 0 ? runs_ : std::clamp(static_cast<int>(1500.0 / std::max(once, 0.01)), 7, 301);
        std::vector<double> ours, bare, alone;
        ours.reserve(runs);
        bare.reserve(runs);
        alone.reserve(runs);
        int here = 0;
        for (int i = 0; i < runs; ++i) {
            start = Clock::now();
            Held held;
            call(app_, name, args, false, nullptr, &held);
            ours.push_back(ms_since(start));
            here += held.here;
            const ReferenceThread::Times t = worker_.time(reference);
            bare.push_back(t.round_trip_ms);
            alone.push_back(t.job_ms);
        }
        const Percentiles o = percentiles(ours), b = percentiles(bare), a = percentiles(alone);
        const double r50 = o.p50 / b.p50, r95 = o.p95 / b.p95;
        const bool ok = r50 <= at_most && (!at_most_ms || o.p50 <= *at_most_ms);
        if (!ok) ++missed;
        const std::string bound = at_most_ms ? ", p50 <= " + std::to_string(static_cast<int>(*at_most_ms)) + " ms" : "";
        std::printf("%-40s p50 %9.3f ms  bare %9.3f ms  ratio %5.2f (statement alone %8.3f ms, %5.2f) | p95 %9.3f ms  "
                    "bare %9.3f ms  ratio %5.2f | %zu stmt, %d runs (%d answered on the calling thread), first call %.1f ms, "
                    "target <= %.1f%s  %s\n",
                    label.c_str(), o.p50, b.p50, r50, a.p50, o.p50 / a.p50, o.p95, b.p95, r95, statements.size(), runs,
                    here, once, at_most, bound.c_str(), ok ? "ok" : "MISSED");
        std::fflush(stdout);
    }

    // One call of after_change: its label, command, arguments and target.
    struct AfterCall {
        std::string label;
        std::string name;
        json::object args;
        double at_most_ms;
    };

    // Each call right after each `change(i)` (the calls one after another
    // after one change), against the bare statements of the same call once
    // its answer is kept (traced once, timed after each run), and, when
    // `former` is given, each right after a `former(i)` of its own: the same
    // change as the program wrote it before (the kept answer left to be
    // made again by the call), in turn, in the same run. Target on the p50
    // after the change.
    void after_change(const std::function<void(int)>& change, const std::function<void(int)>& former,
                      std::vector<AfterCall> calls, int runs = 7) {
        std::erase_if(calls, [&](const AfterCall& c) { return !wanted(only_, c.label); });
        if (calls.empty()) return;
        std::vector<std::vector<Traced>> statements;
        std::vector<std::function<void()>> references;
        for (const auto& c : calls) {
            if (Reply made = call(app_, c.name, c.args, false); !made.ok) throw std::runtime_error(c.label + ": " + made.text);
            statements.push_back(traced_call(c.label, c.name, c.args));
        }
        for (const auto& traced_statements : statements)
            references.emplace_back([this, &traced_statements] {
                for (const auto& s : traced_statements) statement(s.sql).run(s.values);
            });
        for (const auto& reference : references) worker_.time(reference);
        const auto timed = [&](const AfterCall& c) {
            const auto start = Clock::now();
            if (Reply r = call(app_, c.name, c.args, false); !r.ok) throw std::runtime_error(c.label + ": " + r.text);
            return ms_since(start);
        };
        std::vector<std::vector<double>> after(calls.size()), bare(calls.size()), before(calls.size());
        for (int i = 0; i < runs; ++i) {
            change(i);
            for (std::size_t k = 0; k < calls.size(); ++k) after[k].push_back(timed(calls[k]));
            for (std::size_t k = 0; k < calls.size(); ++k) bare[k].push_back(worker_.time(references[k]).round_trip_ms);
            if (former) {
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    former(i * static_cast<int>(calls.size()) + static_cast<int>(k));
                    before[k].push_back(timed(calls[k]));
                }
                // Each former change left the others' answers to be made
                // again: all kept again before the next run, as the program
                // stands between changes.
                for (const auto& c : calls) timed(c);
            }
        }
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const Percentiles a = percentiles(after[k]), b = percentiles(bare[k]);
            const bool ok = a.p50 <= calls[k].at_most_ms;
            if (!ok) ++missed;
            std::string formerly;
            if (former) {
                const Percentiles f = percentiles(before[k]);
                char text[160];
                std::snprintf(text, sizeof text, " | as written before p50 %9.3f ms (%.1f x)", f.p50, f.p50 / a.p50);
                formerly = text;
            }
            std::printf("%-52s p50 %9.3f ms  bare kept %8.3f ms  ratio %6.2f | p95 %9.3f ms%s | %d runs, target p50 "
                        "<= %.0f ms  %s\n",
                        calls[k].label.c_str(), a.p50, b.p50, a.p50 / b.p50, a.p95, formerly.c_str(), runs,
                        calls[k].at_most_ms, ok ? "ok" : "MISSED");
        }
        std::fflush(stdout);
    }

    // `name` against its traced statements and against `former`, the
    // statements that answered the same call before (run bare in the same
    // way), in turn. Target on the p50 of the call.
    // `before_each` (if any) runs before each timed call and before the
    // traced one, untimed: what the call would find left by the one before.
    void figure_against(const std::string& label, const std::string& name, const json::object& args,
                        const std::vector<Traced>& former, double at_most_ms, int runs = 21,
                        const std::function<void()>& before_each = {}) {
        if (!wanted(only_, label)) return;
        if (Reply made = call(app_, name, args, false); !made.ok) throw std::runtime_error(label + ": " + made.text);
        if (before_each) before_each();
        const std::vector<Traced> statements = traced_call(label, name, args);
        const std::function<void()> reference = [&] {
            for (const auto& s : statements) statement(s.sql).run(s.values);
        };
        const std::function<void()> formerly = [&] {
            for (const auto& s : former) statement(s.sql).run(s.values);
        };
        worker_.time(reference);
        worker_.time(formerly);
        std::vector<double> ours, bare, before;
        for (int i = 0; i < runs; ++i) {
            if (before_each) before_each();
            const auto start = Clock::now();
            if (Reply r = call(app_, name, args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
            ours.push_back(ms_since(start));
            bare.push_back(worker_.time(reference).round_trip_ms);
            before.push_back(worker_.time(formerly).round_trip_ms);
        }
        const Percentiles o = percentiles(ours), b = percentiles(bare), f = percentiles(before);
        const bool ok = o.p50 <= at_most_ms;
        if (!ok) ++missed;
        std::printf("%-52s p50 %9.3f ms  bare %8.3f ms  ratio %5.2f | former statements p50 %9.3f ms (%.1f x) | p95 "
                    "%9.3f ms | %d runs, target p50 <= %.0f ms  %s\n",
                    label.c_str(), o.p50, b.p50, o.p50 / b.p50, f.p50, f.p50 / o.p50, o.p95, runs, at_most_ms,
                    ok ? "ok" : "MISSED");
        std::fflush(stdout);
    }

private:
    // The statements one call of `name` runs, traced (and the check that it
    // answers).
    std::vector<Traced> traced_call(const std::string& label, const std::string& name, const json::object& args) {
        {
            std::lock_guard lock(traced_mutex);
            traced.clear();
        }
        tracing = true;
        Reply first = call(app_, name, args, false);
        tracing = false;
        if (!first.ok) throw std::runtime_error(label + ": " + first.text);
        std::lock_guard lock(traced_mutex);
        return traced;
    }

    BareStatement& statement(const std::string& sql) {
        auto it = prepared_.find(sql);
        if (it == prepared_.end()) it = prepared_.emplace(sql, std::make_unique<BareStatement>(raw_, sql)).first;
        return *it->second;
    }

    tavrelo::AppHandle& app_;
    sqlite3* raw_;
    std::string only_;
    int runs_ = 0;
    std::map<std::string, std::unique_ptr<BareStatement>> prepared_;
    ReferenceThread worker_;
};

long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::char_traits<char>::length(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
    return 0;
}

// The peak resident memory that one call adds: freed memory goes back to the
// system first and the peak is reset, so the growth is the call's own.
void memory_figure(tavrelo::AppHandle& app, const std::string& label, const std::string& name,
                   const json::object& args, std::optional<double> answer_factor, std::optional<double> limit_mb) {
    malloc_trim(0);
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = status_kb("VmRSS:");
    std::size_t size = 0;
    const Reply reply = call(app, name, args, false, &size);
    if (!reply.ok) throw std::runtime_error(label + ": " + reply.text);
    const long peak = status_kb("VmHWM:");
    const double growth_mb = (peak - before) / 1024.0, answer_mb = size / (1024.0 * 1024.0);
    bool ok = true;
    if (answer_factor) {
        ok = growth_mb <= *answer_factor * answer_mb;
        std::printf("%-40s peak RSS growth %8.1f MB  answer %8.1f MB  ratio %5.2f  target <= %.1f  %s\n",
                    label.c_str(), growth_mb, answer_mb, growth_mb / answer_mb, *answer_factor, ok ? "ok" : "MISSED");
    } else {
        ok = growth_mb <= *limit_mb;
        std::printf("%-40s peak RSS growth %8.1f MB  answer %8.3f MB  target <= %.0f MB  %s\n", label.c_str(),
                    growth_mb, answer_mb, *limit_mb, ok ? "ok" : "MISSED");
    }
    if (!ok) ++missed;
    std::fflush(stdout);
}

// A list of the home page called right after a play (one track's play
// count and last play moved), against the same list called right after a
// change of the catalogue's shape (both counters moved, the list made
// afresh), in turn, in the same run. Target: p50 after a play <= 150 ms.
void after_play_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only, const std::string& label,
                       const std::string& name, const json::object& args, std::int64_t library,
                       tavrelo::service::library::KeptListRefresher& refresher) {
    if (!wanted(only, label)) return;
    // Made once at the current shape first: the figures before this one
    // moved it.
    if (Reply r = call(app, name, args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
    std::vector<double> played, reshaped, refreshed;
    for (int i = 0; i < 9; ++i) {
        pool.execute("UPDATE library_tracks SET play_count = play_count + 1, last_played_at = "
                     "strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE rowid = (SELECT rowid FROM library_tracks "
                     "WHERE library_id = ? ORDER BY rowid LIMIT 1 OFFSET ?)",
                     db::params(library, std::int64_t{i} * 997));
        auto start = Clock::now();
        if (Reply r = call(app, name, args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        played.push_back(ms_since(start));
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        start = Clock::now();
        if (Reply r = call(app, name, args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        reshaped.push_back(ms_since(start));
        // The same once the background refresh has made the lists asked
        // for so far again for the new shape.
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        refresher.refresh_now();
        start = Clock::now();
        if (Reply r = call(app, name, args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        refreshed.push_back(ms_since(start));
    }
    const Percentiles a = percentiles(played), b = percentiles(reshaped), c = percentiles(refreshed);
    const bool ok = a.p50 <= 150.0;
    if (!ok) ++missed;
    std::printf("%-40s p50 %9.3f ms  after a shape change %9.3f ms  ratio %5.2f | p95 %9.3f ms  after a shape change "
                "%9.3f ms | 9 runs, target p50 <= 150 ms  %s\n",
                label.c_str(), a.p50, b.p50, a.p50 / b.p50, a.p95, b.p95, ok ? "ok" : "MISSED");
    const bool refreshed_ok = c.p50 <= 150.0;
    if (!refreshed_ok) ++missed;
    std::printf("%-40s p50 %9.3f ms  p95 %9.3f ms | after a shape change and the background refresh, 9 runs, "
                "target p50 <= 150 ms  %s\n",
                (label + ", refreshed").c_str(), c.p50, c.p95, refreshed_ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The decade's first page right after a change of the catalogue's shape
// (its order made afresh while the page waits), and the same once the
// background refresh has made the orders asked for again, in turn, in the
// same run. Target: p50 <= 150 ms both.
void years_after_shape_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only,
                              const std::string& label, const json::object& args,
                              tavrelo::service::library::KeptListRefresher& refresher) {
    if (!wanted(only, label)) return;
    if (Reply r = call(app, "get_tracks_by_years_page", args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
    std::vector<double> reshaped, refreshed;
    for (int i = 0; i < 9; ++i) {
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        auto start = Clock::now();
        if (Reply r = call(app, "get_tracks_by_years_page", args, false); !r.ok)
            throw std::runtime_error(label + ": " + r.text);
        reshaped.push_back(ms_since(start));
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        refresher.refresh_now();
        start = Clock::now();
        if (Reply r = call(app, "get_tracks_by_years_page", args, false); !r.ok)
            throw std::runtime_error(label + ": " + r.text);
        refreshed.push_back(ms_since(start));
    }
    const Percentiles a = percentiles(reshaped), b = percentiles(refreshed);
    const bool ok = a.p50 <= 150.0 && b.p50 <= 150.0;
    if (!ok) ++missed;
    std::printf("%-40s p50 %9.3f ms  p95 %9.3f ms  min %9.3f ms | refreshed p50 %9.3f ms  p95 %9.3f ms | 9 runs, "
                "target p50 <= 150 ms both  %s\n",
                label.c_str(), a.p50, a.p95, *std::min_element(reshaped.begin(), reshaped.end()), b.p50, b.p95,
                ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The composers' list right after a new split rule (which moves no shape:
// the list is made on the call), and the same once the background refresh
// has made it again under the rules' new stamp, in turn, in the same run.
// Target: p50 <= 150 ms once refreshed.
void composers_after_rule_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only,
                                 const json::object& args, tavrelo::service::library::KeptListRefresher& refresher) {
    const std::string label = "get_composers after a split rule";
    if (!wanted(only, label)) return;
    const std::string composer =
        pool.fetch_one("SELECT json_extract(tags, '$.composer') AS c FROM library_tracks "
                       "WHERE json_extract(tags, '$.composer') IS NOT NULL LIMIT 1")
            .get_text("c");
    if (Reply r = call(app, "get_composers", args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
    std::vector<double> made, refreshed;
    for (int i = 0; i < 9; ++i) {
        tavrelo::service::library::replace_split_rules({{composer, {"Hand " + std::to_string(2 * i), "Other"}}});
        auto start = Clock::now();
        if (Reply r = call(app, "get_composers", args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        made.push_back(ms_since(start));
        tavrelo::service::library::replace_split_rules({{composer, {"Hand " + std::to_string(2 * i + 1), "Other"}}});
        refresher.refresh_now();
        start = Clock::now();
        if (Reply r = call(app, "get_composers", args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        refreshed.push_back(ms_since(start));
    }
    tavrelo::service::library::replace_split_rules({});
    const Percentiles a = percentiles(made), b = percentiles(refreshed);
    const bool ok = b.p50 <= 150.0;
    if (!ok) ++missed;
    std::printf("%-40s p50 %9.3f ms  p95 %9.3f ms | refreshed p50 %9.3f ms  p95 %9.3f ms | 9 runs, target p50 <= 150 "
                "ms refreshed  %s\n",
                label.c_str(), a.p50, a.p95, b.p50, b.p95, ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The background refresh of every list asked for so far after a change of
// shape, and a one-row call of the page made again and again meanwhile:
// the refresh's time, and the call's while it runs.
void refresh_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only,
                    tavrelo::service::library::KeptListRefresher& refresher, const json::object& track_args) {
    if (!wanted(only, "refresh of every list")) return;
    std::vector<double> passes, during;
    for (int i = 0; i < 3; ++i) {
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        std::atomic<bool> done{false};
        double pass_ms = 0;
        std::thread pass([&] {
            const auto start = Clock::now();
            refresher.refresh_now();
            pass_ms = ms_since(start);
            done.store(true);
        });
        while (!done.load()) {
            const auto start = Clock::now();
            if (Reply r = call(app, "get_track", track_args, false); !r.ok) throw std::runtime_error("refresh: " + r.text);
            during.push_back(ms_since(start));
        }
        pass.join();
        passes.push_back(pass_ms);
    }
    const Percentiles p = percentiles(passes), d = percentiles(during);
    const double longest = *std::max_element(during.begin(), during.end());
    std::printf("%-40s p50 %9.3f ms  max %9.3f ms | 3 passes; get_track meanwhile p50 %.3f ms p95 %.3f ms max %.3f ms "
                "(%zu calls), no target\n",
                "refresh of every list", p.p50, *std::max_element(passes.begin(), passes.end()), d.p50, d.p95, longest,
                during.size());
    std::fflush(stdout);
}

// One-row calls of the page made again and again on the calling thread
// while another thread writes as an import does (batches of 2,000 rows, one
// transaction each, for about 3 s): the calling thread's stall, the
// answer's time and where it was answered.
void during_writes_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only, const std::string& label,
                          const std::string& name, const json::object& args, std::int64_t tracks) {
    if (!wanted(only, label)) return;
    std::atomic<bool> stop{false};
    std::atomic<int> batches{0};
    std::thread writer([&] {
        for (std::int64_t from = 0; !stop.load(); from = (from + 2000) % std::max<std::int64_t>(tracks, 1)) {
            auto conn = pool.acquire();
            conn->transaction([&](db::Connection& c) {
                c.execute("UPDATE library_tracks SET play_count = play_count + 1 WHERE rowid > ? AND rowid <= ?",
                          db::params(from, from + 2000));
            }, true);
            ++batches;
        }
    });
    std::vector<double> stalls, answers;
    double longest_cpu = 0;
    int here = 0;
    const auto start = Clock::now();
    while (ms_since(start) < 3000) {
        Held held;
        held.with_cpu = true;
        const auto one = Clock::now();
        if (Reply r = call(app, name, args, false, nullptr, &held); !r.ok) {
            stop = true;
            writer.join();
            throw std::runtime_error(label + ": " + r.text);
        }
        answers.push_back(ms_since(one));
        stalls.push_back(held.ms);
        longest_cpu = std::max(longest_cpu, held.cpu_ms);
        here += held.here;
    }
    stop = true;
    writer.join();
    const Percentiles s = percentiles(stalls), a = percentiles(answers);
    std::printf("%-40s stall p50 %7.3f ms p95 %7.3f ms max %7.3f ms (on the processor at most %.3f ms) | answer p50 "
                "%7.3f ms p95 %7.3f ms max %7.3f ms | %d of %zu answered here, %d batches written, no target\n",
                label.c_str(), s.p50, s.p95, *std::max_element(stalls.begin(), stalls.end()), longest_cpu, a.p50, a.p95,
                *std::max_element(answers.begin(), answers.end()), here, answers.size(), batches.load());
    std::fflush(stdout);
}

// The artists called as soon as the background refresh begins to make them
// again after a change of shape (the refresh makes the list asked for last
// first): the call's end against the end of the refresh's making of the
// list, and the same call alone right after a change, in turn.
void during_refresh_figure(tavrelo::AppHandle& app, db::Pool& pool, const std::string& only,
                           tavrelo::service::library::KeptListRefresher& refresher, const json::object& args) {
    const std::string label = "get_artists during its refresh";
    if (!wanted(only, label)) return;
    namespace kept = tavrelo::repository::library;
    std::vector<double> alone, during, after_making;
    int makings = 0;
    const int runs = 5;
    for (int i = 0; i < runs; ++i) {
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        auto start = Clock::now();
        // Also the list asked for last, so the refresh makes it first.
        if (Reply r = call(app, "get_artists", args, false); !r.ok) throw std::runtime_error(label + ": " + r.text);
        alone.push_back(ms_since(start));
        pool.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1");
        std::promise<void> begun;
        std::atomic<int> made{0};
        kept::set_kept_making_hook([&](kept::KeptMakingStep step, std::string_view name) {
            if (step == kept::KeptMakingStep::making && name == "artists" && made.fetch_add(1) == 0) begun.set_value();
        });
        Clock::time_point made_at{};
        refresher.set_after_each_list([&](const std::string& key) {
            if (key.rfind("get_artists ", 0) == 0) made_at = Clock::now();
        });
        std::thread pass([&] { refresher.refresh_now(); });
        begun.get_future().wait();
        start = Clock::now();
        const Reply r = call(app, "get_artists", args, false);
        const auto answered = Clock::now();
        during.push_back(ms_since(start));
        pass.join();
        kept::set_kept_making_hook({});
        refresher.set_after_each_list({});
        if (!r.ok) throw std::runtime_error(label + ": " + r.text);
        after_making.push_back(std::chrono::duration<double, std::milli>(answered - made_at).count());
        makings += made.load();
    }
    const Percentiles a = percentiles(alone), d = percentiles(during);
    const double latest = *std::max_element(after_making.begin(), after_making.end());
    const bool ok = latest <= 5.0 && makings == runs;
    if (!ok) ++missed;
    std::printf("%-40s p50 %9.3f ms  alone after a change %9.3f ms  ratio %5.2f | p95 %9.3f ms  alone %9.3f ms | "
                "answered at most %.3f ms after the refresh made it, made %d times in %d runs, target <= 5 ms and "
                "once a run  %s\n",
                label.c_str(), d.p50, a.p50, d.p50 / a.p50, d.p95, a.p95, latest, makings, runs, ok ? "ok" : "MISSED");
    std::fflush(stdout);
}

json::object args_of(std::initializer_list<std::pair<json::string_view, json::value>> members) {
    json::object out;
    for (const auto& [k, v] : members) out[k] = v;
    return out;
}

constexpr const char* kSortKeys[] = {
    "title",       "artist",        "album",         "album_artist", "genre",       "year",     "index",
    "track_number", "disc_number",  "duration",      "bitrate",      "sample_rate", "bits_per_sample",
    "channels",    "audio_format",  "quality",       "file_size",    "extension",   "filename", "path",
    "rating",      "play_count",    "last_played_at", "date",        "created_at"};

// The figures right after a change (see Bench::after_change), each change
// on another track of the library (the i-th of a spread of them).
void after_change_figures(tavrelo::AppHandle& app, db::Pool& pool, Bench& bench, std::int64_t library,
                          std::int64_t tracks, tavrelo::service::library::KeptListRefresher& refresher) {
    const auto nth = [&](int i, const char* column) {
        return pool
            .fetch_one(std::string("SELECT ") + column +
                           " AS v FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
                           "WHERE lt.library_id = ? ORDER BY lt.rowid LIMIT 1 OFFSET ?",
                       db::params(library, (std::int64_t{i} * 7919 + 13) % std::max<std::int64_t>(tracks, 1)))
            .get_text("v");
    };
    const auto command = [&](const std::string& name, const json::object& args) {
        if (Reply r = call(app, name, args, false); !r.ok) throw std::runtime_error(name + ": " + r.text);
    };
    const auto rate = [&](int i) {
        command("set_track_rating", args_of({{"trackId", json::string(nth(i, "lt.id"))}, {"rating", 0.5 * (1 + i % 10)}}));
    };
    const auto rate_as_before = [&](int i) {
        pool.execute("UPDATE library_tracks SET rating = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                     db::params(0.5 * (1 + (i + 3) % 10), nth(i + 50, "lt.id")));
    };
    const auto play = [&](int i) { command("mark_track_played", args_of({{"path", json::string(nth(i, "lf.path"))}})); };
    const auto play_as_before = [&](int i) {
        pool.execute("UPDATE library_tracks SET play_count = play_count + 1, last_played_at = CURRENT_TIMESTAMP, "
                     "updated_at = CURRENT_TIMESTAMP WHERE file_id IN (SELECT id FROM library_files WHERE path = ?)",
                     db::params(nth(i + 50, "lf.path")));
    };
    const auto page = [&](const char* key, std::int64_t offset) {
        return args_of({{"libraryId", library}, {"offset", offset}, {"limit", 100}, {"sortBy", key}, {"sortDir", "asc"}});
    };
    const json::object in_library = args_of({{"libraryId", library}});
    std::vector<Bench::AfterCall> rated, played;
    for (const auto& [where, offset] : {std::pair{"start", std::int64_t{0}}, std::pair{"middle", tracks / 2}}) {
        rated.push_back({std::string("page rating ") + where + " after a rating", "get_tracks_paginated",
                         page("rating", offset), 50.0});
        for (const char* key : {"play_count", "last_played_at"})
            played.push_back({std::string("page ") + key + " " + where + " after a play", "get_tracks_paginated",
                              page(key, offset), 50.0});
    }
    bench.after_change(rate, rate_as_before, rated);
    bench.after_change(play, play_as_before, played);
    std::vector<Bench::AfterCall> lists_after_play;
    for (const char* name : {"get_library_stats", "get_genres"})
        lists_after_play.push_back({std::string(name) + " after a play (command)", name, in_library, 150.0});
    bench.after_change(play, {}, lists_after_play);
    // A tag edit as the program writes it now: inside its transaction, with
    // the kept lists' upkeep (one track moved to another artist of the
    // library and retitled), the calls right after it with no refresh
    // between; beside each, the same edit written without the upkeep (the
    // call makes its list again, as before). The edit's own time is printed
    // for both.
    const std::int64_t linked = pool.fetch_one("SELECT COUNT(*) AS n FROM library_artists WHERE library_id = ?",
                                               db::params(library)).get_int("n");
    std::vector<double> edit_kept, edit_bare;
    const auto retag = [&](int i, bool kept) {
        const std::string track = nth(i, "lt.id");
        const std::string artist =
            pool.fetch_one("SELECT artist_id AS v FROM library_artists WHERE library_id = ? ORDER BY rowid LIMIT 1 OFFSET ?",
                           db::params(library, (std::int64_t{i} * 37 + 5) % std::max<std::int64_t>(linked, 1)))
                .get_text("v");
        namespace lib = tavrelo::repository::library;
        lib::set_kept_list_upkeep_enabled(kept);
        const auto start = Clock::now();
        pool.acquire()->transaction(
            [&](db::Connection& c) {
                lib::KeptListUpkeep upkeep(c);
                c.execute("UPDATE library_tracks SET artist_id = ?, title = title || ' (edit)', title_normalized = "
                          "title_normalized || ' edit', updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                          db::params(artist, track));
                upkeep.keep();
            },
            true);
        (kept ? edit_kept : edit_bare).push_back(ms_since(start));
        lib::set_kept_list_upkeep_enabled(true);
    };
    std::vector<Bench::AfterCall> after_retag;
    for (const char* key : {"artist", "date"})
        after_retag.push_back({std::string("page ") + key + " start after a kept tag edit", "get_tracks_paginated",
                               page(key, 0), 50.0});
    for (const char* name : {"get_artists", "get_albums", "get_library_stats"})
        after_retag.push_back({std::string(name) + " after a kept tag edit", name, in_library, 150.0});
    bench.after_change([&](int i) { retag(i, true); }, [&](int i) { retag(i + 700, false); }, after_retag, 5);
    if (!edit_kept.empty() && !edit_bare.empty()) {
        const Percentiles k = percentiles(edit_kept), b = percentiles(edit_bare);
        std::printf("%-52s p50 %9.3f ms  without the upkeep %8.3f ms  ratio %6.2f | p95 %9.3f ms | %zu runs\n",
                    "the tag edit's own write, with the upkeep", k.p50, b.p50, k.p50 / b.p50, k.p95, edit_kept.size());
        std::fflush(stdout);
    }
    // An import of one folder as the program writes it now: add_files of a
    // folder of 40 FLAC files (4 artists and an album of their own each
    // run), with the kept lists' upkeep, the calls right after it; beside
    // each, the same import written without the upkeep. The import's own
    // time is printed for both.
    const fs::path folders = fs::temp_directory_path() / ("browse_bench_folders." + std::to_string(::getpid()));
    fs::create_directories(folders);
    ::setenv("XDG_DATA_HOME", (folders / "data").c_str(), 1);
    const fs::path clip = folders / "clip.flac";
    if (std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 " + clip.string() +
                     " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("ffmpeg: clip not made");
    // Three ways: now (one group, its upkeep once), as add_files wrote
    // before (a transaction and an upkeep for each file), and now without
    // the upkeep (the lists left to be made again).
    enum class Way { grouped, per_file, bare };
    std::map<Way, std::vector<double>> import_ms;
    const auto import_folder = [&](int i, Way way) {
        const std::string tag = std::to_string(i) + (way == Way::grouped ? "g" : way == Way::per_file ? "f" : "b");
        const fs::path folder = folders / ("folder " + tag);
        fs::create_directories(folder);
        json::array files;
        std::vector<std::string> paths;
        std::string tagging;
        for (int k = 0; k < 40; ++k) {
            const fs::path file = folder / ("song " + std::to_string(k) + ".flac");
            fs::copy_file(clip, file, fs::copy_options::overwrite_existing);
            tagging += "metaflac --set-tag='ARTIST=Folder Artist " + tag + "-" + std::to_string(k % 4) +
                       "' --set-tag='ALBUM=Folder Album " + tag + "' --set-tag='TITLE=Song " + std::to_string(k) +
                       "' --set-tag='TRACKNUMBER=" + std::to_string(k + 1) + "' '" + file.string() + "' && ";
            files.emplace_back(file.string());
            paths.push_back(file.string());
        }
        if (std::system((tagging + "true").c_str()) != 0) throw std::runtime_error("metaflac: folder not tagged");
        namespace lib = tavrelo::repository::library;
        namespace service = tavrelo::service::library;
        lib::set_kept_list_upkeep_enabled(way != Way::bare);
        const auto start = Clock::now();
        std::size_t indexed = 0;
        std::string why;
        if (way == Way::per_file) {
            const auto context = service::app_covers_dir(folders / "data", pool.shared_from_this());
            for (const auto& path : paths) {
                try {
                    service::index_path(path, std::nullopt, context, library);
                    ++indexed;
                } catch (const std::exception& e) {
                    why = e.what();
                }
            }
        } else {
            Reply r = call(app, "add_files", args_of({{"libraryId", library}, {"files", files}}), true);
            if (!r.ok) throw std::runtime_error("add_files: " + r.text.substr(0, 300));
            indexed = json::parse(r.text).as_array().size();
        }
        import_ms[way].push_back(ms_since(start));
        lib::set_kept_list_upkeep_enabled(true);
        if (indexed != 40) throw std::runtime_error("import of one folder: " + std::to_string(indexed) + " files " + why);
    };
    std::vector<Bench::AfterCall> after_import;
    for (const char* key : {"artist", "date"})
        after_import.push_back({std::string("page ") + key + " start after an import of one folder", "get_tracks_paginated",
                                page(key, 0), 50.0});
    for (const char* name : {"get_artists", "get_albums", "get_home_albums", "get_library_stats", "get_genres"})
        after_import.push_back({std::string(name) + " after an import of one folder", name, in_library, 150.0});
    bench.after_change([&](int i) { import_folder(i, Way::grouped); }, [&](int i) { import_folder(i + 700, Way::bare); },
                       after_import, 5);
    // The import's own time, the three ways in turn.
    for (int i = 0; i < 5; ++i)
        for (const Way way : {Way::grouped, Way::per_file, Way::bare}) import_folder(900 + i, way);
    const Percentiles g = percentiles(import_ms[Way::grouped]), f = percentiles(import_ms[Way::per_file]),
                      b = percentiles(import_ms[Way::bare]);
    std::printf("%-52s p50 %9.3f ms  a transaction a file (before) %8.3f ms  ratio %6.2f | without the upkeep "
                "%8.3f ms | p95 %9.3f ms | %zu, %zu runs\n",
                "an import of one folder (40 files), grouped", g.p50, f.p50, f.p50 / g.p50, b.p50, g.p95,
                import_ms[Way::grouped].size(), import_ms[Way::per_file].size());
    std::fflush(stdout);
    fs::remove_all(folders);
    // A removal as a rescan writes it now (the files gone from a folder):
    // 3 tracks deleted in a transaction with the kept lists' upkeep, the
    // calls right after it; beside each, the same removal without the
    // upkeep (the calls make their lists again, as before).
    const auto kept_removal = [&](int i, bool kept) {
        namespace lib = tavrelo::repository::library;
        lib::set_kept_list_upkeep_enabled(kept);
        pool.acquire()->transaction(
            [&](db::Connection& c) {
                lib::KeptListUpkeep upkeep(c);
                c.execute("DELETE FROM library_files WHERE id IN (SELECT file_id FROM library_tracks WHERE library_id = ? "
                          "ORDER BY rowid LIMIT 3 OFFSET ?)",
                          db::params(library, (std::int64_t{i} * 7919 + 211) % std::max<std::int64_t>(tracks - 3, 1)));
                upkeep.keep();
            },
            true);
        lib::set_kept_list_upkeep_enabled(true);
    };
    std::vector<Bench::AfterCall> after_removal;
    for (const char* key : {"artist", "date"})
        after_removal.push_back({std::string("page ") + key + " start after a kept removal of 3 tracks",
                                 "get_tracks_paginated", page(key, 0), 50.0});
    for (const char* name : {"get_artists", "get_albums", "get_home_albums", "get_library_stats", "get_genres"})
        after_removal.push_back({std::string(name) + " after a kept removal of 3 tracks", name, in_library, 150.0});
    bench.after_change([&](int i) { kept_removal(i, true); }, [&](int i) { kept_removal(i + 700, false); },
                       after_removal, 5);
    // A change of shape: the program's background refresh runs after it
    // (500 ms after the last write), then the calls; beside each, the same
    // change with the call made before the refresh (the list or order made
    // on the call, as before).
    const auto edit = [&](int i) {
        pool.execute("UPDATE library_tracks SET title = title || ' (edit)', title_normalized = title_normalized || "
                     "' edit', updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                     db::params(nth(i, "lt.id")));
    };
    const auto remove = [&](int i) {
        pool.execute("DELETE FROM library_tracks WHERE rowid IN (SELECT rowid FROM library_tracks WHERE library_id = ? "
                     "ORDER BY rowid LIMIT 3 OFFSET ?)",
                     db::params(library, (std::int64_t{i} * 7919 + 101) % std::max<std::int64_t>(tracks - 3, 1)));
    };
    for (const auto& [kind, write] : {std::pair{"a tag edit", std::function<void(int)>(edit)},
                                      std::pair{"a removal of 3 tracks", std::function<void(int)>(remove)}}) {
        const std::function<void(int)> refreshed = [&refresher, write](int i) {
            write(i);
            refresher.refresh_now();
        };
        const std::function<void(int)> bare_write = [write](int i) { write(i + 500); };
        std::vector<Bench::AfterCall> calls;
        for (const char* key : {"artist", "date", "title"})
            calls.push_back({std::string("page ") + key + " start after " + kind + ", refreshed", "get_tracks_paginated",
                             page(key, 0), 50.0});
        for (const char* name : {"get_artists", "get_albums", "get_library_stats", "get_genres", "get_composers",
                                 "get_mix_genres", "get_libraries", "get_library_dirs"}) {
            json::object args = in_library;
            if (std::string_view(name) == "get_albums") args["missingCover"] = nullptr;
            if (std::string_view(name) == "get_libraries") args = args_of({{"profilId", 1}});
            calls.push_back({std::string(name) + " after " + kind + ", refreshed", name, args,
                             std::string_view(name) == "get_libraries" ? 50.0 : 150.0});
        }
        bench.after_change(refreshed, bare_write, calls, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string size = "huge", only;
    int runs = 0;
    int quiet_ms = static_cast<int>(db::kWindowReadQuiet.count());
    std::optional<fs::path> given;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--size") size = argv[i + 1];
        else if (key == "--db") given = argv[i + 1];
        else if (key == "--only") only = argv[i + 1];
        else if (key == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--quiet-ms") quiet_ms = std::max(0, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr,
                         "usage: browse_bench [--size default|large|huge] [--db FILE] [--only TEXT] [--runs N] [--quiet-ms N]\n");
            return 2;
        }
    }
    std::printf("load average at start: %s\n", load_average().c_str());

    fs::path file;
    if (given) {
        file = *given;
    } else {
        const auto made = Clock::now();
        file = tavrelo::bench::generated_catalogue("browse_bench", "--size " + size + " --browse");
        std::printf("catalogue made in %.0f s\n", ms_since(made) / 1000);
    }
    // A catalogue kept from an earlier run gets the migrations added since.
    tavrelo::bench::open_migrated_pool(file)->close();

    db::add_connection_hook(hook_trace);
    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    tavrelo::repository::schema::create_startup_indexes(*pool);  // as a launch does
    auto reference_conn = db::Connection::open(file.string(), false, 100);

    tavrelo::helper::task::Runtime runtime;
    tavrelo::helper::task::set_current_runtime(&runtime);
    // The calls come from this thread, as the page's from the window's.
    db::allow_local_reads(*pool, db::kWindowReadBudget, std::chrono::milliseconds(quiet_ms));
    tavrelo::AppHandle app(nullptr, &runtime);
    {
        tavrelo::state::AppState state;
        state.db = pool;
        // Not started: the figures run its passes themselves.
        state.kept_lists = std::make_shared<tavrelo::service::library::KeptListRefresher>(pool);
        tavrelo::service::library::refresh_composers_on_their_inputs(state.kept_lists);
        app.manage(std::move(state));
    }

    const auto one = [&](const std::string& sql) { return pool->fetch_one(sql); };
    const std::int64_t library =
        one("SELECT id FROM library WHERE profil_id = 1 ORDER BY is_default DESC, id LIMIT 1").get_int("id");
    const std::int64_t tracks =
        one("SELECT COUNT(*) AS n FROM library_tracks WHERE library_id = " + std::to_string(library)).get_int("n");
    const std::string track_id = one("SELECT id FROM library_tracks WHERE library_id = " + std::to_string(library) +
                                     " ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(tracks / 2))
                                     .get_text("id");
    const std::string album_id = one("SELECT id FROM library_albums WHERE library_id = " + std::to_string(library) +
                                     " ORDER BY rowid LIMIT 1 OFFSET 777")
                                     .get_text("id");
    const std::string rare = one("SELECT substr(title, -5) AS t FROM library_tracks WHERE id = '" + track_id + "'").get_text("t");
    std::printf("library %lld: %lld tracks (catalogue %s)\n", static_cast<long long>(library),
                static_cast<long long>(tracks), file.c_str());

    Bench bench(app, reference_conn->raw(), only, runs);
    const json::object in_library = args_of({{"libraryId", library}});

    // Whole lists, JSON text included.
    for (const char* name : {"get_tracks", "get_library_tag_keys"}) bench.figure(name, name, in_library, 2.0);
    // The artists page's two modes, like every list of the library pages.
    for (const char* name : {"get_artists", "get_composers"}) bench.figure(name, name, in_library, 2.0, 150.0);
    // The tracks of a decade (about 30,000 of the 200,000) as its page asks
    // for them, like every list of the library pages: its first page with
    // the totals, a page deep in the list, and the first in another order,
    // each read from the order kept since it was made (the first call's time,
    // printed beside, makes it). The whole list at once, which no page asks
    // for now, is printed after them.
    const auto years_page = [&](std::int64_t offset, const char* sort) {
        return args_of({{"libraryId", library}, {"debut", 1990}, {"fin", 1999}, {"sortBy", sort},
                        {"sortDir", "asc"}, {"offset", offset}, {"limit", 100}});
    };
    bench.figure("get_tracks_by_years_page (the 1990s, first page)", "get_tracks_by_years_page",
                 years_page(0, "title"), 2.0, 150.0);
    bench.figure("get_tracks_by_years_page (the 1990s, at 20,000)", "get_tracks_by_years_page",
                 years_page(20'000, "title"), 2.0, 150.0);
    bench.figure("get_tracks_by_years_page (the 1990s, by artist)", "get_tracks_by_years_page",
                 years_page(0, "artist"), 2.0, 150.0);
    for (const char* sort : {"title", "artist"})
        years_after_shape_figure(app, *pool, only,
                                 std::string("get_tracks_by_years_page (the 1990s, ") + sort + ") after a change of shape",
                                 years_page(0, sort), *tavrelo::app_state_of(app).kept_lists);
    bench.figure("get_tracks_by_years (the 1990s, all at once)", "get_tracks_by_years",
                 args_of({{"libraryId", library}, {"debut", 1990}, {"fin", 1999}}), 2.0);
    // The four reads of the home page, also each well under 150 ms at
    // 100,000 tracks (the page is complete within 600 ms).
    for (const char* name : {"get_library_stats", "get_genres", "get_mix_genres", "get_albums"}) {
        json::object args = in_library;
        if (std::string_view(name) == "get_albums") args["missingCover"] = nullptr;  // as the page sends it
        bench.figure(name, name, args, 2.0, 150.0);
    }

    // The same four right after a play, and the artists page's two modes
    // (kept while music plays: their figure after a change of shape is the
    // list made afresh).
    for (const char* name :
         {"get_library_stats", "get_genres", "get_mix_genres", "get_albums", "get_artists", "get_composers"}) {
        json::object args = in_library;
        if (std::string_view(name) == "get_albums") args["missingCover"] = nullptr;
        after_play_figure(app, *pool, only, std::string(name) + " after a play", name, args, library,
                          *tavrelo::app_state_of(app).kept_lists);
    }
    composers_after_rule_figure(app, *pool, only, in_library, *tavrelo::app_state_of(app).kept_lists);
    refresh_figure(app, *pool, only, *tavrelo::app_state_of(app).kept_lists,
                   args_of({{"libraryTrackId", json::string(track_id)}}));
    during_refresh_figure(app, *pool, only, *tavrelo::app_state_of(app).kept_lists, in_library);

    // The track table's filter field, a keystroke's page of 100 by title
    // with its count, against the statements it ran before (LIKE over every
    // track's title, artist and album, lower-cased by SQLite).
    // The last one is the first keystroke after a change of the catalogue's
    // shape, which reads the index's texts again (held until the next
    // change) off the call.
    using Keystroke = std::tuple<std::string, std::string, bool>;
    for (const auto& [kind, text, again] :
         {Keystroke{"common", "night", false}, Keystroke{"rare", rare, false}, Keystroke{"miss", "qzxwv", false},
          Keystroke{"two letters", "ve", false}, Keystroke{"with a %", "night%", false},
          Keystroke{"common, texts read again", "night", true}}) {
        // As the former filter bound it: "%" and "_" escaped, characters to find.
        std::string escaped;
        for (const char c : text) {
            if (c == '%' || c == '_' || c == '\\') escaped += '\\';
            escaped += c;
        }
        const std::string pattern = "%" + escaped + "%";
        const std::string join = "FROM library_tracks lt LEFT JOIN artists a ON a.id = lt.artist_id\n"
                                 "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
                                 "WHERE lt.library_id = ? AND (LOWER(lt.title) LIKE ? ESCAPE '\\' OR LOWER(a.name) "
                                 "LIKE ? ESCAPE '\\' OR LOWER(la.title) LIKE ? ESCAPE '\\')\n";
        const std::vector<db::Value> values{library, pattern, pattern, pattern};
        const std::vector<Traced> former{{"SELECT COUNT(*) " + join, values},
                                         {"SELECT lt.id " + join + "ORDER BY lt.title_normalized ASC, lt.id LIMIT 100", values}};
        // A keystroke: the hits held for the page before are another text's.
        bench.figure_against("filter " + kind + " (page of 100 by title)", "get_tracks_paginated",
                             args_of({{"libraryId", library}, {"offset", 0}, {"limit", 100}, {"sortBy", "title"},
                                      {"sortDir", "asc"}, {"filter", json::string(text)}}),
                             former, again ? 150.0 : 30.0, again ? 11 : 21, [again = again] {
                                 tavrelo::repository::library::testing::forget_held_filter_hits();
                                 if (again) tavrelo::repository::library::testing::forget_filter_corpus();
                             });
    }
    // The letters of the title order beside a keystroke's page (the page
    // asks for them too), the hits read afresh, against the former
    // statement over every track.
    {
        const std::string pattern = "%night%";
        const std::vector<db::Value> values{library, pattern, pattern, pattern};
        const std::vector<Traced> former{
            {"SELECT SUBSTR(lt.title_normalized, 1, 1) AS c, COUNT(*) AS n FROM library_tracks lt\n"
             "LEFT JOIN artists a ON a.id = lt.artist_id LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
             "WHERE lt.library_id = ? AND (LOWER(lt.title) LIKE ? ESCAPE '\\' OR LOWER(a.name) LIKE ? ESCAPE '\\' "
             "OR LOWER(la.title) LIKE ? ESCAPE '\\')\nGROUP BY c ORDER BY c ASC",
             values}};
        bench.figure_against("filter common, letters of the title order", "get_track_letter_offsets",
                             args_of({{"libraryId", library}, {"sortDir", "asc"}, {"filter", "night"}}), former, 30.0,
                             21, [] { tavrelo::repository::library::testing::forget_held_filter_hits(); });
    }
    // The next page of a filter (scrolled), which finds its hits held, by
    // title and by artist, against the former statements at that offset.
    for (const auto& [sort, order] : {std::pair{"title", "lt.title_normalized ASC, lt.id"},
                                      std::pair{"artist", "a.name COLLATE NOCASE ASC, lt.id"}}) {
        const std::string pattern = "%night%";
        const std::string join = "FROM library_tracks lt LEFT JOIN artists a ON a.id = lt.artist_id\n"
                                 "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
                                 "WHERE lt.library_id = ? AND (LOWER(lt.title) LIKE ? ESCAPE '\\' OR LOWER(a.name) "
                                 "LIKE ? ESCAPE '\\' OR LOWER(la.title) LIKE ? ESCAPE '\\')\n";
        const std::vector<db::Value> values{library, pattern, pattern, pattern};
        const std::vector<Traced> former{
            {"SELECT COUNT(*) " + join, values},
            {"SELECT lt.id " + join + "ORDER BY " + order + " LIMIT 100 OFFSET 5000", values}};
        bench.figure_against("filter common, page 51 by " + std::string(sort) + " (hits held)", "get_tracks_paginated",
                             args_of({{"libraryId", library}, {"offset", 5000}, {"limit", 100}, {"sortBy", sort},
                                      {"sortDir", "asc"}, {"filter", "night"}}),
                             former, 30.0);
    }

    // Right after each kind of change, through the program's own commands
    // where it has one (a rating, a play), else the write an edit, a
    // rescan or a removal makes: the pages and lists it touches, beside
    // their kept statements, and beside the same change as it was written
    // before (the kept order sorted again by the page).
    after_change_figures(app, *pool, bench, library, tracks, *tavrelo::app_state_of(app).kept_lists);

    // Pages of 100 at the start, the middle and the end, for each sort key.
    for (const char* key : kSortKeys) {
        for (const auto& [where, offset] : {std::pair{"start", std::int64_t{0}}, std::pair{"middle", tracks / 2},
                                            std::pair{"end", std::max<std::int64_t>(tracks - 100, 0)}}) {
            auto args = args_of({{"libraryId", library}, {"offset", offset}, {"limit", 100}, {"sortBy", key},
                                 {"sortDir", "asc"}});
            bench.figure(std::string("page ") + key + " " + where, "get_tracks_paginated", args, 1.2);
        }
    }

    bench.figure("get_track (one)", "get_track", args_of({{"libraryTrackId", json::string(track_id)}}), 1.2);
    bench.figure("get_album (one)", "get_album", args_of({{"libraryAlbumId", json::string(album_id)}}), 1.2);
    // Search as the page types it: also a text found nowhere (no LIMIT
    // stops a scan for it) and two letters (below the index's trigrams).
    // Typed in a library that stands still: one search first, then the
    // quiet time, so that the calling thread's reader has looked at the
    // catalogue and found it unchanged (the first second after a change
    // goes to the blocking pool; see "... during writes").
    if (wanted(only, "search")) {
        call(app, "search", args_of({{"query", "night"}, {"limit", 10}, {"profilId", 1}}), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms) + std::chrono::milliseconds(100));
    }
    for (int limit : {10, 50})
        for (const auto& [kind, query] : {std::pair{"common", std::string("night")}, std::pair{"rare", rare},
                                          std::pair{"composer", std::string("hildegard")},
                                          std::pair{"miss", std::string("qzxwv")}, std::pair{"two letters", std::string("ve")}})
            bench.figure("search " + std::string(kind) + " " + std::to_string(limit), "search",
                         args_of({{"query", json::string(query)}, {"limit", limit}, {"profilId", 1}}), 1.2, 30.0);
    // What no statement of a search costs: the call's hand-off to the
    // blocking pool and back, the arguments and an empty answer (a query
    // that folds to nothing runs no statement). The bare side is timed
    // inside its thread, so this is in every search's figure and in none
    // of its references; printed for reading the small searches' ratios.
    if (wanted(only, "search floor (no statement)")) {
        const json::object args = args_of({{"query", "%"}, {"limit", 10}, {"profilId", 1}});
        const int floor_runs = runs > 0 ? runs : 301;
        std::vector<double> times;
        for (int i = 0; i < floor_runs; ++i) {
            const auto start = Clock::now();
            if (Reply r = call(app, "search", args, false); !r.ok) throw std::runtime_error("search floor: " + r.text);
            times.push_back(ms_since(start));
        }
        const Percentiles f = percentiles(times);
        std::printf("%-40s p50 %9.3f ms  p95 %9.3f ms | no statement, %d runs, no target\n", "search floor (no statement)",
                    f.p50, f.p95, floor_runs);
        std::fflush(stdout);
    }
    bench.figure("get_library_pins", "get_library_pins", in_library, 1.2);
    // The libraries' and folders' lists, from the counts kept with the
    // catalogue.
    {
        // Against the counts they made over every row at each call before.
        const std::vector<Traced> libraries_before{
            {"SELECT id, total_tracks, total_albums, (SELECT COUNT(*) FROM ("
             "SELECT la.artist_id FROM library_artists la WHERE la.library_id = library.id "
             "INTERSECT SELECT * FROM ("
             "SELECT t.artist_id FROM library_tracks t WHERE t.library_id = library.id AND t.artist_id IS NOT NULL "
             "UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = library.id "
             "UNION SELECT lb.artist_id FROM library_albums lb WHERE lb.library_id = library.id AND lb.artist_id IS NOT NULL"
             "))) AS total_artists FROM library WHERE profil_id = ?1 ORDER BY position",
             {std::int64_t{1}}}};
        const std::vector<Traced> dirs_before{
            {"SELECT d.*,\n"
             "  COALESCE((SELECT COUNT(*) FROM library_files f WHERE f.library_dir_id = d.id), 0) AS total_files,\n"
             "  COALESCE((SELECT SUM(f.size) FROM library_files f WHERE f.library_dir_id = d.id), 0) AS total_size\n"
             "FROM library_dirs d WHERE d.library_id = ?1 ORDER BY d.created_at DESC",
             {library}}};
        bench.figure_against("get_libraries", "get_libraries", args_of({{"profilId", 1}}), libraries_before, 50.0);
        bench.figure_against("get_library_dirs", "get_library_dirs", in_library, dirs_before, 50.0);
    }
    during_writes_figure(app, *pool, only, "get_track during writes", "get_track",
                         args_of({{"libraryTrackId", json::string(track_id)}}), tracks);
    during_writes_figure(app, *pool, only, "search rare 10 during writes", "search",
                         args_of({{"query", json::string(rare)}, {"limit", 10}, {"profilId", 1}}), tracks);
    bench.figure("get_sidebar_covers", "get_sidebar_covers", args_of({{"profilId", 1}}), 1.2);

    if (wanted(only, "get_tracks memory get_library_tag_keys memory")) {
        memory_figure(app, "get_tracks memory", "get_tracks", in_library, 2.5, std::nullopt);
        memory_figure(app, "get_library_tag_keys memory", "get_library_tag_keys", in_library, std::nullopt, 32.0);
    }

    // What is kept beside the catalogue, against the database's size: the
    // kept lists and orders, the counts the triggers keep, and the kept
    // texts held in memory.
    try {
        const auto bytes = [&](const std::string& where) {
            return static_cast<double>(
                       one("SELECT COALESCE(SUM(pgsize), 0) AS n FROM dbstat WHERE " + where).get_int("n")) /
                   (1024.0 * 1024.0);
        };
        const double whole = bytes("1"), kept = bytes("name IN ('kept_library_lists', 'kept_track_orders') OR name "
                                                      "LIKE 'sqlite_autoindex_kept_%'"),
                     counts = bytes("name IN ('library_artist_uses', 'library_dir_file_totals')");
        const double held = static_cast<double>(tavrelo::repository::library::kept_texts_held_bytes()) / (1024.0 * 1024.0);
        std::printf("kept beside the catalogue: lists and orders %.1f MB, counts %.2f MB, texts held in memory %.1f MB; "
                    "database %.1f MB; (%.1f %% of it, target <= 25 %%)\n",
                    kept, counts, held, whole, 100.0 * (kept + counts + held) / whole);
    } catch (const std::exception& e) {
        std::printf("kept beside the catalogue: not measured (%s)\n", e.what());
    }

    tavrelo::service::library::refresh_composers_on_their_inputs(nullptr);
    std::printf("load average at end: %s\n", load_average().c_str());
    std::printf("%d target(s) missed\n", missed);
    tavrelo::helper::task::set_current_runtime(nullptr);
    runtime.shutdown();
    reference_conn.reset();
    pool->close();
    if (!given) {
        std::error_code ec;
        fs::remove_all(file.parent_path(), ec);
    }
    return 0;
}
