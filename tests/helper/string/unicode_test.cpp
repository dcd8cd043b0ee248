#include "helper/string/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::helper::string {
namespace {

TEST(Unicode, LowersWithTheFullMapping) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {std::string("@AZ[`az{\0\x7f", 10), std::string("@az[`az{\0\x7f", 10)},  // the letters' neighbours stay
        {"Émile", "émile"},
        {"İstanbul", "i\xCC\x87stanbul"},  // one character becomes two, no Turkish rule
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},           // final sigma by context
        {"ǅ", "ǆ"},
        {"ẞ", "ß"},
        {"", ""},
        {"a\xFF" "B\xC3", "a\xFF" "b\xC3"},  // ill-formed bytes are kept as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_lower_full(c.text), c.lowered) << c.text;
}

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r a \xC2\x85", "a"},                         // NEL is white space
        {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", "x"},             // NBSP, EM SPACE, IDEOGRAPHIC SPACE
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // ZERO WIDTH SPACE is not
        {"   ", ""},
        {"\xFF  ", "\xFF"},
        {" \xE2\x80", "\xE2\x80"},  // a cut sequence stops the trim
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// Python's decoder replaces each maximal ill-formed subsequence by one
// U+FFFD, as the Unicode standard recommends; ours must agree byte for byte.
TEST(Unicode, LossyDecodingAgreesWithPython) {
    std::mt19937 rng(7);
    // The long ASCII runs put the bad bytes on every side of an eight-byte word.
    const std::vector<std::string> pieces = {"a", "é", "€", "😀", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
                                             "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xFF", "\xF8",
                                             "abcdefghijk", "0123456789abcdefghijklm"};
    std::vector<std::string> samples;
    for (int i = 0; i < 300; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k)
            s += pieces[rng() % pieces.size()];
        samples.push_back(s);
    }
    test::TempDir dir;
    {
        std::ofstream out(dir / "in.bin", std::ios::binary);
        for (const auto& s : samples)
            out << s.size() << '\n' << s;
    }
    const std::string script =
        "import sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "out = open(sys.argv[2], 'wb')\n"
        "i = 0\n"
        "while i < len(data):\n"
        "    j = data.index(b'\\n', i)\n"
        "    n = int(data[i:j]); s = data[j + 1:j + 1 + n]; i = j + 1 + n\n"
        "    v = s.decode('utf-8', 'replace').encode('utf-8')\n"
        "    out.write(b'%d\\n' % len(v) + v)\n";
    const auto result = test::run_process(
        {"/usr/bin/python3", "-c", script, (dir / "in.bin").string(), (dir / "out.bin").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::ifstream in(dir / "out.bin", std::ios::binary);
    for (const auto& s : samples) {
        std::size_t n = 0;
        in >> n;
        in.get();
        std::string expected(n, '\0');
        in.read(expected.data(), static_cast<std::streamsize>(n));
        EXPECT_EQ(utf8_lossy(s), expected);
        EXPECT_EQ(is_valid_utf8(s), utf8_lossy(s) == s);
    }
}

}  // namespace
}  // namespace tavrelo::helper::string

namespace tavrelo::helper::string {
namespace {

TEST(CountWords, RunsOfNonWhiteSpace) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0}, {" \t\n ", 0}, {"a", 1}, {"  a   b  ", 2}, {"a\u00a0b", 2}, {"a\u3000b\u2028c", 3},
        {"a\u200bb", 1}, {"a\u0085b", 2}, {"\xff\xfe x", 2}};
    for (const auto& [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

}  // namespace
}  // namespace tavrelo::helper::string
