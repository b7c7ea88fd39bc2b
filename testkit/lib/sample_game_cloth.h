// What the sample game offers the cloth physics build: the hair whose dangle files are the
// cloth templates, and female V's loose garments with the garment entities that draw them in
// the ways the build must cope with.
#pragma once

#include <string_view>

namespace tvl::testkit {

// The archive of the loose garments below and their entities.
inline constexpr std::string_view kSampleClothArchive = "archive/pc/content/basegame_3_nightcity.archive";

// The flared skirt of the garment module (its own entity beside it).
inline constexpr std::string_view kSampleFlaredSkirt =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_020_skirt__flared\\l1_020_pwa_skirt__flared.mesh";
// Two skirts one outfit entity draws.
inline constexpr std::string_view kSamplePleatedSkirt =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_031_skirt__pleated\\l1_031_pwa_skirt__pleated.mesh";
inline constexpr std::string_view kSampleWrapSkirt =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_032_skirt__wrap\\l1_032_pwa_skirt__wrap.mesh";
inline constexpr std::string_view kSampleOutfitEntity =
    "base\\characters\\garment\\citizen_casual\\outfits\\o1_001_pwa_outfit__layered.ent";
// A skirt three same-named entities in different folders draw; the third writes its mesh path
// in upper case with forward slashes.
inline constexpr std::string_view kSampleLongSkirt =
    "base\\characters\\garment\\player_equipment\\legs\\l1_040_skirt__long\\l1_040_pwa_skirt__long.mesh";
inline constexpr std::string_view kSampleLongSkirtEntities[] = {
    "base\\characters\\garment\\citizen_formal\\legs\\l1_040_pwa_skirt__long.ent",
    "base\\characters\\garment\\citizen_rich\\legs\\l1_040_pwa_skirt__long.ent",
    "base\\characters\\garment\\player_equipment\\legs\\l1_040_pwa_skirt__long.ent"};
// A skirt no entity draws: one entity lists its component only in the compiled chunks.
inline constexpr std::string_view kSampleUndrawnSkirt =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_050_skirt__mini\\l1_050_pwa_skirt__mini.mesh";
inline constexpr std::string_view kSampleChunksOnlyEntity =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_050_pwa_skirt__mini_compiled.ent";
// Two skirts of one mesh file name in two folders, each with its entity beside it.
inline constexpr std::string_view kSampleTwinSkirts[] = {
    "base\\characters\\garment\\citizen_casual\\legs\\l1_060_skirt__twin\\l1_060_pwa_skirt__twin.mesh",
    "base\\characters\\garment\\citizen_formal\\legs\\l1_060_skirt__twin\\l1_060_pwa_skirt__twin.mesh"};

}  // namespace tvl::testkit
