// The job pump and the task-start helper.
#include "app/jobs.h"

#include <atomic>

#include <fmt/format.h>

#include <type_traits>

#include "app/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/body_import.h"
#include "app/bodies/imported_bodies.h"
#include "app/bodies/imports.h"
#include "app/bodies/slider_sets.h"
#include "app/host_ctx.h"
#include "app/preview/head.h"
#include "app/preview/walk.h"
#include "app/project/open.h"
#include "app/status.h"
#include "core/base/log.h"
#include "app/wardrobe/listing.h"
#include "app/wardrobe/garment_mods.h"
#include "core/base/worker.h"

namespace tvl::app {

namespace {

// While a task is busy the next frame comes within this time, so the busy text, the
// activity indicator and the task's messages keep moving without input.
constexpr double kBusyRepaintSeconds = 0.1;

void apply_job_message(App& app, job::Status&& message) { app.busy = std::move(message.text); }

void apply_job_message(App& app, job::BodyLoaded&& message) {
  app.busy.reset();
  app.body_loading = false;
  if (message.body) {
    bodies::apply_loaded_body(app, std::move(*message.body));
  } else {
    project::drop_pending_project(app);
    app.status = status_error(fmt::format("Could not load body: {}", message.body.error()));
  }
}

void apply_job_message(App& app, job::GarmentsListed&& message) {
  app.busy.reset();
  app.garment_listing_running = false;
  wardrobe::apply_garments_listed(app, std::move(message.listing));
}

void apply_job_message(App& app, job::GarmentsImported&& message) {
  app.busy.reset();
  app.garment_import_running = false;
  wardrobe::apply_garments_imported(app, std::move(message.results));
}

void apply_job_message(App& app, job::SkinTextureLoaded&& message) {
  app.busy.reset();
  bodies::apply_skin_texture_result(app, message.folder, std::move(message.outcome));
}

// Applied only while the body it was loaded for is the loaded one; a stale head is dropped
// silently, an error only logged, and no head keeps the earlier one.
void apply_job_message(App& app, job::HeadLoaded&& message) {
  if (!app.shaping.loaded || body_key(app.shaping.loaded->entry) != message.body_key) return;
  if (!message.head) {
    TVL_WARN(kAppLogTarget, "head stand-in: {}", message.head.error());
    return;
  }
  if (!*message.head) return;
  preview::apply_reference_head(app, std::move(**message.head));
}

// Applied only while the body it was loaded for is the loaded one; a stale overlay is dropped
// silently, and an error leaves everything as it was.
void apply_job_message(App& app, job::NippleOverlayLoaded&& message) {
  if (!app.shaping.loaded || body_key(app.shaping.loaded->entry) != message.body_key) return;
  if (!message.overlay) {
    TVL_WARN(kAppLogTarget, "nipple overlay: {}", message.overlay.error());
    return;
  }
  app.nipple_overlay = std::move(*message.overlay);
  app.garment_refit_pending = true;
  bodies::refresh_preview_and_repaint(app);
}

// Applied only while the body it was loaded for is the loaded one; a stale walk is dropped
// silently.
void apply_job_message(App& app, job::WalkLoaded&& message) {
  if (!app.shaping.loaded || body_key(app.shaping.loaded->entry) != message.body_key || !message.walk) return;
  preview::apply_walk_animation(app.motion.walk, std::move(*message.walk));
}

void apply_job_message(App& app, job::BodyUpdated&& message) {
  app.busy.reset();
  bodies::apply_body_updated(app, std::move(message.body));
}

void apply_job_message(App& app, job::BodiesImported&& message) {
  app.busy.reset();
  bodies::apply_bodies_imported(app, std::move(message.results));
}

}  // namespace

void pump_job_messages(App& app) {
  JobMessage message;
  while (app.job_receiver.try_recv(message) == RecvStatus::Value)
    std::visit([&app](auto&& payload) { apply_job_message(app, std::move(payload)); }, std::move(message));
  if (app.busy && app.ctx) app.ctx->request_repaint_after(kBusyRepaintSeconds);
}

namespace {
std::atomic<size_t> g_background_loaders{0};
}  // namespace

BackgroundLoader::BackgroundLoader() { ++g_background_loaders; }
BackgroundLoader::~BackgroundLoader() { --g_background_loaders; }
size_t running_background_loaders() { return g_background_loaders.load(); }

void send_status(const JobSender& sender, std::string_view text) { (void)sender.send(job::Status{std::string(text)}); }

red4::StatusFn status_sender(JobSender sender) {
  return [sender = std::move(sender)](std::string_view text) { send_status(sender, text); };
}

bool start_task(App& app, const TaskStart& start, TaskWork work, TaskFailure failure) {
  return start_task_with(app, start, std::move(work), std::move(failure), spawn_worker);
}

bool start_task_with(App& app, const TaskStart& start, TaskWork work, TaskFailure failure,
                     const WorkerSpawner& spawner) {
  if (start.busy_text) app.busy = *start.busy_text;
  if (start.running_flag != nullptr) *start.running_flag = true;

  JobSender body_sender = app.job_sender;
  JobSender failure_sender = app.job_sender;
  // A task that holds no busy state gets no repaint ticks: the result wakes the loop itself.
  const WakeFn wake = app.ctx ? app.ctx->waker() : WakeFn([] {});
  auto body = [work = std::move(work), jobs = std::move(body_sender), wake] {
    (void)jobs.send(work(jobs));
    wake();
  };
  // The worker's own result carries the failure, so its handler ends the task as usual.
  auto on_failure = [failure, jobs = std::move(failure_sender), wake](const std::string& what) {
    (void)jobs.send(failure(fmt::format("internal error: {}", what)));
    wake();
  };
  auto started = spawner(std::move(body), std::move(on_failure));
  if (started) return true;

  if (start.busy_text) app.busy.reset();
  if (start.running_flag != nullptr) *start.running_flag = false;
  app.status = status_error(fmt::format("internal error: {}", started.error()));
  return false;
}

}  // namespace tvl::app
