/*
 * Runs the single remote-control session: a slot holds the current amplifier, and a coroutine on
 * the session's strand connects, queries, serves and reconnects until it is aborted. Callers reach
 * that task only through a command queue and a shared view; the task encodes queued commands
 * through its driver, and replies parsed by the driver change the view, which is then published to
 * the app. Starting a session aborts the previous one first, under the slot's mutex. Where both
 * locks are needed, the slot's mutex is taken before the view's. Yamaha amplifiers use the same
 * slot, queue and view, but a task defined elsewhere.
 */
#include "core/amp_remote/session.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>

#include "app/app_handle.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/denon.hpp"
#include "core/amp_remote/discovery.hpp"
#include "core/amp_remote/onkyo.hpp"
#include "core/amp_remote/session_task.hpp"
#include "core/amp_remote/yamaha.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::amp_remote {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kTarget = "tavrelo_lib::core::amp_remote::session";

constexpr std::size_t kAmpReceiveBuffer = 16384;
// Cap on received bytes the driver has not consumed yet, 64 times the size of one read (16384).
constexpr std::size_t kAmpMaxPending = 1048576;
// Far beyond what a user can click before the task takes the commands: a
// full queue means the task is stuck on its amplifier, and the command is
// refused with a text that says so rather than kept without limit.
constexpr std::size_t kAmpCommandQueueCapacity = 4096;

// What the callers' side keeps of a session. The view, queue and control are shared with the
// running task, so they stay valid for it after the slot has dropped this object.
struct AmpSession {
    entity::Amp amp;
    std::shared_ptr<AmpCommandQueue> commands;
    SharedViewHandle view;
    std::shared_ptr<AmpSessionControl> task;

    // The slot holds the only sending end: dropping the session closes the
    // queue, and whatever it still holds is dropped unsent.
    ~AmpSession() {
        if (commands) commands->close();
    }
};

// Guards the slot and the amplifier stored in it, which the task rewrites when the address
// changes. Never take it while holding a view's mutex: the functions below lock in the opposite
// order.
std::mutex amp_slot_mutex;
std::unique_ptr<AmpSession> amp_slot;

std::mutex amp_timings_mutex;
AmpSessionTimings amp_timings;

std::mutex amp_discovery_mutex;
AmpDiscovery amp_discovery;

std::once_flag amp_hook_once;
// Set after the hook is written, so the task can test for it without a lock.
std::atomic<bool> amp_hook_filled{false};
AmpRelocatedHook amp_hook;

// Answers a copy, so the search, which may last its whole window, runs without the mutex held.
// With no function set, the built-in network search is used.
AmpDiscovery amp_current_discovery() {
    std::lock_guard lock(amp_discovery_mutex);
    if (amp_discovery) return amp_discovery;
    return [](std::chrono::milliseconds window) { return discover_amplifiers(window); };
}

// Everything one session task owns.
struct AmpSessionRun {
    // The task's own copy: a rediscovery changes its address here first, then copies it to the
    // slot.
    entity::Amp amp;
    std::unique_ptr<AmpDriver> driver;
    SharedViewHandle view;
    std::shared_ptr<AmpCommandQueue> commands;
    std::shared_ptr<AmpSessionControl> control;
    AmpSessionTimings timings;

    // Tested after the waits, because the session may have been replaced while the coroutine was
    // suspended.
    bool aborted() const { return control->aborted.load(); }
};

// The lock is released before publishing, since publish_amp_state takes the same mutex.
void amp_set_connected(AmpSessionRun& run, bool connected) {
    {
        std::lock_guard lock(run.view->mutex);
        run.view->data.state.connected = connected;
    }
    publish_amp_state(run.amp, *run.view);
}

