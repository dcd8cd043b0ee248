// Which part of the frameless window's border a point falls on.

#include "shell/window_edges.hpp"

#include <gtest/gtest.h>

namespace tavrelo::shell {
namespace {

// In this 1280x900 window the cases sit on both sides of the limits: x=5.9 still resizes and 6
// does not; from the right, 1274 resizes and 1273 does not.
TEST(WindowEdges, TheBorderResizesAndTheInsideBelongsToThePage) {
    constexpr int w = 1280, h = 900;
    struct Case {
        double x, y;
        std::optional<GdkWindowEdge> edge;
    };
    // On the border a corner reaches 18 units along the edge: 17,2 is north-west, 18,2 plain
    // north. The point 1270,898 lies on the bottom border, 10 from the right, hence south-east.
    const Case cases[] = {
        {640, 450, std::nullopt},
        {6, 450, std::nullopt},  // just inside the border
        {0, 450, GDK_WINDOW_EDGE_WEST},
        {5.9, 450, GDK_WINDOW_EDGE_WEST},
        {w - 1, 450, GDK_WINDOW_EDGE_EAST},
        {w - 6, 450, GDK_WINDOW_EDGE_EAST},
        {w - 7, 450, std::nullopt},
        {640, 0, GDK_WINDOW_EDGE_NORTH},
        {640, h - 1, GDK_WINDOW_EDGE_SOUTH},
        {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
        {17, 2, GDK_WINDOW_EDGE_NORTH_WEST},  // corners reach along the edges
        {18, 2, GDK_WINDOW_EDGE_NORTH},
        {2, 17, GDK_WINDOW_EDGE_NORTH_WEST},
        {w - 1, 0, GDK_WINDOW_EDGE_NORTH_EAST},
        {0, h - 1, GDK_WINDOW_EDGE_SOUTH_WEST},
        {w - 1, h - 1, GDK_WINDOW_EDGE_SOUTH_EAST},
        {w - 10, h - 2, GDK_WINDOW_EDGE_SOUTH_EAST},
        {-1, 450, std::nullopt},  // outside the window
        {w, 450, std::nullopt},
        {640, h, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resize_edge(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
    // A window of no size contains no point, so even its origin is on no edge.
    EXPECT_EQ(resize_edge(0, 0, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace tavrelo::shell
