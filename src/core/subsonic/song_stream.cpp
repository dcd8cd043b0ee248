/*
 * Turns the bytes of a Subsonic reply into songs while they arrive, without keeping the reply or a
 * document tree. A push JSON parser reports keys, values and brackets to a handler; a key sets
 * what the next value is for, and that value fills a buffer, opens a frame or is skipped with
 * everything in it. When a song object closes, its buffered members become one entry at the end of
 * the caller's vector. Status and error are judged only once the whole document has been read, so
 * the pieces must be written in order and then finished; songs of a stream that did not finish
 * well are taken out again.
 */
#include "core/subsonic/song_stream.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/subsonic/songs.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::subsonic {

namespace {

using SongStreamKind = remote::json_fields::JsonScalar::Kind;

// Where the reader stands: the containers it reads into, from the document
// down to one name of an artist list. Everything else is skipped whole.
enum class SongStreamFrame : std::uint8_t { top, envelope, error, outer, songs, song, names, name_entry };
// What the value after the last key read is for.
enum class SongStreamTarget : std::uint8_t { none, envelope, status, error, code, message, outer, songs, member, name };

// One member of the song being read; the buffers are kept from one song to
// the next.
struct SongStreamMember {
    // Marks which of the fields below count. They are not cleared between songs, so a value is
    // current only when its kind says so.
    SongStreamKind kind = SongStreamKind::absent;
    bool flag = false;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double real = 0;
    std::string text;   // a string's text
    std::string names;  // an artist list's joined names
    bool has_names = false;

    // The text is handed over only for a string, since the buffer may still hold an earlier song's
    // text. The result refers to this member's buffer and is good until the next song writes to
    // it.
    remote::json_fields::JsonScalar view() const noexcept {
        remote::json_fields::JsonScalar s;
        s.kind = kind;
        s.flag = flag;
        s.int64 = int64;
        s.uint64 = uint64;
        s.real = real;
        if (kind == SongStreamKind::string) s.text = text;
        return s;
    }
};

// The event handler the parser calls. Two counters place each event: `depth_` for the frames being
// read, `skip_` for open containers inside a skipped value. While `skip_` is not 0, events change
// nothing but that counter.
class SongStreamEvents {
public:
    // The parser requires these four limits of its handler; the largest size_t leaves lengths and
    // counts unbounded here.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // `base_` remembers how many entries the caller already had, so that dropping songs never
    // touches those.
    SongStreamEvents(std::string_view outer, std::string_view inner, std::vector<RemoteSong>& out)
        : outer_(outer), inner_(inner), out_(out), base_(out.size()) {}

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) {
        open(true);
        return true;
    }
    bool on_object_end(std::size_t n, boost::json::error_code&) {
        close(n);
        return true;
    }
    bool on_array_begin(boost::json::error_code&) {
        open(false);
        return true;
    }
    bool on_array_end(std::size_t n, boost::json::error_code&) {
        close(n);
        return true;
    }
    // A key cut by the end of a write arrives in parts, such as "sta" then "tus"; they gather in
    // `key_` until on_key brings the last.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (skip_ == 0) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (skip_ != 0) return true;
        // An empty `key_` means the key came in one piece and can be matched without a copy.
        if (key_.empty()) {
            take_key(std::string_view(s.data(), s.size()));
        } else {
            key_.append(s.data(), s.size());
            take_key(key_);
            // Must be emptied after use, or the next key would be glued to this one.
            key_.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        string_piece(std::string_view(s.data(), s.size()), false);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        string_piece(std::string_view(s.data(), s.size()), true);
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        if (auto* m = scalar(SongStreamKind::int64)) m->int64 = i;
        // scalar() has just set `scalar_code_` for this very value, so it has to run first. An
        // error code outside int64, or written as a fraction, leaves `code_` at 0.
        if (scalar_code_) code_ = i;
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        if (auto* m = scalar(SongStreamKind::uint64)) m->uint64 = u;
        return true;
    }
    bool on_double(double d, boost::json::string_view, boost::json::error_code&) {
        if (auto* m = scalar(SongStreamKind::real)) m->real = d;
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        if (auto* m = scalar(SongStreamKind::boolean)) m->flag = b;
        return true;
    }
    bool on_null(boost::json::error_code&) {
        // The answer is not needed, but the call is: it uses up the pending target and makes a
        // null replace the value of an earlier equal key.
        scalar(SongStreamKind::null);
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    // Throws as parse_subsonic_response does unless the document was an
    // envelope whose status is "ok".
    void check_envelope() const {
        // The order of these tests picks the failure: no envelope at all, then an envelope that is
        // no object or is `{}`, then a status other than the string "ok", with the server's code
        // and message when an error object was read.
        if (!has_envelope_) throw remote::RemoteFailure("ce n'est pas un serveur Subsonic");
        if (!envelope_object_ || envelope_size_ == 0) throw_subsonic_envelope_failure(std::nullopt);
        if (status_is_text_ && status_ == "ok") return;
        if (!has_error_) throw_subsonic_envelope_failure(std::nullopt);
        throw_subsonic_envelope_failure(EnvelopeError{code_, message_});
    }

    void drop_songs() {
        out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(base_), out_.end());
    }

private:
    SongStreamFrame frame() const noexcept { return frames_[depth_ - 1]; }
    // No bound is checked: the deepest path is top, envelope, outer, songs, song, names,
    // name_entry, which takes 7 of the 8 slots. A new nested frame must keep within the array.
    void push(SongStreamFrame f) { frames_[depth_++] = f; }

