#include "service/external_server/remote_track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "entity/record/record.hpp"
#include "helper/string/md5.hpp"

namespace ext = tavrelo::service::external_server;
using tavrelo::core::audio_metadata::AudioFormat;
using tavrelo::core::remote::RemoteSong;

namespace {

// The literal text, the xxh64 constant and the record values expected further down are all derived
// from these fields; changing one here means changing them too. The title holds a quote, a
// backslash and a tab, the artist a combining accent and a no-break space, so one song goes
// through several escapes at once.
RemoteSong full_song() {
    RemoteSong s;
    s.id = "s1";
    s.album_id = "al1";
    s.title = "Title \"q\" \\ \t";
    s.artist = "e\u0301\u00a0x";
    s.album = "Album";
    s.album_artist = "AA";
    s.year = -12;
    s.genre = "Jazz";
    s.track = 3;
    s.disc = 1;
    // The fraction matters: the fingerprint text keeps 215.533, the tag of the record holds 215
    // whole seconds, and the probe keeps the fraction as a float.
    s.duration = 215.533;
    s.bit_rate = 320;
    s.bit_depth = 16;
    s.sampling_rate = 44100;
    s.channels = 2;
    s.suffix = "flac";
    s.size = 1234;
    s.cover_art = "c1";
    // A rating and a star that differ from the None and false of the fingerprint text, so that
    // leaving them out can be seen.
    s.user_rating = 4.0;
    s.starred = true;
    // Both kinds of separator occur; the file name of the record is what follows the last one, "01
    // Song.flac", and not the title.
    s.server_path = "Music\\Artist/01 Song.flac";
    return s;
}

// The server number comes from the first segment and the song reference from the last one; the
// album segment between them is not returned.
TEST(RemoteTrack, PathsReadBack) {
    using R = std::optional<std::pair<std::int64_t, std::string>>;
    const std::pair<const char*, R> cases[] = {
        {"remote://7/_/abc", R({7, "abc"})},
        {"remote://-3/x/y", R({-3, "y"})},
        {"remote://+3/x/y", R({3, "y"})},
        {"remote://12", R({12, "12"})},
        {"remote://-9223372036854775808/a/b", R({std::numeric_limits<std::int64_t>::min(), "b"})},
        {"remote://7/x/", R()},
        {"remote://", R()},
        {"remote://abc/x/y", R()},
        {"remote://+/x/y", R()},
        {"remote://+-3/x/y", R()},
        {"remote://9223372036854775808/x/y", R()},
        {"file:///x/y", R()},
        {"remote:/", R()},
        // References are escaped: an id holding "/" or "%" reads back whole.
        {"remote://5/a%2Fb/c%2Fd%25e", R({5, "c/d%e"})},
        {"remote://5/_/x%2fy", R({5, "x/y"})},
        {"remote://5/_/100%", R({5, "100%"})},
        {"remote://5/_/a%41", R({5, "a%41"})},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ext::parse_remote_path(path), expected) << path;
    RemoteSong s;
    s.id = "i";
    // Without an album the middle segment is "_", so the path keeps its three segments.
    EXPECT_EQ(ext::remote_track_path(4, s), "remote://4/_/i");
    s.album_id = "a";
    EXPECT_EQ(ext::remote_track_path(4, s), "remote://4/a/i");
    s.album_id = "al/1";
    s.id = "Music/Artist/01%.flac";
    const std::string escaped = ext::remote_track_path(4, s);
    // The percent sign has to be escaped along with the slash: an id that really contains "%2F"
    // would otherwise read back with a slash in it.
    EXPECT_EQ(escaped, "remote://4/al%2F1/Music%2FArtist%2F01%25.flac");
    EXPECT_EQ(ext::parse_remote_path(escaped), R({4, "Music/Artist/01%.flac"}));
    // The DLNA references stored before keep their paths: the same escape.
    s.album_id.reset();
    s.id = "64$1/%2";
    // The dollar sign stays as it is. The slash becomes %2F and the percent sign %25, so "/%2"
    // ends as "%2F%252".
    EXPECT_EQ(ext::remote_track_path(4, s), "remote://4/_/64$1%2F%252");
}

// A stamp that moved with the rating or the star would make a track count as changed whenever a
// listener rates it, so both digests are taken from a description without them.
TEST(RemoteTrack, FingerprintsAreStableAndBlindToRatingAndFavourite) {
    const RemoteSong s = full_song();
    // The song has a rating of 4.0 and a star, yet the text says None and false: the two fields
    // stay in the layout with fixed values. Every space, quote and field name counts, since the
    // MD5 stamp digests exactly this text.
    EXPECT_EQ(ext::remote_track_fingerprint_text(s),
              "RemoteSong { id: \"s1\", album_id: Some(\"al1\"), title: \"Title \\\"q\\\" \\\\ \\t\", "
              "artist: Some(\"e\\u{301}\\u{a0}x\"), album: Some(\"Album\"), album_artist: Some(\"AA\"), year: Some(-12), "
              "genre: Some(\"Jazz\"), track: Some(3), disc: Some(1), duration: Some(215.533), bit_rate: Some(320), "
              "bit_depth: Some(16), sampling_rate: Some(44100), channels: Some(2), suffix: Some(\"flac\"), "
              "size: Some(1234), cover_art: Some(\"c1\"), user_rating: None, starred: false, "
              "server_path: Some(\"Music\\\\Artist/01 Song.flac\") }");
    // The stamp earlier versions stored, still compared with.
    const std::string earlier = ext::remote_track_md5_fingerprint(s);
    EXPECT_EQ(earlier, tavrelo::helper::string::md5_hex(ext::remote_track_fingerprint_text(s)));
    EXPECT_TRUE(ext::is_md5_fingerprint(earlier));
    // The stamp stored now: its value must not change from one version to
    // the next, or every track is compared as changed.
    const std::string print = ext::remote_track_fingerprint(s);
    // A literal is compared here, because a value computed by the same function would change along
    // with it.
    EXPECT_EQ(print, "xxh64:7a52d42e0bcd68e7");
    EXPECT_FALSE(ext::is_md5_fingerprint(print));

    RemoteSong rated = s;
    rated.user_rating = 1.0;
    // The star is inverted rather than set, so the copy differs from the song whatever full_song
    // holds.
    rated.starred = !s.starred;
    EXPECT_EQ(ext::remote_track_fingerprint(rated), print);
    EXPECT_EQ(ext::remote_track_md5_fingerprint(rated), earlier);

    // Each entry touches a single field, some by the smallest step: a last decimal, a trailing
    // space, a value that disappears. Both stamps must notice every one of them.
    const std::vector<std::function<void(RemoteSong&)>> changes = {
        [](RemoteSong& x) { x.cover_art = "c2"; },   [](RemoteSong& x) { x.server_path.reset(); },
        [](RemoteSong& x) { x.duration = 215.534; }, [](RemoteSong& x) { x.title += " "; },
        [](RemoteSong& x) { x.track = 4; },          [](RemoteSong& x) { x.album_id.reset(); },
    };
    for (const auto& change : changes) {
        // A new copy each time keeps the changes from adding up, so a failure points to one field.
        RemoteSong other = s;
        change(other);
        EXPECT_NE(ext::remote_track_fingerprint(other), print);
        EXPECT_NE(ext::remote_track_md5_fingerprint(other), earlier);
    }
    // Texts that meet end to end differently, and a field absent or empty,
    // are told apart.
    RemoteSong split = s, moved = s;
    // Artist and album follow each other in the description, and "ab" + "c" joins to the same
    // "abc" as "a" + "bc". The digest has to take in where a field ends as well as its letters.
    split.artist = "ab";
    split.album = "c";
    moved.artist = "a";
    moved.album = "bc";
    EXPECT_NE(ext::remote_track_fingerprint(split), ext::remote_track_fingerprint(moved));
    RemoteSong absent = s, empty = s;
    absent.genre.reset();
    empty.genre = "";
    EXPECT_NE(ext::remote_track_fingerprint(absent), ext::remote_track_fingerprint(empty));

    // The older stamp is recognised by shape alone: exactly 32 hexadecimal digits in either case.
    // The rows with 31 digits, 33 digits, a "g" or a plain ten-digit number are refused.
    for (const auto& [stored, md5] : std::initializer_list<std::pair<std::string_view, bool>>{
             {"0123456789abcdef0123456789abcdef", true},
             {"0123456789ABCDEF0123456789abcdef", true},
             {"0123456789abcdef0123456789abcde", false},
             {"0123456789abcdef0123456789abcdefa", false},
             {"0123456789abcdef0123456789abcdeg", false},
             {"1767225600", false},
             {"", false}})
        EXPECT_EQ(ext::is_md5_fingerprint(stored), md5) << stored;
}

// Letters beyond ASCII are written as they stand unless Unicode classes
// them as not printable or combining; the runs of plain ASCII around them
// are copied a block at a time.
TEST(RemoteTrack, FingerprintTextOfLettersAndEscapes) {
    // A byte that starts no complete UTF-8 sequence becomes U+FFFD and the byte after it is read
    // again, so "\xc3(" keeps its parenthesis. The long rows put the first escape after sixteen or
    // seventeen plain characters, where a copied block has to stop exactly.
    const std::pair<std::string, std::string> cases[] = {
        {"\u00c0\u00ff\u0100\u023f", "\u00c0\u00ff\u0100\u023f"},
        {"\u00bf\u0240\u00d7\u00f7", "\u00bf\u0240\u00d7\u00f7"},
        {"a\u00a0b\u00adc", "a\\u{a0}b\\u{ad}c"},
        {"e\u0301", "e\\u{301}"},
        {"\xc3(", "\xef\xbf\xbd("},
        {"x\xc3", "x\xef\xbf\xbd"},
        {"\xc8\xc0", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"abcdefghijklmnop\"qrstuvwxyz0123456789\\", "abcdefghijklmnop\\\"qrstuvwxyz0123456789\\\\"},
        {"abcdefghijklmnopq\x7f", "abcdefghijklmnopq\\u{7f}"},
        {"0123456789abcdef\x01\n", "0123456789abcdef\\u{1}\\n"},
        {"Chanson num\u00e9ro 12 (version longue) \u2014 \u65e5\u672c", "Chanson num\u00e9ro 12 (version longue) \u2014 \u65e5\u672c"},
    };
    for (const auto& [title, written] : cases) {
        RemoteSong s;
        s.title = title;
        const auto text = ext::remote_track_fingerprint_text(s);
        // The closing quote and the start of the next field belong to the search, so a title with
        // anything left over behind it does not match.
        EXPECT_NE(text.find("title: \"" + written + "\", artist"), std::string::npos) << text;
    }
}

// Shared out among threads or not, each song gets its own fingerprint in
// its own place.
TEST(RemoteTrack, FingerprintsOfAListKeepTheirOrder) {
    // An empty list, a short one, and 12293 songs, which is no multiple of 4096 and so cannot be
    // divided into even blocks of that size.
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{4096 * 3 + 5}}) {
        std::vector<RemoteSong> songs(count, full_song());
        // Distinct ids give distinct fingerprints; with equal songs a swapped result would go
        // unnoticed.
        for (std::size_t i = 0; i < count; ++i) songs[i].id = "s" + std::to_string(i);
        const auto prints = ext::remote_track_fingerprints(songs);
        // Fatal on purpose of the loop below, which indexes the result by the position of the
        // song.
        ASSERT_EQ(prints.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(prints[i], ext::remote_track_fingerprint(songs[i])) << i << " of " << count;
    }
}

