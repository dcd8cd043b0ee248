#include "helper/taglib/file_tags.hpp"

#include "helper/ffmpeg/comment_bound.hpp"
#include "helper/taglib/raw_comments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tiostream.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace tavrelo::helper::taglib {

namespace {

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// The file read by position through one descriptor, its length taken once.
// TagLib's own stream reads through a FILE opened for writing too, and asks
// for the length before most reads, each time by two seeks that throw away
// the stdio buffer: a twentieth of an import's processor time went to
// those system calls and the refills after them. Reads only: the writing calls do
// nothing (the tags are never saved through this stream). Small reads come
// from a window of the file read at once.
class ReadOnlyFile : public TagLib::IOStream {
public:
    explicit ReadOnlyFile(const char* path) : name_(path) {
        do fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                         st.st_size > static_cast<off_t>(std::numeric_limits<long>::max()))) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) length_ = static_cast<long>(st.st_size);
    }
    ~ReadOnlyFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    TagLib::FileName name() const override { return name_; }
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (fd_ < 0 || length == 0 || position_ >= length_) return {};
        const auto left = static_cast<unsigned long>(length_ - position_);
        const auto wanted = static_cast<std::size_t>(std::min(length, left));
        TagLib::ByteVector block(static_cast<unsigned int>(wanted));
        std::size_t got = 0;
        if (position_ >= window_at_ && position_ + static_cast<long>(wanted) <= window_at_ + window_size_) {
            std::memcpy(block.data(), window_ + (position_ - window_at_), wanted);
            got = wanted;
        } else if (wanted < kWindow) {
            // Most reads are a few bytes of a header or the tag after it.
            window_at_ = position_;
            window_size_ = static_cast<long>(read_at(window_, kWindow, position_));
            got = std::min(wanted, static_cast<std::size_t>(window_size_));
            std::memcpy(block.data(), window_, got);
        } else {
            got = read_at(block.data(), wanted, position_);
        }
        position_ += static_cast<long>(got);
        block.resize(static_cast<unsigned int>(got));
        return block;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    // A seek before the start is refused and leaves the place, as fseek does.
    void seek(long offset, Position from) override {
        const long base = from == Beginning ? 0 : from == Current ? position_ : length_;
        if (offset < 0 ? base + offset >= 0 : base <= std::numeric_limits<long>::max() - offset)
            position_ = base + offset;
    }
    long tell() const override { return position_; }
    long length() override { return fd_ >= 0 ? length_ : 0; }
    void truncate(long) override {}

    // Exactly `size` bytes at `at`, from the window when it holds them;
    // leaves the stream's place as it is.
    bool read_exact_at(std::uint64_t at, std::uint8_t* into, std::size_t size) const {
        if (fd_ < 0 || at > static_cast<std::uint64_t>(length_) ||
            size > static_cast<std::uint64_t>(length_) - at)
            return false;
        const auto from = static_cast<long>(at);
        if (from >= window_at_ && from + static_cast<long>(size) <= window_at_ + window_size_) {
            std::memcpy(into, window_ + (from - window_at_), size);
            return true;
        }
        return read_at(reinterpret_cast<char*>(into), size, from) == size;
    }

private:
    static constexpr std::size_t kWindow = 16 * 1024;

    // Up to `size` bytes at `at`; fewer at the end, or where a read fails
    // (as the end, as through stdio).
    std::size_t read_at(char* into, std::size_t size, long at) const {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd_, into + got, size - got, at + static_cast<long>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    const char* name_;
    int fd_ = -1;
    char window_[kWindow];  // the bytes from window_at_, window_size_ of them
    long window_at_ = 0;
    long window_size_ = 0;
    long length_ = 0;
    long position_ = 0;
};

std::vector<std::uint8_t> bytes(const TagLib::ByteVector& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), reinterpret_cast<const std::uint8_t*>(v.data()) + v.size()};
}

void add_properties(FileTags& out, const TagLib::PropertyMap& map) {
    for (const auto& [key, values] : map) {
        Property p{utf8(key), {}};
        p.values.reserve(values.size());
        for (const auto& v : values) p.values.push_back(utf8(v));
        out.properties.push_back(std::move(p));
    }
}

