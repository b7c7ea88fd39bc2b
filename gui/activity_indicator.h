// The animated busy mark: a circle of eight arcs with a running bright head, a pulsing
// yellow square at its centre and four bouncing level bars, glitching briefly every 1.8 s.
// Every picture is a function of the input time; with reduce motion it is one still picture.
#pragma once

#include "gui/geometry.h"
#include "gui/painter.h"
#include "gui/ui.h"

namespace tvl::gui {

// The time values of one picture: the index of the bright arc and whether it glitches.
struct ActivityTimes {
  int step = 0;
  bool glitch = false;
};

// step = floor(11 t) mod 8 (0 for negative t), glitch = frac(0.55 t) < 0.04; with reduce
// motion step 0 and no glitch.
ActivityTimes activity_times(float t, bool reduce_motion);

// The eight arcs around `center` at radius `r`, turned by -1.3 t; the arc `step` is yellow,
// the ones behind it fade; a glitch first draws them all in red 2 points to the right.
void paint_activity_arcs(Painter& painter, Vec2 center, float r, float t, int step, bool glitch);

// The whole picture into `rect`, the indicator's 2.4 s by s rectangle (s = its height), at
// input time t. With reduce motion t counts as 0 and the bars stand at fixed levels.
void paint_activity_indicator(Painter& painter, const Rect& rect, float t, bool reduce_motion);

// The indicator's size for a Body row height: 2.4 s by s with s = max(row height, 12).
Vec2 activity_indicator_size(float row_height);

// The widget: allocates 2.4 s by s (s = the Body row height, at least 12 points), paints the
// current picture and, unless reduce motion is on, asks for the next repaint within 33 ms.
// Returns the hover-only response of its rectangle, for a tooltip.
Response activity_indicator();

}  // namespace tvl::gui
