/*
 * Publishes one MPRIS player on the D-Bus session bus and answers its clients from a dedicated
 * thread. Setters store track and playback state under one mutex, then queue announcements under a
 * second and wake the loop through an eventfd; the loop sends the signals, and the property
 * getters read the stored state back. In the other direction, client calls become button presses
 * or clamped seeks, passed to the two handlers on the loop thread. Handlers, name and interfaces
 * must be in place before that thread starts, and it must be joined before object and bus are torn
 * down.
 */
#include "core/media_controls/mpris_player.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "helper/log/log.hpp"
#include "platform/thread_name.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::media_controls {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::platform::media_controls";

constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// A track id is a D-Bus object path, limited to letters, digits, underscores and slashes; a
// decimal serial after this prefix keeps it valid.
constexpr const char* kTrackPrefix = "/io/tavrelo/desktop_player/track/";

using Metadata = std::map<std::string, sdbus::Variant>;
using Clock = std::chrono::steady_clock;

// The words are those MPRIS defines. Stopped falls through to the last return, which also covers a
// value outside the enum.
const char* status_text(Status status) {
    switch (status) {
        case Status::playing: return "Playing";
        case Status::paused: return "Paused";
        case Status::stopped: break;
    }
    return "Stopped";
}

}  // namespace

// Stays at one heap address, because the loop thread and the registered callbacks keep a pointer
// to it. Members are destroyed in reverse order, so when publishing fails the object goes before
// the bus it was created on.
struct MprisPlayer::Impl {
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<sdbus::IObject> object;
    std::string name;
    // Both handlers are set before the loop thread starts and left alone afterwards, so it reads
    // them without a lock.
    ButtonHandler on_button;
    SeekHandler on_seek;

    // What the player shows; read by the bus thread's getters.
    std::mutex mutex;
    Status status = Status::stopped;
    std::int64_t position_us = 0;
    // The moment at which position_us was exact; the two are written together under the mutex, or
    // the extrapolated position would jump.
    Clock::time_point position_at = Clock::now();
    Metadata metadata;
    std::uint64_t track_serial = 0;
    std::optional<std::int64_t> length_us;
    bool can_go_next = true;
    bool can_go_previous = true;

    // Announcements to send from the bus thread, which alone uses the bus
    // once it runs (sd-bus connections are not thread-safe).
    std::mutex pending_mutex;
    std::vector<std::vector<std::string>> pending;
    std::vector<std::int64_t> pending_seeked;
    platform::files::UniqueFd wake_event;
    std::atomic<bool> stopping{false};
    std::thread loop;

