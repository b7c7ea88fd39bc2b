// The cloth physics build: the cloth names, names made unique within a run, entity batch names,
// and the build over the sample game and the WolvenKit stand-in with layouts of its own (the
// runs it makes, its progress texts, the files read back), garments that share a mesh file
// name, same-named entities, an empty garment list and a hair entity without hair_dangle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "red4/cloth/cloth_build.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cloth.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::cloth_build_cases {
namespace {

namespace fs = std::filesystem;
using pipeline_test::PipelineTest;
using pipeline_test::read_text;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// The component name is "cloth_" plus the mesh's file name without ".mesh". The file name is what
// is left once leading "cloth_" prefixes are gone, so cloth_skirt.mesh gives the component
// cloth_cloth_skirt but the file skirt. The table also pins that a doubled ".mesh" goes as a
// whole, that both slashes split a path, and that ".MESH" in capitals is not taken for the
// extension.
TEST(ClothNames, ComponentAndFileNames) {
  struct Case {
    std::string mesh, component, file;
  };
  const Case cases[] = {{"base\\x\\t1_skirt.mesh", "cloth_t1_skirt", "t1_skirt"},
                        {"base/x/a.mesh.mesh", "cloth_a", "a"},
                        {"base\\x\\cloth_skirt.mesh", "cloth_cloth_skirt", "skirt"},
                        {"skirt", "cloth_skirt", "skirt"},
                        {"base\\x\\skirt.MESH", "cloth_skirt.MESH", "skirt.MESH"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    // A new set for each case: the call records the names it hands out, so a shared one would give
    // the later skirts a number.
    std::set<std::string, std::less<>> none_taken;
    const ClothNames names = unique_cloth_names(c.mesh, none_taken);
    EXPECT_EQ(names.component, c.component);
    EXPECT_EQ(names.file, c.file);
  }
  // From here one set is shared by the calls, as within a run, so each result depends on the calls
  // before it and their order matters.
  std::set<std::string, std::less<>> taken;
  const ClothNames first = unique_cloth_names("base\\a\\t1_skirt.mesh", taken);
  EXPECT_EQ(first.component, "cloth_t1_skirt");
  EXPECT_EQ(first.rig, "base\\tavrel\\cloth\\t1_skirt.rig");
  EXPECT_EQ(first.graph, "base\\tavrel\\cloth\\t1_skirt.animgraph");
  // Another folder but the same file name: the number goes on the component, the rig and the graph
  // alike, so the three still belong together.
  const ClothNames second = unique_cloth_names("base\\b\\t1_skirt.mesh", taken);
  EXPECT_EQ(second.component, "cloth_t1_skirt_2");
  EXPECT_EQ(second.file, "t1_skirt_2");
  EXPECT_EQ(second.rig, "base\\tavrel\\cloth\\t1_skirt_2.rig");
  // a garment whose own name is the taken "_2" moves on; the next of the first name takes _3
  EXPECT_EQ(unique_cloth_names("base\\c\\t1_skirt_2.mesh", taken).file, "t1_skirt_2_2");
  // Taken names are compared without regard to case, while the result keeps the garment's own
  // spelling: t1_skirt and t1_skirt_2 are both in the set, so T1_SKIRT gets _3.
  EXPECT_EQ(unique_cloth_names("base\\d\\T1_SKIRT.mesh", taken).file, "T1_SKIRT_3");
}

// The entities are written into one batch folder, where two files of one name would collide. The
// first keeps its name and a later one is prefixed with its index in the list: base\d\x.ent is at
// index 3 and becomes 3_x.ent. The last path is called 1_x.ent, which the second entity already
// received, so it becomes 4_1_x.ent.
TEST(ClothNames, SameNamedEntitiesGetNumberedBatchNames) {
  const std::vector<std::string> paths = {"base\\a\\x.ent", "base\\b\\x.ent", "base\\c\\y.ent", "base\\d\\x.ent", "1_x.ent"};
  EXPECT_EQ(entity_batch_names(paths), (std::vector<std::string>{"x.ent", "1_x.ent", "y.ent", "3_x.ent", "4_1_x.ent"}));
  // a numbered name already taken counts on
  const std::vector<std::string> clash = {"x.ent", "2_x.ent", "a\\x.ent", "b\\x.ent"};
  // The third path, at index 2, would be 2_x.ent, which the second entity holds by its own name,
  // so it counts on to 3_x.ent. That in turn pushes the fourth, at index 3, to 4_x.ent.
  EXPECT_EQ(entity_batch_names(clash), (std::vector<std::string>{"x.ent", "2_x.ent", "3_x.ent", "4_x.ent"}));
}

// Three chains of three particles below `bone` of the rig, level-major, and a leg capsule.
ClothLayout layout_below(const DeformationRig& rig, std::string_view bone) {
  const auto found = std::find(rig.bone_names.begin(), rig.bone_names.end(), bone);
  EXPECT_NE(found, rig.bone_names.end()) << bone;
  const auto index = static_cast<std::uint64_t>(found - rig.bone_names.begin());
  const auto& top = rig.model_transforms[index].translation;
  ClothLayout layout;
  // The three chains hang from the same bone, so one parent index serves them all.
  for (std::uint64_t chain = 0; chain < 3; ++chain) layout.chains.push_back({{}, index});
  // Level-major order puts particle (chain, level) at index level * 3 + chain. The first three
  // particles are therefore the chain roots, which the isFree check of the first build test relies
  // on.
  for (std::uint64_t level = 0; level < 3; ++level)
    for (std::uint64_t chain = 0; chain < 3; ++chain) {
      // Angles of 0, 2 and 4 radians spread the chains around the bone at a radius of 0.2, and
      // each level lies 0.1 below the one before.
      const float angle = 2.0f * static_cast<float>(chain);
      layout.particles.push_back({{0.0f, 0.0f, 0.0f, 1.0f},
                                  fmt::format("dyng_tvl_{:02}_{:02}", chain + 1, level + 1),
                                  {top[0] + 0.2f * std::cos(angle), top[1] + 0.2f * std::sin(angle), top[2] - 0.1f * static_cast<float>(level)}});
      // Slots count from zero while the names count from one: slot {0, 0} is dyng_tvl_01_01.
      layout.particle_slots.push_back({chain, level});
    }
  layout.collision_capsules = {{"LeftUpLeg", {0.0f, 0.2f, 0.0f}, {0.01f, 0.16f, 0.02f}, 0.07f}};
  return layout;
}

class ClothBuildTest : public PipelineTest {
 protected:
  ClothBuildTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // The rig and the entity list are loaded before the test body runs. Tests that look at CLI calls
  // note the call count first and look only past it, which keeps the loading here out of their
  // numbers. A failed ASSERT here also keeps the body from running.
  void SetUp() override {
    PipelineTest::SetUp();
    auto rig = load_body_deformation_rig(sample_ctx, true);
    ASSERT_TRUE(rig.has_value()) << rig.error().debug();
    body_rig = std::move(*rig);
    auto listed = list_garment_entities(sample_ctx, true, {});
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    entities = std::move(*listed);
  }

  // Each garment gets the same nine-particle layout below Hips, so the counts expected of a rig or
  // graph do not depend on which garment it is.
  std::vector<GarmentClothLayout> garments(std::initializer_list<std::string_view> paths) const {
    std::vector<GarmentClothLayout> list;
    for (std::string_view path : paths) list.push_back({std::string(path), layout_below(body_rig, "Hips")});
    return list;
  }

  // Must stay declared before sample_ctx, which is built from it: members are initialised in the
  // order of their declaration.
  GameInstall sample;
  PipelineContext sample_ctx;
  DeformationRig body_rig;
  std::vector<GarmentEntity> entities;
};

// A file that does not parse is recorded as a failure and comes back as a null document, because a
// fatal ASSERT cannot be used in a function that returns a value.
Json read_back(const ExtraFile& file) {
  auto parsed = testkit::parse_resource(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  EXPECT_TRUE(parsed.has_value()) << file.depot_path;
  return parsed ? *parsed : Json();
}

// Compares the depot path exactly as the build wrote it, with no normalising. The pointer leads
// into result.files, so the result has to outlive it.
const ExtraFile* file_at(const ClothBuildResult& result, std::string_view depot_path) {
  for (const ExtraFile& file : result.files)
    if (file.depot_path == depot_path) return &file;
  ADD_FAILURE() << depot_path << " is not among the files";
  return nullptr;
}

// The dangle component (in the compiled chunks) each skinned mesh of the entity is bound to,
// as (mesh, component name, its graph, its rig).
std::vector<std::array<std::string, 4>> bindings(const Json& entity) {
  // A skinning or parentTransform value is looked up by its handle id, so the handles of the whole
  // document are collected before a component is read.
  HandleTable table;
  collect_handles(entity, table);
  const Json& chunks = *find_json_pointer(entity, "/Data/RootChunk/compiledData/Data/Chunks");
  std::vector<std::array<std::string, 4>> found;
  for (const Json& component : *find_json_pointer(entity, "/Data/RootChunk/components")) {
    if (!component.contains("skinning")) continue;
    // Both bindings are followed, so a correctly bound mesh component gives two equal entries. A
    // bind name that matches no compiled chunk adds none, and the shorter list then fails the
    // comparison.
    for (const char* key : {"skinning", "parentTransform"}) {
      const std::string bind = table.at(*handle_id_of(component[key]))["bindName"]["$value"].get<std::string>();
      for (const Json& chunk : chunks)
        if (chunk["name"]["$value"] == bind)
          found.push_back({normalize_depot_path(component["mesh"]["DepotPath"]["$value"].get<std::string>()), bind,
                           chunk["graph"]["DepotPath"]["$value"].get<std::string>(),
                           chunk["rig"]["DepotPath"]["$value"].get<std::string>()});
    }
  }
  return found;
}

// Eight files are a rig and a graph for each of the three drawn garments plus the two entities
// that draw them. The fourth garment is in no entity, so it is reported as not drawn and gets no
// files.
TEST_F(ClothBuildTest, ThreeGarmentsOnTwoEntitiesGiveEightFilesFromOneConversion) {
  const std::size_t before = standin.calls().size();
  const std::string flared(testkit::kSampleFlaredSkirt), pleated(testkit::kSamplePleatedSkirt),
      wrap(testkit::kSampleWrapSkirt), undrawn(testkit::kSampleUndrawnSkirt);
  // The undrawn skirt stands second on purpose of the order check: the garments after it must keep
  // their places in the file list.
  auto built = build_cloth_physics(sample_ctx, true, 1.0f, garments({pleated, undrawn, wrap, flared}), entities, recorder());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_EQ(statuses, (std::vector<std::string>{"Building the cloth physics...", "Writing 8 cloth files (WolvenKit convert)..."}));
  EXPECT_EQ(built->not_drawn, std::vector<std::string>{undrawn});

  // four conversions to JSON (three templates, the body rig) and one back, on the batch folder
  const auto calls = standin.calls();
  // The second argument of a convert call tells the direction, "s" being to JSON; the last
  // argument is the file or folder converted.
  std::vector<std::string> serialized, rebuilt;
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i].command() != "convert") continue;
    (calls[i].args[1] == "s" ? serialized : rebuilt).push_back(fs::path(calls[i].args.back()).filename().string());
  }
  EXPECT_EQ(serialized, (std::vector<std::string>{"hh_029_wa__misty_dangle_skeleton.rig", "hh_029_wa__misty_dangle.animgraph",
                                                  "hh_029_wa__misty.ent", "woman_base_deformations.rig"}));
  // One call on the folder turns the eight documents back, rather than one call per file.
  EXPECT_EQ(rebuilt, std::vector<std::string>{"batch"});

