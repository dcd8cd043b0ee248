#pragma once
// The one AirPlay session that the playback engine can play through, as the
// engine sees it: the process-wide slot, the source the engine attaches, and
// the now-playing announcement of a track. The sender (sender.hpp) opens
// the session on the selected receiver when the engine attaches a source.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "core/network_player/airplay/selected_receiver.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::core::audio_player {
class StopBell;
}

namespace tavrelo::core::network_player::airplay {

// The engine's audio source of an AirPlay output: interleaved stereo floats
// at 44 100 Hz on demand, with the flags and counters that it shares with
// the sender.
struct AirPlaySource {
    std::function<void(std::span<float>)> reader;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    // Rung after the sender raises `stop_requested`; none rings nothing.
    std::shared_ptr<audio_player::StopBell> stop_bell;
    std::shared_ptr<std::atomic<bool>> flush = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> rewind_allowed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> frame_position;
    std::shared_ptr<std::atomic<std::uint64_t>> sample_position = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> seek_request = std::make_shared<std::atomic<std::int64_t>>(-1);
    // Moves on at every seek of the engine, once `frame_position` holds the
    // target and the reader will read from there: the receiver is flushed
    // and the music starts again from the target. None for a source that
    // never seeks.
    std::shared_ptr<std::atomic<std::uint64_t>> seeks;
    // The volume slider, 0 to 100: the receiver is told each new value and
    // the samples are not scaled by it. None sends no volume.
    std::shared_ptr<std::atomic<std::uint8_t>> volume;
};

// What the session shares with the engine.
struct AirPlayShared {
    std::mutex source_lock;
    std::uint64_t generation = 0;        // under source_lock
    std::optional<AirPlaySource> source;  // under source_lock
    std::mutex idle_lock;
    std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();  // under idle_lock
    std::atomic<bool> close_requested{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> flush_requested{false};
};

struct AirPlaySessionEntry {
    AirPlayReceiver receiver;
    std::shared_ptr<AirPlayShared> shared;
    std::thread sender;  // "tavrelo-airplay"; not joinable for a session put in by hand
};

// The AirPlay part of the player (`audio_player::Player`). Its end stops the
// session it holds (TEARDOWN sent, threads ended).
struct AirPlaySessionSlot {
    AirPlaySessionSlot() = default;
    ~AirPlaySessionSlot();
    AirPlaySessionSlot(const AirPlaySessionSlot&) = delete;
    AirPlaySessionSlot& operator=(const AirPlaySessionSlot&) = delete;

    std::mutex mutex;
    std::optional<AirPlaySessionEntry> entry;
    // Samples at 44 100 Hz that the sender has sent ahead of what the
    // receiver plays now; 0 without a session. The progress shown subtracts
    // them.
    std::atomic<std::uint64_t> buffered_samples{0};
    // The generation the next source attached takes.
    std::atomic<std::uint64_t> next_generation{1};

    // The session held, taken out of the slot (to stop it outside the lock).
    std::optional<AirPlaySessionEntry> take();
    bool holds_session();

    // The source position the receiver has played up to (-1 without a
    // source), and, while a gapless change has been sent but not yet
    // heard, the length in frames of the track still sounding (0
    // otherwise). Written by the sender thread, to the packet (8 ms): the
    // length is cleared before the position moves past the change.
    std::atomic<std::int64_t> heard_frame{-1};
    std::atomic<std::uint64_t> sounding_track_frames{0};
};
AirPlaySessionSlot& airplay_session_slot();

inline std::atomic<std::uint64_t>& airplay_buffered_samples() { return airplay_session_slot().buffered_samples; }
// The same count under the sender's name: source frames read but not yet
// audible on the receiver.
inline std::atomic<std::uint64_t>& airplay_lag_frames() { return airplay_session_slot().buffered_samples; }

// The receiver the engine plays to: that of the session in the slot while
// it runs, else the selected receiver; none for the local outputs.
std::optional<AirPlayReceiver> active_airplay_receiver();

// Attaches `source` to a session with `receiver` under the next generation,
// which it answers: a running session with that receiver only swaps the
// source; otherwise the slot's session is stopped and a new one opened
// (RTSP handshake, sockets, threads). The error text otherwise (the source
// is dropped). Blocks for the handshake; holds the slot's lock throughout.
std::variant<std::uint64_t, std::string> open_airplay_session(const AirPlayReceiver& receiver, AirPlaySource source);

// Stops a session taken out of the slot: raises `close_requested` and waits
// for its sender thread (TEARDOWN, threads stopped).
void stop_airplay_session(AirPlaySessionEntry entry);

// The quit has begun: the slot's session starts its end now (its TEARDOWN
// and the wait for the answer) beside the rest of the quit, the window's
// and the web view's end; the player's end then only joins its thread.
// Never blocks.
void begin_airplay_session_end();

// Takes the source of generation `generation` out of the session, if it is
// still the attached one: a stopped source raises `flush_requested`, and the
// session counts as idle from now.
void detach_airplay_source(std::uint64_t generation);

// Moves on at every source attached to or taken out of a session: an
// event held back for the receiver's latency is dropped when it changed.
inline std::atomic<std::uint64_t> airplay_source_epoch{0};

// Where the receiver is in what it plays, given the player's own figures
// (the position read from the source, the current track's duration): the
// source position it plays now, and across a gapless change not heard yet,
// the end of the track before with that track's duration. Before the
// sender has a source, the player's position less what the receiver has
// not played yet.
struct AirPlayHeardPlace {
    double position = 0;
    double duration = 0;
};
AirPlayHeardPlace airplay_heard_place(double position, double duration);

// How long until the receiver plays what the sender has read so far; 0
// without a session.
std::chrono::milliseconds airplay_time_until_heard();

// Sends `event` with `path` once the receiver plays what the sender has
// read so far (a gapless change heard when it is heard, not two seconds
// early): at once when nothing waits, else on the application's runtime
// after that time, unless the source changed in between.
void emit_when_heard_on_airplay(const AppHandle* app, std::string event, std::string path);

// Called at every track start and gapless hand-over: with an open session,
// prepares the track's now-playing record on a thread of its own (the
// newest announcement wins); without one, does nothing.
void announce_airplay_now_playing(std::string path);

}  // namespace tavrelo::core::network_player::airplay
