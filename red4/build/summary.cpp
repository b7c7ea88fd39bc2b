/*
 * Builds the single status line for a finished build and decides whether it counts as a success. A
 * head with the target and the body and file counts is followed by the optional parts that apply,
 * each bringing its own leading "; ". The success flag depends on left_out alone.
 */
#include "red4/build/summary.h"

#include <fmt/format.h>

#include "red4/error.h"

namespace tvl::red4 {

namespace {

// "physics only, no body reshaped", "1 body" or "{} bodies".
std::string bodies_part(std::uint64_t bodies) {
  if (bodies == 0) return "physics only, no body reshaped";
  if (bodies == 1) return "1 body";
  return fmt::format("{} bodies", bodies);
}

}  // namespace

BuildSummaryText describe_build_summary(const BuildSummary& summary) {
  std::string text = fmt::format("{} {} ({}, {} {})", summary.exported ? "Exported" : "Deployed",
                                 display_path(summary.target), bodies_part(summary.bodies), summary.files,
                                 summary.files == 1 ? "file" : "files");
  if (summary.cloth_garments != 0) text += fmt::format("; cloth on {} garments", summary.cloth_garments);
  if (!summary.not_ticked.empty()) text += fmt::format("; not ticked, left out: {}", fmt::join(summary.not_ticked, ", "));
  if (summary.wardrobe_not_refit) text += fmt::format("; wardrobe not refit: {}", *summary.wardrobe_not_refit);
  if (summary.physics) text += fmt::format("; physics: {}", *summary.physics);
  if (!summary.unchanged.empty()) text += fmt::format("; {} unchanged, left out", summary.unchanged.size());
  if (summary.left_out.empty()) return {std::move(text), true};
  // The early return above guarantees that front() has an element. With left_out holding "a" and
  // "b" the line ends in "; 2 left out (see the log), first: a".
  return {fmt::format("{}; {} left out (see the log), first: {}", text, summary.left_out.size(), summary.left_out.front()),
          false};
}

}  // namespace tvl::red4
