// The prompt or task window that waits for the user's answer, described for agents: its kind,
// the answers an agent may give, the buttons that stay the user's, and what it is about. The
// state snapshot shows it under `dialog`; answering a dialog describes it afresh to learn
// what is open. It only reads the App.
#pragma once

#include "core/base/json.h"

namespace tvl::app {

struct App;

// The first open one of, in this order: the unsaved-changes prompt, "Replace the mod?",
// "Before deploying", About or the updates window, Send Feedback (open with a form), Import
// Body, Edit Body; null when none is. An object {"kind", ...} with each kind's keys in their
// fixed order:
//   unsaved   answers, before, project          overwrite  answers, archive
//   conflict  answers, user_only, problems      help       which, answers (+ user_only, updates)
//   feedback  answers, note, feedback           import     answers, source, bodies
//   edit      answers, name, path, replaces, skin
Json describe_open_dialog(const App& app);

}  // namespace tvl::app
