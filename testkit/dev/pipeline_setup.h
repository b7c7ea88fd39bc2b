// What the pipeline subcommands of corvane-dev share: the game folder, the WolvenKit CLI (found
// as the application finds it: WOLVENKIT_CLI, beside the program, PATH) and the cache folder;
// progress texts on standard error; a failed step's text and exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "red4/error.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::dev {

// Everything a pipeline run needs; red4::PipelineContext borrows from it.
struct PipelineSetup {
  red4::GameInstall game;
  red4::WolvenKitCli cli;
  std::filesystem::path cache;

  red4::PipelineContext context() const { return {cache, cli, game}; }
};

// The game and the CLI; nothing, with the reason printed to standard error, when they cannot
// be had.
std::optional<PipelineSetup> open_pipeline_setup(const std::string& game_dir, const std::string& cache_dir);

// Prints every stage text on its own line to standard error.
red4::StatusFn print_status();

// Prints the error's display text to standard error; returns exit status 1.
int fail(const red4::Red4Error& error);

}  // namespace tvl::dev
