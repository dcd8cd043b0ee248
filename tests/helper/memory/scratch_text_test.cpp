#include "helper/memory/scratch_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrelo::helper::memory {
namespace {

TEST(ScratchText, TheLargestLongTextsStorageServesTheNextOneAloneAndEmpty) {
    const char* first = nullptr;
    {
        ScratchText a;
        a.text().assign(2 * kScratchTextFloorBytes, 'x');
        first = a.text().data();
    }
    {
        ScratchText b;
        EXPECT_TRUE(b.text().empty());
        EXPECT_EQ(b.text().data(), first);
        EXPECT_GE(b.text().capacity(), 2 * kScratchTextFloorBytes);
        b.text() = "row";
        {
            // Taken meanwhile: the second text has storage of its own.
            ScratchText c;
            EXPECT_NE(c.text().data(), first);
            EXPECT_TRUE(c.text().empty());
            c.text().assign(4 * kScratchTextFloorBytes, 'y');  // kept, being the larger
        }
        EXPECT_EQ(b.text(), "row");
    }
    ScratchText d;
    EXPECT_TRUE(d.text().empty());
    EXPECT_GE(d.text().capacity(), 4 * kScratchTextFloorBytes);
    // Storage released lazily is written and read as any other.
    d.text().assign(3 * kScratchTextFloorBytes, 'z');
    EXPECT_EQ(d.text().find_first_not_of('z'), std::string::npos);
    {
        ScratchText e;  // a small text is not kept in place of a long one
        e.text() = std::string(1000, 'e');
    }
}

}  // namespace
}  // namespace tavrelo::helper::memory
