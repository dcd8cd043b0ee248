// Planning targets from tags on a real folder (hostile tags never climb out
// of the file's folder or the root), the issues of a plan, and the order of
// moves against the literal pass-by-pass rule on random batches.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/tag_pattern/move_order.hpp"
#include "core/tag_pattern/planner.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::tag_pattern {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Plans renames from tag values, checks the targets and their issues, then checks the order in
// which moves may run. input() puts each tag in the slot its field has in the pattern language's
// field list, plan_renames turns a batch and a parsed pattern into planned moves in input order,
// and names() reduces their issues to text. Files that a plan must find on disk are created under
// a TempDir beforehand. order_moves is compared with literal_order, a slow but simple reference,
// on random batches.
PlanInput input(std::string path, std::string_view title, std::string_view artist = "", std::string_view album = "") {
    PlanInput in;
    in.values[3] = std::string(title);
    in.values[0] = std::string(artist);
    in.values[2] = std::string(album);
    // Has to come before the move below, after which path can no longer be relied on to hold its
    // text.
    in.values[9] = path_extension(path);
    in.path = std::move(path);
    return in;
}

// Keeps the order of the issues, so the comparisons in the tests fix that order as well.
std::vector<std::string> names(const PlannedMove& move) {
    std::vector<std::string> out;
    for (const auto& i : move.issues) out.emplace_back(issue_name(i.kind));
    return out;
}

// The temporary stream is destroyed at the end of the statement, so the file is closed and on disk
// when the call returns. The parent folder must already exist.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(RenamePlanner, HostileTagsStayBelowTheFolderOrTheRoot) {
    TempDir dir;
    const fs::path music = dir.path() / "music";
    const fs::path root = dir.path() / "lib";
    fs::create_directories(music);
    fs::create_directories(root);
    const std::string source = (music / "a.flac").string();
    touch(source);
    // The explicit length 3 keeps the NUL byte inside the string; built from the bare literal it
    // would end after "a". The 300 letters exceed the 255 bytes checked per component below.
    const std::string hostile[] = {"../../x", "/", "\\", ":", std::string("a\0b", 3), "CON", "..", "...", ". .",
                                   std::string(300, 'e'), "..\\..\\etc", "x/../../y", " / . / .. / z"};
    // The allowed base depends on the mode: the root when restructuring, otherwise the folder the
    // source file is in.
    for (const bool restructure : {false, true}) {
        for (const auto& tag : hostile) {
            const auto parsed = parse_pattern(restructure ? "{artist}/{album}/{title}" : "{artist} {title}");
            const auto planned = plan_renames({input(source, tag, tag, tag)}, parsed, root.string(), restructure, true);
            ASSERT_EQ(planned.size(), 1u);
            const auto& target = planned[0].target;
            const fs::path base = restructure ? root : music;
            // Every component is a real name: no "." or "..", no empty one
            // unless the plan is blocked as "empty".
            const auto issues = names(planned[0]);
            const bool empty = std::find(issues.begin(), issues.end(), "empty") != issues.end();
            const std::string relative = target.substr(base.string().size());
            ASSERT_EQ(target.compare(0, base.string().size(), base.string()), 0) << tag;
            // The prefix check alone would also accept a sibling such as /tmp/library for the base
            // /tmp/lib, so the next character has to be a slash.
            ASSERT_TRUE(relative.empty() || relative[0] == '/') << tag;
            // The leading slash is cut off because fs::path would otherwise yield it as a first
            // component of its own.
            for (const auto& part : fs::path(relative.empty() ? "" : relative.substr(1))) {
                EXPECT_NE(part, ".") << tag;
                EXPECT_NE(part, "..") << tag;
                EXPECT_LE(part.string().size(), 255u) << tag;
            }
            if (!empty) {
                // The real parent, once its folders exist, is inside the base.
                fs::create_directories(fs::path(target).parent_path());
                const auto parent = fs::canonical(fs::path(target).parent_path()).string();
                EXPECT_EQ(parent.compare(0, base.string().size(), base.string()), 0) << tag << " → " << target;
                // Without restructuring, the file must stay in exactly its own folder; a subfolder
                // made from a slash in a tag would fail here.
                if (!restructure) EXPECT_EQ(parent, fs::canonical(music).string()) << tag;
            }
        }
    }
}

