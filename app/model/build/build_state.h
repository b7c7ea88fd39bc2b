// The build's record on the App: the output choices the Build pane sets, the Unique V rig
// framework found, the pane's slide, the banner over the preview, the deploy flow, Export Body's
// choices, the garment showcase of a running build and the last result the pane shows.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/model/build/deploy_flow.h"
#include "app/model/build/output_state.h"
#include "app/model/project/fingerprint.h"
#include "app/model/wardrobe/showcase.h"
#include "red4/mods/unique_v.h"
#include "red4/shared_types.h"

namespace tvl::app::build {

// The banner over the preview while a build runs and as it fades out after.
struct BannerState {
  std::chrono::steady_clock::time_point started;               // when the build started
  std::optional<std::chrono::steady_clock::time_point> ended;  // when its result arrived; none while it runs
  bool exporting = false;  // the build exports an archive to a chosen file instead of deploying

  bool operator==(const BannerState&) const = default;
};

// The last result of a build, a deploy (its check and the answers to its prompts) or an
// export: the line the Build pane shows, whatever else the status line says since.
struct BuildResult {
  bool failed = false;
  std::string text;

  bool operator==(const BuildResult&) const = default;
};

// The build, deploy and export state.
struct BuildState {
  // The output choices.
  std::string mod_name = "corvane-mod";
  red4::ModLayout mod_layout = red4::ModLayout::Archive;
  OutputTab output_tab = OutputTab::Deploy;
  bool unique_v_rig = true;  // build V's physics from the Unique V rig framework's files
  // The Unique V rig framework found in the game folder; none without a game folder.
  std::optional<red4::UniqueVFramework> unique_v_framework;

  BuildPaneState pane;                  // the Build pane's slide; closed at start
  std::optional<BannerState> banner;    // the running (or fading) build's banner
  DeployFlow deploy;                    // the deploy flow
  ExportChoices export_choices;         // Export Body's choices; they last while the program runs
  std::optional<wardrobe::ShowcaseState> showcase;  // a build's garment showcase while it runs
  std::optional<BuildResult> last_result;  // none before the first result of this run
  bool body_export_running = false;        // Export Body's worker writes the files
};

}  // namespace tvl::app::build
