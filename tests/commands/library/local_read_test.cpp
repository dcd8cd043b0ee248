// The page's one-row look-ups and small searches answered on the thread
// that takes the call, from that thread's own read-only connection: on a
// generated catalogue each answer is byte for byte the blocking pool's, and
// a call that could not be read there without waiting or writing is
// answered by the blocking pool instead, with the same text.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "commands/library/browse_support.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
namespace db = helper::database;
using namespace std::chrono_literals;

constexpr const char* kLocalWords[] = {"night", "river", "blue", "stone", "light", "échos", "Wild", "silver"};

// Where and how a call was answered.
struct LocalReply {
    std::string text;   // "ok:<JSON>" or the error
    bool here = false;  // on the calling thread, before its dispatch returned
};

// The answer of a call that is still to come.
struct PendingReply {
    std::shared_ptr<std::promise<LocalReply>> promise = std::make_shared<std::promise<LocalReply>>();
    std::future<LocalReply> future = promise->get_future();
};

class LocalReadTest : public BrowseTest {
protected:
    std::mt19937 rng{20261228};
    std::vector<std::string> track_ids, album_ids;

    void TearDown() override {
        db::forbid_local_reads(pool());
        db::set_local_read_hook(pool(), {});
        BrowseTest::TearDown();
    }

    std::string word() { return kLocalWords[std::uniform_int_distribution<std::size_t>(0, std::size(kLocalWords) - 1)(rng)]; }

    // Two libraries of artists, albums and tracks with composers in their
    // tags, some tracks without a cache row, and pins in the first.
    void catalogue() {
        library(1);
        library(2);
        for (int i = 0; i < 10; ++i) artist("ar" + std::to_string(i), word() + " " + std::to_string(i), i < 8 ? 1 : 2);
        for (int i = 0; i < 16; ++i) {
            album_ids.push_back("al" + std::to_string(i));
            album(album_ids.back(), word() + " " + word(), "ar" + std::to_string(i % 10), i < 12 ? 1 : 2,
                  std::string(word()), i % 3 ? std::optional<std::string>("/covers/" + std::to_string(i) + ".jpg")
                                             : std::nullopt);
        }
        for (int i = 0; i < 200; ++i) {
            TrackRow t;
            t.id = "t" + std::to_string(i);
            t.library_id = i % 5 == 0 ? 2 : 1;
            t.title = word() + " " + word();
            t.artist_id = "ar" + std::to_string(i % 10);
            t.album_id = "al" + std::to_string(t.library_id == 1 ? i % 12 : 12 + i % 4);
            t.duration = 120.5 + i;
            t.thumbnail = i % 4 ? std::optional<std::string>("/thumbs/" + t.id + ".jpg") : std::nullopt;
            json::object tags{{"title", t.title}};
            if (i % 3 == 0) tags["composer"] = word() + " Hildegard / " + word();
            t.tags = json::serialize(tags);
            t.with_cache = i % 13 != 0;
            track(t);
            track_ids.push_back(t.id);
        }
        for (const char* pin : {R"({"libraryId":1,"albumId":"al3"})", R"({"libraryId":1,"albumId":"al0"})"})
            ASSERT_EQ(call("pin_album", pin), "ok:null");
        ASSERT_EQ(call("pin_artist", R"({"libraryId":1,"artistId":"ar2"})"), "ok:null");
    }

    // Starts `name` on this thread through the real dispatch.
    PendingReply start(const std::string& name, std::string_view args) {
        PendingReply pending;
        auto dispatching = std::make_shared<bool>(true);
        const auto caller = std::this_thread::get_id();
        commands::CommandCall c;
        c.name = name;
        c.args = entity::record::parse_json_args(args);
        c.resolver = [promise = pending.promise, dispatching, caller](commands::Answer a) {
            promise->set_value({a.ok ? "ok:" + a.value_text() : a.error,
                                *dispatching && std::this_thread::get_id() == caller});
        };
        EXPECT_TRUE(commands::invoke_dispatch(app_handle(), std::move(c))) << name;
        *dispatching = false;
        return pending;
    }

