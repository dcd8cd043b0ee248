/*
 * Creates real audio files with ffmpeg, tags them with mutagen or hand-built bytes, and compares
 * what probe_audio_file returns with what ffprobe, mutagen and exiftool read from the same files.
 * These programs run as child processes, so they must be installed. Within a test the order
 * matters: encode, then tag, then read, because the tags change the file size and the size feeds
 * the averaged bit rate. Other tests pin limits on memory and on repeated values, the handling of
 * misnamed files, the choice of pictures, and the errors for bad input.
 */
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_analyser/audio_analyser.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "helper/ffmpeg/comment_bound.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::audio_metadata {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Debian's mutagen belongs to this interpreter, whatever is first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

std::string run(const std::vector<std::string>& argv) {
    auto r = run_process(argv);
    // A failed command is recorded but does not stop the test. The caller still gets whatever
    // reached standard output, often nothing, and may fail again further on, so the first failure
    // in the log is the one to read.
    if (r.exit_code != 0) ADD_FAILURE() << argv[0] << " failed: " << r.err;
    return r.out;
}

// A short sine tone made by ffmpeg with the given codec arguments.
fs::path make_tone(const fs::path& path, std::vector<std::string> codec, const std::string& rate = "44100",
                   const std::string& channels = "2") {
    // The codec arguments follow the defaults and stand directly before the output file, so they
    // can override them: of a repeated option such as -ac, ffmpeg uses the last. Passing -ac 6
    // gives six channels in spite of the default 2.
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=1.5:sample_rate=" + rate, "-ac", channels};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path.string());
    run(argv);
    return path;
}

fs::path make_png(const fs::path& path, const std::string& colour) {
    // One frame of 8x8 pixels. Different colours give different bytes, so a test can tell two
    // pictures apart.
    run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=8x8",
         "-frames:v", "1", path.string()});
    return path;
}

std::string mutagen(const std::string& script, std::vector<std::string> args) {
    // With -c, Python puts the arguments after the script into sys.argv from index 1, so args[0]
    // is sys.argv[1] there.
    std::vector<std::string> argv{kPython, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// Writes the same tags into any of the test formats: kind is "vorbis"
// (FLAC, Ogg Vorbis, Opus), "id3v23", "id3v24" (MP3), "wav", "aiff" or "mp4".
constexpr const char* kWriteTags = R"PY(
import sys, base64, mutagen
kind, path, cover = sys.argv[1:4]
data = open(cover, 'rb').read()
if kind == 'vorbis':
    from mutagen.flac import Picture
    f = mutagen.File(path)
    for k, v in [('TITLE', 'Titre'), ('ARTIST', 'Main Artist'), ('ALBUM', 'Album'), ('ALBUMARTIST', 'Album Artist'),
                 ('COMPOSER', 'Composer'), ('GENRE', 'Jazz'), ('COMMENT', 'A comment'), ('DATE', '2019-05-17'),
                 ('TRACKNUMBER', '3'), ('TRACKTOTAL', '12'), ('DISCNUMBER', '1'), ('DISCTOTAL', '2'),
                 ('ARTISTS', ['First', 'Second']), ('MOOD', 'Calm')]:
        f[k] = v
    p = Picture(); p.type = 3; p.mime = 'image/png'; p.desc = 'front'; p.data = data
    if hasattr(f, 'add_picture'): f.add_picture(p)
    else: f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(p.write()).decode()]
    f.save()
elif kind == 'mp4':
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    f = MP4(path)
    f['\xa9nam'] = 'Titre'; f['\xa9ART'] = 'Main Artist'; f['\xa9alb'] = 'Album'; f['aART'] = 'Album Artist'
    f['\xa9wrt'] = 'Composer'; f['\xa9gen'] = 'Jazz'; f['\xa9cmt'] = 'A comment'; f['\xa9day'] = '2019-05-17'
    f['trkn'] = [(3, 12)]; f['disk'] = [(1, 2)]
    f['----:com.apple.iTunes:ARTISTS'] = [MP4FreeForm(b'First'), MP4FreeForm(b'Second')]
    f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'Calm')]
    f['covr'] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_PNG)]
    f.save()
else:
    from mutagen import id3
    if kind == 'wav':
        from mutagen.wave import WAVE as Container
    elif kind == 'aiff':
        from mutagen.aiff import AIFF as Container
    if kind in ('wav', 'aiff'):
        f = Container(path)
        if f.tags is None: f.add_tags()
        t = f.tags
    else:
        t = id3.ID3(path)
    for frame in [id3.TIT2(text='Titre'), id3.TPE1(text='Main Artist'), id3.TALB(text='Album'),
                  id3.TPE2(text='Album Artist'), id3.TCOM(text='Composer'), id3.TCON(text='Jazz'),
                  id3.COMM(lang='eng', desc='', text='A comment'), id3.TDRC(text='2019-05-17'),
                  id3.TRCK(text='3/12'), id3.TPOS(text='1/2'), id3.TXXX(desc='ARTISTS', text=['First', 'Second']),
                  id3.TMOO(text='Calm'), id3.APIC(mime='image/png', type=3, desc='front', data=data)]:
        t.add(frame)
    if kind == 'id3v23': t.save(path, v2_version=3, v23_sep=None)
    elif kind == 'id3v24': t.save(path, v2_version=4)
    else: f.save()
)PY";

// What mutagen reads back, in the probe's terms.
constexpr const char* kReadTags = R"PY(
import sys, json, base64, mutagen, mutagen.mp4
f = mutagen.File(sys.argv[1])
t = f.tags
out = {}
def num(text):
    parts = str(text).split('/')
    return [int(p) if p.strip() else None for p in parts] + [None]
if hasattr(t, 'getall'):  # ID3
    g = lambda k: str(t[k].text[0]) if k in t else None
    out = dict(title=g('TIT2'), artist=g('TPE1'), album=g('TALB'), album_artist=g('TPE2'), composer=g('TCOM'),
               genre=t['TCON'].genres[0], comment=t.getall('COMM')[0].text[0], year=g('TDRC')[:4],
               artists=[str(x) for x in t['TXXX:ARTISTS'].text], mood=g('TMOO'),
               picture=t.getall('APIC')[0].data.hex())
    out['track'], out['total_tracks'] = num(g('TRCK'))[:2]
    out['disc'], out['total_discs'] = num(g('TPOS'))[:2]
