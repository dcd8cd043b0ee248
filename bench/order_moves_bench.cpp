// Ordering a batch of moves: 10,000 independent moves (goal: 20 ms) and a
// 10,000-move chain (goal: 50 ms), each against the pass-by-pass loop that
// states the rule (quadratic on a chain) on the same moves.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "core/tag_pattern/move_order.hpp"
#include "core/tag_pattern/planner.hpp"

namespace {

using tavrelo::core::tag_pattern::Move;

// The rule as written: each pass places every move whose target is no
// pending move's source.
std::vector<Move> literal_order(const std::vector<Move>& moves) {
    std::vector<std::size_t> pending(moves.size());
    for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
    std::vector<Move> out;
    while (!pending.empty()) {
        std::set<std::string> sources;
        for (const auto i : pending) sources.insert(tavrelo::core::tag_pattern::path_key(moves[i].first));
        std::vector<std::size_t> rest;
        for (const auto i : pending) {
            if (sources.contains(tavrelo::core::tag_pattern::path_key(moves[i].second)))
                rest.push_back(i);
            else
                out.push_back(moves[i]);
        }
        if (rest.size() == pending.size()) break;
        pending.swap(rest);
    }
    return out;
}

void report(const char* name, const std::vector<Move>& moves, double goal_ms) {
    const double ours = tavrelo::bench::best_of(5, [&] { (void)tavrelo::core::tag_pattern::order_moves(moves); });
    const double literal = tavrelo::bench::best_of(1, [&] { (void)literal_order(moves); });
    std::printf("%-24s %9.2f ms   goal %6.1f ms (ratio %.2f)   literal passes %9.2f ms (ratio %.3f)\n", name, ours,
                goal_ms, ours / goal_ms, literal, ours / literal);
}

}  // namespace

int main() {
    constexpr int n = 10'000;
    std::vector<Move> independent, chain;
    for (int i = 0; i < n; ++i) {
        const std::string folder = "/music/Album " + std::to_string(i / 25) + "/";
        independent.emplace_back(folder + "track " + std::to_string(i) + ".flac",
                                 folder + std::to_string(i) + " - Title.flac");
    }
    // f0 → f1 is only safe once f1 → f2 has run, and so on.
    for (int i = 0; i < n; ++i)
        chain.emplace_back("/music/f" + std::to_string(i) + ".flac", "/music/f" + std::to_string(i + 1) + ".flac");
    report("10,000 independent", independent, 20.0);
    report("10,000-move chain", chain, 50.0);
}
