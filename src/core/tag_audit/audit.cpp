/*
 * Sorts a library's rows into groups of issues by three passes: checks on each file alone, checks
 * on each album and its discs, and a search for repeated recordings. The passes share one Groups
 * object, which collects paths and sample labels by kind, and audit_rows turns its filled entries
 * into the report at the end. Albums and duplicates are grouped in hash maps by folded text and
 * then visited in key order, so equal input gives an equal report. The maps hold pointers into the
 * caller's rows, which must stay in place until the audit returns.
 */
#include "core/tag_audit/audit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "helper/string/search_key.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::tag_audit {

namespace str = helper::string;

namespace {

// The values index both kKinds and Groups::issues, and their order is the order of the report. A
// new kind goes before kKindCount, with its row at the same position in kKinds.
enum Kind : std::size_t {
    kMissingTitle,
    kMissingArtist,
    kMissingAlbum,
    kMissingYear,
    kMissingTrackNumber,
    kMissingCover,
    kNotWritable,
    kAlbumYearMismatch,
    kUndeclaredCompilation,
    kDuplicateTrackNumber,
    kTrackNumberGap,
    kDuplicate,
    kKindCount
};

struct KindInfo {
    std::string_view kind;
    std::string_view severity;
};
constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {"missing_title", "essential"},
    {"missing_artist", "essential"},
    {"missing_album", "essential"},
    {"missing_year", "incomplete"},
    {"missing_track_number", "incomplete"},
    {"missing_cover", "incomplete"},
    {"not_writable", "blocked"},
    {"album_year_mismatch", "coherence"},
    {"undeclared_compilation", "coherence"},
    {"duplicate_track_number", "coherence"},
    {"track_number_gap", "coherence"},
    {"duplicate", "duplicate"},
}};

struct Groups {
    std::array<entity::AuditIssue, kKindCount> issues;

    // Every call adds a path, but a label is kept once and only among the first three different
    // ones. An album of 12 files with two years thus adds 12 paths and one sample.
    void add(Kind kind, const AuditRow& row, const std::string& label) {
        auto& issue = issues[kind];
        issue.paths.push_back(row.path);
        if (issue.samples.size() < 3 && std::find(issue.samples.begin(), issue.samples.end(), label) == issue.samples.end())
            issue.samples.push_back(label);
    }
};

// A file with a blank title is shown by its name, the part after the last slash of either sort; a
// path without one is shown whole.
std::string sample_label(const AuditRow& row) {
    const auto title = str::trim_white_space(row.title);
    if (!title.empty()) return std::string(title);
    const auto slash = row.path.find_last_of("/\\");
    return slash == std::string::npos ? row.path : row.path.substr(slash + 1);
}

bool blank(const std::string& text) { return str::trim_white_space(text).empty(); }

void per_file_checks(const AuditRow& row, Groups& g) {
    // The label is made once, and only for a file that has an issue.
    std::optional<std::string> label;
    const auto add = [&](Kind kind) {
        if (!label) label = sample_label(row);
        g.add(kind, row, *label);
    };
    if (blank(row.title)) add(kMissingTitle);
    if (blank(row.artist)) add(kMissingArtist);
    if (blank(row.album)) add(kMissingAlbum);
    if (blank(row.year)) add(kMissingYear);
    if (!row.track_number) add(kMissingTrackNumber);
    if (!row.has_cover) add(kMissingCover);
    const auto& e = row.extension;
    // The comparison is exact, so these names match only in lower case and without a dot.
    if (e != "mp3" && e != "flac" && e != "dsf" && e != "dff") add(kNotWritable);
}

// Both findings list the whole disc, not just the rows with the odd numbers, because the disc is
// what has to be looked at.
void check_disc(const std::vector<const AuditRow*>& disc, const std::string& label, Groups& g) {
    std::unordered_map<std::uint32_t, std::size_t> counts;
    bool all_numbered = true;
    for (const auto* row : disc) {
        if (row->track_number)
            ++counts[*row->track_number];
        else
            all_numbered = false;
    }
    if (std::any_of(counts.begin(), counts.end(), [](const auto& c) { return c.second >= 2; }))
        for (const auto* row : disc) g.add(kDuplicateTrackNumber, *row, label);
    // One file without a number could be the very one that seems missing, so gaps are looked for
    // only when all are numbered.
    if (!all_numbered || counts.empty()) return;
    const std::uint64_t distinct = counts.size();
    std::uint64_t largest = 0;
    for (const auto& [number, n] : counts) largest = std::max<std::uint64_t>(largest, number);
    // Numbers 1, 2, 4 make 3 distinct with a largest of 4, and 4 < 6, so a gap is reported.
    // Numbers 1 and 9 make 2 distinct, and 9 is not below 4: a few tracks kept from a long album
    // are no gap.
    if (distinct < largest && largest < 2 * distinct)
        for (const auto* row : disc) g.add(kTrackNumberGap, *row, label);
}

