// Every container against independent readers: the tags that mutagen and
// metaflac read back, the audio that ffmpeg decodes, and whether the file
// was written in place (same inode, same length) or replaced.

#include <gtest/gtest.h>

#include <fstream>

#include "core/audio_metadata/injector/injector.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace inj = tavrelo::core::audio_metadata::injector;
namespace entity = tavrelo::entity;
namespace fs = std::filesystem;
using namespace tavrelo::test;

namespace {

// Turns the outcome into text, so that a test can compare a refusal word for word. Preparing the
// edit is inside the try as well, so an InjectError from either step is reported alike; another
// type of exception passes through and fails the test.
std::string write_error(const fs::path& file, const entity::TagEditPayload& payload) {
    try {
        inj::inject_tags(file.string(), inj::prepare_tag_edit(payload));
    } catch (const inj::InjectError& e) {
        return e.what();
    }
    return "ok";
}

// in_place describes the file alone: a refused write leaves inode and length as they were and sets
// it too. error tells whether the tags were written.
struct Written {
    bool in_place = false;
    std::string error;
};

// Writes `payload` and tells how: in place when the inode and the length
// stayed.
Written write(const fs::path& file, const entity::TagEditPayload& payload) {
    // Both values must be read before the write. A file replaced by a new one shows another inode,
    // and one that grew shows another length.
    const auto inode = inode_of(file);
    const auto size = fs::file_size(file);
    Written w;
    w.error = write_error(file, payload);
    w.in_place = inode_of(file) == inode && fs::file_size(file) == size;
    return w;
}

entity::TagEditPayload full_edit(const fs::path& cover) {
    entity::TagEditPayload p;
    // The euro sign (E2 82 AC) is outside Latin-1, so an ID3 writer has to choose a Unicode
    // encoding for this title.
    p.title = "Titre \xE2\x82\xAC";
    p.artist = "Artiste";
    p.album = "Album";
    p.album_artist = "Divers";
    p.year = "2021";
    p.genre = "Jazz";
    p.comment = "Note";
    p.composer = "Compositeur";
    p.track_number = "3";
    p.total_tracks = "12";
    p.disc_number = "1";
    p.total_discs = "2";
    // The 3 is the picture type, which the MP3 and FLAC readers give back in "image/png:3:".
    p.cover = entity::ImageSlotPayload{{}, cover.string(), 3, std::nullopt};
    return p;
}

// Fields left unset are not touched in the file: after a title edit the MP3 test still finds the
// artist and year of the full edit.
entity::TagEditPayload title_edit(const std::string& title) {
    entity::TagEditPayload p;
    p.title = title;
    return p;
}

class TagContainers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(make_picture(dir / "cover.png", 64, 64)); }
    std::string cover_md5() {
        // md5sum prints the 32 hex digits first and the file name after them.
        return run_process({"md5sum", (dir / "cover.png").string()}).out.substr(0, 32);
    }
    TempDir dir;
};

