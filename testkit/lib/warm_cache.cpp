// The warm pipeline caches of the build folder.
#include "testkit/lib/warm_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/model/project/project.h"
#include "app/preview/head.h"
#include "core/base/atomic_file.h"
#include "core/base/file_sha256.h"
#include "platform/process.h"
#include "testkit/lib/file_lock.h"
#include "red4/anim/walk_loader.h"
#include "red4/game/depot_path.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/wolvenkit_control.h"

namespace tvl::testkit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWarmManifest = "manifest";
// What a warm cache holds beyond the build's own files; a change of it makes new caches.
constexpr std::string_view kWarmContents = "the build, and each player body's head and walk";
constexpr std::size_t kWarmKeyDigits = 16;
// The cache folders a warm cache keeps: what is extracted, exported and scanned from the game.
constexpr std::string_view kCachedFolders[] = {red4::kExtractFolder, red4::kGarmentsFolder, red4::kGarmentEntsFolder,
                                               red4::kModGarmentsFolder, red4::kModFilesFolder};

std::string program_digest(const fs::path& program) {
  auto digest = file_sha256(program);
  if (!digest) throw std::runtime_error(fmt::format("{} is not built: {}", program.string(), digest.error()));
  return *digest;
}

// The key of the programs a warm cache comes from: corvane-dev (the pipeline's code), the
// stand-in (what the CLI writes) and the generator (the game), as the FNV-1a of their SHA-256s.
std::string cache_key() {
  const fs::path build = test_build_folder();
  const std::string joined = program_digest(build / "testkit" / "dev" / "corvane-dev") +
                             program_digest(built_wolvenkit_standin()) +
                             program_digest(build / "testkit" / "samplegame" / "corvane-sample-game") +
                             std::string(kWarmContents);
  return fmt::format("{:0{}x}", red4::fnv1a64(joined), kWarmKeyDigits);
}

// The sample project: female V's plain body with two sliders moved and physics on, the mod
// exported (nothing lands in the shared game).
app::project::Project sample_project(const fs::path& slider_set) {
  app::project::Project project;
  const std::string plain(red4::GAME_BODIES[0].depot_path);
  project.body = {"Player body (feminine)", plain, std::nullopt};
  project.config = app::project::ProjectConfig{std::string(kSampleSliderSetName), slider_set};
  project.values = {{std::string(kSampleChestSlider), 0.6f}, {std::string(kSampleHipsSlider), 0.3f}};
  project.output.mod_name = "warm cache";
  project.include = {{"Player body (feminine)", plain, std::nullopt, true}};
  app::project::GroupSettings female;
  female.physics.enabled = true;
  project.groups["female_v"] = female;
  return project;
}

void write_text(const fs::path& path, const std::string& text) {
  if (auto written = write_file_atomically(path, text, "tmp"); !written)
    throw std::runtime_error(fmt::format("{} could not be written: {}", path.string(), written.error()));
}

// The player bodies an App loads most: female V's plain body and male V's.
constexpr std::string_view kPreviewedBodies[] = {red4::GAME_BODIES[0].depot_path, red4::GAME_BODIES[3].depot_path};

// Takes what a loaded player body's preview reads from the game besides the body into `cache`
// as the App does: its reference head and its walk.
void add_preview_files(const CachedGame& game, bool phantom_liberty, const WolvenKitStandin& standin,
                       const fs::path& cache) {
  const red4::WolvenKitCli cli(standin.exe(), cache / "depot");
  const red4::GameInstall install{game.game, phantom_liberty};
  const red4::PipelineContext ctx{cache, cli, install};
  const red4::StatusFn quiet = [](std::string_view) {};
  for (std::string_view body : kPreviewedBodies) {
    const std::optional<std::string_view> head = app::preview::head_mesh_for_body(body);
    if (!head) throw std::runtime_error(fmt::format("{} has no head", body));
    if (auto exported = red4::export_mesh_cached(ctx, *head, quiet); !exported)
      throw std::runtime_error(fmt::format("the head {} could not be exported: {}", *head, exported.error().display()));
    if (auto walk = red4::load_walk_animation(ctx, body, quiet); !walk)
      throw std::runtime_error(fmt::format("the walk of {} could not be read: {}", body, walk.error().display()));
  }
}

