/*
 * Reads one station on its own thread and feeds its audio and titles to the shared session.
 * start_live_radio puts the session in the slot and starts a LiveReader, whose run loop connects,
 * reconnects after losses and changes to playlist polling when the answer is HLS. On a direct
 * stream IcyDemuxer separates titles from audio, and the first bytes are probed before the station
 * is declared ready. StreamReady carries a single outcome to whoever opened the station; once it
 * has been sent, a loss is reported through the session instead.
 */
#include "core/radio/live_reader.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <thread>

#include "core/radio/hls.hpp"
#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::radio {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::radio::live";

using helper::string::trim_white_space;

// The stream's first bytes are probed once this many have come, and judged
// not audio when this many more still do not read as audio.
constexpr std::size_t kSniffFirst = 4096;
constexpr std::size_t kSniffLast = kLiveProbeBytes;

// A Latin-1 byte is its own code point, so one from 0x80 up becomes two UTF-8 bytes: 0xE9 gives
// 0xC3 0xA9. The loop variable is unsigned because a signed one would be negative there and pass
// the test for ASCII.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Used by its own thread alone, so its fields need no lock; what it shares goes through the
// session and `ready_`. Resetting `ready_` marks the opener as answered and sends later failures
// to the session.
class LiveReader {
public:
    LiveReader(std::shared_ptr<LiveRadioSession> session, std::shared_ptr<StreamReady> ready, LiveReaderTiming timing)
        : session_(std::move(session)), ready_(std::move(ready)), timing_(timing),
          started_(std::chrono::steady_clock::now()) {}

    void run() {
        for (;;) {
            if (session_->stopped()) return end_quietly();
            // The first connection is not a reconnection. With a maximum of 3, four connections in
            // a row without audio are made, with pauses of 1, 2 and 3 steps between them, and then
            // the reader gives up. deliver sets the count back to 0, so a station that was playing
            // is reconnected without a pause.
            if (attempts_ > timing_.max_reconnections) return give_up();
            if (attempts_ >= 1) {
                std::this_thread::sleep_for(timing_.reconnect_step * attempts_);
                LOG_INFO(kTarget, "📻 Reconnexion à la radio ({}/{})", attempts_, timing_.max_reconnections);
            }
            ++attempts_;
            switch (connect()) {
                case Ended::retry: break;
                case Ended::give_up: return give_up();
                case Ended::stopped: return end_quietly();
                case Ended::hls: return run_hls();
            }
        }
    }

private:
    // `retry` uses up an attempt, `give_up` reports `last_error_`, `stopped` ends without an
    // error, and `hls` leaves the direct loop for good.
    enum class Ended { retry, give_up, stopped, hls };