TEST(Id3v2Dates, Id3v23SplitsYearDayMonthAndTimeAnd24KeepsTdrc) {
    TempDir dir;
    // mutagen reads a 2.3 tag's TYER, TDAT and TIME back as one TDRC, and
    // drops a TYER that is not four digits.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"3", "2019-05-04T10:30", "2019-05-04 10:30:00"},
        {"3", "2019-05-04", "2019-05-04"},
        {"3", "2019", "2019"},
        {"4", "2019-05-04", "2019-05-04"},
    };
    int n = 0;
    for (const auto& [version, typed, read] : cases) {
        // The counter gives each case its own file, date0.mp3 onwards, so no case starts from tags
        // that another one wrote.
        const auto file = dir / ("date" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-id3v2_version", version}));
        entity::TagEditPayload p;
        p.year = typed;
        ASSERT_EQ(write_error(file, p), "ok") << typed;
        const auto view = mutagen_view(file);
        EXPECT_EQ(mutagen_tag(view, "TDRC"), read) << version << " " << typed;
        // The edit keeps the tag version the file came with.
        EXPECT_EQ(view.at("version").as_string(), version == "3" ? "2.3.0" : "2.4.0");
    }
    // The raw frames of the 2.3 tag.
    const auto file = dir / "raw.mp3";
    ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-id3v2_version", "3"}));
    entity::TagEditPayload p;
    p.year = "2019-05-04T10:30";
    ASSERT_EQ(write_error(file, p), "ok");
    // translate=False stops mutagen from merging the 2.3 date frames into TDRC, so the script
    // prints the frames as stored. TDAT is day then month: 2019-05-04T10:30 splits into 2019, 0405
    // and 1030.
    const auto raw = run_process({"/usr/bin/python3", "-c",
                                  "import sys\nfrom mutagen.id3 import ID3\n"
                                  "t = ID3(sys.argv[1], translate=False)\n"
                                  "print(' '.join(f'{k}={t[k].text[0]}' for k in ('TYER', 'TDAT', 'TIME')))",
                                  file.string()});
    EXPECT_EQ(raw.out, "TYER=2019 TDAT=0405 TIME=1030\n") << raw.err;
    // The text contains a year but doesn't start with one. The edit is refused with the typed
    // value quoted, rather than a year being picked out of it.
    p.year = "vers 1990";
    EXPECT_EQ(write_error(file, p), std::string(inj::kImpossiblePrefix) +
                                        "année « vers 1990 » : un tag ID3v2.3 n'enregistre qu'une année de quatre "
                                        "chiffres (AAAA ou AAAA-MM-JJ)");
}

