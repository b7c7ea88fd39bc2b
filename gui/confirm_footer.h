// The footer of a form window: the confirming button (IMPORT, SAVE, ...) and CANCEL beside it,
// each with its hover text, and what they answered in the frame.
#pragma once

#include <cstdint>
#include <string_view>

namespace tvl::gui {

// What a form window's footer answered in a frame.
enum class ConfirmAnswer : uint8_t { None, Confirm, Cancel };

// Draws the footer 8 points below what stands above it: `confirm_label`, enabled while
// `ready`, with `confirm_hover`; then "CANCEL" with `cancel_hover`. A click on the disabled
// button answers nothing.
ConfirmAnswer confirm_footer(std::string_view confirm_label, bool ready, std::string_view confirm_hover,
                             std::string_view cancel_hover);

}  // namespace tvl::gui
