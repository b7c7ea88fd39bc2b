// Feedback reports: the draft behind the Send Feedback window (`FeedbackForm`) and the
// self-contained report made from it whenever it is sent, saved, previewed or shown
// (`FeedbackReport`), with the limits a report must keep before it leaves the program.
//
// Pictures and the log tail are held in shared immutable buffers, so building a report (every
// frame while the preview shows) copies no picture or log bytes.
//
// [SECTION] Records
// [SECTION] Operations
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "feedback/request.h"
#include "feedback/screenshot_png.h"

namespace tvl::feedback {

// Log target of the feedback window logic.
inline constexpr std::string_view kFeedbackAppLogTarget = "tavrel::app::feedback";

// Bytes shared read-only between the form, the reports made from it and their workers.
using SharedBytes = std::shared_ptr<const std::string>;

// Limits of a report; every bound is inclusive.
inline constexpr size_t kTitleMaxChars = 120;
inline constexpr size_t kDescriptionMaxChars = 20000;
inline constexpr size_t kContactMaxChars = 200;
inline constexpr size_t kMaxImages = 5;
inline constexpr uint64_t kMaxPictureBytes = 5'242'880;
inline constexpr uint64_t kMaxLogBytes = 1'048'576;
inline constexpr uint64_t kMaxReportBytes = 20'971'520;

// [SECTION] Records

enum class FeedbackKind { Bug, Idea, Other };

// "bug", "idea", "other": what the request, report.md and the snapshot carry.
std::string_view feedback_kind_text(FeedbackKind kind);
// "Bug", "Idea", "Other": the labels shown to the user.
std::string_view feedback_kind_label(FeedbackKind kind);

// One attached picture.
struct FeedbackImage {
  std::string name;   // last path component (UTF-8, lossy), "image" without one; "screenshot.png" in a report
  SharedBytes bytes;  // the whole file; never null
  bool is_jpeg = false;
};

// The encoded screenshot of the main window held by the form.
struct CapturedScreenshot {
  std::shared_ptr<const RgbaImage> preview;  // the thumbnail's pixels; the window makes its texture
  SharedBytes png;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where sending stands: editing, sending (bytes done of total), sent (the receipt) or failed
// (the error). "Waiting for the screenshot" is editing with the form's send_when_ready set.
struct FeedbackEditing {};
struct FeedbackSending {
  uint64_t done = 0;
  uint64_t total = 0;
};
using FeedbackSendState = std::variant<FeedbackEditing, FeedbackSending, SentReport, FeedbackSendError>;

// The draft behind the Send Feedback window. Only `cancel_flag` is shared with a worker.
struct FeedbackForm {
  // Tells this draft from every other of the process: a send's progress and outcome carry the
  // serial of the form that started it and are applied only to that form. 0 for a form not
  // made by new_feedback_form.
  uint64_t serial = 0;
  FeedbackKind kind = FeedbackKind::Bug;
  std::string title;        // as typed
  std::string description;  // as typed
  std::string contact;      // as typed; may stay empty
  bool include_screenshot = true;
  bool include_log = true;
  bool include_system = true;  // the system information and the OS version
  std::vector<FeedbackImage> images;
  std::optional<CapturedScreenshot> screenshot;  // the last screenshot that arrived
  std::optional<std::chrono::steady_clock::time_point> screenshot_requested_at;  // capture not answered yet
  std::optional<std::string> screenshot_error;   // why the last capture failed
  SharedBytes log;                                // the redacted log tail of the report context; null = none
  std::optional<std::string> windows;             // the OS version text of the report context
  Json system;                                    // the system information object; null before gathered
  FeedbackSendState state;                        // FeedbackEditing at first
  bool send_when_ready = false;
  std::shared_ptr<net::CancelFlag> cancel_flag;  // set to stop a send
  std::optional<std::string> note;                // the last problem, refusal or save error
  std::optional<std::filesystem::path> saved_to;  // where SAVE REPORT last wrote
  uint8_t whats_sent_scroll_frames = 0;           // frames the What's sent section keeps scrolling into view
};

// A self-contained copy of a form, made when a report is sent, saved, previewed or shown.
struct FeedbackReport {
  FeedbackKind kind = FeedbackKind::Bug;
  std::string title;        // as typed; every consumer trims
  std::string description;  // as typed
  std::string contact;      // as typed; empty when none
  std::string app_version;  // "0.2.0 [Preview Build]"
  std::optional<std::string> windows;
  std::optional<Json> system;  // present with include_system, whatever it holds (null before gathered)
  std::optional<FeedbackImage> screenshot;
  std::vector<FeedbackImage> images;
  SharedBytes log;  // null = no log
};

// [SECTION] Operations

// A fresh form: kind Bug, empty texts, every include flag on, nothing attached or gathered,
// Editing, a new cancel flag of its own and the next serial of a process-wide counter (from 1).
FeedbackForm new_feedback_form();

// The kind named by a text: trimmed, "bug", "idea" or "other" in any ASCII case.
std::optional<FeedbackKind> parse_feedback_kind(std::string_view text);

// The report of a form, by its include flags; reads the form, cannot fail, validates nothing.
FeedbackReport build_feedback_report(const FeedbackForm& form);

// Screenshot bytes + image bytes + log bytes (texts and system information not counted).
uint64_t estimated_report_bytes(const FeedbackReport& report);

// The first problem that keeps the report from being sent, or nothing.
std::optional<std::string> validate_feedback(const FeedbackReport& report);

// Attaches the readable PNG and JPEG files among `paths` (in order, at most 5 images in all)
// and returns one problem text per file not attached; the form's note becomes the problems
// joined with "; ", or none. Reads the files on the calling thread.
std::vector<std::string> load_feedback_images(FeedbackForm& form, const std::vector<std::filesystem::path>& paths);

// The last component of a path (trailing separators ignored) as UTF-8 with U+FFFD for invalid
// bytes; none for a root, an empty path or one ending in "..".
std::optional<std::string> last_path_component(const std::filesystem::path& path);

// The current time in UTC as YYYYMMDD-HHMMSS (a clock before 1970 counts as 1970-01-01 00:00:00),
// for the default file name "Corvane-feedback-{}.zip".
std::string report_file_stamp();
// The same for a given moment.
std::string report_file_stamp(std::chrono::system_clock::time_point moment);

}  // namespace tvl::feedback
