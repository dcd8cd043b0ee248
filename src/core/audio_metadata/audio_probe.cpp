#include "core/audio_metadata/audio_probe.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "core/audio_analyser/audio_analyser.hpp"
#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_metadata/codec_facts.hpp"
#include "core/audio_metadata/file_format/dff.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/probe_tags.hpp"
#include "core/audio_metadata/text_rules.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "helper/string/unicode.hpp"
#include "helper/taglib/file_tags.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

namespace fs = std::filesystem;
namespace taglib = helper::taglib;

// The extension of the path's file name, lower-cased (ASCII); none when it
// is not valid UTF-8.
std::optional<std::string> lower_extension(const std::string& path) {
    auto ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (!helper::string::is_valid_utf8(ext)) return std::nullopt;
    for (auto& c : ext) c = text::ascii_lower_char(c);
    return ext;
}

// Integer PCM of the lossless codecs, and floating-point PCM.
bool is_pcm(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC: return false;
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE: return true;
        default: return is_lossless_integer_codec(id);
    }
}

AudioFormat classify_audio_format(AVCodecID codec, const std::string& path) {
    switch (codec) {
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS: return AudioFormat::OGG;
        case AV_CODEC_ID_MP3: return AudioFormat::MP3;
        case AV_CODEC_ID_AAC: return AudioFormat::AAC;
        case AV_CODEC_ID_FLAC: return AudioFormat::FLAC;
        case AV_CODEC_ID_ALAC: return AudioFormat::ALAC;
        default: break;
    }
    if (!is_pcm(codec)) return AudioFormat::Unknown;
    auto ext = lower_extension(path);
    return (ext == "aif" || ext == "aiff" || ext == "aifc") ? AudioFormat::AIFF : AudioFormat::WAV;
}

std::uint32_t bits_per_sample(const AVCodecParameters& par) {
    return source_bit_depth(par).value_or(0);
}

// Whether the container's header already gave every fact the probe reads
// (rate, channels, bit depth, duration): FLAC's stream information block, the
// format chunks of WAV and AIFF with PCM, ALAC's parameters in MP4, Vorbis's
// and Opus's identification headers in Ogg (the demuxer reads the length
// from the last page), and an MP3's first frame header with the frame count
// of its Xing, Info or VBRI frame. FFmpeg's stream analysis opens a decoder
// and decodes the first packets only to learn the sample format, which
// nothing here reads: it was most of an import's processor time a file, a
// Vorbis decoder's set-up alone twice the rest of that file's probe. AAC is
// analysed unless its configuration rules SBR out (an AAC header may state
// half the rate and one channel of what implicit SBR and parametric stereo
// decode), and so are an MP3 without a frame
// count (its duration is estimated from the bit rate), MPEG layers I and II
// (the demuxer names them MP3 until the analysis) and any file whose header
// leaves a fact out.
// FLAC's demuxer leaves the stream information block (34 bytes: rate on
// 20 bits, channels less one on 3, bits per sample less one on 5, then the
// sample count) to the parser: its facts are read here from it.
void read_flac_stream_information(AVStream& stream) {
    AVCodecParameters& par = *stream.codecpar;
    if (par.codec_id != AV_CODEC_ID_FLAC || par.sample_rate > 0 || par.extradata_size < 34 || !par.extradata) return;
    const std::uint8_t* b = par.extradata;
    const int rate = (b[10] << 12) | (b[11] << 4) | (b[12] >> 4);
    const int channels = ((b[12] >> 1) & 7) + 1;
    const int bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
    if (rate <= 0 || bits < 4) return;
    par.sample_rate = rate;
    av_channel_layout_uninit(&par.ch_layout);
    av_channel_layout_default(&par.ch_layout, channels);
    par.bits_per_raw_sample = bits;
}

// The MP3 demuxer leaves its input at the first audio frame, whose header
// (checked against the frames after it by the demuxer) gives the rate and
// the channels; the analysis would take them from the parser. False for a
// header that is not MPEG audio layer III.
bool read_mpeg_frame_header(AVFormatContext& format, AVStream& stream) {
    AVIOContext* io = format.pb;
    if (!io) return false;
    const std::int64_t at = avio_tell(io);
    std::uint8_t h[4];
    const int got = at >= 0 ? avio_read(io, h, sizeof h) : 0;
    if (at < 0 || avio_seek(io, at, SEEK_SET) < 0 || got != static_cast<int>(sizeof h)) return false;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int layer = (h[1] >> 1) & 3;    // 1 layer III
    const int rate_index = (h[2] >> 2) & 3;
    const int bitrate_index = h[2] >> 4;
    if (version == 1 || layer != 1 || rate_index == 3 || bitrate_index == 15) return false;
    constexpr int kMpeg1Rates[3] = {44100, 48000, 32000};
    const int rate = kMpeg1Rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int channels = ((h[3] >> 6) & 3) == 3 ? 1 : 2;
    AVCodecParameters& par = *stream.codecpar;
    par.sample_rate = rate;
    av_channel_layout_uninit(&par.ch_layout);
    av_channel_layout_default(&par.ch_layout, channels);
    return true;
}

