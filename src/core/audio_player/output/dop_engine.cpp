/*
 * Plays DSD tracks over an exclusive PCM stream as DoP, where DSD bits travel in PCM-sized words
 * under alternating markers. A decode thread, new for each track, packs blocks into a lock-free
 * ring; a render thread, which lives as long as the engine, adds the markers and writes periods to
 * the device, with silence whenever there is no music. The calling thread starts the track,
 * follows the played-frame count to its end and then closes the engine or leaves it open under a
 * watchdog. Each output set's slot owns at most one engine, and its mutex covers building, reusing
 * and closing it. Decoding has to end before the ring is emptied for another track, or old words
 * would follow the flush.
 */
#include "core/audio_player/output/dop_engine.hpp"

#include <pthread.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/audio_decoder/dsd/dop_encoder.hpp"
#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/pipeline_info.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/track_cells.hpp"
#include "helper/string/ascii.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/own_thread.hpp"
#include "platform/audio/exclusive_pcm.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output::dop_engine";
constexpr std::string_view kPlayTarget = "tavrelo_lib::core::audio_player::audio_player";
namespace audio = platform::audio;
namespace dsd = audio_decoder::dsd;
using DopClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDopWaitMs = 100;
// Consecutive failed periods after which the device counts as gone.
constexpr int kDopFailureLimit = 50;

using platform::name_this_thread;

// What the render thread, the decode threads and the play thread share.
struct DopShared {
    explicit DopShared(std::size_t capacity) : ring(capacity), capacity(capacity) {}

    // One thread may push and one may pop: the decode thread fills it, the render thread drains
    // it. Emptying it is the consumer's work, so other threads ask for that through the flush
    // flags below and wait for the flag to fall.
    boost::lockfree::spsc_queue<std::uint32_t> ring;  // words without marker
    std::size_t capacity;
    std::mutex producer_mutex;
    FlagCell paused;
    std::atomic<bool> render_stop{false};
    // Music frames accepted by the device since the track's start, or the position set by a seek.
    // Silence is not counted, so pauses and warm-up do not move the playback position.
    std::atomic<std::uint64_t> frames_played{0};
    std::atomic<bool> seek_flush{false};
    std::atomic<bool> reuse_flush{false};
    std::atomic<bool> warmup_done{false};
    std::atomic<bool> started{false};
    std::atomic<bool> render_ended{false};
    std::mutex error_mutex;
    std::optional<std::string> render_error;

    // Producer side: words still queued.
    std::size_t queued() { return capacity - ring.write_available(); }
    std::optional<std::string> error() {
        std::lock_guard lock(error_mutex);
        return render_error;
    }
};

// Errors that end the stream on first sight. Any other error is only counted towards the failure
// limit, and a successful write resets that count.
bool device_gone(long err) { return err == -ENODEV || err == -EBADFD || err == -ESHUTDOWN || err == -EIO; }

// One layout's packing, as a plain pointer loop: the render thread runs it
// every period, and a switch and vector accesses per word cost several
// times the packing itself where the code is built without inlining.
template <audio::PcmSampleFormat Layout>
void pack_dop_words_as(unsigned char* p, const std::uint32_t* words, std::size_t valid, std::uint16_t channels,
                       std::uint8_t& parity, std::uint32_t frames, const std::uint16_t* order) {
    for (std::uint32_t f = 0; f < frames; ++f) {
        // The marker fills the top byte and is the same for all channels of a frame. The parity
        // belongs to the caller and carries over from period to period, through music and silence
        // alike. Starting it afresh in a period could repeat a marker, and the receiver needs the
        // alternation to recognise DoP.
        const std::uint32_t marker = (parity ? std::uint32_t{dsd::kDopMarkerOdd} : dsd::kDopMarkerEven) << 24;
        const std::size_t base = static_cast<std::size_t>(f) * channels;
        for (std::uint16_t k = 0; k < channels; ++k) {
            // The order maps a device slot to a source channel: with {1, 0}, slot 0 takes the
            // second word of the frame. Whether a word is valid is judged by its source index, not
            // by the slot.
            const std::size_t i = base + (order == nullptr ? k : order[k]);
            const std::uint32_t word = marker | (i < valid ? words[i] : dsd::kDopSilenceWord);
            if constexpr (Layout == audio::PcmSampleFormat::S32) {
                p[0] = static_cast<unsigned char>(word);
                p[1] = static_cast<unsigned char>(word >> 8);
                p[2] = static_cast<unsigned char>(word >> 16);
                p[3] = static_cast<unsigned char>(word >> 24);
                p += 4;
            } else if constexpr (Layout == audio::PcmSampleFormat::S24Packed) {
                // The 24-bit layouts leave out the lowest byte of the word. A word of 0x05112200
                // is stored as 00 22 11 05 in 32 bits and as 22 11 05 here, so the marker still
                // lands in the most significant byte of the sample.
                p[0] = static_cast<unsigned char>(word >> 8);
                p[1] = static_cast<unsigned char>(word >> 16);
                p[2] = static_cast<unsigned char>(word >> 24);
                p += 3;
            } else if constexpr (Layout == audio::PcmSampleFormat::S24Low) {
                p[0] = static_cast<unsigned char>(word >> 8);
                p[1] = static_cast<unsigned char>(word >> 16);
                p[2] = static_cast<unsigned char>(word >> 24);
                p[3] = 0;
                p += 4;
            } else {  // S16, never chosen: 16 bits cannot carry DoP
                p[0] = p[1] = 0;
                p += 2;
            }
        }
        parity ^= 1U;
    }
}

