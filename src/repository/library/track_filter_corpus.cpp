#include "repository/library/track_filter_corpus.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "helper/database/row_view.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Folded texts, each ended by a NUL (no folded text holds one, so a text
// found never runs from one into the next).
struct Texts {
    std::string bytes;
    std::vector<std::uint32_t> ends;  // one past each text's NUL

    void add(std::string_view text) {
        bytes.append(text);
        bytes.push_back('\0');
        ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }

    // Marks in `hit` (one a text) the texts that hold `needle`: one walk
    // of memmem over all the bytes, a text left as soon as it is found.
    void mark(std::string_view needle, std::vector<char>& hit) const {
        hit.assign(ends.size(), 0);
        const char* const base = bytes.data();
        std::size_t at = 0, text = 0;
        while (at < bytes.size()) {
            const void* found = memmem(base + at, bytes.size() - at, needle.data(), needle.size());
            if (found == nullptr) return;
            const auto pos = static_cast<std::uint32_t>(static_cast<const char*>(found) - base);
            while (ends[text] <= pos) ++text;
            hit[text] = 1;
            at = ends[text];
        }
    }
};

// The folded texts of one library's tracks, in ascending rowids: per track
// its document's title and artist (one text, joined by a NUL), its album's
// and its artist's numbers among `names`.
struct Corpus {
    std::weak_ptr<db::Pool> pool;
    std::int64_t library_id = 0;
    std::int64_t shape = 0;
    std::vector<std::int64_t> rowids;
    Texts tracks;
    std::vector<std::uint32_t> album_of, artist_of;  // into `names`; kNone: none
    Texts names;                                     // the albums' titles, then the artists' names
};

struct Held {
    std::mutex mutex;
    std::condition_variable read;  // a reading ended
    std::shared_ptr<const Corpus> corpus;
    bool reading = false;  // one reading at a time, off the calls
};

Held& held() {
    static Held h;
    return h;
}

std::atomic<std::int64_t> readings{0};

// Reads the corpus of `library_id` at the catalogue's `shape` (the caller
// checks that the shape stood still meanwhile).
std::shared_ptr<const Corpus> read_corpus(db::Connection& conn, db::Pool& pool, std::int64_t library_id,
                                          std::int64_t shape) {
    ++readings;
    auto corpus = std::make_shared<Corpus>();
    corpus->pool = pool.weak_from_this();
    corpus->library_id = library_id;
    corpus->shape = shape;
    std::unordered_map<std::string, std::uint32_t> album_at, artist_at;
    const auto names_of = [&](std::string_view sql, std::unordered_map<std::string, std::uint32_t>& at) {
        db::for_each_view(conn, sql, {}, [&](const db::RowView& row) {
            at.emplace(std::string(row.text(0)), static_cast<std::uint32_t>(corpus->names.ends.size()));
            corpus->names.add(row.text(1));
            return true;
        });
    };
    names_of("SELECT d.ref, b.title FROM search_docs d JOIN search_album_text b ON b.rowid = d.doc WHERE d.kind = 2",
             album_at);
    names_of("SELECT d.ref, r.name FROM search_docs d JOIN search_artist_text r ON r.rowid = d.doc WHERE d.kind = 3",
             artist_at);
    // The documents' texts by track rowid, then every track of the library
    // (one without a document is still found by its album or artist).
    std::vector<std::pair<std::int64_t, std::string>> documents;
    db::for_each_view(conn,
                      "SELECT x.track_rowid, s.title, s.artist FROM search_track_rows x\n"
                      "JOIN search_track_text s ON s.rowid = x.doc WHERE x.library_id = ?1",
                      {library_id}, [&](const db::RowView& row) {
                          std::string text(row.text(1));
                          text.push_back('\0');
                          text.append(row.text(2));
                          documents.emplace_back(row.integer(0).value_or(0), std::move(text));
                          return true;
                      });
    std::sort(documents.begin(), documents.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto document = documents.begin();
    const auto number_of = [](const std::unordered_map<std::string, std::uint32_t>& at, std::string_view id) {
        if (id.empty()) return kNone;
        const auto it = at.find(std::string(id));
        return it == at.end() ? kNone : it->second;
    };
    db::for_each_view(conn,
                      "SELECT rowid, library_album_id, artist_id FROM library_tracks WHERE library_id = ?1 "
                      "ORDER BY rowid",
                      {library_id}, [&](const db::RowView& row) {
                          const std::int64_t rowid = row.integer(0).value_or(0);
                          corpus->rowids.push_back(rowid);
                          while (document != documents.end() && document->first < rowid) ++document;
                          corpus->tracks.add(document != documents.end() && document->first == rowid
                                                 ? std::string_view(document->second)
                                                 : std::string_view());
                          corpus->album_of.push_back(number_of(album_at, row.text(1)));
                          const std::uint32_t artist = number_of(artist_at, row.text(2));
                          corpus->artist_of.push_back(artist);
                          return true;
                      });
    return corpus;
}

}  // namespace

