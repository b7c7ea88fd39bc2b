// When the host draws after input. The toolkit shows what an input causes (a menu or list
// that opens, a tooltip, an edit that is applied) a frame or two after the frame that read
// the input: a new pop-up is measured in one frame and shown in the next. A host that draws
// one frame per input event would leave it unseen until the next event. So after any input
// the host keeps drawing until the interface has settled: a frame changed nothing on screen
// and no window holds something it shows only in its next frame, twice in a row; bounded, so
// an interface that never settles still leaves the loop asleep soon after its last input.
//
// This decides only when a frame is drawn; what a frame draws is the windows' own business.
#pragma once

namespace tvl::gui {

// Frames drawn at most after the last input while the interface has not settled.
inline constexpr int kSettleFramesMax = 12;
// Frames in a row that change nothing and ask for nothing before the interface counts as
// settled: one such frame can sit between a frame that read an input and the one that shows
// its result (a focus or scroll the toolkit applies a frame later).
inline constexpr int kQuietFramesToSettle = 2;

class FramePacer {
 public:
  // An input event reached a window (pointer, keys, text, focus, synthetic input).
  void note_input();
  // A frame was drawn: `changed` when any window's picture differs from its frame before;
  // `toolkit_wants_frame` when a window measured something it shows only in its next frame.
  void note_frame(bool changed, bool toolkit_wants_frame);
  // True while the interface has not settled since the last input.
  bool wants_frame() const { return settle_frames_left_ > 0; }

 private:
  int settle_frames_left_ = 0;
  int quiet_frames_ = 0;
};

}  // namespace tvl::gui
