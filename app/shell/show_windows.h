// The secondary windows and the modal prompts, drawn top to bottom in the order the frame shows
// them: each open window with its content, its close and its answer, and each prompt whose
// slot is filled.
#pragma once

namespace tvl::app {

struct App;

// Draws, in this order: Settings, Export Body, Import Body, Edit Body, Manage Bodies, Manage
// Wardrobe; then "Unsaved changes", "Replace the mod?" and "Before deploying"; then Check for
// Updates, About and Send Feedback. A window's close runs after its content and its answer
// after its close (so an answer may take the window's state); after Manage Wardrobe's place the
// garment rows only it records are emptied while it is closed, and an update check or
// download asks for the next frame within 150 ms. Nothing is drawn without a window host.
// The frame calls it after the main window's panels.
void show_windows(App& app);

}  // namespace tvl::app
