/*
 * Fills a folder with two names in valid UTF-8 and two that are not, and checks that only the
 * valid ones come back.
 */
#include "helper/files/dir_entry.hpp"

#include <fstream>

#include "support/test_support.hpp"

TEST(DirEntryUtf8Name, NamesThatAreNotTextAreLeftOut) {
    tavrelo::test::TempDir dir;
    std::ofstream(dir / "cover.jpg") << "x";
    std::ofstream(dir / "pochette-\xc3\xa9t\xc3\xa9.png") << "x";
    std::ofstream(dir / "bad-\xff\xfe.jpg") << "x";
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids.
    std::ofstream(dir / "surrogate-\xed\xa0\x80.jpg") << "x";
    std::vector<std::string> names;
    int skipped = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (auto name = tavrelo::helper::files::dir_entry_utf8_name(entry))
            names.push_back(*name);
        else
            ++skipped;
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cover.jpg", "pochette-\xc3\xa9t\xc3\xa9.png"}));
    EXPECT_EQ(skipped, 2);
}
