#pragma once
// The profile commands. Their database failures are reported in English
// after a fixed prefix ("Lecture du profil impossible : " and the like); the refusal
// to delete profile 1 is French.

#include "commands/command.hpp"
#include "commands/app/app_args.hpp"

namespace tavrelo::commands::app {

boost::asio::awaitable<Json> get_all_profiles(CommandContext& ctx);
// `profilId`: the profile, active or not.
boost::asio::awaitable<Json> get_profile(CommandContext& ctx, ProfilIdArgs args);
// `payload`: a CreateProfilPayload. Answers the stored profile.
boost::asio::awaitable<Json> create_profile(CommandContext& ctx, CreateProfileArgs args);
// `payload`: an UpdateProfilPayload. Removes the old avatar file once the
// row no longer names it. Answers the stored profile.
boost::asio::awaitable<Json> update_profile(CommandContext& ctx, UpdateProfileArgs args);
// `profilId`: deletes the profile, its data (by cascade) and its avatar file.
boost::asio::awaitable<Json> delete_profile(CommandContext& ctx, ProfilIdArgs args);

// `source`: turns a picture into a 512 × 512 avatar in the avatars folder
// and answers its path.
boost::asio::awaitable<Json> profile_avatar_import(CommandContext& ctx, SourceArgs args);

}  // namespace tavrelo::commands::app
