/*
 * Orders file moves by giving each one a pass number, then sorting by that number. Moves are
 * indexed by source key, so the moves that must go first are those found under a move's target
 * key. A depth-first walk over these links computes the passes, and a link back into the walk
 * marks a ring. One ring refuses the whole batch: no partial order is returned.
 */
#include "core/tag_pattern/move_order.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "core/tag_pattern/planner.hpp"

namespace tavrelo::core::tag_pattern {

CircularMoves::CircularMoves(std::size_t remaining)
    : std::runtime_error(std::to_string(remaining) +
                         " fichiers forment une permutation circulaire. Renommez-les en deux fois."),
      remaining_(remaining) {}

std::vector<Move> order_moves(const std::vector<Move>& moves) {
    const std::size_t n = moves.size();
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    // Moves leaving each source key, and each move's target key.
    std::unordered_map<std::string, std::vector<std::size_t>> leaving;
    leaving.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) leaving[path_key(moves[i].first)].push_back(i);
    // The pointers refer to vectors inside `leaving`, which must not change from here on. Null
    // means that nothing leaves the target, so the move is ready in pass 1.
    std::vector<const std::vector<std::size_t>*> waits_for(n, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        if (const auto it = leaving.find(path_key(moves[i].second)); it != leaving.end()) waits_for[i] = &it->second;

    // Iterative depth-first walk; a dependency still on the stack is a ring,
    // and everything that waits on a ring never becomes ready.
    enum : std::uint8_t { kNew, kOpen, kDone };
    std::vector<std::uint8_t> state(n, kNew);
    std::vector<std::uint64_t> pass(n, 0);
    // `next` remembers which dependency to look at when the walk comes back to this move, which
    // replaces the call stack of a recursive version.
    struct Frame {
        std::size_t move;
        std::size_t next;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != kNew) continue;
        stack.push_back({start, 0});
        state[start] = kOpen;
        pass[start] = 1;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto* deps = waits_for[top.move];
            if (deps != nullptr && top.next < deps->size()) {
                const std::size_t dep = (*deps)[top.next++];
                // The dependency is an ancestor on the stack, or the move itself when its source
                // and target keys are equal.
                if (state[dep] == kOpen) {
                    pass[top.move] = kNever;
                } else if (state[dep] == kDone) {
                    // kNever is the largest value, so adding 1 would wrap to 0 and put a blocked
                    // move first; hence the test before the sum.
                    if (pass[dep] == kNever || pass[top.move] == kNever)
                        pass[top.move] = kNever;
                    else
                        pass[top.move] = std::max(pass[top.move], pass[dep] + 1);
                } else {
                    state[dep] = kOpen;
                    pass[dep] = 1;
                    // push_back may reallocate the stack and leave `top` dangling, so nothing may
                    // use it between here and the next turn of the loop.
                    stack.push_back({dep, 0});
                }
                continue;
            }
            const std::size_t done = top.move;
            state[done] = kDone;
            stack.pop_back();
            if (!stack.empty()) {
                // The parent has already stepped past this dependency, so its pass must be raised
                // here. For a→b and b→c, the second move ends with pass 1 and the first then gets
                // 2, so b→c comes out first.
                const std::size_t parent = stack.back().move;
                if (pass[done] == kNever || pass[parent] == kNever)
                    pass[parent] = kNever;
                else
                    pass[parent] = std::max(pass[parent], pass[done] + 1);
            }
        }
    }

    const auto unplaced = static_cast<std::size_t>(std::count(pass.begin(), pass.end(), kNever));
    if (unplaced > 0) throw CircularMoves(unplaced);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pass[a] < pass[b]; });
    std::vector<Move> out;
    out.reserve(n);
    for (const auto i : order) out.push_back(moves[i]);
    return out;
}

}  // namespace tavrelo::core::tag_pattern
