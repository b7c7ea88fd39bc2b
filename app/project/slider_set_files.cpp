// Slider-set import and export with the delta files a set names, and the Export submenu's
// rules. File copies run on the user-interface thread: sets and their deltas are small.
#include "app/project/slider_set_files.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/slider_sets.h"
#include "app/bodies/tools.h"
#include "app/project/commands.h"
#include "app/project/save.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/base/atomic_file.h"
#include "core/base/text.h"
#include "core/config/delta_file.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"

namespace tvl::app::project {

namespace {

namespace fs = std::filesystem;

const windows::FileFilter kImportFilter{"Slider configuration", {"corvs"}};
const windows::FileFilter kExportFilter{"Slider set", {"corvs"}};
constexpr std::string_view kSliderSetExtension = ".corvs";

// One delta file to move: where it is read and where it goes.
struct DeltaCopy {
  fs::path source;
  fs::path destination;
};

std::string io_text(const std::error_code& error) { return error.message(); }

// Every `file` of the set's delta operations, profile by profile, slider by slider, key by
// key, operation by operation; a file named twice appears twice.
std::vector<std::string> delta_file_names(const config::SliderConfig& set) {
  std::vector<std::string> names;
  for (const config::Profile& profile : set.profile)
    for (const config::Slider& slider : profile.slider)
      for (const config::Keyframe& key : slider.key)
        for (const config::Op& op : key.op)
          if (const auto* delta = std::get_if<config::Op::Delta>(&op.kind); delta && delta->file)
            names.push_back(*delta->file);
  return names;
}

// A name written in a set (`\` separators) joined onto `folder`, as the set's own delta files
// are found; empty for a name that would leave the folder (none in a loaded set).
fs::path relative_in_folder(const fs::path& folder, std::string_view name) {
  config::SliderConfig at;
  at.folder = folder;
  return config::slider_set_relative_path(at, name);
}

// Source and destination of every delta file of `set`, in the order the set names them.
std::vector<DeltaCopy> delta_copies(const config::SliderConfig& set, const fs::path& destination_folder) {
  std::vector<DeltaCopy> copies;
  for (const std::string& name : delta_file_names(set)) {
    DeltaCopy copy{config::slider_set_relative_path(set, name), relative_in_folder(destination_folder, name)};
    if (copy.source.empty() || copy.destination.empty()) continue;
    copies.push_back(std::move(copy));
  }
  return copies;
}

// Whether the two files hold the same bytes; the error of the first that cannot be read.
std::expected<bool, std::string> same_bytes(const fs::path& a, const fs::path& b, FileSizeLimit limit) {
  auto bytes_a = read_file_bytes(a, limit);
  if (!bytes_a) return std::unexpected(std::move(bytes_a.error().text));
  auto bytes_b = read_file_bytes(b, limit);
  if (!bytes_b) return std::unexpected(std::move(bytes_b.error().text));
  return *bytes_a == *bytes_b;
}

// True when both paths resolve and name the same file.
bool same_canonical_file(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  const fs::path canonical_a = fs::canonical(a, error_a);
  const fs::path canonical_b = fs::canonical(b, error_b);
  return !error_a && !error_b && canonical_a == canonical_b;
}

// Copies `source` over `destination` through a new temporary beside it ("body.corvs.tmp-…"):
// a link or a file planted at the destination is replaced, never written through, and a
// failed copy (a full disk) leaves the destination as it was. A source that is not a regular
// file or is larger than `limit` is refused unread.
std::expected<void, std::string> copy_over(const fs::path& source, const fs::path& destination, FileSizeLimit limit) {
  std::string extension = ascii_lower(destination.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  return copy_file_atomically(source, destination, extension.empty() ? "tmp" : extension + ".tmp", limit);
}

std::expected<void, std::string> create_parent_folders(const fs::path& file) {
  if (!file.has_parent_path()) return {};
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(io_text(error));
  return {};
}

// The set file's name in the destination folder: its own name, else "{stem}_{n}.corvs" from
// 2 up, the first that is free or holds the same bytes.
std::expected<fs::path, std::string> free_set_destination(const fs::path& source, const fs::path& folder,
                                                          const std::string& file_name) {
  std::string stem = file_name;
  if (stem.size() >= kSliderSetExtension.size() &&
      ascii_iequal(std::string_view(stem).substr(stem.size() - kSliderSetExtension.size()), kSliderSetExtension))
    stem.resize(stem.size() - kSliderSetExtension.size());
  fs::path candidate = folder / file_name;
  for (size_t counter = 2;; ++counter) {
    std::error_code error;
    const bool exists = fs::exists(candidate, error);
    if (error) return std::unexpected(io_text(error));
    if (!exists) return candidate;
    auto same = same_bytes(candidate, source, config::kSliderSetFileLimit);
    if (!same) return std::unexpected(std::move(same.error()));
    if (*same) return candidate;
    candidate = folder / fmt::format("{}_{}.corvs", stem, counter);
  }
}

// Puts back the body's earlier values for the sliders of the active profile: finite ones,
// clamped to each slider's range.
void restore_slider_values(App& app, const morph::SliderValues& earlier) {
  if (!bodies::active_profile(app)) return;
  bodies::apply_stored_values(app.shaping, earlier);
  bodies::refresh_preview_and_repaint(app);
}

// The first of `indices` whose set's file is `path`.
std::optional<size_t> find_set_file(std::span<const config::SliderConfig> sets, std::span<const size_t> indices,
                                    const fs::path& path) {
  for (const size_t index : indices)
    if (is_same_slider_set_file(sets, index, path)) return index;
  return std::nullopt;
}

// The profile names of a set joined by ", ".
std::string profile_names(const config::SliderConfig& set) {
  std::string names;
  for (const config::Profile& profile : set.profile) {
    if (!names.empty()) names += ", ";
    names += profile.name;
  }
  return names;
}

}  // namespace

// [SECTION] Copying a set with its delta files

std::expected<ImportedSliderSet, std::string> import_slider_set(const fs::path& source,
                                                                const fs::path& destination_folder) {
  auto loaded = config::load_slider_set(source);
  if (!loaded) return std::unexpected(config::fmt_config_error(loaded.error()));
  std::error_code error;
  fs::create_directories(destination_folder, error);
  if (error) return std::unexpected(io_text(error));

  // already in place
  const fs::path source_folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
  if (same_canonical_file(source_folder, destination_folder))
    return ImportedSliderSet{source, std::move(*loaded)};

  const fs::path file_name = source.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") return std::unexpected(std::string("not a file"));
  const std::string name_text = decode_utf8_lossy(file_name.string());

  // delta conflicts, before anything is copied
  const std::vector<DeltaCopy> deltas = delta_copies(*loaded, destination_folder);
  for (const DeltaCopy& delta : deltas) {
    const bool exists = fs::exists(delta.destination, error);
    if (error) return std::unexpected(io_text(error));
    if (!exists) continue;
    auto same = same_bytes(delta.destination, delta.source, config::kDeltaFileLimit);
    if (!same) return std::unexpected(std::move(same.error()));
    if (!*same)
      return std::unexpected(fmt::format("{} already exists for another slider set; rename the delta file",
                                         decode_utf8_lossy(delta.destination.string())));
  }

  // the set file, then the deltas not there yet
  auto destination = free_set_destination(source, destination_folder, name_text);
  if (!destination) return std::unexpected(std::move(destination.error()));
  if (auto copied = copy_over(source, *destination, config::kSliderSetFileLimit); !copied) return std::unexpected(std::move(copied.error()));
  for (const DeltaCopy& delta : deltas) {
    const bool exists = fs::exists(delta.destination, error);
    if (error) return std::unexpected(io_text(error));
    if (exists) continue;  // identical, as checked above, or the same file named twice
    if (auto made = create_parent_folders(delta.destination); !made) return std::unexpected(std::move(made.error()));
    if (auto copied = copy_over(delta.source, delta.destination, config::kDeltaFileLimit); !copied)
      return std::unexpected(std::move(copied.error()));
  }

  auto reloaded = config::load_slider_set(*destination);
  if (!reloaded) return std::unexpected(config::fmt_config_error(reloaded.error()));
  return ImportedSliderSet{std::move(*destination), std::move(*reloaded)};
}

std::expected<void, std::string> copy_slider_set_files(const config::SliderConfig& set, const fs::path& source,
                                                       const fs::path& destination) {
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(io_text(error));
  if (!same_canonical_file(source, destination)) {
    if (auto copied = copy_over(source, destination, config::kSliderSetFileLimit); !copied) return copied;
  }
  for (const DeltaCopy& delta : delta_copies(set, folder)) {
    if (same_canonical_file(delta.source, delta.destination)) continue;
    if (auto made = create_parent_folders(delta.destination); !made) return made;
    if (auto copied = copy_over(delta.source, delta.destination, config::kDeltaFileLimit); !copied) return copied;
  }
  return {};
}

bool is_same_slider_set_file(std::span<const config::SliderConfig> sets, size_t index, const fs::path& path) {
  if (index >= sets.size()) return false;
  std::error_code error_a, error_b;
  const fs::path canonical_a = fs::canonical(sets[index].path, error_a);
  const fs::path canonical_b = fs::canonical(path, error_b);
  if (!error_a && !error_b) return canonical_a == canonical_b;
  if (!error_a || !error_b) return false;
  // Both files gone: the same only when named alike, as a project's kept choice is matched.
  return bodies::same_slider_set_file(sets[index].path, path);
}

// [SECTION] Commands

Outcome import_slider_set_file(App& app, fs::path path) {
  const std::optional<settings::PerUserFolders> folders = settings::per_user_folders();
  if (!folders) return status_error("No user config folder to import into");
  auto imported = import_slider_set(path, folders->config / "configs");
  if (!imported) return status_error(fmt::format("Could not import sliders: {}", imported.error()));

  // reload, then find the loaded body's set again
  const std::optional<fs::path> earlier_set = bodies::selected_slider_set_path(app);
  const morph::SliderValues earlier_values = app.shaping.slider_values;
  bodies::load_slider_sets(app);
  const std::vector<size_t> fitting = bodies::slider_sets_for_body(app);

  if (const auto found = find_set_file(app.shaping.slider_sets, fitting, imported->path)) {
    Outcome outcome = status_info_owned(fmt::format("Imported sliders \"{}\"", imported->config.config.name));
    bodies::select_slider_set(app.shaping, found);
    return last_told(std::move(outcome), bodies::prepare_slider_set(app));
  }

  // Without an earlier set the selection is left alone; found at its old position nothing
  // changes. The import's message comes last, over a failed preparation's.
  if (earlier_set) {
    const std::optional<size_t> kept = find_set_file(app.shaping.slider_sets, fitting, *earlier_set);
    if (!kept) {
      bodies::select_slider_set(app.shaping, fitting.empty() ? std::nullopt : std::optional<size_t>(fitting.front()));
      bodies::prepare_slider_set(app);
    } else if (kept != app.shaping.selected_slider_set) {
      // Only list positions moved: the body keeps its set and, after preparing, its values.
      bodies::select_slider_set(app.shaping, kept);
      bodies::prepare_slider_set(app);
      restore_slider_values(app, earlier_values);
    }
  }
  return status_info_owned(
      fmt::format("Imported sliders \"{}\" for {}", imported->config.config.name, profile_names(imported->config)));
}

void import_sliders_dialog(App& app) {
  const auto chosen = windows::open_file_dialog({.title = "Import Sliders", .filters = {kImportFilter}});
  if (chosen) show_outcome(app, import_slider_set_file(app, *chosen));
}

std::string export_sliders_file_name(const App& app) {
  if (!app.shaping.selected_slider_set || *app.shaping.selected_slider_set >= app.shaping.slider_sets.size()) return "sliders.corvs";
  const fs::path name = app.shaping.slider_sets[*app.shaping.selected_slider_set].path.filename();
  if (name.empty() || name == "." || name == "..") return "sliders.corvs";
  return decode_utf8_lossy(name.string());
}

void export_sliders_dialog(App& app) {
  if (!app.shaping.selected_slider_set) return;
  const auto chosen = windows::save_file_dialog(
      {.title = "Export Sliders", .filters = {kExportFilter}, .file_name = export_sliders_file_name(app)},
      app.env.game_folder());
  if (!chosen) return;
  show_outcome(app, export_slider_set_to(app, ensure_extension(*chosen, "corvs")));
}

Outcome export_slider_set_to(App& app, fs::path target) {
  if (!app.shaping.selected_slider_set || *app.shaping.selected_slider_set >= app.shaping.slider_sets.size())
    return status_error("No slider set is selected");
  if (Outcome refused = refuse_save_target(app, target)) return refused;
  const config::SliderConfig& set = app.shaping.slider_sets[*app.shaping.selected_slider_set];
  const auto copied = copy_slider_set_files(set, set.path, target);
  if (!copied) return status_error(fmt::format("Could not export sliders: {}", copied.error()));
  return status_info_owned(
      fmt::format("Exported sliders \"{}\" to {}", set.config.name, decode_utf8_lossy(target.string())));
}

// [SECTION] File > Export

std::array<ExportMenuItem, 3> export_menu_items(const ExportMenuFacts& facts) {
  ExportMenuItem body{"Body...", facts.body_loaded && !facts.busy,
                      "The body as shown, as a game .mesh (with its morphtarget and nipple overlay if you like) or "
                      "a .glb",
                      {}};
  if (!body.enabled) body.disabled_text = facts.busy ? "Wait for the current task to finish" : "Load a body first";

  ExportMenuItem sliders{"Sliders...", facts.slider_set_selected,
                         "Save the selected slider set (.corvs) to share or back up", {}};
  if (!sliders.enabled) sliders.disabled_text = "Load a body to pick a slider set first";

  ExportMenuItem mod{"Mod...", false,
                     "Pack the mod (the bodies ticked in Manage Bodies, with their groups' wardrobes and physics) "
                     "into an .archive and choose where to save it, as Build > Export does",
                     {}};
  const bool ready = !facts.busy && facts.game_linked && facts.cli_linked && facts.body_loaded &&
                     facts.morph_compiled && facts.garments_listed;
  if (facts.garments_listing) {
    mod.disabled_text = "Waiting for the garments to be listed";
  } else if (facts.busy) {
    mod.disabled_text = "Wait for the current task to finish";
  } else if (!ready) {
    mod.disabled_text = "Needs the game folder, WolvenKit CLI, a body and a configuration";
  } else if (facts.included_groups == 0) {
    mod.disabled_text =
        "Nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks itself "
        "when you first move one of its sliders).";
  } else {
    mod.enabled = true;
  }
  return {body, sliders, mod};
}

}  // namespace tvl::app::project
