// The skin texture of an imported body: the lookup that runs each time one is loaded or its
// record is stored again (files on disk decoded at once, the worker only when something must
// be searched or imported), and applying its outcome to the loaded body and the preview.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/model/bodies/imports.h"
#include "app/base/status.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::job {
struct SkinTextureLoaded;
}

namespace tvl::app::bodies {

// Log target of the imported bodies' lines.
inline constexpr std::string_view kImportsLogTarget = "tavrel::app::imports";

// The busy text of the skin worker.
inline constexpr std::string_view kFindSkinBusyText = "Finding the skin texture...";

// For the loaded imported body whose record is in the settings: applies the skin files on disk
// at once, or starts the worker ("Finding the skin texture...") when the game folder and the
// CLI are linked and no task is busy. Does nothing for a game body or without a record. The
// outcome: a skin file's error, or the worker's when it cannot start.
Outcome start_skin_texture_search(App& app);

// Applies an outcome for the imported body of `folder`: an error is logged and shown whatever
// body is loaded; the texture (or none) goes to the loaded body and the renderer only while
// that body is the one loaded. The error is the outcome.
Outcome apply_skin_texture_result(App& app, const std::filesystem::path& folder, SkinTextureOutcome outcome);

// Applies a skin texture lookup's message: ends the busy state, then apply_skin_texture_result
// with its outcome shown.
void apply_skin_texture_loaded(App& app, job::SkinTextureLoaded&& message);

}  // namespace tvl::app::bodies
