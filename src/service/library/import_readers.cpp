#include "service/library/import_readers.hpp"

#include <sys/resource.h>
#include <time.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::service::library::import {

namespace fs = std::filesystem;
namespace str = helper::string;

std::uint64_t thread_preemptions() noexcept {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_nivcsw);
}

double thread_cpu_seconds() noexcept {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

// The readers, once the window is full, sleep until the writer has taken
// this many files of it. Woken at each batch taken, they woke on a busy
// machine onto the writer's processor and put it off at every batch (about
// a millisecond a batch); half a window leaves them the writer's time for
// eight batches to fill it again.
constexpr std::size_t kWindowRefillFiles = kAnalysedWindowFiles / 2;

// The threads that read the files of a batch side by side. Between
// batches they sleep on a condition: a pool whose idle workers spin took
// processor time from the thread writing the batch.
class ImportScanWorkers {
public:
    // One pool for the process, as the blocking pool is: its threads are
    // made once and shared by every run and by the passes over a listing.
    static ImportScanWorkers& shared() {
        static ImportScanWorkers workers(kReaders - 1);
        return workers;
    }

    // Calls job(0) … job(n - 1) on the workers and the calling thread;
    // rethrows the first exception a call threw once every call ended.
    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        std::lock_guard one_batch(run_mutex_);
        auto round = std::make_shared<Round>(job, n);
        {
            std::lock_guard hold(mutex_);
            round_ = round;
            ++generation_;
        }
        wake_.notify_all();
        drain(*round);
        std::unique_lock hold(mutex_);
        done_.wait(hold, [&] { return round->completed == n; });
        round_.reset();
        if (round->failure) std::rethrow_exception(round->failure);
    }

    ~ImportScanWorkers() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    ImportScanWorkers(const ImportScanWorkers&) = delete;
    ImportScanWorkers& operator=(const ImportScanWorkers&) = delete;

private:
    // One batch's calls; a worker that wakes late finds them all taken.
    struct Round {
        Round(const std::function<void(std::size_t)>& j, std::size_t count) : job(j), n(count) {}
        const std::function<void(std::size_t)>& job;
        const std::size_t n;
        std::atomic<std::size_t> next{0};
        std::size_t completed = 0;  // under the pool's mutex
        std::exception_ptr failure;  // under the pool's mutex
    };

    explicit ImportScanWorkers(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the caller reads the rest
            }
        }
    }

    void drain(Round& round) {
        for (;;) {
            const std::size_t i = round.next.fetch_add(1);
            if (i >= round.n) return;
            std::exception_ptr failure;
            try {
                round.job(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard hold(mutex_);
            if (failure && !round.failure) round.failure = failure;
            if (++round.completed == round.n) done_.notify_all();
        }
    }

    void loop() {
        std::uint64_t seen = 0;
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || (round_ && generation_ != seen); });
            if (stop_) return;
            seen = generation_;
            const auto round = round_;
            hold.unlock();
            drain(*round);
            hold.lock();
        }
    }

    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::shared_ptr<Round> round_;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Logs the files of a batch whose parallel analysis threw; the batch is then
// analysed again file by file.
void log_failed_parallel_batch(const std::vector<const std::string*>& batch) {
    if (!log::enabled(log::Level::Error)) return;
    std::string names;
    for (const auto* path : batch) {
        const auto name = helper::files::last_path_component(*path);
        if (name.empty()) continue;
        if (!names.empty()) names += ", ";
        names += '"';
        for (char c : str::utf8_lossy(name)) {
            if (c == '"' || c == '\\') names += '\\';
            names += c;
        }
        names += '"';
    }
    LOG_ERROR(kLogTarget, "⛔ PANIC batch : l'analyse parallèle a échoué, le lot est analysé fichier par fichier : [{}]",
              names);
}

}  // namespace

