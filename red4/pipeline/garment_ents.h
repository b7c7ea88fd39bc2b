// Garment entities: the game's garment entity files (.ent) of one body kind as parsed WolvenKit
// JSON documents, for the cloth physics of a build. The first call extracts them into
// cache/garment_ents/<kind> and serialises the folder with one "convert s"; the marker
// tavrel-ents.txt then finishes the folder and later calls only read the JSON files.
//
// The CLI exits 0 from a conversion that failed and leaves an empty or cut-off JSON behind, so
// a JSON that does not parse right after the folder's conversion is deleted and its entity left
// out with a warning; a cached JSON found damaged later is made again once from its entity
// (read_wolvenkit_json) and deleted when that fails too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// One garment entity.
struct GarmentEntity {
  std::string depot_path;  // the .ent's depot path, lower case (its JSON file's minus ".json")
  Json json;               // the CLI's document, key order kept
};

// The marker that finishes a kind folder; it holds the kind's entity pattern.
inline constexpr std::string_view kGarmentEntityMarker = "tavrel-ents.txt";

// Stage texts: the unbundle one through first_run_text, the convert one as it is ({} = count).
inline constexpr std::string_view kExtractGarmentEntitiesStage = "Extracting the garment entities (WolvenKit unbundle)...";
inline constexpr std::string_view kReadGarmentEntitiesStage = "Reading {} garment entities (WolvenKit convert)...";

// The body kind word: "pwa" (feminine) or "pma".
std::string_view garment_entity_kind(bool feminine);

// The garment entities of one body kind sorted by depot path. Tool "unbundle" "no garment
// entities were found" and "convert" "no entity was serialized" for empty results; a JSON that
// cannot be read or made is left out with the warning "{depot path}: {error}".
Red4Result<std::vector<GarmentEntity>> list_garment_entities(const PipelineContext& ctx, bool feminine,
                                                             const StatusFn& status);

}  // namespace tvl::red4