    void take_key(std::string_view key) {
        // Reset first, so that a key matching nothing below leaves its value without a target: a
        // container is then skipped, a scalar ignored.
        pending_ = SongStreamTarget::none;
        switch (frame()) {
            case SongStreamFrame::top:
                if (key == "subsonic-response") pending_ = SongStreamTarget::envelope;
                break;
            case SongStreamFrame::envelope:
                if (key == "status")
                    pending_ = SongStreamTarget::status;
                else if (key == "error")
                    pending_ = SongStreamTarget::error;
                else if (key == outer_)
                    pending_ = SongStreamTarget::outer;
                break;
            case SongStreamFrame::error:
                if (key == "code")
                    pending_ = SongStreamTarget::code;
                else if (key == "message")
                    pending_ = SongStreamTarget::message;
                break;
            case SongStreamFrame::outer:
                if (key == inner_) pending_ = SongStreamTarget::songs;
                break;
            case SongStreamFrame::song:
                if (const auto m = song_member_of_key(key)) {
                    // Kept apart from the target because the value's events come later and carry
                    // no key.
                    member_ = *m;
                    pending_ = SongStreamTarget::member;
                }
                break;
            case SongStreamFrame::name_entry:
                if (key == "name") pending_ = SongStreamTarget::name;
                break;
            default: break;
        }
    }

    SongStreamMember& member(SongMember m) { return members_[static_cast<std::size_t>(m)]; }

