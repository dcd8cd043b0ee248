/*
 * Checks percent-encoding byte by byte and a decoder that never fails, since it copies what is no
 * escape.
 */
#include "helper/string/percent.hpp"

#include <gtest/gtest.h>

namespace tavrelo::helper::string {
namespace {

TEST(Percent, EncodesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(percent_encode("a b#c?d%é.jpg"), "a%20b%23c%3Fd%25%C3%A9.jpg");
    EXPECT_EQ(percent_encode("a&f=g/h\\i+"), "a%26f%3Dg%2Fh%5Ci%2B");
    // The explicit length is needed: measured as a C string, this text would end at its first
    // byte.
    EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
}

TEST(Percent, DecodesValidEscapesAndCopiesTheRest) {
    EXPECT_EQ(percent_decode(percent_encode("été / 85%")), "été / 85%");
    EXPECT_EQ(percent_decode("%4a%4A"), "JJ");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace tavrelo::helper::string
