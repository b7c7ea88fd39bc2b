// The Send Feedback window's form: the four fields of a report (kind, title, description,
// contact) and its Attachments (the app screenshot, up to five images, the log, system
// information). It edits the draft in place; ADD IMAGES... and REMOVE only record their action
// for the window to hand to the action handler after the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/feedback/actions.h"
#include "feedback/report.h"
#include "gui/geometry.h"

namespace tvl::app::feedback_window {

// Width of the screenshot's preview in the form, in points.
inline constexpr float kScreenshotCellWidth = 128.0f;
// Tint of the preview while the screenshot is left out of the report.
inline constexpr uint8_t kExcludedTint = 70;

// The preview's size for a screenshot of `width` × `height` pixels: 128 wide, the height
// keeping the aspect ratio (a width of 0 counts as 1).
gui::Vec2 screenshot_cell_size(uint32_t width, uint32_t height);
// "The main window as it was when this opened ({} x {}, {})": size and PNG bytes.
std::string screenshot_hover_text(const feedback::CapturedScreenshot& screenshot);
// The text beside the screenshot box when there is no preview to show: "Capturing..." while a
// capture is under way, "No screenshot: {}" after a failure, else none.
std::optional<std::string> screenshot_caption(const feedback::FeedbackForm& form);
// "{} of 5 images, PNG or JPEG up to 5 MB each".
std::string image_count_caption(size_t images);
// "no log found" without a log, else "the last {}, with your user name and keys removed".
std::string log_caption(const feedback::SharedBytes& log);
// The accessible name of an image's REMOVE: "Remove {}".
std::string remove_image_name(std::string_view image_name);

// Draws the form for one frame. `editable` false draws everything disabled (a send runs or
// waits for its screenshot). `screenshot_texture` is the screenshot preview's texture, none
// while it is not uploaded. A click on ADD IMAGES... or REMOVE overwrites `action`.
void show_feedback_form(feedback::FeedbackForm& form, bool editable, FeedbackAction& action,
                        std::optional<uint64_t> screenshot_texture);

}  // namespace tvl::app::feedback_window
