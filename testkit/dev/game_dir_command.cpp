// corvane-dev game-dir: the game folder corvane would link at start, found the way corvane finds
// it: the settings file's folder when it is a game install, else CP2077_GAME_DIR or a detected
// install. scripts/run.sh asks it whether to start on the sample game.
#include <cstdio>

#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "app/shell/startup.h"
#include "testkit/dev/dev_command.h"

namespace tvl::dev {
namespace {

// Exit statuses a script tells apart.
constexpr int kFound = 0;
constexpr int kNoneFound = 1;
constexpr int kUsageError = 2;

int run_game_dir(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "corvane-dev game-dir: unexpected argument `%s`\n", args.front().c_str());
    return kUsageError;
  }
  const auto game = app::link_game_dir(app::settings::load_settings().settings);
  if (!game) {
    std::printf("no game folder found\n");
    return kNoneFound;
  }
  std::printf("%s\n", game->dir.c_str());
  return kFound;
}

const DevCommand kGameDir({"game-dir"}, "",
                          "print the game folder corvane would link (settings, CP2077_GAME_DIR or detection); "
                          "exit 0 when found, 1 when none is",
                          run_game_dir);

}  // namespace
}  // namespace tvl::dev
