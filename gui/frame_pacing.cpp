// Frame pacing after input: see gui/frame_pacing.h.
#include "gui/frame_pacing.h"

namespace tvl::gui {

void FramePacer::note_input() {
  settle_frames_left_ = kSettleFramesMax;
  quiet_frames_ = 0;
}

void FramePacer::note_frame(bool changed, bool toolkit_wants_frame) {
  if (settle_frames_left_ == 0) return;
  --settle_frames_left_;
  // After an input, two quiet frames take the budget from 12 to 11 to 10 and then straight to 0; a
  // busy frame between them restarts the count.
  quiet_frames_ = changed || toolkit_wants_frame ? 0 : quiet_frames_ + 1;
  if (quiet_frames_ >= kQuietFramesToSettle) settle_frames_left_ = 0;
}

}  // namespace tvl::gui
