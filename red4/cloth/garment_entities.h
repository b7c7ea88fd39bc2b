// Garment entities for cloth: which of the game's garment entities draw a garment mesh, and the
// edit that gives such an entity a dangle component for the garment's cloth and binds the
// garment's mesh components to it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/pipeline/garment_ents.h"

namespace tvl::red4 {

// Whether a component is a skinned mesh component: its "$type" text ends in
// "SkinnedMeshComponent".
bool is_skinned_mesh_component(const Json& component);

// Whether the entity's "components" hold a skinned mesh component showing `mesh_depot_path`
// (compared normalised). The compiled chunks are not looked at.
bool entity_draws_mesh(const Json& entity, std::string_view mesh_depot_path);

// The entities of `entities` that draw the mesh, in list order.
std::vector<const GarmentEntity*> entities_drawing_mesh(std::span<const GarmentEntity> entities,
                                                        std::string_view mesh_depot_path);

// Binds every mesh component of the garment (compiled chunks, then "components") to a new
// dangle component `component_name`, a copy of `template_component` pointing at `graph` and
// `rig`, and lays the handles out again. Format "entity: {}" with "the entity does not draw the
// mesh", "no root chunk", "a mesh component's binding has no data" or "{} is not an object";
// add_entity_component's errors as they are. The entity may be partly changed after a failure.
Red4Result<void> add_cloth_to_entity(Json& entity, const Json& template_component, std::string_view mesh_depot_path,
                                     std::string_view component_name, std::string_view graph, std::string_view rig);

}  // namespace tvl::red4
