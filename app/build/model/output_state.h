// The build side's state records the App holds: the Export Body choices, the Build pane's slide
// and the deploy flow's two prompts.
#pragma once

#include <cstdint>
#include <optional>

#include "red4/mods/deploy_check_report.h"
#include "red4/pipeline/build.h"

namespace tvl::app::build {

// The file format of a body export, stored as one byte.
enum class ExportFormat : uint8_t { Mesh = 0, Glb = 1 };

// The three export choices as they travel together.
struct ExportChoices {
  ExportFormat format = ExportFormat::Mesh;
  bool include_morphtarget = true;  // meaningful for Mesh only
  bool include_nipples = true;
};

// The Build pane's slide: the target state, where the current slide began (0 hidden, 1 shown)
// and how far it has got (0 to 1).
struct BuildPaneState {
  bool open = false;
  float start = 0.0F;
  float progress = 0.0F;
};

// The "Before deploying" prompt's content: the request the check was made for and its report.
struct ConflictPrompt {
  std::optional<red4::ArchiveTarget> request;
  std::optional<red4::DeployCheckReport> report;
};

}  // namespace tvl::app::build
