#include "core/podcast/download_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::core::podcast {

namespace {

namespace fs = std::filesystem;
using helper::download::Chunk;
using helper::download::chunk_shift;
using helper::download::chunk_size;

constexpr std::string_view kTarget = "tavrelo_lib::core::podcast::download";

// A read this far ahead of the downloaded bytes asks the server for the block.
constexpr std::uint64_t kFarAhead = 1'048'576;

std::mutex timings_mutex;
DownloadTimings timings;

struct Entry {
    std::shared_ptr<ProgressiveDownload> download;
    std::string partial_path;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Two spellings of one path ("a//b/./c" and "a/b/c") name one download.
std::string registry_key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

std::string without_query(const std::string& url) { return url.substr(0, url.find('?')); }

// The client's text with the address taken out: messages never carry it.
std::string without_url(std::string text, const std::string& url) {
    if (!url.empty())
        for (auto at = text.find(url); at != std::string::npos; at = text.find(url)) text.erase(at, url.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
    return text;
}

std::string errno_text(int error) { return std::system_category().message(error); }

// The lower-cased Content-Type, or empty when absent or not plain text.
std::string content_type_of(const helper::http::Response& r) {
    auto type = r.header("Content-Type");
    if (!type) return {};
    std::string out;
    for (unsigned char c : *type) {
        if (c != '\t' && (c < 32 || c > 126)) return {};
        out += helper::string::ascii_lower_char(static_cast<char>(c));
    }
    return out;
}

bool refused_type(const std::string& type) {
    return type.find("json") != std::string::npos || type.find("xml") != std::string::npos ||
           type.starts_with("text/html");
}

std::string refusal_message(const std::string& body) {
    boost::system::error_code ec;
    auto value = boost::json::parse(body, ec);
    if (!ec) {
        if (auto* found = value.find_pointer("/subsonic-response/error/message", ec); found && !ec && found->is_string())
            return std::string(found->as_string());
    }
    return "le serveur n'a pas envoyé de fichier audio";
}

std::optional<std::uint64_t> declared_length(const helper::http::Response& r) {
    auto value = r.header("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// The total after the last "/" of a Content-Range value, when it is a plain
// decimal number.
std::optional<std::uint64_t> content_range_total(const std::string& value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    const auto slash = value.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string_view digits = std::string_view(value).substr(slash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Runs the download, then publishes its end: on failure the log line, the
// partial file removed and the message for the readers; the entry goes in
// both cases before the hook hears the outcome.
void run_download(std::shared_ptr<ProgressiveDownload> download, std::string url, DownloadDone on_done) {
    std::optional<std::string> failure;
    try {
        failure = download_episode_task(*download, url);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    // What came before a failure stays for the player that waits for it;
    // its reader takes the file and the entry over.
    const bool keep = failure && download->partial_wanted() && !download->stop_requested() &&
                      download->progress().bytes_written > 0;
    if (failure) {
        if (download->stop_requested())
            LOG_DEBUG(kTarget, "[téléchargement] annulé : {}", without_query(url));
        else
            LOG_WARN(kTarget, "[téléchargement] interrompu ({}) : {}", without_query(url), *failure);
        if (keep) {
            download->mark_partial_kept();
        } else {
            std::error_code ignored;
            fs::remove(download->part_path(), ignored);
        }
        download->set_error(*failure);
    }
    if (!keep) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(registry_key(download->dest_path()));
        if (it != r.entries.end() && it->second.download == download) r.entries.erase(it);
    }
    if (on_done) {
        DownloadOutcome outcome{failure, download->dest_path()};
        try {
            on_done(outcome);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "[téléchargement] fin non traitée : {}", e.what());
        }
    }
}

}  // namespace

DownloadTimings download_timings() {
    std::lock_guard lock(timings_mutex);
    return timings;
}

void set_download_timings(const DownloadTimings& t) {
    std::lock_guard lock(timings_mutex);
    timings = t;
}

std::shared_ptr<ProgressiveDownload> start_download(const std::string& url, const std::string& dest_path,
                                                    std::optional<double> duration_hint, DownloadDone on_done,
                                                    ProgressiveDownload::Headers headers, bool for_player) {
    std::shared_ptr<ProgressiveDownload> download;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        const std::string key = registry_key(dest_path);
        if (auto it = r.entries.find(key); it != r.entries.end()) return it->second.download;
        download = std::make_shared<ProgressiveDownload>(dest_path, duration_hint);
        download->set_request_headers(url, std::move(headers));
        if (for_player) download->want_partial();
        r.entries[key] = Entry{download, download->part_path()};
    }
    // The whole transfer blocks its thread (curl, the file): it runs on the
    // blocking pool, or on a thread of its own before the runtime exists.
    auto work = [download, url, on_done = std::move(on_done)]() mutable {
        run_download(std::move(download), std::move(url), std::move(on_done));
    };
    if (auto* rt = helper::task::current_runtime())
        rt->post_blocking(std::move(work));
    else
        std::thread(std::move(work)).detach();
    return download;
}

void cancel(ProgressiveDownload& download) noexcept { download.request_stop(); }

void set_expected_len(ProgressiveDownload& download, std::uint64_t bytes) noexcept { download.set_expected_len(bytes); }

void register_active_download(const std::string& destination, std::shared_ptr<ProgressiveDownload> download,
                              const std::string& partial_path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries[registry_key(destination)] = Entry{std::move(download), partial_path};
}

void unregister_active_download(const std::string& destination) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.entries.erase(registry_key(destination));
}

void discard_failed_download(const std::string& path) {
    std::string partial;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(registry_key(path));
        if (it == r.entries.end() || !it->second.download->progress().error) return;
        partial = it->second.partial_path;
        r.entries.erase(it);
    }
    std::error_code ignored;
    fs::remove(partial, ignored);
}

std::shared_ptr<ProgressiveDownload> find_active_download(const std::string& path) {
    auto& r = registry();
    const std::string key = registry_key(path);
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    return it == r.entries.end() ? nullptr : it->second.download;
}

std::optional<OpenedDownload> open_active_download(const std::string& path, std::shared_ptr<std::atomic<bool>> cancel) {
    Entry entry;
    {
        auto& r = registry();
        const std::string key = registry_key(path);
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(key);
        if (it == r.entries.end()) return std::nullopt;
        entry = it->second;
    }
    try {
        OpenedDownload opened{entry.download,
                              std::make_unique<ProgressiveReader>(entry.partial_path, entry.download, cancel)};
        // A reader holds the file open from now on: a later failure need
        // keep nothing, and the bytes a failed download kept for its player
        // go with their entry now.
        entry.download->partial_opened();
        if (entry.download->partial_kept()) discard_failed_download(path);
        return opened;
    } catch (const std::system_error&) {
        // The download may have just finished and renamed its file.
        return OpenedDownload{entry.download, std::make_unique<ProgressiveReader>(path, entry.download, cancel)};
    }
}

std::optional<std::string> download_episode_task(ProgressiveDownload& download, const std::string& url) {
    const DownloadTimings t = download_timings();
    const fs::path part = download.part_path();
    if (part.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(part.parent_path(), ec);
        if (ec) return ec.message();
    }

    // What the answer turned out to be, decided once its head is known.
    enum class Mode { undecided, refused_status, refused_type, body } mode = Mode::undecided;
    long status = 0;
    std::string refused_body;
    std::optional<std::string> stop_reason;  // set when we stopped the transfer ourselves
    platform::files::UniqueFd fd;
    constexpr std::uint64_t kWritebackStretch = 8 << 20;
    std::uint64_t written = 0, flushed = 0;  // bytes of the file, and of them sent to the disk

    helper::http::Request request;
    request.url = url;
    if (url == download.request_url()) request.headers = download.request_headers();
    request.piece_timeout = t.piece_limit;
    request.cancel = &download.cancel_flag();
    request.on_response = [&](const helper::http::Response& head) {
        status = head.status;
        if (!head.success()) {
            mode = Mode::refused_status;
            return false;
        }
        if (refused_type(content_type_of(head))) {
            mode = Mode::refused_type;
            return true;
        }
        mode = Mode::body;
        const auto length = declared_length(head);
        download.set_total_len(length);
        download.set_final_url(head.final_url.empty() ? url : head.final_url);
        if (length && *length > kFarAhead) {
            // The last block, for a demuxer that looks at the end first.
            // Shared ownership: the prefetch may outlive this call.
            prefetch_last_chunk(download, (*length - 1) >> chunk_shift);
        }
        fd = platform::files::open_file(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd.valid()) {
            stop_reason = errno_text(errno);
            return false;
        }
        return true;
    };
    request.body_sink = [&](std::string_view piece) {
        if (mode == Mode::refused_type) {
            // Only the start of an error page is looked at.
            if (refused_body.size() < 1'048'576) refused_body.append(piece.substr(0, 1'048'576 - refused_body.size()));
            return true;
        }
        if (const int error = platform::files::write_fully(fd.get(), piece.data(), piece.size()); error != 0) {
            stop_reason = errno_text(error);
            return false;
        }
        // Each full stretch is sent to the disk while the rest arrives: the
        // fsync before the rename then waits for the last one only, not for
        // the whole file written out after the transfer.
        written += piece.size();
        if (written - flushed >= kWritebackStretch) {
            platform::files::start_writeback(fd.get(), static_cast<off_t>(flushed), static_cast<off_t>(written - flushed));
            flushed = written;
        }
        download.add_written(piece.size());
        if (download.stop_requested()) {
            stop_reason = "téléchargement annulé";
            return false;
        }
        return true;
    };

    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = t.request_limit;
    options.body_cap = 0;
    const auto result = helper::http::shared_http_client().with(options).send(request);

    if (mode == Mode::refused_status) return "fichier refusé : HTTP " + std::to_string(status);
    if (stop_reason) return stop_reason;
    if (mode == Mode::refused_type) return refusal_message(result.ok() ? refused_body : std::string());
    if (!result.ok()) {
        if (download.stop_requested()) return std::string("téléchargement annulé");
        if (mode == Mode::undecided) return "fichier injoignable : " + without_url(result.failure.message, url);
        if (result.failure.kind == helper::http::FailureKind::stalled) return std::string("téléchargement figé");
        return "téléchargement interrompu : " + without_url(result.failure.message, url);
    }
    if (!fd.valid()) {
        // An empty body: the file is made here.
        fd = platform::files::open_file(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd.valid()) return errno_text(errno);
    }
    if (download.stop_requested()) return std::string("téléchargement annulé");

    const auto progress = download.progress();
    const std::uint64_t expected = download.expected_len();
    if (!progress.total_len && expected != 0 && progress.bytes_written < expected * 9 / 10) {
        return "flux interrompu par le serveur (" + std::to_string(progress.bytes_written / 1024) + " Ko sur ~" +
               std::to_string(expected / 1024) + " Ko)";
    }
    if (::fsync(fd.get()) != 0) return errno_text(errno);
    if (fd.close() != 0) return errno_text(errno);
    std::error_code ec;
    fs::rename(part, download.dest_path(), ec);
    if (ec) return ec.message();
    download.mark_finished();
    return std::nullopt;
}

namespace {

// Scheme, host and port alike ("http://a:1/x" and "http://a:1/y").
bool same_origin(std::string_view a, std::string_view b) {
    auto origin = [](std::string_view url) {
        const auto scheme = url.find("://");
        if (scheme == std::string_view::npos) return std::string_view();
        const auto end = url.find_first_of("/?#", scheme + 3);
        return url.substr(0, end);
    };
    const auto left = origin(a);
    return !left.empty() && left == origin(b);
}

}  // namespace

ChunkOutcome fetch_range_chunk(ProgressiveDownload& download, std::uint64_t index, const std::atomic<bool>* abandon) {
    const auto url = download.final_url();
    const auto total = download.progress().total_len;
    if (!url || !total) return Chunk{};
    const std::uint64_t start = index << chunk_shift;
    if (start >= *total) return Chunk{};
    const std::uint64_t end = std::min(*total, start + chunk_size) - 1;

    helper::http::Request request;
    request.url = *url;
    // The login goes only where the download was started, not to a host a
    // redirect led to.
    if (same_origin(*url, download.request_url())) request.headers = download.request_headers();
    request.headers.emplace_back("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
    request.cancel = abandon;
    bool unusable = false;
    bool usable = false;
    request.on_response = [&](const helper::http::Response& head) {
        const auto range = head.header("Content-Range");
        const auto declared = range ? content_range_total(*range) : std::nullopt;
        unusable = head.status != 206 || declared != total;
        usable = !unusable;
        return usable;
    };
    // The cap is kept here rather than by the client: a refused whole-file
    // answer must still reach the check above, whatever its length.
    std::string body;
    request.body_sink = [&body](std::string_view piece) {
        if (body.size() + piece.size() > 2 * chunk_size) return false;
        body.append(piece);
        return true;
    };
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.request_timeout = download_timings().range_limit;
    options.body_cap = 0;
    const auto result = helper::http::shared_http_client().with(options).send(request);
    if (unusable) {
        LOG_INFO(kTarget, "[podcasts] requêtes partielles inutilisables : lecture au fil du téléchargement");
        download.disable_ranges();
        return Chunk{};
    }
    if (abandon && abandon->load()) return Chunk{};
    if (!result.ok()) {
        // A usable answer whose body broke off fails the read; no answer at
        // all lets it wait for the download.
        if (usable) return without_url(result.failure.message, *url);
        LOG_INFO(kTarget, "[podcasts] requête partielle sans réponse ({}) : lecture au fil du téléchargement",
                 without_url(result.failure.message, *url));
        return Chunk{};
    }
    if (abandon && abandon->load()) return Chunk{};
    auto block = std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end());
    download.put_chunk(index, block);
    return Chunk(block);
}

ChunkOutcome fetch_range_chunk_blocking(ProgressiveDownload& download, std::uint64_t index) {
    // The request itself blocks; from a player thread it simply runs here,
    // which never is a worker of the runtime.
    return fetch_range_chunk(download, index);
}

void prefetch_last_chunk(ProgressiveDownload& download, std::uint64_t index) {
    struct Race {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::atomic<bool> abandon{false};
    };
    auto race = std::make_shared<Race>();
    // The fetch keeps the state alive when it has an owner; otherwise this
    // call waits for the abandoned fetch to end before it returns.
    std::shared_ptr<ProgressiveDownload> owner = download.weak_from_this().lock();
    ProgressiveDownload* state = &download;
    std::thread([race, owner, state, index] {
        fetch_range_chunk(*state, index, &race->abandon);
        std::lock_guard lock(race->mutex);
        race->done = true;
        race->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(race->mutex);
    if (!race->done_cv.wait_for(lock, download_timings().prefetch_limit, [&] { return race->done; })) {
        race->abandon = true;
        if (!owner) race->done_cv.wait(lock, [&] { return race->done; });
    }
}

ProgressiveReader::ProgressiveReader(const std::string& file, std::shared_ptr<ProgressiveDownload> download,
                                     std::shared_ptr<std::atomic<bool>> cancel)
    : file_(file), download_(std::move(download)), cancel_(std::move(cancel)) {
    std::uint64_t size = 0;
    fd_.reset(helper::files::open_regular_file(file, size));
}

ProgressiveReader::~ProgressiveReader() = default;

std::optional<std::size_t> ProgressiveReader::far_read(std::span<std::uint8_t> out,
                                                       const ProgressiveDownload::Progress& p) {
    const auto at = static_cast<std::uint64_t>(position_);
    if (p.total_len && at >= *p.total_len) return 0;
    const std::uint64_t expected = download_->expected_len();
    if (!p.total_len && expected != 0 && at + chunk_size > expected - 1) {
        // The end of an estimated length: silence, so that the decoder's
        // look at the end of the file does not wait for the download.
        const std::size_t n = at >= expected ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), expected - at));
        std::fill_n(out.begin(), n, 0);
        position_ += static_cast<std::int64_t>(n);
        return n;
    }
    const std::uint64_t index = at >> chunk_shift;
    if (download_->ranged_ok()) {
        Chunk block = download_->chunk(index);
        if (!block) {
            auto fetched = fetch_range_chunk_blocking(*download_, index);
            if (auto* failure = std::get_if<std::string>(&fetched)) throw std::runtime_error(*failure);
            block = std::get<Chunk>(fetched);
            if (!block) return std::nullopt;  // no block this time: wait for the download
        }
        const std::uint64_t offset = at & (chunk_size - 1);
        // A short block (a server that sent less than asked) has nothing at
        // this offset: the read waits for the download instead of ending.
        if (offset >= block->size()) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block->size() - offset, out.size()));
        std::memcpy(out.data(), block->data() + offset, n);
        position_ += static_cast<std::int64_t>(n);
        return n;
    }
    return std::nullopt;
}