elif isinstance(f, mutagen.mp4.MP4):
    g = lambda k: str(t[k][0])
    out = dict(title=g('\xa9nam'), artist=g('\xa9ART'), album=g('\xa9alb'), album_artist=g('aART'),
               composer=g('\xa9wrt'), genre=g('\xa9gen'), comment=g('\xa9cmt'), year=g('\xa9day')[:4],
               artists=[bytes(x).decode() for x in t['----:com.apple.iTunes:ARTISTS']],
               mood=bytes(t['----:com.apple.iTunes:MOOD'][0]).decode(), picture=bytes(t['covr'][0]).hex(),
               track=t['trkn'][0][0], total_tracks=t['trkn'][0][1], disc=t['disk'][0][0], total_discs=t['disk'][0][1])
else:  # Vorbis comments
    g = lambda k: t[k][0] if k in t else None
    if hasattr(f, 'pictures'):
        pic = f.pictures[0].data
    else:
        from mutagen.flac import Picture
        pic = Picture(base64.b64decode(t['METADATA_BLOCK_PICTURE'][0])).data
    out = dict(title=g('TITLE'), artist=g('ARTIST'), album=g('ALBUM'), album_artist=g('ALBUMARTIST'),
               composer=g('COMPOSER'), genre=g('GENRE'), comment=g('COMMENT'), year=g('DATE')[:4],
               artists=t['ARTISTS'], mood=g('MOOD'), picture=pic.hex(), track=int(g('TRACKNUMBER')),
               total_tracks=int(g('TRACKTOTAL')), disc=int(g('DISCNUMBER')), total_discs=int(g('DISCTOTAL')))
print(json.dumps(out))
)PY";

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // High half first and in lower case, as Python's bytes.hex() writes it (0x89 becomes "89"),
    // because the result is compared with that text.
    for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

std::optional<std::string> text_of(const json::value& v) {
    // None in the Python script arrives as JSON null and becomes an absent value, which compares
    // directly with the optional fields of the tags.
    if (v.is_null()) return std::nullopt;
    return std::string(v.as_string());
}

std::optional<std::uint16_t> number_of(const json::value& v) {
    if (v.is_null()) return std::nullopt;
    // to_number throws if the value is not a number that fits an int. The cast then narrows it to
    // the 16 bits of the track and disc fields, ample for the small numbers written here.
    return static_cast<std::uint16_t>(v.to_number<int>());
}

std::optional<std::string> custom(const FileTagDetails& tags, std::string_view key) {
    // Gives the first match only. A key with several values is stored as several pairs, which
    // artists_of collects.
    for (const auto& [k, v] : tags.custom_tags)
        if (k == key) return v;
    return std::nullopt;
}

std::vector<std::string> artists_of(const FileTagDetails& tags) {
    std::vector<std::string> out;
    // Keeps order and repeats, so a test can see whether values were joined, dropped or reordered.
    for (const auto& [k, v] : tags.custom_tags)
        if (k == "ARTISTS") out.push_back(v);
    return out;
}

json::object ffprobe_audio_stream(const fs::path& path, json::object& format) {
    // One ffprobe run gives two results: the stream is returned, and the container's facts go out
    // through format.
    auto doc = json::parse(run({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path.string()}));
    format = doc.at("format").as_object();
    // The type has to be checked because an embedded cover can appear as a video stream of its
    // own.
    for (const auto& s : doc.at("streams").as_array())
        if (s.at("codec_type") == "audio") return s.as_object();
    ADD_FAILURE() << "ffprobe found no audio stream in " << path;
    return {};
}

double number_in(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    // ffprobe writes durations and bit rates as JSON strings, hence stod. A missing key gives 0.0,
    // so a caller that must tell the two apart asks contains() first.
    return it == o.end() ? 0.0 : std::stod(std::string(it->value().as_string()));
}

// How the expected bit rate is found. Declared: the rate ffprobe reports for the stream, cut to
// whole kbit/s, must match exactly. Average: the file size over the duration, tags and picture
// included, must match within 1 kbit/s.
enum class Rate { Declared, Average };

