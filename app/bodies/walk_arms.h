// V's arms joined to a loaded player body, so that the preview shows a whole body and the
// slider set shapes the arms with it.
#pragma once

#include "app/bodies/body.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies {

// The body with its arms joined: the parts become the joined list, the arms' first-LOD flags
// and (empty) texture-coordinate lists are appended, and the shared arms are kept in
// `walk_arms`. A body without arms comes back unchanged; a failure is logged ("arms for {}:
// {}", target tavrel::app::skin) and the body comes back alone. Never fails.
LoadedBody prepare_walk_arms(const red4::PipelineContext& ctx, LoadedBody body, const red4::StatusFn& status);

}  // namespace tvl::app::bodies