  std::vector<std::string> paths;
  for (const ExtraFile& file : built->files) paths.push_back(file.depot_path);
  const std::string outfit(testkit::kSampleOutfitEntity);
  // Five characters are the length of ".mesh"; this skirt's entity lies beside its mesh under the
  // same name.
  const std::string flared_entity = flared.substr(0, flared.size() - 5) + ".ent";
  // Garment files come first, rig before graph, in the order the garments were passed; the
  // entities follow. The reads by index below depend on this: files[0] is the pleated skirt's rig
  // and files[1] its graph.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "base\\tavrel\\cloth\\l1_031_pwa_skirt__pleated.rig", "base\\tavrel\\cloth\\l1_031_pwa_skirt__pleated.animgraph",
                       "base\\tavrel\\cloth\\l1_032_pwa_skirt__wrap.rig", "base\\tavrel\\cloth\\l1_032_pwa_skirt__wrap.animgraph",
                       "base\\tavrel\\cloth\\l1_020_pwa_skirt__flared.rig", "base\\tavrel\\cloth\\l1_020_pwa_skirt__flared.animgraph",
                       flared_entity, outfit}));

  // rigs: kept body bones, then one per particle; graphs: one particle per layout particle
  const Json rig = read_back(built->files[0]);
  const Json& bone_names = rig["Data"]["RootChunk"]["boneNames"];
  // The first level-of-detail start index equals the number of body bones kept, so it is also the
  // index of the first particle bone. The bone just before it is Hips, the one the chains hang
  // from.
  const std::size_t kept = rig["Data"]["RootChunk"]["levelOfDetailStartIndices"][0].get<std::size_t>();
  EXPECT_EQ(bone_names.size(), kept + 9);
  EXPECT_EQ(bone_names[kept - 1]["$value"], "Hips");
  EXPECT_EQ(bone_names[kept]["$value"], "dyng_tvl_01_01");
  const Json graph = read_back(built->files[1]);
  std::vector<int> free;
  std::size_t links = 0, cones = 0, ellipsoids = 0;
  // Visits the whole graph, whatever the nesting. Particles are told apart by their bone name, so
  // one the template holds under another name does not enter the list; the constraints are counted
  // wherever they stand.
  walk_json_values(graph, [&](const Json& value) {
    if (!value.is_object() || !value.contains("$type")) return true;
    if (value["$type"] == "animDyngParticle" && value["bone"]["name"]["$value"].get<std::string>().starts_with("dyng_tvl"))
      free.push_back(value["isFree"].get<int>());
    links += value["$type"] == "animDyngConstraintLink";
    cones += value["$type"] == "animDyngConstraintCone";
    ellipsoids += value["$type"] == "animDyngConstraintEllipsoid";
    return true;
  });
  // The first three are the chain roots, held by the body (0); the six on the two lower levels
  // swing (1). Each of those six has one link, one cone and one ellipsoid.
  EXPECT_EQ(free, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1}));
  // the template's own constraints went with the Multi they belonged to
  EXPECT_EQ(links, 6u);
  EXPECT_EQ(cones, links);
  EXPECT_EQ(ellipsoids, 6u);

  // entities: each garment's mesh components bound to its own dangle component
  using Binding = std::array<std::string, 4>;
  // Expects two equal entries, for skinning and for parentTransform of the garment's one mesh
  // component. Dropping the six characters of "cloth_" from the component name leaves the file
  // name.
  const auto bound = [](std::string_view mesh, std::string_view name) {
    const std::string file = std::string(name).substr(6);
    const std::string rig_path = "base\\tavrel\\cloth\\" + file + ".rig";
    const std::string graph_path = "base\\tavrel\\cloth\\" + file + ".animgraph";
    return std::vector<Binding>{{std::string(mesh), std::string(name), graph_path, rig_path},
                                {std::string(mesh), std::string(name), graph_path, rig_path}};
  };
  EXPECT_EQ(bindings(read_back(*file_at(*built, flared_entity))), bound(flared, "cloth_l1_020_pwa_skirt__flared"));
  // The outfit draws two of the garments, and each must point at its own component, rig and graph.
  // Comparing the whole list also shows that neither took over the other's binding.
  std::vector<Binding> both = bound(pleated, "cloth_l1_031_pwa_skirt__pleated");
  for (const Binding& b : bound(wrap, "cloth_l1_032_pwa_skirt__wrap")) both.push_back(b);
  EXPECT_EQ(bindings(read_back(*file_at(*built, outfit))), both);
}

