// corvane-dev physics: the jiggle physics files of one V body group, built over a game folder
// in the cache's physics_work folder (on the Unique V rig framework's player files with
// --unique-v) and written below an output folder at their local depot paths.
// corvane-dev unique-v: the Unique V rig framework search over a game folder, and its warnings.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "red4/game/depot_path.h"
#include "red4/mods/unique_v.h"
#include "red4/physics/jiggle_build.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhysicsUsage =
    "usage: corvane-dev physics [GAME_DIR] CACHE_DIR (--female|--male) --tuning B,G,BS,GS [--unique-v] --out DIR\n";
constexpr const char* kUniqueVUsage = "usage: corvane-dev unique-v GAME_DIR [--physics] [--rig] [--mod-archive PATH]\n";

// Prints the log records of one target on standard error, one line each, for as long as it lives:
// which player files came from the framework, which archives the search skipped.
class StderrLog final : public log::Backend {
 public:
  // The filter turns everything off and then lets the one target through from `level` on. If the
  // filter text does not parse, nothing is installed and the run goes on without these lines.
  StderrLog(std::string_view target, log::Level level) {
    auto filter = log::parse_filter(fmt::format("off,{}={}", target, log::level_name(level)));
    // The logger wants a shared pointer, but this object is a local of the command, so the deleter
    // does nothing: the logger must not free it.
    if (filter) log::install(std::shared_ptr<log::Backend>(this, [](log::Backend*) {}), *filter);
  }
  // Takes the backend out before the object is gone, as the logger would otherwise keep a pointer
  // to a dead local. It installs none rather than the one from before, so two of these must not
  // overlap: the first to end would silence the other.
  ~StderrLog() override { log::install(nullptr, log::Filter{}); }
  // A copy's destructor would uninstall the logging while the original is still in use.
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  void write(const log::Record& record) override {
    // The line is put together first and written with one call, so its text and line break go out
    // together.
    const std::string line = fmt::format("{}\n", terminal_text(record.message));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

// "B,G,BS,GS": four finite numbers.
std::optional<red4::PhysicsTuning> parse_tuning(std::string_view text) {
  // Cuts the text at its commas and parses each part in full. For "1,2,0.5,0" the parts start at
  // 0, 2, 4 and 8 and end at 1, 3, 7 and 9.
  float values[4] = {};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the text, so a fifth number is not dropped unseen: in
    // "1,2,3,4,5" the last part is "4,5", which fails the check on `stop`. With too few numbers
    // the comma is not found and the text is refused.
    const std::size_t end = i == 3 ? text.size() : text.find(',', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(start, end - start);
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), values[i]);
    if (error != std::errc() || stop != part.data() + part.size() || part.empty() || !std::isfinite(values[i])) {
      return std::nullopt;
    }
    start = end + 1;
  }
  // Filled by position, so the order B,G,BS,GS must stay that of the struct's fields.
  return red4::PhysicsTuning{values[0], values[1], values[2], values[3]};
}

