// Export Body on the user-interface side: the agent tool's argument checks and the Export Body
// window with its save dialog. What an export offers and writes is app/build/export_choices.h's;
// starting and running an export is app/build/export_job.h's.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build/export_choices.h"
#include "app/model/build/output_state.h"
#include "core/base/json.h"
#include "red4/bodies/companions.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// The export_body tool's checks of `arguments` (a JSON object) for `path`: the format and the
// two flags as given, or the first failing check's text.
std::expected<ExportChoices, std::string> parse_export_body_args(const App& app, const Json& arguments,
                                                                  const std::filesystem::path& path);

// What the window asks for on this frame.
enum class ExportBodyAction : uint8_t { Nothing, Export, Cancel };

// The window's rows; each edits the App's export choices or reports its click.
void export_format_choice(App& app);
void include_morphtarget_checkbox(App& app, const ExportOptionBlockers& blockers);
void include_nipples_checkbox(App& app, const ExportOptionBlockers& blockers);
ExportBodyAction export_body_actions(App& app, const ExportOptionBlockers& blockers);

// Draws the window's body top to bottom and returns its action (nothing without a body).
ExportBodyAction show_export_body_window(App& app);

// The Export action carried out: the "Export Body" save dialog with the format's one filter
// and the default name; a chosen path gets the format's extension and start_body_export runs
// with it and the three stored choices. A cancelled dialog changes nothing.
void export_from_window(App& app);


}  // namespace tvl::app::build
