/*
 * Checks following_free_boxes, which gives the positions of the free and skip boxes that directly
 * follow a chosen box. A table covers the rule on bare lists of types; a second test applies it to
 * real M4A files made by ffmpeg. There a small reader lists the top-level boxes, mutagen must
 * agree with that list, and the result goes through the overload that takes a function to get the
 * type from an element.
 */
#include "core/audio_metadata/mp4_free_boxes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

// Copies exactly four characters without a length check, so the text must have at least four.
Mp4BoxType box(std::string_view type) {
    Mp4BoxType t{};
    std::copy_n(type.begin(), 4, t.begin());
    return t;
}

std::vector<Mp4BoxType> boxes(std::initializer_list<std::string_view> types) {
    std::vector<Mp4BoxType> out;
    for (auto t : types)
        out.push_back(box(t));
    return out;
}

TEST(FollowingFreeBoxes, TakesTheUnbrokenRunAfterTheBox) {
    using Positions = std::vector<std::size_t>;
    struct Case {
        const char* name;
        std::vector<Mp4BoxType> siblings;
        std::size_t position;
        Positions expected;
    };
    // The scan starts after the given position, so the type of the box there does not matter: from
    // a free box followed by another, just 1 is returned. It stops at the first type that is not
    // exactly free or skip, and a free box further on is not picked up. For the largest position,
    // adding 1 would wrap round to 0; the expected answer is still an empty list.
    const Case cases[] = {
        {"free, skip, free then mdat", boxes({"moov", "free", "skip", "free", "mdat"}), 0, {1, 2, 3}},
        {"another box first", boxes({"moov", "mdat", "free"}), 0, {}},
        {"upper case is another box", boxes({"moov", "FREE", "free"}), 0, {}},
        {"upper case ends a run", boxes({"moov", "skip", "Skip", "free"}), 0, {1}},
        {"near miss types", boxes({"moov", "fre ", "free"}), 0, {}},
        {"run up to the end", boxes({"ftyp", "moov", "free", "skip"}), 1, {2, 3}},
        {"last box", boxes({"moov", "free"}), 1, {}},
        {"from a free box", boxes({"free", "free", "mdat"}), 0, {1}},
        {"position past the end", boxes({"moov", "free"}), 2, {}},
        {"largest position", boxes({"moov", "free"}), static_cast<std::size_t>(-1), {}},
        {"no siblings", {}, 0, {}},
        {"a lone box", boxes({"moov"}), 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(following_free_boxes(std::span<const Mp4BoxType>(c.siblings), c.position), c.expected) << c.name;
}

struct TopBox {
    std::string type;
    std::uint64_t offset = 0, size = 0;
    // Compares type, offset and size together, so the two readers' lists can be checked with a
    // single comparison.
    bool operator==(const TopBox&) const = default;
};

// The top-level boxes of a file, by their 32-bit or 64-bit sizes.
std::vector<TopBox> read_top_boxes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    std::vector<TopBox> out;
    std::uint64_t at = 0;
    // Reads a big-endian number, as MP4 stores them. The range is not checked here: pos + bytes
    // must lie within the file.
    const auto be = [&](std::uint64_t pos, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(file[pos + static_cast<std::uint64_t>(i)]);
        return v;
    };
    while (at + 8 <= file.size()) {
        std::uint64_t size = be(at, 4);
        // Two sizes are special: 1 means the real size is in the 8 bytes after the type, and 0
        // means the box runs to the end of the file, which also ends the loop.
        if (size == 1)
            size = be(at + 8, 8);
        else if (size == 0)
            size = file.size() - at;
        out.push_back({file.substr(at + 4, 4), at, size});
        // The size includes the box's own header, so adding it lands on the next box.
        at += size;
    }
    return out;
}

// mutagen's list of the same boxes, as an independent reader.
std::vector<TopBox> mutagen_top_boxes(const std::filesystem::path& path) {
    // Prints one box per line as name, offset and length. The loop below splits at blanks, so it
    // can read only type names that have none.
    const auto r = test::run_process({"/usr/bin/python3", "-c",
                                      "import sys\n"
                                      "from mutagen.mp4 import Atoms\n"
                                      "for a in Atoms(open(sys.argv[1], 'rb')).atoms:\n"
                                      "    print(a.name.decode('latin-1'), a.offset, a.length)\n",
                                      path.string()});
    // Does not stop the function: a failed run leads to an empty or short list, and the caller's
    // comparison then fails too.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<TopBox> out;
    std::istringstream lines(r.out);
    for (TopBox b; lines >> b.type >> b.offset >> b.size;)
        out.push_back(b);
    return out;
}

// The size field counts the 8 header bytes: a payload of 100 is stored as 108. The box goes at the
// end of the file, so it follows whatever box was last; type must have four characters.
void append_box(const std::filesystem::path& path, std::string_view type, std::uint32_t payload) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::uint32_t size = 8 + payload;
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                            static_cast<char>(size)};
    out.write(header, 4);
    out.write(type.data(), 4);
    out << std::string(payload, '\0');
}

