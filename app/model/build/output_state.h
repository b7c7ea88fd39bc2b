// The build side's small records: the Export Body choices and the Build pane's slide.
#pragma once

#include <cstdint>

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

}  // namespace tvl::app::build
