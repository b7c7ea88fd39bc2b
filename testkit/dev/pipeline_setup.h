// What the pipeline subcommands of corvane-dev share: the game folder (given, or found as the
// application finds it: CP2077_GAME_DIR, then the Steam and Heroic folders), the WolvenKit CLI
// (found as the application finds it: WOLVENKIT_CLI, beside the program, PATH, with the cache's
// "depot" folder as its material folder) and the cache folder; progress texts on standard error; a failed step's text and exit status.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "red4/error.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::dev {

// The help text's note on the optional game folder.
inline constexpr const char* kGameDirNote =
    "GAME_DIR may be left out: the game is then the one CP2077_GAME_DIR names, else one found in the\n"
    "Steam and Heroic folders. The first argument is GAME_DIR when it is a game folder (it holds\n"
    "bin/x64/Cyberpunk2077.exe) or when every argument before the options is there.\n";

// A pipeline command's arguments with the optional game folder split off.
struct PipelineArgs {
  std::optional<std::string> game_dir;  // nothing: the game is looked up
  std::vector<std::string> rest;        // CACHE_DIR and what follows
};

// Splits off GAME_DIR: the first argument is it when it is a game folder, or when the
// arguments before the first "--" option number `leading` (the full form's count, GAME_DIR
// included; nothing for a command whose count varies).
PipelineArgs split_game_dir(const std::vector<std::string>& args, std::optional<std::size_t> leading);

// Everything a pipeline run needs; red4::PipelineContext borrows from it.
struct PipelineSetup {
  red4::GameInstall game;
  red4::WolvenKitCli cli;
  std::filesystem::path cache;

  red4::PipelineContext context() const { return {cache, cli, game}; }
};

// The folder below CACHE_DIR handed to every CLI run as its material folder, as the application
// hands its data folder's "depot".
inline constexpr std::string_view kMaterialDepotFolder = "depot";

// The game (given, else looked up) and the CLI with its material folder; nothing, with the
// reason printed to standard error, when they cannot be had.
std::optional<PipelineSetup> open_pipeline_setup(const std::optional<std::string>& game_dir, const std::string& cache_dir);

// What the game loads an archive by.
inline constexpr std::string_view kArchiveExtension = ".archive";

// True when `a` and `b` name one file: the same file on disk, or the same path once both are
// made absolute with their links resolved (also when neither exists yet).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Why `--export FILE` cannot be taken, or nothing: FILE must end in .archive and must not be
// any file the build reads. The text has outside text escaped.
std::optional<std::string> export_refusal(const std::filesystem::path& destination,
                                          const std::vector<std::filesystem::path>& inputs);

// Prints every stage text on its own line to standard error.
red4::StatusFn print_status();

// Prints the error's display text to standard error; returns exit status 1.
int fail(const red4::Red4Error& error);

}  // namespace tvl::dev