TEST(FollowingFreeBoxes, FindTheFreeSpaceOfRealM4aFiles) {
    test::TempDir dir;
    // ASSERT_EQ returns from this lambda alone, so after a failed encoding the test goes on to the
    // next step.
    const auto encode = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "aac"};
        // The extra options must stand before the output name, because ffmpeg applies options to
        // the file named after them.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((dir / name).string());
        const auto r = test::run_process(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    encode("plain.m4a", {});
    encode("faststart.m4a", {"-movflags", "+faststart"});
    // Free space after the movie box, as tag editors leave it; the upper-case
    // box ends the run.
    std::filesystem::copy_file(dir / "plain.m4a", dir / "padded.m4a");
    // The plain file ends with moov, so these four boxes follow it directly. The run is free and
    // skip; the last free box lies behind FREE and must not be found.
    append_box(dir / "padded.m4a", "free", 100);
    append_box(dir / "padded.m4a", "skip", 20);
    append_box(dir / "padded.m4a", "FREE", 8);
    append_box(dir / "padded.m4a", "free", 8);

    struct Case {
        const char* file;
        std::string after;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"plain.m4a", "ftyp", {"free"}},  // ffmpeg: ftyp, free, mdat, moov
        {"plain.m4a", "moov", {}},
        {"faststart.m4a", "moov", {"free"}},  // ftyp, moov, free, mdat
        {"faststart.m4a", "ftyp", {}},
        {"padded.m4a", "moov", {"free", "skip"}},
    };
    for (const auto& c : cases) {
        const auto top = read_top_boxes(dir / c.file);
        // Settles the box list first, so that a failure further down points at the search and not
        // at the reading of the file.
        ASSERT_EQ(top, mutagen_top_boxes(dir / c.file)) << c.file;
        // Starts at a value that is no valid position, so a type that is not found is caught by
        // the check after the loop.
        std::size_t position = top.size();
        for (std::size_t i = 0; i < top.size(); ++i)
            if (top[i].type == c.after)
                position = i;
        ASSERT_LT(position, top.size()) << c.file << " has no " << c.after;
        // The lambda takes the box by reference because the view it returns points into the box's
        // own string; with a copy the view would outlive its text.
        const auto found = following_free_boxes(std::span<const TopBox>(top), position,
                                                [](const TopBox& b) { return std::string_view(b.type); });
        std::vector<std::string> types;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // The positions must be consecutive: with moov at 3 in padded.m4a, free is at 4 and
            // skip at 5.
            EXPECT_EQ(found[i], position + 1 + i);
            types.push_back(top[found[i]].type);
        }
        EXPECT_EQ(types, c.expected) << c.file << " after " << c.after;
    }
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