TEST(RenamePlanner, IssuesOfAPlan) {
    TempDir dir;
    const std::string m = dir.path().string();
    // Of the files named in this test, this is the sole one created, so "occupied" for f.flac
    // comes from the disk and not from another input.
    touch(dir.path() / "taken.flac");
    const auto parsed = parse_pattern("{title}.{ext}");
    const std::vector<PlanInput> inputs = {
        input(m + "/Intro.flac", "intro"),       // case alone: unchanged
        input(m + "/a.flac", "Same"),            // collision with the next
        input(m + "/b.flac", "same"),
        input(m + "/c.flac", "d"),               // chain: d.flac is another input
        input(m + "/d.flac", "e"),
        input(m + "/f.flac", "taken"),           // occupied on disk
        input(m + "/g.flac", ""),                // missing title
        input(m + "/h.flac", std::string(300, 'x')),
    };
    const auto planned = plan_renames(inputs, parsed, "", false, true);
    // Intro.flac and intro.flac differ in letter case alone, which counts as no change and raises
    // no issue.
    EXPECT_TRUE(planned[0].unchanged);
    EXPECT_TRUE(planned[0].issues.empty());
    // Same.flac and same.flac are one target once case is ignored, and both inputs are marked, not
    // just the later one.
    EXPECT_EQ(names(planned[1]), std::vector<std::string>{"collision"});
    EXPECT_EQ(names(planned[2]), std::vector<std::string>{"collision"});
    // The mark goes on the move whose target is another input's source (c to d), not on the move
    // that frees the name (d to e).
    EXPECT_EQ(names(planned[3]), std::vector<std::string>{"chain"});
    EXPECT_TRUE(planned[4].issues.empty());
    EXPECT_EQ(planned[4].target, m + "/e.flac");
    EXPECT_EQ(names(planned[5]), std::vector<std::string>{"occupied"});
    // A missing field does not stop the target from being built; it simply contributes nothing,
    // which leaves ".flac".
    EXPECT_EQ(planned[6].target, m + "/.flac");
    EXPECT_EQ(names(planned[6]), std::vector<std::string>{"missing_fields"});
    EXPECT_EQ(planned[6].issues[0].missing, std::vector<std::string>{"title"});
    EXPECT_EQ(names(planned[7]), std::vector<std::string>{"too_long"});

    // An empty relative part aims at the folder itself, which exists.
    const auto bare = plan_renames({input(m + "/a.flac", "")}, parse_pattern("{title}"), "", false, true);
    // Also fixes the order of the issues when one move has several.
    EXPECT_EQ(names(bare[0]), (std::vector<std::string>{"missing_fields", "empty", "occupied"}));

    // 260 characters pass, 261 do not; a 256-byte name is too long anyway.
    for (const auto& [length, too_long] : {std::pair{260u, false}, std::pair{261u, true}}) {
        // For 260 the parts are 3 for "/m/", 201 for the letters and the slash, and 56 letters
        // after it. The slash splits the title into two names below 255 bytes, so only the total
        // length can trigger the issue.
        const std::string title = std::string(200, 'a') + "/" + std::string(length - 3 - 201, 'b');
        const auto one = plan_renames({input("/m/x", title)}, parse_pattern("{title}"), "/m", true, true);
        ASSERT_EQ(one[0].target.size(), length);
        EXPECT_EQ(names(one[0]), too_long ? std::vector<std::string>{"too_long"} : std::vector<std::string>{})
            << length;
        // The issue carries the measured length, here 261.
        if (too_long) EXPECT_EQ(one[0].issues[0].length, length);
    }
    const auto wide = plan_renames({input("/m/x.flac", std::string(128, 'a') + "é" + std::string(126, 'a'))},
                                   parse_pattern("{title}.{ext}"), "", false, true);
    EXPECT_EQ(names(wide[0]), std::vector<std::string>{"too_long"});

    // Restructure: separators in values split folders, under the root.
    const auto tree = plan_renames({input("/old/x.flac", "Back", "AC/DC")}, parse_pattern("{artist}/{title}.{ext}"),
                                   "/lib/", true, true);
    // The trailing slash of the root is not doubled, and the slash in the artist value opens one
    // more folder.
    EXPECT_EQ(tree[0].target, "/lib/AC/DC/Back.flac");
    const auto flat = plan_renames({input("/old/x.flac", "Back", "AC/DC")}, parse_pattern("{artist}/{title}.{ext}"),
                                   "", false, true);
    // Without restructuring, slashes from the pattern and from the values alike become " - ",
    // giving a single file name.
    EXPECT_EQ(flat[0].target, "/old/AC - DC - Back.flac");
}

TEST(RenamePlanner, JoinsAndExtensions) {
    EXPECT_EQ(join_relative("/music///", "a/b.flac"), "/music/a/b.flac");
    EXPECT_EQ(join_relative("", "a.flac"), "a.flac");
    // A root made of slashes alone shrinks to nothing, so the result is a relative path.
    EXPECT_EQ(join_relative("///", "a.flac"), "a.flac");
    // The dot belongs to the folder name, not to the file name, so there is no extension.
    EXPECT_EQ(path_extension("/a.b/track"), "");
    EXPECT_EQ(path_extension("/a/track.FLAC"), "FLAC");
    EXPECT_EQ(path_extension("/a/track."), "");
}