// Races the connection against a timer and answers true only for a connection made in time. An
// address that is not dotted IPv4 fails at once, without a network attempt.
asio::awaitable<bool> connect_amp(tcp::socket& socket, const entity::Amp& amp, std::chrono::milliseconds timeout) {
    auto octets = platform::net::parse_dotted(amp.ip);
    if (!octets) co_return false;
    const tcp::endpoint endpoint(asio::ip::address_v4(*octets), amp.port);
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(timeout);
    // wait_for_one cancels the slower operation, yet the group still waits for both to finish, so
    // neither outlives this frame with a reference to the socket or timer.
    auto [order, connect_error, timer_error] =
        co_await asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    // order[0] is the index of the operation that completed first: 0 for the connection, 1 for the
    // timer. A connection that succeeds just after the timer counts as a failure.
    co_return order[0] == 0 && !connect_error;
}

// Writes `bytes` whole, then pauses for `gap`; answers the write error's text.
asio::awaitable<std::optional<std::string>> amp_write_with_gap(tcp::socket& socket, const std::string& bytes,
                                                           std::chrono::milliseconds gap) {
    if (!bytes.empty()) {
        error_code ec;
        co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        // A write error skips the pause, as the connection is about to be given up.
        if (ec) co_return ec.message();
    }
    if (gap.count() > 0) {
        asio::steady_timer pause(socket.get_executor());
        pause.expires_after(gap);
        // Unlike the write, this wait has no redirected error: a cancellation throws and unwinds
        // the whole task, which the completion handler accepts after an abort.
        co_await pause.async_wait(asio::use_awaitable);
    }
    co_return std::nullopt;
}

// Adds a received block to the bytes the driver has not consumed, holding
// at most the cap: bytes without an end that would pass it are dropped, and
// their storage with them. A cleared string keeps its capacity, and growth
// by doubling would take it to twice the cap.
void amp_append_received(std::string& pending, std::string_view block) {
    // With 1040000 bytes pending and a block of 16384, the sum 1056384 passes 1048576: the old
    // bytes go and the block alone is kept.
    if (pending.size() + block.size() > kAmpMaxPending) std::string().swap(pending);
    const std::size_t needed = pending.size() + block.size();
    if (pending.capacity() < needed) {
        std::string grown;
        // Doubling is clipped to the cap: a capacity of 600000 that is too small asks for 1048576,
        // not 1200000.
        grown.reserve(std::min(kAmpMaxPending, std::max(needed, 2 * pending.capacity())));
        grown.append(pending);
        pending.swap(grown);
    }
    pending.append(block);
}

// One block of received bytes through the driver; publishes what changed.
void amp_take_received(AmpSessionRun& run, std::string& pending) {
    bool changed = false;
    bool cover_changed = false;
    {
        std::lock_guard lock(run.view->mutex);
        AmpSharedView& data = run.view->data;
        // Both flags are measured against this copy, so replies that only repeat known values
        // publish nothing.
        const entity::AmpState before = data.state;
        std::size_t used = run.driver->parse_replies(pending, data);
        // Bytes the driver did not use stay at the front, where the next block completes them. The
        // min keeps the count within the string.
        pending.erase(0, std::min(used, pending.size()));
        changed = !(before == data.state);
        cover_changed = before.net.cover_rev != data.state.net.cover_rev;
    }
    // Both calls lock the view's mutex themselves, hence their place after the scope that held it.
    if (cover_changed) emit_amp_cover(*run.view);
    if (changed) publish_amp_state(run.amp, *run.view);
}

// Why a connection ended: the text for the log, or none for a silent end.
using AmpConnectionEnd = std::optional<std::string>;

