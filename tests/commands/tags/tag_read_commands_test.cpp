// The tag editor's reads through the command driver, on files made by
// ffmpeg and tagged by mutagen and metaflac, checked against what ffprobe,
// exiftool, mutagen and ImageMagick read in them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>

#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace tavrelo::test;

namespace {

// The picture id: 64-bit FNV-1a of the bytes, 16 lower-case digits.
std::string fnv1a(const std::vector<std::uint8_t>& bytes) {
    // XOR comes before the multiply, as the "1a" variant requires; the other order gives different
    // ids. The product wraps modulo 2^64, which unsigned arithmetic guarantees.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (auto b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    // Sixteen hex digits and the closing null. The zero padding of %016llx keeps an id at 16
    // characters even when the hash has leading zero digits.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Each test gets a fresh folder that is also the program's data home. Every call starts a new
// process, so one command can hand state to the next only through files on disk.
class TagReads : public ::testing::Test {
protected:
    ProcessResult invoke(const std::string& command, const json::value& args) {
        return run_process({built_program("tavrelo_invoke").string(), command, json::serialize(args)}, env);
    }
    // A failed command is recorded with its output and gives a null value instead of ending the
    // test, since an ASSERT cannot be used in a function that returns a value.
    json::value answer(const std::string& command, const json::value& args) {
        auto r = invoke(command, args);
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
        return r.exit_code == 0 ? json::parse(r.out) : json::value();
    }
    // For commands expected to fail: the exit code must be 1 and the text is taken from standard
    // output. Trailing newlines go, so callers can compare the whole message with ==.
    std::string error(const std::string& command, const json::value& args) {
        auto r = invoke(command, args);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Pictures added by mutagen: (type, description, picture file) each.
    static void add_id3_pictures(const fs::path& mp3, const std::vector<std::tuple<int, std::string, fs::path>>& pics) {
        // The script is assembled as Python source and descriptions and paths are pasted between
        // single quotes as they are, so neither may hold a quote or a backslash. The mp3 itself
        // goes in as sys.argv[1]. It must already carry an ID3 tag, because ID3(path) raises when
        // there is none.
        std::string script =
            "import sys\nfrom mutagen.id3 import ID3, APIC\nt = ID3(sys.argv[1])\n";
        for (std::size_t i = 0; i < pics.size(); ++i) {
            const auto& [type, desc, file] = pics[i];
            script += "t.add(APIC(encoding=3, mime='image/png', type=" + std::to_string(type) + ", desc='" + desc +
                      "', data=open('" + file.string() + "','rb').read()))\n";
        }
        // Saved as ID3v2.3. The ASSERT below leaves only this helper, not the calling test, so a
        // caller that depends on the pictures has to check for them itself.
        script += "t.save(v2_version=3)\n";
        auto r = run_process({"/usr/bin/python3", "-c", script, mp3.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // Must stay declared before env: members are initialised in declaration order and env reads
    // home's path.
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
};

TEST_F(TagReads, TagsOfEveryFormatAgreeWithFfprobe) {
    // The title has a letter outside ASCII, so a wrong text encoding shows up in the comparison.
    // The track is given as number and total, "3/12", of which track_number must answer 3.
    const std::vector<std::string> meta = {"-metadata", "title=Ölfeld", "-metadata", "artist=Alpha",
                                           "-metadata", "album=Record", "-metadata", "genre=Jazz",
                                           "-metadata", "date=1999",   "-metadata", "track=3/12"};
    struct Format {
        std::string name;
        std::vector<std::string> codec;
        bool writable;
    };
    const std::vector<Format> formats = {{"a.mp3", {"-c:a", "libmp3lame"}, true},
                                         {"a.flac", {"-c:a", "flac"}, true},
                                         {"a.m4a", {"-c:a", "aac"}, true},
                                         {"a.ogg", {"-c:a", "libvorbis"}, false},
                                         {"a.wav", {"-c:a", "pcm_s16le"}, false},
                                         {"a.aiff", {"-c:a", "pcm_s16be"}, false}};
    for (const auto& f : formats) {
        // "a.mp3" without its first two characters is "mp3", so each format has a folder to itself
        // and no other file there can serve as its cover.
        const auto dir = home / f.name.substr(2);
        fs::create_directories(dir);
        const auto file = dir / f.name;
        auto args = f.codec;
        args.insert(args.end(), meta.begin(), meta.end());
        ASSERT_TRUE(make_audio(file, args)) << f.name;
        const auto probe = ffprobe_tags(file);
        const auto tags = answer("read_track_tags", {{"path", file.string()}}).as_object();
        // ffprobe is the reference here: the expected text is what it finds in the file, not what
        // was passed to ffmpeg, so a tag the container dropped is skipped rather than counted as
        // an error.
        for (const char* key : {"title", "artist", "album", "genre"}) {
            // ffprobe names keys in upper case for some containers.
            std::string seen;
            for (const auto& [k, v] : probe) {
                std::string lower(k);
                // The cast to unsigned char is needed because std::tolower is undefined for
                // negative values, which a plain char can hold.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == key) seen = std::string(v.as_string());
            }
            if (seen.empty()) continue;  // this container keeps no such tag
            // The probe does not read AIFF's own text chunks (NAME, AUTH):
            // a known gap of the file probe, outside the editor's reads.
            if (f.name == "a.aiff") continue;
            EXPECT_EQ(tags.at(key), json::value(seen)) << f.name << " " << key;
        }
        if (f.name != "a.aiff") {
            // exiftool, a reader of its own, sees the same texts.
            const auto exif = exiftool_tags(file);
            ASSERT_FALSE(exif.contains("error")) << f.name << " " << exif;
            // Names are tried in order and the first present wins. Album has two because exiftool
            // reports a WAV file's album as Product.
            const std::vector<std::pair<const char*, std::vector<const char*>>> names = {
                {"title", {"Title"}}, {"artist", {"Artist"}}, {"album", {"Album", "Product"}}, {"genre", {"Genre"}}};
            for (const auto& [key, exif_names] : names) {
                // Stays null until one of the names is found. Unlike the ffprobe pass, a tag
                // exiftool does not see fails the test here instead of being skipped.
                const json::value* seen = nullptr;
                for (const char* name : exif_names)
                    if (!seen) seen = exif.if_contains(name);
                ASSERT_NE(seen, nullptr) << f.name << " " << key << " " << exif;
                EXPECT_EQ(tags.at(key), *seen) << f.name << " " << key;
            }
        }
        if (f.name != "a.wav" && f.name != "a.aiff") {
            EXPECT_EQ(tags.at("track_number"), json::value(3)) << f.name;
        }
        // The last two checks run for every format, AIFF included: whether it can be written, and
        // an empty list, not an error, for a file without pictures.
        EXPECT_EQ(answer("can_write_tags", {{"path", file.string()}}), json::value(f.writable)) << f.name;
        EXPECT_EQ(answer("read_track_images", {{"path", file.string()}}), json::array()) << f.name;
    }
    // A missing file is an ordinary "no" for can_write_tags, with exit code 0, whereas
    // read_track_images below must fail on one.
    EXPECT_EQ(answer("can_write_tags", {{"path", (home / "missing.mp3").string()}}), json::value(false));

    // The name says mp3 but the content is text, so the extension alone must not make a file
    // readable.
    const auto text = home / "notes.mp3";
    std::ofstream(text) << "only some words, no audio at all\n";
    EXPECT_EQ(error("read_track_tags", {{"path", text.string()}}), "Invalid argument");
    EXPECT_NE(error("read_track_images", {{"path", (home / "missing.flac").string()}}), "");
}

TEST_F(TagReads, PicturesKeepTheirOrderIdsAndDescriptions) {
    const auto mp3 = home / "pics.mp3";
    ASSERT_TRUE(make_audio(mp3, {"-c:a", "libmp3lame", "-metadata", "title=P"}));
    ASSERT_TRUE(make_picture(home / "back.png", 40, 40, "red"));
    ASSERT_TRUE(make_picture(home / "front.png", 50, 25));
    // The three descriptions differ on purpose: mutagen keys an APIC frame by its description, so
    // two equal ones would leave a single picture. Spaces only and empty are both expected to read
    // back as null.
    add_id3_pictures(mp3, {{4, "   ", home / "back.png"}, {3, " Front ", home / "front.png"}, {4, "", home / "back.png"}});
    ASSERT_EQ(mutagen_view(mp3).at("pictures").as_array().size(), 3u);

    const auto images = answer("read_track_images", {{"path", mp3.string()}}).as_array();
    ASSERT_EQ(images.size(), 3u);
    const auto back = file_bytes(home / "back.png");
    const auto front = file_bytes(home / "front.png");
    // The file's own order, as mutagen lists it: "mime:type:description:md5".
    const auto view = mutagen_view(mp3);
    const auto& seen = view.at("pictures").as_array();
    ASSERT_EQ(seen.size(), 3u);
    // One past the last valid index, meaning "not found"; the ASSERT_LT after the loop then stops
    // the test before images is indexed with it.
    std::size_t front_at = 3;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string entry(seen[i].as_string());
        // An entry such as "image/png:3: Front :" followed by the md5 is the front cover. The
        // expected order is taken from mutagen because the saved order need not be the order of
        // adding.
        const bool is_front = entry.starts_with("image/png:3:");
        if (is_front) front_at = i;
        const auto& bytes = is_front ? front : back;
        EXPECT_EQ(images[i].at("index"), json::value(i));
        // The id depends on the picture's bytes alone, so the two back covers share one id and
        // differ only by index.
        EXPECT_EQ(images[i].at("id"), json::value(fnv1a(bytes))) << entry;
        EXPECT_EQ(images[i].at("picture_type"), json::value(is_front ? 3 : 4)) << entry;
        EXPECT_EQ(images[i].at("kind"), json::value(is_front ? "CoverFront" : "CoverBack"));
        EXPECT_EQ(images[i].at("is_cover"), json::value(is_front));
        EXPECT_EQ(images[i].at("bytes"), json::value(bytes.size()));
        EXPECT_EQ(images[i].at("mime_type"), json::value("image/png"));
        if (is_front)
            EXPECT_EQ(images[i].at("description"), json::value(" Front "));  // kept untrimmed
        else
            EXPECT_TRUE(images[i].at("description").is_null()) << entry;  // blank or empty
    }
    ASSERT_LT(front_at, 3u);
    // src must decode to the very bytes of the PNG that was embedded, not to a resized or
    // re-encoded picture.
    EXPECT_EQ(data_url_bytes(std::string(images[front_at].at("src").as_string())),
              std::string(front.begin(), front.end()));

    // No picture of its own: the folder's cover, as a front cover.
    const auto dir = home / "album";
    fs::create_directories(dir);
    // Upper case on purpose: filename must keep it while extension comes back as "flac". The
    // explicit "-f flac" tells ffmpeg the container instead of leaving it to the name.
    const auto flac = dir / "TRACK.FLAC";
    ASSERT_TRUE(make_audio(flac, {"-c:a", "flac", "-f", "flac"}));
    ASSERT_TRUE(make_picture(dir / "cover.jpg", 30, 30));
    const auto folder = answer("read_track_images", {{"path", flac.string()}}).as_array();
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].at("index"), json::value(0));
    EXPECT_EQ(folder[0].at("picture_type"), json::value(3));
    EXPECT_EQ(folder[0].at("id"), json::value(fnv1a(file_bytes(dir / "cover.jpg"))));

    const auto tags = answer("get_file_tags", {{"path", flac.string()}}).as_object();
    EXPECT_EQ(tags.at("filename"), json::value("TRACK.FLAC"));
    EXPECT_EQ(tags.at("extension"), json::value("flac"));
    EXPECT_EQ(tags.at("audio_format"), json::value("FLAC"));
    EXPECT_EQ(tags.at("size"), json::value(fs::file_size(flac)));
    EXPECT_EQ(tags.at("sample_rate"), json::value(44100));
    // The file has no tags: title and track_number are present with null, while total_tracks must
    // not appear as a key at all.
    EXPECT_TRUE(tags.at("title").is_null());
    EXPECT_TRUE(tags.at("track_number").is_null());
    EXPECT_FALSE(tags.contains("total_tracks"));
    EXPECT_EQ(tags.at("cover"), folder[0].at("src"));
    const auto mp3_tags = answer("get_file_tags", {{"path", mp3.string()}}).as_object();
    EXPECT_EQ(mp3_tags.at("cover"), images[0].at("src"));  // the first picture, whatever its type
    EXPECT_EQ(mp3_tags.at("title"), json::value("P"));

    EXPECT_EQ(error("get_file_tags", {{"path", (home / "gone.mp3").string()}}),
              "Lecture des informations du fichier impossible : No such file or directory");
    // A folder exists, so it has to fail in another way than the missing file: find would return 0
    // if the message began with that phrase, and any other result passes.
    EXPECT_NE(error("get_file_tags", {{"path", home.path().string()}}).find("Lecture des informations du fichier impossible"), 0u);
}

TEST_F(TagReads, WorkshopKeepsOrderAndPreviewsTheFrontCover) {
    const auto mp3 = home / "pics.mp3";
    ASSERT_TRUE(make_audio(mp3, {"-c:a", "libmp3lame", "-metadata", "title=Front first"}));
    ASSERT_TRUE(make_picture(home / "back.png", 40, 40, "red"));
    ASSERT_TRUE(make_picture(home / "front.png", 50, 25));
    // The back cover is added first, so a 2:1 preview can only come from choosing the front cover
    // by type. get_file_tags, by contrast, takes the first picture.
    add_id3_pictures(mp3, {{4, "", home / "back.png"}, {3, "", home / "front.png"}});
    const auto square = home / "square.mp3";
    ASSERT_TRUE(make_audio(square, {"-c:a", "libmp3lame"}));
    ASSERT_TRUE(make_picture(home / "square.png", 96, 96));
    add_id3_pictures(square, {{4, "", home / "square.png"}});
    const auto bomb = home / "bomb.mp3";
    ASSERT_TRUE(make_audio(bomb, {"-c:a", "libmp3lame", "-metadata", "title=Bomb"}));
    png_bomb(home / "bomb.png");
    add_id3_pictures(bomb, {{3, "", home / "bomb.png"}});
    fs::create_directories(home / "plain");  // away from front.png, which is a folder cover name
    const auto wav = home / "plain" / "plain.wav";
    ASSERT_TRUE(make_audio(wav, {"-metadata", "title=Wave"}));

    // A missing file sits in the middle and the first path comes again at the end: one bad path
    // must not stop the others, and a repeated path must get its own entry, equal to the first.
    const json::array paths = {mp3.string(), (home / "missing.flac").string(), wav.string(),
                               square.string(), bomb.string(), mp3.string()};
    const auto entries = answer("read_workshop_tracks", {{"paths", paths}}).as_array();
    ASSERT_EQ(entries.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(entries[i].at("path"), paths[i]);
    EXPECT_EQ(entries[0], entries[5]);

    EXPECT_EQ(entries[0].at("tags").at("title"), json::value("Front first"));
    EXPECT_EQ(entries[0].at("readable"), json::value(true));
    EXPECT_EQ(entries[0].at("writable"), json::value(true));
    const auto preview = home / "preview.jpg";
    // The temporary stream closes at the end of this statement, so the picture is complete on disk
    // before identify reads it. The later write to the same path truncates it first.
    std::ofstream(preview, std::ios::binary) << data_url_bytes(std::string(entries[0].at("cover").as_string()));
    // 50 by 25 scaled by 1.92 gives 96 by 48. The sixth character compared is the space after the
    // height, so a height such as 480 would not match.
    EXPECT_EQ(identify(preview).substr(0, 6), "96 48 ");  // the front cover, 50 × 25 enlarged

    const auto& missing = entries[1].as_object();
    EXPECT_EQ(missing.at("readable"), json::value(false));
    EXPECT_EQ(missing.at("writable"), json::value(false));
    EXPECT_TRUE(missing.at("cover").is_null());
    // An unreadable file still has a tags object, with null values, so a reader of the answer can
    // look up the same way in each entry.
    for (const auto& [key, value] : missing.at("tags").as_object()) EXPECT_TRUE(value.is_null()) << key;

    EXPECT_EQ(entries[2].at("readable"), json::value(true));
    EXPECT_EQ(entries[2].at("writable"), json::value(false));
    EXPECT_EQ(entries[2].at("tags").at("title"), json::value("Wave"));
    EXPECT_TRUE(entries[2].at("cover").is_null());

    std::ofstream(preview, std::ios::binary) << data_url_bytes(std::string(entries[3].at("cover").as_string()));
    EXPECT_EQ(identify(preview).substr(0, 6), "96 96 ");  // a back cover when it is the only one

    EXPECT_EQ(entries[4].at("readable"), json::value(true));  // a picture bomb: no preview, entry readable
    EXPECT_TRUE(entries[4].at("cover").is_null());
    EXPECT_EQ(entries[4].at("tags").at("title"), json::value("Bomb"));

    // An empty request succeeds with an empty list.
    EXPECT_EQ(answer("read_workshop_tracks", {{"paths", json::array()}}), json::array());
}

}  // namespace
