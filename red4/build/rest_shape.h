// The rest shape garments are refit from. Female V's small- and big-breast bodies are variants
// of her plain body with the same vertices, and garments are made for the plain body, so a
// garment fitted to a shaped small- or big-breast body starts from the plain body's positions
// and follows both the breast-size change and the slider edits. Every other body is its own
// rest shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/morph/submesh.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the rest-shape warnings.
inline constexpr std::string_view kRestShapeLogTarget = "tavrel::app::build";

// Which of female V's three bodies a depot path names.
enum class FeminineBody : std::uint8_t { Plain, SmallBreasts, BigBreasts };

// The body of female V's breast-size family that `depot_path` (any letter case or separator
// form) names; none for every other body.
std::optional<FeminineBody> feminine_body_of(std::string_view depot_path);

// The plain body's rest shape for female V's small- or big-breast body: `submeshes` (the body's
// own, then joined arm submeshes from `own_submeshes` on) with the plain body's positions in the
// body's own submeshes and the arm submeshes as given (the three bodies share one arms set).
// Nothing, running no CLI step, for every other body; nothing with a warning when the plain body
// cannot be exported or read or its submeshes or vertex counts differ from the body's own.
std::optional<std::vector<morph::Submesh>> plain_rest_shape_of(const PipelineContext& ctx, std::string_view depot_path,
                                                              const std::vector<morph::Submesh>& submeshes,
                                                              std::size_t own_submeshes, const StatusFn& status);

// plain_rest_shape_of, falling back to `submeshes` unchanged; never fails.
std::vector<morph::Submesh> plain_body_rest_shape(const PipelineContext& ctx, std::string_view depot_path,
                                                  const std::vector<morph::Submesh>& submeshes,
                                                  std::size_t own_submeshes, const StatusFn& status);

}  // namespace tvl::red4