TEST(ProbeAudioFile, AgreesWithFfprobeAndMutagenForEveryFormat) {
    struct Case {
        const char* file;
        std::vector<std::string> codec;
        std::string rate;
        const char* tagger;
        AudioFormat format;
        Rate bitrate;
        std::uint32_t bits;  // 0: the codec declares none
    };
    // AAC and ALAC share the extension .m4a, so the codec has to tell them apart. The s32 input of
    // the FLAC row is encoded with 24 bits, which is why its depth is not 32.
    const Case cases[] = {
        {"a.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, "96000", "vorbis", AudioFormat::FLAC, Rate::Average, 24},
        {"v23.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "44100", "id3v23", AudioFormat::MP3, Rate::Declared, 0},
        {"v24.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, "48000", "id3v24", AudioFormat::MP3, Rate::Declared, 0},
        {"aac.m4a", {"-c:a", "aac", "-b:a", "128k"}, "44100", "mp4", AudioFormat::AAC, Rate::Average, 0},
        {"alac.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}, "48000", "mp4", AudioFormat::ALAC, Rate::Average, 16},
        {"a.ogg", {"-c:a", "libvorbis", "-b:a", "128k"}, "44100", "vorbis", AudioFormat::OGG, Rate::Declared, 0},
        {"a.opus", {"-c:a", "libopus", "-b:a", "96k"}, "48000", "vorbis", AudioFormat::OGG, Rate::Average, 0},
        {"a.wav", {"-c:a", "pcm_s16le"}, "44100", "wav", AudioFormat::WAV, Rate::Average, 16},
        {"a.aiff", {"-c:a", "pcm_s24be"}, "88200", "aiff", AudioFormat::AIFF, Rate::Average, 24},
    };
    TempDir dir;
    auto cover = make_png(dir / "cover-art.png", "red");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = make_tone(dir / c.file, c.codec, c.rate);
        // Tagging comes after encoding, so ffmpeg has no chance to translate or drop a tag.
        mutagen(kWriteTags, {c.tagger, path.string(), cover.string()});

        json::object format;
        auto stream = ffprobe_audio_stream(path, format);
        // The expected tags are read back from the file instead of repeating the written texts.
        // Mutagen thus undoes each container's own form, such as the ID3 text 3/12 or the MP4 pair
        // (3, 12), without any help from the probe.
        auto expected = json::parse(mutagen(kReadTags, {path.string()})).as_object();
        auto info = probe_audio_file(path.string(), {.light = false, .folder_cover = true});

        // Stream facts, as ffprobe reads them.
        EXPECT_EQ(info.path, path.string());
        EXPECT_EQ(info.audio_format, c.format);
        EXPECT_EQ(info.sample_rate, std::stoul(std::string(stream.at("sample_rate").as_string())));
        EXPECT_EQ(info.channels, stream.at("channels").to_number<std::uint64_t>());
        // Where ffprobe gives no duration for the stream itself, the container's is used.
        double duration = stream.contains("duration") ? number_in(stream, "duration") : number_in(format, "duration");
        EXPECT_NEAR(info.duration, duration, 0.05);
        // bits_per_raw_sample comes as a string and is taken where it is present. Otherwise
        // bits_per_sample counts, a plain number that is 0 for the lossy codecs here.
        std::uint32_t bits = stream.contains("bits_per_raw_sample")
                                 ? static_cast<std::uint32_t>(number_in(stream, "bits_per_raw_sample"))
                                 : stream.at("bits_per_sample").to_number<std::uint32_t>();
        EXPECT_EQ(info.bits_per_sample, bits);
        // Checked against the table too, so that the probe and ffprobe cannot agree on an
        // unexpected depth unnoticed.
        EXPECT_EQ(info.bits_per_sample, c.bits);
        EXPECT_EQ(info.file_size, fs::file_size(path));
        if (c.bitrate == Rate::Declared)
            EXPECT_EQ(info.bitrate, static_cast<std::uint32_t>(number_in(stream, "bit_rate") / 1000));
        else
            EXPECT_NEAR(info.bitrate, std::round(fs::file_size(path) * 8.0 / duration / 1000.0), 1.0);
        EXPECT_TRUE(info.track_id.has_value());

        // Tags and the picture, as mutagen reads them.
        const auto& t = info.tags;
        EXPECT_EQ(t.title, text_of(expected.at("title")));
        EXPECT_EQ(t.artist, text_of(expected.at("artist")));
        EXPECT_EQ(t.album, text_of(expected.at("album")));
        EXPECT_EQ(t.album_artist, text_of(expected.at("album_artist")));
        EXPECT_EQ(t.composer, text_of(expected.at("composer")));
        EXPECT_EQ(t.genre, text_of(expected.at("genre")));
        EXPECT_EQ(t.comment, text_of(expected.at("comment")));
        EXPECT_EQ(t.year, text_of(expected.at("year")));
        EXPECT_EQ(t.track_number, number_of(expected.at("track")));
        EXPECT_EQ(t.total_tracks, number_of(expected.at("total_tracks")));
        EXPECT_EQ(t.disc_number, number_of(expected.at("disc")));
        EXPECT_EQ(t.total_discs, number_of(expected.at("total_discs")));
        std::vector<std::string> artists;
        for (const auto& a : expected.at("artists").as_array()) artists.emplace_back(a.as_string());
        EXPECT_EQ(artists_of(t), artists);
        // Guards the comparison above, which two empty lists would also pass.
        EXPECT_EQ(artists.size(), 2u);
        EXPECT_EQ(custom(t, "MOOD"), text_of(expected.at("mood")));
        ASSERT_EQ(t.attached_images.size(), 1u);
        EXPECT_EQ(hex(t.attached_images[0].data), expected.at("picture").as_string());
        EXPECT_EQ(t.attached_images[0].mime_type, "image/png");
        EXPECT_TRUE(t.attached_images[0].image_src.starts_with("data:image/png;base64,iVBOR"));
    }
}

// The bit rate an MP3 or a Vorbis file declares, read through the demuxer's
// own input, behind a tag far larger than what the demuxer keeps of the file.
TEST(ProbeAudioFile, TheDeclaredBitRateIsReadBehindALargeTag) {
    TempDir dir;
    auto cover = make_png(dir / "cover.png", "blue");
    {
        // mutagen stores the picture's bytes as they are.
        std::ofstream out(cover, std::ios::binary | std::ios::app);
        // A fixed start value and unsigned wrap-around give the same noise on each run. It goes
        // behind the PNG's own data and takes the picture tag past 300,000 bytes. The enclosing
        // block closes the stream before mutagen opens the file.
        std::uint32_t x = 12345;
        for (int i = 0; i < 300'000; ++i) out.put(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    }
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"id3v24", {"-c:a", "libmp3lame", "-b:a", "160k"}},
        {"id3v23", {"-c:a", "libmp3lame", "-ar", "22050", "-b:a", "64k"}},
        {"vorbis", {"-c:a", "libvorbis", "-b:a", "112k"}},
    };
    for (const auto& [tagger, codec] : cases) {
        SCOPED_TRACE(tagger);
        // codec[1] is the encoder's name, which decides between the two extensions.
        const auto path = make_tone(dir / (std::string(tagger) + (codec[1] == "libvorbis" ? ".ogg" : ".mp3")), codec);
        mutagen(kWriteTags, {tagger, path.string(), cover.string()});
        // Confirms that the picture really went into the file; with a small tag the test would
        // show nothing about distance.
        ASSERT_GT(fs::file_size(path), 300'000u);
        json::object format;
        const auto stream = ffprobe_audio_stream(path, format);
        const auto info = probe_audio_file(path.string(), {.light = true, .folder_cover = false});
        // For the 160k file ffprobe reports 160000, which gives 160. The next line holds the
        // analyser's own reader to the same figure.
        EXPECT_EQ(info.bitrate, static_cast<std::uint32_t>(number_in(stream, "bit_rate") / 1000));
        EXPECT_EQ(std::optional<std::uint32_t>(info.bitrate), audio_analyser::read_nominal_bitrate(path.string()));
        EXPECT_EQ(info.tags.title, "Titre");
    }
}

// Each row pins a tag that FFmpeg's own metadata dictionary would lose or
// change: repeated Vorbis comments, multi-value ID3v2.4 frames, POPM.
TEST(ProbeAudioFile, KeepsWhatFfmpegsDictionaryLoses) {
    struct Case {
        const char* file;
        std::vector<std::string> codec;
        const char* script;  // mutagen, given the path
        // Gets the tags the probe returned and looks only at the fields its row is about.
        std::function<void(const FileTagDetails&)> check;
    };
    // The artist field joins several values as "A; B", while ARTISTS keeps one pair for each. A
    // line break inside an ARTISTS value separates too, so "A, line break, B" and "C" give three
    // entries. The POPM byte becomes stars: 255 gives 5.0 and 128 gives 2.5. The writer atom of
    // MP4 fills the composer, but a WRITER comment in FLAC stays a custom tag.
    const Case cases[] = {
        {"repeated.flac", {"-c:a", "flac"},
         "import sys; from mutagen.flac import FLAC; f = FLAC(sys.argv[1]); f['ARTIST'] = ['A', 'B']; f.save()",
         [](const FileTagDetails& t) { EXPECT_EQ(t.artist, "A; B"); }},
        {"lines.opus", {"-c:a", "libopus"},
         "import sys, mutagen; f = mutagen.File(sys.argv[1]); f['ARTISTS'] = ['A\\nB', 'C']; f.save()",
         [](const FileTagDetails& t) { EXPECT_EQ(artists_of(t), (std::vector<std::string>{"A", "B", "C"})); }},
        {"multi.mp3", {"-c:a", "libmp3lame"},
         "import sys; from mutagen import id3; t = id3.ID3(sys.argv[1]); t.add(id3.TPE1(text=['A', 'B']));"
         "t.add(id3.TXXX(desc='Artists', text=['A', 'B'])); t.add(id3.POPM(email='x@y', rating=128, count=1));"
         "t.save(sys.argv[1], v2_version=4)",
         [](const FileTagDetails& t) {
             EXPECT_EQ(t.artist, "A; B");
             EXPECT_EQ(artists_of(t), (std::vector<std::string>{"A", "B"}));
             EXPECT_EQ(t.rating, 2.5);
         }},
        {"five-stars.mp3", {"-c:a", "libmp3lame"},
         "import sys; from mutagen import id3; t = id3.ID3(sys.argv[1]);"
         "t.add(id3.POPM(email='x@y', rating=255)); t.save(sys.argv[1], v2_version=3)",
         [](const FileTagDetails& t) { EXPECT_EQ(t.rating, 5.0); }},
        {"writer.m4a", {"-c:a", "aac"},
         "import sys; from mutagen.mp4 import MP4; f = MP4(sys.argv[1]); f['\\xa9wrt'] = 'W'; f.save()",
         [](const FileTagDetails& t) { EXPECT_EQ(t.composer, "W"); }},
        {"writer.flac", {"-c:a", "flac"},
         "import sys; from mutagen.flac import FLAC; f = FLAC(sys.argv[1]); f['WRITER'] = 'W'; f.save()",
         [](const FileTagDetails& t) {
             EXPECT_FALSE(t.composer);
             EXPECT_EQ(custom(t, "WRITER"), "W");
         }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = make_tone(dir / c.file, c.codec);
        run({kPython, "-c", c.script, path.string()});
        c.check(probe_audio_file(path.string(), {}).tags);
    }
}

// An ID3v2 frame (sizes as `version` writes them) and a whole tag of frames.
std::string id3_frame(int version, std::string_view id, const std::string& body) {
    std::string out(id);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Version 4 puts 7 bits in each size byte, version 3 all 8; shift / 8 * 7 turns the steps 24,
    // 16, 8, 0 into 21, 14, 7, 0. A body of 200 bytes is 00 00 01 48 in version 4 and 00 00 00 C8
    // in version 3.
    for (int shift : {24, 16, 8, 0})
        out += static_cast<char>(version == 4 ? (n >> (shift / 8 * 7)) & 0x7F : (n >> shift) & 0xFF);
    // The two zero bytes are the frame's flags. The size written above counts the body alone,
    // without the ten header bytes.
    return out + std::string(2, '\0') + body;
}
std::string id3_tag(int version, const std::string& frames) {
    // Version, revision 0 and flags 0 are built from a character list, because a plain literal
    // would end at its first NUL. The tag size that follows uses 7 bits per byte in both versions,
    // unlike the frame size.
    std::string out = "ID3" + std::string{static_cast<char>(version), '\0', '\0'};
    for (int shift : {21, 14, 7, 0}) out += static_cast<char>((frames.size() >> shift) & 0x7F);
    return out + frames;
}
// The 128-byte ID3v1 tail: fixed fields padded with NULs, genre 255 (none).
std::string id3v1_tail(const std::string& title, const std::string& artist, const std::string& album,
                       const std::string& year) {
    // Appending n NULs before cutting means that n characters are there to take: short text is
    // padded, long text is cut. The parts add up to 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes.
    auto field = [](const std::string& text, std::size_t n) { return (text + std::string(n, '\0')).substr(0, n); };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field("", 30) + "\xFF";
}
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// The file's audio frames, after its ID3v2 tag.
std::string after_id3v2(const std::string& bytes) {
    // Bytes without such a tag come back unchanged, so the caller need not know whether one was
    // written.
    if (bytes.size() < 10 || !bytes.starts_with("ID3")) return bytes;
    std::size_t size = 0;
    // Four bytes of 7 bits, highest first: 00 00 02 01 is 2 × 128 + 1 = 257. This size leaves out
    // the 10-byte header, which is added when cutting.
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(bytes[i]) & 0x7F);
    return bytes.substr(10 + size);
}

// Tags as real collections hold them, each read as an independent reader
// reads it: the probe's title, artist and album equal the reader's.
TEST(ProbeAudioFile, ReadsMp3TagsAsIndependentReadersDo) {
    // Names the tool whose reading is the reference for a row.
    enum class Reader { Mutagen, Ffprobe, Exiftool };
    struct Case {
        const char* file;
        std::function<std::string(const std::string& audio)> bytes;  // the file made from bare MP3 frames
        Reader reader;
        // In these three a null means that the reader must find no such tag.
        const char* title;
        const char* artist;
        const char* album;
    };
    // The length is given because the text contains NULs: É, t and é take two bytes each, high
    // byte first.
    const std::string utf16be_ete("\x00\xC9\x00t\x00\xE9", 6);
    const Case cases[] = {
        // ffmpeg re-muxing an old file writes an ID3v2 tag of its encoder
        // only; the names stay in the ID3v1 tail.
        {"tail.mp3",
         [](const std::string& audio) {
             // The first byte of a text frame names its encoding; 3 is UTF-8. TSSE holds no title,
             // artist or album, so an ID3v2 tag being present must not keep the tail from being
             // read.
             return id3_tag(4, id3_frame(4, "TSSE", "\x03Lavf59.27.100")) + audio +
                    id3v1_tail("Old title", "Old artist", "Old album", "1987");
         },
         Reader::Mutagen, "Old title", "Old artist", "Old album"},
        // Where both tags hold a field, the ID3v2 one counts.
        {"both.mp3",
         [](const std::string& audio) {
             // Encoding 0 is Latin-1. As this NUL comes first, the length 10 (1 + 9) must be given
             // or the string would be empty. The tail's empty album must come out as absent, not
             // as an empty text.
             return id3_tag(3, id3_frame(3, "TIT2", std::string("\x00New title", 10))) + audio +
                    id3v1_tail("Old title", "Old artist", "", "");
         },
         Reader::Mutagen, "New title", "Old artist", nullptr},
        // A two-value ID3v2.4 text frame gives its first value.
        {"two.mp3",
         [](const std::string& audio) {
             // The lengths count the inner NUL: 1 + 7 + 1 + 6 = 15 and 1 + 8 + 1 + 8 = 18. The
             // literal before Disque is split because D is a hexadecimal digit and would be taken
             // into the escape.
             return id3_tag(4, id3_frame(4, "TIT2", std::string("\x03Premier\0Second", 15)) +
                                   id3_frame(4, "TALB", std::string("\x03" "Disque A\0Disque B", 18)) +
                                   id3_frame(4, "TPE1", "\x03Solo")) +
                    audio;
         },
         Reader::Ffprobe, "Premier", "Solo", "Disque A"},
        // UTF-16 without a byte-order mark is big-endian.
        {"nobom.mp3",
         [&](const std::string& audio) {
             // Encoding 1 announces UTF-16 with a byte-order mark, but the text starts at once
             // here. The expected strings are the same letters in UTF-8.
             return id3_tag(3, id3_frame(3, "TIT2", "\x01" + utf16be_ete) +
                                   id3_frame(3, "TPE1", "\x01" + std::string("\x00Z\x00o\x00\xE9", 6))) +
                    audio;
         },
         Reader::Exiftool, "\xC3\x89t\xC3\xA9", "Zo\xC3\xA9", nullptr},
    };
    TempDir dir;
    // ffmpeg can write an ID3v2 tag naming its encoder even when metadata is dropped, so whatever
    // tag is there is cut off. All rows then build on the same bare frames and hold only the tags
    // they add.
    const auto audio = after_id3v2(file_bytes(make_tone(dir / "bare.mp3", {"-c:a", "libmp3lame", "-map_metadata", "-1"})));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before another program reads it.
        std::ofstream(path, std::ios::binary) << c.bytes(audio);
        std::optional<std::string> title, artist, album;
        auto text = [](const json::object& o, std::string_view key) -> std::optional<std::string> {
            if (const auto* v = o.if_contains(key)) return std::string(v->as_string());
            return std::nullopt;
        };
        switch (c.reader) {
            case Reader::Mutagen: {
                auto view = test::mutagen_view(path);
                auto first = [&](const char* key) -> std::optional<std::string> {
                    // Empty text counts as absent, to match the optional values that the other two
                    // readers give.
                    auto v = test::mutagen_tag(view, key);
                    return v.empty() ? std::nullopt : std::optional(v);
                };
                title = first("TIT2"), artist = first("TPE1"), album = first("TALB");
                break;
            }
            case Reader::Ffprobe: {
                auto tags = test::ffprobe_tags(path);
                title = text(tags, "title"), artist = text(tags, "artist"), album = text(tags, "album");
                break;
            }
            case Reader::Exiftool: {
                auto tags = test::exiftool_tags(path);
                title = text(tags, "Title"), artist = text(tags, "Artist"), album = text(tags, "Album");
                break;
            }
        }
        // A std::string must not be built from a null pointer, so null turns into an absent value
        // first.
        auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
        // First the reader is held to the table, then the probe to the reader. A failure in the
        // first group points to the external tool or the built file, one in the second to the
        // probe.
        EXPECT_EQ(title, opt(c.title));
        EXPECT_EQ(artist, opt(c.artist));
        EXPECT_EQ(album, opt(c.album));
        const auto tags = probe_audio_file(path.string(), {}).tags;
        EXPECT_EQ(tags.title, title);
        EXPECT_EQ(tags.artist, artist);
        EXPECT_EQ(tags.album, album);
    }
}

// A key holding 100,000 values: FFmpeg alone takes a minute to open such a
// file (it copies the joined value at each one). The probe and the
// demuxer's view both keep the key's first values, and the keys after it.
TEST(ProbeAudioFile, KeyWithAHundredThousandValuesIsBounded) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"many.flac", {"-c:a", "flac"}},
        {"many.ogg", {"-c:a", "libvorbis"}},
        {"many.opus", {"-c:a", "libopus"}},
    };
    TempDir dir;
    for (const auto& [file, codec] : cases) {
        SCOPED_TRACE(file);
        // Opus works at 48 kHz, so that row's tone is made at this rate. The std::string makes the
        // comparison one of text and not of two pointers.
        auto path = make_tone(dir / file, codec, file == std::string("many.opus") ? "48000" : "44100");
        auto count = mutagen(
            "import sys, mutagen\n"
            "f = mutagen.File(sys.argv[1])\n"
            "f['ARTIST'] = ['Artist %d' % i for i in range(100000)]\n"
            "f['TITLE'] = 'Titre'; f['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
            "f.save()\n"
            "print(len(mutagen.File(sys.argv[1])['ARTIST']))\n",
            {path.string()});
        // Counted by reopening the file, which shows that all values are stored and that the limit
        // seen below comes from reading.
        EXPECT_EQ(count, "100000\n");

        const auto tags = probe_audio_file(path.string(), {}).tags;
        EXPECT_EQ(tags.title, "Titre");
        ASSERT_TRUE(tags.artist);
        EXPECT_TRUE(tags.artist->starts_with("Artist 0; Artist 1; Artist 2"));
        // Joining n values takes n - 1 semicolons, and the values themselves contain none, so the
        // count plus 1 is the number kept.
        EXPECT_EQ(std::count(tags.artist->begin(), tags.artist->end(), ';') + 1,
                  static_cast<std::ptrdiff_t>(helper::ffmpeg::kMaxCommentValues));
        EXPECT_EQ(custom(tags, "REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");

        // The demuxer's dictionary, where playback reads its replay gain.
        helper::ffmpeg::InputFile input(path.string());
        input.find_stream_info();
        auto value = [&](const char* key) -> std::string {
            // FFmpeg keeps Ogg comments on the stream and FLAC comments on the container, so both
            // dictionaries are searched. A missing key gives empty text, which fails the
            // comparisons below.
            for (AVDictionary* dict : {input->metadata, input->streams[0]->metadata})
                if (auto* e = av_dict_get(dict, key, nullptr, 0)) return e->value;
            return "";
        };
        auto artists = value("ARTIST");
        // The dictionary joins with a bare semicolon, the probe with a semicolon and a space. The
        // limit on the number of values is the same for both.
        EXPECT_TRUE(artists.starts_with("Artist 0;Artist 1;"));
        EXPECT_EQ(std::count(artists.begin(), artists.end(), ';') + 1,
                  static_cast<std::ptrdiff_t>(helper::ffmpeg::kMaxCommentValues));
        EXPECT_EQ(value("TITLE"), "Titre");
        EXPECT_EQ(value("REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");
        // The audio still decodes: the rewritten pages carry their checksums.
        AVPacket* packet = av_packet_alloc();
        // Zero means that a packet was read. EXPECT does not leave the function, so the packet is
        // freed in either case.
        EXPECT_EQ(av_read_frame(input.get(), packet), 0);
        av_packet_free(&packet);
    }
}

long probe_peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is in KiB and is the highest value since the process started. It does not fall
    // when memory is freed, so a buffer released before the second reading still counts.
    return usage.ru_maxrss;
}

// A playable WAV followed by an INFO list whose title claims 2 GB: FFmpeg
// sizes the value's buffer by the claim, and zeroed 1.8 GB of it for a file
// of a few kilobytes. The file still reads, at no cost for the claim.
TEST(ProbeAudioFile, ABlockThatClaimsGigabytesCostsNoMemory) {
    TempDir dir;
    // With bitexact and no metadata, ffmpeg puts no LIST chunk of its own before the samples. The
    // data chunk then starts at byte 36, which the check below confirms.
    const auto path = make_tone(dir / "claim.wav", {"-c:a", "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1"});
    std::string bytes = run({"cat", path.string()});
    ASSERT_EQ(bytes.substr(36, 4), "data");
    // Lowest byte first, as RIFF stores its sizes: 0x7FFFFF00 becomes 00 FF FF 7F.
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // The list claims 2 GiB and the title inside it 256 bytes less, yet only 16 bytes of text
    // follow. The RIFF size at the start of the file keeps its old value, so the list lies beyond
    // what it covers.
    bytes += "LIST" + le32(0x80000000u) + "INFO" + "INAM" + le32(0x7FFFFF00u) + std::string(16, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const long before = probe_peak_rss_kib();
    const auto info = probe_audio_file(path.string(), {});
    // The limit is 100 MiB: room for ordinary buffers, but far below the size claimed.
    EXPECT_LT(probe_peak_rss_kib() - before, 100 * 1024);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, 2u);
}

// A file opens through the demuxer its extension names when its first bytes
// are that container's, else through the probe: the stream facts are those
// the probe gives, for a file named right, misnamed, or named nothing known,
// and a file that only starts like its container still fails.
TEST(ProbeAudioFile, TheExtensionsDemuxerAndTheProbeReadTheSameFacts) {
    TempDir dir;
    struct Case {
        const char* made;
        std::vector<std::string> codec;
        // A name for the same bytes with the extension of another format.
        const char* misnamed;
    };
    const std::vector<Case> cases = {
        {"a.flac", {"-c:a", "flac"}, "a-flac.mp3"},
        {"b.mp3", {"-c:a", "libmp3lame"}, "b-mp3.flac"},
        {"c.mp3", {"-c:a", "libmp3lame", "-map_metadata", "-1", "-id3v2_version", "0"}, "c-mp3.m4a"},
        {"d.m4a", {"-c:a", "aac"}, "d-m4a.mp3"},
        {"e.ogg", {"-c:a", "libvorbis"}, "e-ogg.m4a"},
        {"f.wav", {"-c:a", "pcm_s16le"}, "f-wav.aiff"},
        {"g.aiff", {"-c:a", "pcm_s24be"}, "g-aiff.ogg"},
        {"k.flac", {"-c:a", "flac", "-ac", "6", "-sample_fmt", "s32", "-ar", "96000"}, "k-flac.wav"},
        {"l.m4a", {"-c:a", "alac", "-ac", "1", "-sample_fmt", "s32p"}, "l-alac.flac"},
        // Read from their headers without FFmpeg's analysis: Vorbis, Opus,
        // and MP3 with a frame count (MPEG-2 and 2.5, mono, constant rate).
        {"m.ogg", {"-c:a", "libvorbis", "-ac", "1", "-ar", "22050"}, "m-ogg.flac"},
        {"n.opus", {"-c:a", "libopus", "-ar", "48000"}, "n-opus.mp3"},
        {"o.opus", {"-c:a", "libopus", "-ac", "6", "-ar", "48000"}, "o-opus.wav"},
        {"p.mp3", {"-c:a", "libmp3lame", "-ac", "1", "-ar", "22050"}, "p-mp3.ogg"},
        {"q.mp3", {"-c:a", "libmp3lame", "-ar", "11025", "-b:a", "32k"}, "q-mp3.aiff"},
        {"r.mp3", {"-c:a", "libmp3lame", "-ar", "48000", "-b:a", "320k"}, "r-mp3.m4a"},
        // AAC whose configuration says no SBR follows (FFmpeg's encoder).
        {"u.m4a", {"-c:a", "aac", "-ac", "1", "-ar", "22050"}, "u-m4a.ogg"},
        {"v.m4a", {"-c:a", "aac", "-ac", "6", "-ar", "48000"}, "v-m4a.flac"},
        // Analysed: no frame count (the duration comes from the bit rate),
        // and MPEG layer II in a file named .mp3.
        {"s.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}, "s-mp3.flac"},
        {"t.mp3", {"-c:a", "mp2", "-f", "mp2"}, "t-mp2.ogg"},
    };
    for (const auto& c : cases) {
        const auto made = make_tone(dir / c.made, c.codec);
        fs::copy_file(made, dir / c.misnamed);
        // An extension that names no demuxer leaves only the probe, so this copy supplies the
        // reference facts for the other two names.
        fs::copy_file(made, dir / (std::string(c.made) + ".unknown"));
        const auto probed = probe_audio_file((dir / (std::string(c.made) + ".unknown")).string(), {});
        // And as ffprobe reads them, after its own analysis.
        const auto stream = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                 "stream=sample_rate,channels,duration", "-of", "csv=p=0", made.string()});
        // ffprobe prints a line such as 44100,2,1.500000. Cutting at the last comma leaves rate
        // and channels for an exact comparison and the duration for one with a tolerance; stod
        // stops at the line end.
        const auto comma = stream.rfind(',');
        ASSERT_NE(comma, std::string::npos) << c.made << ": " << stream;
        EXPECT_EQ(stream.substr(0, comma), std::to_string(probed.sample_rate) + "," + std::to_string(probed.channels))
            << c.made;
        EXPECT_NEAR(probed.duration, std::stod(stream.substr(comma + 1)), 1e-4) << c.made;
        for (const fs::path& path : {made, dir / c.misnamed}) {
            const auto info = probe_audio_file(path.string(), {});
            EXPECT_EQ(info.sample_rate, probed.sample_rate) << path;
            EXPECT_EQ(info.channels, probed.channels) << path;
            EXPECT_EQ(info.bits_per_sample, probed.bits_per_sample) << path;
            // PCM is named WAV or AIFF by the file's extension.
            if (probed.audio_format != AudioFormat::WAV) EXPECT_EQ(info.audio_format, probed.audio_format) << path;
            EXPECT_FLOAT_EQ(info.duration, probed.duration) << path;
            EXPECT_NEAR(info.duration, 1.5, 0.15) << path;  // MPEG-2.5's long frames pad it most
        }
    }
    // AAC from an ADTS stream keeps the short configuration, which leaves
    // SBR open: analysed, and read as ffprobe reads it.
    {
        const auto adts = make_tone(dir / "w.aac", {"-c:a", "aac", "-ac", "1", "-ar", "24000"});
        // With -c copy the AAC packets are moved without encoding again, so the new file gets a
        // configuration derived from the ADTS headers and not the encoder's own.
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", adts.string(), "-c", "copy",
             (dir / "w.m4a").string()});
        const auto stream = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                 "stream=sample_rate,channels,extradata_size", "-of", "csv=p=0",
                                 (dir / "w.m4a").string()});
        const auto info = probe_audio_file((dir / "w.m4a").string(), {});
        // The line expected is 24000,1,2. The last number is the size of the configuration in
        // bytes and confirms that this file is the short case.
        EXPECT_EQ(stream, std::to_string(info.sample_rate) + "," + std::to_string(info.channels) + ",2\n");
    }
    // Each text carries its container's mark where the format has it (ftyp stands at offset 4 in
    // MP4) and nothing usable after it.
    for (const auto& [name, head] : std::vector<std::pair<std::string, std::string>>{
             {"h.flac", "fLaC not a stream"}, {"i.mp3", "ID3 not a tag"}, {"j.m4a", "0000ftyp broken"}}) {
        { std::ofstream(dir / name, std::ios::binary) << head; }
        EXPECT_ANY_THROW(probe_audio_file((dir / name).string(), {})) << name;
    }
}

