// The MusicBrainz release look-up's decoding: a recorded-shape answer of a
// 150-track release (two media, credits, work relations, genres) condensed
// into its record, against Boost.JSON's parse of the same text alone.
// Prints the figure, its reference and their ratio (target <= 1.5).

#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/metadata/musicbrainz.hpp"
#include "best_of.hpp"

namespace mb = tavrelo::core::metadata;

namespace {

using Clock = std::chrono::steady_clock;

using tavrelo::bench::best_of;

// Time that never waits: the pace gate is not what is measured.
class NoWait final : public mb::Clock {
public:
    // Time moves only through sleep_for: a requested pause returns at once, yet the next now()
    // shows it as elapsed.
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::steady_clock::duration pause) override { now_ += pause; }

private:
    std::chrono::steady_clock::time_point now_{};
};

std::string release_text() {
    std::string t = R"({"id":"r","title":"Complete Works","date":"1999-05-01","cover-art-archive":{"front":true},)"
                    R"("artist-credit":[{"name":"Orchestra","joinphrase":" & "},{"name":"Choir"}],)"
                    R"("genres":[{"name":"classical","count":7},{"name":"choral","count":3}],)"
                    R"("release-group":{"id":"g","first-release-date":"1998"},"media":[)";
    // Two media of 75 tracks each. The number in ids and titles runs on across the media while
    // positions restart at 1: medium 1, index 4 gives number 79, position 5 and length 184000.
    for (int m = 0; m < 2; ++m) {
        if (m) t += ",";
        t += R"({"position":)" + std::to_string(m + 1) + R"(,"format":"CD","tracks":[)";
        for (int k = 0; k < 75; ++k) {
            if (k) t += ",";
            const std::string n = std::to_string(m * 75 + k);
            t += R"({"id":"t)" + n + R"(","position":)" + std::to_string(k + 1) + R"(,"title":"Movement )" + n +
                 R"(","length":)" + std::to_string(180000 + k * 1000) +
                 R"(,"artist-credit":[{"name":"Soloist )" + n + R"(","joinphrase":""}],"recording":{"id":"rec-)" + n +
                 R"(","title":"Movement )" + n + R"(","length":)" + std::to_string(180000 + k * 1000) +
                 R"(,"relations":[{"target-type":"work","type":"performance","work":{"id":"w)" + n +
                 R"(","title":"Work","relations":[{"type":"composer","artist":{"id":"a1","name":"Composer One"}},)"
                 R"({"type":"writer","artist":{"id":"a2","name":"Writer )" + std::to_string(k % 5) +
                 R"("}},{"type":"arranger","artist":{"name":"Someone"}}]}}]}})";
        }
        t += "]}";
    }
    t += "]}";
    return t;
}

}  // namespace

int main() {
    const std::string text = release_text();
    NoWait clock;
    mb::Pacer pacer(clock);
    // The fetcher ignores the address and answers with the prepared text, so no network is
    // involved. Each call copies that text into its reply, a cost that counts in the figure but
    // not in the reference.
    mb::MusicBrainzClient client(
        "http://mb.invalid/ws/2",
        [&](const std::string&) { return std::variant<mb::HttpReply, std::string>(mb::HttpReply{200, text}); }, pacer);
    // Summing the track counts gives the decoded result a use, and the sum is printed as a check
    // on what was read.
    std::size_t tracks = 0;
    const int rounds = 200;
    const double figure = best_of(5, [&] {
        for (int i = 0; i < rounds; ++i) tracks += client.fetch_release("r").tracks.size();
    });
    std::size_t size = 0;
    const double reference = best_of(5, [&] {
        // Counts the members of the top-level object only, which is 8 for this text.
        for (int i = 0; i < rounds; ++i) size += boost::json::parse(text).as_object().size();
    });
    // Both sides time the same 200 rounds, so the totals can be divided directly without a
    // per-call figure.
    const double ratio = figure / reference;
    // The sums cover every repetition, hence the division by 5 * rounds: 150 tracks over 1,000
    // look-ups add up to 150,000. The 5 must match the count given to best_of.
    std::printf("%zu tracks, %zu members, %zu bytes per answer\n", tracks / (5 * rounds), size / (5 * rounds), text.size());
    std::printf("%-34s %10.3f ms  reference %10.3f ms  ratio %6.3f  target <= 1.50  %s\n",
                "release look-up x200 (150 tracks)", figure, reference, ratio, ratio <= 1.5 ? "ok" : "MISSED");
    // A missed target also shows in the exit status, so a calling script need not read the printed
    // line.
    return ratio <= 1.5 ? 0 : 1;
}
