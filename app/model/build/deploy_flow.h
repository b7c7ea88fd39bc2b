// The deploy flow's record: the stage it is at (idle, checking, asking about conflicts, asking to
// overwrite, building), the last accepted deploy check, who started the deploy under way and
// whether its archive is shown in the file manager when the build ends. The transitions over the
// App are app/build/deploy.h's.
#pragma once

#include <optional>
#include <variant>

#include "red4/mods/deploy_check_report.h"
#include "red4/pipeline/build.h"

namespace tvl::app::build {

// Nothing of a deploy is under way.
struct DeployIdle {};
// The deploy check runs on a worker.
struct DeployChecking {};
// "Before deploying" asks about the mods in the way: the request the check was made for (none:
// the check was the check alone) and its report.
struct ConflictPrompt {
  std::optional<red4::ArchiveTarget> request;
  std::optional<red4::DeployCheckReport> report;
};
// "Replace the mod?" asks before the build writes over the archive already at its destination.
struct OverwritePrompt {
  red4::ArchiveTarget destination;
};
// The build runs.
struct DeployBuilding {};

// Where the deploy flow is; a prompt shows while the stage is one of the two asking ones.
using DeployStage = std::variant<DeployIdle, DeployChecking, ConflictPrompt, OverwritePrompt, DeployBuilding>;

// The deploy flow.
struct DeployFlow {
  DeployStage stage;
  std::optional<red4::DeployCheckReport> last_check;  // the last accepted check; none before one
  bool started_by_agent = false;    // the deploy under way was started by an agent (never revealed)
  bool reveal_after_build = false;  // show the next deployed archive in the file manager

  // The "Before deploying" prompt while it asks; null otherwise.
  ConflictPrompt* conflict_prompt() { return std::get_if<ConflictPrompt>(&stage); }
  const ConflictPrompt* conflict_prompt() const { return std::get_if<ConflictPrompt>(&stage); }
  // The "Replace the mod?" prompt while it asks; null otherwise.
  OverwritePrompt* overwrite_prompt() { return std::get_if<OverwritePrompt>(&stage); }
  const OverwritePrompt* overwrite_prompt() const { return std::get_if<OverwritePrompt>(&stage); }
  // True while one of the two prompts asks.
  bool asking() const { return conflict_prompt() != nullptr || overwrite_prompt() != nullptr; }
};

}  // namespace tvl::app::build
