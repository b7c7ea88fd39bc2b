// Feedback report model: fresh form, report building, size estimate, validation, image loading,
// report file stamp.
#include "feedback/report.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/number_text.h"
#include "core/base/text.h"

namespace tvl::feedback {

namespace {

// Carries feedback from draft to checked report. Files picked by the user pass through
// load_feedback_images, which judges them by their leading bytes and puts them in the form;
// build_feedback_report then copies what the include flags allow, and validate_feedback names the
// first limit the copy breaks. Building checks nothing, so validation has to come before sending.
// Texts stay as typed and are trimmed only for measuring. The serial counter in new_feedback_form
// is the one piece of state that outlives a call.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";
constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";

enum class PictureType { Png, Jpeg, Neither };

// By content alone; names and extensions are never consulted.
PictureType picture_type(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return PictureType::Png;
  if (bytes.starts_with(kJpegStart)) return PictureType::Jpeg;
  return PictureType::Neither;
}


size_t trimmed_char_count(std::string_view text) { return char_count(trim_white_space(text)); }

// The first size or type problem of one picture.
std::optional<std::string> picture_problem(const FeedbackImage& picture) {
  // A null buffer is read as empty bytes, which match neither signature, so it ends as a type
  // problem instead of a null dereference.
  const std::string_view bytes = picture.bytes ? std::string_view(*picture.bytes) : std::string_view();
  if (bytes.size() > kMaxPictureBytes) return fmt::format("{} is over 5 MB", picture.name);
  const PictureType type = picture_type(bytes);
  // The flag must agree with the content too: PNG bytes marked is_jpeg are refused, since the
  // saved archive picks the file extension from that flag.
  if (type == PictureType::Neither || (type == PictureType::Jpeg) != picture.is_jpeg)
    return fmt::format("{} is not a PNG or JPEG", picture.name);
  return std::nullopt;
}

// Reads one chosen file into an image, or the problem text.
std::expected<FeedbackImage, std::string> load_image(const std::filesystem::path& path) {
  std::string name = last_path_component(path).value_or("image");
  // refused by its size before it is read, and again should it grow while read
  auto bytes = read_file_bytes(path, FileSizeLimit{kMaxPictureBytes, "images"});
  if (!bytes) {
    const FileReadError& error = bytes.error();
    switch (error.reason) {
      case FileReadError::Reason::TooLarge:
        return std::unexpected(fmt::format("{} is {}; images can be 5 MB at most", name,
                                           fixed_text(static_cast<double>(error.size) / 1'048'576.0, 1) + " MB"));
      case FileReadError::Reason::NotRegular: return std::unexpected(fmt::format("{} is not a regular file", name));
      // Leaves the switch for the general message below, which passes on the reader's own error
      // text.
      case FileReadError::Reason::System: break;
    }
    return std::unexpected(fmt::format("{}: {}", name, error.text));
  }
  const PictureType type = picture_type(*bytes);
  if (type == PictureType::Neither) return std::unexpected(fmt::format("{} is not a PNG or JPEG", name));
  // is_jpeg comes from the signature just found, so a JPEG named "photo.png" is still marked as
  // JPEG and later passes picture_problem.
  return FeedbackImage{std::move(name), std::make_shared<const std::string>(std::move(*bytes)),
                       type == PictureType::Jpeg};
}

}  // namespace

std::string_view feedback_kind_text(FeedbackKind kind) {
  switch (kind) {
    case FeedbackKind::Bug: return "bug";
    case FeedbackKind::Idea: return "idea";
    case FeedbackKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "bug";
}

std::string_view feedback_kind_label(FeedbackKind kind) {
  switch (kind) {
    case FeedbackKind::Bug: return "Bug";
    case FeedbackKind::Idea: return "Idea";
    case FeedbackKind::Other: return "Other";
  }
  return "Bug";
}

FeedbackForm new_feedback_form() {
  // relaxed: the serial only has to differ from every other form's, not order anything
  static std::atomic<uint64_t> last_serial{0};
  FeedbackForm form;
  // fetch_add returns the value before the addition, so the first form gets 0 + 1 = 1 and 0 stays
  // free for forms made elsewhere.
  form.serial = last_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  form.cancel_flag = std::make_shared<net::CancelFlag>(false);
  return form;
}

std::optional<FeedbackKind> parse_feedback_kind(std::string_view text) {
  // A view into the caller's text; nothing is copied for the comparison.
  const std::string_view word = trim_white_space(text);
  for (FeedbackKind kind : {FeedbackKind::Bug, FeedbackKind::Idea, FeedbackKind::Other})
    if (ascii_iequal(word, feedback_kind_text(kind))) return kind;
  return std::nullopt;
}

FeedbackReport build_feedback_report(const FeedbackForm& form) {
  // the main window's version label "v0.2.0 [Preview Build]" without its leading "v"
  std::string version_label = fmt::format("v{} [Preview Build]", net::kProgramVersion);
  // Erases up to the first character that is not "v": for "v0.2.0 [Preview Build]" that is index
  // 1, leaving "0.2.0 [Preview Build]".
  version_label.erase(0, version_label.find_first_not_of('v'));

  FeedbackReport report;
  report.kind = form.kind;
  report.title = form.title;
  report.description = form.description;
  report.contact = form.contact;
  report.app_version = std::move(version_label);
  // One flag governs both fields. The system field becomes present even while the form's value is
  // still null, so readers must check what it holds, not just that it is there.
  if (form.include_system) {
    report.windows = form.windows;
    report.system = form.system;
  }
  // A wanted screenshot that has not arrived, or has no encoded bytes, is left out without an
  // error; waiting for it is up to the caller.
  if (form.include_screenshot && form.screenshot && form.screenshot->png)
    report.screenshot = FeedbackImage{"screenshot.png", form.screenshot->png, false};
  report.images = form.images;
  if (form.include_log) report.log = form.log;
  return report;
}

// Null buffers count as 0. The preview's total is larger by kWhatsSentTextAllowance, which is not
// part of the limit checked in validate_feedback.
uint64_t estimated_report_bytes(const FeedbackReport& report) {
  const auto size = [](const SharedBytes& bytes) -> uint64_t { return bytes ? bytes->size() : 0; };
  uint64_t total = report.screenshot ? size(report.screenshot->bytes) : 0;
  for (const FeedbackImage& image : report.images) total += size(image.bytes);
  return total + size(report.log);
}

// Checks run from texts to attachments to the sum, and the first failure ends them, so a user sees
// one problem at a time. Lengths are counted in characters after trimming: 120 two-byte letters
// with spaces around them still make a valid title.
std::optional<std::string> validate_feedback(const FeedbackReport& report) {
  if (trim_white_space(report.title).empty()) return "Give the report a title";
  if (trimmed_char_count(report.title) > kTitleMaxChars)
    return fmt::format("The title is over {} characters", kTitleMaxChars);
  if (trim_white_space(report.description).empty()) return "Describe what happened or what you'd like";
  if (trimmed_char_count(report.description) > kDescriptionMaxChars)
    return fmt::format("The description is over {} characters", kDescriptionMaxChars);
  if (trimmed_char_count(report.contact) > kContactMaxChars)
    return fmt::format("The contact is over {} characters", kContactMaxChars);
  if (report.images.size() > kMaxImages) return fmt::format("Add at most {} images", kMaxImages);
  if (report.screenshot)
    if (auto problem = picture_problem(*report.screenshot)) return problem;
  for (const FeedbackImage& image : report.images)
    if (auto problem = picture_problem(image)) return problem;
  if (report.log && report.log->size() > kMaxLogBytes) return "The log is over 1 MB";
  // Needed besides the limits per picture: five images and a screenshot of 5,242,880 bytes each
  // pass alone but add up to 31,457,280, over 20,971,520. Four such images without anything else
  // just fit.
  const uint64_t estimate = estimated_report_bytes(report);
  if (estimate > kMaxReportBytes)
    return fmt::format("The report is {}; it can be 20 MB at most", report_size_text(estimate));
  return std::nullopt;
}

std::vector<std::string> load_feedback_images(FeedbackForm& form, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> problems;
  for (const std::filesystem::path& path : paths) {
    // Tested before each read, so no file is loaded that could not be kept. With four images
    // attached and three paths given, the first fills the last place, the second yields this
    // message, and the third is not looked at.
    if (form.images.size() >= kMaxImages) {
      problems.push_back(fmt::format("Only {} images can be added", kMaxImages));
      break;
    }
    auto image = load_image(path);
    // A file that fails takes no place, and the loop goes on to the next path.
    if (image) form.images.push_back(std::move(*image));
    else problems.push_back(std::move(image.error()));
  }
  if (problems.empty()) {
    // A run without problems also clears an older note, whatever had set it.
    form.note.reset();
  } else {
    std::string note;
    for (const std::string& problem : problems) note.append(note.empty() ? "" : "; ").append(problem);
    form.note = std::move(note);
  }
  return problems;
}

std::optional<std::string> last_path_component(const std::filesystem::path& path) {
  std::string last;
  for (const auto& component : path) {
    const std::string text = component.string();
    // A trailing separator makes the iteration end in an empty component; skipping it keeps "b"
    // for "a/b/". A "." is skipped likewise, so "a/." gives "a".
    if (text.empty() || text == ".") continue;
    // Root parts reset the result, so "/" alone ends empty and yields none, while in "/home" the
    // next component replaces the empty text.
    last = component == path.root_directory() || component == path.root_name() ? std::string() : text;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return decode_utf8_lossy(last);
}

std::string report_file_stamp() { return report_file_stamp(std::chrono::system_clock::now()); }

std::string report_file_stamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // Rounds down to whole seconds, then raises anything before the epoch to it, so the fields below
  // never come from a negative time.
  const sys_seconds seconds = std::max(floor<std::chrono::seconds>(moment), sys_seconds{});
  const sys_days day = floor<days>(seconds);
  const year_month_day date{day};
  // What remains after taking off the whole days is the time of day: 90,061 seconds after the
  // epoch is day 1 plus 3,661 seconds, giving "19700102-010101".
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace tvl::feedback
