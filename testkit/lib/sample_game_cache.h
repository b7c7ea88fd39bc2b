// Sample games generated once per build folder and shared by every test that reads them.
// corvane-sample-game writes each option set once into
// <build>/sample-games/<generator key>/<options>/ (the game in game/, its slider sets in
// configs/), under a lock so that parallel tests wait for the one that generates; the generator
// key is the start of the SHA-256 of the generator program, so a rebuilt generator makes new
// games and the folders of older generators are removed. The end-to-end harness
// (testkit/e2e/corvane.py) keeps the same layout and manifest, so both share the folders.
// A shared game is read-only: a test that writes into its game folder takes a private_game_copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "testkit/lib/sample_game.h"

namespace tvl::testkit {

// One option set of corvane-sample-game.
struct CachedGameOptions {
  std::uint64_t seed = 1;
  bool phantom_liberty = true;
  bool mods = false;
  bool body_mod = false;
  bool mods_in_the_way = false;
};

// A generated option set: the game folder and its slider sets folder.
struct CachedGame {
  std::filesystem::path game;
  std::filesystem::path slider_sets;
};

// The folder name of an option set: "seed1", "seed7-mods", "seed1-no-ep1",
// "seed1-no-ep1-mods-body-mod-mods-in-the-way".
std::string cached_game_name(const CachedGameOptions& options);

// The cached game of `options` in the build folder (CORVANE_BUILD_DIR), generated on first use;
// checked against its manifest on every call (callers keep the result). Throws std::runtime_error with the reason when
// the generator is missing or fails, or when a file of the shared game was changed.
CachedGame cached_sample_game(const CachedGameOptions& options);

// A private copy of `game` at `target` (created; must not exist yet): every file a hard link to
// the shared one, except the relative paths in `changed`, which are copied. Throws
// std::runtime_error when the copy cannot be made.
void private_game_copy(const std::filesystem::path& game, const std::filesystem::path& target,
                       std::span<const std::filesystem::path> changed = {});

// The manifest text of a folder: one line "<size> <mtime in ns> <relative path>" per file,
// in byte order of the paths (the form the end-to-end harness writes too).
std::string folder_manifest(const std::filesystem::path& folder);

// The game `options` builds in memory (build_sample_game, or build_sample_bodies when
// `bodies_only`), kept in the build folder once per test program and option set: CTest runs
// every test in a process of its own, and a later process of the same program reads the kept
// files back (tens of milliseconds) instead of building them again (seconds). The file,
// <build>/built-games/<program>/<options>.bin, names the program's path, size and change time,
// so a rebuilt program builds anew; a file that does not read back whole is built again.
// Throws std::runtime_error when the game cannot be built.
SampleGame kept_sample_game(const SampleGameOptions& options, bool bodies_only = false);

}  // namespace tvl::testkit