    static LocalReply wait(PendingReply& pending) {
        if (pending.future.wait_for(30s) != std::future_status::ready) return {"<no answer>", false};
        return pending.future.get();
    }

    LocalReply reply(const std::string& name, std::string_view args) {
        PendingReply pending = start(name, args);
        return wait(pending);
    }

    // Every call the test compares: each track and album, missing ones,
    // each library's pins, and searches as the page types them (a common
    // word, two words, two letters, a composer, a miss, FTS syntax, text
    // that folds to nothing) at two limits, by profile and by source.
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& id : track_ids) out.emplace_back("get_track", R"({"libraryTrackId":")" + id + "\"}");
        out.emplace_back("get_track", R"({"libraryTrackId":"nowhere"})");
        for (const auto& id : album_ids) out.emplace_back("get_album", R"({"libraryAlbumId":")" + id + "\"}");
        out.emplace_back("get_album", R"({"libraryAlbumId":"nowhere"})");
        for (int library : {1, 2, 99}) out.emplace_back("get_library_pins", "{\"libraryId\":" + std::to_string(library) + "}");
        for (const char* query : {"night", "river blue", "ve", "hildegard", "ECHOS", "qzxwv", R"(\"NEAR* -x:)", "%"})
            for (const char* tail : {R"(,"limit":10,"profilId":1})", R"(,"limit":50,"profilId":1})",
                                     R"(,"limit":10,"profilId":1,"sourceId":2})"})
                out.emplace_back("search", std::string(R"({"query":)") + json::serialize(json::string(query)) + tail);
        return out;
    }
};

TEST_F(LocalReadTest, EachLookUpAndSearchAnswersHereWhatTheBlockingPoolAnswers) {
    catalogue();
    const auto all = calls();
    std::vector<std::string> expected;
    for (const auto& [name, args] : all) {
        const LocalReply r = reply(name, args);
        EXPECT_FALSE(r.here) << name << " " << args;  // this thread does not allow local reads yet
        expected.push_back(r.text);
    }
    // What the comparison stands on: hits of every kind, and errors.
    const auto answer_of = [&](std::string_view args) {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].second == args) return expected[i];
        return std::string();
    };
    EXPECT_NE(answer_of(R"({"query":"hildegard","limit":10,"profilId":1})").find(R"("result_type":"composer")"),
              std::string::npos);
    EXPECT_NE(answer_of(R"({"query":"night","limit":50,"profilId":1})").find(R"("result_type":"track")"),
              std::string::npos);
    EXPECT_NE(answer_of(R"({"libraryId":1})").find("al3"), std::string::npos);
    EXPECT_EQ(answer_of(R"({"libraryTrackId":"nowhere"})").rfind("ok:", 0), std::string::npos);

    // No call of the test is cut by the budget.
    db::allow_local_reads(pool(), 10s, 0ms);
    std::size_t i = 0;
    for (const auto& [name, args] : all) {
        SCOPED_TRACE(name + " " + args);
        const LocalReply r = reply(name, args);
        // The first finds no reader of this thread: the pool answers it
        // and opens one.
        EXPECT_EQ(r.here, i > 0);
        EXPECT_EQ(r.text, expected[i++]);
    }
}

