#include "helper/ffmpeg/input_file.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "helper/ffmpeg/codec_registry.hpp"
#include "helper/ffmpeg/comment_bound.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::helper::ffmpeg {

namespace {

constexpr int kBufferSize = 32 * 1024;

bool starts_with(const unsigned char* bytes, std::size_t have, std::size_t at, const char* magic) {
    const std::size_t n = std::char_traits<char>::length(magic);
    return have >= at + n && std::memcmp(bytes + at, magic, n) == 0;
}

// The demuxer that a file's extension names, when its first bytes are that
// container's own: FFmpeg then reads the header without probing. A probe
// asks every demuxer of the library to score the first kilobytes (module
// trackers and game-music formats among them), which took a tenth of an
// import's processor time. Any other file, a misnamed one included, is
// probed as before.
const AVInputFormat* demuxer_by_extension(const std::string& path, int fd) {
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return nullptr;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char head[12];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got <= 0) return nullptr;
    const auto have = static_cast<std::size_t>(got);
    const char* name = nullptr;
    if (ext == "flac") {
        if (starts_with(head, have, 0, "fLaC")) name = "flac";
    } else if (ext == "ogg" || ext == "oga" || ext == "opus") {
        if (starts_with(head, have, 0, "OggS")) name = "ogg";
    } else if (ext == "wav") {
        if ((starts_with(head, have, 0, "RIFF") || starts_with(head, have, 0, "RF64")) &&
            starts_with(head, have, 8, "WAVE"))
            name = "wav";
    } else if (ext == "aiff" || ext == "aif") {
        if (starts_with(head, have, 0, "FORM") &&
            (starts_with(head, have, 8, "AIFF") || starts_with(head, have, 8, "AIFC")))
            name = "aiff";
    } else if (ext == "m4a" || ext == "mp4") {
        if (starts_with(head, have, 4, "ftyp")) name = "mov";
    } else if (ext == "mp3") {
        // An ID3v2 tag, or an MPEG audio frame header (not ADTS, whose
        // layer bits are 0).
        const bool frame = have >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && ((head[1] >> 1) & 3) != 0 &&
                           ((head[1] >> 3) & 3) != 1;
        if (frame || starts_with(head, have, 0, "ID3")) name = "mp3";
    }
    if (!name) return nullptr;
    // Looked up once: a look-up compares the name with every demuxer's.
    static const struct {
        const AVInputFormat* flac = av_find_input_format("flac");
        const AVInputFormat* ogg = av_find_input_format("ogg");
        const AVInputFormat* wav = av_find_input_format("wav");
        const AVInputFormat* aiff = av_find_input_format("aiff");
        const AVInputFormat* mov = av_find_input_format("mov");
        const AVInputFormat* mp3 = av_find_input_format("mp3");
    } demuxers;
    const std::string_view wanted = name;
    return wanted == "flac" ? demuxers.flac
           : wanted == "ogg" ? demuxers.ogg
           : wanted == "wav" ? demuxers.wav
           : wanted == "aiff" ? demuxers.aiff
           : wanted == "mov" ? demuxers.mov
                             : demuxers.mp3;
}

}  // namespace

