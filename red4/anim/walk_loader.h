// The game's walk for the preview: the locomotion animation that suits the loaded body's rig,
// taken out of the game and exported to glTF binary through the WolvenKit CLI once (both files
// stay in the cache's `extract` folder), read and anchored on its "Hips" joint for sampling.
// Each rig has two candidates; the second is tried only when the first fails.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "red4/anim/anim.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the walk loader.
inline constexpr std::string_view kAnimLogTarget = "tvl_red4::anim";

// One walk candidate: a game .anims file (depot path, lower case) and the animation in its export.
struct WalkSource {
  std::string_view path;
  std::string_view animation;

  bool operator==(const WalkSource&) const = default;
};

// A loaded walk: the animation with its root motion anchored on "Hips", and where it came from.
struct WalkAnimation {
  GltfAnimation animation;
  WalkSource source;
};

// Stage texts of extract_walk_glb (sent as they are).
inline constexpr std::string_view kExtractWalkStage = "Extracting the walk animation (WolvenKit unbundle)...";
inline constexpr std::string_view kExportWalkStage = "Exporting the walk animation to glTF (WolvenKit export)...";

// The candidates of the woman_average, man_average and man_big rigs, in the order tried.
inline constexpr std::array<std::array<WalkSource, 2>, 3> kWalkSources = {{
    {{{"base\\animations\\npc\\gameplay\\woman_average\\corpo\\unarmed\\wa_corpo_unarmed_locomotion_relaxed.anims", "walk_0"},
      {"base\\animations\\npc\\gameplay\\woman_average\\gang\\unarmed\\wa_gang_unarmed_locomotion_relaxed.anims", "walk_0"}}},
    {{{"base\\animations\\npc\\gameplay\\man_average\\corpo\\unarmed\\ma_corpo_unarmed_locomotion_relaxed.anims", "walk_0"},
      {"base\\animations\\npc\\gameplay\\man_average\\gang\\unarmed\\ma_gang_unarmed_locomotion_relaxed.anims", "walk_0"}}},
    {{{"base\\animations\\npc\\gameplay\\man_big\\corpo\\unarmed\\mb_corpo_unarmed_locomotion_relaxed.anims", "walk_0"},
      {"base\\animations\\npc\\gameplay\\man_big\\gang\\unarmed\\mb_gang_unarmed_locomotion_relaxed.anims", "walk_0"}}},
}};

// Loads the walk of the body's rig: each candidate in order until one loads; a failed one is
// logged ("walk {}: {}") and the last failure returned. NotFound "the game has no walk for {}"
// (the path as passed) when no rig suits the body; nothing runs then.
Red4Result<WalkAnimation> load_walk_animation(const PipelineContext& ctx, std::string_view body_depot_path,
                                              const StatusFn& status);

// The two candidates of the body's rig, or none: woman_average by "woman_average" in the path
// or a file-name token "pwa"/"wa"; man_average by "man_average" or "pma"/"ma"; man_big by
// "man_big", "man_massive", "man_fat" or "mb"/"mba"/"wba"/"mm"/"mf". Tokens are the pieces
// of the file name between '_' and '.'.
std::vector<WalkSource> walk_sources_for_body(std::string_view body_depot_path);

// The cached glTF binary of an .anims file (<file name>.glb beside it in `extract`): reused
// when valid, else (a damaged one deleted) extracted and exported with a stage text each.
Red4Result<std::filesystem::path> extract_walk_glb(const PipelineContext& ctx, std::string_view anims_depot_path,
                                                   const StatusFn& status);

// True when the file starts with "glTF" and its header's length equals its size; never fails.
bool cached_glb_is_valid(const std::filesystem::path& path);

// Tool "export" "no .glb was produced for {}\n{}": the depot path and the output's last lines
// (the line feed stands even when there are none).
Red4Error no_glb_error(std::string_view output, std::string_view anims_depot_path);

// "{animation} from {file name of path}", e.g. "walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims".
std::string walk_source_label(const WalkSource& source);

// True when an entry equals `text` byte for byte.
bool str_list_contains(std::span<const std::string_view> list, std::string_view text);

}  // namespace tvl::red4