// The ordering rule exactly as stated: passes, each placing every pending
// move whose target is no pending move's source.
std::optional<std::vector<Move>> literal_order(const std::vector<Move>& moves, std::size_t& left) {
    std::vector<std::size_t> pending(moves.size());
    std::iota(pending.begin(), pending.end(), std::size_t{0});
    std::vector<Move> out;
    for (;;) {
        // Rebuilt on each pass, because the moves placed in the previous pass have freed their
        // sources.
        std::set<std::string> sources;
        for (const auto i : pending) sources.insert(path_key(moves[i].first));
        std::vector<std::size_t> ready, rest;
        // Both lists keep the input order, which decides ties within a pass. A move whose source
        // and target share a key finds itself among the sources and is never ready.
        for (const auto i : pending) (sources.contains(path_key(moves[i].second)) ? rest : ready).push_back(i);
        // Covers both endings: nothing pending any more, or a ring in which no target gets free.
        if (ready.empty()) break;
        for (const auto i : ready) out.push_back(moves[i]);
        pending = rest;
    }
    left = pending.size();
    if (!pending.empty()) return std::nullopt;
    return out;
}

TEST(MoveOrder, ChainsRingsAndTheLiteralRule) {
    EXPECT_TRUE(order_moves({}).empty());
    const std::vector<Move> chain = {{"/a", "/b"}, {"/b", "/c"}, {"/c", "/d"}};
    EXPECT_EQ(order_moves(chain), (std::vector<Move>{{"/c", "/d"}, {"/b", "/c"}, {"/a", "/b"}}));
    struct Refused {
        std::vector<Move> moves;
        // Counts moves waiting on a ring as well as the ring itself: /x to /a in front of the pair
        // /a, /b gives 3, whereas the unrelated /c to /d is placed and leaves 2.
        std::size_t left;
    };
    const Refused refused[] = {
        {{{"/a", "/b"}, {"/b", "/a"}}, 2},
        {{{"/a", "/b"}, {"/b", "/c"}, {"/c", "/a"}}, 3},
        {{{"/a", "/b"}, {"/b", "/a"}, {"/c", "/d"}}, 2},
        {{{"/x", "/a"}, {"/a", "/b"}, {"/b", "/a"}}, 3},
        {{{"/m/Song.flac", "/m/song.flac"}}, 1},
        {{{"/m/x", "/m/Élan.flac"}, {"/m/élan.flac", "/m/y"}, {"/m/y", "/m/x"}}, 3},
    };
    for (const auto& r : refused) {
        try {
            order_moves(r.moves);
            // Reached only if order_moves returns instead of throwing.
            ADD_FAILURE() << "ordered a ring";
        } catch (const CircularMoves& e) {
            EXPECT_EQ(e.remaining(), r.left);
            EXPECT_EQ(std::string(e.what()), std::to_string(r.left) +
                                                 " fichiers forment une permutation circulaire. Renommez-les en deux fois.");
        }
    }
    // Letters beyond A-Z fold too; the texts come back as given.
    EXPECT_EQ(order_moves({{"/m/x", "/m/Élan.flac"}, {"/m/élan.flac", "/m/y"}}),
              (std::vector<Move>{{"/m/élan.flac", "/m/y"}, {"/m/x", "/m/Élan.flac"}}));

    // The fixed seed gives the same number sequence on each run, so a failing round can be
    // replayed.
    std::mt19937 random(1234);
    for (int round = 0; round < 400; ++round) {
        // Between 2 and 13 names for 1 to 12 moves: few enough that chains, rings and repeated
        // sources or targets turn up often.
        const int files = 2 + static_cast<int>(random() % 12);
        const int count = 1 + static_cast<int>(random() % 12);
        std::vector<Move> moves;
        for (int i = 0; i < count; ++i) {
            const auto name = [&] {
                const int n = static_cast<int>(random() % files);
                // The random capital makes some names equal only after case folding.
                return std::string(random() % 2 ? "/F" : "/f") + std::to_string(n);
            };
            moves.emplace_back(name(), name());
        }
        std::size_t left = 0;
        const auto expected = literal_order(moves, left);
        if (expected) {
            // Demands the same sequence as the reference, not merely some workable order.
            EXPECT_EQ(order_moves(moves), *expected) << round;
        } else {
            try {
                order_moves(moves);
                ADD_FAILURE() << round;
            } catch (const CircularMoves& e) {
                EXPECT_EQ(e.remaining(), left) << round;
            }
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::tag_pattern
