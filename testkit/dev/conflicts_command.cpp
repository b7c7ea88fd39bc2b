// corvane-dev conflicts, move-aside, backups, restore: the deploy check's search for mods in
// the way over a game folder, moving the hand-installed ones aside into a backup folder, listing
// the backups and putting one back. No WolvenKit CLI is needed.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "red4/game/install.h"
#include "red4/game/mod_output.h"
#include "red4/mods/conflicts.h"
#include "red4/mods/moved_mods.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/pipeline_setup.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

namespace fs = std::filesystem;

// Covers a full round trip for mods in the way: finding them, moving them aside, listing the
// backups and putting one back. The first two commands share one parser and one search, so
// `conflicts` with the same arguments shows what `move-aside` would choose from. Of those finds,
// only the mods installed by hand are moved. The other two commands each take a single path and
// need no game folder argument. In all four, arguments that do not parse return 2.
constexpr const char* kRowOptions = "--shaped DEPOT_PATH... [--provider PATH]... [--own-archive PATH]";
constexpr const char* kConflictsUsage =
    "usage: corvane-dev conflicts GAME_DIR --shaped DEPOT_PATH... [--provider PATH]... [--own-archive PATH]\n";
constexpr const char* kMoveAsideUsage =
    "usage: corvane-dev move-aside GAME_DIR --backup-root DIR --shaped DEPOT_PATH... [--provider PATH]...\n"
    "                              [--own-archive PATH]\n";

// What the search is asked: the shaped depot paths, the providers and the archive deployed.
struct SearchArgs {
  red4::GameInstall game;
  std::vector<std::string> shaped;
  std::vector<fs::path> providers;
  std::optional<fs::path> own_archive;  // default: the plain archive of the default mod name
  // Set only for `move-aside`. The parser refuses that command without it, which is why
  // run_move_aside can dereference it unchecked.
  std::optional<fs::path> backup_root;
};

std::string path_text(const fs::path& path) { return terminal_text(red4::display_path(path)); }

// GAME_DIR and the options; nothing (with the reason printed) when they do not parse.
std::optional<SearchArgs> parse_search_args(const std::vector<std::string>& args, const char* usage,
                                            bool with_backup_root) {
  if (args.empty() || args[0].starts_with("--")) {
    std::fprintf(stderr, "%s", usage);
    return std::nullopt;
  }
  // The game folder is opened before the options are read, so a bad folder is reported ahead of a
  // bad option. The caller sees an empty result either way and returns 2.
  auto game = red4::open_game_install(args[0]);
  if (!game) {
    fail(game.error());
    return std::nullopt;
  }
  SearchArgs parsed{*game, {}, {}, {}, {}};
  // Takes the index by reference and moves it onto the value, so the loop goes on after it. On
  // failure the index stays on the option, which the message names.
  const auto value = [&](size_t& i) -> std::optional<std::string> {
    // Another option in the value's place counts as a missing value, so a path starting with `--`
    // cannot be given.
    if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
      std::fprintf(stderr, "%s needs a value\n%s", args[i].c_str(), usage);
      return std::nullopt;
    }
    return args[++i];
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--shaped") {
      auto first = value(i);
      if (!first) return std::nullopt;
      // The first path is required and the loop below takes any further ones up to the next
      // option. `--shaped a b --provider p` stores `a` and `b` and stops with the index on `b`, so
      // the outer loop steps to `--provider`. A repeated `--shaped` adds to the list.
      parsed.shaped.push_back(*first);
      while (i + 1 < args.size() && !args[i + 1].starts_with("--")) parsed.shaped.push_back(args[++i]);
    } else if (arg == "--provider") {
      auto provider = value(i);
      if (!provider) return std::nullopt;
      // Providers add up over repeated options, while for the own archive and the backup root the
      // last one given wins.
      parsed.providers.emplace_back(*provider);
    } else if (arg == "--own-archive") {
      auto own = value(i);
      if (!own) return std::nullopt;
      parsed.own_archive = fs::path(*own);
    } else if (arg == "--backup-root" && with_backup_root) {
      auto root = value(i);
      if (!root) return std::nullopt;
      parsed.backup_root = fs::path(*root);
    } else {
      // Also reached by `--backup-root` under `conflicts`, since its branch needs
      // `with_backup_root`.
      std::fprintf(stderr, "unknown argument `%s`\n%s", terminal_text(arg).c_str(), usage);
      return std::nullopt;
    }
  }
  // Checked once all options are read, so their order does not matter. At least one shaped path is
  // needed by both commands.
  if (parsed.shaped.empty() || (with_backup_root && !parsed.backup_root)) {
    std::fprintf(stderr, "%s", usage);
    return std::nullopt;
  }
  return parsed;
}

