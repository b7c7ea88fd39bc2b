// Feedback state snapshot for agents.
#include "feedback/state.h"

#include "feedback/preview.h"

namespace tvl::feedback {

namespace {

// Renders the feedback form as one JSON object. feedback_state_json fills the keys in a fixed
// order and leaves the parts with several cases to helpers: screenshot_json for the capture and
// send_state_json for the sending state. Attachments appear by size, not content, and the form is
// only read.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Ready beats capturing beats failed; null when nothing was asked for.
Json screenshot_json(const FeedbackForm& form) {
  // A finished screenshot hides a pending request or an old error. Its byte count is 0 when there
  // is no PNG behind it.
  if (form.screenshot) {
    return Json{{"state", "ready"},
                {"width", form.screenshot->width},
                {"height", form.screenshot->height},
                {"bytes", form.screenshot->png ? form.screenshot->png->size() : 0}};
  }
  if (form.screenshot_requested_at) return Json{{"state", "capturing"}};
  if (form.screenshot_error) return Json{{"state", "failed"}, {"error", *form.screenshot_error}};
  return nullptr;
}

// Visits the form's state with one overload per alternative, so a new alternative has to get its
// own here. The flag is copied into the visitor because a local struct cannot reach `form`.
Json send_state_json(const FeedbackForm& form) {
  struct State {
    bool send_when_ready;
    Json operator()(FeedbackEditing) const {
      // send_when_ready matters only while editing; once sending has begun, the state itself tells
      // the progress.
      return Json{{"state", send_when_ready ? "waiting_for_screenshot" : "editing"}};
    }
    Json operator()(const FeedbackSending& sending) const {
      return Json{{"state", "sending"}, {"done", sending.done}, {"total", sending.total}};
    }
    Json operator()(const SentReport& sent) const {
      return Json{{"state", "sent"}, {"id", sent.id}, {"issue_number", sent.issue_number}};
    }
    Json operator()(const FeedbackSendError& error) const {
      // `kind` is the fixed word to branch on, `error` the text a user would see.
      return Json{{"state", "failed"},
                  {"kind", feedback_error_kind(error)},
                  {"error", format_feedback_error(error)}};
    }
  };
  return std::visit(State{form.send_when_ready}, form.state);
}

}  // namespace

Json feedback_state_json(const FeedbackForm& form) {
  Json images = Json::array();
  for (const FeedbackImage& image : form.images)
    images.push_back(Json{{"name", image.name}, {"bytes", image.bytes ? image.bytes->size() : 0}});

  Json object = Json::object();
  object["kind"] = feedback_kind_text(form.kind);
  object["title"] = form.title;
  object["description"] = form.description;
  object["contact"] = form.contact;
  object["include_screenshot"] = form.include_screenshot;
  object["include_log"] = form.include_log;
  object["include_system"] = form.include_system;
  object["screenshot"] = screenshot_json(form);
  object["images"] = std::move(images);
  // Null means no log, while 0 means a log that is empty.
  object["log_bytes"] = form.log ? Json(form.log->size()) : Json(nullptr);
  object["system"] = form.system;
  // Built from the report this draft would give, not from the raw form fields, so a full report is
  // put together on every call.
  object["whats_sent"] = whats_sent_text(build_feedback_report(form));
  object["note"] = or_null(form.note);
  object["saved_to"] = form.saved_to ? Json(form.saved_to->string()) : Json(nullptr);
  object["state"] = send_state_json(form);
  return object;
}

}  // namespace tvl::feedback
