// corvane-sample-game --out DIR [--seed N] [--no-ep1] [--mods] [--body-mod] [--unique-v]
// [--mods-in-the-way] [--slider-sets DIR] [--skin-fixtures DIR] [--import-sources DIR]: writes a
// sample game folder that the application and the WolvenKit stand-in accept in place of the game,
// slider sets for its player bodies, the fixtures of imported bodies' skin textures and the sources
// of body and garment imports.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_import_sources.h"
#include "testkit/lib/sample_slider_sets.h"

namespace {

// Passed to print as an argument, never as the format string, so braces added to this text would
// print as they are. It ends with a newline because both places that print it add none. The parser
// in main compares against its own literals, so a new option has to be added in both places.
constexpr std::string_view kUsage =
    "usage: corvane-sample-game --out DIR [--seed N] [--no-ep1] [--mods] [--body-mod] [--unique-v]\n"
    "                           [--mods-in-the-way] [--slider-sets DIR] [--skin-fixtures DIR]\n"
    "                           [--import-sources DIR]\n"
    "  --out DIR   the game folder to write (created when missing)\n"
    "  --seed N    the seed everything is drawn from (default 1); the same seed gives the same bytes\n"
    "  --no-ep1    leave out the Phantom Liberty archives (archive/pc/ep1)\n"
    "  --mods      add installed mods: plain archives, a REDmod, an ArchiveXL file, a Vortex manifest\n"
    "  --body-mod  add a body mod whose materials need a REDmod, a later patch archive and ArchiveXL files\n"
    "  --unique-v  add the Unique V rig framework: a plain archive with its own player entities and rigs,\n"
    "              its .xl files, and archives with damaged indexes before and after it\n"
    "  --mods-in-the-way  add body mods in the way of a body mod (plain, REDmod, deployed by Vortex, an .xl\n"
    "              registering body types), an own build, odd and damaged archives and Vortex manifests\n"
    "  --slider-sets DIR  also write two slider sets for the player bodies into DIR (created when missing):\n"
    "              sample_v_bodies.corvs fits female and male V, sample_v_unfitting.corvs fits neither\n"
    "              (without --out only these are written, for the game the same seed and options make)\n"
    "  --skin-fixtures DIR  write the imported-body skin fixtures into DIR: a mod archive with a body\n"
    "              mesh, its materials and texture, the texture as .xbm and .png, and a body folder\n"
    "              (without --out only these are written)\n"
    "  --import-sources DIR  write the skin fixtures and the body import sources into DIR: a body mod\n"
    "              folder MyBody, a body pack of two archives with an info.json, two loose meshes,\n"
    "              and garment mod archives in GarmentMods (three of one mod name, one of body\n"
    "              parts only, a copy of the installed garment mod)\n"
    "              (without --out only these are written)\n";

// Returns the exit code for a bad command line, so main can print and leave in one return
// statement. 2 keeps such mistakes apart from 1, which main returns when building or writing an
// output fails.
int usage_error(std::string_view message) {
  fmt::print(stderr, "corvane-sample-game: {}\n{}", message, kUsage);
  return 2;
}

}  // namespace