// The files of a run analysed as one stream on the import's readers (the
// pool's threads and one thread of the run's own): each reader takes the
// next file of the listing as soon as it ends one, within
// kAnalysedWindowFiles of the oldest file the writer has not taken, and the
// writer takes the batches of kBatchSize in the listing's order as soon as all
// their files are analysed. A slow file delays only itself and the files
// behind it in the window; with whole batches read in turn, every batch
// ended at its slowest file and the writer waited for it. A batch enters
// the window as a whole when a reader needs its first file: a cancel is
// looked at then, and every batch entered is analysed and handed over.
// Readers and writer wait on conditions, never spinning. Ended and joined
// with the run.
class AnalysedFiles::Stream {
public:
    Stream(std::size_t count, Path path_of, const fs::path& covers_dir, FolderCoverCache& covers,
           const std::atomic<bool>& cancel, StepHook step_hook)
        : count_(count),
          path_of_(std::move(path_of)),
          covers_dir_(covers_dir),
          covers_(covers),
          cancel_(cancel),
          step_hook_(std::move(step_hook)) {
        if (count_ == 0) return;
        try {
            driver_ = std::thread([this] {
                try {
                    ImportScanWorkers::shared().run(kReaders, [this](std::size_t) { read_files(); });
                } catch (...) {
                    fail(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: each batch is read when it is taken.
        }
    }
    ~Stream() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        if (driver_.joinable()) driver_.join();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The next batch in the listing's order; none once all are taken or a
    // cancel ended the entries. Rethrows what reading a batch threw, in its
    // turn.
    std::optional<std::vector<ScanOutcome>> take() {
        std::unique_lock hold(mutex_);
        if (!driver_.joinable() && (batches_.empty() || !batches_.front().ready)) {
            if (!enter_batch()) return std::nullopt;
            Batch& batch = batches_.back();
            next_ = entered_;
            hold.unlock();
            for (std::size_t file = batch.first; file < batch.first + batch.slots.size(); ++file) analyse(batch, file);
            complete(batch);
            hold.lock();
        }
        writer_waits_ = true;
        ready_.wait(hold, [&] { return (!batches_.empty() && batches_.front().ready) || (closed_ && batches_.empty()); });
        writer_waits_ = false;
        if (batches_.empty()) return std::nullopt;
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        handed_ += batch.slots.size();
        const bool wake_readers =
            readers_asleep_ > 0 && entered_ - handed_ + kWindowRefillFiles <= kAnalysedWindowFiles;
        hold.unlock();
        if (wake_readers) room_.notify_all();
        if (batch.error) std::rethrow_exception(batch.error);
        std::vector<ScanOutcome> out;
        out.reserve(batch.slots.size());
        for (auto& slot : batch.slots) out.push_back(std::move(*slot));
        return out;
    }

    // True when a cancel left batches unread.
    bool cancelled() const {
        std::lock_guard hold(mutex_);
        return cancelled_;
    }

    // The readers' processor time over the files analysed.
    double analysis_cpu_seconds() const { return static_cast<double>(cpu_ns_.load()) * 1e-9; }

private:
    struct Batch {
        std::size_t first = 0;
        std::vector<std::optional<ScanOutcome>> slots;
        std::size_t pending = 0;  // files not analysed yet
        bool failed = false;      // a file's parallel analysis threw
        bool ready = false;
        std::exception_ptr error;  // what the file-by-file analysis threw
    };

    // Under the mutex: enters the next batch into the window, unless a
    // cancel or the end of the files closes the entries. False when closed.
    bool enter_batch() {
        if (closed_ || stop_) return false;
        if (cancel_.load()) {
            cancelled_ = true;
            closed_ = true;
            room_.notify_all();  // the sleeping readers end
            return false;
        }
        Batch batch;
        batch.first = entered_;
        const std::size_t size = std::min(kBatchSize, count_ - entered_);
        batch.slots.resize(size);
        batch.pending = size;
        batches_.push_back(std::move(batch));
        entered_ += size;
        if (entered_ == count_) {
            closed_ = true;
            room_.notify_all();
        }
        return true;
    }

    // One reader: takes the next file until none is left to take.
    void read_files() {
        std::unique_lock hold(mutex_);
        for (;;) {
            if (!(stop_ || next_ < entered_ || closed_ || entered_ + kBatchSize <= handed_ + kAnalysedWindowFiles)) {
                // The window is full: asleep until the writer has taken a
                // refill's worth of it.
                ++readers_asleep_;
                room_.wait(hold, [&] {
                    return stop_ || next_ < entered_ || closed_ ||
                           entered_ + kWindowRefillFiles <= handed_ + kAnalysedWindowFiles;
                });
                --readers_asleep_;
            }
            if (stop_) return;
            if (next_ == entered_) {
                if (!enter_batch()) {
                    const bool tell_writer = writer_waits_;
                    hold.unlock();
                    if (tell_writer) ready_.notify_one();  // it may be waiting for the end
                    return;
                }
            }
            const std::size_t file = next_++;
            // A batch stays in the deque, its place unmoved, until its
            // last file is analysed and the writer takes it.
            Batch& batch = batches_[(file - handed_) / kBatchSize];
            hold.unlock();
            const bool last = analyse(batch, file);
            if (last) complete(batch);
            hold.lock();
        }
    }

    // Analyses one file of `batch` (the parallel step, its hook included);
    // true when it was the batch's last.
    bool analyse(Batch& batch, std::size_t file) {
        const std::string& path = path_of_(file);
        std::optional<ScanOutcome> outcome;
        try {
            if (step_hook_) step_hook_(path);
            const double cpu = thread_cpu_seconds();
            outcome = scan_file(path, covers_dir_, covers_);
            cpu_ns_ += static_cast<std::int64_t>((thread_cpu_seconds() - cpu) * 1e9);
        } catch (...) {
            outcome.reset();
        }
        std::lock_guard hold(mutex_);
        if (outcome) batch.slots[file - batch.first] = std::move(*outcome);
        else batch.failed = true;
        return --batch.pending == 0;
    }

    // After the last file of `batch`: a batch whose parallel step threw is
    // analysed again file by file; then the writer may take it.
    void complete(Batch& batch) {
        bool failed;
        {
            std::lock_guard hold(mutex_);
            failed = batch.failed;
        }
        std::exception_ptr error;
        if (failed) {
            try {
                std::vector<const std::string*> paths;
                for (std::size_t k = 0; k < batch.slots.size(); ++k) paths.push_back(&path_of_(batch.first + k));
                log_failed_parallel_batch(paths);
                for (std::size_t k = 0; k < batch.slots.size(); ++k)
                    batch.slots[k] = scan_file(*paths[k], covers_dir_, covers_);
            } catch (...) {
                error = std::current_exception();
            }
        }
        bool tell_writer;
        {
            std::lock_guard hold(mutex_);
            batch.ready = true;
            if (error) {
                batch.error = error;
                closed_ = true;  // nothing more enters; the batches before it are still handed over
                room_.notify_all();
            }
            // Only the batch at the front lets the writer go on.
            tell_writer = writer_waits_ && &batch == &batches_.front();
        }
        if (tell_writer) ready_.notify_one();
    }

    // What escaped the readers themselves (their threads are all ended by
    // then): the batches left unfinished, or else a batch of its own after
    // those entered, hand it to the writer in its turn.
    void fail(std::exception_ptr failure) {
        {
            std::lock_guard hold(mutex_);
            bool told = false;
            for (auto& batch : batches_) {
                if (batch.ready) continue;
                batch.ready = true;
                batch.error = failure;
                told = true;
            }
            if (!told) {
                Batch batch;
                batch.first = entered_;
                batch.ready = true;
                batch.error = failure;
                batches_.push_back(std::move(batch));
            }
            closed_ = true;
        }
        ready_.notify_one();
    }

    const std::size_t count_;
    const Path path_of_;
    const fs::path& covers_dir_;
    FolderCoverCache& covers_;
    const std::atomic<bool>& cancel_;
    const StepHook step_hook_;
    std::atomic<std::int64_t> cpu_ns_{0};
    mutable std::mutex mutex_;
    std::condition_variable ready_;  // the writer waits for the front batch
    std::condition_variable room_;   // the readers wait for room in the window
    std::deque<Batch> batches_;  // entered and not yet taken, in order
    std::size_t entered_ = 0;    // files entered into the window
    std::size_t next_ = 0;       // the next file to analyse
    std::size_t handed_ = 0;     // files taken by the writer
    std::size_t readers_asleep_ = 0;
    bool writer_waits_ = false;
    bool closed_ = false;        // no batch enters any more
    bool cancelled_ = false;
    bool stop_ = false;
    std::thread driver_;
};

AnalysedFiles::AnalysedFiles(std::size_t count, Path path_of, const fs::path& covers_dir, FolderCoverCache& covers,
                             const std::atomic<bool>& cancel, StepHook step_hook)
    : stream_(std::make_unique<Stream>(count, std::move(path_of), covers_dir, covers, cancel, std::move(step_hook))) {}

AnalysedFiles::~AnalysedFiles() = default;

std::optional<std::vector<ScanOutcome>> AnalysedFiles::take() { return stream_->take(); }

bool AnalysedFiles::cancelled() const { return stream_->cancelled(); }

double AnalysedFiles::analysis_cpu_seconds() const { return stream_->analysis_cpu_seconds(); }

void run_on_readers(std::size_t n, const std::function<void(std::size_t)>& job) {
    ImportScanWorkers::shared().run(n, job);
}

}  // namespace tavrelo::service::library::import