namespace {

// The shape of the catalogue when the index has caught up with it (no
// rows wait to be folded), read on `conn`; none else.
// One statement: the queue and the shape of one moment.
std::optional<std::int64_t> caught_up_shape(db::Connection& conn) {
    const auto row = conn.fetch_one(
        "SELECT EXISTS (SELECT 1 FROM search_stale) AS stale, "
        "(SELECT shape FROM catalogue_generation WHERE id = 1) AS shape");
    if (row.get_int("stale") != 0) return std::nullopt;
    return row.get_int("shape");
}

bool held_for(const Corpus& corpus, const db::Pool& pool, std::int64_t library_id, std::int64_t shape) {
    return corpus.pool.lock().get() == &pool && corpus.library_id == library_id && corpus.shape == shape;
}

// Reads the texts of `library_id` as the catalogue stands now, unless the
// index is behind it or they are held already.
void read_texts(const std::shared_ptr<db::Pool>& pool, std::int64_t library_id) noexcept {
    auto& h = held();
    std::shared_ptr<const Corpus> read;
    try {
        auto conn = pool->acquire();
        const auto shape = caught_up_shape(*conn);
        bool wanted = shape.has_value();
        if (wanted) {
            std::lock_guard lock(h.mutex);
            wanted = !h.corpus || !held_for(*h.corpus, *pool, library_id, *shape);
            if (wanted) h.corpus.reset();  // its memory given back before the next is read
        }
        if (wanted) {
            read = read_corpus(*conn, *pool, library_id, *shape);
            // Every change moves the shape on: the same shape after the
            // reads, with nothing queued, means they saw one state (no
            // transaction held open over them).
            if (caught_up_shape(*conn) != shape) read.reset();
        }
    } catch (...) {
        // Read again at the next keystroke; the index answers meanwhile.
    }
    std::lock_guard lock(h.mutex);
    if (read) h.corpus = std::move(read);
    h.reading = false;
    h.read.notify_all();
}

std::atomic<bool> read_on_call{false};

}  // namespace

std::optional<std::vector<std::int64_t>> folded_filter_hits(db::Pool& pool, std::int64_t library_id,
                                                            std::string_view folded) {
    if (folded.empty()) return std::nullopt;
    auto& h = held();
    std::shared_ptr<const Corpus> corpus;
    {
        const auto shape = caught_up_shape(*pool.acquire());
        if (!shape) return std::nullopt;
        std::unique_lock lock(h.mutex);
        if (!h.corpus || !held_for(*h.corpus, pool, library_id, *shape)) {
            // Read off the call (a few hundred milliseconds at 200,000
            // tracks): this keystroke and those meanwhile are answered by
            // the index itself, as fast as before the texts were held.
            auto* runtime = helper::task::current_runtime();
            if (!h.reading) {
                h.reading = true;
                auto shared = pool.shared_from_this();
                if (runtime != nullptr && !read_on_call.load()) {
                    runtime->post_blocking([shared, library_id] { read_texts(shared, library_id); });
                    return std::nullopt;
                }
                lock.unlock();
                read_texts(shared, library_id);
                lock.lock();
            } else if (runtime != nullptr && !read_on_call.load()) {
                return std::nullopt;
            }
            h.read.wait(lock, [&] { return !h.reading; });
            if (!h.corpus || !held_for(*h.corpus, pool, library_id, *shape)) return std::nullopt;
        }
        corpus = h.corpus;
    }
    std::vector<char> track_hit, name_hit;
    corpus->tracks.mark(folded, track_hit);
    corpus->names.mark(folded, name_hit);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < corpus->rowids.size(); ++i) {
        const std::uint32_t album = corpus->album_of[i], artist = corpus->artist_of[i];
        if (track_hit[i] || (album != kNone && name_hit[album]) || (artist != kNone && name_hit[artist]))
            out.push_back(corpus->rowids[i]);
    }
    return out;
}

void testing::read_filter_corpus_on_call(bool on_call) { read_on_call = on_call; }

void testing::wait_for_filter_corpus() {
    auto& h = held();
    std::unique_lock lock(h.mutex);
    h.read.wait(lock, [&] { return !h.reading; });
}

void testing::forget_filter_corpus() {
    auto& h = held();
    std::lock_guard lock(h.mutex);
    h.corpus.reset();
}

std::int64_t testing::filter_corpus_readings() { return readings.load(); }

}  // namespace tavrelo::repository::library