TEST_F(LocalReadTest, ACallThatCannotBeReadHereWithoutWaitingOrWritingIsAnsweredByThePool) {
    catalogue();
    const std::string track = R"({"libraryTrackId":"t7"})";
    const std::string search = R"({"query":"night","limit":10,"profilId":1})";
    const std::string track_text = reply("get_track", track).text;
    ASSERT_EQ(track_text.rfind("ok:", 0), 0u) << track_text;
    db::allow_local_reads(pool(), 10s, 0ms);
    ASSERT_FALSE(reply("get_track", track).here);  // the reader opened
    ASSERT_TRUE(reply("get_track", track).here);

    {
        SCOPED_TRACE("the reader in use: a call made from inside a read");
        std::optional<PendingReply> inner;
        db::set_local_read_hook(pool(), [&] {
            if (!inner) inner.emplace(start("get_track", track));
        });
        const LocalReply outer = reply("get_album", R"({"libraryAlbumId":"al1"})");
        db::set_local_read_hook(pool(), {});
        EXPECT_TRUE(outer.here);
        ASSERT_TRUE(inner);
        const LocalReply r = wait(*inner);
        EXPECT_FALSE(r.here);
        EXPECT_EQ(r.text, track_text);
    }
    {
        SCOPED_TRACE("a search that must first fold a change into its index while another connection writes");
        sql("UPDATE library_tracks SET title = 'zebra night' WHERE id = 't4'");
        const std::string zebra = R"({"query":"zebra","limit":10,"profilId":1})";
        auto writer = db::Connection::open(db_file.string(), false, 4);
        writer->execute_script("BEGIN IMMEDIATE");
        PendingReply pending = start("search", zebra);
        // Not answered here, and not by the pool either while the write
        // lock is held: the index is folded first.
        EXPECT_NE(pending.future.wait_for(0s), std::future_status::ready);
        writer->execute_script("COMMIT");
        const LocalReply r = wait(pending);
        EXPECT_FALSE(r.here);
        EXPECT_NE(r.text.find("zebra night"), std::string::npos) << r.text;
        const LocalReply again = reply("search", zebra);
        EXPECT_TRUE(again.here);
        EXPECT_EQ(again.text, r.text);
    }
    {
        SCOPED_TRACE("the budget spent: the pool answers; a row whose last call took longer goes there at once");
        const std::string now_text = reply("search", search).text;
        // The hook spends the budget before the body takes its connection.
        constexpr auto kBudget = 50ms;
        db::allow_local_reads(pool(), kBudget, 0ms);
        int reads = 0;
        bool spend = true;
        db::set_local_read_hook(pool(), [&] {
            ++reads;
            const auto start = std::chrono::steady_clock::now();
            while (spend && std::chrono::steady_clock::now() - start <= kBudget) {
            }
        });
        const LocalReply cut = reply("search", search);
        EXPECT_FALSE(cut.here);
        EXPECT_EQ(cut.text, now_text);
        EXPECT_EQ(reads, 1);
        // The search's last call, on the pool, took longer than a
        // microsecond: not tried here.
        spend = false;
        db::allow_local_reads(pool(), 1us, 0ms);
        const LocalReply next = reply("search", search);
        EXPECT_FALSE(next.here);
        EXPECT_EQ(next.text, now_text);
        EXPECT_EQ(reads, 1);
        db::allow_local_reads(pool(), 10s, 0ms);
        const LocalReply back = reply("search", search);
        EXPECT_TRUE(back.here);
        EXPECT_EQ(back.text, now_text);
        EXPECT_EQ(reads, 2);
    }
    {
        SCOPED_TRACE("a search right after a commit: the pool answers it; a look-up is still read here");
        const std::string before = reply("search", search).text;
        db::allow_local_reads(pool(), 10s, 10s);
        sql("UPDATE library_tracks SET play_count = play_count + 1 WHERE id = 't9'");
        ASSERT_EQ(pool().fetch_one("SELECT EXISTS (SELECT 1 FROM search_stale) AS n").get_int("n"), 0);
        const LocalReply written = reply("search", search);
        EXPECT_FALSE(written.here);
        EXPECT_EQ(written.text, before);
        const LocalReply look_up = reply("get_track", track);
        EXPECT_TRUE(look_up.here);
        EXPECT_EQ(look_up.text.rfind("ok:", 0), 0u);
        db::allow_local_reads(pool(), 10s, 0ms);
        const LocalReply still = reply("search", search);
        EXPECT_TRUE(still.here);
        EXPECT_EQ(still.text, before);
    }
    {
        SCOPED_TRACE("another thread: no reader of its own yet, then its own");
        std::vector<bool> where;
        std::thread other([&] {
            db::allow_local_reads(pool(), 10s, 0ms);
            for (int n = 0; n < 2; ++n) where.push_back(reply("get_track", track).here);
            db::forbid_local_reads(pool());
        });
        other.join();
        EXPECT_EQ(where, (std::vector<bool>{false, true}));
    }
}

}  // namespace
}  // namespace tavrelo::test
