// Garment mods imported from mod archives: the requests the wardrobe views return after
// drawing, the start of an import, the worker that extracts and exports each archive's
// garments into a folder of its own, what the application does with the results, and the
// removal of imported mods with their folders.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/jobs.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/game/install.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::wardrobe {

// The folder of the imported garment mods inside the data folder.
inline constexpr std::string_view kGarmentsFolderName = "imported_garments";
// Work folders of a re-import inside the garments folder: the new extraction, and the old
// folder while the new one moves into its place. A leading "." keeps them apart from every
// mod folder (sanitized mod names never start with one).
inline constexpr std::string_view kReimportFolderName = ".reimport";
inline constexpr std::string_view kOldFolderName = ".old";

// The busy text of the import worker.
inline constexpr std::string_view kImportGarmentsBusyText = "Importing garments...";

// The data folder's `imported_garments` folder.
std::filesystem::path garments_folder();

// One archive to import: its settings entry, and whether that entry is already stored (a
// re-import, which extracts into the work folder and replaces `root` only on success).
struct GarmentImport {
  settings::ImportedGarments entry;
  bool reuses_entry = false;

  bool operator==(const GarmentImport&) const = default;
};

// What the import worker receives, all copies.
struct GarmentImportJob {
  red4::GameInstall game;
  std::vector<GarmentImport> imports;  // in the order of the chosen paths
  std::shared_ptr<const red4::WolvenKitRunner> cli;
  std::filesystem::path garments_folder;
};

// Applies what a wardrobe view or an agent tool asked for: a refit of the preview, opening
// Manage Wardrobe, the import dialog (queued "open files" answer first) or a removal.
void apply_wardrobe_action(App& app, const WardrobeAction& action);

// The import of these archives, one per path in order: an archive already imported keeps its
// entry, a new one gets its mod name (renamed on a clash) and a fresh folder created here.
// Nothing without the game folder and the CLI.
std::vector<GarmentImport> plan_garment_imports(const App& app, std::span<const std::filesystem::path> paths);

// Plans the imports and starts the worker ("Importing garments..."). Nothing without the game
// folder and the CLI; checks no busy state itself; an empty list still starts the worker.
void start_garment_import(App& app, std::span<const std::filesystem::path> paths);

// Imports one archive: a new entry straight into its `root`; a re-import into the work folder,
// which replaces `root` only when the listing succeeded. The error's full text.
std::expected<std::vector<red4::GarmentFile>, std::string> import_mod_garments(const red4::PipelineContext& ctx,
                                                                               const GarmentImport& import,
                                                                               const std::filesystem::path& garments_folder,
                                                                               const red4::StatusFn& status);

// The worker: "Importing garments from {}..." and the listing's progress per archive, every
// archive in order (a failure does not stop the later ones); one result per archive.
job::GarmentsImported import_garments_worker(const GarmentImportJob& job, const JobSender& sender);

// The results of a worker that ended by an exception: every archive failed with `error_text`.
job::GarmentsImported failed_garment_import(std::span<const GarmentImport> imports, std::string_view error_text);

// Applies an import's results (busy already cleared by the pump): failures logged, successful
// mods merged into the list and stored, the settings saved, the status, a preview refit.
void apply_garments_imported(App& app, std::vector<job::GarmentsImported::Entry> results);

// Applies a garment import's message: ends the import's busy state and flag, then the results
// as above.
void apply_garments_imported(App& app, job::GarmentsImported&& message);

// Removes the imported mods of these names: their folders (only strictly inside the garments
// folder), settings entries and listed garments; "Removed {}". While a task is busy nothing
// changes and the outcome says to wait.
Outcome remove_imported_garment_mods(App& app, std::span<const std::string> names);

}  // namespace tvl::app::wardrobe
