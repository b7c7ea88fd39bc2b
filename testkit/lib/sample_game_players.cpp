// V's player entities (base\characters\entities\player\), the files a jiggle build patches:
// each lists its components and carries their compiled copies, the two sharing handles (defined
// in "components", referred to from the chunks), with a CruidDict of chunk index to component
// id. player_wa_tpp.ent is the big one, a few hundred components, and holds a compiled "breasts"
// component with handles of its own; the other female entities show the other layouts a patch
// meets ("breasts" listed twice, only in "components", missing, and no CruidDict); the male
// entities have neither "breasts" nor "glutes".
//
// With `unique_v` the Unique V rig framework is installed as a plain archive beside its .xl
// file, with a second .xl that patches its rigs and two archives with damaged indexes around it
// in load order. Its player entities carry a component of its own that the game's lack.
#include <fmt/format.h>

#include "red4/mods/unique_v.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kPlayerFolder = kSamplePlayerFolder;

// How an entity lists one of its dangle components.
enum class Listing { None, ChunkOnly, ComponentsOnly, Both };

struct PlayerEntityLayout {
  std::string_view name;
  int fillers;  // components besides "breasts" and "glutes"
  Listing breasts = Listing::None;
  Listing glutes = Listing::None;
  bool cruid_dict = true;
};

// The game's ten: five female, five male, in the order the game lists them.
constexpr PlayerEntityLayout kGameEntities[] = {
    {"player_wa_tpp.ent", 260, Listing::ChunkOnly, Listing::None},
    {"player_wa_tpp_reflexion.ent", 26, Listing::Both, Listing::None},
    {"player_wa_tpp_cutscene.ent", 26, Listing::ComponentsOnly, Listing::ComponentsOnly},
    {"player_wa_tpp_cutscene_no_impostor.ent", 26, Listing::None, Listing::None},
    {"player_wa_fpp.ent", 26, Listing::None, Listing::None, false},
    {"player_ma_tpp.ent", 26},
    {"player_ma_tpp_reflexion.ent", 26},
    {"player_ma_tpp_cutscene.ent", 26},
    {"player_ma_tpp_cutscene_no_impostor.ent", 26},
    {"player_ma_fpp.ent", 26},
};

// Hands out handle ids in the order the document is built.
struct HandleIds {
  int next = 0;
  std::string take() { return std::to_string(next++); }
};

Json handle_definition(const std::string& id, Json data) { return {{"HandleId", id}, {"Data", std::move(data)}}; }