TEST(ProbeAudioFile, ClassifiesPcmByExtensionAndAveragesOpusBitrate) {
    TempDir dir;
    auto aiff = make_tone(dir / "tone.aiff", {"-c:a", "pcm_s16be"});
    // The copies hold identical bytes, so only the name can cause the different formats below. The
    // capitals show that letter case does not matter.
    fs::copy_file(aiff, dir / "TONE.AIFF");
    fs::copy_file(aiff, dir / "tone.wav");
    EXPECT_EQ(probe_audio_file((dir / "TONE.AIFF").string(), {}).audio_format, AudioFormat::AIFF);
    EXPECT_EQ(probe_audio_file((dir / "tone.wav").string(), {}).audio_format, AudioFormat::WAV);

    auto f32 = make_tone(dir / "float.wav", {"-c:a", "pcm_f32le"});
    auto info = probe_audio_file(f32.string(), {});
    EXPECT_EQ(info.audio_format, AudioFormat::WAV);
    EXPECT_EQ(info.bits_per_sample, 32u);

    // Opus declares no Vorbis nominal rate: the size-based average applies.
    auto opus = make_tone(dir / "a.opus", {"-c:a", "libopus", "-b:a", "64k"}, "48000");
    auto o = probe_audio_file(opus.string(), {});
    EXPECT_EQ(o.audio_format, AudioFormat::OGG);
    // The probe's own size and duration go into the formula, so the match is exact. A file of
    // 12000 bytes lasting 1.5 s would give 64.
    EXPECT_EQ(o.bitrate, static_cast<std::uint32_t>(std::round(o.file_size * 8.0 / o.duration / 1000.0)));
}

