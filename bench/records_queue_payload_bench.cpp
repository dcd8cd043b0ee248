// Decoding a 10,000-entry queue payload (our duplicate-keeping parser, then
// the record reader) against the reference it must stay within 1.5× of:
// boost::json::parse of the same text (beside it, the same parse into one
// arena, as ours parses). Also writing the same list back.

#include <benchmark/benchmark.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "entity/queue.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using tavrelo::entity::QueueTrack;

// The text is built once, on the first call, and kept in a static, so the benchmarks share the
// same bytes. Each benchmark calls this before its timed loop, which keeps the building out of the
// figures.
const std::string& payload() {
    static const std::string text = [] {
        std::vector<QueueTrack> tracks;
        for (int i = 0; i < 10'000; ++i) {
            QueueTrack t;
            // Adding the index to a twelve-digit base keeps the ids distinct and equally long: the
            // last entry, 9,999, ends in 100000009999.
            t.queue_id = "6f1c2a9e-4b7d-4c1a-9e3f-" + std::to_string(100000000000 + i);
            t.profil_id = 1;
            t.position = i;
            t.path = "/home/moi/Musique/Artiste " + std::to_string(i % 300) + "/Album/" + std::to_string(i) + ".flac";
            t.title = "Titre numéro " + std::to_string(i);
            // Optional fields are left unset in a pattern, so the payload mixes full and sparse
            // entries: entry 6 has neither artist nor cover, entry 3 only a cover, entry 4 only an
            // artist.
            if (i % 3) t.artist = "Artiste " + std::to_string(i % 300);
            // Durations run from 180.25 to 419.25 and always carry a fraction that binary floating
            // point holds exactly; entry 250 gets 180 + 10 + 0.25 = 190.25.
            t.duration = 180.0 + i % 240 + 0.25;
            if (i % 2) t.cover = "/home/moi/.cache/tavrelo/covers/" + std::to_string(i % 900) + ".jpg";
            tracks.push_back(std::move(t));
        }
        return rec::to_json_text(tracks);
    }();
    return text;
}

void BM_boost_json_parse_reference(benchmark::State& state) {
    const std::string& text = payload();
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_boost_json_parse_arena(benchmark::State& state) {
    const std::string& text = payload();
    for (auto _ : state) {
        boost::json::error_code ec;
        // A monotonic resource gives memory back only when it is destroyed, so each iteration
        // makes its own; one shared by the whole loop would grow with every parse.
        auto arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
        benchmark::DoNotOptimize(boost::json::parse(text, ec, arena));
    }
}

void BM_decode_queue_payload(benchmark::State& state) {
    const std::string& text = payload();
    // Both halves are timed together, along with freeing the intermediate tree, a temporary that
    // dies within the iteration.
    for (auto _ : state) benchmark::DoNotOptimize(rec::from_json<std::vector<QueueTrack>>(rec::parse_json_args(text)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The two halves of the decoding, to see where its time goes.
void BM_parse_json_args_only(benchmark::State& state) {
    const std::string& text = payload();
    for (auto _ : state) benchmark::DoNotOptimize(rec::parse_json_args(text));
}

void BM_read_records_only(benchmark::State& state) {
    // Parsed once outside the loop and reused by every iteration, so only the record reading is
    // timed.
    auto tree = rec::parse_json_args(payload());
    for (auto _ : state) benchmark::DoNotOptimize(rec::from_json<std::vector<QueueTrack>>(tree));
}

void BM_write_queue_list(benchmark::State& state) {
    // The records come from decoding the payload, so what is written back is the same list of
    // 10,000 tracks.
    auto tracks = rec::from_json_text<std::vector<QueueTrack>>(payload());
    for (auto _ : state) benchmark::DoNotOptimize(rec::to_json_text(tracks));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tracks.size()));
}

void BM_boost_serialize_reference(benchmark::State& state) {
    auto tree = boost::json::parse(payload());
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(tree));
}

// Benchmarks run in the order they are registered, which prints the references first. The ratio is
// not computed here: it has to be read off the printed times.
BENCHMARK(BM_boost_json_parse_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_json_parse_arena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_queue_payload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_json_args_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_records_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_queue_list)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_serialize_reference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