TEST_F(TagContainers, Mp3KeepsVersionAudioAndMirrorsId3v1) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string version;
    };
    // The cases cover an existing 2.3 tag, an existing 2.4 tag, no ID3v2 tag at all, where the
    // writer creates a 2.3 one, and a 2.3 tag with an ID3v1 trailer.
    const Case cases[] = {
        {"v3.mp3", {"-id3v2_version", "3", "-metadata", "title=Old", "-metadata", "TPE3=Keep me"}, "2.3.0"},
        {"v4.mp3", {"-id3v2_version", "4", "-metadata", "title=Old", "-metadata", "TPE3=Keep me"}, "2.4.0"},
        {"none.mp3", {"-id3v2_version", "0"}, "2.3.0"},
        {"v1.mp3", {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Old"}, "2.3.0"},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        std::vector<std::string> args{"-c:a", "libmp3lame", "-b:a", "64k"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(make_audio(file, args)) << c.name;
        // Taken before the first write and compared after both, so a change to the audio packets
        // by either one shows.
        const std::string audio = packet_md5(file);
        const bool had_v1 = c.name == "v1.mp3";

        EXPECT_EQ(write(file, full_edit(dir / "cover.png")).error, "ok") << c.name;
        auto view = mutagen_view(file);
        EXPECT_EQ(view.at("version").as_string(), c.version) << c.name;
        EXPECT_EQ(mutagen_tag(view, "TIT2"), "Titre \xE2\x82\xAC") << c.name;
        // Encoding 3 is UTF-8, which exists in 2.4 only; a 2.3 tag has to use 1, UTF-16 with a
        // byte order mark.
        EXPECT_EQ(mutagen_tag(view, "TIT2:enc"), c.version == "2.4.0" ? "3" : "1") << c.name;
        // mutagen shows a 2.3 TYER as TDRC; the raw frame id is checked by
        // the writer's own tests.
        EXPECT_EQ(mutagen_tag(view, "TDRC"), "2021") << c.name;
        EXPECT_EQ(mutagen_tag(view, "TRCK"), "3/12");
        EXPECT_EQ(mutagen_tag(view, "TPOS"), "1/2");
        EXPECT_EQ(mutagen_tag(view, "TPE2"), "Divers");
        EXPECT_EQ(mutagen_tag(view, "COMM"), "Note");
        // The other two cases were made without a TPE3 frame, so they have none to keep.
        if (c.name != "none.mp3" && c.name != "v1.mp3") {
            EXPECT_EQ(mutagen_tag(view, "TPE3"), "Keep me") << c.name;
        }
        ASSERT_EQ(view.at("pictures").as_array().size(), 1u);
        EXPECT_EQ(view.at("pictures").as_array()[0].as_string(), "image/png:3::" + cover_md5());
        EXPECT_EQ(packet_md5(file), audio) << c.name;

        // The second, smaller edit fits the padding the rewrite left.
        LogCapture logs;
        const Written second = write(file, title_edit("Court"));
        EXPECT_TRUE(second.in_place) << c.name;
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TIT2"), "Court");
        // The capture started after the first write, so the last message belongs to the second
        // one.
        EXPECT_EQ(logs.messages("tavrelo_lib::core::audio_metadata::injector::mp3_container").back(),
                  "🏷  Tags MP3 réécrits sur place : " + file.string());
        EXPECT_EQ(packet_md5(file), audio) << c.name;
        // An ID3v1 tag is the last 128 bytes of the file: title at 3, artist at 33, year at 93. A
        // zero at 125 says that 126 holds the track number. The explicit count of 6 keeps the NUL
        // in the expected string, which shows that nothing of the longer old title is left after
        // "Court".
        if (had_v1) {
            const auto bytes = file_bytes(file);
            const std::string v1(bytes.end() - 128, bytes.end());
            EXPECT_EQ(v1.substr(0, 3), "TAG");
            EXPECT_EQ(v1.substr(3, 6), std::string("Court\0", 6));
            EXPECT_EQ(v1.substr(33, 7), "Artiste");
            EXPECT_EQ(v1.substr(93, 4), "2021");
            EXPECT_EQ(static_cast<int>(v1[125]), 0);
            EXPECT_EQ(static_cast<int>(v1[126]), 3);
        }
    }
}

TEST_F(TagContainers, Mp3WithANonSynchsafeTagSizeIsRefusedAndKeepsEveryFrame) {
    // FFmpeg takes a tag whose size bytes carry a high bit for no tag and
    // plays the file whole; a writer that masked the bits would trust a tag
    // of 8 KiB that is really the first frames of the audio.
    const auto file = dir / "damaged.mp3";
    ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "4", "-metadata", "title=Old"},
                           "sine=frequency=440:duration=3"));
    auto bytes = file_bytes(file);
    // Each size byte carries seven bits. With the high bit masked off, 80 00 40 00 would read as
    // 0x40 << 7 = 8192.
    const std::uint8_t damaged[] = {0x80, 0x00, 0x40, 0x00};
    // The size follows "ID3", two version bytes and one flag byte, hence offset 6.
    std::copy(std::begin(damaged), std::end(damaged), bytes.begin() + 6);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The reference is the damaged file as FFmpeg decodes it, and it must not be empty, or the
    // comparison at the end could match two failed decodes.
    const std::string pcm = decoded_md5(file);
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(write_error(file, title_edit("Nouveau")),
              std::string(inj::kMalformedPrefix) +
                  "l'en-tête ID3v2 porte une taille invalide (80 00 40 00) : un octet a son bit de poids fort à 1, la "
                  "taille n'est pas fiable ; fichier laissé intact");
    EXPECT_EQ(file_bytes(file), bytes);
    EXPECT_EQ(decoded_md5(file), pcm);
}