    // Holds the first bytes of the stream until they read as audio; false
    // when they do not.
    bool verify(const std::vector<std::uint8_t>& audio, bool final) {
        // A verdict of audio holds for the reader's whole life, so later connections are not
        // judged again.
        if (verified_) return true;
        if (head_.size() < kSniffLast)
            head_.insert(head_.end(), audio.begin(),
                         audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), kSniffLast - head_.size())));
        std::string demuxer;
        const auto verdict = stream_head_is_audio(head_, final || head_.size() >= kSniffLast, &demuxer);
        // Undecided counts as a pass: the caller goes on storing audio in the session, while
        // `verified_` stays false and holds back the ready signal.
        if (!verdict) return true;
        verified_ = *verdict;
        not_audio_ = !*verdict;
        if (verified_) {
            head_ = {};
            // What the server declared and what the bytes read as agree:
            // the player need not probe again.
            if (!demuxer.empty() && session_->format_hint() == demuxer) session_->set_known_demuxer(demuxer);
        }
        return verified_;
    }

    // Makes one request that lasts as long as the connection. The response callback judges the
    // headers, the body sink handles each chunk, and the code after `send` turns what they
    // recorded into the next step for run. Both callbacks capture locals by reference, so they
    // must not outlive this call.
    Ended connect() {
        enum class Verdict { audio, web_page, hls, refused };
        Verdict verdict = Verdict::audio;
        std::optional<IcyDemuxer> demuxer;
        bool answered = false;
        long status = 0;

        helper::http::ClientOptions options = helper::http::shared_http_client().options();
        // A year for the whole request, because a live body has no natural end. A silent server is
        // caught by the timeout between pieces instead.
        options.request_timeout = std::chrono::seconds(31'536'000);
        options.body_cap = 0;
        options.accept_icy_status = true;
        const auto client = helper::http::shared_http_client().with(options);

        helper::http::Request request;
        request.url = session_->stream_url();
        // Asks the server to weave titles into the audio; its icy-metaint header then gives the
        // number of audio bytes between two metadata blocks.
        request.headers = {{"Icy-MetaData", "1"}};
        request.cancel = &session_->stop_flag();
        request.piece_timeout = timing_.chunk_timeout;
        request.on_response = [&](const helper::http::Response& response) {
            answered = true;
            status = response.status;
            if (status >= 400 && status <= 599) {
                verdict = Verdict::refused;
                return false;
            }
            const std::optional<std::string> type = usable_header(response.headers, "content-type");
            if (type && type->size() >= 9 && type->starts_with("text/html")) {
                verdict = Verdict::web_page;
                return false;
            }
            const std::string lower_type = helper::string::ascii_lower(type.value_or(""));
            // Tested before the format hint is set, because the body would be a playlist and not
            // audio. run_hls then fetches the same address again and finds the format from the
            // segments.
            if (lower_type.find("mpegurl") != std::string::npos ||
                helper::string::ascii_lower(response.final_url).ends_with(".m3u8")) {
                verdict = Verdict::hls;
                return false;
            }
            session_->set_format_hint(live_format_hint(lower_type, response.final_url));
            // The header may hold a list, so "128,128" gives 128. A missing, unreadable or zero
            // value leaves the known bitrate alone, and with it the chance of an estimate in
            // deliver.
            if (auto br = usable_header(response.headers, "icy-br")) {
                std::string_view v = trim_white_space(*br);
                v = trim_white_space(v.substr(0, v.find(',')));
                if (auto n = helper::settings::parse_unsigned(v, UINT32_MAX); n && *n > 0)
                    session_->set_bitrate_kbps(static_cast<std::uint32_t>(*n));
            }
            std::optional<std::uint64_t> metaint;
            if (auto mi = usable_header(response.headers, "icy-metaint"))
                if (auto n = helper::settings::parse_unsigned(trim_white_space(*mi), UINT64_MAX); n && *n > 0)
                    metaint = *n;
            // Made anew for each connection, since the count of bytes up to the next metadata
            // block starts over with the body. The sink dereferences it and so relies on this
            // callback having run first.
            demuxer.emplace(metaint);
            return true;
        };
        std::vector<std::uint8_t> audio;
        std::vector<std::pair<std::uint64_t, std::string>> titles;
        request.body_sink = [&](std::string_view chunk) {
            if (session_->stopped()) return false;
            // feed appends to both lists, so they are emptied for each chunk; keeping them outside
            // the sink reuses their memory.
            audio.clear();
            titles.clear();
            audio.reserve(chunk.size());
            demuxer->feed(chunk, audio, titles);
            if (!audio.empty() && !verify(audio, false)) return false;
            if (!audio.empty())
                deliver(audio, titles);
            else if (!titles.empty())
                push_live_audio(*session_, audio, titles);  // a read of metadata alone still changes the title
            return true;
        };

        const helper::http::Result result = client.send(request);
        // Tested before the result, so that a transfer cut by the stop flag is not taken for a
        // lost station.
        if (session_->stopped()) return Ended::stopped;
        // A stream that ended before its first bytes were judged.
        if (verdict == Verdict::audio && !verified_ && !not_audio_ && !head_.empty() &&
            verify(std::vector<std::uint8_t>{}, true) && ready_) {
            // The head was too short or too doubtful to judge while streaming, for instance 3,000
            // bytes, below the first probe. Its audio is already in the session, so the opener can
            // start on it while the reader reconnects.
            ready_->send_ready();
            ready_.reset();
        }
        // Comes after the late judgement above, which can set this flag just as the sink can.
        // Reconnecting would bring the same kind of content, so no attempt is spent on it.
        if (not_audio_) {
            last_error_ = std::string(kRadioNotAudio);
            return Ended::give_up;
        }
        // The verdict is read before the transfer's result, because it names the cause when the
        // callback turned the response down.
        switch (verdict) {
            case Verdict::web_page:
                last_error_ = std::string(kRadioWebPage);
                return Ended::give_up;
            case Verdict::hls:
                return Ended::hls;
            case Verdict::refused:
                last_error_ = "radio injoignable : HTTP " + std::to_string(status);
                return Ended::retry;
            case Verdict::audio: break;
        }
        // Even a body that ended without an error is a loss here, since a live station is expected
        // to go on; it is retried like a cut.
        if (result.ok()) {
            if (result.response->status >= 400 && result.response->status <= 599) {
                last_error_ = "radio injoignable : HTTP " + std::to_string(result.response->status);
            } else {
                last_error_ = std::string(kRadioCutStream);
            }
            return Ended::retry;
        }
        // Silence gives the same text as a read that runs out of time. Otherwise `answered` tells
        // a server that could not be reached from a stream that broke after its headers.
        if (result.failure.kind == helper::http::FailureKind::stalled) {
            last_error_ = std::string(kRadioSilent);
        } else if (!answered) {
            last_error_ = "radio injoignable : " + result.failure.message;
        } else {
            last_error_ = "flux interrompu : " + result.failure.message;
        }
        return Ended::retry;
    }

    void deliver(const std::vector<std::uint8_t>& audio, const std::vector<std::pair<std::uint64_t, std::string>>& titles) {
        // Audio arrived, so only connections that bring none count toward giving up.
        attempts_ = 0;
        audio_bytes_ += audio.size();
        const auto elapsed = std::chrono::steady_clock::now() - started_;
        // Estimates the bitrate only while none is known and after enough time to average over:
        // 480,000 bytes in 30 seconds give 128 kbps. The clamp keeps the conversion to 32 bits
        // defined. It runs before the push, which sizes its retention from this value.
        if (elapsed > timing_.estimate_after && session_->bitrate_kbps() == 0) {
            const double seconds = std::chrono::duration<double>(elapsed).count();
            const double kbps = double(audio_bytes_) * 8.0 / 1000.0 / seconds;
            session_->set_bitrate_kbps(static_cast<std::uint32_t>(std::clamp(kbps, 0.0, 4294967295.0)));
        }
        push_live_audio(*session_, audio, titles);
        // Sent after the push, so the opener finds bytes in the session as soon as it wakes.
        if (ready_ && verified_) {
            ready_->send_ready();
            ready_.reset();
        }
    }

    void end_quietly() {
        // Releases an opener that is still waiting, which would otherwise sit out its timeout.
        if (ready_) ready_->close();
        ready_.reset();
    }

    void give_up() {
        // The stop may have come during the last attempt, and a station ended by the listener is
        // not reported as lost.
        if (session_->stopped()) return end_quietly();
        LOG_WARN(kTarget, "📻 Radio perdue : {}", last_error_);
        // Before the ready signal the error goes to the opener alone. Afterwards it goes to the
        // session, whose readers first finish the retained audio.
        if (ready_) {
            ready_->send_failure(last_error_);
            ready_.reset();
        } else {
            fail_live_radio(*session_, last_error_);
        }
    }


    // ---- HLS mode: the playlist polled, each new segment fetched once ----

    // Sleeps unless stopped; false when stopped.
    bool wait(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            if (session_->stopped()) return false;
            // Slices of 50 ms bound how late a stop is noticed. If the end has passed since the
            // loop test, the duration is negative and the sleep returns at once.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                end - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
        }
        return !session_->stopped();
    }

    // Unlike the direct stream, each playlist and segment is a short request with a limit on its
    // total time and size. The stop flag cancels it midway.
    helper::http::Result hls_get(const std::string& url, std::chrono::seconds timeout, std::size_t cap) {
        helper::http::ClientOptions options = helper::http::shared_http_client().options();
        options.request_timeout = timeout;
        options.body_cap = cap;
        helper::http::Request request;
        request.url = url;
        request.cancel = &session_->stop_flag();
        return helper::http::shared_http_client().with(options).send(request);
    }

    static std::string failure_text(const helper::http::Result& result) {
        if (result.ok()) return "HTTP " + std::to_string(result.response->status);
        return result.failure.message;
    }

    // Each round fetches the playlist, follows a master to its variant or fetches the new
    // segments, then waits. Playlist and segment failures share `hls_attempts_`, which only a
    // fetched segment resets, so a list that loads while its segments keep failing still ends the
    // station. With a maximum of 3, the fourth failure in a row does.
    void run_hls() {
        hls_attempts_ = 0;
        last_error_.clear();
        hls_started_ = std::chrono::steady_clock::now();
        hls_audio_bytes_ = 0;
        std::string playlist_url = session_->stream_url();
        // The master playlists followed since the last media playlist: one
        // that lists itself or one of them, or too long a chain, is refused
        // before another request.
        std::vector<std::string> masters;
        for (;;) {
            if (session_->stopped()) return end_quietly();
            if (hls_attempts_ > timing_.max_reconnections) return give_up_hls();
            auto fetched = hls_get(playlist_url, std::chrono::seconds(10), kHlsPlaylistCap);
            if (!fetched.ok() && fetched.failure.kind == helper::http::FailureKind::too_large) {
                // Asking again brings the same list.
                last_error_ = std::string(kHlsTooLong);
                return give_up_hls();
            }
            std::optional<std::string> error;
            std::optional<HlsPlaylist> playlist;
            if (!fetched.ok() || (fetched.response->status >= 400 && fetched.response->status <= 599)) {
                error = "liste HLS injoignable : " + failure_text(fetched);
            } else {
                auto parsed = parse_hls_playlist(fetched.response->body, playlist_url);
                if (auto* text = std::get_if<std::string>(&parsed))
                    error = *text;
                else
                    playlist = std::move(std::get<HlsPlaylist>(parsed));
            }
            if (error) {
                last_error_ = std::move(*error);
                ++hls_attempts_;
                if (!wait(timing_.hls_retry)) return end_quietly();
                continue;
            }
            if (auto* master = std::get_if<HlsMasterPlaylist>(&playlist->kind)) {
                auto variant = choose_hls_variant(master->variants);
                if (!variant) {
                    last_error_ = std::string(kHlsNoVariant);
                    return give_up_hls();
                }
                // Added before the search, so that a master naming itself as its variant is found
                // too.
                masters.push_back(playlist_url);
                if (std::find(masters.begin(), masters.end(), variant->uri) != masters.end()) {
                    last_error_ = std::string(kHlsLoop);
                    return give_up_hls();
                }
                if (masters.size() >= kHlsMaxNesting) {
                    last_error_ = std::string(kHlsTooDeep);
                    return give_up_hls();
                }
                // The bandwidth is in bits per second, so 128,000 becomes 128 kbps. The cap is
                // applied before narrowing to 32 bits.
                if (session_->bitrate_kbps() == 0 && variant->bandwidth != 0)
                    session_->set_bitrate_kbps(static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(variant->bandwidth / 1000, UINT32_MAX)));
                // Later rounds poll the variant directly and do not read the master again. There
                // is no wait before the next request, which is why loops and long chains are
                // refused above.
                playlist_url = variant->uri;
                continue;
            }
            // A media playlist ends the chain, so a master met later at this address starts a new
            // count.
            masters.clear();
            const auto& media = std::get<HlsMediaPlaylist>(playlist->kind);
            if (media.has_init_section) {
                last_error_ = std::string(kHlsFragmented);
                return give_up_hls();
            }
            const std::uint64_t count = media.segments.size();
            std::uint64_t next_seq;
            if (last_seq_) {
                next_seq = *last_seq_ + 1;
            } else {
                // Starts with the last three segments, near the live point: sequence 100 with 6
                // segments starts at 103. The comparison keeps the subtraction from wrapping when
                // the sum is below 3, as with sequence 0 and 2 segments, which starts at 0.
                next_seq = media.media_sequence + count >= 3 ? media.media_sequence + count - 3 : 0;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t seq = media.media_sequence + i;
                if (seq < next_seq) continue;
                if (session_->stopped()) return end_quietly();
                // Stops at the first failure to keep the audio in order. The segment is tried
                // again in the next round, and if the list has dropped it by then, reading resumes
                // at the oldest one listed.
                if (!fetch_segment(media.segments[i], seq)) break;
            }
            // The end mark counts only once the last listed segment is in; a failed one still gets
            // its retries.
            if (media.end_list && last_seq_ && *last_seq_ + 1 >= media.media_sequence + count) {
                last_error_ = std::string(kHlsEnded);
                return give_up_hls();
            }
            if (!wait(hls_reload_wait(media.target_duration, timing_))) return end_quietly();
        }
    }

    bool fetch_segment(const HlsSegment& segment, std::uint64_t seq) {
        auto fetched = hls_get(segment.uri, std::chrono::seconds(20), kHlsSegmentCap);
        if (!fetched.ok() || (fetched.response->status >= 400 && fetched.response->status <= 599)) {
            using helper::http::FailureKind;
            const auto kind = fetched.failure.kind;
            // Any answer with an error status counts as not reached, as do the failures listed
            // here; the others mean the transfer broke on the way. For an answered request the
            // kind plays no part.
            const bool unreached = fetched.ok() || kind == FailureKind::connect || kind == FailureKind::bad_url ||
                                   kind == FailureKind::not_sent || kind == FailureKind::timeout;
            last_error_ = std::string(unreached ? "segment HLS injoignable : " : "segment HLS interrompu : ") +
                          failure_text(fetched);
            ++hls_attempts_;
            return false;
        }
        // Recorded before the content is examined, so a segment that holds no audio is not fetched
        // again.
        last_seq_ = seq;
        hls_attempts_ = 0;
        const auto& body = fetched.response->body;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        std::vector<std::uint8_t> audio;
        if (looks_like_mpeg_ts(bytes)) {
            ts_.demux(bytes, audio);
            if (!hls_hint_) hls_hint_ = ts_.hint();
        } else {
            // A segment that is not a transport stream is taken as bare audio, and the ID3 tag it
            // may open with is left out.
            const auto skip = id3_tag_size(bytes);
            audio.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
        }
        if (!hls_hint_) hls_hint_ = audio_sync_hint(audio);
        // Set before the push and the ready signal, so the player finds the format when it opens
        // the stream. A hint already present is kept.
        if (hls_hint_ && !session_->format_hint()) session_->set_format_hint(hls_hint_);
        if (audio.empty()) return true;
        hls_audio_bytes_ += audio.size();
        const auto elapsed = std::chrono::steady_clock::now() - hls_started_;
        if (elapsed > timing_.estimate_after && session_->bitrate_kbps() == 0) {
            const double kbps = double(hls_audio_bytes_) * 8.0 / 1000.0 / std::chrono::duration<double>(elapsed).count();
            session_->set_bitrate_kbps(static_cast<std::uint32_t>(std::clamp(kbps, 0.0, 4294967295.0)));
        }
        std::vector<std::pair<std::uint64_t, std::string>> titles;
        // Offset 0 ties the title to the first byte of this segment's audio.
        if (segment.title) titles.emplace_back(0, *segment.title);
        push_live_audio(*session_, audio, titles);
        // No probing takes place in this mode: the first segment that yields audio makes the
        // station ready.
        if (ready_) {
            ready_->send_ready();
            ready_.reset();
        }
        return true;
    }

    void give_up_hls() {
        if (session_->stopped()) return end_quietly();
        LOG_WARN(kTarget, "📻 Radio HLS perdue : {}", last_error_);
        if (ready_) {
            ready_->send_failure(last_error_);
            ready_.reset();
        } else {
            fail_live_radio(*session_, last_error_);
        }
    }

    std::shared_ptr<LiveRadioSession> session_;
    std::shared_ptr<StreamReady> ready_;
    LiveReaderTiming timing_;
    std::uint32_t hls_attempts_ = 0;
    // Sequence number of the last segment fetched, empty until the first; the next round starts
    // just after it.
    std::optional<std::uint64_t> last_seq_;
    TsDemuxer ts_;
    std::optional<std::string> hls_hint_;
    std::chrono::steady_clock::time_point hls_started_;
    std::uint64_t hls_audio_bytes_ = 0;
    std::uint32_t attempts_ = 0;
    std::string last_error_;
    // The stream's first bytes, held until they read as audio or not.
    std::vector<std::uint8_t> head_;
    // Both flags are false while the head is undecided, and verify sets exactly one of them when
    // it decides.
    bool verified_ = false;
    bool not_audio_ = false;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t audio_bytes_ = 0;
};

}  // namespace

