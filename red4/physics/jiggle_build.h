// V's breast and glute jiggle as game files: a scaled copy of the game's breast dangle graph
// with the game's breast rig (female V), a glute graph and rig made from the same template, and
// the group's five player entities pointed at them. Every game file is fetched, converted to
// WolvenKit JSON, edited as a tree and converted back in the cache's physics_work folder.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/mods/unique_v.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// One V body group's jiggle: the multipliers from its physics settings and the size ratios of
// its shaped regions to the game body's (1 when none was measured).
struct PhysicsTuning {
  float breasts = 0.0f;
  float glutes = 0.0f;
  float breast_size = 1.0f;
  float glute_size = 1.0f;
};

// The player entities patched for female V and male V, in processing order.
inline constexpr std::array<std::string_view, 5> PLAYER_ENTITIES_FEMALE = {
    "player_wa_tpp.ent", "player_wa_tpp_reflexion.ent", "player_wa_tpp_cutscene.ent",
    "player_wa_tpp_cutscene_no_impostor.ent", "player_wa_fpp.ent"};
inline constexpr std::array<std::string_view, 5> PLAYER_ENTITIES_MALE = {
    "player_ma_tpp.ent", "player_ma_tpp_reflexion.ent", "player_ma_tpp_cutscene.ent",
    "player_ma_tpp_cutscene_no_impostor.ent", "player_ma_fpp.ent"};
// Both columns: [0] female V, [1] male V.
inline constexpr std::array<std::array<std::string_view, 5>, 2> PLAYER_ENTITIES = {PLAYER_ENTITIES_FEMALE,
                                                                                   PLAYER_ENTITIES_MALE};

// The folder of V's player entities, and of the built physics files.
inline constexpr std::string_view kPlayerEntityFolder = "base\\characters\\entities\\player\\";
inline constexpr std::string_view kPhysicsOutputFolder = "base\\tavrel\\physics\\";

// The game files the build starts from.
inline constexpr std::string_view kBreastTemplateGraph =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_breasts.animgraph";
inline constexpr std::string_view kBreastRig =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_breasts.rig";
inline constexpr std::string_view kFemaleDeformationRig =
    "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_deformations.rig";
inline constexpr std::string_view kMaleDeformationRig =
    "base\\characters\\base_entities\\man_base\\deformations_rigs\\man_base_deformations.rig";

// The status texts of a build on the game's and on the framework's player files.
inline constexpr std::string_view kPhysicsStatus = "Building the physics...";
inline constexpr std::string_view kPhysicsStatusUniqueV =
    "Building the physics on the Unique V rig framework's player files...";

// The physics files of one group: breasts graph and rig (female V, breasts enabled), glutes
// graph and rig (glutes enabled), then the five patched entities, in that order. Nothing
// enabled: an empty list with no status text and no file touched. `framework`, when given,
// supplies the player entities its index holds. Errors are those of the steps, unchanged, and
// Format "player_wa_tpp.ent has no breasts component".
Red4Result<std::vector<ExtraFile>> build_jiggle_physics(const PipelineContext& ctx, bool female,
                                                        const PhysicsTuning& tuning, const UniqueVSource* framework,
                                                        const StatusFn& status);

// A game file extracted into the cache and converted to JSON in `work`.
Red4Result<Json> load_game_json(const PipelineContext& ctx, const std::filesystem::path& work,
                                std::string_view depot_path);

// As load_game_json, except for a file the framework's index holds: that is taken from the
// framework's archive (through the mod-file cache) and logged "physics: {} from {}".
Red4Result<Json> load_player_file(const PipelineContext& ctx, const std::filesystem::path& work,
                                  const UniqueVSource* framework, std::string_view depot_path);

}  // namespace tvl::red4
