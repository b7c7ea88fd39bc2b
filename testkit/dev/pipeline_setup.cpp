/*
 * Turns a pipeline command's arguments into an opened game, a CLI and a cache folder, and checks
 * where an export may be written. A command first calls split_game_dir, then hands the folder it
 * may have found and CACHE_DIR to open_pipeline_setup, whose result must outlive the context made
 * from it. Failures are printed here on standard error, so callers just return their status. No
 * state is shared between the functions.
 */
#include "testkit/dev/pipeline_setup.h"

#include <algorithm>

#include <fmt/format.h>

#include "testkit/dev/terminal_text.h"

namespace tvl::dev {

namespace fs = std::filesystem;

PipelineArgs split_game_dir(const std::vector<std::string>& args, std::optional<std::size_t> leading) {
  const auto first_option = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--"); });
  const auto positional = static_cast<std::size_t>(first_option - args.begin());
  // The count is tried first, as it needs no disk access. With `leading` 2, "G C --male" is split
  // by count, while "C --male" has one argument and C is opened to see whether it is a game.
  const bool given = !args.empty() && ((leading && positional == *leading) || red4::open_game_install(args[0]).has_value());
  if (!given) return {std::nullopt, args};
  return {args[0], std::vector<std::string>(args.begin() + 1, args.end())};
}

std::optional<PipelineSetup> open_pipeline_setup(const std::optional<std::string>& game_dir, const std::string& cache_dir) {
  std::optional<red4::GameInstall> game;
  if (game_dir) {
    auto opened = red4::open_game_install(*game_dir);
    if (!opened) {
      fail(opened.error());
      return std::nullopt;
    }
    game = std::move(*opened);
  } else {
    game = red4::detect_game_dir();
    if (!game) {
      fmt::print(stderr, "no game folder found (give GAME_DIR or set CP2077_GAME_DIR)\n");
      return std::nullopt;
    }
  }
  auto cli = red4::find_wolvenkit_cli();
  if (!cli) {
    fmt::print(stderr, "no WolvenKit CLI found (set WOLVENKIT_CLI)\n");
    return std::nullopt;
  }
  // the application hands every run its material folder; the real CLI exports no mesh without one
  cli->material_depot = fs::path(cache_dir) / std::string(kMaterialDepotFolder);
  return PipelineSetup{*game, *cli, cache_dir};
}

red4::StatusFn print_status() {
  return [](std::string_view text) { fmt::print(stderr, "{}\n", terminal_lines(text)); };
}

int fail(const red4::Red4Error& error) {
  fmt::print(stderr, "{}\n", terminal_lines(error.display()));
  return 1;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // This needs the files on disk; when it fails or says no, the resolved paths are compared
  // instead.
  if (fs::equivalent(a, b, error)) return true;
  const auto resolved = [](const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored).lexically_normal();
    fs::path canonical = fs::weakly_canonical(absolute, ignored);
    // `ignored` holds the outcome of weakly_canonical, the last call to set it; on failure the
    // plain absolute path serves.
    return ignored ? absolute : canonical;
  };
  return resolved(a) == resolved(b);
}

std::optional<std::string> export_refusal(const fs::path& destination, const std::vector<fs::path>& inputs) {
  for (const fs::path& input : inputs)
    if (same_file(destination, input))
      return fmt::format("`--export {}` names {}, an input of this build; choose another file",
                         terminal_text(destination.native()), terminal_text(input.native()));
  const std::string name = destination.filename().native();
  // The length test refuses a bare ".archive", 8 characters against 8, which ends_with alone would
  // let through. The match is case-sensitive.
  if (name.size() <= kArchiveExtension.size() || !name.ends_with(kArchiveExtension))
    return fmt::format("`--export {}` does not end in {}: it writes a game archive", terminal_text(destination.native()),
                       kArchiveExtension);
  return std::nullopt;
}

}  // namespace tvl::dev
