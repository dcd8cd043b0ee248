// The whole-library track list: rows of the catalogue decoded into
// `TrackListView` records and written as one JSON text, against sqlite3
// printing the same query as JSON into /dev/null. Also the peak memory of
// answering it and the size of a 9,000-track list without tags.
//
//   records_track_list_bench DB        (a catalogue made by bench/gen_catalogue.py)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "entity/library.hpp"
#include "entity/record/codec.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"

namespace {

using tavrelo::entity::TrackListView;
namespace db = tavrelo::helper::database;
namespace rec = tavrelo::entity::record;
using Clock = std::chrono::steady_clock;

// The list query: a track with its file, cache row, album and main artist;
// the whole-library list leaves `tags` out.
const std::string kQuery = R"(SELECT t.id, f.path, f.filename, COALESCE(f.extension, '') AS extension,
  COALESCE(f.size, 0) AS size, f.status, f.is_available, f.error_message, t.title, t.title_normalized,
  t.artist_id, la.id AS library_artist_id, t.library_album_id AS album_id, a.name AS artist,
  al.title AS album, c.album_artist, c.year, c.genre,
  COALESCE(t.track_number, c.track_number) AS track_number,
  COALESCE(t.disc_number, c.disc_number, 1) AS disc_number,
  CAST(COALESCE(t.duration, c.duration) AS REAL) AS duration,
  COALESCE(t.bitrate, c.bitrate) AS bitrate, c.bits_per_sample,
  COALESCE(t.sample_rate, c.sample_rate) AS sample_rate, c.channels, c.audio_format, c.mime_type,
  c.file_size, c.extra_tags, NULL AS tags, c.thumbnail_path, c.last_scanned_at, t.play_count,
  t.last_played_at, t.rating, t.favorite, t.created_at, t.updated_at
FROM library_tracks t
JOIN library_files f ON f.id = t.file_id
LEFT JOIN library_cache c ON c.id = t.cache_id
LEFT JOIN library_albums al ON al.id = t.library_album_id
LEFT JOIN artists a ON a.id = t.artist_id
LEFT JOIN library_artists la ON la.artist_id = t.artist_id AND la.library_id = t.library_id
ORDER BY t.title_normalized)";

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

long current_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Ours: rows → records → one JSON text, row by row into the one text, so
// neither a list of rows nor a text per record is held.
std::string answer(db::Pool& pool, const std::string& sql) {
    auto conn = pool.acquire();
    std::string text;
    rec::JsonWriter writer(text);
    writer.begin_array();
    conn->for_each(sql, {}, [&](const db::Row& row) {
        rec::write_json(writer, rec::from_row<TrackListView>(row));
        return true;
    });
    writer.end_array();
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time (user + system) used so far by this process or by its
// waited-for children: the machine may be busy, and processor time is what
// the two sides really spend.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Timing {
    double wall = 0, cpu = 0;
};

Timing sqlite3_json(const std::string& db_path, const std::string& sql) {
    auto start = Clock::now();
    const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
    pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execlp("sqlite3", "sqlite3", "-json", "-readonly", db_path.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sqlite3 failed\n");
        std::exit(1);
    }
    return {seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_start};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Run in a process of its own (the benchmark starts itself again), so the
// peak counts this answer only.
int measure_peak(const std::string& path) {
    auto pool = db::Pool::open(db::PoolOptions{.path = path, .create = false});
    const long before = current_rss_kb();
    std::string t = answer(*pool, kQuery);
    const double grown_mb = (peak_rss_kb() - before) / 1024.0;
    const double text_mb = t.size() / 1048576.0;
    std::printf("peak memory while answering: +%.1f MB for a %.1f MB text, ratio %.2f (target <= 3: %s)\n",
                grown_mb, text_mb, grown_mb / text_mb, grown_mb / text_mb <= 3 ? "met" : "MISSED");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--peak") return measure_peak(argv[1]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    auto pool = db::Pool::open(db::PoolOptions{.path = path, .create = false});

    // The record form of the whole list equals the row-by-row text.
    std::string text = answer(*pool, kQuery);
    {
        auto rows = pool->fetch_all(kQuery);
        if (rec::to_json_text(rec::from_rows<TrackListView>(rows)) != text) {
            std::fprintf(stderr, "the row-by-row text differs from the record list's\n");
            return 1;
        }
    }

    constexpr int kRuns = 7;
    std::vector<double> ours_wall, ours_cpu, ref_wall, ref_cpu;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        const double cpu_start = cpu_seconds(RUSAGE_SELF);
        std::string t = answer(*pool, kQuery);
        ours_wall.push_back(seconds_since(start));
        ours_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu_start);
        Timing r = sqlite3_json(path, kQuery);
        ref_wall.push_back(r.wall);
        ref_cpu.push_back(r.cpu);
    }
    const double ow = median(ours_wall), rw = median(ref_wall), oc = median(ours_cpu), rc = median(ref_cpu);
    std::printf("whole-library TrackListView list, %zu tracks' %zu bytes, processor time: %.4f s, reference "
                "sqlite3 -json %.4f s, ratio %.2f (target <= 1.5: %s)\n",
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')), text.size(), oc, rc, oc / rc,
                oc / rc <= 1.5 ? "met" : "MISSED");
    std::printf("  the same in wall time: %.4f s, reference %.4f s, ratio %.2f\n", ow, rw, ow / rw);

    std::fflush(stdout);
    if (pid_t child = fork(); child == 0) {
        execl("/proc/self/exe", argv[0], path.c_str(), "--peak", static_cast<char*>(nullptr));
        _exit(127);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }

    std::string nine = answer(*pool, kQuery + " LIMIT 9000");
    std::printf("9,000 tracks without tags: %.2f MB of JSON (target <= 7 MB: %s)\n", nine.size() / 1e6,
                nine.size() <= 7'000'000 ? "met" : "MISSED");
    return 0;
}
