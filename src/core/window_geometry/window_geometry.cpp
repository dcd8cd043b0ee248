/*
 * Groups bursts of geometry saves with a generation counter and holds them back during compact
 * mode. Entering that mode saves once, keeps the state file's bytes in memory and then raises the
 * flag; the exit event writes those bytes back. The persistence and the snapshot each have their
 * own mutex, while the flag and the counter are atomic.
 */
#include "core/window_geometry/window_geometry.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/app_handle.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::window_geometry {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "tavrelo_lib::core::window_geometry";

std::mutex g_persistence_mutex;
Persistence g_persistence;

std::atomic<bool> g_compact_mode_active{false};
std::atomic<std::uint64_t> g_geometry_save_generation{0};
std::mutex g_snapshot_mutex;
std::optional<std::string> g_geometry_snapshot;

// Returns a copy, so the lock is not held while the save callback or file work runs.
Persistence persistence() {
    std::lock_guard lock(g_persistence_mutex);
    return g_persistence;
}

// Only the newest call saves: calls at 0, 300 and 600 ms wake at about 800, 1100 and 1400 ms, and
// only the third still matches the counter. `app` is held by reference and must outlive the wait.
asio::awaitable<void> delayed_geometry_save(AppHandle& app, std::uint64_t generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kSaveDelay);
    co_await timer.async_wait(asio::use_awaitable);
    if (g_geometry_save_generation.load() == generation) save_window_geometry(app);
}

void schedule(AppHandle& app) {
    std::uint64_t n = ++g_geometry_save_generation;
    helper::task::spawn_detached(app.runtime(), delayed_geometry_save(app, n));
}

}  // namespace

void set_persistence(Persistence p) {
    std::lock_guard lock(g_persistence_mutex);
    g_persistence = std::move(p);
}

void schedule_geometry_save(AppHandle& app) {
    if (g_compact_mode_active.load()) return;
    schedule(app);
}

void save_window_geometry(AppHandle&) {
    // Tested again here because a timer started before compact mode can expire during it.
    if (g_compact_mode_active.load()) return;
    Persistence p = persistence();
    if (!p.save) return;
    std::string error = p.save();
    if (!error.empty()) LOG_WARN(kTarget, "État de la fenêtre non sauvegardé : {}", error);
}

void set_compact_mode(bool active) {
    if (!active) {
        // Lowered before scheduling, as the delayed save does nothing while the flag is set.
        g_compact_mode_active = false;
        if (AppHandle* app = app_handle()) schedule(*app);
        return;
    }
    // This must come before the flag is raised, which would block it, and before the read, so that
    // the snapshot holds the latest geometry.
    if (AppHandle* app = app_handle()) save_window_geometry(*app);
    std::optional<std::string> bytes;
    Persistence p = persistence();
    if (!p.state_file.empty()) {
        std::ifstream in(p.state_file, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            if (in || in.eof()) bytes = s.str();
        }
    }
    {
        std::lock_guard lock(g_snapshot_mutex);
        g_geometry_snapshot = std::move(bytes);
    }
    g_compact_mode_active = true;
}

bool compact_mode_active() noexcept { return g_compact_mode_active.load(); }

void restore_geometry_snapshot(bool exit_event) {
    if (!exit_event || !g_compact_mode_active.load()) return;
    std::optional<std::string> snapshot;
    {
        std::lock_guard lock(g_snapshot_mutex);
        // Taking the snapshot out means a second exit event writes nothing.
        snapshot.swap(g_geometry_snapshot);
    }
    Persistence p = persistence();
    if (p.state_file.empty() || !snapshot) return;
    std::ofstream out(p.state_file, std::ios::binary | std::ios::trunc);
    if (out) out << *snapshot;
    if (out) out.flush();
    if (!out)
        LOG_WARN(kTarget, "État de la fenêtre non rétabli ({}) : {}", p.state_file.string(), std::strerror(errno));
}

// Each side is cut separately, without keeping proportions: 1600x900 in 1280x1024 becomes
// 1280x900.
WindowSize fit_within(WindowSize wanted, WindowSize area) noexcept {
    if (area.width > 0 && wanted.width > area.width) wanted.width = area.width;
    if (area.height > 0 && wanted.height > area.height) wanted.height = area.height;
    return wanted;
}

}  // namespace tavrelo::core::window_geometry
