#pragma once
// What the browsing, file-opening, cover-search and metadata-matching
// commands answer: the facts of an opened file, folder previews, pages of
// tracks, composer cards, tag-key and genre counts, the alphabet jump index,
// cover candidates, sidebar covers and album-match pairings. Each is built
// by its command and written once as JSON; none is read back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/describe/enum.hpp>

#include "entity/record/record.hpp"
#include "entity/tag_edit.hpp"
#include "entity/track_format.hpp"
#include "helper/string/text_hash.hpp"

namespace tavrelo::entity {

// The summary of a folder's content in a folder preview.
struct FolderPreview {
    std::vector<std::string> covers;
    std::uint32_t track_count = 0;
    std::uint32_t album_count = 0;
    std::optional<std::string> best_format;  // absent for an empty label or "Unknown"
    std::optional<std::uint32_t> best_bits;  // absent for 0
    std::optional<std::uint32_t> best_rate;  // absent for 0
};
BOOST_DESCRIBE_STRUCT(FolderPreview, (), (covers, track_count, album_count, best_format, best_bits, best_rate))
TAVRELO_RECORD(FolderPreview)

// One sub-folder or audio file of a folder preview.
struct FolderEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::string> extension;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> track_id;
    std::optional<FolderPreview> preview;
};
BOOST_DESCRIBE_STRUCT(FolderEntry, (),
                      (name, path, is_dir, size, extension, title, artist, duration, thumbnail_path, track_id,
                       preview))
TAVRELO_RECORD(FolderEntry)

// The catalogue's facts on one file of a folder listing, found by its path.
struct PathTrackRow {
    std::string path;
    std::optional<std::string> track_id;  // none for a file row without a track
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(PathTrackRow, (), (path, track_id, title, artist, duration, thumbnail_path))
TAVRELO_RECORD(PathTrackRow, .forms = kRow)

// A composer card. A composer is known by its name: there is no id, unlike
// the artist card.
struct ComposerSummary {
    std::string name;
    std::uint64_t total_albums = 0;
    std::uint64_t total_tracks = 0;
    double total_duration = 0.0;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> artist_id;  // the library artist of the same normalised name
};
BOOST_DESCRIBE_STRUCT(ComposerSummary, (),
                      (name, total_albums, total_tracks, total_duration, thumbnail_path, artist_id))
TAVRELO_RECORD(ComposerSummary)

// How many tracks of a library fill one tag key; a custom tag counts under
// "custom:" and its name.
struct TagKeyCount {
    std::string key;
    std::int64_t filled = 0;

    bool operator==(const TagKeyCount&) const = default;
};
BOOST_DESCRIBE_STRUCT(TagKeyCount, (), (key, filled))
TAVRELO_RECORD(TagKeyCount)

// A genre of the mix picker; its keys are French words.
struct MixGenre {
    std::string nom;
    std::int64_t titres = 0;
    std::int64_t artistes = 0;
};
BOOST_DESCRIBE_STRUCT(MixGenre, (), (nom, titres, artistes))
TAVRELO_RECORD(MixGenre)

// An entry of the alphabet jump bar: "A" to "Z" or "#", and the position in
// the sorted, filtered list of the first track under it.
struct LetterOffset {
    std::string letter;
    std::int64_t offset = 0;

    bool operator==(const LetterOffset&) const = default;
};
BOOST_DESCRIBE_STRUCT(LetterOffset, (), (letter, offset))
TAVRELO_RECORD(LetterOffset)

struct CoverCandidate {
    std::string title;
    std::string artist;
    std::string cover_small;
    std::string cover_xl;
};
BOOST_DESCRIBE_STRUCT(CoverCandidate, (), (title, artist, cover_small, cover_xl))
TAVRELO_RECORD(CoverCandidate)

// The covers of one sidebar entry ("playlist:" and the playlist id).
struct SidebarCover {
    std::string key;
    std::vector<std::string> covers;
};
BOOST_DESCRIBE_STRUCT(SidebarCover, (), (key, covers))
TAVRELO_RECORD(SidebarCover)

enum class MatchConfidence { Sure, Doubtful, Rejected };
BOOST_DESCRIBE_ENUM(MatchConfidence, Sure, Doubtful, Rejected)
TAVRELO_ENUM(MatchConfidence, .texts = "sure doubtful rejected")

// The pairing decided for one local track of a matched album.
struct AlbumMatch {
    std::uint64_t local_index = 0;
    std::optional<std::uint16_t> remote_key;  // absent when not paired
    float score = 0.0F;                       // 0 when not paired
    MatchConfidence confidence = MatchConfidence::Rejected;

