// The feedback workers' messages applied to the form, and the per-frame feedback tick.
#include "app/feedback/results.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "app/base/app.h"
#include "app/feedback/actions.h"
#include "app/base/status.h"
#include "core/base/log.h"
#include "feedback/report.h"

namespace tvl::app::feedback_window {

namespace {

using feedback::FeedbackForm;

// A send that waited for the screenshot goes now, with or without it.
void start_waiting_send(App& app) {
  if (!app.feedback.form || !app.feedback.form->send_when_ready) return;
  // Cleared before the send starts, so a later capture message or give-up doesn't start the same
  // send a second time.
  app.feedback.form->send_when_ready = false;
  start_feedback_send(app);
}

}  // namespace

void apply_feedback_screenshot_taken(App& app, job::FeedbackScreenshotTaken&& message) {
  if (!app.feedback.form) return;
  FeedbackForm& form = *app.feedback.form;
  // Reset for success and failure alike; otherwise feedback_tick would later give up on a capture
  // that has already answered.
  form.screenshot_requested_at.reset();
  if (message.screenshot) {
    feedback::EncodedScreenshot& encoded = *message.screenshot;
    // The preview gets a new shared object, so the pointer comparison in sync_feedback_shot sees a
    // change even when the pixels are the same.
    form.screenshot = feedback::CapturedScreenshot{
        std::make_shared<const feedback::RgbaImage>(std::move(encoded.preview)), std::move(encoded.png),
        encoded.width, encoded.height};
    (void)sync_feedback_shot(app);
  } else {
    // an earlier screenshot stays
    TVL_WARN(feedback::kFeedbackAppLogTarget, "feedback screenshot failed: {}", message.screenshot.error());
    form.screenshot_error = std::move(message.screenshot.error());
  }
  // Comes last, so the form already holds the new screenshot or the error when the waiting send
  // starts.
  start_waiting_send(app);
}

void apply_feedback_send_progress(App& app, job::FeedbackSendProgress&& message) {
  if (!app.feedback.form || app.feedback.form->serial != message.form_serial) return;
  // A progress message that arrives after the state has moved on is ignored; it can't turn a
  // finished form back to Sending.
  if (auto* sending = std::get_if<feedback::FeedbackSending>(&app.feedback.form->state)) {
    sending->done = message.done;
    sending->total = message.total;
  }
}

void apply_feedback_send_finished(App& app, job::FeedbackSendFinished&& message) {
  if (!app.feedback.form) return;
  // The outcome of a form that was replaced meanwhile still tells the user how it ended, but
  // leaves the new draft alone.
  FeedbackForm* owner = app.feedback.form->serial == message.form_serial ? &*app.feedback.form : nullptr;
  if (message.result) {
    // The id is read here because the next line moves the result into the form.
    app.tasks.status = status_info_owned(fmt::format("Thanks! Report #{} sent", message.result->id));
    if (owner) owner->state = std::move(*message.result);
    return;
  }
  feedback::FeedbackSendError& error = message.result.error();
  if (std::holds_alternative<feedback::FeedbackSendError::Cancelled>(error.value)) {
    if (owner) owner->state = feedback::FeedbackEditing{};
    return;
  }
  app.tasks.status = status_error(fmt::format("Feedback not sent: {}", feedback::format_feedback_error(error)));
  if (owner) owner->state = std::move(error);
}

void feedback_tick(App& app) {
  // the texture of a form the window no longer shows goes while no window draws it
  if (!app.windows.feedback.has_value()) (void)sync_feedback_shot(app);
  if (!app.feedback.form) return;
  FeedbackForm& form = *app.feedback.form;
  if (form.screenshot_requested_at && monotonic_now(app) - *form.screenshot_requested_at > kScreenshotGiveUp) {
    // Ends the wait, so this block doesn't run again next frame. A screenshot that still arrives
    // later is applied to the form as usual.
    form.screenshot_requested_at.reset();
    form.screenshot_error = std::string(kNoDrawText);
    start_waiting_send(app);
  }
  const bool under_way = std::holds_alternative<feedback::FeedbackSending>(app.feedback.form->state) ||
                         app.feedback.form->send_when_ready || app.feedback.form->screenshot_requested_at;
  // The give-up above is checked only when a frame runs, so an idle window must be woken for the
  // timeout to be noticed.
  if (under_way && app.main_window.ctx) app.main_window.ctx->request_repaint_after(kFeedbackRepaintSeconds);
}

std::optional<uint64_t> sync_feedback_shot(App& app) {
  std::shared_ptr<const feedback::RgbaImage> wanted;
  if (app.feedback.form && app.feedback.form->screenshot) wanted = app.feedback.form->screenshot->preview;
  // Compares addresses, not pixels. A stored preview is never null, so a form without a screenshot
  // doesn't match here and goes on to free the old texture.
  if (app.feedback.shot && app.feedback.shot->preview == wanted) return app.feedback.shot->texture;
  if (app.feedback.shot && app.main_window.ctx) app.main_window.ctx->free_texture(app.feedback.shot->texture);
  app.feedback.shot.reset();
  if (!wanted || !app.main_window.ctx || wanted->width == 0 || wanted->height == 0) return std::nullopt;
  const gui::Image image{static_cast<int>(wanted->width), static_cast<int>(wanted->height), wanted->pixels};
  // Keeping `wanted` beside the texture holds the image alive, so a later preview can't reuse its
  // address and pass for the same one.
  app.feedback.shot = windows::FeedbackShotTexture{app.main_window.ctx->upload_texture(image, gui::TextureFilter::Linear), wanted};
  return app.feedback.shot->texture;
}

}  // namespace tvl::app::feedback_window
