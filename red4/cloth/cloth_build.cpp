// The cloth physics build. The templates and the body rig are fetched and converted once per
// run; every garment copies the same template documents; an entity is copied from the list the
// first time a garment it draws needs it and collects the cloth of every garment it draws.
#include "red4/cloth/cloth_build.h"

#include <optional>

#include <fmt/format.h>

#include "red4/cloth/cloth_graph.h"
#include "red4/cloth/cloth_rig.h"
#include "red4/cloth/cloth_tuning.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/cloth/garment_entities.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/json.h"
#include "red4/physics/entity.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClothPrefix = "cloth_";
constexpr std::string_view kMeshExtension = ".mesh";

// One document of the run: where it goes in the mod and its name in the batch folder.
struct BatchEntry {
  // Stays in the entry when the file is moved out for conversion, so the converted result can be
  // matched to its place in the mod by index.
  std::string depot_path;
  JsonFile file;
};

// Takes the file out of the game first and then converts that local copy to JSON, with the work
// folder handed to the conversion. Either step's error goes back unchanged.
Red4Result<Json> fetch_json(const PipelineContext& ctx, std::string_view depot_path, const fs::path& work) {
  auto local = extract_game_file(ctx, depot_path);
  if (!local) return std::unexpected(local.error());
  return serialize_to_json(ctx, *local, work);
}

// "cloth_" and the mesh file's name with every trailing ".mesh" removed.
std::string cloth_component_name(std::string_view mesh_depot_path) {
  // For "base\a\cloth_x.mesh.mesh" the folder goes first, then both extensions, and the result is
  // "cloth_cloth_x". cloth_file_name later turns that into "x".
  std::string_view stem = mesh_depot_path;
  if (const std::size_t cut = stem.find_last_of("\\/"); cut != std::string_view::npos) stem.remove_prefix(cut + 1);
  while (stem.ends_with(kMeshExtension)) stem.remove_suffix(kMeshExtension.size());
  return fmt::format("{}{}", kClothPrefix, stem);
}

// The component name with every leading "cloth_" removed.
std::string cloth_file_name(std::string_view component_name) {
  while (component_name.starts_with(kClothPrefix)) component_name.remove_prefix(kClothPrefix.size());
  return std::string(component_name);
}

}  // namespace

// Only the rig path is checked against the taken ones. The graph path uses the same file name, and
// the file name follows from the component name, so a free rig path means the component and graph
// names are new in this run too. For a\x.mesh and b\x.mesh the files become "x" and "x_2", the
// components "cloth_x" and "cloth_x_2".
ClothNames unique_cloth_names(std::string_view mesh_depot_path, std::set<std::string, std::less<>>& taken) {
  const std::string component = cloth_component_name(mesh_depot_path);
  const std::string file = cloth_file_name(component);
  for (std::uint64_t number = 1;; ++number) {
    const std::string suffix = number == 1 ? std::string() : fmt::format("_{}", number);
    ClothNames names{component + suffix, file + suffix, {}, {}};
    names.rig = fmt::format("{}{}.rig", kClothFolder, names.file);
    names.graph = fmt::format("{}{}.animgraph", kClothFolder, names.file);
    // The insert tests and claims the path in one step; a failed insert changes nothing and the
    // loop tries the next number.
    if (taken.insert(normalize_depot_path(names.rig)).second) return names;
  }
}

