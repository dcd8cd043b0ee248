/*
 * Polls a renderer in a coroutine, turns its replies into session state and page events, and hands
 * it the next track or a radio station. Blocking SOAP calls run on the blocking pool, while the
 * shared state in the player's slot is read and changed under a scope pass and, for the session
 * fields, the slot's mutex. Two counters make late work harmless: the play generation ends a
 * monitor whose playback was replaced, and the ticket drops a hand-over that a newer announcement
 * overtook. A handed-over track is stored as `next_track`, which the monitor later recognises in
 * the renderer's TrackURI and makes the current one.
 */
#include "core/network_player/renderer_session.hpp"

#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/network_player/didl_lite.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/network_player/sonos.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "helper/xml/xml.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::network_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::network_player::session";

namespace asio = boost::asio;

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// An event collected while the state is locked and sent after the unlock; `shown` is the payload
// as text for the log line.
struct QueuedEvent {
    std::string name;
    boost::json::value payload;
    std::string shown;
};

QueuedEvent text_event(std::string name, std::string text) {
    QueuedEvent e{std::move(name), boost::json::string(text), text};
    return e;
}

QueuedEvent preparing_done() { return QueuedEvent{"playback-preparing", false, "false"}; }

// The answers of one polling cycle. `volume` is empty when it was not asked for or could not be
// read, and `volume_of` is filled only when it was asked for.
struct PollReplies {
    SoapOutcome transport;
    SoapOutcome position;
    // The selected renderer's volume (the one the slider sets: a Sonos
    // zone, not its group's coordinator), and whose it is.
    std::optional<std::uint8_t> volume;
    std::string volume_of;
};

// The polls of a cycle at the same time; each bounded by the control
// handle's time limit. The volume is only read: a renderer without it
// plays on.
// `selected` is the selected renderer, read before (the poll runs on the
// blocking pool and reads no state of the player).
PollReplies poll_renderer(const RendererDevice& control, const std::optional<RendererDevice>& selected) {
    // The lambdas capture the parameters by reference. That holds because both futures are waited
    // for before the function returns; on an exception, the destructor of a std::async future
    // waits as well.
    auto transport = std::async(std::launch::async, [&control] { return avtransport_action(control, "GetTransportInfo"); });
    std::future<std::optional<std::uint8_t>> volume;
    if (selected && selected->rendering_control_url)
        volume = std::async(std::launch::async, [&selected] { return renderer_volume(*selected); });
    PollReplies replies;
    replies.position = avtransport_action(control, "GetPositionInfo");
    replies.transport = transport.get();
    // Without a rendering control URL the future was never assigned, and get() on such a future is
    // undefined.
    if (volume.valid()) {
        replies.volume = volume.get();
        replies.volume_of = selected->id;
    }
    return replies;
}

void send_events(const AppHandle* app, const std::vector<QueuedEvent>& events) {
    for (const auto& e : events) {
        LOG_DEBUG(kTarget, "📡 {} {}", e.name, e.shown);
        if (app != nullptr) (void)app->emit(e.name, e.payload);
    }
}

}  // namespace

RendererTransport parse_transport_state(const std::optional<std::string>& text) {
    if (!text) return RendererTransport::unknown;
    // Only the surrounding white space is forgiven, the case is not: " PLAYING " gives playing,
    // "playing" gives unknown.
    const std::string state = trimmed(*text);
    if (state == "PLAYING") return RendererTransport::playing;
    if (state == "PAUSED_PLAYBACK" || state == "PAUSED_RECORDING") return RendererTransport::paused;
    if (state == "STOPPED") return RendererTransport::stopped;
    if (state == "TRANSITIONING") return RendererTransport::transitioning;
    if (state == "NO_MEDIA_PRESENT") return RendererTransport::no_media;
    return RendererTransport::unknown;
}

std::string renderer_uri_token(std::string_view url) {
    if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
    return std::string(url.substr(0, url.find('.')));
}