// Builds the sample project once with a cold cache in `scratch`/run, takes the player bodies'
// heads and walks into the same cache and leaves that cache, without the mod's own build
// folder, in `scratch`/cache.
void fill(const CachedGame& game, bool phantom_liberty, const fs::path& scratch) {
  const fs::path run = scratch / "run";
  for (const char* folder : {"home", "data", "out"}) fs::create_directories(run / folder);
  const fs::path configs = run / "config" / "tavrel" / "configs";
  fs::create_directories(configs.parent_path());
  fs::copy(game.slider_sets, configs, fs::copy_options::recursive);
  write_text(run / "settings.toml", "check_updates_on_start = false\non_start = \"nothing\"\n");
  if (auto written = app::project::write_project_file(sample_project(configs / kSampleSliderSetFile), run / "warm.corv");
      !written)
    throw std::runtime_error("the warm cache's project could not be written: " + written.error());

  const WolvenKitStandin standin;
  platform::ProcessCommand command;
  command.program = test_build_folder() / "testkit" / "dev" / "corvane-dev";
  command.args = {"build-project", game.game.string(), (run / "warm.corv").string(), "--export",
                  (run / "out" / "warm.archive").string()};
  command.env = {{"HOME", (run / "home").string()},
                 {"XDG_CONFIG_HOME", (run / "config").string()},
                 {"XDG_DATA_HOME", (run / "data").string()},
                 {"TVL_SETTINGS", (run / "settings.toml").string()},
                 {"CP2077_GAME_DIR", game.game.string()},
                 {"WOLVENKIT_CLI", standin.exe().string()}};
  // a generous deadline: the sanitizer build on a busy machine takes many minutes
  auto built = platform::run_captured(command, std::chrono::minutes(25));
  if (!built)
    throw std::runtime_error(fmt::format("corvane-dev could not run: {}", built.error().error.message()));
  if (!built->status.success())
    throw std::runtime_error(fmt::format("the warm cache's build failed (exit {}): {}{}", built->status.code, built->out,
                                         built->err));
  if (standin.runs("unbundle") == 0)
    throw std::runtime_error("the warm cache's build extracted nothing from the game: " + built->out);

  // only what the pipeline caches from the game: the work folders (a mod's build, the physics'
  // and the skin textures' work, the refit output) are written in place by later builds
  const fs::path cache = run / "data" / "tavrel" / "cache";
  add_preview_files(game, phantom_liberty, standin, cache);
  fs::create_directories(scratch / "cache");
  for (std::string_view folder : kCachedFolders)
    if (fs::is_directory(cache / folder)) fs::rename(cache / folder, scratch / "cache" / folder);
  fs::remove_all(run);
}

void remove_older_keys(const fs::path& key_dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(key_dir.parent_path(), ec))
    if (entry.path() != key_dir && entry.is_directory()) fs::remove_all(entry.path(), ec);
}

std::string read_warm_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

fs::path shared_warm_cache(const CachedGameOptions& options) {
  const CachedGame game = cached_sample_game(options);
  const std::string name = cached_game_name(options);
  const fs::path key_dir = test_build_folder() / "warm-caches" / cache_key();
  const fs::path folder = key_dir / name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(key_dir);
    FileLock lock(key_dir / (name + ".lock"));
    if (!fs::is_directory(folder, ec)) {
      const fs::path scratch = key_dir / (name + ".tmp");
      fs::remove_all(scratch, ec);
      fs::create_directories(scratch);
      fill(game, options.phantom_liberty, scratch);
      write_text(scratch / kWarmManifest, folder_manifest(scratch / "cache"));
      fs::rename(scratch, folder);
      remove_older_keys(key_dir);
    }
  }
  const std::string want = read_warm_file(folder / kWarmManifest);
  if (want.empty() || want != folder_manifest(folder / "cache"))
    throw std::runtime_error(fmt::format(
        "the shared warm cache {} was changed since it was made (a test wrote into it instead of a private "
        "copy); remove the folder to make it again",
        folder.string()));
  return folder / "cache";
}

void warm_sample_cache(const fs::path& cache, const CachedGameOptions& options) {
  const fs::path shared = shared_warm_cache(options);
  fs::create_directories(cache);
  for (const auto& entry : fs::recursive_directory_iterator(shared)) {
    const fs::path to = cache / entry.path().lexically_relative(shared);
    std::error_code ec;
    if (entry.is_directory()) {
      fs::create_directories(to);
      continue;
    }
    fs::remove(to, ec);
    fs::create_hard_link(entry.path(), to, ec);
    if (ec) fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
  }
}

}  // namespace tvl::testkit
