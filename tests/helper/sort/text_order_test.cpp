/*
 * Checks the comparisons and sorts for names, paths and real numbers, first on hand-picked cases
 * and then, for names and paths, against Python on random corpora. For the latter a test builds a
 * corpus from a fixed seed, python_lines sends it through files to a Python process, and the
 * sorted answer must equal the one computed here, ties included. These tests need
 * /usr/bin/python3. The last test checks that sorting by a key is stable at several list sizes.
 */
#include "helper/sort/text_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helper/sort/real_order.hpp"
#include "support/test_support.hpp"

namespace tavrelo::helper::sort {
namespace {

// The tag records where an item started, so comparing whole items shows whether ties kept their
// order, which names alone could not.
struct Named {
    std::string name;
    int tag;
    bool operator==(const Named&) const = default;
};

// A final newline adds no empty line at the end, and a file that cannot be opened gives an empty
// list. Texts must not contain a newline themselves, or they would come back as several.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    // The stream is closed when the function returns, so the file is complete before the Python
    // process opens it.
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines)
        out << line << '\n';
}

// Runs a Python snippet that reads the lines of in.txt as `lines` and
// prints its answer, one text per line, into out.txt.
std::vector<std::string> python_lines(const test::TempDir& dir, const std::vector<std::string>& input,
                                      const std::string& answer_expression) {
    write_lines(dir / "in.txt", input);
    // Every line written ends in a newline, so splitting at newlines leaves one empty piece at the
    // end, which [:-1] drops. The newline arguments switch off line-ending translation, and the
    // encoding is named so that the locale has no say. The answer expression is inserted as Python
    // code and may use lines and pathlib.
    const std::string script = "import sys, pathlib\n"
                               "lines = open(sys.argv[1], encoding='utf-8', newline='\\n').read().split('\\n')[:-1]\n"
                               "answer = " + answer_expression + "\n"
                               "open(sys.argv[2], 'w', encoding='utf-8', newline='\\n').write(''.join(x + '\\n' for x in answer))\n";
    // After -c, Python counts the following arguments from sys.argv[1], so in.txt is 1 and out.txt
    // is 2.
    const auto result = test::run_process(
        {"/usr/bin/python3", "-c", script, (dir / "in.txt").string(), (dir / "out.txt").string()});
    // The fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return read_lines(dir / "out.txt");
}

TEST(TextOrder, ComparesBytesAsUnsignedWithPrefixesFirst) {
    struct Case {
        std::string a, b;
        int sign;
    };
    const Case cases[] = {
        {"Zebra", "apple", -1}, {"abc", "abcd", -1}, {"abc", "abc", 0},
        {"z", "é", -1},          // 0x7A before 0xC3: bytes are unsigned
        {"", "a", -1},
    };
    for (const auto& c : cases) {
        const auto order = compare_bytes(c.a, c.b);
        // Only the sign of the result is compared, so the expected values can be written as -1, 0
        // and 1.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.sign) << c.a << " / " << c.b;
    }
}

TEST(TextOrder, LowerCaseOrderKeepsTiesAndTheOriginalTexts) {
    std::vector<Named> list = {{"Zoé", 0}, {"émile", 1}, {"9", 2}, {"zebra", 3}, {"Émile", 4}, {"10", 5}};
    sort_by_lowercase(list, [](const Named& n) -> const std::string& { return n.name; });
    // Digits compare as characters, so "10" precedes "9". "é" begins with byte 0xC3 and follows
    // every ASCII letter, and the two spellings of "émile" tie and keep tags 1 and 4 in order.
    const std::vector<Named> expected = {{"10", 5}, {"9", 2}, {"zebra", 3}, {"Zoé", 0}, {"émile", 1}, {"Émile", 4}};
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(compare_lowercase("ZEBRA", "zoé") < 0);
    EXPECT_TRUE(compare_lowercase("ÉMILE", "émile") == 0);
}

