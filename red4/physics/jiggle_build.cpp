/*
 * Turns a body group's jiggle multipliers and size ratios into finished game files held in memory.
 * build_jiggle_physics works out one DangleScale per region, returns early when there is nothing
 * to build, then extracts, converts, edits and rebuilds the graphs, rigs and player entities. The
 * conversions share one work folder, which is cleared once before the first of them. The entities
 * come last and refer to the graphs and rigs by the same depot paths those were stored under. The
 * first failing step ends the build, and its error is returned in place of a partial list.
 */
#include "red4/physics/jiggle_build.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "red4/game/depot_path.h"
#include "red4/physics/breast_graph.h"
#include "red4/physics/dangle_scale.h"
#include "red4/physics/entity.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/physics/resource_json.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/json.h"
#include "red4/pipeline/mod_files.h"

namespace tvl::red4 {

namespace {

constexpr std::string_view kJiggleBuildLogTarget = "tvl_red4::physics";
constexpr std::string_view kWorkFolderName = "physics_work";

// Removes an existing work folder; one that cannot be looked at is left for the conversions.
Red4Result<void> clear_work_folder(const PipelineContext& ctx, const std::filesystem::path& work) {
  // Looks at the path itself without following a link; only the error code is used, the status
  // being thrown away.
  std::error_code error;
  (void)std::filesystem::symlink_status(work, error);
  if (error) return {};
  auto cleared = clear_import_folder(work, ctx.cache);
  if (!cleared) return std::unexpected(cleared.error());
  return {};
}

std::string player_entity_path(std::string_view name) { return fmt::format("{}{}", kPlayerEntityFolder, name); }

// Copies by iterator, so zero bytes inside the text are kept, and bytes above 127 keep their bit
// pattern as unsigned values. Binary files therefore pass through unchanged.
std::vector<std::uint8_t> text_bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

Red4Result<Json> load_game_json(const PipelineContext& ctx, const std::filesystem::path& work,
                                std::string_view depot_path) {
  auto file = extract_game_file(ctx, depot_path);
  if (!file) return std::unexpected(file.error());
  return serialize_to_json(ctx, *file, work);
}

Red4Result<Json> load_player_file(const PipelineContext& ctx, const std::filesystem::path& work,
                                  const UniqueVSource* framework, std::string_view depot_path) {
  // Decided file by file, so one build can mix entities from the framework with entities from the
  // game. The null test must come first, as the index is read through the pointer.
  if (framework == nullptr || !archive_holds(framework->index, depot_path)) {
    return load_game_json(ctx, work, depot_path);
  }
  TVL_INFO(kJiggleBuildLogTarget, "physics: {} from {}", depot_path, display_path(framework->archive));
  auto file = extract_mod_file_cached(ctx, framework->archive, depot_path);
  if (!file) return std::unexpected(file.error());
  return serialize_to_json(ctx, *file, work);
}

Red4Result<std::vector<ExtraFile>> build_jiggle_physics(const PipelineContext& ctx, bool female,
                                                        const PhysicsTuning& tuning, const UniqueVSource* framework,
                                                        const StatusFn& status) {
  const DangleScale breast_scale = compute_dangle_scale(tuning.breasts, tuning.breast_size);
  const DangleScale glute_scale = compute_dangle_scale(tuning.glutes, tuning.glute_size);
  // Breasts are built for female V only, whatever the multiplier says; glutes are built for both
  // groups. With a breast multiplier of 0.8 and a glute multiplier of 0, male V gets no files at
  // all.
  const bool build_breasts = female && breast_scale.enabled;
  const bool build_glutes = glute_scale.enabled;
  if (!build_breasts && !build_glutes) return std::vector<ExtraFile>{};

  // The callback is optional, and it is called only once it is certain that something will be
  // built.
  if (status) status(framework == nullptr ? kPhysicsStatus : kPhysicsStatusUniqueV);

  const std::filesystem::path work = ctx.cache / kWorkFolderName;
  if (auto cleared = clear_work_folder(ctx, work); !cleared) return std::unexpected(cleared.error());

  // The prefix keeps the two groups' files apart in the shared output folder, as in
  // "pwa_glutes.rig" and "pma_glutes.rig".
  const std::string_view prefix = female ? "pwa" : "pma";
  const std::string breasts_graph_path = fmt::format("{}{}_breasts.animgraph", kPhysicsOutputFolder, prefix);
  const std::string breasts_rig_path = fmt::format("{}{}_breasts.rig", kPhysicsOutputFolder, prefix);
  const std::string glutes_graph_path = fmt::format("{}{}_glutes.animgraph", kPhysicsOutputFolder, prefix);
  const std::string glutes_rig_path = fmt::format("{}{}_glutes.rig", kPhysicsOutputFolder, prefix);

  std::vector<ExtraFile> files;
  // Loaded even when only the glutes are built, since their graph is rewritten from this same
  // template.
  auto template_graph = load_game_json(ctx, work, kBreastTemplateGraph);
  if (!template_graph) return std::unexpected(template_graph.error());

  if (build_breasts) {
    // Scaling edits the tree in place, so it works on a copy; the glute graph below has to start
    // from the unscaled template.
    Json graph = *template_graph;
    visit_json_objects(graph, scale_dangle_parameters(breast_joint_predicate, breast_scale));
    auto graph_bytes = rebuild_from_json(ctx, graph, "breasts.animgraph", work);
    if (!graph_bytes) return std::unexpected(graph_bytes.error());
    files.push_back({breasts_graph_path, std::move(*graph_bytes)});

    // The breast rig is used as it is, so its bytes are stored under the new path without a trip
    // through JSON.
    auto rig_file = extract_game_file(ctx, kBreastRig);
    if (!rig_file) return std::unexpected(rig_file.error());
    auto rig_bytes = read_whole_file(*rig_file, kGameFileLimit);
    if (!rig_bytes) return std::unexpected(rig_bytes.error());
    files.push_back({breasts_rig_path, text_bytes(*rig_bytes)});
  }

  if (build_glutes) {
    // The rewrite has to come before the scaling, because the glute test goes by bone names and
    // the rewrite is what puts the GLUTE_JOINTS on the particles and limits. A new particle starts
    // at pull force 16, so a multiplier of 0.8 (pull factor 0.5) gives 8, and at size 1 the limit
    // radius goes from 0.02 to about 0.028.
    auto glute_graph = rewrite_breast_graph(*template_graph, GLUTE_JOINTS);
    if (!glute_graph) return std::unexpected(glute_graph.error());
    visit_json_objects(*glute_graph, scale_dangle_parameters(glute_joint_predicate, glute_scale));
    auto graph_bytes = rebuild_from_json(ctx, *glute_graph, "glutes.animgraph", work);
    if (!graph_bytes) return std::unexpected(graph_bytes.error());
    files.push_back({glutes_graph_path, std::move(*graph_bytes)});

    // Only the body rig differs between the groups; the breast rig is the template for both, read
    // as JSON this time because it is edited.
    auto body_rig = load_game_json(ctx, work, female ? kFemaleDeformationRig : kMaleDeformationRig);
    if (!body_rig) return std::unexpected(body_rig.error());
    auto rig_template = load_game_json(ctx, work, kBreastRig);
    if (!rig_template) return std::unexpected(rig_template.error());
    auto glute_rig = build_joint_chain_rig(*rig_template, *body_rig, GLUTE_JOINTS);
    if (!glute_rig) return std::unexpected(glute_rig.error());
    auto rig_bytes = rebuild_from_json(ctx, *glute_rig, "glutes.rig", work);
    if (!rig_bytes) return std::unexpected(rig_bytes.error());
    files.push_back({glutes_rig_path, std::move(*rig_bytes)});
  }

  // The female third-person entity supplies the template component for male V as well. For female
  // V the same file is loaded again in the loop below as one of the entities to patch.
  auto template_entity = load_player_file(ctx, work, framework, player_entity_path("player_wa_tpp.ent"));
  if (!template_entity) return std::unexpected(template_entity.error());
  const std::optional<Json> component = find_entity_component(*template_entity, "breasts");
  // Required even if no entity turns out to need an added component, and even if only the glutes
  // are built.
  if (!component) return std::unexpected(Red4Error::format("player_wa_tpp.ent has no breasts component"));

  ComponentRequest breasts;
  // Leaving the graph unset is what makes patch_player_entity skip a component. The rig path is
  // filled in either way and is not read without a graph.
  if (build_breasts) breasts.graph = breasts_graph_path;
  breasts.rig = breasts_rig_path;
  ComponentRequest glutes;
  if (build_glutes) glutes.graph = glutes_graph_path;
  glutes.rig = glutes_rig_path;

  // Each entity is loaded afresh and patched on its own, so a failed patch leaves no half-changed
  // tree in the result.
  for (std::string_view name : PLAYER_ENTITIES[female ? 0 : 1]) {
    const std::string depot_path = player_entity_path(name);
    auto entity = load_player_file(ctx, work, framework, depot_path);
    if (!entity) return std::unexpected(entity.error());
    if (auto patched = patch_player_entity(*entity, *component, breasts, glutes); !patched) {
      return std::unexpected(patched.error());
    }
    auto bytes = rebuild_from_json(ctx, *entity, name, work);
    if (!bytes) return std::unexpected(bytes.error());
    // The entity keeps the depot path it was loaded from, unlike the graphs and rigs, which get
    // paths of their own under kPhysicsOutputFolder.
    files.push_back({depot_path, std::move(*bytes)});
  }
  return files;
}

}  // namespace tvl::red4