std::size_t ProgressiveReader::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    const auto p = download_->progress();
    const auto at = static_cast<std::uint64_t>(position_);
    if (!p.finished && at >= p.bytes_written && at - p.bytes_written >= kFarAhead) {
        if (auto n = far_read(out, p)) return *n;
    }
    return near_read(out);
}

std::size_t ProgressiveReader::near_read(std::span<std::uint8_t> out) {
    using Clock = std::chrono::steady_clock;
    const auto at = static_cast<std::uint64_t>(position_);
    const auto wait = download_timings().data_wait;
    ProgressiveDownload::Progress p = download_->progress();
    std::uint32_t seq = download_->change_seq();
    bool told = false;
    while (!(p.bytes_written > at || p.finished || p.error)) {
        if (cancel_ && cancel_->load()) throw std::runtime_error("lecture interrompue");
        if (!told) {
            LOG_DEBUG(kTarget, "épisode en attente de données");
            told = true;
        }
        const std::uint64_t seen = p.bytes_written;
        const auto deadline = Clock::now() + wait;
        for (;;) {
            // With a cancel flag, wake now and then to look at it.
            auto until = deadline;
            if (cancel_) until = std::min(until, Clock::now() + std::chrono::milliseconds(100));
            seq = download_->wait_change(seq, until);
            p = download_->progress();
            if (p.bytes_written != seen || p.finished || p.error) break;
            if (cancel_ && cancel_->load()) throw std::runtime_error("lecture interrompue");
            if (Clock::now() >= deadline) throw DownloadWaitTimeout("épisode en attente de données");
        }
    }
    // What reached the disk before a failure still plays, and the failure
    // comes where the bytes end; a cancelled download fails at once.
    if (p.error && (p.bytes_written <= at || download_->stop_requested())) throw std::runtime_error(*p.error);
    if (p.bytes_written <= at) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), p.bytes_written - at));
    for (;;) {
        const ssize_t n = ::pread(fd_.get(), out.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), file_);
        position_ += n;
        return static_cast<std::size_t>(n);
    }
}

std::uint64_t ProgressiveReader::seek(helper::files::SeekOrigin origin, std::int64_t offset) {
    std::int64_t base = 0;
    if (origin == helper::files::SeekOrigin::End) {
        const auto p = download_->progress();
        const std::uint64_t expected = download_->expected_len();
        base = static_cast<std::int64_t>(p.total_len ? *p.total_len : expected != 0 ? expected : p.bytes_written);
    } else if (origin == helper::files::SeekOrigin::Current) {
        base = position_;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        throw std::invalid_argument(helper::files::kNegativePosition);
    position_ = target;
    return static_cast<std::uint64_t>(target);
}

std::optional<std::uint64_t> ProgressiveReader::length() {
    const auto p = download_->progress();
    if (p.total_len) return p.total_len;
    const std::uint64_t expected = download_->expected_len();
    if (expected != 0) return expected;
    return std::nullopt;
}

}  // namespace tavrelo::core::podcast