std::string random_mixed_script_name(std::mt19937& rng) {
    // Letters of several scripts in both cases, with characters whose
    // lower case is longer or context-dependent (İ, final Σ, ẞ, ǅ).
    static const std::vector<std::string> alphabet = {
        "a", "B", "z", "Q", "é", "É", "ß", "ẞ", "İ", "ı", "I", "ǅ", "Σ", "σ", "ς", "Ω", "ά", "Ά",
        "Ж", "ж", "Ё", "Ա", "ա", "Ⴀ", "ა", "Ꭰ", "ꭰ", "字", "かな", "Ａ", "ａ", "0", "9", " ", "-", "'", "𐐀", "𐐨"};
    std::string name;
    const int length = 1 + static_cast<int>(rng() % 10);
    // Plain remainders of the generator's output give the same names with any standard library,
    // which the distribution classes do not promise. A name has 1 to 10 entries of the alphabet,
    // none of which holds a newline, so it fits on one line of the exchange file.
    for (int i = 0; i < length; ++i)
        name += alphabet[rng() % alphabet.size()];
    return name;
}

TEST(TextOrder, LowerCaseOrderAgreesWithPythonOnARandomCorpus) {
    std::mt19937 rng(20240611);
    std::vector<std::string> corpus;
    for (int i = 0; i < 3000; ++i)
        corpus.push_back(random_mixed_script_name(rng));
    test::TempDir dir;
    const auto python_sorted = python_lines(dir, corpus, "sorted(lines, key=str.lower)");
    // This run overwrites both exchange files, which is fine because the first answer is already
    // in memory.
    const auto python_lowered = python_lines(dir, corpus, "[x.lower() for x in lines]");
    ASSERT_EQ(python_lowered.size(), corpus.size());
    // Lower-casing is checked on its own first, so that a wrong mapping shows up by name and not
    // just as a different order.
    for (std::size_t i = 0; i < corpus.size(); ++i)
        EXPECT_EQ(string::to_lower_full(corpus[i]), python_lowered[i]) << corpus[i];
    auto ours = corpus;
    sort_lowercase(ours);
    // Python compares code points and this code bytes, but UTF-8 keeps code point order. Python's
    // sort is stable too, so names that differ only in case must also agree in position.
    EXPECT_EQ(ours, python_sorted);
}

TEST(TextOrder, PathOrderComparesComponentsAndOnlySlashSeparates) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Empty components, "." after the start and a trailing slash do not count, which makes the
    // spellings with sign 0 equal. In the first case "A" is a prefix of "A b", so it sorts first
    // whatever follows the slash.
    const Case cases[] = {
        {"/Music/A/b", "/Music/A b", -1},  // byte order would put "A b" first
        {"/Music/A", "/Music/A/", 0},
        {"/Music//A", "/Music/A", 0},
        {"/Music/./A", "/Music/A", 0},
        {"./A", "A", -1},                    // a leading "." stays a component
        {"C:\\Music\\A", "C:/Music/A", 1},   // "\" is part of the name on Linux
        {"/Music\\A", "/Music/A", 1},
        {"/z", "a", -1},                     // absolute before relative
        {"/", "/a", -1},
        {"", "/", -1},
        {"/a/b", "/a/b/c", -1},
        {"/a/ab", "/a/b", -1},
        {"/Z", "/a", -1},
    };
    for (const auto& c : cases) {
        const auto order = compare_paths(c.a, c.b);
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.sign) << c.a << " / " << c.b;
        // Swapping the arguments must flip the sign, since a sort relies on that.
        const auto reverse = compare_paths(c.b, c.a);
        EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.sign) << c.b << " / " << c.a;
    }
}

