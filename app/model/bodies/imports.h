// The outcome of an imported body's skin texture lookup, as its worker sends it back.
#pragma once

#include <string>
#include <variant>

#include "app/render/renderer.h"

namespace tvl::app::bodies {

namespace skin_outcome {
// The search found that the body has no skin texture.
struct NoTexture {};
// The search or the decoding failed: the full text of why.
struct Failed {
  std::string error;
};
}  // namespace skin_outcome

// What a skin texture lookup gives: the decoded texture, none, or an error.
using SkinTextureOutcome = std::variant<preview::SkinImage, skin_outcome::NoTexture, skin_outcome::Failed>;

}  // namespace tvl::app::bodies
