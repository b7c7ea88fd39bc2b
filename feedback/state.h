// The `feedback` object of the agents' state snapshot: the draft, its attachments by size, the
// report context, the What's sent lines and where sending stands. A read-only view built anew
// on every call.
#pragma once

#include "feedback/report.h"
#include "core/base/json.h"

namespace tvl::feedback {

// kind, title, description, contact, the three include flags, screenshot, images, log_bytes,
// system, whats_sent, note, saved_to, state; absent values are null, never missing keys.
Json feedback_state_json(const FeedbackForm& form);

}  // namespace tvl::feedback