// AAC whose configuration (ISO 14496-3 AudioSpecificConfig, the MP4
// demuxer's extradata) is low complexity and says that no SBR follows (the
// sync extension 0x2b7 with SBR absent, as FFmpeg's encoder writes it): the
// decoder then keeps the core rate and channels the demuxer already gave.
// Without that statement SBR or parametric stereo may be found in the
// stream itself, doubling the rate or making one channel two, and the file
// is analysed.
bool aac_states_no_sbr(const AVCodecParameters& par) {
    if (par.codec_id != AV_CODEC_ID_AAC || !par.extradata || par.extradata_size < 5) return false;
    const std::uint8_t* b = par.extradata;
    std::size_t bit = 0;
    auto take = [&](int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1u);
        return v;
    };
    if (take(5) != 2) return false;  // low complexity
    const std::uint32_t rate_index = take(4);
    const std::uint32_t channel_config = take(4);
    // Frame length 1,024, no core coder, no extension.
    if (rate_index > 11 || channel_config == 0 || channel_config > 7 || take(3) != 0) return false;
    if (take(11) != 0x2b7 || take(5) != 5 || take(1) != 0) return false;
    constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const int channels = channel_config == 7 ? 8 : static_cast<int>(channel_config);
    return par.sample_rate == kRates[rate_index] && par.ch_layout.nb_channels == channels;
}

bool header_tells_everything(AVFormatContext& format) {
    const std::string_view name = format.iformat ? format.iformat->name : "";
    const bool mp4 = name.starts_with("mov,");
    const bool ogg = name == "ogg";
    const bool mp3 = name == "mp3";
    if (name != "flac" && name != "wav" && name != "aiff" && !mp4 && !ogg && !mp3) return false;
    AVStream* audio = nullptr;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* st = format.streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (audio) return false;
            audio = st;
        } else if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return false;
        }
    }
    if (!audio) return false;
    const bool has_duration = audio->duration != AV_NOPTS_VALUE && audio->duration > 0 &&
                              audio->time_base.num > 0 && audio->time_base.den > 0;
    if (!has_duration) return false;
    const AVCodecParameters& par = *audio->codecpar;
    if (mp3) return par.codec_id == AV_CODEC_ID_MP3 && read_mpeg_frame_header(format, *audio);
    if (ogg)  // lossy: no bit depth, with or without the analysis
        return (par.codec_id == AV_CODEC_ID_VORBIS || par.codec_id == AV_CODEC_ID_OPUS) && par.sample_rate > 0 &&
               par.ch_layout.nb_channels > 0;
    if (mp4 && aac_states_no_sbr(par)) return true;
    read_flac_stream_information(*audio);
    const bool pcm = par.codec_id >= AV_CODEC_ID_PCM_S16LE && par.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (mp4 ? par.codec_id != AV_CODEC_ID_ALAC : par.codec_id != AV_CODEC_ID_FLAC && !pcm) return false;
    return par.sample_rate > 0 && par.ch_layout.nb_channels > 0 && source_bit_depth(par).value_or(0) > 0;
}

// Reads the file through the demuxer's own buffered input, whose buffer
// often holds the bytes asked for already: the file is not opened a second
// time. A place past the end reads nothing, as a read past a file's end
// does; a failed read throws, as one through stdio does.
audio_analyser::ReadAt demuxer_reader(AVIOContext& io, const std::string& path) {
    return [&io, &path](std::uint64_t at, std::uint8_t* into, std::size_t size) -> std::size_t {
        if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            avio_seek(&io, static_cast<std::int64_t>(at), SEEK_SET) < 0)
            return 0;
        std::size_t got = 0;
        while (got < size) {
            const int want = static_cast<int>(std::min<std::size_t>(size - got, 1 << 20));
            const int n = avio_read(&io, into + got, want);
            if (n == AVERROR_EOF || n == 0) break;
            if (n < 0) throw std::system_error(EIO, std::generic_category(), path);
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
}

double duration_seconds(const AVFormatContext& format, const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.num > 0 &&
        stream.time_base.den > 0)
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    // The container's estimate when the stream declares no duration.
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    return 0;
}

