// The application's pictograms as vector shapes: the 3D preview's shading glyphs, the icon
// buttons' house, texture, folder and circular arrow, the caption buttons' X, square,
// restore and bar, and the status chips' gamepad, star and gear. Each painter takes a box in
// points and one colour chosen by its caller for the widget's state.
#pragma once

#include "gui/geometry.h"
#include "gui/painter.h"
#include "gui/palette.h"

#include <vector>

namespace tvl::gui {

// The 3D preview's shading modes, each with its own glyph.
enum class Shading { Flat, Shaded, Mesh };

// A glyph painter as the status chips keep it: painter, box, colour.
using GlyphPainter = void (*)(Painter& painter, const Rect& box, Color color);

// Points on a circle: for every index i of [first, last] (inclusive), centre + radius x
// (cos a, sin a) with a = start + i x (end - start) / 24. An empty range gives no points.
std::vector<Vec2> arc_points(Vec2 center, float radius, float start, float end, int first, int last);
// The points of a five-pointed star: for every index i of [first, end) the point at angle
// i x pi/5 - pi/2, at `outer` for even i and 0.42 x outer for odd i (point 0 straight up).
std::vector<Vec2> star_points(Vec2 center, float outer, int first, int end);

// Shading glyph: a disc (flat), three stacked discs (shaded) or a wire globe (mesh).
void paint_icon(Painter& painter, const Rect& box, Color color, Shading shading);
// House: roof, walls and door.
void paint_home_icon(Painter& painter, const Rect& box, Color color);
// Texture: the box's outline crossed by three pairs of diagonal hatches.
void paint_texture_icon(Painter& painter, const Rect& box, Color color);
// Folder: a tabbed outline with the flap's line.
void paint_folder_icon(Painter& painter, const Rect& box, Color color);
// Circular arrow (reload): a 25-point open arc with a filled arrowhead at its start.
void paint_reload_icon(Painter& painter, const Rect& box, Color color);
// Caption glyphs, centred on the button's centre.
void paint_close_glyph(Painter& painter, Vec2 center, Color color);
void paint_maximize_glyph(Painter& painter, Vec2 center, Color color, bool maximized);
void paint_minimize_glyph(Painter& painter, Vec2 center, Color color);
// Gamepad (the game), stretching with the box's width.
void paint_game_icon(Painter& painter, const Rect& box, Color color);
// Five-pointed star outline (the expansion), sized by the box's smaller side.
void paint_expansion_icon(Painter& painter, const Rect& box, Color color);
// Gear (the WolvenKit CLI), sized by the box's smaller side.
void paint_wolvenkit_icon(Painter& painter, const Rect& box, Color color);

}  // namespace tvl::gui