TEST(ProbeAudioFile, PicturesInFullAndLightMode) {
    TempDir dir;
    auto red = make_png(dir / "red.png", "red");
    auto blue = make_png(dir / "blue.png", "blue");
    auto path = make_tone(dir / "pics.flac", {"-c:a", "flac"});
    // Types 3, 7 (lead artist, reported as 8) and 1 (an icon, reported as 0).
    run({kPython, "-c",
         "import sys; from mutagen.flac import FLAC, Picture\n"
         "f = FLAC(sys.argv[1])\n"
         "for kind, mime, desc, src in [(3, 'image/png', 'front', sys.argv[2]), (7, 'image/png', '', sys.argv[3]),"
         " (1, '', 'icon', sys.argv[2])]:\n"
         "    p = Picture(); p.type = kind; p.mime = mime; p.desc = desc; p.data = open(src, 'rb').read()\n"
         "    f.add_picture(p)\n"
         "f.save()",
         path.string(), red.string(), blue.string()});
    // A folder cover never replaces embedded pictures.
    fs::copy_file(blue, dir / "cover.png");

    auto full = probe_audio_file(path.string(), {.light = false, .folder_cover = true}).tags.attached_images;
    // Three pictures and not four: the cover.png beside the file is not added. Further down, an
    // empty description comes out as absent and an empty MIME type as image/unknown.
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[0].image_type, tavrelo::entity::ImageType::CoverFront);
    EXPECT_EQ(full[0].description, "front");
    EXPECT_EQ(full[1].image_type, tavrelo::entity::ImageType::Artist);
    EXPECT_FALSE(full[1].description);
    EXPECT_EQ(full[2].image_type, tavrelo::entity::ImageType::Other);
    EXPECT_EQ(full[2].mime_type, "image/unknown");
    EXPECT_TRUE(full[2].image_src.starts_with("data:image/unknown;base64,"));

    // Light mode gives a single picture, the front cover, with its bytes but without the data URL
    // that would repeat them in base64.
    auto light = probe_audio_file(path.string(), {.light = true, .folder_cover = true}).tags.attached_images;
    ASSERT_EQ(light.size(), 1u);
    EXPECT_EQ(light[0].image_type, tavrelo::entity::ImageType::CoverFront);
    EXPECT_EQ(light[0].image_src, "");
    EXPECT_EQ(light[0].data, full[0].data);

    // Every picture, bytes only.
    auto bytes = probe_audio_file(path.string(), {.folder_cover = true, .data_urls = false}).tags.attached_images;
    ASSERT_EQ(bytes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bytes[i].image_src, "");
        EXPECT_EQ(bytes[i].data, full[i].data);
        EXPECT_EQ(bytes[i].image_type, full[i].image_type);
    }
}

