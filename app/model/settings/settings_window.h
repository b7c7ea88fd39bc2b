// The Settings window's records: the path rows' texts and verdicts, which outlast the window,
// and the state of one opening (its tab, the measured cache size, the UI scale drag), which the
// window's close drops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tvl::app {

// The Settings window's verdict on the game folder or the WolvenKit CLI path.
struct PathCheck {
  enum class State : uint8_t { Unchecked, Valid, Problem };
  State state = State::Unchecked;
  std::string problem;  // the problem text when state is Problem

  static PathCheck unchecked() { return {}; }
  static PathCheck valid() { return {State::Valid, {}}; }
  static PathCheck refused(std::string text) { return {State::Problem, std::move(text)}; }
  bool operator==(const PathCheck&) const = default;
};

// The tab the Settings window shows.
enum class SettingsTab : uint8_t { General = 0, Display = 1, Advanced = 2 };

}  // namespace tvl::app

namespace tvl::app::settings {

// What the Settings window's rows hold between its openings (the App's `settings_form`).
struct SettingsForm {
  std::string game_dir_text;       // the game folder as the window's field shows it
  std::string wolvenkit_cli_text;  // the CLI's executable path as shown
  PathCheck game_dir_check;
  PathCheck wolvenkit_cli_check;
  // The garment colour changed and is saved once no pointer button is held any more.
  bool garment_color_unsaved = false;
};

// The Settings window while it is open (the App's `windows.settings`): a new opening starts on
// General and measures the data folder again.
struct SettingsWindow {
  SettingsTab tab = SettingsTab::General;
  std::optional<uint64_t> cache_size;  // the data folder's size in bytes, as last measured
  // The UI scale slider's per cent while its handle is dragged; the scale applies at the end.
  std::optional<int> ui_scale_dragged;
};

}  // namespace tvl::app::settings