// `control` and `scope` are taken by value because the coroutine frame must own them across its
// suspensions; `app` is a bare pointer and has to outlive the task. The slot is read only while a
// pass is held, and each pass ends before the next co_await, so the monitor doesn't hold on to the
// player while it waits.
asio::awaitable<void> renderer_session_monitor(const AppHandle* app, RendererDevice control,
                                               std::uint64_t generation, RendererTaskScope scope) {
    NetworkPlayerSlot& slot = *scope.slot;
    std::uint32_t failed_polls = 0;
    std::uint32_t not_started_polls = 0;
    // Some renderers (rygel) stop their sink for a moment when they move to
    // the handed-over track, so a stop seen in the polls right after an
    // advance is the end only once the next poll still sees it.
    constexpr std::uint32_t kAdvanceSettlingPolls = 2;
    // Starts beyond the settling range, so a stop on the first track counts as its end at the
    // first poll that sees it.
    std::uint32_t polls_since_advance = kAdvanceSettlingPolls + 1;
    std::uint32_t stopped_polls = 0;
    std::uint32_t stuck_polls = 0;
    std::chrono::steady_clock::time_point stuck_since;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (;;) {
        std::int64_t interval_ms = 0;
        {
            const auto pass = scope.enter();
            if (!pass) co_return;
            // Read again in each cycle, so a changed interval applies from the next pause on.
            interval_ms = slot.poll_interval_ms.load();
        }
        timer.expires_after(std::chrono::milliseconds(interval_ms));
        co_await timer.async_wait(asio::use_awaitable);
        std::optional<RendererDevice> selected;
        {
            const auto pass = scope.enter();
            if (!pass || slot.play_generation.load() != generation) co_return;
            selected = slot.selected();
        }
        auto polling = helper::task::on_blocking_pool(
            [&control, &selected] { return poll_renderer(control, selected); });
        // The lambda refers to `control` and `selected` in this coroutine's frame, which stays
        // alive while it is suspended here.
        PollReplies replies = co_await std::move(polling);
        if (!replies.transport.ok() || !replies.position.ok()) {
            // The equality reports the loss once per run of failures, at the tenth. Polling goes
            // on, and a later good reply resets the count, after which a new loss can be reported.
            if (++failed_polls == kLostAfterFailedPolls) {
                LOG_WARN(kTarget, "📡 {} ne répond plus", control.friendly_name);
                send_events(app, {text_event("network-player-lost", control.friendly_name)});
            }
            continue;
        }
        const auto state = parse_transport_state(helper::xml::xml_first_text(*replies.transport.body,
                                                                             "CurrentTransportState"));
        const std::string track_uri = helper::xml::xml_first_text(*replies.position.body, "TrackURI").value_or("");
        auto time_of = [&](std::string_view name) -> std::optional<double> {
            auto text = helper::xml::xml_first_text(*replies.position.body, name);
            if (!text) return std::nullopt;
            return parse_upnp_time(*text);
        };
        const auto rel_time = time_of("RelTime");
        const auto duration = time_of("TrackDuration");
        failed_polls = 0;

        std::vector<QueuedEvent> events;
        std::optional<std::string> undecodable_path;
        {
            const auto pass = scope.enter();
            // Checked again because a new playback may have begun during the network calls; these
            // replies would otherwise be written into the state of another track.
            if (!pass || slot.play_generation.load() != generation) co_return;
            std::lock_guard lock(slot.mutex);
            auto& st = slot.state;
            // A volume changed on the renderer (its remote, another control
            // point) moves the slider.
            if (replies.volume)
                if (auto moved = renderer_volume_change(st, replies.volume_of, *replies.volume))
                    events.push_back(
                        QueuedEvent{"network-player-volume", static_cast<std::uint64_t>(*moved), std::to_string(*moved)});
            // The renderer has moved on by itself when it plays the address handed over to it.
            // This comes before the state is judged, so the position, duration and any stop below
            // are applied to the new track.
            if (st.next_track && !track_uri.empty() &&
                renderer_uri_token(st.next_track->stream_url) == renderer_uri_token(track_uri)) {
                // The exchange empties `next_track`, so the same hand-over is not reported twice
                // in later polls. `playback_started` stays as it is, since the renderer didn't
                // have to start again.
                st.current_track = std::exchange(st.next_track, std::nullopt);
                st.announced_next_path.reset();
                st.end_handled = false;
                st.duration_secs = 0;
                events.push_back(text_event("track-advanced", st.current_track->path));
                polls_since_advance = 0;
                stuck_polls = 0;
            } else if (polls_since_advance <= kAdvanceSettlingPolls) {
                // The poll that sees the advance has 0, the following ones 1, 2 and 3. With a
                // limit of 2, that poll and the two after it need a second stop in a row before
                // the end is believed; from 3 on, one is enough.
                ++polls_since_advance;
            }
            const bool stopped = state == RendererTransport::stopped || state == RendererTransport::no_media;
            // Any other state breaks the run, TRANSITIONING and unknown included. A failed poll
            // never gets here and leaves the count as it was.
            stopped_polls = stopped ? stopped_polls + 1 : 0;
            if (rel_time) st.position_secs = *rel_time;
            // A missing or zero duration keeps the last known one instead of wiping it.
            if (duration && *duration > 0) st.duration_secs = *duration;
            switch (state) {
            case RendererTransport::playing:
                if (!st.playback_started) {
                    st.playback_started = true;
                    events.push_back(preparing_done());
                }
                st.paused = false;
                // A renderer that cannot decode the track (gmediarender
                // without ALAC) says PLAYING and never moves; a missing or
                // unreadable RelTime proves nothing.
                if (rel_time && *rel_time <= 0 && st.current_track && !st.current_track->live && !st.end_handled) {
                    const auto now = std::chrono::steady_clock::now();
                    // The clock starts at the first poll of the run. At 500 ms, the twentieth poll
                    // comes 19 pauses later, about 9.5 s plus the time of the polls themselves;
                    // both the count and the elapsed time must be reached.
                    if (stuck_polls++ == 0) stuck_since = now;
                    if (stuck_polls >= kStuckAtStartPolls &&
                        now - stuck_since >= std::chrono::milliseconds(slot.stuck_after_ms.load())) {
                        // Marks the end as dealt with, so that the stop sent further down doesn't
                        // produce a second "playback-ended" from a later poll.
                        st.end_handled = true;
                        undecodable_path = st.current_track->path;
                    }
                } else {
                    stuck_polls = 0;
                }
                break;
            case RendererTransport::paused:
                st.paused = true;
                stuck_polls = 0;
                break;
            case RendererTransport::stopped:
            case RendererTransport::no_media:
            case RendererTransport::transitioning:
                stuck_polls = 0;
                // A requested stop is neither an end nor a failed start, so it must not make the
                // page move on.
                if (st.stop_requested) break;
                if (!st.playback_started) {
                    // Counted over the monitor's whole life and not only in a row: paused, unknown
                    // and failed polls leave it unchanged. At 20 the preparing state is ended
                    // first, then the error is sent, once.
                    if (++not_started_polls == kNotStartedAfterPolls) {
                        events.push_back(preparing_done());
                        events.push_back(text_event("network-player-error",
                                                    control.friendly_name + " n'a pas démarré la lecture"));
                    }
                } else if (state != RendererTransport::transitioning && !st.end_handled &&
                           (polls_since_advance > kAdvanceSettlingPolls || stopped_polls >= 2)) {
                    st.end_handled = true;
                    events.push_back(
                        text_event("playback-ended", st.current_track ? st.current_track->path : std::string()));
                }
                break;
            case RendererTransport::unknown:
                break;
            }
        }
        // Sent after the mutex is released, so an event's receiver can take it without a deadlock.
        send_events(app, events);
        if (undecodable_path) {
            const std::string reason = control.friendly_name + " ne parvient pas à lire ce morceau (toujours à 0:00)";
            LOG_WARN(kTarget, "📡 {} : {}", *undecodable_path, reason);
            if (app != nullptr) (void)audio_player::emit_playback_error(app, *undecodable_path, reason);
            // The renderer still says PLAYING over its failed pipeline, and
            // gmediarender then takes the next track's address and Play as
            // changing nothing: the next track would stay at 0:00 too. It is
            // stopped first, so that the next play starts afresh.
            auto stopping = helper::task::on_blocking_pool([&control] { return avtransport_action(control, "Stop"); });
            // A refused stop is only logged; the end of the track is still announced below.
            if (const auto stopped = co_await std::move(stopping); !stopped.ok())
                LOG_WARN(kTarget, "📡 {} : arrêt après l'échec refusé ({})", control.friendly_name, stopped.error);
            {
                const auto pass = scope.enter();
                // The stop may have taken a while. If another playback began meanwhile, announcing
                // this track's end would make the queue skip past it.
                if (!pass || slot.play_generation.load() != generation) co_return;
            }
            // As a local track that fails while it plays: its end follows,
            // and the queue goes on to the next track.
            send_events(app, {text_event("playback-ended", *undecodable_path)});
        }
    }
}

