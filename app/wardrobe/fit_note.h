// The Fit section's note on which of female V's breast sizes the mod's garments fit, when that
// is not the size the preview shows.
#pragma once

#include <optional>
#include <string>

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// "Previewing the {}; the mod fits the {}." (the loaded body's size, then the live fit, each
// "default body", "small-breast body" or "big-breast body") when one of female V's bodies is
// loaded, the live refit switch is on and the live fit is another size; none otherwise.
std::optional<std::string> wardrobe_fit_note(const App& app);

}  // namespace tvl::app::wardrobe
