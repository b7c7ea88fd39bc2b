// The body windows' actions.
#include "app/bodies/body_windows.h"

#include <string>
#include <utility>

#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/imported_bodies.h"
#include "app/base/status_row.h"
#include "core/base/text.h"

namespace tvl::app::bodies {

// Carries out what the three body windows ask for. Each window's state is an optional in the App,
// and the window counts as open while the optional holds a value. Manage Bodies' request is
// exchanged for Nothing before the open check, so it runs at most once and is dropped if the
// window has gone. Import and save move their state out, which closes the window before the work
// starts.
void answer_manage_bodies(App& app) {
  const ManageBodiesAction action = std::exchange(app.body_list.window_answers.manage, manage_bodies_action::Nothing{});
  if (!app.windows.manage_bodies) return;
  apply_manage_bodies_action(app, *app.windows.manage_bodies, action);
}

std::expected<void, std::string> import_ticked_bodies(App& app) {
  if (!app.windows.import_body) return std::unexpected(std::string("the Import Body window is not open"));
  // Checked before the state is taken, so a refusal leaves the ticks and typed names as they were.
  if (!import_rows_ready(*app.windows.import_body))
    return std::unexpected(std::string("tick at least one body, and give each a name"));
  start_body_import(app, *std::exchange(app.windows.import_body, std::nullopt));
  return {};
}

std::expected<void, std::string> save_edited_body(App& app) {
  if (!app.windows.edit_body) return std::unexpected(std::string("the Edit Body window is not open"));
  EditBodyForm form = *std::exchange(app.windows.edit_body, std::nullopt);
  if (trim_white_space(form.name).empty()) {
    // The form was already moved out, so without this the window would close and the user's other
    // edits would be lost.
    app.windows.edit_body = std::move(form);
    return std::unexpected(std::string("the name cannot be empty"));
  }
  show_outcome(app, start_body_update(app, std::move(form)));
  return {};
}

}  // namespace tvl::app::bodies