int run_physics(const std::vector<std::string>& all_args) {
  // The full form has two arguments before the options, GAME_DIR and CACHE_DIR. With `CACHE_DIR
  // --female` there is one, so it is split off only if it is itself a game folder.
  const auto [game_dir, args] = split_game_dir(all_args, 2);
  if (args.empty()) {
    std::fprintf(stderr, "%s", kPhysicsUsage);
    return 2;
  }
  // Optional so that a body group left out can be told from --male; there is no default. If both
  // flags are given, the later one holds.
  std::optional<bool> female;
  std::optional<red4::PhysicsTuning> tuning;
  std::optional<fs::path> out;
  bool unique_v = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--female" || arg == "--male") {
      female = arg == "--female";
    } else if (arg == "--unique-v") {
      unique_v = true;
    } else if ((arg == "--tuning" || arg == "--out") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (arg == "--out") {
        out = fs::path(value);
      } else if (!(tuning = parse_tuning(value))) {
        std::fprintf(stderr, "--tuning needs four numbers B,G,BS,GS, not %s\n%s", terminal_text(value).c_str(),
                     kPhysicsUsage);
        return 2;
      }
    } else {
      std::fprintf(stderr, "unexpected argument %s\n%s", terminal_text(arg).c_str(), kPhysicsUsage);
      return 2;
    }
  }
  if (!female || !tuning || !out) {
    std::fprintf(stderr, "%s", kPhysicsUsage);
    return 2;
  }
  auto setup = open_pipeline_setup(game_dir, args[0]);
  // No text here, since open_pipeline_setup has already printed the reason.
  if (!setup) return 1;
  // Must be a named local: it covers both the framework search and the build, and an unnamed
  // temporary would uninstall itself at the end of this statement.
  const StderrLog framework_files("tvl_red4::physics", log::Level::Info);
  // Declared outside the `if` because the build is given a pointer to it; it stays empty, and the
  // pointer null, without --unique-v.
  std::optional<red4::UniqueVSource> source;
  if (unique_v) {
    const red4::UniqueVFramework framework = red4::find_unique_v_framework(setup->game);
    // The build draws on the legacy archive, so finding just the framework's archivexl files is
    // not enough here.
    if (!framework.legacy) {
      std::fprintf(stderr, "no Unique V rig framework archive is installed\n");
      return 1;
    }
    source = red4::unique_v_archive_for_build(*framework.legacy);
  }
  auto files = red4::build_jiggle_physics(setup->context(), *female, *tuning, source ? &*source : nullptr,
                                          print_status());
  if (!files) return fail(files.error());
  for (const red4::ExtraFile& file : *files) {
    const fs::path local = red4::depot_to_local_path(*out, file.depot_path);
    // The error is not looked at: a folder that could not be made shows up as the failed write
    // below, which names the file.
    std::error_code error;
    fs::create_directories(local.parent_path(), error);
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    // The first failed write ends the command; files written before it stay, and their lines have
    // already been printed.
    if (auto written = write_file_atomically(local, bytes, "tmp"); !written) {
      std::fprintf(stderr, "cannot write %s: %s\n", terminal_text(red4::display_path(local)).c_str(),
                   terminal_text(written.error()).c_str());
      return 1;
    }
    fmt::print("{} {}\n", terminal_text(file.depot_path), file.bytes.size());
  }
  return 0;
}

// GAME_DIR is required here and no cache or CLI is opened. The options do not change the search;
// they go to unique_v_warnings, which picks the warnings from what was found.
int run_unique_v(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "%s", kUniqueVUsage);
    return 2;
  }
  bool physics = false, rig = false;
  std::optional<fs::path> mod_archive;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--physics") {
      physics = true;
    } else if (args[i] == "--rig") {
      rig = true;
    } else if (args[i] == "--mod-archive" && i + 1 < args.size()) {
      mod_archive = fs::path(args[++i]);
    } else {
      std::fprintf(stderr, "unexpected argument %s\n%s", terminal_text(args[i]).c_str(), kUniqueVUsage);
      return 2;
    }
  }
  auto game = red4::open_game_install(args[0]);
  if (!game) return fail(game.error());
  // Installed after the game is opened and before the search, so that the search's own records
  // reach standard error while the findings go to standard output.
  const StderrLog skipped("tvl_red4::unique_v", log::Level::Warn);
  const red4::UniqueVFramework framework = red4::find_unique_v_framework(*game);
  if (framework.legacy) {
    const red4::UniqueVArchive& legacy = *framework.legacy;
    fmt::print("legacy: {}\n", terminal_text(legacy.mod));
    fmt::print("  archive: {}\n", terminal_text(red4::display_path(legacy.archive)));
    fmt::print("  female: {}\n  male: {}\n", legacy.female, legacy.male);
    fmt::print("  entities: {}\n", legacy.entities.size());
    for (const std::string& entity : legacy.entities) fmt::print("    {}\n", terminal_text(entity));
  } else {
    fmt::print("legacy: none\n");
  }
  fmt::print("archivexl: {}\n", framework.archivexl.size());
  for (const fs::path& xl : framework.archivexl) fmt::print("  {}\n", terminal_text(red4::display_path(xl)));
  const std::vector<std::string> warnings = red4::unique_v_warnings(framework, physics, rig, mod_archive);
  fmt::print("warnings: {}\n", warnings.size());
  for (const std::string& warning : warnings) fmt::print("  {}\n", terminal_text(warning));
  // Warnings and an absent framework are results, not failures, so the status is 0 with them too.
  return 0;
}

const DevCommand kPhysics({"physics"}, "[GAME_DIR] CACHE_DIR (--female|--male) --tuning B,G,BS,GS [--unique-v] --out DIR",
                          "build V's jiggle physics files and write them below DIR", run_physics);
const DevCommand kUniqueV({"unique-v"}, "GAME_DIR [--physics] [--rig] [--mod-archive PATH]",
                          "find the Unique V rig framework and print its deploy warnings", run_unique_v);

}  // namespace
}  // namespace tvl::dev