    // Adds 1 to the eventfd counter, so several wakes before the loop reads it merge into one. The
    // result can be ignored: a counter too full to take more is already readable.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_event.get(), &one, sizeof one);
    }

    // Queues names without values: sd-bus asks the getters when the signal is sent, so clients
    // receive the state of that moment. The push must come before the wake, or the loop could
    // wake, find nothing and sleep again with the entry still queued.
    void announce(std::vector<std::string> names) {
        {
            std::lock_guard lock(pending_mutex);
            pending.push_back(std::move(names));
        }
        wake();
    }

    // Extrapolates on the steady clock, which changes of the system time do not move. Set to
    // 30,000,000 while playing and read 2.5 s later, it gives 32,500,000; paused or stopped, it
    // stays 30,000,000.
    std::int64_t current_position() {
        std::lock_guard lock(mutex);
        if (status != Status::playing) return position_us;
        const auto moved = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - position_at).count();
        return position_us + moved;
    }

    void seeked(std::int64_t position) {
        {
            std::lock_guard lock(pending_mutex);
            pending_seeked.push_back(position);
        }
        wake();
    }

    // A seek of a bus client, clamped to the track; past its end it is a
    // press of Next, as the standard has it.
    void seek_to(std::int64_t position) {
        // The length is copied so that the mutex is free again before a handler runs; a handler
        // that calls set_playback would otherwise deadlock on it.
        std::optional<std::int64_t> length;
        {
            std::lock_guard lock(mutex);
            length = length_us;
        }
        // These are the two conditions under which CanSeek reads false; the request is dropped
        // without an error to the client.
        if (!length || !on_seek) return;
        // With a length of 200,000,000, position 205,000,000 presses Next, 200,000,000 itself
        // still seeks, and -3,000,000 seeks to 0.
        if (position > *length) return press(Button::next);
        on_seek(std::max<std::int64_t>(position, 0));
    }

    void press(Button button) {
        if (on_button) on_button(button);
    }

    void play_pause() {
        Status now;
        {
            std::lock_guard lock(mutex);
            now = status;
        }
        // Stopped counts like paused here: both resolve to play.
        press(now == Status::playing ? Button::pause : Button::play);
    }

    void register_interfaces() {
        auto& o = *object;
        // The root interface: no quitting, raising, track list or URIs.
        o.registerMethod("Raise").onInterface(kRoot).implementedAs([] {});
        o.registerMethod("Quit").onInterface(kRoot).implementedAs([] {});
        o.registerProperty("CanQuit").onInterface(kRoot).withGetter([] { return false; });
        o.registerProperty("CanRaise").onInterface(kRoot).withGetter([] { return false; });
        o.registerProperty("HasTrackList").onInterface(kRoot).withGetter([] { return false; });
        o.registerProperty("Identity").onInterface(kRoot).withGetter([] { return std::string("Tavrelo"); });
        o.registerProperty("SupportedUriSchemes").onInterface(kRoot).withGetter([] { return std::vector<std::string>{}; });
        o.registerProperty("SupportedMimeTypes").onInterface(kRoot).withGetter([] { return std::vector<std::string>{}; });

        o.registerMethod("Play").onInterface(kPlayer).implementedAs([this] { press(Button::play); });
        o.registerMethod("Pause").onInterface(kPlayer).implementedAs([this] { press(Button::pause); });
        o.registerMethod("PlayPause").onInterface(kPlayer).implementedAs([this] { play_pause(); });
        o.registerMethod("Stop").onInterface(kPlayer).implementedAs([this] { press(Button::stop); });
        o.registerMethod("Next").onInterface(kPlayer).implementedAs([this] { press(Button::next); });
        o.registerMethod("Previous").onInterface(kPlayer).implementedAs([this] { press(Button::previous); });
        // The offset is relative and may be negative: at 30,000,000, an offset of -45,000,000 asks
        // for -15,000,000, which seek_to raises to 0.
        o.registerMethod("Seek").onInterface(kPlayer).withInputParamNames("Offset").implementedAs(
            [this](std::int64_t offset) { seek_to(current_position() + offset); });
        // Only for the track shown: a stale track id is ignored.
        o.registerMethod("SetPosition")
            .onInterface(kPlayer)
            .withInputParamNames("TrackId", "Position")
            .implementedAs([this](sdbus::ObjectPath track, std::int64_t position) {
                {
                    // Scoped to the id check, since seek_to locks the same non-recursive mutex.
                    std::lock_guard lock(mutex);
                    auto id = metadata.find("mpris:trackid");
                    // Before the first set_metadata there is no track id, so every SetPosition is
                    // ignored.
                    if (id == metadata.end() || id->second.get<sdbus::ObjectPath>() != track) return;
                }
                // A negative absolute position is dropped, whereas a relative seek that lands
                // below 0 is clamped.
                if (position >= 0) seek_to(position);
            });
        o.registerSignal("Seeked").onInterface(kPlayer).withParameters<std::int64_t>("Position");
        o.registerMethod("OpenUri").onInterface(kPlayer).withInputParamNames("Uri").implementedAs([](std::string) {
            throw sdbus::Error("org.freedesktop.DBus.Error.NotSupported", "OpenUri n'est pas pris en charge");
        });

        o.registerProperty("PlaybackStatus").onInterface(kPlayer).withGetter([this] {
            std::lock_guard lock(mutex);
            return std::string(status_text(status));
        });
        o.registerProperty("Metadata").onInterface(kPlayer).withGetter([this] {
            std::lock_guard lock(mutex);
            return metadata;
        });
        o.registerProperty("Position").onInterface(kPlayer).withGetter([this] { return current_position(); });
        // Writable by the standard, ignored here.
        o.registerProperty("Rate").onInterface(kPlayer).withGetter([] { return 1.0; }).withSetter([](const double&) {});
        o.registerProperty("Volume").onInterface(kPlayer).withGetter([] { return 1.0; }).withSetter([](const double&) {});
        o.registerProperty("MinimumRate").onInterface(kPlayer).withGetter([] { return 1.0; });
        o.registerProperty("MaximumRate").onInterface(kPlayer).withGetter([] { return 1.0; });
        for (const char* can : {"CanPlay", "CanPause", "CanControl"})
            o.registerProperty(can).onInterface(kPlayer).withGetter([] { return true; });
        o.registerProperty("CanGoNext").onInterface(kPlayer).withGetter([this] {
            std::lock_guard lock(mutex);
            return can_go_next;
        });
        o.registerProperty("CanGoPrevious").onInterface(kPlayer).withGetter([this] {
            std::lock_guard lock(mutex);
            return can_go_previous;
        });
        // A track of known length seeks; a live stream does not.
        o.registerProperty("CanSeek").onInterface(kPlayer).withGetter([this] {
            std::lock_guard lock(mutex);
            return length_us.has_value() && on_seek != nullptr;
        });
        // Exports everything registered above in one go, so it has to stay last.
        o.finishRegistration();
    }

    void run() {
        platform::name_this_thread("tavrelo-mpris");
        try {
            while (!stopping.load()) {
                std::vector<std::vector<std::string>> batch;
                std::vector<std::int64_t> jumps;
                {
                    // Swapping empties both queues while holding the lock only briefly; setters do
                    // not wait for bus traffic.
                    std::lock_guard lock(pending_mutex);
                    batch.swap(pending);
                    jumps.swap(pending_seeked);
                }
                for (auto& names : batch) object->emitPropertiesChangedSignal(kPlayer, names);
                for (auto at : jumps) object->emitSignal("Seeked").onInterface(kPlayer).withArguments(at);
                // Handles queued messages until none is left; the callbacks registered above run
                // inside this call.
                while (bus->processPendingRequest()) {
                }
                // Fetched anew each round and after the draining, because the events and timeout
                // sd-bus wants change with the work just done.
                const auto poll_data = bus->getEventLoopPollData();
                pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {wake_event.get(), POLLIN, 0}};
                // An interrupted poll leaves revents at 0, so the loop merely goes round again;
                // other errors end it.
                if (::poll(fds, 2, poll_data.getPollTimeout()) < 0 && errno != EINTR) break;
                // Reading resets the counter, without which poll would return at once forever. The
                // queues are swapped after this, so an entry whose wake was just consumed is still
                // picked up.
                if (fds[1].revents & POLLIN) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] auto n = ::read(wake_event.get(), &count, sizeof count);
                }
            }
        } catch (const std::exception&) {
            // The bus went away: the player simply stops answering.
        }
    }
};

