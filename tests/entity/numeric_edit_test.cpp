/*
 * Pins how typed text becomes an edit of a 16-bit unsigned field: absent or unreadable text keeps
 * the stored value, blank text clears it and a number sets it.
 */
#include <gtest/gtest.h>

#include "entity/tag_edit.hpp"

namespace entity = tavrelo::entity;
using Edit = entity::FieldEdit<std::uint16_t>;

namespace {

TEST(NumericEdit, AnUnreadableNumberKeepsTheField) {
    struct Case {
        std::optional<std::string> text;
        Edit expected;
    };
    // White space is dropped at the ends only, so "1 2" is unreadable. Range is judged by value
    // and not by length: "0000000000065535" is accepted, while 65536, one above the maximum, keeps
    // the field and does not wrap to 0.
    const std::vector<Case> cases = {
        {std::nullopt, Edit::keep()},
        {"", Edit::clear()},
        {"   ", Edit::clear()},
        {"\u00A0\t", Edit::clear()},  // no-break space is white space
        {"7", Edit::set(7)},
        {" 7 ", Edit::set(7)},
        {"\u00A07\u2003", Edit::set(7)},
        {"+7", Edit::set(7)},
        {"007", Edit::set(7)},
        {"0", Edit::set(0)},
        {"65535", Edit::set(65535)},
        {"0000000000065535", Edit::set(65535)},
        {"65536", Edit::keep()},
        {"99999999999999999999", Edit::keep()},
        {"-3", Edit::keep()},
        {"5/12", Edit::keep()},
        {"12a", Edit::keep()},
        {"1 2", Edit::keep()},
        {"+", Edit::keep()},
        {"-", Edit::keep()},
        {"++7", Edit::keep()},
        {"+ 7", Edit::keep()},
        {"７", Edit::keep()},  // a full-width digit is no decimal digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(entity::parse_numeric_edit(c.text), c.expected) << (c.text ? "\"" + *c.text + "\"" : "none");
}

}  // namespace
