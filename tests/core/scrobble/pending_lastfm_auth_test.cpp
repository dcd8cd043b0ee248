/*
 * Exercises the process-wide store of Last.fm authorisations that were begun but not finished, one
 * entry per profile. The first test walks through remember, replace and forget on one thread; the
 * second does the same from four threads. Both share the same store, so they use different profile
 * numbers and leave it empty.
 */
#include "core/scrobble/pending_lastfm_auth.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrelo::core::scrobble {
namespace {

TEST(ForgetPendingLastfmAuth, DropsOnlyThatProfilesEntry) {
    // Before any authorisation was begun there is no map: nothing to do.
    forget_pending_lastfm_auth(1);
    EXPECT_FALSE(pending_lastfm_auth(1));

    remember_pending_lastfm_auth(1, {"t1", "k", "s", false});
    remember_pending_lastfm_auth(2, {"t2", "own-k", "own-s", true});
    forget_pending_lastfm_auth(3);  // a profile that never began
    forget_pending_lastfm_auth(1);
    EXPECT_FALSE(pending_lastfm_auth(1));
    const auto other = pending_lastfm_auth(2);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->token, "t2");
    EXPECT_TRUE(other->own_key);

    // A new begin replaces the entry.
    remember_pending_lastfm_auth(2, {"t3", "k", "s", false});
    EXPECT_EQ(pending_lastfm_auth(2)->token, "t3");
    forget_pending_lastfm_auth(2);
    // Forgetting an entry that is already gone must do nothing.
    forget_pending_lastfm_auth(2);
    EXPECT_FALSE(pending_lastfm_auth(2));
}

TEST(ForgetPendingLastfmAuth, ConcurrentBeginsAndForgetsKeepTheMapWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 5000; ++i) {
                const std::int64_t profil = 100 + (i % 8);
                // With eight profiles, the parity of i is that of the profile, so two threads only
                // remember a given profile while the other two only forget it.
                if ((i + t) % 2)
                    remember_pending_lastfm_auth(profil, {"token-" + std::to_string(i), "k", "s", false});
                else
                    forget_pending_lastfm_auth(profil);
                if (auto seen = pending_lastfm_auth(profil))
                    ASSERT_EQ(seen->token.rfind("token-", 0), 0u);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Which entries survive depends on scheduling, so all eight are dropped before the check.
    for (std::int64_t profil = 100; profil < 108; ++profil)
        forget_pending_lastfm_auth(profil);
    for (std::int64_t profil = 100; profil < 108; ++profil)
        EXPECT_FALSE(pending_lastfm_auth(profil));
}

}  // namespace
}  // namespace tavrelo::core::scrobble
