// corvane-dev deps: the body dependency check of the deploy check over a game folder (given or
// looked up), in the cache's deploy_check_work folder as the deploy check runs it: which
// installed mods the body files need and what nothing provides.
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "red4/mods/dependencies.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

// Turns the command line into one dependency check and prints its result as three counted lists
// and a summary line. split_game_dir first separates the game folder from the other arguments,
// then run_deps sorts those into the cache folder, the own depot paths and the body files. Wrong
// arguments found here end with status 2 before the pipeline setup is opened, and a setup that
// fails gives 1. References that nothing provides are part of the report and leave the status at
// 0.
constexpr const char* kDepsUsage = "usage: corvane-dev deps [GAME_DIR] CACHE_DIR [--own DEPOT_PATH]... BODY_FILE...\n";

int run_deps(const std::vector<std::string>& all_args) {
  const auto [game_dir, args] = split_game_dir(all_args, std::nullopt);
  if (args.empty()) {
    std::fprintf(stderr, "%s", kDepsUsage);
    return 2;
  }
  std::unordered_set<std::string> own_paths;
  std::vector<fs::path> body_files;
  // Index 0 is the cache folder, so options and body files are read from 1 on.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--own") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "--own needs a depot path\n%s", kDepsUsage);
        return 2;
      }
      // The increment consumes the depot path, which would otherwise be read again as a body file.
      // With `CACHE --own P B`, i goes from 1 to 2 here and the next round starts at 3 with B.
      own_paths.insert(args[++i]);
    } else {
      body_files.emplace_back(args[i]);
    }
  }
  auto setup = open_pipeline_setup(game_dir, args[0]);
  if (!setup) return 1;
  auto result = red4::check_body_dependencies(setup->cli, setup->cache / "deploy_check_work", setup->game, body_files,
                                              own_paths, print_status());
  if (!result) return fail(result.error());

  fmt::print("from_mods: {}\n", result->from_mods.size());
  for (const red4::ProvidedReference& reference : result->from_mods)
    fmt::print("  {} | {} | {}\n", terminal_text(reference.path), terminal_text(red4::display_path(reference.archive)),
               terminal_text(reference.referenced_by));
  fmt::print("providers: {}\n", result->providers.size());
  for (const fs::path& provider : result->providers) fmt::print("  {}\n", terminal_text(red4::display_path(provider)));
  fmt::print("missing: {}\n", result->missing.size());
  for (const red4::MissingReference& reference : result->missing)
    fmt::print("  {} | {}\n", terminal_text(reference.path), terminal_text(reference.referenced_by));
  const auto summary = red4::missing_references_summary(*result);
  // The summary may be absent; the line is printed either way, with `none` in its place.
  fmt::print("summary: {}\n", summary ? terminal_text(*summary) : std::string("none"));
  return 0;
}

const DevCommand kDeps({"deps"}, "[GAME_DIR] CACHE_DIR [--own DEPOT_PATH]... BODY_FILE...",
                       "list the installed mods that body files need and what nothing provides", run_deps);

}  // namespace
}  // namespace tvl::dev