TEST_F(ClothBuildTest, SameFileNamesAreMadeUniqueAndSameNamedEntitiesKeepTheirPaths) {
  const std::string twin_a(testkit::kSampleTwinSkirts[0]), twin_b(testkit::kSampleTwinSkirts[1]),
      long_skirt(testkit::kSampleLongSkirt);
  auto built = build_cloth_physics(sample_ctx, true, 0.5f, garments({twin_a, twin_b, long_skirt}), entities, {});
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  EXPECT_TRUE(built->not_drawn.empty());
  std::set<std::string> paths;
  // Inserting the normalised path fails on a repeat, so two files that differ only in how the path
  // is spelled would be caught as well.
  for (const ExtraFile& file : built->files) EXPECT_TRUE(paths.insert(normalize_depot_path(file.depot_path)).second) << file.depot_path;
  // Three garments with a rig and a graph each, then the two twins' entities and the three
  // entities that draw the long skirt.
  EXPECT_EQ(built->files.size(), 6u + 5u);
  EXPECT_TRUE(paths.contains("base\\tavrel\\cloth\\l1_060_pwa_skirt__twin.rig"));
  EXPECT_TRUE(paths.contains("base\\tavrel\\cloth\\l1_060_pwa_skirt__twin_2.animgraph"));

  const auto entity_of = [](const std::string& mesh) { return mesh.substr(0, mesh.size() - 5) + ".ent"; };
  EXPECT_EQ(bindings(read_back(*file_at(*built, entity_of(twin_a))))[0][1], "cloth_l1_060_pwa_skirt__twin");
  const auto second = bindings(read_back(*file_at(*built, entity_of(twin_b))));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0][1], "cloth_l1_060_pwa_skirt__twin_2");
  EXPECT_EQ(second[0][3], "base\\tavrel\\cloth\\l1_060_pwa_skirt__twin_2.rig");
  // These entities share a file name in different folders. Their batch names are numbered, yet
  // each result must come back under its own depot path with its own content.
  for (std::string_view entity : testkit::kSampleLongSkirtEntities) {
    SCOPED_TRACE(entity);
    const Json document = read_back(*file_at(*built, entity));
    const auto found = bindings(document);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0][0], long_skirt);
    EXPECT_EQ(found[0][1], "cloth_l1_040_pwa_skirt__long");
    // each its own document: the one that writes its mesh path in upper case keeps it so
    const std::string written = (*find_json_pointer(document, "/Data/RootChunk/components/0/mesh/DepotPath/$value")).get<std::string>();
    // Reads the path as written, because bindings() normalises it and would hide the difference. A
    // forward slash is the mark: it must be present in the third entity and absent from the other
    // two, which shows that no document was stored under another's path.
    EXPECT_EQ(written.find('/') != std::string::npos, entity == testkit::kSampleLongSkirtEntities[2]);
  }
}