Json world_transform(SampleRng& rng) {
  auto fixed = [&](float metres) { return Json{{"$type", "FixedPoint"}, {"Bits", static_cast<int>(metres * 131072.0f)}}; };
  return {{"$type", "WorldTransform"},
          {"Position",
           {{"$type", "WorldPosition"},
            {"x", fixed(rng.uniform(-0.2f, 0.2f))},
            {"y", fixed(rng.uniform(-0.2f, 0.2f))},
            {"z", fixed(rng.uniform(0.0f, 1.8f))}}},
          {"Orientation", {{"$type", "Quaternion"}, {"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}}};
}

// One component as "components" lists it (handles defined) and as its compiled chunk (the same
// handles referred to, or defined when the chunk is the only copy).
struct ComponentCopies {
  Json listed;
  Json compiled;
};

// The members a component's handles fill, as definitions and as references.
struct HandleMembers {
  std::vector<std::pair<std::string, Json>> defined, referred;
};

// Builds both copies from the members before the handles, the handle members, and the members
// after them.
ComponentCopies component_copies(const Json& head, const HandleMembers& handles, const Json& tail) {
  ComponentCopies copies{head, head};
  for (const auto& [key, value] : handles.defined) copies.listed[key] = value;
  for (const auto& [key, value] : handles.referred) copies.compiled[key] = value;
  for (const auto& [key, value] : tail.items()) {
    copies.listed[key] = value;
    copies.compiled[key] = value;
  }
  return copies;
}

// A dangle component ("breasts", "glutes") running `graph` on `rig`, with a transform binding
// and an animation setup entry of its own.
ComponentCopies dangle_component(std::string_view name, std::string_view graph, std::string_view rig, HandleIds& ids,
                                 SampleRng& rng) {
  const Json head = {{"$type", "entAnimatedComponent"},
                     {"id", std::to_string(rng.next() >> 1)},
                     {"name", cname(name)}};
  const std::string binding = ids.take(), setup = ids.take();
  const Json binding_data = {{"$type", "entHardTransformBinding"}, {"bindName", cname("root")}, {"slotName", cname("")}};
  const Json setup_data = {{"$type", "animAnimSetupEntry"},
                           {"priority", 128},
                           {"animSet", resource_reference("base\\animations\\npc\\gameplay\\woman_average\\deformations\\wa_breasts.anims")},
                           {"variableNames", Json::array()}};
  auto animations = [&](Json entry) {
    return Json{{"$type", "animAnimSetup"}, {"cinematic", Json::array()}, {"gameplay", Json::array({std::move(entry)})}};
  };
  HandleMembers handles;
  handles.defined = {{"parentTransform", handle_definition(binding, binding_data)},
                     {"localTransform", world_transform(rng)},
                     {"graph", resource_reference(graph)},
                     {"rig", resource_reference(rig)},
                     {"animations", animations(handle_definition(setup, setup_data))}};
  handles.referred = {{"parentTransform", handle_ref(binding)},
                      {"localTransform", handles.defined[1].second},
                      {"graph", resource_reference(graph)},
                      {"rig", resource_reference(rig)},
                      {"animations", animations(handle_ref(setup))}};
  const Json tail = {{"facialSetup", resource_reference("")}, {"useLongRangeDistance", 0}, {"isEnabled", 1}};
  return component_copies(head, handles, tail);
}

// The n-th filler component: a skinned mesh, a slot list or a plain placeholder.
ComponentCopies filler_component(std::string_view prefix, int n, HandleIds& ids, SampleRng& rng) {
  const std::string binding = ids.take();
  const std::string name = fmt::format("{}_part_{:03}", prefix, n);
  const Json binding_data = {{"$type", "entHardTransformBinding"},
                             {"bindName", cname(n % 4 == 0 ? "root" : "Spine3")},
                             {"slotName", cname("")}};
  HandleMembers handles;
  handles.defined = {{"parentTransform", handle_definition(binding, binding_data)}};
  handles.referred = {{"parentTransform", handle_ref(binding)}};
  const std::string id = std::to_string(rng.next() >> 1);
  switch (n % 3) {
    case 0: {
      const Json head = {{"$type", "entSkinnedMeshComponent"}, {"id", id}, {"name", cname(name)}};
      const Json tail = {
          {"localTransform", world_transform(rng)},
          {"mesh", resource_reference(fmt::format("base\\characters\\common\\player_base_bodies\\{}\\{}.mesh", prefix, name))},
          {"meshAppearance", cname("default")},
          {"chunkMask", "18446744073709551615"},
          {"renderingPlaneAnimationParam", cname("None")},
          {"castShadows", "Always"},
          {"isEnabled", 1}};
      return component_copies(head, handles, tail);
    }
    case 1: {
      Json slots = Json::array();
      for (int s = 0; s < 3; ++s)
        slots.push_back({{"$type", "entSlot"},
                         {"slotName", cname(fmt::format("{}_slot_{}", name, s))},
                         {"boneName", cname(s == 0 ? "Head" : "Spine3")},
                         {"relativePosition", vector4(glm::vec3(rng.uniform(-0.1f, 0.1f), 0.0f, rng.uniform(0.0f, 0.2f)))}});
      const Json head = {{"$type", "entSlotComponent"}, {"id", id}, {"name", cname(name)}};
      const Json tail = {{"localTransform", world_transform(rng)}, {"slots", slots}, {"isEnabled", 1}};
      return component_copies(head, handles, tail);
    }
    default: {
      const Json head = {{"$type", "entPlaceholderComponent"}, {"id", id}, {"name", cname(name)}};
      const Json tail = {{"localTransform", world_transform(rng)}, {"isEnabled", 1}};
      return component_copies(head, handles, tail);
    }
  }
}

// The document of one player entity; `extra` names a further component at the end of both lists.
Json player_entity(const PlayerEntityLayout& layout, SampleRng rng, std::string_view extra = {}) {
  const std::string_view prefix = layout.name.starts_with("player_wa") ? "pwa" : "pma";
  HandleIds ids;
  std::vector<ComponentCopies> listed;  // in "components" and the chunks
  std::vector<ComponentCopies> compiled_only;
  std::vector<ComponentCopies> listed_only;
  for (int n = 0; n < layout.fillers; ++n) listed.push_back(filler_component(prefix, n, ids, rng));
  const std::string glutes_graph = "base\\characters\\base_entities\\woman_base\\deformations_rigs\\woman_base_glutes.animgraph";
  const std::pair<Listing, ComponentCopies> dangles[] = {
      {layout.breasts, dangle_component("breasts", kSampleBreastGraph, kSampleBreastRig, ids, rng)},
      {layout.glutes, dangle_component("glutes", glutes_graph, kSampleBreastRig, ids, rng)}};
  for (const auto& [listing, copies] : dangles) {
    if (listing == Listing::Both) listed.push_back(copies);
    if (listing == Listing::ChunkOnly) compiled_only.push_back(copies);
    if (listing == Listing::ComponentsOnly) listed_only.push_back(copies);
  }
  if (!extra.empty())
    listed.push_back(dangle_component(extra, "base\\unique_v\\body_rig.animgraph", red4::kUniqueVFemaleRig, ids, rng));

  Json components = Json::array(), chunks = Json::array(), cruid = Json::object();
  for (const ComponentCopies& copies : listed) components.push_back(copies.listed);
  for (const ComponentCopies& copies : listed_only) components.push_back(copies.listed);
  for (const ComponentCopies& copies : listed) chunks.push_back(copies.compiled);
  // a chunk-only component defines its handles in the chunk
  for (const ComponentCopies& copies : compiled_only) chunks.push_back(copies.listed);
  for (std::size_t i = 0; i < chunks.size(); ++i) cruid[std::to_string(i)] = chunks[i]["id"];
  return entity_document(components, chunks, layout.cruid_dict ? cruid : Json());
}

// [SECTION] The Unique V rig framework

constexpr std::string_view kFrameworkArchive = kSampleUniqueVArchive;
// its component the game's entities lack
constexpr std::string_view kFrameworkComponent = "unique_v_body_rig";

// An archive whose header points its index past the end of the file.
std::string archive_with_bad_index(std::string_view depot_path) {
  std::string bytes = build_rdar({rdar_file(depot_path, "x")});
  put_le64(bytes, 8, 0xFFFFFFFFull);
  return bytes;
}

// The player deformation rig of one body: the player skeleton as rig bones.
Json player_deformation_rig(const SampleGameBuilder& builder, bool feminine) {
  std::vector<RigJoint> joints;
  for (const HumanoidJoint& joint : humanoid_skeleton(sample_player_shape(builder, feminine)))
    joints.push_back({joint.name, joint.parent, joint.position});
  return rig_document(rig_bones(joints));
}

SampleResult add_unique_v(SampleGameBuilder& builder) {
  // before it in load order, unreadable
  builder.add_loose("archive/pc/mod/Broken_Hair.archive", archive_with_bad_index("base\\characters\\hair\\broken.mesh"));
  builder.add_resource(kFrameworkArchive, red4::kUniqueVFemaleRig, player_deformation_rig(builder, true));
  builder.add_resource(kFrameworkArchive, red4::kUniqueVMaleRig, player_deformation_rig(builder, false));
  for (const PlayerEntityLayout& game : kGameEntities) {
    if (game.name.ends_with("_fpp.ent")) continue;  // the framework leaves first person alone
    PlayerEntityLayout own = game;
    own.fillers = 12;
    builder.add_resource(kFrameworkArchive, fmt::format("{}{}", kPlayerFolder, own.name),
                         player_entity(own, builder.rng(fmt::format("unique v {}", own.name)), kFrameworkComponent));
  }
  const std::pair<std::string_view, std::string_view> others[] = {
      {"base\\characters\\entities\\player\\", "player_wa_lifepaths.ent"},
      {"base\\characters\\entities\\player\\photo_mode\\", "player_wa_photomode.ent"},
      {"ep1\\characters\\entities\\player\\", "player_wa_tpp_ep1.ent"}};
  for (const auto& [folder, name] : others) {
    const PlayerEntityLayout layout{name, 6};
    builder.add_resource(kFrameworkArchive, fmt::format("{}{}", folder, name),
                         player_entity(layout, builder.rng(fmt::format("unique v {}", name)), kFrameworkComponent));
  }
  builder.add_loose("archive/pc/mod/nut_Unique_v_axl.xl",
                    "# Unique V body rig\n"
                    "animations:\n"
                    "  - entity: base\\characters\\entities\\player\\player_wa_tpp.ent\n"
                    "    set: base\\animations\\unique_v\\body_rig.anims\n");
  builder.add_loose("archive/pc/mod/rig_fixes/Rig_Fixes.xl",
                    "RESOURCE:\n"
                    "  PATCH:\n"
                    "    BASE\\CHARACTERS\\BASE_ENTITIES\\WOMAN_BASE\\DEFORMATIONS_RIGS\\FEMALE_PLR_DEFORMATIONS.RIG:\n"
                    "      - BASE\\RIG_FIXES\\SPINE.RIG\n");
  // after it in load order, unreadable too, but the search ends at the framework
  builder.add_loose("archive/pc/mod/vivid_eyes.archive", archive_with_bad_index("base\\characters\\eyes\\vivid.mesh"));
  return {};
}

}  // namespace

SampleResult add_sample_player_entities(SampleGameBuilder& builder) {
  for (PlayerEntityLayout layout : kGameEntities) {
    if (layout.name == "player_wa_tpp.ent" && !builder.options().breasts_chunk) layout.breasts = Listing::None;
    builder.add_resource(kSampleGamedataArchive, fmt::format("{}{}", kPlayerFolder, layout.name),
                         player_entity(layout, builder.rng(layout.name)));
  }
  return {};
}

SampleResult add_sample_unique_v(SampleGameBuilder& builder) {
  if (!builder.options().unique_v) return {};
  return add_unique_v(builder);
}

}  // namespace tvl::testkit
