// The App record's own functions: its creation, the body list and its keys.
#include "app/base/app.h"

#include <utility>

#include "app/model/agent/tool_row.h"
#include "core/base/text.h"
#include "gui/viewport.h"
#include "red4/game/mod_output.h"
#include "red4/shared_types.h"

namespace tvl::app {

// Sets up the App's two channels and its tool table, and answers small questions about its state.
// Both ends of a channel stay in the same App: the job ends in tasks, the tool request ends in
// agents. The functions that need the window host do nothing, or answer false, while there is
// none.
App::App() {
  auto [jobs_tx, jobs_rx] = make_channel<JobMessage>();
  tasks.job_sender = std::move(jobs_tx);
  tasks.job_receiver = std::move(jobs_rx);
  auto [tools_tx, tools_rx] = make_channel<mcp::ToolRequest>();
  agents.tool_sender = std::move(tools_tx);
  agents.tool_receiver = std::move(tools_rx);
  agents.tools = agent::tool_table();
}

namespace {

// A path as the Settings window's text field shows it.
std::string path_display_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.string()); }

}  // namespace

// An imported entry has a depot path as well, so the key is taken from its own path; an import
// that shares a game body's depot path still gets a different key.
std::string body_key(const BodyEntry& entry) {
  if (entry.imported) return path_display_text(*entry.imported);
  return entry.depot_path;
}

bool skin_texture_available(const App& app) { return app.shaping.loaded && app.shaping.loaded->skin.has_value(); }

std::chrono::steady_clock::time_point monotonic_now(const App& app) {
  using namespace std::chrono;
  // The clock gives seconds as a double: a reading of 1.5 becomes the instant 1.5 s after the
  // steady clock's epoch, with any fraction below one tick cut off.
  return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(app.env.clock())));
}

std::vector<BodyEntry> collect_body_entries(const std::vector<settings::ImportedBody>& imported,
                                            bool with_expansion) {
  std::vector<BodyEntry> entries;
  // An upper bound, since the expansion filter can only drop entries.
  entries.reserve(red4::GAME_BODIES.size() + imported.size());
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    if (!with_expansion && red4::is_ep1_depot_path(body.depot_path)) continue;
    // The empty third field marks a game body, which makes body_key use the depot path.
    entries.push_back({std::string(body.label), std::string(body.depot_path), std::nullopt});
  }
  for (const settings::ImportedBody& body : imported) {
    // The filter looks at the depot path, not at where the import is stored.
    if (!with_expansion && red4::is_ep1_depot_path(body.depot_path)) continue;
    entries.push_back({body.label, body.depot_path, body.root});
  }
  return entries;
}

void focus_main_window(App& app) {
  if (app.main_window.ctx) app.main_window.ctx->focus(gui::kRootViewport);
}

bool pointer_held(const App& app) { return app.main_window.ctx && app.main_window.ctx->pointer_held(); }

bool modal_prompt_open(const App& app) {
  return app.project.held_action || app.build.deploy.overwrite_prompt() || app.build.deploy.conflict_prompt() ||
         app.windows.about.has_value();
}

}  // namespace tvl::app
