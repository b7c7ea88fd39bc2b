// What Export Body offers and writes: the formats, what the loaded body can offer an export and
// why an option is unavailable, the files an export writes and their names, and the status text
// of a finished export. The window and the agent tool's checks are app/build/export_body.h's;
// starting and running an export is app/build/export_job.h's.
//
// [SECTION] Formats
// [SECTION] What the loaded body offers
// [SECTION] Files and names
#include "app/build/export_choices.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "core/base/text.h"
#include "red4/error.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"

namespace tvl::app::build {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDrawnThroughPlainBodyText =
    "The game draws this body through the plain body's morphtarget (t0_000_pwa_base__full.morphtarget). Load the "
    "plain body to export it; the mod build rewrites its breast-size targets from this body.";
constexpr std::string_view kImportedWithoutMorphtargetText = "This imported body came without a .morphtarget.";
constexpr std::string_view kNoMorphtargetText =
    "This body has no morphtarget: of the game's bodies only female V's plain body is drawn through one.";
constexpr std::string_view kImportedNipplesText =
    "The nipple overlays are shaped for the game's player bodies only; an imported body keeps its own.";
constexpr std::string_view kNoNippleOverlayText = "Only V's player bodies have a nipple overlay.";

// The last component of a path given with either separator, without its extension.
std::string text_stem(std::string_view text) {
  // Both separators are brought to the slash first, because the path class does not split at a
  // backslash on every platform. For example, base\body\a.mesh gives "a". Only the last extension
  // is removed.
  std::string slashed(text);
  std::ranges::replace(slashed, '\\', '/');
  return fs::path(slashed).stem().string();
}

}  // namespace

// [SECTION] Formats

std::string_view export_format_name(ExportFormat format) { return format == ExportFormat::Glb ? "glb" : "mesh"; }

std::string_view export_format_label(ExportFormat format) {
  return format == ExportFormat::Glb ? "glTF (.glb)" : "Game mesh (.mesh)";
}

std::string_view export_format_hover(ExportFormat format) {
  return format == ExportFormat::Glb
             ? "For Blender and other 3D tools"
             : "The body as a game file, made by WolvenKit from the game's own: ready to pack into a mod";
}

std::optional<ExportFormat> export_format_from_extension(const fs::path& path) {
  // Lowercasing lets "Body.GLB" count as glb. The dot is part of the comparison, and a name that
  // is nothing but ".mesh" has no extension by the path class's rules, so it gives none.
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".mesh") return ExportFormat::Mesh;
  if (extension == ".glb") return ExportFormat::Glb;
  return std::nullopt;
}

// [SECTION] What the loaded body offers

bool base_body_row_matches_path(std::string_view depot_path, const red4::CompanionMesh& row) {
  // Only the row's side is normalised here; the caller must pass a path that already is, or equal
  // paths may compare as different.
  return red4::normalize_depot_path(red4::companion_body_depot_path(row)) == depot_path;
}

// Collects facts only; export_option_blockers turns them into texts. The window comes through here
// twice per frame, once directly and once through export_window_writes, so it should stay cheap.
std::optional<ExportBodyAvailability> export_body_availability(const App& app) {
  if (!app.shaping.loaded) return std::nullopt;
  const bodies::LoadedBody& loaded = *app.shaping.loaded;
  ExportBodyAvailability availability;
  if (!loaded.entry.imported) {
    // Normalised once, so the family lookup, the comparison with the base and the overlay search
    // all work on the same spelling.
    const std::string depot_path = red4::normalize_depot_path(loaded.entry.depot_path);
    if (const std::optional<red4::BodyVariants> family = red4::body_variants_of(depot_path)) {
      // The family's base has a morphtarget of its own, while its other members are drawn through
      // the base's. A body outside any family leaves both flags false.
      if (family->base == depot_path) {
        availability.own_morphtarget = true;
      } else {
        availability.drawn_through_plain_body = true;
      }
    }
    for (const red4::CompanionMesh* row : red4::companions_of_body(depot_path)) {
      // The row must be a nipple overlay and must also name this very body. The first match wins.
      if (row->kind == red4::CompanionKind::Nipple && base_body_row_matches_path(depot_path, *row)) {
        availability.nipple_overlay = std::string(row->file);
        break;
      }
    }
  } else {
    // For an imported body the file on disk decides. No overlay is set in this branch, so the
    // nipple option ends up blocked.
    availability.own_morphtarget = imported_morphtarget_file(app).has_value();
    availability.imported = true;
  }
  // The game folder and the WolvenKit CLI are both needed; one alone does not count as linked.
  availability.tools_linked = app.env.game.has_value() && app.env.wolvenkit_cli != nullptr;
  return availability;
}

std::optional<fs::path> imported_morphtarget_file(const App& app) {
  if (!app.shaping.loaded || !app.shaping.loaded->entry.imported) return std::nullopt;
  fs::path morphtarget = app.shaping.loaded->source.mesh;
  // The morphtarget is expected beside the mesh under the same name: a/body.mesh looks for
  // a/body.morphtarget.
  morphtarget.replace_extension("morphtarget");
  std::error_code error;
  // With the error code overload, an unreadable path gives false instead of throwing, and counts
  // as no morphtarget.
  if (!fs::is_regular_file(morphtarget, error)) return std::nullopt;
  return morphtarget;
}

