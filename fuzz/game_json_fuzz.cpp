// libFuzzer target over the readers of the game's JSON resources that the physics and cloth
// builds walk: the WolvenKit JSON reader, the entity reading and patching (the player entity's
// dangle components, a garment entity's cloth component), the handle walks, and the rigs (the
// deformation rig of the cloth build, the joint chain rig of the physics build). The first
// byte picks the walk (0 the player entity, 1 the handles, 2 the rigs, 3 the garment entity's
// cloth), the rest is the document, which the walk changes in place.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "red4/cloth/deformation_rig.h"
#include "red4/cloth/garment_entities.h"
#include "red4/physics/entity.h"
#include "red4/physics/joint_chain_rig.h"
#include "red4/physics/resource_json.h"
#include "red4/pipeline/json.h"

namespace {

using namespace tvl;
using namespace tvl::red4;

constexpr std::string_view kMesh = "base\\characters\\garment\\player_equipment\\torso\\t1_fuzz.mesh";

// A template component as the builds' own assets hold one.
const Json& template_component() {
  static const Json component = Json::parse(R"({"$type":"entAnimatedComponent","id":"1",
    "name":{"$type":"CName","$storage":"string","$value":"template"},
    "graph":{"DepotPath":{"$type":"ResourcePath","$storage":"string","$value":""},"Flags":"Default"},
    "rig":{"DepotPath":{"$type":"ResourcePath","$storage":"string","$value":""},"Flags":"Default"},
    "localTransform":{"HandleId":"1","Data":{"$type":"WorldTransform"}}})");
  return component;
}

void walk_entity(Json& entity) {
  (void)find_entity_component(entity, "breasts");
  (void)entity_draws_mesh(entity, kMesh);
  (void)patch_player_entity(entity, template_component(), {"base\\fuzz\\breasts.animgraph", "base\\fuzz\\breasts.rig"},
                            {std::nullopt, "base\\fuzz\\glutes.rig"});
}

void walk_cloth(Json& entity) {
  (void)add_cloth_to_entity(entity, template_component(), kMesh, "fuzz_cloth", "base\\fuzz\\cloth.animgraph",
                            "base\\fuzz\\cloth.rig");
}

void walk_handles(Json& tree) {
  HandleTable table;
  collect_handles_shallow(tree, table);
  std::uint64_t counter = max_handle_id(tree);
  HandleRenumbering renumbering;
  assign_new_handle_ids(tree, renumbering, counter);
  renumber_handles(tree, renumbering);
  normalize_handles(tree, table);
}

void walk_rig(const Json& rig) {
  (void)read_deformation_rig(rig);
  const std::string_view joints[] = {"Spine3", "L_Breast", "R_Breast", "Hips"};
  (void)build_joint_chain_rig(rig, rig, joints);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input({data, size});
  const std::size_t walk = input.below(4);
  auto document = parse_wolvenkit_json(input.rest());
  if (!document) return 0;
  // each walk changes the document read in place: no copy of it is made here
  switch (walk) {
    case 0:
      walk_entity(*document);
      break;
    case 1:
      walk_handles(*document);
      break;
    case 2:
      walk_rig(*document);
      break;
    default:
      walk_cloth(*document);
      break;
  }
  return 0;
}