// Serves one connection until it fails, the session is aborted or the queue is closed. Only a
// failure answers a text; the other two end silently.
asio::awaitable<AmpConnectionEnd> amp_serve_connection(AmpSessionRun& run, tcp::socket& socket) {
    const auto gap = run.driver->command_gap();
    // The queries go out before the first read; the replies wait in the socket until the loop
    // below starts.
    for (const std::string& query : run.driver->status_queries())
        if (auto error = co_await amp_write_with_gap(socket, query, gap)) co_return error;

    std::vector<char> buffer(kAmpReceiveBuffer);
    // Starts empty for each connection, so half a message from a lost one is never joined to the
    // first bytes of the next. The driver, in contrast, lives as long as the task.
    std::string pending;
    asio::steady_timer tick(socket.get_executor());
    // Missed ticks come one after another: each expiry is the last one plus
    // the period, however late it was served.
    auto next_tick = std::chrono::steady_clock::now() + run.timings.keepalive_period;
    tick.expires_at(next_tick);
    std::minstd_rand random{std::random_device{}()};

    for (;;) {
        // Waits for received bytes, a queued command or the keepalive tick, whichever comes first.
        auto [order, read_error, read_size, wake_error, tick_error] =
            co_await asio::experimental::make_parallel_group(
                socket.async_read_some(asio::buffer(buffer), asio::deferred),
                run.commands->async_wait(asio::deferred), tick.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)order;
        (void)wake_error;
        // Checked before any result is used: an aborted session must not change its view or
        // publish again.
        if (run.aborted()) co_return std::nullopt;
        if (!run.commands->is_open()) co_return std::nullopt;  // the queue was closed

        // The first source to complete cancelled the others; one that
        // completed anyway carries its result and is served too, so that no
        // byte or command is lost. A command stays queued until taken here,
        // whatever ended the wait. None has priority.
        const bool cancelled_read = read_error == asio::error::operation_aborted;
        const bool cancelled_tick = tick_error == asio::error::operation_aborted;
        // At most one command is taken per pass, so reads and ticks get their turn between the
        // commands of a long queue.
        std::optional<entity::AmpCommand> command = run.commands->try_receive();
        std::array<int, 3> sources{0, 1, 2};
        std::shuffle(sources.begin(), sources.end(), random);
        for (int source : sources) {
            if (source == 0 && !cancelled_read) {
                if (read_error == asio::error::eof) co_return std::string("fermée par l'ampli");
                if (read_error) co_return read_error.message();
                // Only the first read_size bytes belong to this read; the rest of the buffer is
                // left from earlier ones.
                amp_append_received(pending, std::string_view(buffer.data(), read_size));
                amp_take_received(run, pending);
            } else if (source == 1 && command) {
                std::vector<std::string> lines;
                {
                    // The lock covers the encoding alone. Held across the writes below, it would
                    // stay locked while the coroutine is suspended and block callers that read the
                    // view.
                    std::lock_guard lock(run.view->mutex);
                    lines = run.driver->encode_command(*command, run.view->data);
                }
                // A command may need several messages, each followed by the driver's gap. The
                // first write error ends the connection and the remaining messages are not sent.
                for (const std::string& line : lines)
                    if (auto error = co_await amp_write_with_gap(socket, line, gap)) co_return error;
            } else if (source == 2 && !cancelled_tick) {
                // With a period of 10 s, a tick due at 10 s but served at 25 s sets the next to 20
                // s, which fires at once, then 30 s.
                next_tick += run.timings.keepalive_period;
                tick.expires_at(next_tick);
                if (auto error = co_await amp_write_with_gap(socket, run.driver->keepalive_query(), {})) co_return error;
            }
            // Repeated after each source, because the writes above suspend and an abort may have
            // come meanwhile.
            if (run.aborted()) co_return std::nullopt;
        }
    }
}

// Pauses before the next attempt, then empties the queue: commands accepted just before the
// connection dropped would otherwise reach the amplifier late, after the reconnection.
asio::awaitable<void> amp_wait_and_drop_commands(AmpSessionRun& run) {
    asio::steady_timer wait(co_await asio::this_coro::executor);
    wait.expires_after(run.timings.reconnect_wait);
    co_await wait.async_wait(asio::use_awaitable);
    run.commands->clear();
}