ExportOptionBlockers export_option_blockers(const ExportBodyAvailability& availability) {
  // Empty when the tools are linked. Assigning it below therefore either blocks an option for want
  // of tools or leaves it free.
  const std::optional<std::string> needs_tools =
      availability.tools_linked ? std::nullopt : std::optional<std::string>(kNeedsToolsText);
  ExportOptionBlockers blockers;
  blockers.mesh = needs_tools;
  // This has to come before the imported case, since an imported body with a morphtarget beside it
  // has both flags set. The tools are named only where the body could offer the option; otherwise
  // the reason is the body itself, which linking the tools would not change.
  if (availability.own_morphtarget) {
    blockers.morphtarget = needs_tools;
  } else if (availability.drawn_through_plain_body) {
    blockers.morphtarget = std::string(kDrawnThroughPlainBodyText);
  } else if (availability.imported) {
    blockers.morphtarget = std::string(kImportedWithoutMorphtargetText);
  } else {
    blockers.morphtarget = std::string(kNoMorphtargetText);
  }
  if (availability.nipple_overlay) {
    blockers.nipples = needs_tools;
  } else if (availability.imported) {
    blockers.nipples = std::string(kImportedNipplesText);
  } else {
    blockers.nipples = std::string(kNoNippleOverlayText);
  }
  return blockers;
}

ExportChoices effective_export_choices(const ExportChoices& asked, const ExportOptionBlockers& blockers) {
  // Builds a new value and leaves the stored ticks alone. With glb, both options ticked and no
  // blockers, the result is glb without the morphtarget but with the nipple overlay.
  return {.format = asked.format,
          .include_morphtarget =
              asked.format == ExportFormat::Mesh && asked.include_morphtarget && !blockers.morphtarget,
          .include_nipples = asked.include_nipples && !blockers.nipples};
}

// [SECTION] Files and names

std::vector<fs::path> list_body_export_files(const fs::path& path, const ExportChoices& choices,
                                             const std::optional<std::string>& nipple_overlay) {
  // The body always comes first: describe_body_export takes the first entry as the main file and
  // the rest as its companions.
  std::vector<fs::path> files{path};
  if (choices.format == ExportFormat::Mesh && choices.include_morphtarget) {
    fs::path morphtarget = path;
    morphtarget.replace_extension("morphtarget");
    files.push_back(std::move(morphtarget));
  }
  if (choices.include_nipples && nipple_overlay) {
    // The overlay is named after its own game file, not after the name the user chose: out/my.glb
    // with an overlay a\nip.mesh adds out/nip.glb. The overlay's extension follows the chosen
    // format.
    std::string stem = text_stem(*nipple_overlay);
    if (stem.empty()) stem = "nipple";
    fs::path overlay = path;
    overlay.replace_filename(fmt::format("{}.{}", stem, export_format_name(choices.format)));
    files.push_back(std::move(overlay));
  }
  return files;
}

std::string default_export_file_name(const App& app, ExportFormat format) {
  std::string stem;
  if (app.shaping.loaded) stem = text_stem(app.shaping.loaded->source.depot_path);
  // Reached with no body loaded or with a depot path that has no file name, so the suggested name
  // is never just an extension.
  if (stem.empty()) stem = "body";
  return fmt::format("{}.{}", stem, export_format_name(format));
}

std::vector<std::string> export_window_writes(const App& app) {
  const std::optional<ExportBodyAvailability> availability = export_body_availability(app);
  if (!availability) return {};
  // The effective choices keep files out of the list whose option is disabled, even if its stored
  // tick is still set.
  const ExportChoices choices = effective_export_choices(app.build.export_choices, export_option_blockers(*availability));
  std::vector<std::string> names;
  // No path has been picked yet, so the default name stands in for it, and the body and
  // morphtarget names shown change if the user saves under another one.
  for (const fs::path& file : list_body_export_files(default_export_file_name(app, choices.format), choices,
                                                     availability->nipple_overlay))
    names.push_back(red4::display_path(file.filename()));
  return names;
}

std::string describe_body_export(const std::vector<fs::path>& files) {
  // Needed before front() below, which must not be called on an empty list.
  if (files.empty()) return "Nothing exported";
  std::string text = fmt::format("Exported body to {}", red4::display_path(files.front()));
  if (files.size() > 1) {
    std::vector<std::string> others;
    // Starts at 1 because the body is already named with its full path. The others share its
    // folder, so their file names are enough: "Exported body to out/a.mesh, with a.morphtarget and
    // nip.mesh".
    for (size_t i = 1; i < files.size(); ++i) others.push_back(red4::display_path(files[i].filename()));
    text += fmt::format(", with {}", fmt::join(others, " and "));
  }
  return text;
}

}  // namespace tvl::app::build