std::chrono::milliseconds hls_reload_wait(double target_duration, const LiveReaderTiming& timing) {
    // A duration that is not a number reloads at the shortest wait.
    if (!(target_duration == target_duration)) return timing.hls_reload_min;
    // Half the target duration in milliseconds: 6 seconds give 3,000. Both bounds are checked
    // before the cast, so a negative duration gives the shortest wait and an infinite one the
    // longest, and neither reaches the conversion.
    const double half_ms = target_duration * 500.0;
    if (half_ms <= double(timing.hls_reload_min.count())) return timing.hls_reload_min;
    if (half_ms >= double(timing.hls_reload_max.count())) return timing.hls_reload_max;
    return std::chrono::milliseconds(static_cast<std::int64_t>(half_ms));
}

void StreamReady::send_ready() {
    {
        std::lock_guard lock(mutex_);
        // The first outcome stands: send_ready, send_failure and close change nothing once it is
        // no longer pending.
        if (outcome_ == Outcome::pending) outcome_ = Outcome::ready;
    }
    changed_.notify_all();
}

void StreamReady::send_failure(std::string text) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_ == Outcome::pending) {
            outcome_ = Outcome::failed;
            failure_ = std::move(text);
        }
    }
    changed_.notify_all();
}

void StreamReady::close() {
    {
        std::lock_guard lock(mutex_);
        if (outcome_ == Outcome::pending) outcome_ = Outcome::closed;
    }
    changed_.notify_all();
}

