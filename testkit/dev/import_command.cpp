// corvane-dev import scan: what the Import Body window would show for a body mesh or a mod
// archive, for looking at real mods. Names come from the mod's files, so they are printed with
// their control characters escaped.
#include <cstdio>

#include <fmt/format.h>

#include "app/model/bodies/import_scan.h"
#include "red4/shared_types.h"
#include "testkit/dev/dev_command.h"
#include "testkit/dev/terminal_text.h"

namespace tvl::dev {
namespace {

int run_import_scan(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev import scan FILE\n");
    return 2;
  }
  const app::bodies::ImportDialogState state = app::bodies::scan_import_source(args[0]);
  if (state.error) {
    std::fputs(fmt::format("error: {}\n", terminal_lines(*state.error)).c_str(), stdout);
    return 1;
  }
  if (state.candidates.empty()) std::printf("no body that replaces a known game body\n");
  for (const app::bodies::ImportCandidate& candidate : state.candidates) {
    const bool mesh = candidate.source_kind == app::bodies::SourceKind::LooseMesh;
    std::fputs(fmt::format("{}\t{} {} ({})\tname {}\tmorphtarget {}\t{}\t{}\n", mesh ? "mesh" : "archive",
                           candidate.replaces_known ? "replaces" : "guessed", candidate.replaces,
                           red4::GAME_BODIES[candidate.replaces].label, terminal_text(candidate.name),
                           candidate.has_morphtarget ? "yes" : "no", candidate.ticked ? "ticked" : "unticked",
                           terminal_text(app::bodies::candidate_source_text(candidate)))
                   .c_str(),
               stdout);
  }
  return 0;
}

const DevCommand kImportScan({"import", "scan"}, "FILE",
                             "print the bodies a body mesh or mod archive would import (kind, replaced row, name, "
                             "morphtarget, tick)",
                             run_import_scan);

}  // namespace
}  // namespace tvl::dev
