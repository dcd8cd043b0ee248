// The list one discovery leaves: both families merged, the selected player
// kept, the order by lower-cased name.

#include "core/network_player/network_players.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/network_player_switch.hpp"

namespace tavrelo::core::network_player {
namespace {

RendererDevice renderer(std::string id, std::string name) {
    RendererDevice d;
    d.id = std::move(id);
    d.friendly_name = std::move(name);
    return d;
}

airplay::AirPlayReceiver receiver(std::string id, std::string name) {
    airplay::AirPlayReceiver r;
    r.id = std::move(id);
    r.name = std::move(name);
    return r;
}

std::vector<std::string> ids(const std::vector<NetworkPlayer>& players) {
    std::vector<std::string> out;
    for (const auto& p : players) out.push_back(network_player_id(p));
    return out;
}

TEST(MergeNetworkPlayers, OrdersByLowerCasedNameAndKeepsTheSelectedOnce) {
    struct Case {
        std::string label;
        std::vector<RendererDevice> renderers;
        std::vector<airplay::AirPlayReceiver> receivers;
        std::optional<NetworkPlayer> selected;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}, std::nullopt, {}},
        // Equal keys keep renderers before receivers, each in its search's order.
        {"letter case",
         {renderer("uuid:1", "salon"), renderer("uuid:2", "Salon")},
         {receiver("airplay:3", "SALON")},
         std::nullopt,
         {"uuid:1", "uuid:2", "airplay:3"}},
        // A prefix sorts first; "Z" < "a" does not hold once lower-cased.
        {"prefix", {renderer("uuid:long", "Salon bleu"), renderer("uuid:z", "Z")}, {receiver("airplay:s", "Salon")},
         std::nullopt, {"airplay:s", "uuid:long", "uuid:z"}},
        // Full Unicode lower case: "Étage" and "étage" are one key (their
        // order kept), after every ASCII letter.
        {"unicode", {renderer("uuid:e1", "\xC3\xA9tage"), renderer("uuid:e2", "\xC3\x89tage"), renderer("uuid:f", "fenetre")},
         {}, std::nullopt, {"uuid:f", "uuid:e1", "uuid:e2"}},
        // The same device in both families: two entries.
        {"both families", {renderer("uuid:same", "Cuisine")}, {receiver("airplay:same", "Cuisine")}, std::nullopt,
         {"uuid:same", "airplay:same"}},
        // The selected player that no search found is added; one that was found is not repeated.
        {"selected missing", {renderer("uuid:a", "Bureau")}, {}, NetworkPlayer(renderer("uuid:gone", "Atelier")),
         {"uuid:gone", "uuid:a"}},
        {"selected found", {renderer("uuid:a", "Bureau")}, {receiver("airplay:x", "Chambre")},
         NetworkPlayer(receiver("airplay:x", "Chambre (ancien nom)")), {"uuid:a", "airplay:x"}},
        // Appended last before sorting: it follows equal keys.
        {"selected tie", {renderer("uuid:a", "Salon")}, {}, NetworkPlayer(receiver("airplay:b", "salon")),
         {"uuid:a", "airplay:b"}},
        // Ids are compared byte for byte.
        {"selected other case", {renderer("uuid:a", "Salon")}, {}, NetworkPlayer(renderer("UUID:A", "Salon")),
         {"uuid:a", "UUID:A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto merged = merge_network_players(c.renderers, c.receivers, c.selected);
        EXPECT_EQ(ids(merged), c.expected);
    }
    // The found entry stays, not the selected copy.
    const auto kept = merge_network_players({}, {receiver("airplay:x", "Chambre")},
                                            NetworkPlayer(receiver("airplay:x", "Ancien")));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::get<airplay::AirPlayReceiver>(kept[0]).name, "Chambre");
}

TEST(NetworkRendererNameOrder, IgnoresLetterCaseAcrossFamilies) {
    const NetworkPlayer lower = renderer("uuid:1", "\xC3\xA9tage");
    const NetworkPlayer upper = receiver("airplay:2", "\xC3\x89TAGE");
    const NetworkPlayer ascii = renderer("uuid:3", "Zinc");
    EXPECT_FALSE(network_renderer_name_order(lower, upper));
    EXPECT_FALSE(network_renderer_name_order(upper, lower));
    EXPECT_TRUE(network_renderer_name_order(ascii, upper));  // "z" (0x7A) before "é" (0xC3 0xA9)
    EXPECT_FALSE(network_renderer_name_order(upper, ascii));
}

TEST(PlayerFamily, FollowsTheSwitchOfItsFamily) {
    const NetworkPlayer upnp = renderer("uuid:a", "A");
    const NetworkPlayer air = receiver("airplay:b", "B");
    for (bool players : {false, true})
        for (bool airplay_on : {false, true}) {
            NETWORK_PLAYERS_ENABLED = players;
            airplay::AIRPLAY_ENABLED = airplay_on;
            EXPECT_EQ(player_family_enabled(upnp), players);
            EXPECT_EQ(player_family_enabled(air), airplay_on);
        }
    NETWORK_PLAYERS_ENABLED = false;
    airplay::AIRPLAY_ENABLED = false;
}

}  // namespace
}  // namespace tavrelo::core::network_player