// The 32-bit layout on a little-endian processor, the one cards mostly
// take: whole words stored, and the frames that are all music apart from
// those that end in silence.
void pack_dop_words_s32(std::uint32_t* q, const std::uint32_t* words, std::size_t valid, std::uint16_t channels,
                        std::uint8_t& parity, std::uint32_t frames, const std::uint16_t* order) {
    // Frames made wholly of music need no test per word. With 2 channels, 6 valid words and a
    // period of 256 frames, the first 3 frames take the fast loop and the other 253 go through the
    // loop that can fill in silence.
    const auto full = static_cast<std::uint32_t>(std::min<std::size_t>(frames, valid / channels));
    std::uint32_t f = 0;
    for (; f < full; ++f) {
        const std::uint32_t marker = (parity ? std::uint32_t{dsd::kDopMarkerOdd} : dsd::kDopMarkerEven) << 24;
        const std::uint32_t* w = words + static_cast<std::size_t>(f) * channels;
        if (order == nullptr)
            for (std::uint16_t k = 0; k < channels; ++k) q[k] = marker | w[k];
        else
            for (std::uint16_t k = 0; k < channels; ++k) q[k] = marker | w[order[k]];
        q += channels;
        parity ^= 1U;
    }
    for (; f < frames; ++f) {
        const std::uint32_t marker = (parity ? std::uint32_t{dsd::kDopMarkerOdd} : dsd::kDopMarkerEven) << 24;
        const std::size_t base = static_cast<std::size_t>(f) * channels;
        for (std::uint16_t k = 0; k < channels; ++k) {
            const std::size_t i = base + (order == nullptr ? k : order[k]);
            q[k] = marker | (i < valid ? words[i] : dsd::kDopSilenceWord);
        }
        q += channels;
        parity ^= 1U;
    }
}

// Writes `frames` frames: the first `valid` words of `words`, DoP silence
// after them, each under the marker of its frame, in the card's layout and
// channel order.
void pack_dop_frames(std::vector<std::byte>& out, const std::uint32_t* words, std::size_t valid, std::uint16_t channels,
                     std::uint8_t& parity, std::uint32_t frames, audio::PcmSampleFormat layout,
                     const std::vector<std::uint16_t>& order) {
    const std::size_t width = audio::bytes_per_sample(layout);
    // For 256 frames of 2 channels at 4 bytes this is 2048 bytes. The size stays the same from
    // period to period, so after the first call the render thread does not allocate here.
    out.resize(static_cast<std::size_t>(frames) * channels * width);  // keeps its capacity
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    const std::uint16_t* slots = order.empty() ? nullptr : order.data();
    switch (layout) {
        case audio::PcmSampleFormat::S32:
            // The bytes' storage comes from operator new, aligned for words.
            if constexpr (std::endian::native == std::endian::little)
                return pack_dop_words_s32(reinterpret_cast<std::uint32_t*>(p), words, valid, channels, parity, frames,
                                          slots);
            else
                return pack_dop_words_as<audio::PcmSampleFormat::S32>(p, words, valid, channels, parity, frames, slots);
        case audio::PcmSampleFormat::S24Packed:
            return pack_dop_words_as<audio::PcmSampleFormat::S24Packed>(p, words, valid, channels, parity, frames,
                                                                        slots);
        case audio::PcmSampleFormat::S24Low:
            return pack_dop_words_as<audio::PcmSampleFormat::S24Low>(p, words, valid, channels, parity, frames, slots);
        case audio::PcmSampleFormat::S16:
            return pack_dop_words_as<audio::PcmSampleFormat::S16>(p, words, valid, channels, parity, frames, slots);
    }
}