void add_id3v2(FileTags& out, TagLib::ID3v2::Tag& tag, std::size_t max_pictures) {
    add_properties(out, tag.properties());
    const auto& frames = tag.frameListMap();
    if (auto it = frames.find("POPM"); it != frames.end())
        for (auto* frame : it->second)
            if (auto* popm = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame))
                out.popularimeter_ratings.push_back(static_cast<std::uint8_t>(popm->rating()));
    if (auto it = frames.find("APIC"); it != frames.end())
        for (auto* frame : it->second) {
            if (out.pictures.size() >= max_pictures) break;
            if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                out.pictures.push_back({static_cast<std::uint8_t>(apic->type()), utf8(apic->mimeType()),
                                        utf8(apic->description()), bytes(apic->picture())});
        }
}

void add_flac_pictures(FileTags& out, const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::size_t max_pictures) {
    for (auto* pic : pictures) {
        if (out.pictures.size() >= max_pictures) break;
        out.pictures.push_back(
            {static_cast<std::uint8_t>(pic->type()), utf8(pic->mimeType()), utf8(pic->description()), bytes(pic->data())});
    }
}

void add_xiph(FileTags& out, TagLib::Ogg::XiphComment* tag, std::size_t max_pictures) {
    if (!tag) return;
    add_properties(out, tag->properties());
    add_flac_pictures(out, tag->pictureList(), max_pictures);
}

// The fields of an ID3v1 tail that the file's main tag lacks: taggers that
// rewrite only the ID3v2 tag (ffmpeg keeps just its encoder there) leave
// the names in the tail, where every other reader still finds them.
void add_missing_id3v1(FileTags& out, TagLib::MPEG::File& file) {
    if (!file.hasID3v1Tag()) return;
    for (const auto& [key, values] : file.ID3v1Tag()->properties()) {
        auto name = utf8(key);
        bool present = false;
        for (const auto& p : out.properties) present = present || p.key == name;
        if (present || values.isEmpty()) continue;
        Property p{std::move(name), {}};
        for (const auto& v : values) p.values.push_back(utf8(v));
        // TagLib's property map is ordered by key.
        auto at = std::find_if(out.properties.begin(), out.properties.end(),
                               [&](const Property& q) { return p.key < q.key; });
        out.properties.insert(at, std::move(p));
    }
}

// A tag may hold any number of values (100,000 copies of one artist have
// been seen): each key keeps its first values and the tag a bounded number
// in all, the same bounds as the demuxer's view of the file, so one file
// never stalls the readers and writers that come after.
void bound_values(std::vector<Property>& properties) {
    std::size_t total = 0;
    for (auto& p : properties) {
        std::size_t room = total < ffmpeg::kMaxComments ? ffmpeg::kMaxComments - total : 0;
        std::size_t keep = std::min({p.values.size(), ffmpeg::kMaxCommentValues, room});
        p.values.resize(keep);
        total += keep;
    }
    std::erase_if(properties, [](const Property& p) { return p.values.empty(); });
}

bool has_empty_value(const std::vector<Property>& properties) {
    for (const auto& p : properties)
        for (const auto& v : p.values)
            if (v.empty()) return true;
    return false;
}

// The comment header packet of an Ogg stream, read again from its bytes for
// the comments TagLib dropped as ill-formed UTF-8 (see raw_comments.hpp).
void mend_from_packet(FileTags& out, const TagLib::ByteVector& packet, std::string_view magic) {
    if (packet.size() < magic.size() || std::string_view(packet.data(), magic.size()) != magic) return;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(packet.data()) + magic.size();
    mend_ill_formed_comments(out.properties,
                             parse_vorbis_comment({begin, static_cast<std::size_t>(packet.size() - magic.size())}));
}

