// Garment entities for cloth: which entities draw a mesh (normalised paths, "$type" endings,
// components only), and the edit that binds a garment's mesh components to a new dangle
// component: one new handle per binding shared by both copies, the counter from the larger of
// the entity's and the template's largest id, missing and broken bindings, two garments on one
// entity, and a binding handle another mesh still uses.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "red4/cloth/garment_entities.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4::garment_entities_cases {
namespace {

// The entity documents hold a garment's mesh component twice, under components and in the compiled
// chunks, and the tests check that add_cloth_to_entity changes both in step. An object with
// HandleId and Data defines a handle, and HandleRefId refers to it, so the tests follow ids from
// one copy to the other. Documents come from the builders and are edited in place through root_of
// and chunks_of. A definition has to stand before its references in document order, which decides
// the copy that carries the data.
const std::string kSkirt = "base\\characters\\garment\\legs\\l1_020_skirt\\l1_020_pwa_skirt.mesh";
const std::string kTop = "base\\characters\\garment\\torso\\t1_001_pwa_top.mesh";

Json cname(std::string_view text) { return Json{{"$type", "CName"}, {"$storage", "string"}, {"$value", text}}; }

// Leaves out skinning and parentTransform; the callers add them, so a test can define, refer to or
// omit each binding.
Json mesh_component(std::string_view type, std::string_view mesh, std::string_view id) {
  return Json{{"$type", type},
              {"name", cname("garment")},
              {"id", id},
              {"mesh", {{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", mesh}}}, {"Flags", "Default"}}}};
}

// The defining form of a handle, id together with data. The default bind name root lets a test
// tell an untouched binding from a re-bound one.
Json binding(std::string_view id, std::string_view bind_name = "root") {
  return Json{{"HandleId", id}, {"Data", {{"$type", "entSkinningBinding"}, {"bindName", cname(bind_name)}}}};
}

Json entity(Json components, Json chunks) {
  // components stands before compiledData and Json keeps that order, so a handle defined in
  // components precedes its references in the chunks.
  Json root = {{"$type", "entEntityTemplate"},
               {"components", std::move(components)},
               {"compiledData", {{"BufferId", "0"}, {"Data", {{"Version", 4}, {"Chunks", std::move(chunks)}, {"CruidDict", Json::object()}}}}}};
  return Json{{"Header", Json::object()}, {"Data", {{"Version", 195}, {"RootChunk", std::move(root)}}}};
}

// The skirt's component in both lists: "components" defines its bindings (ids 5 and 40), the
// chunk references them.
Json skirt_entity() {
  Json first = mesh_component("entGarmentSkinnedMeshComponent", kSkirt, "77");
  first["skinning"] = binding("5");
  first["parentTransform"] = binding("40");
  Json second = mesh_component("entGarmentSkinnedMeshComponent", kSkirt, "77");
  second["skinning"] = Json{{"HandleRefId", "5"}};
  second["parentTransform"] = Json{{"HandleRefId", "40"}};
  return entity(Json::array({first}), Json::array({second}));
}

// The hair_dangle template component: its own binding handle, largest id 12.
Json dangle_template() {
  return Json{{"$type", "entAnimatedComponent"},
              {"name", cname("hair_dangle")},
              {"id", "1"},
              {"graph", {{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", "hair.animgraph"}}}}},
              {"rig", {{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", "hair.rig"}}}}},
              {"parentTransform", binding("12")}};
}

// Both helpers return references into the document so that tests can edit it. A non-const
// operator[] adds a missing member as null, so they suit documents made by entity, where the whole
// path exists.
Json& root_of(Json& document) { return document["Data"]["RootChunk"]; }
Json& chunks_of(Json& document) { return root_of(document)["compiledData"]["Data"]["Chunks"]; }

TEST(GarmentEntities, DrawsTheMeshByNormalisedPathAndTypeEnding) {
  struct Case {
    const char* name;
    std::string type;
    std::string written;
    bool draws;
  };
  // The two comparisons differ: the path ignores case, slash direction and a leading separator,
  // while the type's ending must match with its case.
  const Case cases[] = {
      {"as given", "entGarmentSkinnedMeshComponent", kSkirt, true},
      {"upper case and forward slashes", "entGarmentSkinnedMeshComponent",
       "BASE/Characters/Garment/Legs/L1_020_SKIRT/l1_020_pwa_skirt.MESH", true},
      {"leading separator", "entSkinnedMeshComponent", "\\" + kSkirt, true},
      {"the bare ending", "SkinnedMeshComponent", kSkirt, true},
      {"a letter off", "entSkinnedMeshcomponent", kSkirt, false},
      {"too short", "MeshComponent", kSkirt, false},
      {"more after the ending", "entSkinnedMeshComponentX", kSkirt, false},
      {"another mesh", "entSkinnedMeshComponent", kTop, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text entry in front has to be stepped over; an entry that is not an object must not end
    // the search.
    const Json document = entity(Json::array({Json("noise"), mesh_component(c.type, c.written, "1")}), Json::array());
    EXPECT_EQ(entity_draws_mesh(document, kSkirt), c.draws);
  }
  // listed only in the compiled chunks: not drawn
  const Json chunks_only = entity(Json::array(), Json::array({mesh_component("entSkinnedMeshComponent", kSkirt, "1")}));
  EXPECT_FALSE(entity_draws_mesh(chunks_only, kSkirt));
  // A document without Data simply draws nothing; it is not an error.
  EXPECT_FALSE(entity_draws_mesh(Json::object(), kSkirt));

  const std::vector<GarmentEntity> list = {{"a.ent", chunks_only}, {"b.ent", skirt_entity()}, {"c.ent", skirt_entity()}};
  // The leading slash is on the path asked for, so that side is normalised as well as the one in
  // the document.
  const auto drawing = entities_drawing_mesh(list, "/" + kSkirt);
  ASSERT_EQ(drawing.size(), 2u);
  // The results are pointers into list, in list order, so list has to outlive them and must not be
  // resized while they are in use.
  EXPECT_EQ(drawing[0], &list[1]);
  EXPECT_EQ(drawing[1], &list[2]);
}

TEST(GarmentEntities, BothCopiesShareOneNewHandlePerBindingAfterTheLargestIds) {
  Json document = skirt_entity();
  ASSERT_TRUE(add_cloth_to_entity(document, dangle_template(), kSkirt, "cloth_l1_020_pwa_skirt", "base\\tavrel\\cloth\\l1_020_pwa_skirt.animgraph",
                                  "base\\tavrel\\cloth\\l1_020_pwa_skirt.rig")
                  .has_value());
  Json& first = root_of(document)["components"][0];
  Json& second = chunks_of(document)[0];
  // largest ids 40 (entity) and 12 (template): skinning 1041, parentTransform 1042
  EXPECT_EQ(first["skinning"],
            (Json{{"HandleId", "1041"}, {"Data", {{"$type", "entSkinningBinding"}, {"bindName", cname("cloth_l1_020_pwa_skirt")}}}}));
  EXPECT_EQ(first["parentTransform"]["HandleId"], "1042");
  // The chunk's copy carries only the reference; repeating the data here would define the same id
  // twice.
  EXPECT_EQ(second["skinning"], (Json{{"HandleRefId", "1041"}}));
  EXPECT_EQ(second["parentTransform"], (Json{{"HandleRefId", "1042"}}));
  // the bindings keep their places among the members
  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"$type", "name", "id", "mesh", "skinning", "parentTransform"}));

  // the dangle component: added to both lists, its own handle 1043, named and pointed
  const Json& added = chunks_of(document)[1];
  EXPECT_EQ(added["name"]["$value"], "cloth_l1_020_pwa_skirt");
  EXPECT_EQ(added["graph"]["DepotPath"]["$value"], "base\\tavrel\\cloth\\l1_020_pwa_skirt.animgraph");
  EXPECT_EQ(added["rig"]["DepotPath"]["$value"], "base\\tavrel\\cloth\\l1_020_pwa_skirt.rig");
  // "components" comes first in the document, so its copy defines the handle
  EXPECT_EQ(root_of(document)["components"][1]["parentTransform"]["HandleId"], "1043");
  EXPECT_EQ(added["parentTransform"], (Json{{"HandleRefId", "1043"}}));
  EXPECT_EQ(root_of(document)["components"].size(), 2u);
  // the template is copied, not moved
  EXPECT_EQ(dangle_template()["parentTransform"]["HandleId"], "12");
}

TEST(GarmentEntities, MissingAndBrokenBindings) {
  // no parentTransform: only skinning re-bound, nothing added for the other
  Json no_transform = skirt_entity();
  // This also removes the definition of id 40, which leaves 5 as the entity's largest id.
  root_of(no_transform)["components"][0].erase("parentTransform");
  chunks_of(no_transform)[0].erase("parentTransform");
  ASSERT_TRUE(add_cloth_to_entity(no_transform, dangle_template(), kSkirt, "cloth_x", "g", "r").has_value());
  EXPECT_FALSE(root_of(no_transform)["components"][0].contains("parentTransform"));
  // the largest id left is the template's 12
  EXPECT_EQ(root_of(no_transform)["components"][0]["skinning"]["HandleId"], "1013");

  // a reference whose definition is elsewhere takes its data
  Json referenced = skirt_entity();
  // After the swap components holds the reference and the chunk the definition. The data has to be
  // found by id elsewhere in the document, and the new definition still goes to the components
  // copy, which comes first.
  std::swap(root_of(referenced)["components"][0]["skinning"], chunks_of(referenced)[0]["skinning"]);
  ASSERT_TRUE(add_cloth_to_entity(referenced, dangle_template(), kSkirt, "cloth_x", "g", "r").has_value());
  EXPECT_EQ(root_of(referenced)["components"][0]["skinning"]["Data"]["$type"], "entSkinningBinding");

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can't capture; they can still use kTop
    // because it lives at namespace scope.
    void (*edit)(Json& document);
    const char* reason;
  };
  // An absent binding is skipped, as above, but one that is present without usable data refuses
  // the whole edit.
  const Case cases[] = {
      {"a null binding", [](Json& d) { root_of(d)["components"][0]["skinning"] = nullptr; },
       "a mesh component's binding has no data"},
      {"a reference to nothing",
       [](Json& d) {
         // Both copies name id 99, which is defined nowhere, and the definition of 5 goes with the
         // member overwritten here, so neither copy leads to any data.
         root_of(d)["components"][0]["skinning"] = Json{{"HandleRefId", "99"}};
         chunks_of(d)[0]["skinning"] = Json{{"HandleRefId", "99"}};
       },
       "a mesh component's binding has no data"},
      {"binding data of text", [](Json& d) { root_of(d)["components"][0]["parentTransform"]["Data"] = "root"; },
       "parentTransform is not an object"},
      {"another mesh", [](Json& d) { root_of(d)["components"][0]["mesh"]["DepotPath"]["$value"] = kTop; },
       "the entity does not draw the mesh"},
  };
  // In the last case the chunk still shows the skirt and only the components copy changed, so
  // components alone decides whether the mesh is drawn.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = skirt_entity();
    c.edit(document);
    auto added = add_cloth_to_entity(document, dangle_template(), kSkirt, "cloth_x", "g", "r");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), Red4Error::format(fmt::format("entity: {}", c.reason)));
  }
}

TEST(GarmentEntities, TwoGarmentsOnOneEntityEachBoundToTheirOwnComponent) {
  Json top = mesh_component("entGarmentSkinnedMeshComponent", kTop, "88");
  // The top gets a skinning binding and no parentTransform, so the two garments differ in how many
  // handles are replaced.
  top["skinning"] = binding("6");
  Json document = skirt_entity();
  root_of(document)["components"].push_back(top);
  Json top_chunk = top;
  top_chunk["skinning"] = Json{{"HandleRefId", "6"}};
  chunks_of(document).push_back(top_chunk);
  ASSERT_TRUE(add_cloth_to_entity(document, dangle_template(), kSkirt, "cloth_skirt", "skirt.animgraph", "skirt.rig").has_value());
  // Runs on the result of the first call, where 1043 is now the largest id, so its new ids start
  // above those just added and can't collide with them.
  ASSERT_TRUE(add_cloth_to_entity(document, dangle_template(), kTop, "cloth_top", "top.animgraph", "top.rig").has_value());

  std::map<std::string, std::string> bound;  // component id -> skinning bindName
  HandleTable table;
  // Gathers handle data by id, so a binding can be followed whether the component holds the
  // definition or only a reference.
  collect_handles(document, table);
  for (const Json& component : root_of(document)["components"]) {
    // The two added components have a parentTransform but no skinning; skipping them leaves one
    // map entry for each garment.
    if (!component.contains("skinning")) continue;
    const std::string id = *handle_id_of(component["skinning"]);
    bound[component["id"].get<std::string>()] = table.at(id)["bindName"]["$value"].get<std::string>();
  }
  EXPECT_EQ(bound, (std::map<std::string, std::string>{{"77", "cloth_skirt"}, {"88", "cloth_top"}}));
  std::vector<std::string> names;
  for (const Json& chunk : chunks_of(document)) names.push_back(chunk["name"]["$value"].get<std::string>());
  // New components go to the end in call order, behind the garments' own chunks.
  EXPECT_EQ(names, (std::vector<std::string>{"garment", "garment", "cloth_skirt", "cloth_top"}));
  // every id defined once, before its references
  std::set<std::string> defined;
  walk_json_values(document, [&](const Json& value) {
    if (value.is_object() && value.contains("HandleId")) {
      // insert gives false in second when the id is already in the set, which catches a handle
      // defined twice.
      EXPECT_TRUE(defined.insert(value["HandleId"].get<std::string>()).second);
    }
    if (value.is_object() && value.contains("HandleRefId")) {
      // The set holds only the ids met so far, so this fails for a reference placed before its
      // definition as well as for one without any.
      EXPECT_TRUE(defined.contains(value["HandleRefId"].get<std::string>()));
    }
    return true;
  });
}

TEST(GarmentEntities, ABindingHandleAnotherMeshStillUsesKeepsItsData) {
  // the skirt and the top share one skinning handle, defined on the skirt
  Json top = mesh_component("entGarmentSkinnedMeshComponent", kTop, "88");
  top["skinning"] = Json{{"HandleRefId", "5"}};
  Json document = skirt_entity();
  // Placed after the skirt, so the reference to 5 follows its definition in the document as built.
  root_of(document)["components"].push_back(top);
  ASSERT_TRUE(add_cloth_to_entity(document, dangle_template(), kSkirt, "cloth_skirt", "g", "r").has_value());
  // Re-binding the skirt takes away the place where 5 was defined. The top's reference therefore
  // becomes the definition, with the old data and bind name root; otherwise it would point to
  // nothing.
  EXPECT_EQ(root_of(document)["components"][1]["skinning"],
            (Json{{"HandleId", "5"}, {"Data", {{"$type", "entSkinningBinding"}, {"bindName", cname("root")}}}}));
}

}  // namespace
}  // namespace tvl::red4::garment_entities_cases