TEST(ProbeAudioFile, FileWithoutTagsTakesTheFolderCoverWhenAsked) {
    TempDir dir;
    // These flags keep ffmpeg from writing its encoder name, which would otherwise be a tag in the
    // file.
    auto path = make_tone(dir / "bare.wav", {"-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags", "+bitexact"});
    // The name is in mixed case and the content is no JPEG. The cover must still be found, and its
    // type must come out as image/unknown in spite of the extension.
    std::ofstream(dir / "Cover.JPG", std::ios::binary) << "jpeg bytes";

    // With folder_cover off the same directory gives no picture, so the one found below comes from
    // that option alone.
    auto without = probe_audio_file(path.string(), {.light = false, .folder_cover = false}).tags;
    EXPECT_FALSE(without.title || without.artist || without.album || without.year || without.encoded_by);
    EXPECT_TRUE(without.custom_tags.empty());
    EXPECT_TRUE(without.attached_images.empty());

    struct Case {
        bool light, data_urls;
    };
    // Only the first combination builds a data URL. Light mode or data_urls = false leaves
    // image_src empty, while the bytes come back in all three.
    for (const auto c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        auto images = probe_audio_file(path.string(), {.light = c.light, .folder_cover = true, .data_urls = c.data_urls})
                          .tags.attached_images;
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].image_type, tavrelo::entity::ImageType::CoverFront);
        EXPECT_EQ(images[0].mime_type, "image/unknown");
        EXPECT_EQ(std::string(images[0].data.begin(), images[0].data.end()), "jpeg bytes");
        EXPECT_EQ(images[0].image_src, c.light || !c.data_urls ? "" : "data:image/unknown;base64,anBlZyBieXRlcw==");
    }
}

