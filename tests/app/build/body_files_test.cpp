/*
 * Checks which game files a build writes for its reshaped bodies, given as indices into a list of
 * body entries. The expected lists are compared in order, so the sequence of the paths counts as
 * well as their presence.
 */
#include "app/build/body_files.h"

#include <gtest/gtest.h>

#include "red4/shared_types.h"

namespace tvl::app::build::body_files_test {

std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

const std::string kPlain = game_path(0);
const std::string kBig = game_path(1);
const std::string kPlainMorphtarget =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.morphtarget";

TEST(ListBuildBodyFiles, FilesOfTheReshapedBodies) {
  const std::vector<BodyEntry> bodies = {
      {"Player body (feminine)", kPlain, std::nullopt},
      {"Player body (feminine, big breasts)", kBig, std::nullopt},
      {"My plain", kPlain, std::filesystem::path("/imports/plain")},
      {"NPC man (average)", game_path(9), std::nullopt},
      {"My NPC", "/BASE/Characters/Common/Base_Bodies/Man_Average/t0_000_ma_base__full.mesh",
       std::filesystem::path("/imports/npc")},
  };
  struct Case {
    const char* name;
    std::vector<size_t> reshaped;
    std::vector<std::string> expected;
  };
  // The big body alone still brings in the plain mesh and its morphtarget, ahead of its own mesh.
  // In the last row, entry 4 spells the path of entry 3 with capitals and a leading slash; both
  // normalise to game_path(9), so one path comes out. An imported plain body yields its depot
  // path, not its folder.
  const Case cases[] = {
      {"no body", {}, {}},
      {"plain and big-breast body", {0, 1}, {kPlain, kPlainMorphtarget, kBig}},
      {"only the big-breast body", {1}, {kPlain, kPlainMorphtarget, kBig}},
      {"an imported body replacing the plain body adds no morphtarget", {2}, {kPlain}},
      {"two spellings of one path, listed once", {4, 3}, {game_path(9)}},
  };
  for (const Case& c : cases) {
    BuildIncludes includes;
    includes.reshaped = c.reshaped;
    // Every entry is listed as at its defaults, so a function that also read this list would
    // return extra paths and fail, most clearly in the "no body" case.
    includes.at_defaults = {0, 1, 2, 3, 4};  // only the reshaped bodies count
    EXPECT_EQ(list_build_body_files(bodies, includes), c.expected) << c.name;
  }
}

}  // namespace tvl::app::build::body_files_test
