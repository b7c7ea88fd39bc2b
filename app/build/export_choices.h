// What Export Body offers and writes: the formats, what the loaded body can offer an export and
// why an option is unavailable, the files an export writes and their names, and the status text
// of a finished export. The window and the agent tool's checks are app/build/export_body.h's;
// starting and running an export is app/build/export_job.h's.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/build/output_state.h"
#include "core/base/json.h"
#include "red4/bodies/companions.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// "Needs the game folder and WolvenKit CLI (File > Settings)": why a game mesh, the plain
// body's morphtarget or V's nipple overlay cannot be exported without the tools.
inline constexpr std::string_view kNeedsToolsText = "Needs the game folder and WolvenKit CLI (File > Settings)";

// What one export writes.
struct ExportBodyRequest {
  std::filesystem::path path;  // the body file
  ExportFormat format = ExportFormat::Mesh;
  bool include_morphtarget = false;  // meaningful for Mesh only
  bool include_nipples = false;
};

// What Export Body can offer for the loaded body.
struct ExportBodyAvailability {
  std::optional<std::string> nipple_overlay;  // the companion table's file of its nipple overlay
  bool imported = false;                      // an imported body
  bool own_morphtarget = false;               // carries a .morphtarget of its own
  bool drawn_through_plain_body = false;      // the game draws it through the plain body's morphtarget
  bool tools_linked = false;                  // a game folder and a WolvenKit CLI are both set

  bool operator==(const ExportBodyAvailability&) const = default;
};

// Why the options are unavailable; none where the option is available.
struct ExportOptionBlockers {
  std::optional<std::string> mesh;         // the .mesh format
  std::optional<std::string> morphtarget;  // the body's .morphtarget
  std::optional<std::string> nipples;      // V's nipple overlay

  bool operator==(const ExportOptionBlockers&) const = default;
};

// "mesh" or "glb": the format's name in arguments and extensions.
std::string_view export_format_name(ExportFormat format);
// "Game mesh (.mesh)" or "glTF (.glb)": the format's label in the window.
std::string_view export_format_label(ExportFormat format);
// The format's hover text in the window.
std::string_view export_format_hover(ExportFormat format);

// What the loaded body offers; none when no body is loaded.
std::optional<ExportBodyAvailability> export_body_availability(const App& app);
// The .morphtarget beside the loaded imported body's mesh file when that file exists; none for
// a game body or without a body.
std::optional<std::filesystem::path> imported_morphtarget_file(const App& app);
// The blockers of the three options for `availability`.
ExportOptionBlockers export_option_blockers(const ExportBodyAvailability& availability);
// The choices an export takes: the morphtarget only for Mesh, asked and unblocked; the
// overlay only asked and unblocked. The format is kept.
ExportChoices effective_export_choices(const ExportChoices& asked, const ExportOptionBlockers& blockers);

// The paths an export of `path` with the effective `choices` writes, in order: the body file,
// its .morphtarget (Mesh with the morphtarget), then the nipple overlay beside it (the overlay
// taken and `nipple_overlay` present), named after the overlay's stem ("nipple" without one).
std::vector<std::filesystem::path> list_body_export_files(const std::filesystem::path& path, const ExportChoices& choices,
                                                          const std::optional<std::string>& nipple_overlay);
// The loaded body's file stem ("body" without a body or a stem) with ".mesh" or ".glb".
std::string default_export_file_name(const App& app, ExportFormat format);
// The format named by the path's extension (ASCII case ignored); none for any other.
std::optional<ExportFormat> export_format_from_extension(const std::filesystem::path& path);
// Whether the row's body depot path, normalised, equals the normalised `depot_path` byte for byte.
bool base_body_row_matches_path(std::string_view depot_path, const red4::CompanionMesh& row);
// The file names (last components) an export from the window would write now: the default file
// name of the stored format, the effective choices and the body's overlay. Empty without a body.
std::vector<std::string> export_window_writes(const App& app);

// The status text of a finished export: "Exported body to {first}", with ", with {names}" for
// the others joined by " and "; "Nothing exported" for none.
std::string describe_body_export(const std::vector<std::filesystem::path>& files);

}  // namespace tvl::app::build