// An empty list returns before any progress text, CLI call or clearing of the work folder. The
// file placed there first is the witness: it survives the empty list and is gone after a build
// that does start.
TEST_F(ClothBuildTest, AnEmptyListTouchesNothing) {
  const fs::path work = ctx.cache / "cloth_work";
  tree.write(work / "kept.txt", "old");
  const std::size_t before = standin.calls().size();
  auto built = build_cloth_physics(sample_ctx, true, 1.0f, {}, entities, recorder());
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->files.empty());
  EXPECT_TRUE(built->not_drawn.empty());
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(standin.calls().size(), before);
  EXPECT_EQ(read_text(work / "kept.txt"), "old");

  // nothing drawn: an empty batch still goes through the one conversion
  auto none = build_cloth_physics(sample_ctx, true, 1.0f, garments({testkit::kSampleUndrawnSkirt}), entities, recorder());
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_TRUE(none->files.empty());
  EXPECT_EQ(none->not_drawn.size(), 1u);
  // The list was not empty here, so the build runs its full course even though the one garment is
  // in no entity and nothing is written.
  EXPECT_EQ(statuses.back(), "Writing 0 cloth files (WolvenKit convert)...");
  EXPECT_FALSE(fs::exists(work / "kept.txt"));
}

// Uses the small game a PipelineTest assembles itself, since the sample game's hair entity does
// have the component.
class HairTemplateTest : public PipelineTest {};