TEST(TextOrder, PathOrderAgreesWithPythonPosixPathsOnARandomCorpus) {
    std::mt19937 rng(99);
    static const std::vector<std::string> pieces = {"a", "A", "b", " ", "-", ".", "\\", "é", "0", "z", "字", "~"};
    std::vector<std::string> corpus;
    for (int i = 0; i < 3000; ++i) {
        std::string path;
        const int components = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < components; ++c) {
            // Python keeps a leading "//" as a root of its own (POSIX allows it).
            path += c > 0 && rng() % 8 == 0 ? "//" : "/";
            // About one component in ten is a lone ".", which both sides have to ignore.
            if (rng() % 10 == 0) {
                path += ".";
                continue;
            }
            const int length = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < length; ++k)
                path += pieces[rng() % pieces.size()];
        }
        if (rng() % 6 == 0)
            path += "/";
        corpus.push_back(path);
    }
    test::TempDir dir;
    // PurePosixPath compares its parts, "/" and then the names; every path
    // here is absolute, so its root never meets a name.
    const auto python_sorted = python_lines(dir, corpus, "sorted(lines, key=pathlib.PurePosixPath)");
    auto ours = corpus;
    sort_paths(ours);
    EXPECT_EQ(ours, python_sorted);
    // The sort's byte comparison of normal forms and the component walk of
    // single comparisons are one order.
    for (std::size_t i = 1; i < ours.size(); ++i) {
        // Neighbours may be equal, since "/a" and "/a/" are two spellings of one path.
        ASSERT_TRUE(compare_paths(ours[i - 1], ours[i]) <= 0) << ours[i - 1] << " / " << ours[i];
    }
}

TEST(TextOrder, ParentFolderOfAPath) {
    struct Case {
        std::string path;
        std::optional<std::string> parent;
    };
    // A bare name has the empty folder as its parent, while "/" and the empty path have no parent
    // at all; the optional keeps these two answers apart.
    const Case cases[] = {
        {"/music/a.flac", "/music"}, {"/a.flac", "/"}, {"a.flac", ""}, {"/music//x/", "/music"},
        {"/", std::nullopt},         {"", std::nullopt}, {"dir\\a.flac", ""},
    };
    for (const auto& c : cases) {
        const auto parent = parent_folder(c.path);
        EXPECT_EQ(parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt, c.parent) << c.path;
    }
}

TEST(RealOrder, TotalOrderPlacesZerosInfinitiesAndNaNs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {1.0, nan, -0.0, -inf, 0.0, -nan, inf, -1.0, 1e-310};
    sort_by_key(values, [](double x) { return total_order_key(x); });
    ASSERT_EQ(values.size(), 9u);
    // NaN equals nothing and -0.0 equals 0.0, so these places are checked through isnan and
    // signbit.
    EXPECT_TRUE(std::isnan(values[0]) && std::signbit(values[0]));
    EXPECT_EQ(values[1], -inf);
    EXPECT_EQ(values[2], -1.0);
    EXPECT_TRUE(values[3] == 0.0 && std::signbit(values[3]));
    EXPECT_TRUE(values[4] == 0.0 && !std::signbit(values[4]));
    EXPECT_EQ(values[5], 1e-310);
    EXPECT_EQ(values[6], 1.0);
    EXPECT_EQ(values[7], inf);
    EXPECT_TRUE(std::isnan(values[8]) && !std::signbit(values[8]));

    EXPECT_TRUE(total_compare(-0.0f, 0.0f) < 0);
    EXPECT_TRUE(total_compare(0.85f, std::numeric_limits<float>::quiet_NaN()) < 0);
    // Among negatives the larger magnitude is the smaller number, so comparing raw bits without
    // adjustment would get this wrong.
    EXPECT_TRUE(total_compare(-1.5f, -2.5f) > 0);
}

TEST(StableSort, EqualKeysKeepTheirOrderAtEverySize) {
    // Large lists too, where a merge sort takes over from insertion.
    for (int size : {0, 1, 2, 20, 21, 500}) {
        std::vector<std::pair<int, int>> list;
        // 7919 leaves 4 when divided by 5, so the keys run 0, 4, 3, 2, 1 and repeat. The second
        // member counts upwards, so equal keys kept their order exactly when it still rises among
        // them.
        for (int i = 0; i < size; ++i)
            list.emplace_back((i * 7919) % 5, i);
        sort_by_key(list, [](const auto& p) { return p.first; });
        for (std::size_t i = 1; i < list.size(); ++i) {
            ASSERT_LE(list[i - 1].first, list[i].first);
            if (list[i - 1].first == list[i].first) {
                ASSERT_LT(list[i - 1].second, list[i].second);
            }
        }
    }
}

}  // namespace
}  // namespace tavrelo::helper::sort