TEST_F(TagContainers, FlacInPlaceWithPaddingElseRewrittenWithRoom) {
    ASSERT_EQ(run_process({"sox", "-n", "-r", "44100", "-b", "16", (dir / "tone.wav").string(), "synth", "0.5", "sine", "440"}).exit_code, 0);
    // 8192 bytes of padding have room for the tags and the small cover, so the length stays. With
    // none, the file has to be written anew.
    for (const std::string padding : {"8192", "0"}) {
        const auto file = dir / ("p" + padding + ".flac");
        ASSERT_EQ(run_process({"flac", "-s", "-f", "--padding=" + padding, "-T", "TITLE=Old", "-T", "TRACKNUMBER=3/12",
                               "-T", "Album Artist=Old AA", "-T", "MOOD=calm", "-o", file.string(), (dir / "tone.wav").string()})
                      .exit_code,
                  0);
        // This is the checksum stored in STREAMINFO, which could survive even if frames were
        // damaged. The audio is therefore decoded and hashed separately as well.
        const std::string md5 = run_process({"metaflac", "--show-md5sum", file.string()}).out;
        const std::string audio = decoded_md5(file);
        entity::TagEditPayload p = full_edit(dir / "cover.png");
        // With the number unset and the total still 12, the edit has to split the existing "3/12"
        // by itself: TRACKNUMBER keeps 3 and the total goes to TRACKTOTAL.
        p.track_number.reset();
        const Written w = write(file, p);
        EXPECT_EQ(w.error, "ok");
        EXPECT_EQ(w.in_place, padding != "0") << padding;
        const auto tags = run_process({"metaflac", "--export-tags-to=-", file.string()}).out;
        // Fields that were not replaced come first, in their old order, and the edited ones
        // follow. "Album Artist" is gone because ALBUMARTIST takes its place; leaving both would
        // give readers two answers.
        EXPECT_EQ(tags, "MOOD=calm\nTRACKNUMBER=3\nTITLE=Titre \xE2\x82\xAC\nARTIST=Artiste\nALBUM=Album\n"
                        "ALBUMARTIST=Divers\nDATE=2021\nGENRE=Jazz\nCOMMENT=Note\nCOMPOSER=Compositeur\n"
                        "TRACKTOTAL=12\nDISCNUMBER=1\nDISCTOTAL=2\n")
            << padding;
        EXPECT_EQ(run_process({"metaflac", "--show-md5sum", file.string()}).out, md5);
        // flac -t decodes the whole file and checks it against the stored checksum.
        EXPECT_EQ(run_process({"flac", "-s", "-t", file.string()}).exit_code, 0);
        EXPECT_EQ(decoded_md5(file), audio);
        const auto view = mutagen_view(file);
        ASSERT_EQ(view.at("pictures").as_array().size(), 1u);
        EXPECT_EQ(view.at("pictures").as_array()[0].as_string(), "image/png:3::" + cover_md5() + ":64x64");
        // The rewrite left room: the next edit is written in place.
        EXPECT_TRUE(write(file, title_edit("Encore")).in_place);
        EXPECT_EQ(decoded_md5(file), audio);
    }
}