StreamReady::Outcome StreamReady::wait(std::chrono::milliseconds timeout, std::string* failure) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an outcome that came before this call, which returns at once.
    // After a timeout the answer is still `pending`, and the failure text is written only for a
    // failed outcome.
    changed_.wait_for(lock, timeout, [&] { return outcome_ != Outcome::pending; });
    if (failure && outcome_ == Outcome::failed) *failure = failure_;
    return outcome_;
}

StartedLiveRadio start_live_radio(std::string stream_url, std::optional<std::uint32_t> bitrate_kbps,
                                  LiveReaderTiming timing) {
    // A bitrate not given becomes 0, which lets the playlist or the estimate fill it in later.
    auto session = std::make_shared<LiveRadioSession>(std::move(stream_url), bitrate_kbps.value_or(0));
    {
        auto& slot = live_radio_slot();
        std::lock_guard lock(slot.mutex);
        // In the slot before the thread starts, so stop_live_radio can reach the session from its
        // first moment.
        slot.session = session;
    }
    // Held jointly by the caller and the detached thread, which copies its handles, so neither
    // depends on the other living longer.
    auto ready = std::make_shared<StreamReady>();
    // The reader blocks in the HTTP client for the life of the station, so
    // it gets a thread of its own rather than a pool thread; it ends through
    // the stop flag or by giving up.
    std::thread([session, ready, timing] { LiveReader(session, ready, timing).run(); }).detach();
    return {session, ready};
}

