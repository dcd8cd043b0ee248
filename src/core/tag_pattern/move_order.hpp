#pragma once
// Putting a batch of moves in an order where no move lands on a file that a
// later move has still to take away; swaps and rings have no such order.
// Pure; any thread.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrelo::core::tag_pattern {

using Move = std::pair<std::string, std::string>;  // [source, target]

// The refusal: `remaining` moves wait on a ring.
class CircularMoves : public std::runtime_error {
public:
    explicit CircularMoves(std::size_t remaining);
    std::size_t remaining() const noexcept { return remaining_; }

private:
    std::size_t remaining_;
};

// The moves in passes: a move is ready once no move still waiting has its
// target as source (compared by path_key); within a pass input order is
// kept. Computed in linear time: a move's pass is one more than the latest
// pass of the moves leaving its target. Throws CircularMoves when some
// moves can never become ready (their count includes moves waiting on a
// ring).
std::vector<Move> order_moves(const std::vector<Move>& moves);

}  // namespace tavrelo::core::tag_pattern
