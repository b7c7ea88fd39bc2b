// The job channel: what background workers send to the user-interface thread (progress texts
// and exactly one result each) as typed message records. The pump that applies them once per
// frame is app/shell/job_pump.h's (each message through its feature's apply function); the helper
// that starts every result-sending worker is app/base/tasks.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/bodies/body.h"
#include "app/model/bodies/import_scan.h"
#include "app/model/bodies/imports.h"
#include "app/model/preview/head.h"
#include "app/model/preview/nipple_preview.h"
#include "app/model/preview/walk.h"
#include "app/model/settings/settings.h"
#include "app/base/status.h"
#include "app/model/wardrobe/listing_result.h"
#include "core/base/channel.h"
#include "feedback/request.h"
#include "feedback/screenshot_png.h"
#include "red4/build/build_error.h"
#include "red4/build/summary.h"
#include "red4/mods/deploy_check_report.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/garments.h"
#include "red4/shared_types.h"
#include "update/update_check.h"

namespace tvl::app {

// The messages, one record per variant.
namespace job {

// A progress text of the running task; it becomes the busy text.
struct Status {
  std::string text;
};

// A body load's result: the body, or the full text of why it could not be loaded. Applied in
// arrival order, whichever body was asked for last.
struct BodyLoaded {
  std::expected<bodies::LoadedBody, std::string> body;
};

// A build's result (a deploy, or an export to a chosen archive file): its summary, or the
// error that ended it.
struct ModBuilt {
  std::expected<red4::BuildSummary, red4::BuildError> result;
};

// A garment listing's result: the listing, or the full text of why it failed. Carries no body
// and is always applied.
struct GarmentsListed {
  std::expected<wardrobe::GarmentListing, std::string> listing;
};

// A garment import's results, one per chosen archive in job order: the mod's settings entry
// and its garment files, or the full text of why the archive failed.
struct GarmentsImported {
  struct Entry {
    settings::ImportedGarments mod;
    std::expected<std::vector<red4::GarmentFile>, std::string> garments;
  };
  std::vector<Entry> results;
};

// An imported body's skin texture lookup: the body's folder (the key) and its outcome.
struct SkinTextureLoaded {
  std::filesystem::path folder;
  bodies::SkinTextureOutcome outcome;
};

// The reference head fitted for one body: the body key it was loaded for, then the head,
// nothing (no head for this body) or the full text of why it could not be loaded. Dropped
// when another body is loaded by then.
struct HeadLoaded {
  std::string body_key;
  std::expected<std::optional<preview::ReferenceHead>, std::string> head;
};

// A nipple overlay bound to one body: the body key it was loaded for, then the full text of
// why it failed, nothing (the body gets no overlay) or the overlay. Dropped when another body
// is loaded by then.
struct NippleOverlayLoaded {
  std::string body_key;
  std::expected<std::optional<preview::NippleOverlayPreview>, std::string> overlay;
};

// The game's walk for one body: the body key it was loaded for and the walk or the full text
// of why it could not be loaded. Dropped when another body is loaded by then.
struct WalkLoaded {
  std::string body_key;
  std::unique_ptr<std::expected<preview::GameWalk, std::string>> walk;
};

// A re-import's result: the updated record, or the full text of why it failed.
struct BodyUpdated {
  std::expected<settings::ImportedBody, std::string> body;
};

// A body import's results, one per imported row in job order.
struct BodiesImported {
  std::vector<bodies::ImportResult> results;
};

// A body export's result: the files written, in order, or the error that ended it.
struct BodyExported {
  std::expected<std::vector<std::filesystem::path>, red4::BuildError> result;
};

// A deploy check's result (the report, or the error of a worker that failed inside) and the
// request it was made for (none: check only).
struct DeployChecked {
  std::expected<red4::DeployCheckReport, red4::BuildError> result;
  std::optional<red4::ArchiveTarget> request;
};

// An update check's result (never NotConfigured) and whether the check was the automatic one.
struct UpdateChecked {
  update::UpdateCheckResult result;
  bool automatic = false;
};

// A download's progress: the generation number of the download that sent it, the bytes so
// far and the bytes expected (the server's length, else the manifest's size).
struct UpdateDownloadProgress {
  uint64_t generation = 0;
  uint64_t done = 0;
  std::optional<uint64_t> total;
};

// A download's end: the generation number of the download that sent it, and the verified
// setup file or the text of why it failed ("cancelled" exactly for a cancel).
struct UpdateDownloadFinished {
  uint64_t generation = 0;
  std::expected<std::filesystem::path, std::string> outcome;
};

// The main window's screenshot for the feedback form, encoded on its own thread: the PNG, its
// preview and size, or the error text of the encoding.
struct FeedbackScreenshotTaken {
  std::expected<feedback::EncodedScreenshot, std::string> screenshot;
};

// A feedback upload's progress: bytes of the request body sent of its total, for the form
// whose serial started the send.
struct FeedbackSendProgress {
  uint64_t form_serial = 0;
  uint64_t done = 0;
  uint64_t total = 0;
};

// A feedback upload's outcome (the endpoint's receipt or why it was not sent), for the form
// whose serial started the send.
struct FeedbackSendFinished {
  uint64_t form_serial = 0;
  feedback::FeedbackSendResult result;
};

}  // namespace job

// One message of the job channel. Variants stay in their fixed tag order.
using JobMessage = std::variant<job::Status, job::BodyLoaded, job::ModBuilt, job::GarmentsListed,
                                job::GarmentsImported, job::SkinTextureLoaded, job::HeadLoaded,
                                job::NippleOverlayLoaded, job::WalkLoaded, job::BodyUpdated, job::BodiesImported,
                                job::BodyExported, job::DeployChecked, job::UpdateChecked,
                                job::UpdateDownloadProgress, job::UpdateDownloadFinished, job::FeedbackScreenshotTaken,
                                job::FeedbackSendProgress, job::FeedbackSendFinished>;

using JobSender = Sender<JobMessage>;
using JobReceiver = Receiver<JobMessage>;

// The tasks' record on the App (`app.tasks`): the job channel, the running task and the status
// line.
struct TaskState {
  JobSender job_sender;
  JobReceiver job_receiver;
  std::optional<std::string> busy;  // busy text of the running task; none when idle
  StatusMessage status;
  std::optional<TaskRun> task_run;
  std::optional<TaskOutcome> last_outcome;
};

// Sends `text` as a Status message; a failed send (the App is gone) is ignored.
void send_status(const JobSender& sender, std::string_view text);

// A progress callback that sends each text as a Status message on its own sender.
red4::StatusFn status_sender(JobSender sender);

// Counts a background loader that holds no busy state (app/base/body_loader.h) while its work is
// alive; the test kit waits for the count to drop before it removes
// the folders they read.
class BackgroundLoader {
 public:
  BackgroundLoader();
  ~BackgroundLoader();
  BackgroundLoader(const BackgroundLoader&) = delete;
  BackgroundLoader& operator=(const BackgroundLoader&) = delete;
};

// How many background loaders are still running in this process.
size_t running_background_loaders();

}  // namespace tvl::app