    // A value starts in the current frame for `target`: what it replaces is
    // forgotten (of repeated keys the last one counts, as in a document).
    // Answers the member it fills, if any.
    SongStreamMember* start_value(SongStreamTarget target, SongStreamKind kind) {
        // No frame is open when the whole document is a single scalar; frame() would then read
        // before the array.
        if (depth_ == 0) return nullptr;
        switch (frame()) {
            case SongStreamFrame::top:
                if (target == SongStreamTarget::envelope) {
                    // A repeated envelope starts afresh, whatever its new value is. With
                    // `"subsonic-response":{...}` followed by `"subsonic-response":1`, the songs
                    // of the first go and the second counts as a non-object.
                    has_envelope_ = true;
                    envelope_object_ = false;
                    envelope_size_ = 0;
                    status_is_text_ = false;
                    has_error_ = false;
                    drop_songs();
                }
                break;
            case SongStreamFrame::envelope:
                if (target == SongStreamTarget::status) status_is_text_ = false;
                if (target == SongStreamTarget::error) {
                    has_error_ = false;
                    code_ = 0;
                    message_.clear();
                }
                // Done even when the new value is no object, so a later null also removes the
                // songs read under the earlier key.
                if (target == SongStreamTarget::outer) drop_songs();
                break;
            case SongStreamFrame::error:
                if (target == SongStreamTarget::code) code_ = 0;
                if (target == SongStreamTarget::message) message_.clear();
                break;
            case SongStreamFrame::outer:
                if (target == SongStreamTarget::songs) drop_songs();
                break;
            case SongStreamFrame::song:
                if (target == SongStreamTarget::member) {
                    auto& m = member(member_);
                    m.kind = kind;
                    // Names belong to the value being replaced; a list that follows sets this
                    // again with its first non-blank name.
                    m.has_names = false;
                    return &m;
                }
                break;
            case SongStreamFrame::name_entry:
                if (target == SongStreamTarget::name) name_is_text_ = false;
                break;
            default: break;
        }
        return nullptr;
    }

    void open(bool object) {
        // Inside a skipped value only the nesting is counted. For `[{"a":[]}]` under an unread
        // key, `skip_` goes 1, 2, 3 and back to 0 as the brackets close.
        if (skip_ != 0) {
            ++skip_;
            return;
        }
        // Taken and cleared at once, so that the elements inside this container do not inherit its
        // target.
        const auto target = std::exchange(pending_, SongStreamTarget::none);
        if (depth_ == 0) {
            if (object) return push(SongStreamFrame::top);
            // A document that is an array is skipped whole; no envelope is ever seen and
            // check_envelope() throws.
            skip_ = 1;
            return;
        }
        const auto here = frame();
        // Called before the shape is tested: a value of the wrong shape is skipped, yet it still
        // replaces what an equal key gave earlier.
        start_value(target, SongStreamKind::composite);
        switch (here) {
            case SongStreamFrame::top:
                if (target == SongStreamTarget::envelope && object) {
                    envelope_object_ = true;
                    return push(SongStreamFrame::envelope);
                }
                break;
            case SongStreamFrame::envelope:
                if (target == SongStreamTarget::error && object) {
                    has_error_ = true;
                    return push(SongStreamFrame::error);
                }
                if (target == SongStreamTarget::outer && object) return push(SongStreamFrame::outer);
                break;
            case SongStreamFrame::outer:
                if (target == SongStreamTarget::songs && !object) return push(SongStreamFrame::songs);
                break;
            case SongStreamFrame::songs:
                if (object) {
                    // Resetting the kinds is enough to forget the previous song, and lets the
                    // string buffers keep their capacity.
                    for (auto& m : members_) m.kind = SongStreamKind::absent;
                    return push(SongStreamFrame::song);
                }
                break;
            case SongStreamFrame::song:
                // Only an array in these two members is entered. Any other container keeps the
                // kind composite and its contents are skipped.
                if (target == SongStreamTarget::member && !object &&
                    (member_ == SongMember::artists || member_ == SongMember::album_artists)) {
                    names_member_ = member_;
                    member(member_).names.clear();
                    return push(SongStreamFrame::names);
                }
                break;
            case SongStreamFrame::names:
                if (object) {
                    name_is_text_ = false;
                    return push(SongStreamFrame::name_entry);
                }
                break;
            default: break;
        }
        // Reached when no case pushed a frame: this container is the outermost one of a skipped
        // value.
        skip_ = 1;
    }