TEST_F(TagContainers, FlacRefusesBrokenFilesAndLeavesThemAlone) {
    ASSERT_TRUE(make_audio(dir / "ok.flac"));
    const auto good = file_bytes(dir / "ok.flac");
    auto variant = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return dir / name;
    };
    auto past_end = good;
    // Clearing the top bit makes it a non-last block of type 0. STREAMINFO is 34 bytes long, so
    // its length bytes become FF 00 22, the 16711714 in the expected message.
    past_end[4] = 0x00;  // STREAMINFO, not last
    past_end[5] = 0xFF;  // 16 MiB: past the end
    auto not_streaminfo = good;
    // The last-block flag is kept and only the type changes, from 0 to 2, so the length stays
    // valid and the type alone is wrong.
    not_streaminfo[4] = (not_streaminfo[4] & 0x80) | 0x02;
    // The last block's length grown by 16 bytes: still inside the file, its
    // end now lies among the audio frames.
    auto into_audio = good;
    // Starts after the "fLaC" marker and steps over each header and its data until the header with
    // the last-block flag.
    std::size_t last = 4;
    while (!(into_audio[last] & 0x80)) last += 4 + ((into_audio[last + 1] << 16) | (into_audio[last + 2] << 8) | into_audio[last + 3]);
    const std::uint32_t grown = ((into_audio[last + 1] << 16) | (into_audio[last + 2] << 8) | into_audio[last + 3]) + 16;
    into_audio[last + 1] = static_cast<std::uint8_t>(grown >> 16);
    into_audio[last + 2] = static_cast<std::uint8_t>(grown >> 8);
    into_audio[last + 3] = static_cast<std::uint8_t>(grown);
    // Where the audio would start if the grown length were believed, which the message quotes. A
    // last header at 42 with 100 bytes of data grows to 116 and gives 42 + 4 + 116 = 162.
    const std::size_t audio_at = last + 4 + grown;
    // The file cut to 6 bytes holds the marker and half of a block header, too little to read a
    // length from.
    const std::pair<fs::path, std::string> cases[] = {
        {variant("past.flac", past_end), "Fichier illisible ou mal formé : bloc FLAC de type 0 annonce 16711714 octets, au-delà de la fin du fichier"},
        {variant("first.flac", not_streaminfo), "Fichier illisible ou mal formé : le premier bloc FLAC n'est pas un STREAMINFO"},
        {variant("cut.flac", std::vector<std::uint8_t>(good.begin(), good.begin() + 6)), "Fichier illisible ou mal formé : bloc FLAC tronqué"},
        {variant("into.flac", into_audio),
         "Fichier illisible ou mal formé : les blocs de métadonnées FLAC ne finissent pas où commence l'audio (position " +
             std::to_string(audio_at) + ") : une longueur de bloc est fausse ; fichier laissé intact"},
    };
    for (const auto& [file, expected] : cases) {
        // Read before the attempt, to show that a refusal leaves the file byte for byte the same.
        const auto before = file_bytes(file);
        EXPECT_EQ(write_error(file, title_edit("x")), expected);
        EXPECT_EQ(file_bytes(file), before);
    }
}

TEST_F(TagContainers, Mp4InPlaceOrRewrittenWithShiftedChunkOffsets) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    // ffmpeg puts the index (moov) after the audio unless faststart moves it to the front. In
    // front, larger tags push the audio back and the chunk offsets must grow by the same amount.
    const Case cases[] = {
        {"last.m4a", {"-c:a", "aac", "-b:a", "64k", "-metadata", "title=Old", "-metadata", "genre=Old"}},
        {"first.m4a", {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", "-metadata", "title=Old"}},
        {"book.m4b", {"-c:a", "aac", "-b:a", "64k", "-f", "mp4", "-movflags", "+faststart"}},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        ASSERT_TRUE(make_audio(file, c.args)) << c.name;
        const std::string audio = decoded_md5(file);
        const Written w = write(file, full_edit(dir / "cover.png"));
        EXPECT_EQ(w.error, "ok") << c.name;
        const auto view = mutagen_view(file);
        EXPECT_EQ(mutagen_tag(view, "\xC2\xA9nam"), "Titre \xE2\x82\xAC") << c.name;
        EXPECT_EQ(mutagen_tag(view, "\xC2\xA9gen"), "Jazz");
        EXPECT_EQ(mutagen_tag(view, "aART"), "Divers");
        EXPECT_EQ(mutagen_tag(view, "\xC2\xA9wrt"), "Compositeur");
        EXPECT_EQ(mutagen_tag(view, "trkn"), "3/12");
        EXPECT_EQ(mutagen_tag(view, "disk"), "1/2");
        // gnre is the older numeric genre atom; beside the text genre it could contradict it.
        EXPECT_FALSE(view.at("tags").as_object().contains("gnre"));
        ASSERT_EQ(view.at("pictures").as_array().size(), 1u) << c.name;
        // 14 is the MP4 data type for PNG.
        EXPECT_EQ(view.at("pictures").as_array()[0].as_string(), "14:" + cover_md5());
        // Decoding follows the chunk offsets, so a wrong shift would change this hash or break the
        // decode.
        EXPECT_EQ(decoded_md5(file), audio) << c.name;
        EXPECT_TRUE(write(file, title_edit("Court")).in_place) << c.name;
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "\xC2\xA9nam"), "Court");
        EXPECT_EQ(decoded_md5(file), audio) << c.name;
    }
}

