#include "testkit/dev/pipeline_setup.h"

#include <fmt/format.h>

namespace tvl::dev {

std::optional<PipelineSetup> open_pipeline_setup(const std::string& game_dir, const std::string& cache_dir) {
  auto game = red4::open_game_install(game_dir);
  if (!game) {
    fail(game.error());
    return std::nullopt;
  }
  auto cli = red4::find_wolvenkit_cli();
  if (!cli) {
    fmt::print(stderr, "no WolvenKit CLI found (set WOLVENKIT_CLI)\n");
    return std::nullopt;
  }
  return PipelineSetup{*game, *cli, cache_dir};
}

red4::StatusFn print_status() {
  return [](std::string_view text) { fmt::print(stderr, "{}\n", text); };
}

int fail(const red4::Red4Error& error) {
  fmt::print(stderr, "{}\n", error.display());
  return 1;
}

}  // namespace tvl::dev
