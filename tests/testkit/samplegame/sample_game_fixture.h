// The sample game the tests share (seed 7, with mods): its folder generated once per build
// folder, its files built in memory once per test program where a test reads them, and read
// helpers over those.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "red4/game/depot_path.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cache.h"

namespace tvl::testkit::sample_game_test {

inline constexpr std::uint64_t kSharedSeed = 7;

// The shared game's options: generated once per build folder (testkit/lib/sample_game_cache.h).
inline CachedGameOptions shared_game_options() { return {.seed = kSharedSeed, .mods = true}; }

// The shared game's folders, generated on first use.
inline const CachedGame& shared_cached_game() {
  static const CachedGame game = cached_sample_game(shared_game_options());
  return game;
}

// The shared game's folder, read-only; a test that writes into a game takes a private copy.
inline std::filesystem::path shared_game_dir() { return shared_cached_game().game; }

// The slider sets corvane-sample-game wrote for the shared game's player bodies.
inline std::filesystem::path shared_game_slider_sets() { return shared_cached_game().slider_sets; }

// The shared game's folder and its files in memory.
struct SharedGame {
  std::filesystem::path folder;
  SampleGame game;
  std::filesystem::path dir() const { return folder; }
};

// The shared game, built in memory on first use (kept_sample_game: read back from what an
// earlier test of the same program kept; its folder comes from the build folder's cache); a
// failure to make it fails the calling test.
inline const SharedGame& shared_game() {
  static std::unique_ptr<SharedGame> shared = [] {
    auto made = std::make_unique<SharedGame>();
    made->folder = shared_game_dir();
    SampleGameOptions options;
    options.seed = kSharedSeed;
    options.mods = true;
    made->game = kept_sample_game(options);  // kept once per test program: each test runs in a process of its own
    return made;
  }();
  return *shared;
}

// The shared game's bodies alone (build_sample_bodies, kept as the whole game is), built in
// memory on first use: the same bytes as shared_game().game holds for them at a fraction of the
// cost, for tests that read nothing but bodies; a failure to make them fails the calling test.
inline const SampleGame& shared_bodies() {
  static std::unique_ptr<SampleGame> bodies = [] {
    SampleGameOptions options;
    options.seed = kSharedSeed;
    options.mods = true;
    return std::make_unique<SampleGame>(kept_sample_game(options, true));
  }();
  return *bodies;
}

// The parsed resource document of a file of the game; a test failure when missing.
inline Json document_of(const SampleGame& game, std::string_view depot_path) {
  const SampleFile* file = game.find(depot_path);
  EXPECT_NE(file, nullptr) << depot_path;
  if (!file) return Json();
  auto document = parse_resource(file->bytes);
  EXPECT_TRUE(document.has_value()) << depot_path << ": " << (document ? "" : document.error());
  return document ? *document : Json();
}

// The glTF a .mesh (or the walk of an .anims) carries, read with the game-side reader.
inline red4::GlbMesh mesh_of(const SampleGame& game, std::string_view depot_path) {
  auto glb = mesh_glb(document_of(game, depot_path));
  EXPECT_TRUE(glb.has_value()) << depot_path;
  if (!glb) return {};
  auto mesh = red4::read_glb_mesh(*glb);
  EXPECT_TRUE(mesh.has_value()) << depot_path << ": " << (mesh ? "" : mesh.error().display());
  return mesh ? std::move(*mesh) : red4::GlbMesh{};
}

// Every file below a folder: relative path to its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& dir);

inline const std::string kFemaleFolder = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
inline const std::string kMaleFolder = "base\\characters\\common\\player_base_bodies\\player_man_average\\";

}  // namespace tvl::testkit::sample_game_test