    void close(std::size_t n) {
        // The mirror of open(): a closing bracket undoes either one skip count or one frame, never
        // both.
        if (skip_ != 0) {
            --skip_;
            return;
        }
        const auto ended = frames_[--depth_];
        switch (ended) {
            // The member count lets check_envelope() tell `{}` from an envelope with content.
            case SongStreamFrame::envelope: envelope_size_ = n; break;
            case SongStreamFrame::song: end_song(); break;
            case SongStreamFrame::name_entry:
                // Blank names add no separator: "A", " ", "B" give "A; B". The text is joined
                // untrimmed; trimming serves the test only.
                if (name_is_text_ && !helper::string::trim_white_space(name_).empty()) {
                    auto& m = member(names_member_);
                    if (m.has_names) m.names += "; ";
                    m.has_names = true;
                    m.names += name_;
                }
                break;
            default: break;
        }
    }

    SongStreamMember* scalar(SongStreamKind kind) {
        // Cleared before the early return, or an integer in a skipped value right after the error
        // code would overwrite `code_`.
        scalar_code_ = false;
        if (skip_ != 0) return nullptr;
        const auto target = std::exchange(pending_, SongStreamTarget::none);
        auto* m = start_value(target, kind);
        scalar_code_ = kind == SongStreamKind::int64 && target == SongStreamTarget::code && depth_ != 0 &&
                       frame() == SongStreamFrame::error;
        return m;
    }

    void string_piece(std::string_view piece, bool last) {
        if (skip_ != 0) return;
        // Only the first piece of a string picks the destination and uses up the pending target;
        // later pieces follow `string_into_`, which stays null for a string nobody wants.
        if (!in_string_) {
            in_string_ = true;
            string_into_ = nullptr;
            const auto target = std::exchange(pending_, SongStreamTarget::none);
            if (auto* m = start_value(target, SongStreamKind::string)) {
                m->text.clear();
                string_into_ = &m->text;
            } else if (depth_ != 0) {
                const auto here = frame();
                if (here == SongStreamFrame::envelope && target == SongStreamTarget::status) {
                    status_is_text_ = true;
                    status_.clear();
                    string_into_ = &status_;
                } else if (here == SongStreamFrame::error && target == SongStreamTarget::message) {
                    // start_value() has already emptied `message_`, so nothing needs clearing
                    // here.
                    string_into_ = &message_;
                } else if (here == SongStreamFrame::name_entry && target == SongStreamTarget::name) {
                    name_is_text_ = true;
                    name_.clear();
                    string_into_ = &name_;
                }
            }
        }
        // Copied at once, because a piece is only lent for the length of the event.
        if (string_into_) string_into_->append(piece);
        if (last) in_string_ = false;
    }

    void end_song() {
        SongFields fields;
        for (std::size_t i = 0; i < kSongMemberCount; ++i) fields.members[i] = members_[i].view();
        // The kind must be tested too: `has_names` is not reset when a song opens, so a song
        // without "artists" may still carry true from the one before.
        if (const auto& a = member(SongMember::artists); a.kind == SongStreamKind::composite && a.has_names)
            fields.artist_names = a.names;
        if (const auto& a = member(SongMember::album_artists); a.kind == SongStreamKind::composite && a.has_names)
            fields.album_artist_names = a.names;
        // Fields that make no song are passed over, leaving the others in reply order.
        if (auto song = song_from_fields(fields)) out_.push_back(std::move(*song));
    }

    std::string_view outer_;
    std::string_view inner_;
    std::vector<RemoteSong>& out_;
    std::size_t base_;

    // The containers open, down from the document; deeper ones are skipped.
    std::array<SongStreamFrame, 8> frames_{};
    std::size_t depth_ = 0;
    // Open containers within the value being skipped; 0 means events are being read.
    std::size_t skip_ = 0;
    SongStreamTarget pending_ = SongStreamTarget::none;
    std::string key_;
    bool in_string_ = false;
    std::string* string_into_ = nullptr;
    bool scalar_code_ = false;