MprisPlayer::MprisPlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<MprisPlayer> MprisPlayer::publish(ButtonHandler on_button, SeekHandler on_seek) {
    auto impl = std::make_unique<Impl>();
    impl->on_button = std::move(on_button);
    impl->on_seek = std::move(on_seek);
    impl->wake_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wake_event.valid()) throw PublishError("eventfd indisponible");
    try {
        impl->bus = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        throw PublishError("bus de session D-Bus injoignable : " + e.getMessage());
    }
    const std::string base(kMprisBusName);
    try {
        // Whatever the reason for a refusal, a second name is tried: process 4242 would ask for
        // the base name followed by ".instance4242". Only a second refusal is reported.
        impl->bus->requestName(base);
        impl->name = base;
    } catch (const sdbus::Error&) {
        const std::string instance = base + ".instance" + std::to_string(::getpid());
        try {
            impl->bus->requestName(instance);
            impl->name = instance;
        } catch (const sdbus::Error& e) {
            throw PublishError("nom MPRIS indisponible (" + instance + ") : " + e.getMessage());
        }
    }
    try {
        impl->object = sdbus::createObject(*impl->bus, std::string(kMprisObjectPath));
        impl->register_interfaces();
    } catch (const sdbus::Error& e) {
        throw PublishError("publication MPRIS : " + e.getMessage());
    }
    // The thread gets the raw pointer because ownership moves into the player on the next lines;
    // the pointed-to Impl stays where it is.
    Impl* raw = impl.get();
    impl->loop = std::thread([raw] { raw->run(); });
    return std::unique_ptr<MprisPlayer>(new MprisPlayer(std::move(impl)));
}