// A duration is written with the fewest digits that read back as the same number. Whole values
// keep ".0", and 1e16 and 1.5e-5 take an exponent while 0.0001 does not. Another way of writing
// them would change the fingerprint of an unchanged song.
TEST(RemoteTrack, DurationsWrittenShortest) {
    const std::pair<double, const char*> cases[] = {
        {215.0, "215.0"}, {215.533, "215.533"}, {1e16, "1e16"}, {1.5e-5, "1.5e-5"},
        {0.0001, "0.0001"}, {0.0, "0.0"},       {-1.0, "-1.0"}, {123456789012345.6, "123456789012345.6"},
    };
    for (const auto& [value, text] : cases) {
        RemoteSong s;
        s.duration = value;
        const auto rendered = ext::remote_track_fingerprint_text(s);
        EXPECT_NE(rendered.find(std::string("duration: Some(") + text + ")"), std::string::npos) << rendered;
    }
}

TEST(RemoteTrack, IndexingRecordOfATrack) {
    const RemoteSong s = full_song();
    const auto r = ext::remote_track_to_scan_record("remote://4/al1/s1", s, std::string("/covers/c.jpg"));
    EXPECT_EQ(r.path, "remote://4/al1/s1");
    EXPECT_EQ(r.probe.path, "remote://4/al1/s1");
    EXPECT_EQ(r.filename, "01 Song.flac");
    EXPECT_EQ(r.extension, "flac");
    EXPECT_EQ(r.modified_at, ext::remote_track_fingerprint(s));
    EXPECT_EQ(r.thumbnail_path, "/covers/c.jpg");
    EXPECT_EQ(r.probe.audio_format, AudioFormat::FLAC);
    EXPECT_EQ(r.probe.tags.year, "-12");
    // Seconds are cut, not rounded; the 215.9 further down gives 215 as well.
    EXPECT_EQ(r.probe.tags.duration, 215u);
    EXPECT_FLOAT_EQ(r.probe.duration, 215.533F);
    EXPECT_EQ(r.probe.tags.rating, 4.0);
    EXPECT_EQ(r.probe.tags.track_number, 3);
    EXPECT_EQ(r.probe.bitrate, 320u);
    EXPECT_EQ(r.size, 1234);

    RemoteSong bare;
    bare.id = "x";
    bare.title = "Bare";
    // Negative numbers part ways in the record: the unsigned probe size and the tag duration stop
    // at 0, while the record size keeps -5 and the probe duration keeps -1.
    bare.size = -5;
    bare.duration = -1.0;
    const auto b = ext::remote_track_to_scan_record("remote://4/_/x", bare, std::nullopt);
    EXPECT_EQ(b.filename, "Bare");
    EXPECT_EQ(b.extension, "");
    EXPECT_EQ(b.probe.file_size, 0u);
    EXPECT_EQ(b.size, -5);
    EXPECT_EQ(b.probe.tags.duration, 0u);
    EXPECT_FLOAT_EQ(b.probe.duration, -1.0F);
    // With no channel count from the server the record assumes stereo; an absent bit rate becomes
    // 0.
    EXPECT_EQ(b.probe.channels, 2u);
    EXPECT_EQ(b.probe.bitrate, 0u);
    EXPECT_FALSE(b.probe.tags.year);
    // With no server path the file name is made from the title, and the suffix is added only when
    // there is one: "Bare" before, "Bare.flac" now.
    bare.suffix = "flac";
    // An absent duration leaves the tag empty, unlike the negative one above, which gave 0; the
    // probe has no empty state and holds 0.0.
    bare.duration.reset();
    const auto c = ext::remote_track_to_scan_record("p", bare, std::nullopt);
    EXPECT_EQ(c.filename, "Bare.flac");
    EXPECT_FALSE(c.probe.tags.duration);
    EXPECT_EQ(c.probe.duration, 0.0F);
    bare.duration = 215.9;
    EXPECT_EQ(ext::remote_track_to_scan_record("p", bare, std::nullopt).probe.tags.duration, 215u);
    // A fingerprint digested already is the one recorded.
    EXPECT_EQ(ext::remote_track_to_scan_record("p", bare, std::nullopt).modified_at, ext::remote_track_fingerprint(bare));
    EXPECT_EQ(ext::remote_track_to_scan_record("p", bare, std::nullopt, "given").modified_at, "given");
}