    bool operator==(const AlbumMatch&) const = default;
};
BOOST_DESCRIBE_STRUCT(AlbumMatch, (), (local_index, remote_key, score, confidence))
TAVRELO_RECORD(AlbumMatch)

// ---- rules that build these lists ------------------------------------------

// Counts, over the tag documents of a library's tracks, how many tracks fill
// each key. A value is filled when it is a boolean, a number, a text that is
// not blank after trimming Unicode white space, or a non-empty list or
// object. "attached_images" is never reported. "custom_tags" is reported
// through its elements instead: each [name, value, ...] list of texts whose
// value is not blank counts for "custom:" + name. Keys met only with empty
// values are listed with 0. A track counts once per key.
class TagKeyCounter {
public:
    TagKeyCounter();
    ~TagKeyCounter();
    TagKeyCounter(TagKeyCounter&&) noexcept;
    TagKeyCounter& operator=(TagKeyCounter&&) noexcept;

    // One track's tag document; text that is not a JSON object adds nothing.
    void add(std::string_view tags_json);
    // By count, largest first, then by key in byte order.
    std::vector<TagKeyCount> counts() const;

private:
    // The key's position in counts_, added with 0 when new.
    std::size_t slot(std::string_view key);

    // Looked up by the key's text in place: a library has tens of keys and
    // hundreds of thousands of documents.
    using KeyHash = helper::string::TextHash;
    std::vector<TagKeyCount> counts_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;  // key → position in counts_
    // Per key, the last document that named it and whether that one filled it.
    std::vector<std::uint64_t> document_of_;
    std::vector<bool> filled_in_document_;
    std::vector<std::size_t> touched_;
    std::uint64_t document_ = 0;
    // The document reader, kept between documents so its buffers are reused.
    struct Scanner;
    std::unique_ptr<Scanner> scanner_;
};

// How many tracks of the sorted list begin with one character: its first
// character as text (possibly empty, for an empty title) and its count.
struct FirstCharacterCount {
    std::string character;
    std::int64_t count = 0;
};

// The jump bar of a sorted list from its per-first-character counts, in list
// order: an ASCII letter is upper-cased, anything else (an empty title too)
// becomes "#"; a letter is listed at its first appearance only, with the
// number of tracks before it; later counts of the same letter only move the
// running total.
std::vector<LetterOffset> build_letter_offsets(const std::vector<FirstCharacterCount>& counts);

// One candidate pairing of a local track with a release track.
struct MatchCandidate {
    std::uint64_t local_index = 0;  // as the request numbered the local track
    std::uint16_t remote_key = 0;   // the release track's key
    float score = 0.0F;
};

inline constexpr float kMatchAcceptScore = 0.55F;
inline constexpr float kMatchSureScore = 0.85F;

// The pairing of a metadata match: candidates by descending score (equal
// scores keep their order), each accepted at kMatchAcceptScore or above when
// neither of its tracks is paired yet; then one entry per local track in
// `local_indices` order — "sure" from kMatchSureScore, else "doubtful", and
// "rejected" with no key and score 0 for a track left unpaired.
std::vector<AlbumMatch> pair_album_matches(const std::vector<std::uint64_t>& local_indices,
                                           std::vector<MatchCandidate> candidates);

}  // namespace tavrelo::entity
