// The Export Body job: starting one export from the App (its refusals, a plain glTF written at
// once), the worker that writes the game mesh, its morphtarget and the nipple overlay, and its
// result on the user-interface thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/build/output_state.h"
#include "app/base/jobs.h"
#include "app/base/status.h"
#include "app/base/tasks.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/companions.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/game/install.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// The busy text of an export on its worker.
inline constexpr std::string_view kExportingBodyText = "Exporting body...";

// What the worker needs to fit V's nipple overlay to the exported body.
struct NippleOverlayJob {
  red4::GlbMesh body_glb;                           // the loaded body's glTF, game positions
  red4::MorphedPositions positions;                 // its shaped positions per submesh, arms joined
  std::shared_ptr<const red4::ShapedArms> arms;     // its joined arms; null without
  const red4::CompanionMesh* row = nullptr;         // its Nipple row of the fixed companion table
  red4::NippleEffects effects;                      // under the selected profile and the live values
};

// Everything one export's worker reads, copied out of the App.
struct BodyExportJob {
  JobSender sender;
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> wolvenkit;
  red4::BuildMesh body;                              // the shaped body; its glb always holds bytes
  std::optional<red4::BodyVariants> variants;        // the breast-size family for the morphtarget's targets
  std::vector<red4::BuildBody> bodies;               // the ticked, edited bodies of that family
  std::optional<NippleOverlayJob> overlay;           // present when the overlay is taken
  std::filesystem::path path;                        // the chosen body file
  std::vector<std::filesystem::path> files;          // what the export writes, in order
  ExportFormat format = ExportFormat::Mesh;
  bool include_morphtarget = false;                  // the effective choice
};

// Shaped positions of the family's edited bodies by normalised depot path.
using VariantPositions = std::map<std::string, red4::MorphedPositions>;

// Starts an export of the loaded body to `path` with the `asked` choices (the blockers are
// applied again) and returns its outcome. A refusal or a failed immediate write ends with "Body
// export failed: {}", a thread that could not start with start_task's error; a plain glTF is
// written at once and ends with the info naming it; every other export runs on a worker under the
// busy text "Exporting body..." and says nothing yet.
Outcome start_body_export(App& app, const std::filesystem::path& path, const ExportChoices& asked);
// start_body_export with the worker started by `spawner` (tests put in one that cannot start).
Outcome start_body_export_with(App& app, const std::filesystem::path& path, const ExportChoices& asked,
                               const WorkerSpawner& spawner);

// The worker's body: writes every file of the job and returns its BodyExported message.
JobMessage run_body_export(BodyExportJob job);

// One breast-size target of the morphtarget: the variant's name with the shaped positions the
// map holds for its path, else the game's own variant mesh at rest.
red4::BuildResult<std::pair<std::string, red4::MorphedPositions>> variant_target_shape(
    const red4::BodyVariant& variant, const VariantPositions& positions, const red4::PipelineContext& ctx,
    const red4::StatusFn& status);

// Fits the overlay to the shaped body and writes it at `overlay_path` in `format`; an overlay
// that nothing moves is the game's own file, copied.
red4::BuildResult<void> export_nipple_overlay(const NippleOverlayJob& overlay, const red4::PipelineContext& ctx,
                                              ExportFormat format, const std::filesystem::path& overlay_path,
                                              const red4::StatusFn& status);

// Applies a BodyExported message: busy ends; the written files become the info status that
// describes them, an error the error status "Body export failed: {}" with its causes.
void apply_body_exported(App& app, job::BodyExported&& message);

}  // namespace tvl::app::build