// Splits a body laid out as `metaint_` audio bytes, one length byte, then 16 times that many bytes
// of metadata, over and over. A chunk may end anywhere in this pattern, so the place reached is
// kept in the fields for the next call. Without an interval the whole body is audio.
void IcyDemuxer::feed(std::string_view chunk, std::vector<std::uint8_t>& audio,
                      std::vector<std::pair<std::uint64_t, std::string>>& titles) {
    const std::size_t audio_before = audio.size();
    if (!metaint_) {
        audio.insert(audio.end(), chunk.begin(), chunk.end());
        return;
    }
    while (!chunk.empty()) {
        if (in_metadata_) {
            const std::size_t n = std::min(metadata_left_, chunk.size());
            block_.append(chunk.substr(0, n));
            chunk.remove_prefix(n);
            metadata_left_ -= n;
            // The chunk is used up and the block incomplete; the next chunk continues it.
            if (metadata_left_ > 0) return;
            in_metadata_ = false;
            audio_left_ = *metaint_;
            // The title starts at the next audio byte, counted within this call: after 1,000 audio
            // bytes from this chunk its offset is 1,000. push_audio makes that absolute.
            if (auto title = extract_stream_title(block_)) titles.emplace_back(audio.size() - audio_before, *title);
        } else if (audio_left_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(audio_left_, chunk.size()));
            audio.insert(audio.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            chunk.remove_prefix(n);
            audio_left_ -= n;
        } else {
            // Read as unsigned, so a length of 200 does not turn negative; the largest block is
            // 255 × 16 = 4,080 bytes.
            const auto length = static_cast<unsigned char>(chunk.front());
            chunk.remove_prefix(1);
            in_metadata_ = true;
            metadata_left_ = 16u * length;
            block_.clear();
            // A zero length means no news: the title stays and audio follows immediately.
            if (metadata_left_ == 0) {
                in_metadata_ = false;
                audio_left_ = *metaint_;
            }
        }
    }
}