// Answers whether the amplifier was found at a new address (and follows it).
asio::awaitable<bool> amp_rediscover(AmpSessionRun& run) {
    std::vector<entity::Amp> found;
    try {
        found = co_await amp_current_discovery()(run.timings.rediscovery_window);
    } catch (const boost::system::system_error& e) {
        // An abort or a cancellation must end the task. Another search error leaves `found` empty
        // and counts as not found.
        if (run.aborted() || e.code() == asio::error::operation_aborted) throw;
    }
    if (run.aborted()) co_return false;
    // The identifier is compared, not the address, since the address is what may have changed.
    auto match = std::find_if(found.begin(), found.end(), [&](const entity::Amp& a) { return a.id == run.amp.id; });
    // An unchanged address and port answer false, so the caller waits as usual instead of retrying
    // at once.
    if (match == found.end() || (match->ip == run.amp.ip && match->port == run.amp.port)) co_return false;
    LOG_INFO(kTarget, "🎛️  {} retrouvé à une nouvelle adresse : {} → {}", run.amp.name, run.amp.ip, match->ip);
    run.amp.ip = match->ip;
    run.amp.port = match->port;
    {
        // The slot may already hold another amplifier, hence the identifier check. The lock ends
        // with this scope, so the hook below runs without it.
        std::lock_guard lock(amp_slot_mutex);
        if (amp_slot && amp_slot->amp.id == run.amp.id) amp_slot->amp = run.amp;
    }
    // The acquire pairs with the release in set_amp_relocated_hook: once true is seen here, the
    // hook is completely written.
    if (amp_hook_filled.load(std::memory_order_acquire)) amp_hook(run.amp);
    publish_amp_state(run.amp, *run.view);
    co_return true;
}

// Takes the run by value, so the coroutine frame owns the driver and shares the view, queue and
// control until the task ends.
asio::awaitable<void> amp_session_task(AmpSessionRun run) {
    std::uint32_t failures = 0;
    for (;;) {
        if (run.aborted()) co_return;
        tcp::socket socket(co_await asio::this_coro::executor);
        const bool connected = co_await connect_amp(socket, run.amp, run.timings.connect_timeout);
        if (run.aborted()) co_return;
        if (!connected) {
            ++failures;
            // Searches at failures 2, 5, 8 and so on, as (failures - 2) % 3 is 0 there. A new
            // address is tried at once, without the wait; the count is not reset, so failing there
            // again makes it 3 and the next search comes at 5.
            if (failures >= 2 && (failures - 2) % 3 == 0 && co_await amp_rediscover(run)) continue;
            co_await amp_wait_and_drop_commands(run);
            continue;
        }
        failures = 0;
        amp_set_connected(run, true);
        AmpConnectionEnd end = co_await amp_serve_connection(run, socket);
        // Shutdown and close may fail when the other side has already gone; the socket is given up
        // either way.
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
        // Must come before the state is published, or a replaced session would announce its
        // disconnection over the state of its successor.
        if (run.aborted()) co_return;
        if (end) LOG_INFO(kTarget, "🎛️  {} : connexion perdue ({})", run.amp.name, *end);
        amp_set_connected(run, false);
        co_await amp_wait_and_drop_commands(run);
    }
}

}  // namespace

// Takes effect with the next session: a running task keeps the copy it was started with.
void set_amp_session_timings(const AmpSessionTimings& timings) {
    std::lock_guard lock(amp_timings_mutex);
    amp_timings = timings;
}

AmpSessionTimings amp_session_timings() {
    std::lock_guard lock(amp_timings_mutex);
    return amp_timings;
}

// Read anew at each search, so a running session uses it from its next rediscovery on. An empty
// function restores the built-in search.
void set_amp_discovery(AmpDiscovery discovery) {
    std::lock_guard lock(amp_discovery_mutex);
    amp_discovery = std::move(discovery);
}

// The first call wins and answers true; later ones answer false and change nothing. That is what
// lets the task call the hook without a lock.
bool set_amp_relocated_hook(AmpRelocatedHook hook) {
    bool filled = false;
    std::call_once(amp_hook_once, [&] {
        amp_hook = std::move(hook);
        amp_hook_filled.store(true, std::memory_order_release);
        filled = true;
    });
    return filled;
}