void start_renderer_session_monitor(const AppHandle* app, RendererDevice control, std::uint64_t generation) {
    auto* runtime = helper::task::current_runtime();
    if (runtime == nullptr) return;
    // The scope is taken here, at the call, so the task stays tied to the player that is current
    // now even if it runs later.
    helper::task::spawn_detached(
        *runtime, renderer_session_monitor(app, std::move(control), generation, network_player_state().task_scope()));
}

std::uint64_t announce_next_on_renderer(std::optional<std::string> path) {
    // fetch_add returns the old value, so the ticket is the number just reached: with the counter
    // at 4, it becomes 5 and 5 is answered. The hand-over compares it with the counter to learn
    // whether it is still the newest.
    const std::uint64_t ticket = renderer_next_generation().fetch_add(1) + 1;
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    slot.state.announced_next_path = std::move(path);
    return ticket;
}

asio::awaitable<void> hand_over_next_on_renderer(std::optional<std::string> path, std::uint64_t ticket) {
    // Not a coroutine itself: the scope is taken at once and the other overload's awaitable is
    // passed on.
    return hand_over_next_on_renderer(network_player_state().task_scope(), std::move(path), ticket);
}

asio::awaitable<void> hand_over_next_on_renderer(RendererTaskScope scope, std::optional<std::string> path,
                                                 std::uint64_t ticket) {
    NetworkPlayerSlot& slot = *scope.slot;
    std::optional<RendererDevice> control;
    bool hand_over = false;
    {
        const auto pass = scope.enter();
        if (!pass) co_return;
        auto session = slot.active_session();
        // Without a renderer session or a current track there is nothing a next track could
        // follow, so the call ends quietly.
        if (!std::holds_alternative<RendererDevice>(session)) co_return;
        control = std::get<RendererDevice>(std::move(session));
        std::lock_guard lock(slot.mutex);
        if (!slot.state.current_track) co_return;
        // `gapless_enabled` reads the same player, alive while the pass lasts.
        hand_over = path && audio_player::gapless_enabled();
        // The same track is already with the renderer; sending it again would only repeat the
        // preparation and the network call.
        if (hand_over && slot.state.next_track && audio_player::same_track_path(slot.state.next_track->path, *path))
            co_return;
    }
    if (hand_over) {
        // The preparation reads the player's remote tracks and the renderer's
        // protocols: it holds a pass of its own while it runs.
        auto preparing = helper::task::on_blocking_pool(
            [scope, control = *control, path = *path]() -> std::variant<PreparedRendererMedia, std::string> {
                const auto pass = scope.enter();
                if (!pass) return std::string("fin du lecteur");
                return prepare_renderer_media(control, path);
            });
        auto prepared = co_await std::move(preparing);
        if (auto* error = std::get_if<std::string>(&prepared)) {
            LOG_DEBUG(kTarget, "📡 Suite non préparée sur le lecteur : {}", *error);
            co_return;
        }
        {
            const auto pass = scope.enter();
            // Preparing can take long enough for the queue to change. With an older ticket the
            // result is dropped, and the newer hand-over does its own work.
            if (!pass || slot.next_generation.load() != ticket) co_return;
        }
        auto media = std::get<PreparedRendererMedia>(std::move(prepared));
        auto handing = helper::task::on_blocking_pool(
            [control = *control, media] { return avtransport_set_next_uri(control, media.stream_url, media.metadata); });
        if (auto error = co_await std::move(handing)) {
            LOG_DEBUG(kTarget, "📡 Suite non préparée sur le lecteur : {}", *error);
            co_return;
        }
        const auto pass = scope.enter();
        if (!pass) co_return;
        // Recorded only once the renderer has accepted the address, so the monitor doesn't wait
        // for a track that was refused.
        slot.set_next_track(media.track);
        co_return;
    }
    std::optional<RendererTrack> pending;
    {
        const auto pass = scope.enter();
        if (!pass) co_return;
        std::lock_guard lock(slot.mutex);
        // Taken out before the network call: the monitor can no longer count it as an advance, and
        // of two withdrawals only the first finds something to send.
        pending = std::exchange(slot.state.next_track, std::nullopt);
    }
    if (!pending) co_return;
    // An empty address with empty metadata replaces the one set before, which is how the hand-over
    // is withdrawn.
    auto withdrawing = helper::task::on_blocking_pool([control = *control] { return avtransport_set_next_uri(control, "", ""); });
    if (auto error = co_await std::move(withdrawing))
        LOG_DEBUG(kTarget, "📡 Suite non effacée sur le lecteur : {}", *error);
}