std::optional<std::string> extract_stream_title(std::string_view block) {
    // A block that is not valid UTF-8 is read as Latin-1, so the title handed on is valid UTF-8
    // either way.
    const std::string text = helper::string::is_valid_utf8(block) ? std::string(block) : latin1_to_utf8(block);
    constexpr std::string_view kKey = "StreamTitle='";
    const std::size_t at = text.find(kKey);
    if (at == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(at + kKey.size());
    std::string_view title;
    // Ends at a quote followed by a semicolon, not at the first quote, so StreamTitle='Don't
    // Stop'; gives Don't Stop whole.
    if (const std::size_t end = rest.find("';"); end != std::string_view::npos) {
        title = rest.substr(0, end);
    } else {
        // Without that ending the rest of the block is taken. The zero padding goes first, because
        // it stands after the closing quote.
        title = rest;
        while (!title.empty() && title.back() == '\0') title.remove_suffix(1);
        while (!title.empty() && title.back() == '\'') title.remove_suffix(1);
    }
    title = trim_white_space(title);
    // An empty title or a lone dash yields nothing, so the previous title stays in place.
    if (title.empty() || title == "-") return std::nullopt;
    return std::string(title);
}

// Three answers: true for audio, false only when `final` is set, and nothing while more bytes
// could still decide. Below 4,096 bytes it does not even probe unless the call is final.
std::optional<bool> stream_head_is_audio(std::span<const std::uint8_t> head, bool final, std::string* demuxer) {
    if (head.size() < kSniffFirst && !final) return std::nullopt;
    std::vector<std::uint8_t> padded(head.begin(), head.end());
    // FFmpeg's probes may read past the data, so the buffer needs this many zero bytes after it;
    // the size given to the probe leaves them out.
    padded.resize(head.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{"", padded.data(), static_cast<int>(head.size()), nullptr};
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    // Half the score of a match by extension: a few MP3 or ADTS frames in a
    // row, or a container's magic; text and noise score nothing.
    if (format && score >= AVPROBE_SCORE_EXTENSION / 2) {
        // The name can be a comma-separated list covering several containers. Such a name equals
        // none of the hints, so verify then leaves the player to probe.
        if (demuxer) *demuxer = format->name;
        return true;
    }
    if (final) return false;
    return std::nullopt;
}

// The declared type decides first, then the ending of the address, and mp3 is the fallback.
// Parameters are cut off, so "audio/aacp; charset=utf-8" gives aac, and "/live.ogg?x=1" gives ogg
// when the type says nothing. The results are FFmpeg demuxer names, which verify compares with the
// probe's answer.
std::string live_format_hint(std::string_view content_type, std::string_view final_url) {
    std::string essence = helper::string::ascii_lower(trim_white_space(content_type.substr(0, content_type.find(';'))));
    if (essence == "audio/aac" || essence == "audio/aacp" || essence == "audio/x-aac") return "aac";
    if (essence == "audio/ogg" || essence == "audio/opus" || essence == "application/ogg") return "ogg";
    if (essence == "audio/mp3" || essence == "audio/mpeg") return "mp3";
    if (essence == "audio/flac" || essence == "audio/x-flac") return "flac";
    std::string address = helper::string::ascii_lower(final_url.substr(0, final_url.find_first_of("?#")));
    if (address.ends_with(".aac") || address.ends_with(".aacp")) return "aac";
    if (address.ends_with(".ogg") || address.ends_with(".opus")) return "ogg";
    return "mp3";
}

}  // namespace tavrelo::core::radio
