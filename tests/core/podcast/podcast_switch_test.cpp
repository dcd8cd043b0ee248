/*
 * Checks the process-wide podcast switch: set_podcasts_enabled() writes it and
 * ensure_podcasts_enabled() throws while it is off.
 */
#include "core/podcast/podcast_switch.hpp"

#include <gtest/gtest.h>

#include "helper/settings/setting_values.hpp"

namespace tavrelo::core::podcast {
namespace {

TEST(EnsurePodcastsEnabled, RefusesUntilTheSwitchIsOn) {
    // Has to run before the first set call, since the flag outlives each test in the same process.
    EXPECT_FALSE(podcasts_enabled());  // off when the process starts

    const std::pair<std::optional<std::string>, bool> settings[] = {
        {std::nullopt, false}, {"false", false}, {"1", false}, {"TRUE", false},
        {" true", false},      {"", false},      {"true", true},
    };
    for (const auto& [stored, on] : settings) {
        // Only the exact text "true" turns the switch on; other case, spaces or "1" leave it off.
        set_podcasts_enabled(helper::settings::true_flag(stored));
        if (on) {
            EXPECT_NO_THROW(ensure_podcasts_enabled()) << *stored;
            continue;
        }
        try {
            ensure_podcasts_enabled();
            ADD_FAILURE() << "allowed with " << stored.value_or("(absent)");
        } catch (const PodcastsDisabledError& error) {
            EXPECT_STREQ(error.what(), "podcasts désactivés dans les réglages");
        }
        // Switched on after each refusal, so the next refused value has to turn it off again.
        set_podcasts_enabled(true);
        EXPECT_NO_THROW(ensure_podcasts_enabled());
    }
    set_podcasts_enabled(false);
    EXPECT_THROW(ensure_podcasts_enabled(), PodcastsDisabledError);
}

}  // namespace
}  // namespace tavrelo::core::podcast