TEST(ProbeAudioFile, BadInputFailsWithAClearError) {
    TempDir dir;
    // Returns the path as text, so a row of the table below can create its file in place. The
    // stream is closed before the return.
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    auto wav = make_tone(dir / "good.wav", {"-c:a", "pcm_s16le"});
    std::string random;
    // Multiplying by a large odd constant with unsigned wrap-around gives scattered bytes that are
    // the same on each run.
    for (int i = 0; i < 4096; ++i) random += static_cast<char>((i * 2654435761u) >> 13);
    auto flac = make_tone(dir / "whole.flac", {"-c:a", "flac"});
    // Sized in advance, because read() fills the characters that exist and does not extend the
    // string.
    std::string flac_bytes(fs::file_size(flac), '\0');
    std::ifstream(flac, std::ios::binary).read(flac_bytes.data(), static_cast<std::streamsize>(flac_bytes.size()));
    auto png = make_png(dir / "picture.png", "green");
    // A valid picture under a music name: it can be opened but holds no audio stream, which leads
    // to the message about the missing track.
    fs::rename(png, dir / "picture.flac");
    // The byte 0xE9 followed by a dot is not valid UTF-8, so this name cannot pass through code
    // that insists on it.
    auto bad_path = (dir / "caf\xE9.wav").string();
    fs::copy_file(wav, bad_path);

    struct Case {
        std::string path;
        std::string message;  // empty: any error with a text
    };
    // The 30 bytes of head.flac end inside the STREAMINFO block: 4 for the mark, 4 for the block
    // header and 22 of its 34. The capitals in track.DSF must not keep it from the DSD reader.
    const Case cases[] = {
        {(dir / "missing.flac").string(), "No such file or directory"},
        {dir.path().string(), ""},
        {write("empty.flac", ""), ""},
        {write("random.mp3", random), ""},
        {write("text.m4a", "This is not music, only a text renamed.\n"), ""},
        {write("head.flac", flac_bytes.substr(0, 30)), ""},
        {(dir / "picture.flac").string(), "Aucune piste audio trouvée"},
        // A DSD header cut after its magic: the DSD reader fails on it.
        {write("track.DSF", "DSD "), "I/O error: failed to fill whole buffer"},
    };
    // A name that is not UTF-8 is no fault: file names are bytes.
    EXPECT_EQ(probe_audio_file(bad_path, {}).path, bad_path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            probe_audio_file(c.path, {.light = false, .folder_cover = true});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // Only std::runtime_error and types derived from it are caught, so another exception
            // type would fail the test as well.
            EXPECT_NE(std::string(e.what()), "");
            if (!c.message.empty()) {
                // The expected text may be just a part of the message, so more words around it are
                // accepted.
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::audio_metadata