void prepare_next_on_renderer(std::optional<std::string> path) {
    // Done in the caller's thread, before any task exists: tickets follow the order of the calls
    // whatever order the tasks run in, and the announcement is stored even when there is no
    // runtime.
    const std::uint64_t ticket = announce_next_on_renderer(path);
    auto* runtime = helper::task::current_runtime();
    if (runtime == nullptr) return;
    helper::task::spawn_detached(*runtime,
                                 hand_over_next_on_renderer(network_player_state().task_scope(), std::move(path), ticket));
}

std::string radio_mime_for_renderer(std::string_view stream_url, std::string_view codec) {
    const std::string address = helper::string::ascii_lower(stream_url.substr(0, stream_url.find_first_of("?#")));
    // The length test keeps size() - 5 from wrapping around on a shorter address, which would make
    // compare() throw.
    if (address.size() >= 5 && address.compare(address.size() - 5, 5, ".m3u8") == 0)
        return "application/vnd.apple.mpegurl";
    // `codec` is compared as given, so the caller has to lower-case it beforehand.
    if (codec == "aac" || codec == "aac+") return "audio/aac";
    if (codec == "ogg" || codec == "opus" || codec == "vorbis") return "application/ogg";
    if (codec == "flac") return "audio/flac";
    return "audio/mpeg";
}