struct InputFile::State {
    platform::files::UniqueFd fd;
    std::unique_ptr<files::ByteSource> source;
    std::uint64_t size = 0;
    std::uint64_t read = 0;
    std::uint64_t position = 0;
    std::vector<BytePatch> patches;  // see comment_bound.hpp
    std::string source_error;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // The container first: it may still read through the I/O context;
        // the descriptor, a member, closes after both.
        if (format) avformat_close_input(&format);
        if (io) {
            // FFmpeg may have replaced the buffer we gave it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    static int read_packet(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<State*>(opaque);
        if (self->source) {
            try {
                std::size_t n = self->source->read({buf, static_cast<std::size_t>(size)});
                if (n == 0) return AVERROR_EOF;
                self->read += n;
                return static_cast<int>(n);
            } catch (const std::system_error& e) {
                self->source_error = e.what();
                return e.code().category() == std::generic_category() && e.code().value() > 0
                           ? AVERROR(e.code().value())
                           : AVERROR(EIO);
            } catch (const std::exception& e) {
                self->source_error = e.what();
                return AVERROR(EIO);
            } catch (...) {
                // No exception may cross FFmpeg's C frames: it sees a read error.
                return AVERROR(EIO);
            }
        }
        for (;;) {
            ssize_t n = ::read(self->fd.get(), buf, static_cast<std::size_t>(size));
            if (n > 0) {
                if (!self->patches.empty())
                    apply_patches(self->patches, self->position, {buf, static_cast<std::size_t>(n)});
                self->read += static_cast<std::uint64_t>(n);
                self->position += static_cast<std::uint64_t>(n);
                return static_cast<int>(n);
            }
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<State*>(opaque);
        if (self->source) {
            try {
                if (whence & AVSEEK_SIZE) {
                    auto length = self->source->length();
                    return length ? static_cast<std::int64_t>(*length) : AVERROR(ENOSYS);
                }
                if (!self->source->seekable()) return AVERROR(ESPIPE);
                int how = whence & ~AVSEEK_FORCE;
                auto origin = how == SEEK_SET   ? files::SeekOrigin::Start
                              : how == SEEK_CUR ? files::SeekOrigin::Current
                                                : files::SeekOrigin::End;
                return static_cast<std::int64_t>(self->source->seek(origin, offset));
            } catch (const std::invalid_argument&) {
                return AVERROR(EINVAL);  // a seek before the start: FFmpeg's own answer for it
            } catch (...) {
                return AVERROR(EIO);  // nothing may cross FFmpeg's C frames
            }
        }
        if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(self->size);
        off_t at = ::lseek(self->fd.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        if (at < 0) return AVERROR(errno);
        self->position = static_cast<std::uint64_t>(at);
        return static_cast<std::int64_t>(at);
    }

    // Demuxers that follow references (HLS, concat, MOV data references)
    // open further URLs through this hook; a local audio file needs none.
    static int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }
};

InputFile::InputFile(const std::string& path) : state_(std::make_unique<State>()) {
    codec_registry();
    auto& s = *state_;
    // O_NONBLOCK keeps a FIFO given as an audio path from blocking the open;
    // it changes nothing for the regular file we go on with.
    s.fd = platform::files::open_file(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (!s.fd.valid()) throw std::system_error(errno, std::generic_category(), path);
    const auto st_status = platform::files::descriptor_status(s.fd.get());
    if (!st_status) throw std::system_error(errno, std::generic_category(), path);
    const struct stat& st = *st_status;
    if (S_ISDIR(st.st_mode)) throw std::system_error(std::make_error_code(std::errc::is_a_directory), path);
    if (!S_ISREG(st.st_mode)) throw std::system_error(std::make_error_code(std::errc::invalid_argument), path);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.patches = bounded_comment_patches(s.fd.get(), s.size);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) throw FfmpegError("av_malloc", AVERROR(ENOMEM));
    s.io = avio_alloc_context(buffer, kBufferSize, 0, &s, &State::read_packet, nullptr, &State::seek);
    if (!s.io) {
        av_free(buffer);
        throw FfmpegError("avio_alloc_context", AVERROR(ENOMEM));
    }
    auto new_context = [&s] {
        s.format = avformat_alloc_context();
        if (!s.format) throw FfmpegError("avformat_alloc_context", AVERROR(ENOMEM));
        s.format->pb = s.io;
        s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        s.format->io_open = &State::refuse_open;
    };
    // The path goes along as the URL only for its extension; on failure
    // FFmpeg frees the context and clears the pointer. A named demuxer that
    // refuses the file leaves it to the probe, from its first byte.
    new_context();
    if (const AVInputFormat* named = demuxer_by_extension(path, s.fd.get())) {
        if (avformat_open_input(&s.format, path.c_str(), named, nullptr) == 0) return;
        new_context();
        if (avio_seek(s.io, 0, SEEK_SET) < 0) throw FfmpegError("avio_seek", AVERROR(EIO));
    }
    check(avformat_open_input(&s.format, path.c_str(), nullptr, nullptr), "avformat_open_input");
}

InputFile::InputFile(std::unique_ptr<files::ByteSource> source, const std::optional<std::string>& hint,
                     int buffer_size, const ContainerChoice& choice)
    : state_(std::make_unique<State>()) {
    codec_registry();
    auto& s = *state_;
    s.source = std::move(source);
    if (auto length = s.source->length()) s.size = *length;
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(buffer_size)));
    if (!buffer) throw FfmpegError("av_malloc", AVERROR(ENOMEM));
    s.io = avio_alloc_context(buffer, buffer_size, 0, &s, &State::read_packet, nullptr, &State::seek);
    if (!s.io) {
        av_free(buffer);
        throw FfmpegError("avio_alloc_context", AVERROR(ENOMEM));
    }
    if (!s.source->seekable()) s.io->seekable = 0;
    s.format = avformat_alloc_context();
    if (!s.format) throw FfmpegError("avformat_alloc_context", AVERROR(ENOMEM));
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = &State::refuse_open;
    // Only the extension of this name matters to FFmpeg.
    const std::string name = hint && !hint->empty() ? "track." + *hint : "track";
    const AVInputFormat* demuxer = choice.demuxer.empty() ? nullptr : av_find_input_format(choice.demuxer.c_str());
    if (choice.probe_bytes > 0) s.format->format_probesize = choice.probe_bytes;
    check(avformat_open_input(&s.format, name.c_str(), demuxer, nullptr), "avformat_open_input");
}

InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;

void InputFile::find_stream_info() { check(avformat_find_stream_info(state_->format, nullptr), "avformat_find_stream_info"); }

AVFormatContext* InputFile::get() const noexcept { return state_->format; }

std::uint64_t InputFile::file_size() const noexcept { return state_->size; }

std::uint64_t InputFile::bytes_read() const noexcept { return state_->read; }

std::string InputFile::source_error() const { return state_->source_error; }

}  // namespace tavrelo::helper::ffmpeg