TEST_F(TagContainers, Mp4RefusesFragmentsAndBrokenAtoms) {
    const auto fragmented = dir / "frag.m4a";
    // These flags leave the moov without samples and put the audio in fragments, a layout the
    // writer refuses before it touches the file.
    ASSERT_TRUE(make_audio(fragmented, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}));
    const auto before = file_bytes(fragmented);
    EXPECT_EQ(write_error(fragmented, title_edit("x")), "Écriture de tags non prise en charge pour ce format : MP4 fragmenté");
    EXPECT_EQ(file_bytes(fragmented), before);

    ASSERT_TRUE(make_audio(dir / "ok.m4a", {"-c:a", "aac"}));
    auto bytes = file_bytes(dir / "ok.m4a");
    // The first atom (ftyp) claims 2^63 bytes through a 64-bit size.
    std::vector<std::uint8_t> huge(bytes.begin(), bytes.begin() + 4);
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, here 2^63. These 16
    // bytes replace the first 8 of the file, and the rest of ftyp follows unchanged.
    huge = {0, 0, 0, 1, 'f', 't', 'y', 'p', 0x80, 0, 0, 0, 0, 0, 0, 0};
    huge.insert(huge.end(), bytes.begin() + 8, bytes.end());
    std::ofstream(dir / "huge.m4a", std::ios::binary).write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));
    // rfind from position 0 can match only at the start, so this checks the beginning of the
    // message and leaves its ending open.
    EXPECT_EQ(write_error(dir / "huge.m4a", title_edit("x")).rfind("Fichier illisible ou mal formé : atome de 9223372036854775808 octets à la position 0", 0), 0u)
        << write_error(dir / "huge.m4a", title_edit("x"));

    // A sample size table that counts more entries than its atom holds:
    // FFmpeg still opens the file while its read runs into the end of the
    // file, and would not once a rewrite put the grown tags behind it.
    auto broken = bytes;
    const std::string text(broken.begin(), broken.end());
    const auto stsz = text.find("stsz");
    ASSERT_NE(stsz, std::string::npos);
    // From the type name, four bytes of name, four of version and flags and four of common sample
    // size come before the count: a name at 1000 puts the count at 1012.
    const std::size_t count_at = stsz + 12;
    const std::uint32_t count = (broken[count_at] << 24) | (broken[count_at + 1] << 16) | (broken[count_at + 2] << 8) | broken[count_at + 3];
    const std::uint32_t claimed = count + 256;
    for (int i = 0; i < 4; ++i) broken[count_at + i] = static_cast<std::uint8_t>(claimed >> (24 - 8 * i));
    std::ofstream(dir / "stsz.m4a", std::ios::binary).write(reinterpret_cast<const char*>(broken.data()), static_cast<std::streamsize>(broken.size()));
    // Makes sure the case is the intended one: a file that FFmpeg still opens, so that the refusal
    // has to come from the table check.
    ASSERT_EQ(run_process({"ffprobe", "-v", "quiet", (dir / "stsz.m4a").string()}).exit_code, 0);
    // 4000 characters make the tags grow well beyond what the file held.
    entity::TagEditPayload long_title = title_edit(std::string(4000, 'x'));
    EXPECT_EQ(write_error(dir / "stsz.m4a", long_title),
              "Fichier illisible ou mal formé : la table « stsz » annonce " + std::to_string(claimed) +
                  " entrées, son atome n'en contient que " + std::to_string(count) + " ; fichier laissé intact");
    EXPECT_EQ(file_bytes(dir / "stsz.m4a"), broken);
    // The refusal must leave a file that still opens, not just an error message.
    EXPECT_EQ(run_process({"ffprobe", "-v", "quiet", (dir / "stsz.m4a").string()}).exit_code, 0);
}

}  // namespace