    bool has_envelope_ = false;
    bool envelope_object_ = false;
    std::size_t envelope_size_ = 0;
    bool status_is_text_ = false;
    std::string status_;
    bool has_error_ = false;
    std::int64_t code_ = 0;
    std::string message_;

    std::array<SongStreamMember, kSongMemberCount> members_{};
    SongMember member_ = SongMember::id;
    SongMember names_member_ = SongMember::artists;
    bool name_is_text_ = false;
    std::string name_;
};

}  // namespace

// Holds the parser, which owns the handler and builds it from the last three constructor
// arguments. Default parse options apply, so comments and trailing commas are refused.
struct SubsonicSongStream::State {
    State(std::string_view outer, std::string_view inner, std::vector<RemoteSong>& out)
        : parser(boost::json::parse_options{}, outer, inner, out) {}
    boost::json::basic_parser<SongStreamEvents> parser;
    // Once set it stays set: later writes are ignored and finish() answers false.
    bool failed = false;
    bool kept = false;
};

SubsonicSongStream::SubsonicSongStream(std::string_view outer, std::string_view inner, std::vector<RemoteSong>& out)
    : state_(std::make_unique<State>(outer, inner, out)) {}

// Covers each way out short of success, including an exception thrown between the first write and
// finish(). The caller's vector must therefore outlive the stream, and its tail belongs to the
// stream until then.
SubsonicSongStream::~SubsonicSongStream() {
    if (!state_->kept) state_->parser.handler().drop_songs();
}

void SubsonicSongStream::write(std::string_view bytes) {
    if (state_->failed || bytes.empty()) return;
    boost::json::error_code ec;
    // `true` says more may follow, so a token cut at the end of this piece is not an error; the
    // parser resumes it on the next write.
    const std::size_t used = state_->parser.write_some(true, bytes.data(), bytes.size(), ec);
    // Bytes left over after a whole document are what a parse of the whole
    // reply refuses too.
    if (ec || used < bytes.size()) state_->failed = true;
}

bool SubsonicSongStream::finish() {
    if (state_->failed) return false;
    boost::json::error_code ec;
    // An empty last write with `false` declares the end of input; a document cut short, or no
    // bytes at all, becomes an error here.
    state_->parser.write_some(false, nullptr, 0, ec);
    if (ec) {
        state_->failed = true;
        return false;
    }
    // May throw, and has to come before `kept` is set: the destructor then removes the songs of a
    // reply whose status was not "ok".
    state_->parser.handler().check_envelope();
    state_->kept = true;
    return true;
}

void subsonic_get_songs(const helper::http::HttpClient& http, const remote::SubsonicClient& client,
                        std::string_view method, const QueryPairs& pairs, std::string_view outer,
                        std::string_view inner, std::vector<RemoteSong>& out) {
    SubsonicSongStream stream(outer, inner, out);
    helper::http::Request request;
    request.url = subsonic_request_url(client, method, pairs);
    // The sink answers true even after the bytes stopped being JSON; that failure surfaces only at
    // finish(). It refers to `stream`, which is declared first and so outlives the request.
    request.body_sink = [&stream](std::string_view piece) {
        stream.write(piece);
        return true;
    };
    const auto result = helper::http::with_request_limit(http, std::chrono::seconds(30)).send(request);
    // Songs may already have been appended when the transfer breaks off; unwinding destroys
    // `stream`, which takes them out.
    if (!result.ok()) throw remote::RemoteFailure("serveur injoignable : " + result.failure.message);
    // The HTTP status matters only when the body is no JSON document. A readable envelope
    // reporting an error makes finish() throw the server's own failure, whatever the status.
    if (!stream.finish()) {
        if (result.response->success()) throw remote::RemoteFailure("ce n'est pas un serveur Subsonic");
        throw remote::RemoteFailure("serveur : HTTP " + std::to_string(result.response->status));
    }
}

}  // namespace tavrelo::core::subsonic