TEST_F(HairTemplateTest, AHairEntityWithoutHairDangleFailsBeforeTheGarments) {
  const auto resource = [](std::string_view type, Json root) {
    return testkit::resource_bytes(testkit::resource_document(type, std::move(root)));
  };
  // An animated component under another name: the search has to go by the name hair_dangle, and a
  // component of this type alone must not satisfy it.
  Json component = {{"$type", "entAnimatedComponent"}, {"name", {{"$type", "CName"}, {"$storage", "string"}, {"$value", "hair_other"}}}};
  // The rig and the graph are present, though empty, so that the missing component is what stops
  // the build and not a missing file.
  game_files({testkit::rdar_file(kHairDangleRigPath, resource("animRig", Json::object())),
              testkit::rdar_file(kHairDangleGraphPath, resource("animAnimGraph", Json::object())),
              testkit::rdar_file(kHairEntityPath, testkit::resource_bytes(testkit::entity_document(Json::array(), Json::array({component}))))});
  // One garment is needed to get past the early return for an empty list; its layout can stay
  // empty because the build fails before using it.
  const std::vector<GarmentClothLayout> garments = {{"base\\x\\l1_skirt.mesh", ClothLayout{}}};
  auto built = build_cloth_physics(ctx, true, 1.0f, garments, {}, recorder());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), Red4Error::format("the hair entity has no hair_dangle component"));
  EXPECT_EQ(statuses, std::vector<std::string>{"Building the cloth physics..."});
  // the body rig was never asked for
  EXPECT_FALSE(fs::exists(depot_to_local_path(extract_folder(ctx), kFemaleDeformationRigPath)));
}

}  // namespace
}  // namespace tvl::red4::cloth_build_cases