// The capabilities known before the amplifier has replied. Denon and Onkyo start with full tables;
// for Yamaha only the volume range is set, and the inputs, modes and tone keep their defaults.
AmpSharedView initial_shared_view(entity::AmpBrand brand) {
    AmpSharedView view;
    entity::AmpCaps& caps = view.caps;
    switch (brand) {
        case entity::AmpBrand::Denon:
            caps.inputs = denon_source_table();
            caps.modes = denon_mode_table();
            caps.volume_max = 98.0f;
            caps.volume_step = 0.5f;
            caps.tone = entity::ToneRange{-6, 6, 1};
            break;
        case entity::AmpBrand::Onkyo:
            caps.inputs = onkyo_source_table();
            caps.modes = onkyo_mode_table();
            caps.volume_max = 80.0f;
            caps.volume_step = 1.0f;
            caps.tone = entity::ToneRange{-10, 10, 2};
            break;
        case entity::AmpBrand::Yamaha:
            caps.volume_max = 100.0f;
            caps.volume_step = 1.0f;
            break;
    }
    return view;
}

// Aborts the task before the old session is destroyed at the end of the if, which then closes its
// queue.
void end_amp_session_at_exit() {
    std::lock_guard lock(amp_slot_mutex);
    if (std::unique_ptr<AmpSession> old = std::move(amp_slot)) amp_abort_session_task(old->task);
}

// Replaces the current session; no amplifier, or an invalid address, just ends it. The slot's
// mutex is held throughout, so two concurrent starts cannot leave two sessions running.
void start_amp_session(const std::optional<entity::Amp>& amp) {
    std::lock_guard lock(amp_slot_mutex);
    if (std::unique_ptr<AmpSession> old = std::move(amp_slot)) amp_abort_session_task(old->task);
    if (amp && !platform::net::parse_dotted(amp->ip))
        LOG_WARN(kTarget, "🎛️  Télécommande : adresse IPv4 invalide pour {} ({})", amp->name, amp->ip);
    if (!amp || !platform::net::parse_dotted(amp->ip)) {
        // An empty state tells the app that no amplifier is controlled any more.
        if (AMP_APP_HANDLE.get() != nullptr) emit_amp_state(std::nullopt);
        return;
    }
    helper::task::Runtime* runtime = helper::task::current_runtime();
    if (runtime == nullptr) {
        LOG_WARN(kTarget, "🎛️  Télécommande : pas de runtime pour {}", amp->name);
        return;
    }

    auto session = std::make_unique<AmpSession>();
    session->amp = *amp;
    session->view = std::make_shared<SharedView>();
    session->view->data = initial_shared_view(amp->brand);
    session->task = std::make_shared<AmpSessionControl>(runtime->executor());
    session->commands = std::make_shared<AmpCommandQueue>(session->task->strand, kAmpCommandQueueCapacity);

    // Stays null for Yamaha, so exactly one of the two spawns below runs for a given brand.
    std::unique_ptr<AmpDriver> driver;
    if (amp->brand == entity::AmpBrand::Denon) driver = std::make_unique<DenonDriver>();
    if (amp->brand == entity::AmpBrand::Onkyo) driver = std::make_unique<IscpDriver>();
    if (amp->brand == entity::AmpBrand::Yamaha) {
        // Yamaha amplifiers are driven over HTTP by a task of their own.
        auto control = session->task;
        auto commands = session->commands;
        asio::co_spawn(control->strand,
                       yamaha_session_task(*amp, session->view, session->commands, session->task, amp_session_timings()),
                       asio::bind_cancellation_slot(control->signal.slot(), [control, commands](std::exception_ptr e) {
                           commands->close();
                           if (!e || control->aborted.load()) return;
                           helper::task::log_task_panic(e);
                       }));
    }
    if (driver) {
        AmpSessionRun run{*amp, std::move(driver), session->view, session->commands, session->task,
                       amp_session_timings()};
        // The completion handler keeps its own references: the control holds the signal whose slot
        // is bound to the coroutine, and must live until the coroutine is done, even after the
        // slot has dropped the session.
        auto control = session->task;
        auto commands = session->commands;
        asio::co_spawn(control->strand, amp_session_task(std::move(run)),
                       asio::bind_cancellation_slot(control->signal.slot(), [control, commands](std::exception_ptr e) {
                           // Whatever ended the task, closing the queue makes later sends answer
                           // `stopped` instead of piling up commands that nobody takes.
                           commands->close();
                           // After an abort, an exception is the expected end of a cancelled wait;
                           // only an unexpected one is logged.
                           if (!e || control->aborted.load()) return;
                           helper::task::log_task_panic(e);
                       }));
    }
    LOG_INFO(kTarget, "🎛️  Télécommande : {} ({})", amp->name, amp->ip);
    // The mutex is still held here, so a task already running that wants to update the slot finds
    // it filled.
    amp_slot = std::move(session);
}