// `rows` must not be empty, as the first one gives the label; audit_rows creates a group only by
// adding a row to it.
void check_album(const std::vector<const AuditRow*>& rows, Groups& g) {
    const std::string label(str::trim_white_space(rows.front()->album));
    std::set<std::string_view> years;
    for (const auto* row : rows)
        if (const auto y = str::trim_white_space(row->year); !y.empty()) years.insert(y);
    // Years are compared as trimmed text, so "1999" and "1999-05-01" disagree. Blank years do not
    // count here.
    if (years.size() >= 2)
        for (const auto* row : rows) g.add(kAlbumYearMismatch, *row, label);

    // All rows are asked because an album artist that folds to an empty key shares a group with
    // the blank ones.
    const bool no_album_artist = std::all_of(rows.begin(), rows.end(), [](const AuditRow* r) { return blank(r->album_artist); });
    if (no_album_artist) {
        std::set<std::string> artists;
        for (const auto* row : rows)
            if (auto key = str::fold_to_search_key(row->artist); !key.empty()) artists.insert(std::move(key));
        if (artists.size() >= 2)
            for (const auto* row : rows) g.add(kUndeclaredCompilation, *row, label);
    }

    // A file without a disc number counts as disc 1, so it is checked together with those marked
    // 1.
    std::map<std::uint32_t, std::vector<const AuditRow*>> discs;
    for (const auto* row : rows) discs[row->disc_number.value_or(1)].push_back(row);
    for (const auto& [number, disc] : discs) check_disc(disc, label, g);
}

void find_duplicates(const std::vector<AuditRow>& rows, Groups& g) {
    std::unordered_map<std::string, std::vector<const AuditRow*>> groups;
    for (const auto& row : rows) {
        const auto title = str::fold_to_search_key(row.title);
        if (title.empty()) continue;
        const auto artist = str::fold_to_search_key(row.artist);
        if (artist.empty()) continue;
        // The separator keeps the two parts apart: without it "ab" with "c" and "a" with "bc"
        // would make the same key. Rows with an empty part were skipped above, or all untitled
        // files of an artist would pass for one recording.
        groups[artist + '\x01' + title].push_back(&row);
    }
    std::vector<const std::pair<const std::string, std::vector<const AuditRow*>>*> ordered;
    for (const auto& entry : groups)
        if (entry.second.size() >= 2) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : ordered) {
        auto sorted = entry->second;
        // Rows of unknown duration sort as 0.0, ahead of any positive one, and equal durations
        // keep the order of the input.
        std::stable_sort(sorted.begin(), sorted.end(), [](const AuditRow* a, const AuditRow* b) {
            return a->duration.value_or(0.0) < b->duration.value_or(0.0);
        });
        std::vector<const AuditRow*> cluster;
        const auto close_cluster = [&] {
            if (cluster.size() >= 2) {
                const std::string label = sample_label(*cluster.front());
                for (const auto* row : cluster) g.add(kDuplicate, *row, label);
            }
            cluster.clear();
        };
        for (const auto* row : sorted) {
            if (!cluster.empty()) {
                const auto* last = cluster.back();
                // Each row is compared with the last one of the cluster, not the first, so
                // closeness chains: 200, 201.5 and 203 seconds form one cluster, and 206 starts
                // another. An unknown duration joins only another unknown one.
                const bool joins = (!last->duration && !row->duration) ||
                                   (last->duration && row->duration && std::abs(*last->duration - *row->duration) <= 2.0);
                if (!joins) close_cluster();
            }
            cluster.push_back(row);
        }
        // The last cluster has no following row to close it. A cluster of one is dropped without a
        // report.
        close_cluster();
    }
}

}  // namespace

AuditReport audit_rows(const std::vector<AuditRow>& rows) {
    Groups g;
    std::unordered_map<std::string, std::vector<const AuditRow*>> albums;
    for (const auto& row : rows) {
        per_file_checks(row, g);
        auto album = str::fold_to_search_key(row.album);
        if (album.empty()) continue;
        std::string artist = blank(row.album_artist) ? std::string{} : str::fold_to_search_key(row.album_artist);
        // The track artist is left out of the key: files by different artists must meet in one
        // group for check_album to notice an undeclared compilation.
        albums[artist + '\x01' + album].push_back(&row);
    }
    std::vector<const std::pair<const std::string, std::vector<const AuditRow*>>*> ordered;
    ordered.reserve(albums.size());
    for (const auto& entry : albums) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : ordered) check_album(entry->second, g);
    find_duplicates(rows, g);

    AuditReport report;
    report.scanned = rows.size();
    for (std::size_t k = 0; k < kKindCount; ++k) {
        auto& issue = g.issues[k];
        if (issue.paths.empty()) continue;
        issue.kind = std::string(kKinds[k].kind);
        issue.severity = std::string(kKinds[k].severity);
        // The count has to be taken before the issue is moved into the report. It counts files,
        // not albums or clusters.
        issue.count = issue.paths.size();
        report.groups.push_back(std::move(issue));
    }
    return report;
}

}  // namespace tavrelo::core::tag_audit