std::optional<std::string> play_radio_on_renderer(const AppHandle* app, const RendererRadio& station,
                                                  const std::string& live_path) {
    using helper::string::ascii_lower;
    auto required = require_network_player();
    if (auto* error = std::get_if<std::string>(&required)) return *error;
    RendererDevice target = std::get<RendererDevice>(std::move(required));
    // In a Sonos group playback is steered through the coordinator, so it replaces the selected
    // zone for the session, the calls below and the monitor. Without an answer the selected
    // renderer is kept.
    if (auto coordinator = sonos_zone_groups(target)) target = std::move(*coordinator);
    auto& slot = network_player_state();
    {
        std::lock_guard lock(slot.mutex);
        slot.state.session = target;
    }
    // A monitor that holds the former number ends at its next check, so it can't report on the
    // station as if it were its own track.
    const std::uint64_t generation = network_play_generation().fetch_add(1) + 1;
    audio_player::emit_playback_preparing(app, "playback-preparing", true);
    const std::string codec = ascii_lower(station.codec.value_or("mp3"));
    // Also decides the address form below, for MP3 only, which includes a station without a stated
    // codec.
    const bool sonos = ascii_lower(target.manufacturer).find("sonos") != std::string::npos;
    std::string address = station.stream_url;
    if (const auto scheme = address.find("://"); sonos && codec == "mp3" && scheme != std::string::npos)
        address = "x-rincon-mp3radio://" + address.substr(scheme + 3);
    // Judged by the station's own address, while the metadata carries the possibly rewritten one,
    // the same that is loaded.
    const std::string mime = radio_mime_for_renderer(station.stream_url, codec);
    const std::string metadata = radio_didl_metadata(station.name, address, mime, station.favicon);
    {
        std::lock_guard lock(slot.mutex);
        auto& st = slot.state;
        // The `true` marks the track as live, which takes it out of the monitor's check for a
        // position stuck at 0.
        st.current_track = RendererTrack{live_path, address, true};
        // A hand-over left from the queue must not be matched against what the renderer plays from
        // now on.
        st.next_track.reset();
        st.position_secs = 0;
        st.duration_secs = 0;
        // Cleared before the monitor starts: a leftover `stop_requested` would silence its reports
        // of a failed start or an end, and a leftover `playback_started` would turn a slow start
        // into an end.
        st.paused = st.stop_requested = st.playback_started = st.end_handled = false;
    }
    if (auto refused = avtransport_load_uri(target, address, metadata, kTarget)) return refused;
    if (auto error = avtransport_play(target)) return error;
    LOG_INFO(kTarget, "📡 Radio sur {} : {}", target.friendly_name, station.name);
    // Started only once Play is accepted, so the time spent loading doesn't count towards the
    // not-started limit, and a refusal is reported by the return value alone.
    start_renderer_session_monitor(app, target, generation);
    return std::nullopt;
}

}  // namespace tavrelo::core::network_player
