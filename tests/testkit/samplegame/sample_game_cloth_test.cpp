// The sample game's cloth material: the hair dangle skeleton, graph and entity as the cloth
// build takes them as templates, the garment entities' bindings laid out as WolvenKit writes
// them, and the ways the loose skirts are drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "red4/cloth/cloth_build.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/cloth/garment_entities.h"
#include "red4/physics/entity.h"
#include "red4/physics/resource_json.h"
#include "testkit/lib/sample_game_cloth.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::testkit::sample_game_cloth_cases {
namespace {

using sample_game_test::document_of;
using sample_game_test::shared_game;

TEST(SampleGameCloth, HairTemplates) {
  const Json rig = document_of(shared_game().game, red4::kHairDangleRigPath);
  const Json& root = rig["Data"]["RootChunk"];
  ASSERT_GE(root["boneNames"].size(), 3u);
  EXPECT_EQ(root["boneNames"][0]["$type"], "CName");
  EXPECT_EQ(root["boneNames"][0]["$storage"], "string");
  // The two arrays run in parallel, one transform for each bone name.
  EXPECT_EQ(root["boneTransforms"].size(), root["boneNames"].size());
  EXPECT_FALSE(root["aPoseLS"].empty());
  EXPECT_FALSE(root["aPoseMS"].empty());
  EXPECT_FALSE(root.contains("referencePoseMS"));
  EXPECT_EQ(root["levelOfDetailStartIndices"].size(), 2u);

  // one Dangle node holds its simulation inline, a later one only references it
  const Json graph = document_of(shared_game().game, red4::kHairDangleGraphPath);
  std::vector<Json> constraints;
  red4::walk_json_values(graph, [&](const Json& value) {
    // The object test must come first, because value() throws on anything that is not an object. A
    // missing $type reads as "" and doesn't match.
    if (value.is_object() && value.value("$type", "") == "animAnimNode_Dangle") constraints.push_back(value["dangleConstraint"]);
    return true;
  });
  // Fatal, because the lines below index both entries. They stand in the order of the walk, so the
  // inline definition has to be met before the reference.
  ASSERT_EQ(constraints.size(), 2u);
  EXPECT_EQ(constraints[0]["Data"]["$type"], "animDangleConstraint_SimulationDyng");
  EXPECT_FALSE(constraints[0]["Data"]["particlesContainer"]["particles"].empty());
  // Compares the whole object: the later node may hold nothing but the reference, and its number
  // must be the HandleId of the first.
  EXPECT_EQ(constraints[1], (Json{{"HandleRefId", constraints[0]["HandleId"]}}));
  const Json& inner = constraints[0]["Data"]["dyngConstraint"]["Data"]["innerConstraints"];
  EXPECT_EQ(inner[0]["Data"]["$type"], "animDyngConstraintLink");
  EXPECT_EQ(inner[1]["Data"]["$type"], "animDyngConstraintCone");
  EXPECT_TRUE(inner[1]["Data"].contains("coneTransformLS"));

  const auto dangle = red4::find_entity_component(document_of(shared_game().game, red4::kHairEntityPath), "hair_dangle");
  // Fatal, since the optional is dereferenced from here on.
  ASSERT_TRUE(dangle.has_value());
  EXPECT_EQ((*dangle)["graph"]["DepotPath"]["$value"], red4::kHairDangleGraphPath);
  EXPECT_EQ((*dangle)["rig"]["DepotPath"]["$value"], red4::kHairDangleRigPath);
  EXPECT_GT(red4::max_handle_id(*dangle), 0u);
}

TEST(SampleGameCloth, GarmentEntitiesDefineTheirBindingsFirstAndReferenceThemAfter) {
  const std::string flared(kSampleFlaredSkirt);
  // Swaps the last five characters, as many as ".mesh" has, for ".ent": the entity lies beside its
  // mesh under the same name.
  const Json entity = document_of(shared_game().game, flared.substr(0, flared.size() - 5) + ".ent");
  // The listed component must hold each binding in full, and the compiled chunk may only point
  // back to it by handle. Moving the definition to the compiled side would fail both checks below.
  const Json& listed = entity["Data"]["RootChunk"]["components"][0];
  const Json& compiled = entity["Data"]["RootChunk"]["compiledData"]["Data"]["Chunks"][0];
  for (const char* key : {"skinning", "parentTransform"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(listed[key]["Data"]["bindName"]["$value"], "root");
    EXPECT_EQ(compiled[key], (Json{{"HandleRefId", listed[key]["HandleId"]}}));
  }
}

TEST(SampleGameCloth, WhoDrawsTheLooseSkirts) {
  const SampleGame& game = shared_game().game;
  // Gathers the entities of all archives whose path contains "_pwa_"; others are not considered
  // when asking who draws a mesh.
  std::vector<red4::GarmentEntity> entities;
  for (const SampleArchive& archive : game.archives)
    for (const SampleFile& file : archive.files)
      if (file.depot_path.ends_with(".ent") && file.depot_path.find("_pwa_") != std::string::npos)
        entities.push_back({file.depot_path, document_of(game, file.depot_path)});
  // Returns the paths sorted, so the comparisons don't depend on the order of archives or files.
  // Each expected list must be in ascending order too, which goes for kSampleLongSkirtEntities.
  const auto drawn_by = [&](std::string_view mesh) {
    std::vector<std::string> paths;
    for (const red4::GarmentEntity* entity : red4::entities_drawing_mesh(entities, mesh)) paths.push_back(entity->depot_path);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  EXPECT_EQ(drawn_by(kSamplePleatedSkirt), std::vector<std::string>{std::string(kSampleOutfitEntity)});
  EXPECT_EQ(drawn_by(kSampleWrapSkirt), std::vector<std::string>{std::string(kSampleOutfitEntity)});
  EXPECT_EQ(drawn_by(kSampleLongSkirt),
            (std::vector<std::string>(std::begin(kSampleLongSkirtEntities), std::end(kSampleLongSkirtEntities))));
  EXPECT_TRUE(drawn_by(kSampleUndrawnSkirt).empty());
  // This entity names the mesh in its compiled chunk, yet the list above is empty: being named
  // there is not enough to count as drawn.
  EXPECT_EQ(document_of(game, kSampleChunksOnlyEntity)["Data"]["RootChunk"]["compiledData"]["Data"]["Chunks"][0]["mesh"]["DepotPath"]["$value"],
            kSampleUndrawnSkirt);
  // Each twin must be drawn by exactly one entity; which one is left open.
  for (std::string_view twin : kSampleTwinSkirts) EXPECT_EQ(drawn_by(twin).size(), 1u) << twin;
  // Takes nothing but the path, so a skirt that no entity draws must still be recognised as loose
  // by its name.
  for (std::string_view skirt : {kSamplePleatedSkirt, kSampleLongSkirt, kSampleUndrawnSkirt, kSampleTwinSkirts[1]})
    EXPECT_TRUE(red4::is_loose_garment_name(skirt)) << skirt;
}

}  // namespace
}  // namespace tvl::testkit::sample_game_cloth_cases