// A song handed over gives its tag texts to the record, which is the one a
// copy makes; what the synchronisation reads of it afterwards stays.
TEST(RemoteTrack, RecordOfASongHandedOver) {
    const RemoteSong s = full_song();
    const auto copied = ext::remote_track_to_scan_record("remote://4/al1/s1", s, std::string("/c.jpg"));
    // A copy is handed over, so that the song itself remains to compare with.
    RemoteSong given = s;
    const auto taken = ext::remote_track_to_scan_record("remote://4/al1/s1", std::move(given), std::string("/c.jpg"));
    // The JSON text compares the probe in one go, including fields the lines below do not name.
    EXPECT_EQ(tavrelo::entity::record::to_json_text(taken.probe), tavrelo::entity::record::to_json_text(copied.probe));
    EXPECT_EQ(taken.probe.tags.title, s.title);
    EXPECT_EQ(taken.probe.tags.artist, s.artist);
    EXPECT_EQ(std::tie(taken.path, taken.filename, taken.extension, taken.modified_at, taken.thumbnail_path, taken.size),
              std::tie(copied.path, copied.filename, copied.extension, copied.modified_at, copied.thumbnail_path,
                       copied.size));
    EXPECT_EQ(taken.modified_at, ext::remote_track_fingerprint(s));
    // Reading a moved-from song is deliberate here: only the fields compared in this check may be
    // relied on after the call. If the conversion started to move one of them out, callers that
    // read it later would find it altered.
    EXPECT_EQ(std::tie(given.id, given.album_id, given.cover_art, given.suffix, given.user_rating, given.starred),
              std::tie(s.id, s.album_id, s.cover_art, s.suffix, s.user_rating, s.starred));
    EXPECT_EQ(ext::remote_track_path(4, given), ext::remote_track_path(4, s));
}

// The match is case-sensitive, so "FLAC" is Unknown although "flac" is not. Several suffixes may
// lead to one format, as "opus" and "oga" do, and an absent suffix is Unknown rather than an
// error.
TEST(RemoteTrack, SuffixTableIsExact) {
    const std::pair<std::optional<std::string>, AudioFormat> cases[] = {
        {"mp3", AudioFormat::MP3},  {"flac", AudioFormat::FLAC}, {"opus", AudioFormat::OGG}, {"oga", AudioFormat::OGG},
        {"m4a", AudioFormat::AAC},  {"alac", AudioFormat::ALAC}, {"dsf", AudioFormat::DSF},  {"wav", AudioFormat::WAV},
        {"FLAC", AudioFormat::Unknown}, {"aiff", AudioFormat::Unknown}, {std::nullopt, AudioFormat::Unknown},
    };
    for (const auto& [suffix, format] : cases)
        EXPECT_EQ(ext::format_label_for_extension(suffix), format) << suffix.value_or("(none)");
}

}  // namespace
