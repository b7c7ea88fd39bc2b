// Keeping imported bodies up to date after their import: Edit Body's save (rename, another
// replaced game body, another source file, a skin override) with its re-import worker, storing
// a record with the body list and the loaded body brought along, removal with the folders, and
// the per-body rows that Manage Bodies draws.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/model/bodies/edit_body.h"
#include "app/base/jobs.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "red4/game/install.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// The re-import's work folder is a staging folder of its process (".staging-<pid>-<n>"), so two
// re-imports never share it and the start-up sweep clears one that a kill left; the body's old
// folder waits beside it under a name of that body's own (body_import.h, reimport_old_folder).

// One row of Manage Bodies' body list.
struct BodyListRow {
  std::string label;
  std::string replaces;   // empty for a game body; the replaced body's label for an imported one
  bool imported = false;  // the entry has an import folder
  bool loaded = false;    // the entry is the loaded body's
  bool modified = false;
  bool included = false;  // ticked for builds

  bool operator==(const BodyListRow&) const = default;
};

// The folder operations the re-import's swap goes through; tests put in failing ones.
struct FolderOps {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)> rename =
      [](const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
        std::filesystem::rename(from, to, ec);
      };
};

// What the re-import worker gets, copied.
struct ReimportRequest {
  red4::GameInstall game;
  std::shared_ptr<const red4::WolvenKitRunner> runner;
  std::filesystem::path source;  // a .mesh or a mod archive
  settings::ImportedBody record;  // `depot_path` already the chosen replaced body
  bool keep_source = false;       // the source is the body's own stored mesh
  std::filesystem::path imported;  // the `imported` folder
};

// The imported_bodies record of the loaded body's import folder; none for a game body, no
// body, or no record.
const settings::ImportedBody* loaded_imported_body(const App& app);

// Body > Edit Body: a new form for the loaded imported body (an open one dropped).
void open_edit_body(App& app);

// Edit Body's save: consumes the form; stores a rename or skin change at once, or starts the
// re-import ("Updating {}..."); the outcome is the store's ("Updated {}") or the refusal, none
// when the re-import started.
Outcome start_body_update(App& app, EditBodyForm form);

// The re-import: the body imported into the work folder, then swapped with the record's root
// (the old folder kept until the new one is in place). The updated record or the error text.
std::expected<settings::ImportedBody, std::string> reimport_worker(const ReimportRequest& request,
                                                                   const JobSender& sender,
                                                                   const FolderOps& ops = {});

// Applies a re-import's result: "Could not update the body: {}", or "Updated {}" and the record
// stored with the body reloaded.
void apply_body_updated(App& app, std::expected<settings::ImportedBody, std::string> result);

// Applies a re-import's message: ends the busy state, then the result as above.
void apply_body_updated(App& app, job::BodyUpdated&& message);

// Stores the record (replacing the one of the same root), saves, rebuilds the body list, and
// for the loaded body reloads it (the reload's outcome) or takes the new entry in place with a
// new skin lookup.
Outcome store_imported_body(App& app, const settings::ImportedBody& record, bool reload);

// Removes the imported bodies at the given body-list indices (others skipped): records, kept
// edits and ticks, and their folders when they lie inside `imported`; unloads the loaded body
// when it goes and then loads the start body. Refused while a task is busy. Ends with
// "Removed {}" (or the start body's load), nothing when none was removed.
Outcome remove_imported_bodies(App& app, std::span<const size_t> indices);

// One row per body-list entry.
std::vector<BodyListRow> body_list_rows(const App& app);

}  // namespace tvl::app::bodies