// Parses the whole command line before writing anything, then handles the outputs in a fixed
// order: skin fixtures, import sources, slider sets on their own, and last the game with its
// slider sets. The first failure ends the run with 1, and outputs already reported as written stay
// where they are.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  tvl::testkit::SampleGameOptions options;
  std::string out;
  std::string slider_sets;
  std::string fixtures;
  std::string import_sources;
  // Options may come in any order, and a repeated one overwrites the earlier value. Options with a
  // value move `i` on themselves, so the next round starts after that value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else if (arg == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (arg == "--seed" && i + 1 < args.size()) {
      const std::string_view text = args[++i];
      // from_chars stops at the first character that is no digit and still reports success, so the
      // end is checked too: for `12x` it reads 12 and leaves `end` at the x, which is refused. An
      // empty text, a leading space or a plus sign is an error already.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.seed);
      if (error != std::errc() || end != text.data() + text.size())
        return usage_error(fmt::format("--seed needs a whole number from 0 to 18446744073709551615, not `{}`", text));
    } else if (arg == "--slider-sets" && i + 1 < args.size()) {
      slider_sets = args[++i];
    } else if (arg == "--no-ep1") {
      options.phantom_liberty = false;
    } else if (arg == "--mods") {
      options.mods = true;
    } else if (arg == "--body-mod") {
      options.body_mod = true;
    } else if (arg == "--unique-v") {
      options.unique_v = true;
    } else if (arg == "--mods-in-the-way") {
      options.mods_in_the_way = true;
    } else if (arg == "--skin-fixtures" && i + 1 < args.size()) {
      fixtures = args[++i];
    } else if (arg == "--import-sources" && i + 1 < args.size()) {
      import_sources = args[++i];
    } else {
      // An option that needs a value but stands last also ends up here, since its `i + 1 <
      // args.size()` test fails.
      return usage_error(fmt::format("unknown argument `{}`", arg));
    }
  }
  // An empty string stands for an option that was not given, so `--out ""` counts as no folder.
  // Switches such as --mods name no destination and are not enough alone.
  if (out.empty() && fixtures.empty() && import_sources.empty() && slider_sets.empty())
    return usage_error("--out DIR is required");
  // Only the seed reaches the fixtures; switches such as --mods do not change them.
  if (!fixtures.empty()) {
    if (auto written = tvl::testkit::write_skin_fixtures(fixtures, options.seed); !written) {
      fmt::print(stderr, "corvane-sample-game: {}\n", written.error());
      return 1;
    }
    fmt::print("wrote the skin fixtures to {}\n", fixtures);
  }
  if (!import_sources.empty()) {
    if (auto written = tvl::testkit::write_import_sources(import_sources, options.seed); !written) {
      fmt::print(stderr, "corvane-sample-game: {}\n", written.error());
      return 1;
    }
    fmt::print("wrote the skin fixtures and the import sources to {}\n", import_sources);
  }
  // With --out this block is skipped, and the sets are written further down from the game just
  // made, so each run writes them once.
  if (out.empty() && !slider_sets.empty()) {
    // the sets of a game written earlier: the same seed and options give the same bodies
    const auto game = tvl::testkit::build_sample_game(options);
    if (!game) {
      fmt::print(stderr, "corvane-sample-game: {}\n", game.error());
      return 1;
    }
    if (auto written = tvl::testkit::write_sample_slider_sets(slider_sets, *game); !written) {
      fmt::print(stderr, "corvane-sample-game: {}\n", written.error());
      return 1;
    }
    fmt::print("wrote the slider sets to {}\n", slider_sets);
  }
  if (out.empty()) return 0;

  // The time reported covers the game and its slider sets, not the fixtures or import sources
  // written before. A steady clock keeps it right when the system time is changed meanwhile.
  const auto start = std::chrono::steady_clock::now();
  const auto game = tvl::testkit::make_sample_game(out, options);
  if (!game) {
    fmt::print(stderr, "corvane-sample-game: {}\n", game.error());
    return 1;
  }
  if (!slider_sets.empty()) {
    if (auto written = tvl::testkit::write_sample_slider_sets(slider_sets, *game); !written) {
      fmt::print(stderr, "corvane-sample-game: {}\n", written.error());
      return 1;
    }
    fmt::print("wrote the slider sets to {}\n", slider_sets);
  }
  // Adds up the contents of the files inside the archives, not the archives' sizes on disk; loose
  // files are only counted. 2,500,000 bytes are shown as 2.5 MB.
  std::size_t files = 0, bytes = 0;
  for (const auto& archive : game->archives) {
    files += archive.files.size();
    for (const auto& file : archive.files) bytes += file.bytes.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("wrote {} archives ({} files, {:.1f} MB) and {} other files to {} in {:.2f} s (seed {})\n",
             game->archives.size(), files, static_cast<double>(bytes) / 1e6, game->loose_files.size(), out, seconds,
             options.seed);
  return 0;
}
