// The report context: what a feedback report carries that the program gathers itself, the
// system information object, the operating system's version text and the redacted log tail,
// stored in the form's `system`, `windows` and `log`. The redaction inputs are gathered anew at
// every refresh, handed to the log reader and dropped.
//
// On Linux the "Windows" version text names the operating system from /etc/os-release and the
// kernel release; user names come from USERNAME, else USER or LOGNAME, the profile folder from
// USERPROFILE, else HOME, and the PC name from COMPUTERNAME, else the host name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/report.h"
#include "core/base/json.h"
#include "feedback/log_tail.h"

namespace tvl::feedback {

// What the context reads of the application state (the App fills it on the UI thread).
struct ReportContextSource {
  std::optional<std::string> gpu;               // the OpenGL renderer text; none without a context
  float ui_scale = 1.0f;                        // the setting, already held within 0.75..2.0
  bool game_found = false;                      // a game folder is linked
  std::optional<bool> phantom_liberty;          // none before the first frame
  bool wolvenkit_found = false;                 // a WolvenKit CLI is located
  std::optional<std::string> wolvenkit_version; // wolvenkit_cli_version of that CLI
  std::optional<std::string> body_label;        // the loaded body's label; none when nothing is loaded
  bool body_is_imported = false;                // the loaded body has an import folder
  std::optional<std::string> mcp_token;         // the agents' token setting, a secret to scrub
  std::filesystem::path log_folder;             // log_dir()
};

// The environment the redaction inputs are made from; read_redaction_environment fills it.
struct RedactionEnvironment {
  std::optional<std::string> user_name;               // USERNAME, else USER, else LOGNAME (raw bytes)
  std::optional<std::filesystem::path> profile_path;  // USERPROFILE, else HOME
  std::optional<std::string> pc_name;                 // COMPUTERNAME, else the host name (raw bytes)
};

// The feedback endpoint's access key, a build setting (CORVANE_FEEDBACK_TOKEN); empty when the
// build has none, and then reports cannot be sent. Never logged or shown.
std::string_view feedback_access_token();

// The system information object: arch, gpu, ui_scale, game_found, phantom_liberty,
// wolvenkit_found, wolvenkit_version, body, in this order.
Json system_info_json(const ReportContextSource& source);

// Reads the environment variables (and the host name) behind the redaction inputs.
RedactionEnvironment read_redaction_environment();

// The redaction inputs of an environment: at most two user names (the user name and the
// profile folder's last component, each kept from 2 bytes after trimming, sorted by bytes,
// ASCII-case duplicates dropped), the PC name (from 2 bytes after trimming) and the secrets kept
// from 6 bytes after trimming, in order. Names and secrets are kept untrimmed.
RedactionInputs redaction_inputs_from(std::vector<std::string> secrets, const RedactionEnvironment& environment);

// redaction_inputs_from with the process's environment.
RedactionInputs gather_redaction_inputs(std::vector<std::string> secrets);

// The secrets scrubbed from a report's log: the agents' token when set, then the access key
// when the build has one.
std::vector<std::string> report_secrets(const std::optional<std::string>& mcp_token);

// The OS version text of this machine, probed once per run (later calls return the first
// result).
std::optional<std::string> query_windows_version();

// The OS version text made of an os-release file's content and a kernel release: PRETTY_NAME,
// else NAME and VERSION, else "Linux", then " (kernel {})" when the release is known.
std::string os_version_text(std::string_view os_release, std::string_view kernel_release);

// Gathers the context and stores it in the form, replacing `system`, `windows` and `log` (an
// unreadable log leaves none). Without a form everything gathered is dropped.
void refresh_report_context(FeedbackForm* form, const ReportContextSource& source);

}  // namespace tvl::feedback