red4::ConflictSearch search(const SearchArgs& args) {
  // The default path is worked out on every call, because value_or evaluates its argument even
  // when an archive was given.
  const fs::path own = args.own_archive.value_or(
      red4::mod_archive_path(args.game, red4::ModLayout::Archive, red4::kDefaultModName));
  return red4::find_conflicting_mods(args.game, args.shaped, args.providers, own);
}

// The rows are pointers into the search result's conflict list, so that result must outlive them.
void print_paths(std::string_view heading, const std::vector<const red4::ConflictingMod*>& rows) {
  fmt::print("{}: {}\n", heading, rows.size());
  for (const red4::ConflictingMod* row : rows) fmt::print("  {}\n", path_text(row->path));
}

int run_conflicts(const std::vector<std::string>& args) {
  const auto parsed = parse_search_args(args, kConflictsUsage, false);
  if (!parsed) return 2;
  const red4::ConflictSearch found = search(*parsed);
  fmt::print("conflicts: {}\n", found.conflicts.size());
  for (const red4::ConflictingMod& row : found.conflicts) {
    fmt::print("  {}\n", path_text(row.path));
    fmt::print("    name: {}\n", terminal_text(row.name));
    // Prints `none` when the optional is unset, so every conflict has this line.
    fmt::print("    vortex: {}\n", row.vortex ? terminal_text(*row.vortex) : std::string("none"));
    for (const std::string& reason : row.reasons) fmt::print("    reason: {}\n", terminal_text(reason));
    fmt::print("    verdict: {}\n", red4::mod_verdict_name(row.verdict));
  }
  fmt::print("manifests: {}\n", found.manifests.size());
  for (const fs::path& manifest : found.manifests) fmt::print("  {}\n", path_text(manifest));
  // The three lists are picked from the same conflicts already printed in full above; here they
  // give paths only.
  print_paths("used_as_installed", red4::mods_used_as_installed(found.conflicts));
  print_paths("installed_by_hand", red4::mods_installed_by_hand(found.conflicts));
  print_paths("managed_by_vortex", red4::mods_managed_by_vortex(found.conflicts));
  fmt::print("nothing_in_the_way: {}\n", red4::nothing_in_the_way(found.conflicts));
  return 0;
}

int run_move_aside(const std::vector<std::string>& args) {
  const auto parsed = parse_search_args(args, kMoveAsideUsage, true);
  if (!parsed) return 2;
  const red4::ConflictSearch found = search(*parsed);
  // These pointers refer into `found`, which must stay alive and unchanged until the move has
  // finished. An empty list is not cut short here but still goes to move_mods_aside.
  const std::vector<const red4::ConflictingMod*> by_hand = red4::mods_installed_by_hand(found.conflicts);
  auto moved = red4::move_mods_aside(parsed->game.dir, by_hand, *parsed->backup_root);
  if (!moved) return fail(moved.error());
  fmt::print("moved {} files to {}\n", moved->moved.size(), path_text(moved->folder));
  // Each pair gives the old place and the new one, so the output records where every moved file
  // went.
  for (const auto& [from, to] : moved->moved) fmt::print("  {} -> {}\n", path_text(from), path_text(to));
  return 0;
}

int run_backups(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev backups DIR\n");
    return 2;
  }
  const std::vector<fs::path> backups = red4::list_moved_mod_backups(args[0]);
  fmt::print("backups: {}\n", backups.size());
  for (const fs::path& backup : backups) fmt::print("  {}\n", path_text(backup));
  return 0;
}

int run_restore(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev restore FOLDER\n");
    return 2;
  }
  // Only the backup folder is handed over. On success the outcome holds the number of files put
  // back.
  const red4::RestoreOutcome restored = red4::restore_moved_mods(args[0]);
  if (!restored) return fail(restored.error());
  fmt::print("restored {} files from {}\n", *restored, path_text(args[0]));
  return 0;
}

// The argument text is built when this object is initialised at program start. `kRowOptions` is
// constexpr, so it is ready by then.
const DevCommand kConflicts({"conflicts"}, fmt::format("GAME_DIR {}", kRowOptions),
                            "list the installed mods in the way of a body mod, and the Vortex manifests",
                            run_conflicts);
const DevCommand kMoveAside({"move-aside"}, fmt::format("GAME_DIR --backup-root DIR {}", kRowOptions),
                            "move the hand-installed mods in the way into a new backup folder below DIR",
                            run_move_aside);
const DevCommand kBackups({"backups"}, "DIR", "list the backups of moved mods below DIR, oldest first", run_backups);
const DevCommand kRestore({"restore"}, "FOLDER", "put the mods of one backup folder back into the game", run_restore);

}  // namespace
}  // namespace tvl::dev
