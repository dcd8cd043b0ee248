/*
 * Runs whole AirPlay sessions against a receiver made here, which answers RTSP, collects the audio
 * and control datagrams, and holds the private key that opens the session key. The helpers undo
 * what the sender did (base64, RSA, AES, ALAC), so the tests can compare the samples that arrive
 * with those the source produced. Sessions live in one process-wide slot, and the receiver key,
 * the loop's clock offset and the lag are global as well, so the tests put them back when they
 * end. Long waits are replaced by moving the loop's clock, and what other threads do is awaited
 * with eventually.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>

#include <fmt/format.h>
#include <chrono>
#include <optional>
#include <cmath>
#include <limits>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network_player/airplay/crypto.hpp"
#include "core/network_player/airplay/sender.hpp"
#include "core/network_player/airplay/session.hpp"
#include "app/app_handle.hpp"
#include "core/audio_player/player.hpp"
#include "helper/task/runtime.hpp"
#include "support/airplay_sine_source.hpp"
#include "support/event_lines.hpp"
#include "support/fake_rtsp_server.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using Bytes = std::vector<std::uint8_t>;
using test::eventually;
using test::FakeRtspServer;
using test::RtspAnswer;
using test::RtspRequestSeen;
using test::SineSource;
using test::SlotReset;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened to 32 bits before its shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Takes base64 without its trailing '=' signs, as the SDP carries it. For the wrapped key, 342
// characters are padded to 344, decode to 258 bytes and lose 2 for the padding, which leaves 256.
Bytes base64_decode_unpadded(std::string text) {
    while (text.size() % 4) text.push_back('=');
    Bytes out(text.size() / 4 * 3);
    // EVP_DecodeBlock needs whole groups of four and counts the padding as decoded zero bytes, so
    // the '=' signs are counted below and that many bytes are cut off.
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(out.size() - pad);
    return out;
}

// Returns what follows the first occurrence of the key up to the end of its line, or an empty
// string when the key is absent. The key includes its own prefix, as in "a=aesiv:".
std::string sdp_value(const std::string& sdp, const std::string& key) {
    const auto at = sdp.find(key);
    if (at == std::string::npos) return {};
    return sdp.substr(at + key.size(), sdp.find("\r\n", at) - at - key.size());
}

// Binds to port 0 so that the kernel picks a free port, then reads the choice back into the
// reference. The caller owns the descriptor.
int udp_socket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A receiver of the test's own on 127.0.0.1: RTSP over TCP, audio and
// control over UDP, its own RSA key pair standing in for the receivers'.
class FakeReceiver {
public:
    // The map gives a raw answer by method name in place of the default one. The server starts
    // inside the initializer list, so what its callback reads has to be built before it.
    explicit FakeReceiver(std::map<std::string, std::string> answers = {})
        : answers_(std::move(answers)),
          audio_fd_(udp_socket(audio_port_)),
          control_fd_(udp_socket(control_port_)),
          rtsp_([this](const RtspRequestSeen& r) { return answer(r); }) {
        // 2,048 bits because wrap_airplay_key refuses a smaller key, and because session_key
        // expects at most 256 bytes.
        key_ = EVP_RSA_gen(2048);
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        // Given a null pointer, OpenSSL allocates the number itself, so both are freed once
        // copied.
        EVP_PKEY_get_bn_param(key_, "n", &n);
        EVP_PKEY_get_bn_param(key_, "e", &e);
        RsaPublicKey pub{Bytes(static_cast<std::size_t>(BN_num_bytes(n))), Bytes(static_cast<std::size_t>(BN_num_bytes(e)))};
        BN_bn2bin(n, pub.modulus.data());
        BN_bn2bin(e, pub.exponent.data());
        BN_free(n);
        BN_free(e);
        // From here on sessions wrap their key for this pair, so the receiver has to exist before
        // an encrypted session is opened. The replacement is process-wide: the receiver built last
        // decides.
        replace_airplay_receiver_key(pub);
        // The threads start in the constructor's body, when the vectors and the flag they use
        // exist, although these are declared further down.
        audio_thread_ = std::thread([this] { read_udp(audio_fd_, audio_); });
        control_thread_ = std::thread([this] { read_udp(control_fd_, control_); });
    }
    ~FakeReceiver() {
        // The flag comes first, then the joins, then the closes: a socket closed earlier could
        // still be polled, or its number reused by another descriptor.
        stopping_ = true;
        audio_thread_.join();
        control_thread_.join();
        ::close(audio_fd_);
        ::close(control_fd_);
        EVP_PKEY_free(key_);
        // Gives the compiled-in key back to the tests that follow.
        replace_airplay_receiver_key(std::nullopt);
    }

    AirPlayReceiver receiver(bool encrypted) const {
        AirPlayReceiver r;
        // The id stays the same for every call, which lets a second open find the running session;
        // tests that want another receiver overwrite it.
        r.id = "airplay:001122@Salon";
        r.name = "Salon";
        r.address = {127, 0, 0, 1};
        r.port = rtsp_.port();
        r.encrypted = encrypted;
        r.metadata_text = true;
        r.metadata_artwork = true;
        r.metadata_progress = true;
        return r;
    }
    FakeRtspServer& rtsp() { return rtsp_; }
    // Replaces the answer to one method from now on. An empty string means that the receiver reads
    // the request and stays silent.
    void set_answer(const std::string& method, std::string answer) {
        std::lock_guard lock(mutex_);
        answers_[method] = std::move(answer);
    }
    // Returns a copy made under the lock, so a test can index it while the reading thread goes on
    // appending.
    std::vector<Bytes> audio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    std::vector<Bytes> control() const {
        std::lock_guard lock(mutex_);
        return control_;
    }
    // The body of the first ANNOUNCE, or an empty string when none came yet.
    std::string sdp() const {
        for (const auto& r : rtsp_.requests())
            if (r.method == "ANNOUNCE") return r.body;
        return {};
    }
    // The sender's ports from its SETUP request.
    std::uint16_t sender_port(const std::string& name) const {
        for (const auto& r : rtsp_.requests())
            if (r.method == "SETUP") {
                const std::string t = r.header("Transport");
                const auto at = t.find(name + "=");
                // Reads the digits after "name="; stoul stops at the semicolon that separates the
                // next parameter.
                return static_cast<std::uint16_t>(std::stoul(t.substr(at + name.size() + 1)));
            }
        return 0;
    }
    // AES key and IV from the announcement, unwrapped with our private key.
    std::pair<Bytes, Bytes> session_key() const {
        const std::string sdp_text = sdp();
        const Bytes wrapped = base64_decode_unpadded(sdp_value(sdp_text, "a=rsaaeskey:"));
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        // OAEP with SHA-1 for both the label hash and the mask: the unwrapping works only if the
        // sender wrapped with the same choice.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1());
        Bytes key(256);
        std::size_t size = key.size();
        // On success OpenSSL lowers size from the buffer's 256 to the real key length. A failure
        // gives an empty key, which the caller's check for 16 bytes turns into a test failure.
        const bool ok = EVP_PKEY_decrypt(ctx, key.data(), &size, wrapped.data(), wrapped.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        key.resize(ok ? size : 0);
        // The IV is sent in base64 without being wrapped, so it needs no private key.
        return {key, base64_decode_unpadded(sdp_value(sdp_text, "a=aesiv:"))};
    }
    // Sends `datagram` from our control socket to the sender's `port`, and
    // collects the answers that arrive on a socket of its own.
    static std::vector<Bytes> ask(std::uint16_t port, const Bytes& datagram, std::size_t wanted) {
        // The datagram leaves from this fresh socket and the answers return to it, so they do not
        // mix with the syncs collected in control_.
        std::uint16_t own = 0;
        const int fd = udp_socket(own);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::vector<Bytes> answers;
        // Up to 5 s for the wanted answers, then 300 ms more for any extra
        // (none wanted: 600 ms to show that none comes).
        auto until = std::chrono::steady_clock::now() + (wanted ? 5s : 600ms);
        // With nothing wanted, the loop starts in its last phase and simply runs out its 600 ms.
        bool lingering = wanted == 0;
        std::uint8_t buffer[2048];
        while (std::chrono::steady_clock::now() < until) {
            // Runs once: reaching the wanted count swaps the 5 s deadline for a short one, so that
            // a surplus answer is still collected and makes the caller's size check fail.
            if (!lingering && answers.size() >= wanted) {
                lingering = true;
                until = std::chrono::steady_clock::now() + 300ms;
            }
            pollfd p{fd, POLLIN, 0};
            // The short poll brings the loop back to its deadline check every 20 ms at the latest.
            if (::poll(&p, 1, 20) <= 0) continue;
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) answers.emplace_back(buffer, buffer + got);
        }
        ::close(fd);
        return answers;
    }

private:
    // A scripted answer wins over the defaults below. The server calls this while tests may change
    // the map, hence the lock.
    RtspAnswer answer(const RtspRequestSeen& r) {
        std::lock_guard lock(mutex_);
        // An empty answer: the receiver stays silent.
        if (auto it = answers_.find(r.method); it != answers_.end())
            return it->second.empty() ? RtspAnswer{} : RtspAnswer{it->second};
        // The default transport has a server_port that is no number before the real one, so the
        // sender must pass over the first to reach our socket. The Session value carries a
        // timeout, which must be cut off: later requests are expected to send just 1A2B.
        if (r.method == "SETUP")
            return RtspAnswer{FakeRtspServer::ok("Transport: RTP/AVP/UDP;unicast;mode=record;server_port=x;server_port=" +
                                                 std::to_string(audio_port_) + ";control_port=" +
                                                 std::to_string(control_port_) + ";timing_port=1\r\nSession: 1A2B;timeout=60\r\n")};
        // These 11,025 frames enter the latency of 2 s that the streaming test works out.
        if (r.method == "RECORD") return RtspAnswer{FakeRtspServer::ok("Audio-Latency: 11025\r\n")};
        return RtspAnswer{FakeRtspServer::ok()};
    }
    // Collects datagrams in the order they arrive until the destructor raises the flag. The 20 ms
    // poll bounds how long the join waits.
    void read_udp(int fd, std::vector<Bytes>& into) {
        std::uint8_t buffer[2048];
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            std::lock_guard lock(mutex_);
            into.emplace_back(buffer, buffer + got);
        }
    }

    // Guards answers_, audio_ and control_, which the threads and the test share.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    // Declared before the descriptors on purpose: members are initialized in this order, so the
    // zeros are written first and udp_socket then fills in the ports. The other way round, the
    // zeros would wipe them.
    std::uint16_t audio_port_ = 0, control_port_ = 0;
    int audio_fd_, control_fd_;
    // Declared after the lock, the answers and the ports, so it is destroyed before them and its
    // callback does not outlive what it reads.
    FakeRtspServer rtsp_;
    EVP_PKEY* key_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread audio_thread_, control_thread_;
    std::vector<Bytes> audio_, control_;
};

// Decodes one ALAC frame with FFmpeg's decoder, configured from the
// announced fmtp.
class AlacDecoder {
public:
    AlacDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ALAC);
        ctx_ = avcodec_alloc_context3(codec);
        // The cookie has to agree with the fmtp line that the streaming test expects in the SDP;
        // change the two together.
        const std::uint8_t cookie[36] = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0, 0, 0, 0x01, 0x60, 0, 16, 40, 10, 14, 2,
                                         0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAC, 0x44};
        // FFmpeg requires zeroed padding behind the extradata, which extradata_size leaves out.
        // The buffer comes from its allocator because avcodec_free_context releases it with the
        // context.
        ctx_->extradata = static_cast<std::uint8_t*>(av_mallocz(sizeof cookie + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(std::begin(cookie), std::end(cookie), ctx_->extradata);
        ctx_->extradata_size = sizeof cookie;
        ctx_->sample_rate = 44100;
        av_channel_layout_default(&ctx_->ch_layout, 2);
        ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~AlacDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    bool ok() const { return ok_; }
    // Interleaved samples of one frame, empty when it does not decode.
    std::vector<std::int16_t> decode(const Bytes& alac) {
        // Allocates a padded buffer of the packet's own and so copies the frame; the unref at the
        // end frees it for the next call.
        av_new_packet(packet_, static_cast<int>(alac.size()));
        std::copy(alac.begin(), alac.end(), packet_->data);
        std::vector<std::int16_t> out;
        // One packet holds one whole frame, so a single send and receive is enough.
        if (avcodec_send_packet(ctx_, packet_) == 0 && avcodec_receive_frame(ctx_, frame_) == 0) {
            // The decoder may deliver one plane per channel or a single interleaved one; both are
            // brought to left, right, left, right.
            for (int i = 0; i < frame_->nb_samples; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back(frame_->format == AV_SAMPLE_FMT_S16P
                                      ? reinterpret_cast<const std::int16_t*>(frame_->data[c])[i]
                                      : reinterpret_cast<const std::int16_t*>(frame_->data[0])[2 * i + c]);
        }
        av_packet_unref(packet_);
        return out;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false;
};

// Undoes the encryption of one packet. Only whole blocks of 16 bytes are encrypted: of 1,416
// bytes, 88 blocks or 1,408 bytes are decrypted and the last 8 are kept as they came.
Bytes aes_decrypt_prefix(const Bytes& payload, const Bytes& key, const Bytes& iv) {
    Bytes out = payload;
    const int n = static_cast<int>(payload.size() / 16 * 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    // With padding on, OpenSSL would hold back the last block until a final call, and it would
    // stay encrypted in the copy.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int written = 0;
    EVP_DecryptUpdate(ctx, out.data(), &written, payload.data(), n);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Moves the loop's clock forward; back to the real time at the end.
struct LoopClock {
    // The offset is global; left in place, it would make the next test's session see time that has
    // not passed.
    ~LoopClock() { airplay_loop_clock_offset.store(0); }
    // Steps add up: two advances of 10 s put the loop 20 s ahead.
    void advance(std::chrono::nanoseconds by) { airplay_loop_clock_offset.fetch_add(by.count()); }
};

// Copies the pointer under the slot's lock, so the shared state stays valid even if the session
// leaves the slot meanwhile. Returns nullptr when there is no session.
std::shared_ptr<AirPlayShared> slot_shared() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    return slot.entry ? slot.entry->shared : nullptr;
}

TEST(AirPlayPacket, FramesUncompressedAlac) {
    std::array<float, 704> samples{};
    std::array<std::int16_t, 704> pcm{};
    // Values beyond full scale, infinities, NaN of both signs and halves: the places where a
    // conversion in blocks and one in single steps could differ.
    samples[0] = 1.5f;
    samples[1] = -1.0f;
    samples[2] = std::nanf("");
    samples[3] = 0.5f / 32767.0f;  // a half rounds away from zero
    samples[4] = -0.5f / 32767.0f;
    samples[5] = std::numeric_limits<float>::infinity();
    samples[6] = -std::numeric_limits<float>::infinity();
    samples[7] = -std::nanf("");
    samples[8] = 1e30f;
    samples[9] = -0.0f;
    convert_airplay_samples(samples, pcm);
    // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Out-of-range values
    // are clamped, and NaN becomes silence.
    const std::vector<std::int16_t> expected = {32767, -32767, 0, 1, -1, 32767, -32767, 0, 32767, 0};
    EXPECT_EQ((std::vector<std::int16_t>(pcm.begin(), pcm.begin() + 10)), expected);
    // The same values past the blocks of 16 (a count that is no multiple
    // of 16 ends in single steps).
    std::array<float, 35> odd{};
    std::array<std::int16_t, 35> odd_pcm{};
    // 35 is two blocks of 16 and 3 single samples. Placed at 25, the ten values cover the end of
    // the second block (25 to 31) and the single steps (32 to 34).
    std::copy_n(samples.begin(), 10, odd.begin() + 25);
    convert_airplay_samples(odd, odd_pcm);
    EXPECT_EQ((std::vector<std::int16_t>(odd_pcm.begin() + 25, odd_pcm.end())), expected);

    std::array<std::int16_t, 704> silent{};
    Bytes frame;
    write_alac_frame(silent, frame);
    // 704 samples of 2 bytes make 1,408, and the framing adds 8.
    ASSERT_EQ(frame.size(), 1416u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), (Bytes{0x20, 0x00, 0x12, 0x00, 0x00, 0x02, 0xC0}));
    EXPECT_EQ(Bytes(frame.end() - 3, frame.end()), (Bytes{0x00, 0x01, 0xC0}));

    // FFmpeg's ALAC decoder reads back what we framed.
    std::array<std::int16_t, 704> ramp{};
    // The subtraction wraps in size_t, and the cast to 16 bits brings the value back: the ramp
    // runs from -32768 to 32611 and uses nearly the whole range.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 93 - 32768);
    write_alac_frame(ramp, frame);
    AlacDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    EXPECT_EQ(decoder.decode(frame), std::vector<std::int16_t>(ramp.begin(), ramp.end()));
    // Frames of other lengths, across the framer's 256-sample pieces.
    for (const std::size_t frames : {1u, 127u, 128u, 129u, 300u}) {
        std::vector<std::int16_t> part(ramp.begin(), ramp.begin() + static_cast<std::ptrdiff_t>(2 * frames));
        // A last sample with all its bits set shows up a bit lost at the end of the frame.
        part.back() = -1;
        write_alac_frame(part, frame);
        EXPECT_EQ(frame.size(), 4 * frames + 8);
        EXPECT_EQ(decoder.decode(frame), part) << frames << " frames";
    }
    // The loop left a short frame in the buffer; the encryption below needs the full 1,416 bytes.
    write_alac_frame(ramp, frame);

    // With encryption the first 1,408 bytes change, the last 8 do not, and
    // the chain restarts in every packet.
    auto made = AirPlayCrypto::create();
    ASSERT_TRUE(std::holds_alternative<AirPlayCrypto>(made));
    auto& crypto = std::get<AirPlayCrypto>(made);
    Bytes once = frame, twice = frame;
    ASSERT_TRUE(crypto.encrypt_in_place(once));
    ASSERT_TRUE(crypto.encrypt_in_place(twice));
    // Equal results show that no state passes from one packet to the next, so a receiver can
    // decrypt a packet even when the one before it was lost.
    EXPECT_EQ(once, twice);
    EXPECT_NE(Bytes(once.begin(), once.begin() + 16), Bytes(frame.begin(), frame.begin() + 16));
    EXPECT_EQ(Bytes(once.end() - 8, once.end()), Bytes(frame.end() - 8, frame.end()));
    const Bytes key(crypto.key().begin(), crypto.key().end()), iv(crypto.iv().begin(), crypto.iv().end());
    EXPECT_EQ(aes_decrypt_prefix(once, key, iv), frame);

    const auto sync = airplay_sync_packet(100'000, true);
    EXPECT_EQ(sync[0], 0x90);
    EXPECT_EQ(sync[1], 0xD4);
    // The first time is the current position less the latency of 77,175 frames, here 22,825; the
    // second is the position itself.
    EXPECT_EQ(be32(&sync[4]), 100'000u - 77'175u);
    EXPECT_EQ(be32(&sync[16]), 100'000u);
    EXPECT_EQ(airplay_sync_packet(5, false)[0], 0x80);
    // Close to the start the difference is negative and wraps as RTP times do: 5 - 77,175 becomes
    // 4,294,890,126.
    EXPECT_EQ(be32(&airplay_sync_packet(5, false)[4]), static_cast<std::uint32_t>(5 - 77'175));
}

TEST(AirPlayCryptoKey, WrapsUnderTheReceiversKeyOnly) {
    // The compiled-in key is a 2,048-bit RSA key: the wrapped key has 256
    // bytes, 342 base64 characters.
    const Bytes key(16, 7);
    auto wrapped = wrap_airplay_key(key);
    ASSERT_TRUE(std::holds_alternative<Bytes>(wrapped)) << std::get<std::string>(wrapped);
    EXPECT_EQ(std::get<Bytes>(wrapped).size(), 256u);
    // 256 bytes are 85 groups of three, which give 340 characters, and one byte more, which gives
    // 2. In the same way 16 bytes give 22.
    EXPECT_EQ(base64_unpadded(std::get<Bytes>(wrapped)).size(), 342u);
    EXPECT_EQ(base64_unpadded(Bytes(16, 1)).size(), 22u);
    // A key below 2,048 bits is refused.
    EVP_PKEY* small = EVP_RSA_gen(1024);
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(small, "n", &n);
    RsaPublicKey weak{Bytes(static_cast<std::size_t>(BN_num_bytes(n))), Bytes{1, 0, 1}};
    BN_bn2bin(n, weak.modulus.data());
    BN_free(n);
    EVP_PKEY_free(small);
    replace_airplay_receiver_key(weak);
    auto refused = wrap_airplay_key(key);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and the weak
    // key would stay for the tests after it.
    replace_airplay_receiver_key(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("clé RSA : "));
}

class AirPlaySession : public ::testing::TestWithParam<bool> {};

// The whole road: handshake, paced packets that decrypt and decode to the
// source's samples, sync, timing and retransmit answers, pause, resume,
// and close.
TEST_P(AirPlaySession, StreamsTheSourceBitExactly) {
    const bool encrypted = GetParam();
    SlotReset reset;
    FakeReceiver fake;
    SineSource sine;
    LogCapture log;
    // The variant holds the number of the opened source on success and the error text otherwise.
    auto opened = open_airplay_session(fake.receiver(encrypted), sine.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
    EXPECT_TRUE(log.contains("📡 AirPlay : session ouverte avec Salon (127.0.0.1)"));

    const auto requests = fake.rtsp().requests();
    ASSERT_EQ(fake.rtsp().methods(), (std::vector<std::string>{"OPTIONS", "ANNOUNCE", "SETUP", "RECORD"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].header("CSeq"), std::to_string(i + 1));
    EXPECT_EQ(requests[0].url, "*");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/sdp");
    EXPECT_EQ(requests[3].header("Session"), "1A2B");
    EXPECT_EQ(requests[3].header("Range"), "npt=0-");
    const std::string sdp = fake.sdp();
    EXPECT_EQ(sdp.substr(0, 12), "v=0\r\no=iTune");
    EXPECT_NE(sdp.find("\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 AppleLossless\r\n"
                       "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\n"),
              std::string::npos);
    const auto lines = std::count(sdp.begin(), sdp.end(), '\n');
    // Encryption adds two lines to the announcement, the wrapped key and the IV.
    EXPECT_EQ(lines, encrypted ? 10 : 8);
    Bytes key, iv;
    if (encrypted) {
        std::tie(key, iv) = fake.session_key();
        ASSERT_EQ(key.size(), 16u);
        EXPECT_EQ(sdp_value(sdp, "a=aesiv:").size(), 22u);
    }
    // The header reads "seq=N;rtptime=M". The 4 skips "seq=", the 8 skips "rtptime=", and stoul
    // stops at the semicolon. Both numbers anchor the checks of the packets below.
    const std::string rtp_info = requests[3].header("RTP-Info");
    const auto first_seq = static_cast<std::uint16_t>(std::stoul(rtp_info.substr(4)));
    const auto first_rtp = static_cast<std::uint32_t>(std::stoul(rtp_info.substr(rtp_info.find("rtptime=") + 8)));

    // About one second of audio, paced: never more than 0.1 s ahead. The
    // first samples wait for a timing request (none comes here: half a
    // second) and follow a lead-in of silence.
    const auto started = std::chrono::steady_clock::now();
    // 130 packets of 352 frames are 45,760 frames, or 1.04 s at 44.1 kHz. Less the 0.1 s the
    // sender may run ahead, about 0.94 s must pass, so the 800 ms below leave some margin.
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= 130; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms + kTimingWait);
    auto packets = fake.audio();
    AlacDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    std::size_t compared = 0, equal = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        ASSERT_EQ(p.size(), 12u + 1416u);
        EXPECT_EQ(p[0], 0x80);
        // The marker bit, which turns 0x60 into 0xE0, is set on the first packet of a stream
        // alone.
        EXPECT_EQ(p[1], i == 0 ? 0xE0 : 0x60);
        // The casts follow the counters around: the sequence number wraps after 65,535 and the RTP
        // time after 32 bits, wherever the session happened to start.
        EXPECT_EQ(be16(&p[2]), static_cast<std::uint16_t>(first_seq + i));
        EXPECT_EQ(be32(&p[4]), static_cast<std::uint32_t>(first_rtp + 352 * i));
        Bytes alac(p.begin() + 12, p.end());
        if (encrypted) alac = aes_decrypt_prefix(alac, key, iv);
        const auto decoded = decoder.decode(alac);
        ASSERT_EQ(decoded.size(), 704u);
        for (std::size_t f = 0; f < 352; ++f)
            for (int c = 0; c < 2; ++c) {
                ++compared;
                // The packets of the lead-in must be pure silence; the first one after it begins
                // at frame 0 of the source, so no sample is lost to the wait. Counting the matches
                // gives one failure instead of thousands.
                equal += decoded[2 * f + c] == (i < kLeadInPackets ? 0 : SineSource::value((i - kLeadInPackets) * 352 + f, c));
            }
    }
    EXPECT_EQ(equal, compared);
    // The first sync announces the restart; later ones each second.
    ASSERT_TRUE(eventually([&] { return fake.control().size() >= 2; }));
    const auto syncs = fake.control();
    EXPECT_EQ(syncs[0][0], 0x90);
    EXPECT_EQ(be32(&syncs[0][16]), first_rtp);
    EXPECT_EQ(be32(&syncs[0][4]), first_rtp - 77'175u);
    EXPECT_EQ(syncs[1][0], 0x80);
    EXPECT_GT(airplay_lag_frames().load(), 0u);
    // A gapless change: the source counts from 0 again while the receiver
    // still has the track before to play. What was read is heard after the
    // negotiated latency (11,025 + 77,175 frames: 2 s) and what was sent
    // ahead, not at once.
    {
        const std::size_t sent = fake.audio().size();
        // Plays the part of the track change: the source starts again at frame 0 while the stream
        // goes on.
        sine.frames->store(0);
        ASSERT_TRUE(eventually([&] { return fake.audio().size() >= sent + 20; }));
        const auto heard_in = airplay_time_until_heard();
        // 88,200 frames are exactly 2 s, and up to 0.1 s was sent ahead. The bounds leave room for
        // the moment at which the value is read.
        EXPECT_GE(heard_in, 1900ms) << heard_in.count();
        EXPECT_LE(heard_in, 2200ms) << heard_in.count();
    }

    // Retransmits: at most 128 of the 200 asked, numbers no longer kept
    // skipped. Asked from 100 before the first packet, so only 28 exist
    // within the 128 served.
    const std::uint16_t control_port = fake.sender_port("control_port");
    // May go below 0 and wrap, as sequence numbers do.
    const auto from = static_cast<std::uint16_t>(first_seq - 100);
    // Bytes 4 and 5 hold the first number wanted, bytes 6 and 7 how many. Of the 128 numbers
    // served, the first 100 lie before the stream, which leaves 28.
    Bytes retransmit = {0x80, 0xD5, 0, 1, static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from), 0, 200};
    auto resent = FakeReceiver::ask(control_port, retransmit, 28);
    const auto more = FakeReceiver::ask(control_port, Bytes{0x80, 0xD5, 0, 1, 0, 0, 0}, 0);  // 7 bytes: no answer
    EXPECT_TRUE(more.empty());
    ASSERT_EQ(resent.size(), 28u);
    for (std::size_t i = 0; i < resent.size(); ++i) {
        EXPECT_EQ(Bytes(resent[i].begin(), resent[i].begin() + 4), (Bytes{0x80, 0xD6, 0x00, 0x01}));
        // A resent packet is four bytes of its own followed by the original datagram, header and
        // encrypted payload unchanged.
        EXPECT_EQ(Bytes(resent[i].begin() + 4, resent[i].end()), packets[i]);
    }
    Bytes timing(32, 0);
    timing[0] = 0x80;
    timing[1] = 0xD2;
    // Eight different bytes, which the answer must return at offset 8; equal ones would hide a
    // shift.
    for (int i = 24; i < 32; ++i) timing[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const auto timed = FakeReceiver::ask(fake.sender_port("timing_port"), timing, 1);
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(Bytes(timed[0].begin(), timed[0].begin() + 4), (Bytes{0x80, 0xD3, 0x00, 0x07}));
    EXPECT_EQ(Bytes(timed[0].begin() + 8, timed[0].begin() + 16), Bytes(timing.begin() + 24, timing.end()));
    // Another type on the same port must get no answer.
    timing[1] = 0x54;
    EXPECT_TRUE(FakeReceiver::ask(fake.sender_port("timing_port"), timing, 0).empty());

    // Pause: one FLUSH naming the next packet, none sent after it, the
    // source rewound to what was heard.
    const std::uint64_t read_before = sine.frames->load();
    sine.paused->store(true);
    ASSERT_TRUE(eventually([&] { return fake.rtsp().methods().size() >= 5; }));
    ASSERT_EQ(fake.rtsp().methods()[4], "FLUSH");
    // The rewind is asked through the source's own atomics, so the test waits for the flag before
    // it reads the position.
    ASSERT_TRUE(eventually([&] { return sine.flush->load(); }));
    EXPECT_LT(static_cast<std::uint64_t>(sine.seek->load()), read_before);
    EXPECT_EQ(airplay_lag_frames().load(), 0u);
    const auto flush = fake.rtsp().requests()[4];
    EXPECT_EQ(flush.header("CSeq"), "5");
    const std::string flush_info = flush.header("RTP-Info");
    const auto next_seq = static_cast<std::uint16_t>(std::stoul(flush_info.substr(4)));
    // The difference is taken modulo 65,536, so it holds across a wrap: from 65,530 to 100 is 106
    // packets.
    const std::size_t sent = static_cast<std::uint16_t>(next_seq - first_seq);
    EXPECT_EQ(flush_info, fmt::format("seq={};rtptime={}", next_seq, static_cast<std::uint32_t>(first_rtp + 352 * sent)));
    // Datagrams can still be under way when the FLUSH is seen. Waiting for them makes index `sent`
    // the first packet after the resume.
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= sent; }));
    // Resume: no second FLUSH; a marker packet and a restart sync.
    const std::size_t syncs_before = fake.control().size();
    sine.paused->store(false);
    ASSERT_TRUE(eventually([&] { return fake.audio().size() > sent + 5; }));
    // The resume starts a new stretch: the marker is back on its first packet and gone from the
    // second.
    EXPECT_EQ(fake.audio()[sent][1], 0xE0);
    EXPECT_EQ(fake.audio()[sent + 1][1], 0x60);
    const auto methods = fake.rtsp().methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "FLUSH"), 1);
    ASSERT_TRUE(eventually([&] { return fake.control().size() > syncs_before; }));
    EXPECT_EQ(fake.control()[syncs_before][0], 0x90);

    // Close: TEARDOWN, threads gone, lag back to 0.
    std::optional<AirPlaySessionEntry> entry;
    {
        auto& slot = airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        // The entry is moved out under the lock, and the session is stopped after it is released,
        // so the stop does not hold the slot.
        entry = std::move(slot.entry);
        // A moved-from optional still counts as holding a value, so the slot has to be emptied
        // explicitly.
        slot.entry.reset();
    }
    ASSERT_TRUE(entry);
    // Copied before the entry is given away, so the end can still be observed.
    auto shared = entry->shared;
    stop_airplay_session(std::move(*entry));
    EXPECT_TRUE(shared->ended.load());
    EXPECT_EQ(fake.rtsp().methods().back(), "TEARDOWN");
    EXPECT_TRUE(log.contains("📡 AirPlay : session fermée"));
    EXPECT_EQ(airplay_lag_frames().load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Encryption, AirPlaySession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Clear"; });

// The exit: the player's end tears its receiver's session down.
TEST(AirPlaySessionSetUp, ThePlayersEndTearsItsSessionDown) {
    FakeReceiver fake;
    SineSource sine;
    std::shared_ptr<AirPlayShared> shared;
    {
        // The scope's end destroys these in reverse, the current-player registration first and
        // then the player, whose end is under test.
        audio_player::Player ending;
        audio_player::CurrentPlayer current(ending);
        auto opened = open_airplay_session(fake.receiver(false), sine.make());
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
        ASSERT_TRUE(eventually([&] { return sine.frames->load() > 352 * 10; }));
        // Keeps the shared state beyond the player, to see afterwards that the session has ended.
        shared = airplay_session_slot().entry->shared;
        EXPECT_NE(fake.rtsp().methods().back(), "TEARDOWN");
    }
    EXPECT_TRUE(shared->ended.load());
    EXPECT_EQ(fake.rtsp().methods().back(), "TEARDOWN");
}

// A receiver that never answers the TEARDOWN holds the player's end (the
// program's quit) for half a second at most.
TEST(AirPlaySessionSetUp, AReceiverSilentAtTheTeardownHoldsThePlayersEndHalfASecond) {
    FakeReceiver fake;
    fake.set_answer("TEARDOWN", "");
    SineSource sine;
    std::chrono::steady_clock::duration took{};
    {
        // Held in optionals so that their end can be timed on its own, in the same order a scope's
        // end would take.
        std::optional<audio_player::Player> ending(std::in_place);
        std::optional<audio_player::CurrentPlayer> current(std::in_place, *ending);
        auto opened = open_airplay_session(fake.receiver(false), sine.make());
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
        ASSERT_TRUE(eventually([&] { return sine.frames->load() > 352 * 10; }));
        const auto start = std::chrono::steady_clock::now();
        current.reset();
        ending.reset();
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(fake.rtsp().methods().back(), "TEARDOWN");
    // Twice the promised half second, which leaves room for a busy machine.
    EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration<double>(took).count() << " s";
}

// The quit's first step (the window's close) starts the TEARDOWN at once:
// a silent receiver's wait then runs beside the window's and the web view's
// end, not after them, and the player's end finds the session ending.
TEST(AirPlaySessionSetUp, TheQuitsStartSendsTheTeardownBeforeThePlayersEnd) {
    FakeReceiver fake;
    fake.set_answer("TEARDOWN", "");
    SineSource sine;
    std::shared_ptr<AirPlayShared> shared;
    {
        std::optional<audio_player::Player> ending(std::in_place);
        std::optional<audio_player::CurrentPlayer> current(std::in_place, *ending);
        auto opened = open_airplay_session(fake.receiver(false), sine.make());
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
        ASSERT_TRUE(eventually([&] { return sine.frames->load() > 352 * 10; }));
        shared = airplay_session_slot().entry->shared;
        begin_airplay_session_end();
        // Both player objects are still alive here, so a TEARDOWN seen now can come only from the
        // call above.
        EXPECT_TRUE(eventually([&] { return fake.rtsp().methods().back() == "TEARDOWN"; }, 2s));
        {
            // The session is still the player's to end.
            std::lock_guard lock(airplay_session_slot().mutex);
            EXPECT_TRUE(airplay_session_slot().entry.has_value());
        }
        current.reset();
        ending.reset();
    }
    EXPECT_TRUE(shared->ended.load());
    const auto methods = fake.rtsp().methods();
    // The player's end must join the ending already begun and not send a second request.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "TEARDOWN"), 1);
}

// The responders' end does not wait for their reads: with sockets that
// block until a datagram comes (the session's own time out after 200 ms,
// which the quit then waited for), the end still returns. Where it does not
// within 10 s, datagrams free the reads and the test fails.
TEST(AirPlayResponders, TheirEndDoesNotWaitForADatagram) {
    AirPlaySender sender;
    std::uint16_t timing_port = 0, control_port = 0;
    // These sockets are handed over to the sender without a receive time-out, so a read on them
    // blocks until something arrives.
    sender.timing_socket = platform::files::UniqueFd(udp_socket(timing_port));
    sender.control_socket = platform::files::UniqueFd(udp_socket(control_port));
    sender.receiver_address = {127, 0, 0, 1};
    start_airplay_responders(sender);
    std::promise<void> ended;
    auto end = ended.get_future();
    // The stop runs on a thread of its own, so a stop that hangs makes the test fail instead of
    // blocking it.
    std::thread stopping([&] {
        stop_airplay_responders(sender);
        ended.set_value();
    });
    const bool in_time = end.wait_for(10s) == std::future_status::ready;
    if (!in_time) {
        std::uint16_t own = 0;
        const int fd = udp_socket(own);
        // Both responders may be stuck, so both ports get a datagram; without this, the join below
        // would hang.
        for (const std::uint16_t port : {timing_port, control_port}) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(fd, "wake", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
    }
    stopping.join();
    EXPECT_TRUE(in_time);
    // The stop must have joined the threads: neither can be joined a second time.
    EXPECT_FALSE(sender.timing_responder.joinable());
    EXPECT_FALSE(sender.control_responder.joinable());
}

TEST(AirPlaySessionSetUp, ReusesTheSessionAndReportsFailures) {
    SlotReset reset;
    FakeReceiver fake;
    SineSource first, second;
    auto a = open_airplay_session(fake.receiver(false), first.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(a)) << std::get<std::string>(a);
    // The same receiver id, so the running session takes the new source over: the number grows,
    // and the count of four requests shows that no second handshake took place.
    auto b = open_airplay_session(fake.receiver(false), second.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(b));
    EXPECT_GT(std::get<std::uint64_t>(b), std::get<std::uint64_t>(a));
    EXPECT_EQ(fake.rtsp().methods().size(), 4u);  // one handshake
    ASSERT_TRUE(eventually([&] { return second.frames->load() > 352 * 10; }));

    // The source detached: silence, then one FLUSH after 3 s of it.
    detach_airplay_source(std::get<std::uint64_t>(b));
    // Waits up to 8 s, because the 3 s of silence pass in real time here.
    ASSERT_TRUE(eventually([&] { return fake.rtsp().methods().size() >= 5; }, 8s));
    EXPECT_EQ(fake.rtsp().methods()[4], "FLUSH");
    EXPECT_EQ(airplay_lag_frames().load(), 0u);
    // More than 30 s without a source: the session is given back.
    {
        LoopClock loop_clock;
        LogCapture log;
        // Moves the loop past its 30 s limit without waiting for it.
        loop_clock.advance(31s);
        ASSERT_TRUE(eventually([&] { return slot_shared() && slot_shared()->ended.load(); }));
        EXPECT_EQ(fake.rtsp().methods().back(), "TEARDOWN");
        EXPECT_TRUE(log.contains("📡 AirPlay : session rendue après inactivité"));
    }

    struct Case {
        std::string method, answer, error;
    };
    // A SETUP answer is complete only with a readable server_port and a Session; the second and
    // third cases each lack one of them. The last fails at the first request of the handshake.
    const std::vector<Case> cases = {
        {"SETUP", "RTSP/1.0 453 Not Enough Bandwidth\r\n\r\n", "SETUP refusé (453)"},
        {"SETUP", "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;server_port=x\r\nSession: 1\r\n\r\n", "SETUP : réponse incomplète"},
        {"SETUP", "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;server_port=6000\r\n\r\n", "SETUP : réponse incomplète"},
        {"OPTIONS", "RTSP1.0 200 OK\r\n\r\n", "OPTIONS : réponse illisible : RTSP1.0 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // This receiver also replaces the global key, and its end restores the compiled-in one.
        // The sessions here are not encrypted, so that does not matter to them.
        FakeReceiver failing(std::map<std::string, std::string>{{c.method, c.answer}});
        SineSource source;
        AirPlayReceiver other = failing.receiver(false);
        // Another id rules out the reuse of the earlier session.
        other.id = "airplay:other";
        auto failed = open_airplay_session(other, source.make());
        ASSERT_TRUE(std::holds_alternative<std::string>(failed));
        EXPECT_EQ(std::get<std::string>(failed), c.error);
        EXPECT_FALSE(slot_shared());  // the old session was stopped, nothing took its place
    }
    // Nobody listening.
    AirPlayReceiver nowhere = fake.receiver(false);
    nowhere.id = "airplay:nowhere";
    // A port that was free a moment ago, so the connection is refused at once.
    nowhere.port = static_cast<std::uint16_t>(test::free_loopback_port());
    SineSource source;
    auto refused = open_airplay_session(nowhere, source.make());
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("connexion à 127.0.0.1:" + std::to_string(nowhere.port) + " : "))
        << std::get<std::string>(refused);
}

// The slider reaches the receiver as its own volume: once when the session
// opens, ahead of the first samples, then at each change, on the AirPlay
// scale (mute at 0, else -30 dB to 0 dB); the samples stay unscaled.
TEST(AirPlayVolume, SetsTheReceiversVolumeFromTheSlider) {
    SlotReset reset;
    FakeReceiver fake;
    SineSource sine;
    auto slider = std::make_shared<std::atomic<std::uint8_t>>(80);
    AirPlaySource source = sine.make();
    source.volume = slider;
    // Picks out the volume requests, because other parameters could travel under the same method.
    const auto volume_requests = [&] {
        std::vector<RtspRequestSeen> out;
        for (const auto& r : fake.rtsp().requests())
            if (r.method == "SET_PARAMETER" && r.body.starts_with("volume: ")) out.push_back(r);
        return out;
    };
    auto opened = open_airplay_session(fake.receiver(false), std::move(source));
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
    ASSERT_TRUE(eventually([&] { return volume_requests().size() == 1; }));
    const auto first = volume_requests()[0];
    EXPECT_EQ(first.header("Content-Type"), "text/parameters");
    EXPECT_EQ(first.header("Session"), "1A2B");
    // The scale is linear, -30 + 0.3 x slider: 80 gives -6 dB.
    EXPECT_EQ(first.body, "volume: -6.000000\r\n");
    EXPECT_EQ(fake.rtsp().methods()[4], "SET_PARAMETER");  // right after RECORD
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= 20; }));
    AlacDecoder decoder;
    ASSERT_TRUE(decoder.ok());
    ASSERT_TRUE(eventually([&] { return fake.audio().size() > kLeadInPackets; }));
    const auto packet = fake.audio()[kLeadInPackets];  // the first after the lead-in of silence
    const auto decoded = decoder.decode(Bytes(packet.begin() + 12, packet.end()));
    ASSERT_EQ(decoded.size(), 704u);
    // The slider stood at 80 from the start, yet the samples match the source exactly: the volume
    // is applied by the receiver and not here.
    for (std::size_t f = 0; f < 352; ++f) ASSERT_EQ(decoded[2 * f], SineSource::value(f, 0)) << f;

    struct Case {
        std::uint8_t slider;
        std::string body;
    };
    // 1 gives -29.7 and 33 gives -20.1, while 0 leaves the line and means mute. 200 is held to
    // 100. Each value differs from the one before it, since a request goes out only on a change.
    const std::vector<Case> cases = {
        {100, "volume: 0.000000\r\n"},    {50, "volume: -15.000000\r\n"}, {1, "volume: -29.700000\r\n"},
        {0, "volume: -144.000000\r\n"}, {33, "volume: -20.100000\r\n"}, {200, "volume: 0.000000\r\n"},
    };
    std::size_t sent = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.slider});
        slider->store(c.slider);
        ++sent;
        ASSERT_TRUE(eventually([&] { return volume_requests().size() == sent; }));
        EXPECT_EQ(volume_requests().back().body, c.body);
    }
    // While paused the slider still reaches the receiver.
    sine.paused->store(true);
    slider->store(50);
    ASSERT_TRUE(eventually([&] { return volume_requests().size() == sent + 1; }));
    EXPECT_EQ(volume_requests().back().body, "volume: -15.000000\r\n");
    // A receiver that refuses the volume keeps the session.
    fake.set_answer("SET_PARAMETER", "RTSP/1.0 400 Bad Request\r\n\r\n");
    slider->store(70);
    ASSERT_TRUE(eventually([&] { return volume_requests().size() == sent + 2; }));
    sine.paused->store(false);
    const auto heard = fake.audio().size();
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= heard + 20; }));
    EXPECT_FALSE(slot_shared()->ended.load());
    // The refused volume counts as sent: it is not tried again in the following turns.
    EXPECT_EQ(volume_requests().size(), sent + 2);  // many turns later, none repeated
}

TEST(AirPlaySessionLoss, StopsThePlaybackWhenTheReceiverFails) {
    SlotReset reset;
    FakeReceiver fake;
    SineSource sine;
    LogCapture log;
    auto opened = open_airplay_session(fake.receiver(true), sine.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= 20; }));
    // Set before the pause, since the pause is what sends the FLUSH.
    fake.set_answer("FLUSH", "RTSP/1.0 500 Internal Error\r\n\r\n");
    sine.paused->store(true);
    ASSERT_TRUE(eventually([&] { return slot_shared() && slot_shared()->ended.load(); }));
    EXPECT_TRUE(sine.stop->load());
    EXPECT_TRUE(log.contains("📡 AirPlay : session perdue avec Salon (FLUSH refusé (500))"));
    // A lost session is dropped without a TEARDOWN.
    EXPECT_NE(fake.rtsp().methods().back(), "TEARDOWN");
    EXPECT_EQ(airplay_lag_frames().load(), 0u);
    // An ended session is not reused: the next source opens a new one.
    SineSource next;
    // Same receiver id as before, so only the ended flag can keep the old session from being
    // reused.
    auto again = open_airplay_session(fake.receiver(true), next.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(again)) << std::get<std::string>(again);
    EXPECT_FALSE(slot_shared()->ended.load());
}

// A receiver that goes away while paused is noticed by the keep-alive.
TEST(AirPlaySessionLoss, NoticesAVanishedReceiverThroughTheKeepAlive) {
    SlotReset reset;
    FakeReceiver fake;
    SineSource sine;
    LogCapture log;
    LoopClock loop_clock;
    auto opened = open_airplay_session(fake.receiver(false), sine.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened);
    ASSERT_TRUE(eventually([&] { return fake.audio().size() >= 20; }));
    sine.paused->store(true);
    // The FLUSH must be in before the clock moves, so that the keep-alive is the sixth request,
    // with index 5 and CSeq 6.
    ASSERT_TRUE(eventually([&] { return fake.rtsp().methods().size() >= 5; }));
    // Still alive after 10 s: one keep-alive OPTIONS "*" with the next CSeq.
    loop_clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return fake.rtsp().methods().size() >= 6; }));
    const auto keepalive = fake.rtsp().requests()[5];
    EXPECT_EQ(keepalive.method, "OPTIONS");
    EXPECT_EQ(keepalive.url, "*");
    EXPECT_EQ(keepalive.header("CSeq"), "6");
    EXPECT_FALSE(slot_shared()->ended.load());
    // Gone: the next keep-alive fails and ends the session.
    fake.rtsp().drop_connection();
    // Another full interval: the first advance was used up by the keep-alive just seen.
    loop_clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return slot_shared() && slot_shared()->ended.load(); }));
    EXPECT_TRUE(sine.stop->load());
    // Compared only up to the colon, as the system's error text follows it.
    EXPECT_TRUE(log.contains("📡 AirPlay : session perdue avec Salon (OPTIONS : "));
}

// A track change or end is said when the receiver plays it: at once with
// nothing waiting, after the unheard time otherwise, and not at all once
// another source came in between.
TEST(AirPlayHeardEvents, WaitForWhatTheReceiverHasNotPlayedYet) {
    helper::task::Runtime runtime{1, 2};
    auto lines = std::make_shared<test::EventLines>();
    AppHandle app{lines, &runtime};
    // Puts the global lag back even when a failed ASSERT leaves the test early.
    struct LagReset {
        ~LagReset() { airplay_lag_frames().store(0); }
    } lag_reset;

    airplay_lag_frames().store(0);
    emit_when_heard_on_airplay(&app, "track-advanced", "/music/a.flac");
    // Checked without waiting: with no lag the line must be there when the call returns.
    EXPECT_EQ(lines->lines(), (std::vector<std::string>{"track-advanced \"/music/a.flac\""}));

    airplay_lag_frames().store(22'050);  // half a second
    // 22,050 frames at 44,100 a second.
    EXPECT_EQ(airplay_time_until_heard(), 500ms);
    const auto asked = std::chrono::steady_clock::now();
    emit_when_heard_on_airplay(&app, "track-advanced", "/music/dropped.flac");
    // Stands for a new source. The waiting event belongs to the epoch before and must be dropped,
    // while the one asked next belongs to the new epoch and must come.
    airplay_source_epoch.fetch_add(1);  // another track came
    emit_when_heard_on_airplay(&app, "playback-ended", "/music/b.flac");
    EXPECT_EQ(lines->lines().size(), 1u) << "nothing before it is heard";
    // The dropped event was asked first and with the same lag, so if it were said at all it would
    // be due no later than this one.
    ASSERT_TRUE(test::eventually([&] { return lines->lines().size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_EQ(lines->lines().back(), "playback-ended \"/music/b.flac\"");
    runtime.shutdown();
    EXPECT_EQ(lines->lines().size(), 2u) << "the change superseded meanwhile is never said";
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