// Opens the device, fills its buffer with silence, starts it and then writes one period at a time
// until told to stop or the device fails. The stream is opened, used and closed on this thread
// alone. Setup failures are not thrown to the builder: it learns of them from the ended flag and
// the stored text.
void dop_render_thread_main(const std::shared_ptr<DopShared>& s, std::string device_name, std::uint32_t carrier,
                            std::uint16_t channels) {
    using E = ExclusiveOutputError::Kind;
    auto fail = [&](const ExclusiveOutputError& e) {
        {
            // The text is stored before the ended flag goes up, so a thread that sees the flag
            // finds the reason already there.
            std::lock_guard lock(s->error_mutex);
            s->render_error = e.display();
        }
        s->render_ended.store(true);
    };
    auto found = find_exclusive_endpoint(device_name);
    if (auto* text = std::get_if<std::string>(&found)) return fail({E::Device, *text});
    int err = 0;
    auto pcm = audio::ExclusivePcm::open(std::get<audio::Endpoint>(found), err);
    if (!pcm) return fail({E::Device, "get_iaudioclient: " + audio::ExclusivePcm::error_text("snd_pcm_open", err)});
    const auto layout = pcm->accepts(carrier, channels, 24);
    if (!layout)
        return fail({E::Init, fmt::format("initialize_client DoP (device busy ou rate {} rejeté): {}", carrier,
                                          "format refusé")});
    // A negative value is an error code, not a time. A good one is in microseconds and is
    // multiplied by 10 to give units of 100 ns: 3000 µs becomes 30000 units, which the start
    // message divides by 10,000 to show 3 ms.
    const long min_us = pcm->period_time_min_us();
    if (min_us < 0)
        return fail({E::Init, "calculate_aligned_period: " +
                                  audio::ExclusivePcm::error_text("snd_pcm_hw_params_get_period_time_min",
                                                                  static_cast<int>(min_us))});
    const auto period = aligned_device_period(static_cast<std::int64_t>(min_us) * 10, carrier,
                                              static_cast<std::uint16_t>(channels * 4));
    std::string what;
    err = pcm->configure(*layout, channels, carrier, period.frames, what);
    if (err < 0)
        return fail({E::Init, fmt::format("initialize_client DoP (device busy ou rate {} rejeté): {}", carrier,
                                          audio::ExclusivePcm::error_text(what.c_str(), err))});
    // Read back after the configuration, since the buffers, the space test and the writes below
    // are all sized by this value and not by the period asked for.
    const std::uint32_t frames = pcm->period_frames();
    const auto order = pcm->channel_order(channels);
    std::vector<std::uint32_t> words(static_cast<std::size_t>(frames) * channels);
    std::vector<std::byte> bytes;
    std::uint8_t parity = 0;
    // The pre-filled silence is heard first: it counts towards the warm-up.
    std::uint64_t warmed = 0;
    // Only whole periods are filled in: a buffer of 1024 frames with periods of 256 takes four,
    // and the warm-up starts with 1024 frames done. A failed write just ends the filling.
    for (std::uint32_t filled = 0; filled + frames <= pcm->buffer_frames(); filled += frames) {
        pack_dop_frames(bytes, words.data(), 0, channels, parity, frames, *layout, order);
        if (pcm->write(bytes, frames) < 0) break;
        warmed += frames;
    }
    err = pcm->start();
    if (err < 0) return fail({E::Init, "start_stream: " + audio::ExclusivePcm::error_text("snd_pcm_start", err)});
    s->started.store(true);
    LOG_INFO(kStreamTarget, "▶️  WASAPI DoP: stream démarré (porteur {} Hz, 24-bit, {} ch, period {} ms) — DSD natif",
             carrier, channels, period.units / 10'000);

    // Two and a half seconds of silence, which is 441,000 frames at a carrier of 176,400 Hz. Music
    // waits in the ring during that time, so the start of the track is not lost while the
    // converter settles on the stream.
    const double target_value = std::trunc(static_cast<double>(carrier) * 2.5);
    const auto warmup_target = static_cast<std::uint64_t>(target_value);
    int failures = 0;
    // Returns true when the stream has to end, with the error already recorded, and false when the
    // loop may try again.
    auto failed = [&](const char* call, long e) {
        if (device_gone(e) || ++failures >= kDopFailureLimit) {
            fail({E::Runtime, audio::ExclusivePcm::error_text(call, static_cast<int>(e))});
            return true;
        }
        return false;
    };
    while (!s->render_stop.load()) {
        const int ready = pcm->wait(kDopWaitMs);
        // A timeout is not a failure. Going back to the loop condition lets a stop request be
        // noticed even when the device asks for nothing.
        if (ready == 0) continue;
        if (ready < 0) {
            if (failed("snd_pcm_wait", ready)) break;
        }
        const long avail = pcm->avail();
        if (avail < 0) {
            LOG_WARN(kStreamTarget, "DoP get_available_space: {}",
                     audio::ExclusivePcm::error_text("snd_pcm_avail", static_cast<int>(avail)));
            if (failed("snd_pcm_avail", avail)) break;
            std::this_thread::sleep_for(10ms);
            continue;
        }
        // Periods are written whole. With less room than that, the loop waits again instead of
        // writing a part.
        if (static_cast<std::uint32_t>(avail) < frames) continue;

        std::size_t valid = 0;
        std::size_t whole = 0;
        // One branch is taken per period, and only the last one takes music. Flushing, warming up
        // and pausing leave the valid count at 0, so a full period of marked silence goes out and
        // the converter keeps seeing an unbroken DoP stream.
        if (s->reuse_flush.load()) {
            // The flag falls only after the ring is empty. The thread waiting for it may then add
            // new words without seeing them thrown away by the same flush.
            s->ring.consume_all([](std::uint32_t) {});
            s->reuse_flush.store(false);
        } else if (s->seek_flush.load()) {
            s->ring.consume_all([](std::uint32_t) {});
            s->seek_flush.store(false);
        } else if (warmed < warmup_target) {
            warmed += frames;
            if (warmed >= warmup_target) {
                s->warmup_done.store(true);
                LOG_DEBUG(kTarget, "🎚️  [DoP] Warm-up terminé ({} frames) — lecture musique", warmed);
            }
        } else if (!s->paused->load()) {
            // When the decoder lags behind, fewer words come back than a period holds, possibly
            // none. The rest of the period becomes silence, and only the whole frames of music are
            // counted as played.
            valid = s->ring.pop(words.data(), words.size());
            whole = valid / channels;
            valid = whole * channels;
        }
        pack_dop_frames(bytes, words.data(), valid, channels, parity, frames, *layout, order);
        const long written = pcm->write(bytes, frames);
        if (written < 0) {
            // What never reached the converter is not counted as played.
            if (failed("snd_pcm_writei", written)) break;
        } else {
            failures = 0;
            if (whole > 0) s->frames_played.fetch_add(whole);
        }
    }
    // The flag is already up when the device failed, and then there is no point in writing to it
    // again.
    if (!s->render_ended.load()) {
        // Two more periods of silence so the converter leaves the music cleanly.
        for (int i = 0; i < 2; ++i) {
            if (pcm->wait(kDopWaitMs) <= 0) break;
            pack_dop_frames(bytes, words.data(), 0, channels, parity, frames, *layout, order);
            if (pcm->write(bytes, frames) < 0) break;
        }
    }
    pcm->drop();
    LOG_INFO(kStreamTarget, "⏹  WASAPI DoP: stream arrêté");
    // On a requested stop the device is released before the ended flag goes up, so whoever waits
    // for that flag finds the device closed.
    pcm.reset();
    s->render_ended.store(true);
}

struct DecodeInputs {
    std::unique_ptr<dsd::DsdDecoder> decoder;
    std::shared_ptr<DopShared> shared;
    std::shared_ptr<std::atomic<bool>> decode_stop;
    std::shared_ptr<std::atomic<bool>> decode_done;
    SecondsCell seek_request;
    SecondsCell duration;
    std::uint32_t carrier = 0;
    bool lsb_first = true;
};

// Decodes one track from start to end, serving seeks on the way. After the last block the thread
// stays alive, because a seek back may still come while the ring plays out; only the stop flag or
// a read error ends it.
void dop_decode_thread_main(DecodeInputs in) {
    auto& s = *in.shared;
    std::vector<std::uint32_t> words;
    bool at_end = false;
    while (!in.decode_stop->load()) {
        if (at_end) {
            // The whole rest of the track may sit in the ring: a seek must
            // still be served until the track is over.
            if (in.seek_request->load() == kNoSeekRequest) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            at_end = false;
            in.decode_done->store(false);
        }
        // Taking the request and clearing it is one step, so a newer request that arrives during
        // this seek stays in the cell for the next round.
        if (std::uint64_t request = in.seek_request->exchange(kNoSeekRequest); request != kNoSeekRequest) {
            // The cell holds the bits of a double, with one pattern reserved for no request. A
            // time that is not a number becomes 0, and the rest is clamped to the track: in a
            // track of 240 s, -3 gives 0 and 500 gives 240.
            double t = std::bit_cast<double>(request);
            if (std::isnan(t)) t = 0;
            t = std::min(std::max(t, 0.0), std::max(load_seconds(*in.duration), 0.0));
            try {
                // The decoder answers with the time it really reached, and the position is counted
                // on from there. At a carrier of 176,400 Hz, 10 s sets the count to 1,764,000
                // frames.
                const double reached = in.decoder->seek(t);
                const double frames = reached * in.carrier;
                // Converting a double that does not fit the integer type is undefined, so huge
                // values are pinned to the maximum and negative ones to 0 before the cast.
                s.frames_played.store(frames >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(std::max(frames, 0.0)));
                s.seek_flush.store(true);
                const auto since = DopClock::now();
                // New words must not enter the ring until the render thread has thrown out the old
                // ones, or they would be lost with them. The wait is bounded, so a render thread
                // that has ended cannot hold up the decoder for good.
                while (s.seek_flush.load()) {
                    if (DopClock::now() - since >= 81ms) {
                        s.seek_flush.store(false);
                        break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
            } catch (const dsd::DsdError&) {
                // Reading goes on from where the reader stands.
            }
            continue;
        }
        std::optional<dsd::DsdBlock> block;
        try {
            block = in.decoder->read_block();
        } catch (const dsd::DsdError& e) {
            LOG_ERROR(kTarget, "DoP décodage: {}", e.what());
            break;
        }
        if (!block) {
            at_end = true;
            in.decode_done->store(true);
            continue;
        }
        // An empty block is not the end of the track; only a missing block is.
        if (block->empty()) continue;
        dsd::pack_dop_block(*block, in.lsb_first, words);
        std::size_t at = 0;
        while (at < words.size()) {
            // A full ring can hold this loop for a long time, so stop and seek are checked before
            // each push. The unpushed rest of the block is dropped, since neither case needs it.
            if (in.decode_stop->load() || in.seek_request->load() != kNoSeekRequest) break;
            std::size_t pushed = 0;
            {
                std::lock_guard lock(s.producer_mutex);
                pushed = s.ring.push(words.data() + at, words.size() - at);
            }
            // Nothing fitted, so the ring is full. The short sleep gives the render thread time to
            // drain it without spinning; after a partial push the loop goes on with the remaining
            // words.
            if (pushed == 0) std::this_thread::sleep_for(1ms);
            at += pushed;
        }
    }
    in.decode_done->store(true);
    LOG_DEBUG(kTarget, "🧵 [DoP] Décodeur de piste terminé");
}

// An open stream with its two threads. Both threads must be joined or detached before this object
// is destroyed, because destroying a joinable thread ends the process; that is why closing goes
// through the stop function.
struct DopEngine {
    std::uint64_t id = 0;
    std::string device_name;
    std::shared_ptr<DopShared> shared;
    // The stop and done flags belong to one track and are replaced for the next one. Threads keep
    // their own reference, so they go on using the flags of their own track.
    std::shared_ptr<std::atomic<bool>> decode_stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> decode_done = std::make_shared<std::atomic<bool>>(true);
    // Goes up by one with each track started on this engine. A watchdog compares it with the value
    // it was given to learn whether the engine has been used since.
    std::atomic<std::uint64_t> activity{0};
    std::thread render_thread;
    std::thread decode_thread;
    std::uint32_t carrier_rate = 0;
    std::uint16_t channels = 0;
    bool last_end_natural = false;  // the last track ran to its end: its tail is still in the ring
};

}  // namespace

// The DoP engine of one output set, and how many it has built. The watchdog
// of an idle engine holds it weakly.
struct DopEngineSlot {
    // Guards the engine pointer and is held through building and closing, so others wait until the
    // engine is completely there or completely gone. The build count is atomic and can be read
    // without it.
    std::mutex mutex;
    std::unique_ptr<DopEngine> engine;
    std::atomic<std::uint64_t> built{0};
};

namespace {

// Takes ownership, so the engine is destroyed on return; a null engine is accepted. The decoder is
// joined first, while the render thread still runs, then the stream is stopped and closed. Both
// joins block, so this must not be called from either of the engine's threads.
void stop_dop_engine(std::unique_ptr<DopEngine> engine) {
    if (!engine) return;
    engine->decode_stop->store(true);
    if (engine->decode_thread.joinable()) engine->decode_thread.join();
    engine->shared->render_stop.store(true);
    if (engine->render_thread.joinable()) engine->render_thread.join();
    LOG_INFO(kTarget, "⏹  Moteur DoP arrêté (stream fermé)");
}

// Builds an engine; the slot's lock is held.
std::variant<std::unique_ptr<DopEngine>, std::string> build_dop_engine(DopEngineSlot& slot,
                                                                        const SharedPlayerFlags& player,
                                                                        const std::string& device_name,
                                                                        std::uint32_t carrier, std::uint16_t channels) {
    // Room for four seconds of words: 2 channels at 176,400 Hz give 1,411,200. The lower bound of
    // 65,536 matters only for small rates.
    const std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(channels) * carrier * 4, 65536);
    auto shared = std::make_shared<DopShared>(capacity);
    // Set before the render thread starts, since that thread reads the pause flag through this
    // cell.
    shared->paused = share_cell(player, &PlayerFlags::paused);
    auto engine = std::make_unique<DopEngine>();
    engine->id = slot.built.fetch_add(1) + 1;
    engine->device_name = device_name;
    engine->shared = shared;
    engine->carrier_rate = carrier;
    engine->channels = channels;
    try {
        // Everything is captured by value. The thread may outlive this call after a timeout and
        // must not refer to the caller's variables.
        engine->render_thread = std::thread([shared, device_name, carrier, channels] {
            name_this_thread("tavrelo-dop-render");
            try {
                dop_render_thread_main(shared, device_name, carrier, channels);
            } catch (...) {
                // the play loop sees render_ended and ends the track with an output error
                shared->render_ended.store(true);
            }
        });
    } catch (const std::system_error& e) {
        return fmt::format("spawn render DoP: {}", e.what());
    }
    const auto began = DopClock::now();
    for (;;) {
        if (shared->started.load()) return engine;
        // The thread has reported its end, so the join is short. A stream that fails before
        // starting gives its stored text, or a generic one if it left by an exception.
        if (shared->render_ended.load()) {
            engine->render_thread.join();
            return shared->error().value_or("render DoP terminé avant start");
        }
        if (DopClock::now() - began > 3s) {
            // The thread may be stuck inside a device call, and joining it could block without
            // limit. It is told to stop and let go; it holds its own reference to the shared state
            // and leaves its loop before the first period if the device opens after all.
            shared->render_stop.store(true);
            engine->render_thread.detach();
            return std::string("timeout ouverture stream DoP");
        }
        std::this_thread::sleep_for(10ms);
    }
}

void dop_watchdog_main(const std::weak_ptr<DopEngineSlot>& held, std::chrono::milliseconds after,
                       std::uint64_t engine_id, std::uint64_t activity) {
    std::this_thread::sleep_for(after);
    // Declared before the lock, so that the mutex is released before this reference goes. It may
    // be the last one, and the slot must not be destroyed with its mutex held.
    const std::shared_ptr<DopEngineSlot> slot = held.lock();
    if (!slot) return;
    std::unique_ptr<DopEngine> idle;
    std::lock_guard lock(slot->mutex);
    // The engine and its activity both: a newer engine starts counting again.
    const std::unique_ptr<DopEngine>& open = slot->engine;
    // A changed id means another engine, a changed count another track on the same one. In both
    // cases the engine has been used since this thread was started, and a later watchdog is
    // responsible for it.
    if (!open || open->id != engine_id || open->activity.load() != activity) return;
    idle = std::move(slot->engine);
    LOG_INFO(kTarget, "💤 Moteur DoP inactif 5 s → fermeture (DAC libéré)");
    stop_dop_engine(std::move(idle));
}

// The played-frame count at which a track may be considered over, a quarter of a second before its
// stated length. A track of 200 s at 176,400 Hz has 35,280,000 frames and a target of 35,235,900.
// The margin lets the track end even when the stated duration is slightly longer than the audio
// decoded.
std::uint64_t end_target(double duration, std::uint32_t carrier) {
    double total = std::trunc(duration * carrier);
    // The negated test also catches a duration that is not a number, which would pass a plain
    // comparison with 0.
    std::uint64_t frames = !(total > 0) ? 0
                           : total >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(total);
    const std::uint64_t quarter = carrier / 4;
    // A track shorter than the margin gets 0 instead of wrapping around, and then the end of
    // decoding alone decides.
    return frames > quarter ? frames - quarter : 0;
}

}  // namespace

std::shared_ptr<DopEngineSlot> new_dop_engine_slot() { return std::make_shared<DopEngineSlot>(); }

bool dop_engine_open() {
    DopEngineSlot& slot = *output_set().dop_engine();
    std::lock_guard lock(slot.mutex);
    return slot.engine != nullptr;
}

std::uint64_t dop_engines_built() { return output_set().dop_engine()->built.load(); }

// The lock is held until both threads are joined, so a track starting on this slot waits until the
// device is free.
void close_dop_engine(DopEngineSlot& slot) {
    std::lock_guard lock(slot.mutex);
    stop_dop_engine(std::move(slot.engine));
}

void close_dop_engine() { close_dop_engine(*output_set().dop_engine()); }

bool probe_dop_support(std::uint32_t carrier_rate, std::uint8_t channels, const std::string& device_name) {
    // Only a query that completes and answers yes counts as support. An error text from the query
    // or a failure of the thread gives false.
    auto result = helper::task::run_on_own_thread(
        "DoP probe", [&] { return query_exclusive_dop_format(device_name, carrier_rate, channels); });
    if (auto* answer = std::get_if<0>(&result))
        if (auto* yes = std::get_if<bool>(answer)) return *yes;
    return false;
}

namespace {

// The engine a DoP track plays on, its decode thread started.
struct DopStart {
    // Not owned: the slot holds the engine and may close it in the meantime. After the track the
    // pointer is compared with the slot's engine before it is used.
    DopEngine* engine = nullptr;
    bool built = false;  // a new engine: its warm-up is ahead
    std::shared_ptr<std::atomic<bool>> decode_done;
};

// Makes the running engine ready for the next track: the previous track's
// decode ends, its natural tail plays out (half a second at most) and the
// ring is emptied. Under the slot's lock.
void ready_engine_for_next_track(DopEngine& engine) {
    auto& s = *engine.shared;
    engine.decode_stop->store(true);
    if (engine.decode_thread.joinable()) engine.decode_thread.join();
    // After a natural end, up to a quarter of a second of the track may still be queued. It is
    // heard before the ring is emptied, unless the stream has ended or the wait runs out, as it
    // does when playback is paused.
    if (engine.last_end_natural) {
        const auto since = DopClock::now();
        while (s.queued() > 0 && DopClock::now() - since < 500ms && !s.render_ended.load())
            std::this_thread::sleep_for(5ms);
    }
    // The old decoder has been joined by now, so nothing can follow the flush into the ring. A new
    // engine passes here too: it has no decoder to join and its ring is empty, so the flush costs
    // it a period of silence.
    s.reuse_flush.store(true);
    const auto since = DopClock::now();
    while (s.reuse_flush.load() && DopClock::now() - since < 100ms && !s.render_ended.load())
        std::this_thread::sleep_for(1ms);
    // Reset after the flush, so that frames of the previous track are not counted for the next. A
    // seek flush left behind by the stopped decoder is withdrawn as well, since it could throw
    // away the new track's first words.
    s.frames_played.store(0);
    s.seek_flush.store(false);
}

// Reuses the engine of the same carrier, channels and device, or builds
// one, then starts the track's decode thread on it. Answers the failure
// text when no engine could be built (the player is then at rest).
std::variant<DopStart, std::string> start_dop_track(const AppHandle* app, DopEngineSlot& slot, DopTrack& track,
                                                    const SharedPlayerFlags& player) {
    DopStart start;
    std::unique_lock lock(slot.mutex);
    std::unique_ptr<DopEngine>& kept = slot.engine;
    // The stream's format is fixed when it is opened, so any difference needs a new one. Going
    // from DSD64 to DSD128 changes the carrier from 176,400 to 352,800 Hz and rebuilds the engine.
    if (!(kept && kept->carrier_rate == track.carrier_rate && kept->channels == track.channels &&
          kept->device_name == track.device_name)) {
        // Closed before the new engine is built, because an exclusive stream on the same device
        // would keep the new one from opening.
        stop_dop_engine(std::move(kept));
        auto made = build_dop_engine(slot, player, track.device_name, track.carrier_rate, track.channels);
        if (auto* error = std::get_if<std::string>(&made)) {
            // The slot is free again before the failure is announced, so the event does not go out
            // under the lock.
            lock.unlock();
            track.decoder.reset();
            LOG_ERROR(kPlayTarget, "❌ Moteur DoP indisponible: {}", *error);
            emit_playback_preparing(app, "playback-preparing", false);
            player->playing.store(false);
            return "DoP engine: " + *error;
        }
        kept = std::move(std::get<0>(made));
        start.built = true;
    }
    DopEngine* engine = kept.get();
    ready_engine_for_next_track(*engine);
    // New flags for each track, set before its decode thread starts. The done flag must begin as
    // false, or the track could look decoded before it has been read.
    engine->decode_stop = std::make_shared<std::atomic<bool>>(false);
    engine->decode_done = std::make_shared<std::atomic<bool>>(false);
    start.engine = engine;
    start.decode_done = engine->decode_done;
    // Makes any watchdog left by an earlier track give up, even if this track is short.
    engine->activity.fetch_add(1);
    engine->last_end_natural = false;
    // A seek meant for the previous track must not move this one, so the cell is cleared before
    // the decoder can read it.
    player->seek_request.store(kNoSeekRequest);
    DecodeInputs inputs{std::move(track.decoder), engine->shared, engine->decode_stop, engine->decode_done,
                        share_cell(player, &PlayerFlags::seek_request), share_cell(player, &PlayerFlags::duration),
                        track.carrier_rate, track.lsb_first};
    engine->decode_thread = std::thread([inputs = std::move(inputs)]() mutable {
        name_this_thread("tavrelo-dop-decode");
        dop_decode_thread_main(std::move(inputs));
    });
    return start;
}

void report_dop_pipeline(const AppHandle* app, const DopTrack& track, AudioQualityProfile profile) {
    entity::PipelineInfo info;
    info.source_format = audio_metadata::dsd_rate_label(track.dsd_rate);
    // The source is described at its one-bit rate and the output at the carrier rate. Each carrier
    // frame holds 16 DSD bits per channel, so 2,822,400 Hz at the source goes out at 176,400 Hz.
    info.source_sample_rate = track.dsd_rate;
    info.source_bits = 1;
    info.source_channels = track.channels;
    info.output_sample_rate = track.carrier_rate;
    info.output_channels = track.channels;
    info.device_name = track.device_name;
    info.resampler_active = false;
    info.quality_profile = helper::string::ascii_lower(profile_name(profile));
    info.backend = std::string(kDopBackendName);
    info.bit_perfect = true;
    emit_playback_pipeline(std::move(info), app);
}

// How a DoP track ended.
struct DopEnd {
    bool user_stopped = false;
    std::optional<std::string> failure;  // the device failed under the track
    bool preparing = false;              // "playback-preparing" still says true
};

// Follows the track until it is played out, stopped or its device fails;
// the warm-up of a new engine shows as the preparation.
DopEnd follow_dop_track(const AppHandle* app, const DopTrack& track, const SharedPlayerFlags& player,
                        const DopStart& start) {
    // A reference of its own, so the counters stay valid if the slot closes the engine while this
    // loop runs.
    const auto shared = start.engine->shared;
    DopEnd end;
    end.preparing = start.built;
    emit_playback_preparing(app, "playback-preparing", start.built);
    player->playing.store(true);
    player->running.store(true);
    const auto began = DopClock::now();
    const std::uint64_t target = end_target(track.duration, track.carrier_rate);
    for (;;) {
        std::this_thread::sleep_for(50ms);
        // The time limit ends the preparation display even if the warm-up never reports its end.
        // It changes only what is shown, not the playback.
        if (end.preparing && (shared->warmup_done.load() || DopClock::now() - began >= 6s)) {
            emit_playback_preparing(app, "playback-preparing", false);
            end.preparing = false;
        }
        store_seconds(player->position, static_cast<double>(shared->frames_played.load()) / track.carrier_rate);
        // Checked before the other endings, so a stop requested in the same round as a device
        // failure counts as a stop.
        if (player->stop_requested.load()) {
            end.user_stopped = true;
            return end;
        }
        // Both conditions are needed. When decoding is done, seconds of music may still be queued,
        // and when the target is reached, the decoder may still have words to give.
        if (shared->frames_played.load() >= target && start.decode_done->load()) return end;
        // A device that failed under the track (unplugged, gone) ends it.
        if (shared->render_ended.load()) {
            end.failure = "DoP engine: " + shared->error().value_or("render DoP terminé");
            return end;
        }
    }
}

// After the track: a failed engine closes; a sound one stays open for the
// next track, watched so that it closes once idle.
void keep_or_close_dop_engine(const std::shared_ptr<DopEngineSlot>& slot, DopEngine* engine, const DopEnd& end,
                              std::chrono::milliseconds idle_close) {
    std::optional<std::uint64_t> watch;
    std::uint64_t engine_id = 0;
    {
        std::lock_guard lock(slot->mutex);
        // Another caller may have closed or replaced the engine since the track started. In that
        // case there is nothing to keep, and no watchdog is started.
        if (slot->engine && slot->engine.get() == engine) {
            if (end.failure) {
                stop_dop_engine(std::move(slot->engine));
            } else {
                // A stop throws away the queued music, which could otherwise go on for seconds.
                // After a natural end it is left in the ring, so the last moments of the track are
                // heard.
                if (end.user_stopped) engine->shared->reuse_flush.store(true);
                engine->decode_stop->store(true);
                if (engine->decode_thread.joinable()) engine->decode_thread.join();
                engine->last_end_natural = !end.user_stopped;
                // Read under the lock, together with the id. A track that starts after the lock is
                // released raises the count, and the watchdog started below then leaves the engine
                // alone.
                watch = engine->activity.load();
                engine_id = engine->id;
            }
        }
    }
    if (!watch) return;
    try {
        // Detached, so the play thread does not wait for the idle time. The weak reference lets
        // the slot go away in the meantime, and the watchdog then ends without touching anything.
        std::thread([held = std::weak_ptr(slot), after = idle_close, engine_id,
                     activity = *watch] {
            name_this_thread("tavrelo-dop-watchdog");
            dop_watchdog_main(held, after, engine_id, activity);
        }).detach();
    } catch (const std::system_error&) {
        // Without a watchdog the engine stays open until the next track.
    }
}

}  // namespace

std::optional<std::string> dop_play(const AppHandle* app, DopTrack track, const SharedPlayerFlags& player) {
    // The slot of the player current when the track starts, for the whole track.
    return dop_play(output_set().dop_engine(), the_player().timings.dop_idle_close, app, std::move(track), player);
}

std::optional<std::string> dop_play(const std::shared_ptr<DopEngineSlot>& slot, std::chrono::milliseconds idle_close,
                                    const AppHandle* app, DopTrack track, const SharedPlayerFlags& player) {
    const AudioQualityProfile profile = resolved_quality_profile();
    auto started = start_dop_track(app, *slot, track, player);
    // Text is returned only when the track could not start. A device lost during playback is
    // reported by events, and the function still returns nothing.
    if (auto* error = std::get_if<std::string>(&started)) return *error;
    const DopStart& start = std::get<DopStart>(started);
    report_dop_pipeline(app, track, profile);
    const DopEnd end = follow_dop_track(app, track, player, start);
    keep_or_close_dop_engine(slot, start.engine, end, idle_close);
    LOG_DEBUG(kPlayTarget, "✅ [DoP] Fin de piste (moteur gardé vivant, user_stopped={})", end.user_stopped);
    player->stop_requested.store(false);
    player->playing.store(false);
    // A lost output is reported first and only then does the player say it
    // no longer runs: whoever waits for that (a stop, the exit) must not see
    // it while the thread still speaks to the window about the loss.
    if (!end.failure) player->running.store(false);
    store_seconds(player->position, 0.0);
    if (end.preparing) emit_playback_preparing(app, "playback-preparing", false);
    if (end.failure) {
        // The converter failed under a track that was playing (unplugged,
        // failing its writes): the output is lost, not the file. The page
        // hears it as the exclusive PCM path says it, and the track ends.
        LOG_ERROR(kPlayTarget, "❌ Sortie DoP '{}' perdue : {}", track.device_name, *end.failure);
        emit_audio_output_lost(track.device_name, std::nullopt);
    }
    // Also sent after a device failure, following the loss message, so the page hears that the
    // track is over. A stop by the user sends no such event.
    if (!end.user_stopped) {
        std::string error = emit_track_path_event(app, "playback-ended", helper::string::utf8_lossy(track.path));
        if (!error.empty()) LOG_ERROR(kPlayTarget, "❌ Échec de l'envoi de playback-ended : {}", error);
    }
    if (end.failure) player->running.store(false);
    return std::nullopt;
}

}  // namespace tavrelo::core::audio_player