std::string mp4_cover_mime(TagLib::MP4::CoverArt::Format format) {
    switch (format) {
        case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
        case TagLib::MP4::CoverArt::PNG: return "image/png";
        case TagLib::MP4::CoverArt::BMP: return "image/bmp";
        case TagLib::MP4::CoverArt::GIF: return "image/gif";
        default: return {};
    }
}

}  // namespace

std::optional<FileTags> read_file_tags(const std::string& path, Container container, std::size_t max_pictures) {
    FileTags out;
    ReadOnlyFile stream(path.c_str());  // outlives the file reading it
    // Audio properties are FFmpeg's business: TagLib reads tags only.
    constexpr bool kNoAudioProperties = false;
    switch (container) {
        case Container::Mpeg: {
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            if (file.hasID3v2Tag() && !file.ID3v2Tag()->frameList().isEmpty()) {
                add_id3v2(out, *file.ID3v2Tag(), max_pictures);
                // TagLib reads an ill-formed UTF-8 frame as empty text; the tag,
                // pictures included, is read a second time only then.
                if (has_empty_value(out.properties))
                    mend_ill_formed_comments(out.properties, read_ill_formed_id3_texts(path));
            } else if (file.hasAPETag())
                add_properties(out, file.APETag()->properties());
            add_missing_id3v1(out, file);
            break;
        }
        case Container::Flac: {
            TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            if (file.hasXiphComment()) add_properties(out, file.xiphComment()->properties());
            // Read again raw through the same descriptor: the comments TagLib
            // read as empty are mended from their bytes.
            const auto read_at = [&stream](std::uint64_t at, std::uint8_t* into, std::size_t n) {
                return stream.read_exact_at(at, into, n);
            };
            if (auto body = read_flac_comment_block(read_at))
                mend_ill_formed_comments(out.properties, parse_vorbis_comment(*body));
            add_flac_pictures(out, file.pictureList(), max_pictures);
            break;
        }
        case Container::OggVorbis: {
            TagLib::Ogg::Vorbis::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            add_xiph(out, file.tag(), max_pictures);
            mend_from_packet(out, file.packet(1), "\x03vorbis");
            break;
        }
        case Container::OggOpus: {
            TagLib::Ogg::Opus::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            add_xiph(out, file.tag(), max_pictures);
            mend_from_packet(out, file.packet(1), "OpusTags");
            break;
        }
        case Container::OggFlac: {
            TagLib::Ogg::FLAC::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            add_xiph(out, file.tag(), max_pictures);
            break;
        }
        case Container::Mp4: {
            TagLib::MP4::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            if (!file.hasMP4Tag()) break;
            auto* tag = file.tag();
            add_properties(out, tag->properties());
            if (tag->contains("covr"))
                for (const auto& cover : tag->item("covr").toCoverArtList()) {
                    if (out.pictures.size() >= max_pictures) break;
                    out.pictures.push_back({std::nullopt, mp4_cover_mime(cover.format()), {}, bytes(cover.data())});
                }
            break;
        }
        case Container::Wav: {
            TagLib::RIFF::WAV::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            if (file.hasID3v2Tag() && !file.ID3v2Tag()->frameList().isEmpty())
                add_id3v2(out, *file.ID3v2Tag(), max_pictures);
            else if (file.hasInfoTag())
                add_properties(out, file.InfoTag()->properties());
            break;
        }
        case Container::Aiff: {
            TagLib::RIFF::AIFF::File file(&stream, kNoAudioProperties);
            if (!file.isValid()) return std::nullopt;
            if (file.hasID3v2Tag()) add_id3v2(out, *file.tag(), max_pictures);
            break;
        }
    }
    bound_values(out.properties);
    return out;
}

FileTags read_id3v2_bytes(const std::vector<std::uint8_t>& tag, std::size_t max_pictures) {
    FileTags out;
    TagLib::ByteVector data(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned>(tag.size()));
    TagLib::ByteVectorStream stream(data);
    // The MPEG reader finds an ID3v2 tag at byte 0; nothing else is read.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (file.isValid() && file.hasID3v2Tag()) add_id3v2(out, *file.ID3v2Tag(), max_pictures);
    return out;
}

}  // namespace tavrelo::helper::taglib
