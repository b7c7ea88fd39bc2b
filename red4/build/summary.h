// What a finished build reports: the archive it wrote, what it reshaped and packed, and what it
// left out and why; and the one status-line text made of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvl::red4 {

// The result of a build that finished.
struct BuildSummary {
  std::filesystem::path target;                   // the installed archive, or the exported file
  std::vector<std::string> left_out;              // parts left out of the mod; each also went to the log
  std::vector<std::string> unchanged;             // meshes left out as the game's own, one note each (logged)
  std::vector<std::string> not_ticked;            // labels of edited bodies not ticked, in byte order
  std::optional<std::string> wardrobe_not_refit;  // why V groups' garments were not refit, joined with "; "
  std::optional<std::string> physics;             // the physics stage's notes, joined with "; "
  std::uint64_t bodies = 0;                       // bodies reshaped
  std::uint64_t cloth_garments = 0;               // refit garments given cloth
  std::uint64_t files = 0;                        // files the mod build packed
  bool exported = false;                          // saved to a file rather than deployed into the game

  bool operator==(const BuildSummary&) const = default;
};

// The status text of a summary and whether nothing was left out.
struct BuildSummaryText {
  std::string text;
  bool nothing_left_out = true;  // false: the status line shows the text as an error

  bool operator==(const BuildSummaryText&) const = default;
};

// "Deployed {target} (1 body, 3 files)" with the cloth, not-ticked, wardrobe and physics parts
// that apply, in that order, then "; {} unchanged, left out" with the number of unchanged
// meshes; with anything left out, their count and the first of them after it. Unchanged meshes
// alone keep the text a success.
BuildSummaryText describe_build_summary(const BuildSummary& summary);

}  // namespace tvl::red4