std::uint32_t average_bitrate(std::uint64_t file_size, float duration) {
    if (!(duration > 0)) return 0;
    double kbps = std::round(static_cast<double>(file_size) * 8.0 / static_cast<double>(duration) / 1000.0);
    if (kbps >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(kbps);
}

// The container TagLib reads, named from what FFmpeg found in the file.
std::optional<taglib::Container> tag_container(const AVFormatContext& format, AVCodecID codec) {
    std::string_view name = format.iformat ? format.iformat->name : "";
    if (name == "mp3" || name == "aac") return taglib::Container::Mpeg;
    if (name == "flac") return taglib::Container::Flac;
    if (name == "wav") return taglib::Container::Wav;
    if (name == "aiff") return taglib::Container::Aiff;
    if (name.starts_with("mov,mp4,m4a")) return taglib::Container::Mp4;
    if (name == "ogg") {
        if (codec == AV_CODEC_ID_VORBIS) return taglib::Container::OggVorbis;
        if (codec == AV_CODEC_ID_OPUS) return taglib::Container::OggOpus;
        if (codec == AV_CODEC_ID_FLAC) return taglib::Container::OggFlac;
    }
    return std::nullopt;
}

void add_folder_cover(FileTagDetails& tags, const std::string& path, bool with_data_url, FolderCoverMemo* memo) {
    const std::string folder = fs::path(path).parent_path().string();
    auto cover = memo ? memo->find(folder) : find_folder_cover(folder);
    if (!cover) return;
    try {
        tags.attached_images.push_back(load_folder_cover(*cover, with_data_url));
    } catch (const std::system_error&) {
        // An unreadable cover image leaves the file without a picture.
    }
}

// Picture type numbers as the probe reports them: icons and unknown types
// are "other"; lead artist and band count as artist, band logo as logo.
// Every answer is a known type, so the record never carries a null type.
std::uint8_t probe_image_type_of(std::optional<std::uint8_t> declared) {
    if (!declared) return 0;
    switch (*declared) {
        case 7:
        case 10: return 8;
        case 19: return 20;
        case 3: case 4: case 5: case 6: case 8: case 9: case 11: case 12: case 13: case 14: case 15: case 16:
        case 18: case 20: return *declared;
        default: return 0;
    }
}

}  // namespace

AttachedImage attached_image(taglib::Picture&& picture, bool light) {
    AttachedImage image;
    image.image_type = static_cast<entity::ImageType>(probe_image_type_of(picture.type));
    image.mime_type = picture.mime_type.empty() ? "image/unknown" : std::move(picture.mime_type);
    if (!picture.description.empty()) image.description = std::move(picture.description);
    image.data = std::move(picture.data);
    if (!light) image.image_src = data_url(image.mime_type, image.data);
    return image;
}

TrackFormatInfo probe_audio_file(const std::string& path, ProbeOptions options) {
    if (auto ext = lower_extension(path); ext == "dsf" || ext == "dff") {
        auto info = file_format::read_dsd_file_info(path, options.title_from_file_name);
        if (options.light) {
            // The import stores the picture bytes itself.
            if (info.tags.attached_images.size() > 1) info.tags.attached_images.resize(1);
        }
        if (options.light || !options.data_urls)
            for (auto& image : info.tags.attached_images) image.image_src.clear();
        return info;
    }

    helper::ffmpeg::InputFile input(path);
    if (!header_tells_everything(*input.get())) input.find_stream_info();

    const AVStream* stream = nullptr;
    for (unsigned i = 0; i < input->nb_streams && !stream; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = input->streams[i];
    if (!stream) throw ProbeError("Aucune piste audio trouvée");
    const AVCodecParameters& par = *stream->codecpar;

    TrackFormatInfo info;
    info.file_size = input.file_size();
    if (par.sample_rate <= 0) throw ProbeError("Pas de sample rate");
    info.sample_rate = static_cast<std::uint32_t>(par.sample_rate);
    if (par.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par.ch_layout.nb_channels <= 0)
        throw ProbeError("Pas d'info channels");
    info.channels = static_cast<std::uint64_t>(std::max(par.ch_layout.nb_channels, 0));
    info.bits_per_sample = bits_per_sample(par);
    info.duration = static_cast<float>(duration_seconds(*input.get(), *stream));
    info.audio_format = classify_audio_format(par.codec_id, path);

    std::optional<std::uint32_t> declared;
    if (info.audio_format == AudioFormat::MP3 || info.audio_format == AudioFormat::OGG)
        declared = input->pb ? audio_analyser::read_nominal_bitrate(demuxer_reader(*input->pb, path))
                             : audio_analyser::read_nominal_bitrate(path);
    info.bitrate = declared ? *declared : average_bitrate(info.file_size, info.duration);

    const std::size_t max_pictures = options.light ? 1 : std::numeric_limits<std::size_t>::max();
    const bool with_urls = !options.light && options.data_urls;
    if (auto container = tag_container(*input.get(), par.codec_id))
        if (auto file_tags = taglib::read_file_tags(path, *container, max_pictures)) {
            bool mp4_family = info.audio_format == AudioFormat::ALAC || info.audio_format == AudioFormat::AAC;
            info.tags = map_probe_tags(std::move(info.tags), probe_tags_from(*file_tags), mp4_family);
            for (auto& picture : file_tags->pictures)
                info.tags.attached_images.push_back(attached_image(std::move(picture), !with_urls));
        }

    if (options.folder_cover && info.tags.attached_images.empty()) add_folder_cover(info.tags, path, with_urls, options.folder_covers);

    info.path = path;
    info.track_id = static_cast<std::uint32_t>(stream->id);
    return info;
}

}  // namespace tavrelo::core::audio_metadata
