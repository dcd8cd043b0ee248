// The library audit on small hand-made catalogues: per-file gaps, album
// coherence, numbering, duplicates, and the report's shape.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/tag_audit/audit.hpp"

namespace tavrelo::core::tag_audit {
namespace {

// Builds a row with no gap of its own: FLAC, a cover, a year and a track number. A test then
// spoils only what it wants reported. Without a disc argument the disc stays absent.
AuditRow row(std::string path, std::string title, std::string artist, std::string album, std::string year = "2000",
             std::optional<std::uint32_t> track = 1, std::optional<std::uint32_t> disc = {}) {
    AuditRow r;
    r.path = std::move(path);
    r.extension = "flac";
    r.title = std::move(title);
    r.artist = std::move(artist);
    r.album = std::move(album);
    r.year = std::move(year);
    r.track_number = track;
    r.disc_number = disc;
    r.has_cover = true;
    r.duration = 100;
    return r;
}

// Indexes the groups by kind for direct lookup. The map sorts by name and so loses the report's
// order, which is why the order check reads report.groups itself.
std::map<std::string, entity::AuditIssue> by_kind(const AuditReport& report) {
    std::map<std::string, entity::AuditIssue> out;
    for (const auto& g : report.groups) out[g.kind] = g;
    return out;
}

// An absent kind gives an empty list, so a test can state that nothing was reported without a
// failing lookup.
std::vector<std::string> paths(const std::map<std::string, entity::AuditIssue>& g, const std::string& kind) {
    const auto it = g.find(kind);
    return it == g.end() ? std::vector<std::string>{} : it->second.paths;
}

// One or two rows per gap, with the other fields filled, so each expected list names exactly the
// spoiled files.
TEST(LibraryAudit, PerFileChecks) {
    std::vector<AuditRow> rows;
    rows.push_back(row("/m/a/empty.flac", "", "X", "Al"));
    // The title holds only ordinary spaces and an ideographic space, and counts as missing just
    // like the empty one.
    rows.push_back(row("/m/a/spaces.flac", " \u3000 ", "X", "Al", "", {}, {}));
    rows.back().has_cover = false;
    // Track 0 is a number that is present: this file does not appear under missing_track_number.
    // Its artist, a single space, does count as missing.
    auto mp3 = row("/m/b/one.MP3", "One", " ", "", "2000", 0);
    mp3.extension = "mp3";
    rows.push_back(mp3);
    // These four share an artist and an album, so each gets its own title and track number.
    // Otherwise duplicate groups would join the report and break the exact list of kinds below.
    std::uint32_t track = 0;
    for (const char* ext : {"m4a", "ogg", "wav", ""}) {
        auto r = row(std::string("/m/c/x.") + ext, std::string("T") + ext, "Y", "Other", "2000", ++track);
        r.extension = ext;
        rows.push_back(r);
    }
    const auto report = audit_rows(rows);
    EXPECT_EQ(report.scanned, rows.size());
    const auto g = by_kind(report);
    EXPECT_EQ(paths(g, "missing_title"), (std::vector<std::string>{"/m/a/empty.flac", "/m/a/spaces.flac"}));
    EXPECT_EQ(g.at("missing_title").samples, (std::vector<std::string>{"empty.flac", "spaces.flac"}));
    EXPECT_EQ(g.at("missing_title").severity, "essential");
    EXPECT_EQ(paths(g, "missing_artist"), std::vector<std::string>{"/m/b/one.MP3"});
    EXPECT_EQ(paths(g, "missing_album"), std::vector<std::string>{"/m/b/one.MP3"});
    EXPECT_EQ(paths(g, "missing_year"), std::vector<std::string>{"/m/a/spaces.flac"});
    EXPECT_EQ(paths(g, "missing_track_number"), std::vector<std::string>{"/m/a/spaces.flac"});
    EXPECT_EQ(paths(g, "missing_cover"), std::vector<std::string>{"/m/a/spaces.flac"});
    // A file without any extension is refused too. Paths keep the order of the rows.
    EXPECT_EQ(paths(g, "not_writable"), (std::vector<std::string>{"/m/c/x.m4a", "/m/c/x.ogg", "/m/c/x.wav", "/m/c/x."}));
    // Samples stop at three while the count covers all four files.
    EXPECT_EQ(g.at("not_writable").samples.size(), 3u);
    EXPECT_EQ(g.at("not_writable").count, 4u);
    EXPECT_EQ(g.at("not_writable").severity, "blocked");

    // Report order follows the kinds' table.
    std::vector<std::string> order;
    for (const auto& issue : report.groups) order.push_back(issue.kind);
    // Comparing the entire list also proves that no further kind was reported for these rows.
    EXPECT_EQ(order, (std::vector<std::string>{"missing_title", "missing_artist", "missing_album", "missing_year",
                                               "missing_track_number", "missing_cover", "not_writable"}));
    EXPECT_TRUE(audit_rows({}).groups.empty());
}

TEST(LibraryAudit, AlbumCoherenceAndNumbering) {
    // Rows are addressed by position further down: indexes 4 to 7 are /c/1 to /c/4. A row inserted
    // before them means adjusting those indexes.
    const std::vector<AuditRow> rows = {
        // Years: «1999» and « 1999 » agree; «2000» does not.
        row("/y/1", "A", "P", "Years", "1999", 1), row("/y/2", "B", "P", "Years", " 1999 ", 2),
        row("/y/3", "C", "P", "years!", "2000", 3), row("/y/4", "D", "P", "Years", "", 4),
        // No album artist and two artists: an undeclared compilation; the
        // files tagged Various Artists form a group of their own.
        row("/c/1", "E", "Ann", "Mix", "2000", 1), row("/c/2", "F", "Bob", "Mix", "2000", 2),
        row("/c/3", "G", "Cid", "Mix", "2000", 1), row("/c/4", "H", "Dan", "Mix", "2000", 2),
        // Disc 1 numbered 1, 1, 2 (files without a disc count as disc 1);
        // disc 2 numbered 1, 2, 4 has a gap; 1, 2, 3, 10 would not.
        row("/d/1", "I", "Q", "Discs", "2000", 1), row("/d/2", "J", "Q", "Discs", "2000", 1, 1),
        row("/d/3", "K", "Q", "Discs", "2000", 2, 1), row("/d/4", "L", "Q", "Discs", "2000", 1, 2),
        row("/d/5", "M", "Q", "Discs", "2000", 2, 2), row("/d/6", "N", "Q", "Discs", "2000", 4, 2),
        row("/g/1", "O", "R", "Sparse", "2000", 1), row("/g/2", "P", "R", "Sparse", "2000", 2),
        row("/g/3", "Q", "R", "Sparse", "2000", 3), row("/g/4", "R", "R", "Sparse", "2000", 10),
        row("/p/1", "S", "T", "?!", "1990", 1), row("/p/2", "U", "T", "?!", "1991", 1),
    };
    // Works on a copy, because the punctuation check at the end needs /c/3 and /c/4 without an
    // album artist again.
    auto tagged = rows;
    tagged[6].album_artist = "Various Artists";
    tagged[7].album_artist = "Various Artists";
    const auto g = by_kind(audit_rows(tagged));
    // The whole album is listed, not just the odd file: /y/4 has no year and is still included,
    // and "years!" falls into the same album as "Years". The two "?!" files disagree on the year
    // as well but are not reported, since nothing is left of that title once punctuation is
    // ignored.
    EXPECT_EQ(paths(g, "album_year_mismatch"), (std::vector<std::string>{"/y/1", "/y/2", "/y/3", "/y/4"}));
    // For album checks the samples hold the album title, where the per-file checks show file
    // names.
    EXPECT_EQ(g.at("album_year_mismatch").samples, std::vector<std::string>{"Years"});
    EXPECT_EQ(paths(g, "undeclared_compilation"), (std::vector<std::string>{"/c/1", "/c/2"}));
    // All files of disc 1 are listed, including /d/3, whose number 2 is unique. The Mix files
    // repeat 1 and 2 without being listed, because the tagged pair is a separate group.
    EXPECT_EQ(paths(g, "duplicate_track_number"), (std::vector<std::string>{"/d/1", "/d/2", "/d/3"}));
    // Disc 2 lacks only number 3. The jump from 3 to 10 in "Sparse" is not reported as a gap.
    EXPECT_EQ(paths(g, "track_number_gap"), (std::vector<std::string>{"/d/4", "/d/5", "/d/6"}));

    // An album artist made of punctuation alone keeps the group without
    // album artist but stops its compilation check.
    auto punctuated = rows;
    // All four Mix files are in one group here, so the mark on a single row is enough to silence
    // the check for the other three.
    punctuated[4].album_artist = "!!";
    EXPECT_TRUE(paths(by_kind(audit_rows(punctuated)), "undeclared_compilation").empty());
}

TEST(LibraryAudit, ProbableDuplicates) {
    // The album is left empty so that the shared default track number cannot matter; only title,
    // artist and duration vary.
    auto with = [](std::string path, std::string title, std::string artist, std::optional<double> duration) {
        auto r = row(std::move(path), std::move(title), std::move(artist), "");
        r.duration = duration;
        return r;
    };
    // Case and punctuation are ignored, so "song!" by "BAND" matches "Song" by "Band". "!!!"
    // leaves nothing to compare, and /9 and /10 are not paired despite equal durations.
    const std::vector<AuditRow> rows = {
        with("/1", "Song", "Band", 203.0),      with("/2", "song!", "BAND", 200.0),
        with("/3", "Song", "Band", 201.5),      with("/4", "Song", "Band", 300.0),
        with("/5", "Other", "Band", std::nullopt), with("/6", "Other", "Band", std::nullopt),
        with("/7", "Other", "Band", 0.5),       with("/8", "Solo", "Band", 10.0),
        with("/9", "!!!", "Band", 10.0),        with("/10", "!!!", "Band", 10.0),
    };
    // Durations split files with equal names: /4 at 300 seconds is too far from the rest, and /7
    // with a known 0.5 is not joined to /5 and /6, which have none. /1 and /2 lie 3 seconds apart
    // and meet only through /3 at 201.5. Inside a cluster the shortest file comes first.
    const auto g = by_kind(audit_rows(rows));
    // "Other" sorts before "Song"; the 200-201.5-203 chain is one cluster.
    EXPECT_EQ(paths(g, "duplicate"), (std::vector<std::string>{"/5", "/6", "/2", "/3", "/1"}));
    // Each cluster is represented by the title of its first file, hence "song!" from /2.
    EXPECT_EQ(g.at("duplicate").samples, (std::vector<std::string>{"Other", "song!"}));
}

}  // namespace
}  // namespace tavrelo::core::tag_audit