// Must not run inside a button or seek handler: those run on the loop thread, which cannot join
// itself.
MprisPlayer::~MprisPlayer() {
    impl_->stopping.store(true);
    impl_->wake();
    if (impl_->loop.joinable()) impl_->loop.join();
    try {
        // The thread has been joined, so this one may now use the bus.
        impl_->object.reset();
        impl_->bus->releaseName(impl_->name);
    } catch (const std::exception& e) {
        // The bus may be gone before the player (a logout): the name goes with it.
        LOG_DEBUG(kTarget, "MPRIS : nom non rendu : {}", e.what());
    }
    impl_->bus.reset();
}

const std::string& MprisPlayer::bus_name() const noexcept { return impl_->name; }

void MprisPlayer::set_metadata(const TrackMetadata& track) {
    {
        std::lock_guard lock(impl_->mutex);
        Metadata m;
        // The serial rises with every call, so showing the same track twice yields ".../track/1",
        // then ".../track/2", and a SetPosition carrying the first id is ignored.
        m["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(kTrackPrefix + std::to_string(++impl_->track_serial)));
        m["xesam:title"] = sdbus::Variant(track.title);
        // MPRIS types artists as a list of strings, hence the one-element vector; title and album
        // are plain strings.
        if (track.artist) m["xesam:artist"] = sdbus::Variant(std::vector<std::string>{*track.artist});
        if (track.album) m["xesam:album"] = sdbus::Variant(*track.album);
        if (track.album_artist)
            m["xesam:albumArtist"] = sdbus::Variant(std::vector<std::string>{*track.album_artist});
        if (track.length_us) m["mpris:length"] = sdbus::Variant(*track.length_us);
        if (track.art_url) m["mpris:artUrl"] = sdbus::Variant(*track.art_url);
        impl_->metadata = std::move(m);
        impl_->length_us = track.length_us;
        // A new track starts at its beginning.
        impl_->position_us = 0;
        impl_->position_at = Clock::now();
    }
    // Announced after the block above has released the mutex. CanSeek is included because it
    // depends on the new track's length.
    impl_->announce({"Metadata", "CanSeek"});
}

void MprisPlayer::set_playback(const PlaybackFacts& facts) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->status = facts.status;
        impl_->position_us = facts.position_us;
        impl_->position_at = Clock::now();
        impl_->can_go_next = facts.can_go_next;
        impl_->can_go_previous = facts.can_go_previous;
    }
    impl_->announce({"PlaybackStatus", "CanGoNext", "CanGoPrevious"});
    // Queued after the status, so a client learns of the new state before the jump. Ordinary
    // progress sends no Seeked.
    if (facts.seeked) impl_->seeked(facts.position_us);
}

}  // namespace tavrelo::core::media_controls
