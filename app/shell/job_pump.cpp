// The job pump: a visit of each message to its feature's apply function.
#include "app/shell/job_pump.h"

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/body_import.h"
#include "app/bodies/imported_bodies.h"
#include "app/bodies/imports.h"
#include "app/build/built.h"
#include "app/build/deploy.h"
#include "app/build/export_job.h"
#include "app/feedback/results.h"
#include "app/base/host_ctx.h"
#include "app/base/jobs.h"
#include "app/preview/body_follow.h"
#include "app/preview/head.h"
#include "app/preview/nipple_preview.h"
#include "app/preview/walk.h"
#include "app/project/open.h"
#include "app/base/status_row.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "app/wardrobe/garment_mods.h"
#include "app/wardrobe/listing.h"

namespace tvl::app {

namespace {

// While a task is busy the next frame comes within this time, so the busy text, the
// activity indicator and the task's messages keep moving without input.
constexpr double kBusyRepaintSeconds = 0.1;

// Overloads of this name form the set from which the pump's std::visit picks one by payload type
// at compile time, so a new message type needs its own overload here. This one sets the busy value
// that pump_job_messages tests after its loop.
void apply_job_message(App& app, job::Status&& message) { app.tasks.busy = std::move(message.text); }
// The body, then the opened project waiting for it: applied to the installed body, dropped
// when the load failed.
void apply_job_message(App& app, job::BodyLoaded&& message) {
  // Read before the move below: once apply_body_loaded has taken the message, its body can no
  // longer be relied on to tell success from failure.
  const bool loaded = message.body.has_value();
  Outcome outcome = bodies::apply_body_loaded(app, std::move(message));
  if (loaded) {
    // The load's outcome goes in and the returned one replaces it, so body and project together
    // end in a single outcome shown below.
    outcome = project::apply_pending_project(app, std::move(outcome));
  } else {
    // Here the outcome stays as apply_body_loaded returned it, so a failed load is still reported.
    project::drop_pending_project(app);
  }
  show_outcome(app, std::move(outcome));
}
// The remaining overloads pass the payload on by move and show no outcome at this level.
void apply_job_message(App& app, job::ModBuilt&& message) { build::apply_mod_built(app, std::move(message)); }
void apply_job_message(App& app, job::GarmentsListed&& message) {
  wardrobe::apply_garments_listed(app, std::move(message));
}
void apply_job_message(App& app, job::GarmentsImported&& message) {
  wardrobe::apply_garments_imported(app, std::move(message));
}
void apply_job_message(App& app, job::SkinTextureLoaded&& message) {
  bodies::apply_skin_texture_loaded(app, std::move(message));
}
void apply_job_message(App& app, job::HeadLoaded&& message) { preview::apply_head_loaded(app, std::move(message)); }
void apply_job_message(App& app, job::NippleOverlayLoaded&& message) {
  preview::apply_nipple_overlay_loaded(app, std::move(message));
}
void apply_job_message(App& app, job::WalkLoaded&& message) { preview::apply_walk_loaded(app, std::move(message)); }
void apply_job_message(App& app, job::BodyUpdated&& message) { bodies::apply_body_updated(app, std::move(message)); }
void apply_job_message(App& app, job::BodiesImported&& message) {
  bodies::apply_bodies_imported(app, std::move(message));
}
void apply_job_message(App& app, job::BodyExported&& message) {
  build::apply_body_exported(app, std::move(message));
}
void apply_job_message(App& app, job::DeployChecked&& message) {
  build::apply_deploy_checked(app, std::move(message));
}
void apply_job_message(App& app, job::UpdateChecked&& message) {
  updates::apply_update_checked(app, std::move(message));
}
// Progress messages are not merged: when several wait in one frame, each is applied in turn.
void apply_job_message(App& app, job::UpdateDownloadProgress&& message) {
  updates::apply_update_download_progress(app, std::move(message));
}
void apply_job_message(App& app, job::UpdateDownloadFinished&& message) {
  updates::apply_update_download_finished(app, std::move(message));
}
void apply_job_message(App& app, job::FeedbackScreenshotTaken&& message) {
  feedback_window::apply_feedback_screenshot_taken(app, std::move(message));
}
void apply_job_message(App& app, job::FeedbackSendProgress&& message) {
  feedback_window::apply_feedback_send_progress(app, std::move(message));
}
void apply_job_message(App& app, job::FeedbackSendFinished&& message) {
  feedback_window::apply_feedback_send_finished(app, std::move(message));
}

}  // namespace

// The apply functions change the App directly, on the thread that calls the pump. A message that
// arrives while the loop runs is still applied in the same call.
void pump_job_messages(App& app) {
  JobMessage message;
  // Any status other than Value ends the loop. Visiting the moved variant yields an rvalue
  // payload, which the && overloads require, and the next try_recv refills the same variable.
  while (app.tasks.job_receiver.try_recv(message) == RecvStatus::Value)
    std::visit([&app](auto&& payload) { apply_job_message(app, std::move(payload)); }, std::move(message));
  // Tested after the loop, so a Status applied in this very call already decides whether another
  // frame is requested.
  if (app.tasks.busy && app.main_window.ctx) app.main_window.ctx->request_repaint_after(kBusyRepaintSeconds);
}

bool pump_job_messages_for(App& app, std::chrono::nanoseconds wait) {
  JobMessage message;
  // On this path nothing is applied and no repaint is requested, since pump_job_messages is not
  // reached.
  if (app.tasks.job_receiver.recv_for(message, wait) != RecvStatus::Value) return false;
  // This message has already left the receiver, so it is applied here, ahead of the rest, to keep
  // arrival order.
  std::visit([&app](auto&& payload) { apply_job_message(app, std::move(payload)); }, std::move(message));
  // Only the first message is waited for; this call drains the others without blocking and makes
  // the busy repaint request.
  pump_job_messages(app);
  return true;
}

}  // namespace tvl::app
