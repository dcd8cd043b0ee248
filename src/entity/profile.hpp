#pragma once
// Profile and playlist records, and the operators of smart-playlist rules.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

using record::Timestamp;

// The role of a profile: "user", "admin" or "guest", the same text in the
// `role` column and in JSON. Reading is exact: "Admin" is refused.
enum class ProfilRole { User, Admin, Guest };
BOOST_DESCRIBE_ENUM(ProfilRole, User, Admin, Guest)
TAVRELO_ENUM(ProfilRole)

struct Profil {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatar;
    std::string color;
    std::optional<std::string> bio;
    ProfilRole role = ProfilRole::User;
    bool is_active = false;
    Timestamp created_at{};
    std::optional<Timestamp> updated_at;
};
BOOST_DESCRIBE_STRUCT(Profil, (), (id, name, avatar, color, bio, role, is_active, created_at, updated_at))
TAVRELO_RECORD(Profil, .forms = kRow | kJsonOut)

// The `payload` of `create_profile`: no avatar when absent or null; `color`
// is required and null is refused. Other keys are ignored.
struct CreateProfilPayload {
    std::string name;
    std::optional<std::string> avatar;
    std::string color;
};
BOOST_DESCRIBE_STRUCT(CreateProfilPayload, (), (name, avatar, color))
TAVRELO_RECORD(CreateProfilPayload, .forms = kJsonIn)

// The `payload` of `update_profile`: the same, with the row's id.
struct UpdateProfilPayload {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatar;
    std::string color;
};
BOOST_DESCRIBE_STRUCT(UpdateProfilPayload, (), (id, name, avatar, color))
TAVRELO_RECORD(UpdateProfilPayload, .forms = kJsonIn)

// One playlist; its two times travel as stored.
struct Playlist {
    std::int64_t id = 0;
    std::int64_t profil_id = 0;
    std::optional<std::int64_t> library_id;
    std::string name;
    std::optional<std::string> description;
    std::string color;
    std::string icon;
    std::optional<std::string> cover;
    std::int64_t track_count = 0;
    std::int64_t duration = 0;
    std::int64_t position = 0;
    bool is_smart = false;
    bool is_mix = false;
    bool pinned = false;
    std::optional<std::int64_t> server_id;
    std::int64_t source_id = 0;
    std::string created_at;
    std::optional<std::string> updated_at;
};
BOOST_DESCRIBE_STRUCT(Playlist, (),
                      (id, profil_id, library_id, name, description, color, icon, cover, track_count, duration,
                       position, is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at))
TAVRELO_RECORD(Playlist, .forms = kRow | kJsonOut)

// One entry of a playlist, or one track selected by smart-playlist rules
// (then `playlist_item_id` and `sort_index` are 0).
struct PlaylistTrack {
    std::int64_t playlist_item_id = 0;
    std::int64_t playlist_id = 0;
    std::int64_t sort_index = 0;
    std::string library_track_id;
    std::optional<std::string> title;
    std::optional<double> duration;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> track_number;
    std::optional<std::int64_t> disc_number;
    std::optional<std::string> album_id;
    std::optional<std::string> album_title;
    std::optional<std::string> artist_id;
    std::optional<std::string> artist_name;
    std::optional<std::string> path;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(PlaylistTrack, (),
                      (playlist_item_id, playlist_id, sort_index, library_track_id, title, duration, play_count,
                       track_number, disc_number, album_id, album_title, artist_id, artist_name, path,
                       thumbnail_path))
TAVRELO_RECORD(PlaylistTrack, .forms = kRow | kJsonOut)

// One operator of the rule vocabulary: its key in a rule's `op`, its French
// label and the number of values it takes.
struct RuleOperator {
    std::string_view key;
    std::string_view label;
    std::uint8_t arity = 0;
};
BOOST_DESCRIBE_STRUCT(RuleOperator, (), (key, label, arity))
TAVRELO_RECORD(RuleOperator)

// The kinds of rule fields, each with its own operator list.
enum class RuleFieldKind { Text, Number, Date, Bool };

// One field of the rule vocabulary as the editor lists it: its key in a
// rule's `field`, its French label and its kind ("text", "number", "date",
// "bool"), which chooses its operators.
struct RuleFieldView {
    std::string_view key;
    std::string_view label;
    std::string_view kind;
};
BOOST_DESCRIBE_STRUCT(RuleFieldView, (), (key, label, kind))
TAVRELO_RECORD(RuleFieldView)

// What the rule editor offers: the fields in vocabulary order and, by kind,
// the operators a field of that kind takes.
struct RuleVocabulary {
    std::vector<RuleFieldView> fields;
    std::map<std::string, std::vector<RuleOperator>> operators;
};
BOOST_DESCRIBE_STRUCT(RuleVocabulary, (), (fields, operators))
TAVRELO_RECORD(RuleVocabulary)

// The 22 operators in vocabulary order.
std::span<const RuleOperator> rule_operators();
// The operators of one field kind, in the vocabulary's order for that kind.
std::vector<RuleOperator> rule_operators_for(RuleFieldKind kind);
// The operator of a key, or nullptr.
const RuleOperator* find_rule_operator(std::string_view key);

}  // namespace tavrelo::entity