entity::AmpView build_amp_view(const entity::Amp& amp, const AmpSharedView& view) {
    return entity::AmpView{amp, view.caps, view.state};
}

// Takes the view's mutex, so the caller must not hold it.
void publish_amp_state(const entity::Amp& amp, SharedView& view) {
    const entity::Amp copy = amp;
    std::lock_guard lock(view.mutex);
    // Sent under the lock, so two publications arrive in the order of
    // their states.
    if (AMP_APP_HANDLE.get() != nullptr) emit_amp_state(build_amp_view(copy, view.data));
}

// The payload is built under the lock and sent after it. Without a cover it stays null, which
// tells the app to show none.
void emit_amp_cover(SharedView& view) {
    boost::json::value payload = nullptr;
    {
        std::lock_guard lock(view.mutex);
        if (view.data.cover) payload = boost::json::string(amp_cover_data_url(*view.data.cover));
    }
    if (AppHandle* app = AMP_APP_HANDLE.get()) (void)app->emit("amp-remote-cover", payload);
}

void emit_amp_state(const std::optional<entity::AmpView>& view) {
    if (AppHandle* app = AMP_APP_HANDLE.get()) (void)app->emit("amp-remote-state", serialize_amp_view(view));
}

boost::json::value serialize_amp_view(const std::optional<entity::AmpView>& view) {
    if (!view) return nullptr;
    return entity::record::to_json(*view);
}

std::string amp_cover_data_url(const AmpCover& cover) { return audio_metadata::data_url(cover.mime, cover.bytes); }

// Answers copies, usable after both locks are released. The cover is apart from the view because
// the state events do not carry it.
std::optional<std::pair<entity::AmpView, std::optional<AmpCover>>> amp_view_snapshot() {
    std::lock_guard lock(amp_slot_mutex);
    if (!amp_slot) return std::nullopt;
    const entity::Amp amp = amp_slot->amp;
    std::lock_guard view_lock(amp_slot->view->mutex);
    return std::make_pair(build_amp_view(amp, amp_slot->view->data), amp_slot->view->data.cover);
}

// `queued` means accepted, not sent: if the connection drops before the task takes the command,
// the queue is emptied and it is lost.
AmpSendResult send_amp_command(entity::AmpCommand command) {
    std::lock_guard lock(amp_slot_mutex);
    if (!amp_slot) return {AmpSendOutcome::no_session, {}};
    AmpSendResult result{AmpSendOutcome::queued, amp_slot->amp.name};
    bool connected = false;
    {
        std::lock_guard view_lock(amp_slot->view->mutex);
        connected = amp_slot->view->data.state.connected;
    }
    // Refused here instead of queued, as the task would drop the command after its reconnect wait
    // anyway.
    if (!connected) {
        result.outcome = AmpSendOutcome::not_connected;
        return result;
    }
    switch (amp_slot->commands->try_send(std::move(command))) {
        case AmpQueueSend::queued: break;
        case AmpQueueSend::full: result.outcome = AmpSendOutcome::backlog; break;
        case AmpQueueSend::closed: result.outcome = AmpSendOutcome::stopped; break;
    }
    return result;
}

// None stands both for no session and for a session without a cover.
std::optional<std::string> current_amp_cover_url() {
    std::lock_guard lock(amp_slot_mutex);
    if (!amp_slot) return std::nullopt;
    std::lock_guard view_lock(amp_slot->view->mutex);
    if (!amp_slot->view->data.cover) return std::nullopt;
    return amp_cover_data_url(*amp_slot->view->data.cover);
}

}  // namespace tavrelo::core::amp_remote