std::vector<std::string> entity_batch_names(std::span<const std::string> entity_depot_paths) {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> taken;
  for (const std::string& depot_path : entity_depot_paths) {
    const std::size_t cut = depot_path.rfind('\\');
    const std::string file = cut == std::string::npos ? depot_path : depot_path.substr(cut + 1);
    std::string name = file;
    // The count starts at the number of names given out so far, not at 1. For x\a.ent, x\b.ent and
    // y\a.ent the third entity finds "a.ent" taken with two names in the set and becomes
    // "2_a.ent".
    for (std::size_t number = taken.size(); taken.contains(name); ++number) name = fmt::format("{}_{}", number, file);
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// Works in three steps: fetch the shared templates, edit everything in memory as JSON, then
// convert the whole batch in one go. The first error ends the build without a partial result,
// while a garment that no entity draws is just listed in not_drawn.
Red4Result<ClothBuildResult> build_cloth_physics(const PipelineContext& ctx, bool female, float intensity,
                                                 std::span<const GarmentClothLayout> garments,
                                                 std::span<const GarmentEntity> entities, const StatusFn& status) {
  ClothBuildResult result;
  if (garments.empty()) return result;
  send_status(status, kBuildingClothText);
  const fs::path work = ctx.cache / kClothWorkFolder;
  // Must come before the first fetch, because the template conversions and the final batch are all
  // handed this same folder.
  if (auto cleared = clear_import_folder(work, ctx.cache); !cleared) return std::unexpected(cleared.error());

  // templates and the body rig, once per run
  auto rig_template = fetch_json(ctx, kHairDangleRigPath, work);
  if (!rig_template) return std::unexpected(rig_template.error());
  auto graph_template = fetch_json(ctx, kHairDangleGraphPath, work);
  if (!graph_template) return std::unexpected(graph_template.error());
  // Holds its own Json rather than a pointer, so the whole hair entity document can be freed at
  // the end of the block below.
  std::optional<Json> dangle_component;
  {
    auto hair_entity = fetch_json(ctx, kHairEntityPath, work);
    if (!hair_entity) return std::unexpected(hair_entity.error());
    dangle_component = find_entity_component(*hair_entity, kHairDangleComponent);
  }
  if (!dangle_component)
    return std::unexpected(Red4Error::format("the hair entity has no hair_dangle component"));
  auto rig_document = fetch_json(ctx, female ? kFemaleDeformationRigPath : kMaleDeformationRigPath, work);
  if (!rig_document) return std::unexpected(rig_document.error());
  auto body_rig = read_deformation_rig(*rig_document);
  if (!body_rig) return std::unexpected(body_rig.error());
  // Depends on the intensity alone, so one tuning serves the graphs of all garments.
  const ClothTuning tuning = cloth_tuning(intensity);

  // per garment its rig and graph, and its cloth in the entities that draw it
  std::vector<BatchEntry> batch;
  // One slot per entity, in the order of `entities`, empty until a garment needs that entity. The
  // slots that are filled at the end are the entities that go into the mod.
  std::vector<std::optional<Json>> edited(entities.size());
  std::set<std::string, std::less<>> taken;
  for (const GarmentClothLayout& garment : garments) {
    const std::vector<const GarmentEntity*> drawing = entities_drawing_mesh(entities, garment.depot_path);
    // Checked before names are made, so a garment that is not drawn claims no rig path and uses up
    // no number.
    if (drawing.empty()) {
      result.not_drawn.push_back(garment.depot_path);
      continue;
    }
    const ClothNames names = unique_cloth_names(garment.depot_path, taken);
    auto rig = write_cloth_rig(*rig_template, *body_rig, garment.layout);
    if (!rig) return std::unexpected(rig.error());
    batch.push_back({names.rig, {names.file + ".rig", std::move(*rig)}});
    auto graph = write_cloth_graph(*graph_template, garment.layout, tuning);
    if (!graph) return std::unexpected(graph.error());
    batch.push_back({names.graph, {names.file + ".animgraph", std::move(*graph)}});
    for (const GarmentEntity* entity : drawing) {
      // The pointer difference is the entity's index. This needs entities_drawing_mesh to return
      // pointers into the `entities` span itself; pointers to copies would make the subtraction
      // undefined.
      std::optional<Json>& copy = edited[static_cast<std::size_t>(entity - entities.data())];
      // Copies on first use only. When two garments share an entity, the second one is added to
      // the document that already carries the first one's cloth; copying again would lose that
      // edit.
      if (!copy) copy = entity->json;
      if (auto added = add_cloth_to_entity(*copy, *dangle_component, garment.depot_path, names.component,
                                           names.graph, names.rig);
          !added)
        return std::unexpected(added.error());
    }
  }

  // the edited entities in list order, each under its own batch name
  std::vector<std::string> entity_paths;
  // Collects the paths under the same condition as the loop below, so entity_names has one name
  // per filled slot. With slots 0 and 2 filled, n is 0 for the first and 1 for the third entity.
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (edited[i]) entity_paths.push_back(entities[i].depot_path);
  const std::vector<std::string> entity_names = entity_batch_names(entity_paths);
  for (std::size_t i = 0, n = 0; i < entities.size(); ++i)
    if (edited[i]) batch.push_back({entities[i].depot_path, {entity_names[n++], std::move(*edited[i])}});

  // The batch holds two files per drawn garment and one per edited entity: three garments drawn by
  // two entities give 8.
  send_status(status, fmt::format(fmt::runtime(kWritingClothText), batch.size()));
  std::vector<JsonFile> files;
  files.reserve(batch.size());
  // From here on the entries' files are moved from, and only their depot paths may still be read.
  for (BatchEntry& entry : batch) files.push_back(std::move(entry.file));
  auto rebuilt = rebuild_json_batch(ctx, files, work);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  // Pairs by index, which relies on rebuild_json_batch giving one result per input file in input
  // order.
  for (std::size_t i = 0; i < batch.size(); ++i)
    result.files.push_back({std::move(batch[i].depot_path), std::move((*rebuilt)[i])});
  return result;
}

}  // namespace tvl::red4
