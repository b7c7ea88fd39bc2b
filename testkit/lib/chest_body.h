// A tiny game body for the preview's chest tests (nipple overlays, the refit target's bumps):
// one flat grid where a chest would be, small enough to build in every test.
#pragma once

#include <string>
#include <string_view>

#include "app/model/bodies/body.h"
#include "app/preview/nipple_preview.h"

namespace tvl::testkit {

// A game body named "Chest" at `depot_path`: one first-LOD part "submesh_00_LOD_1", a flat
// grid of 8 x 8 cells 0.4 m wide and high in the plane y = 0 facing -y, x from -0.2 to 0.2 m
// and z from 1.1 to 1.5 m; no texture coordinates.
app::bodies::LoadedBody chest_body(std::string_view depot_path);

// The TOML of a slider "push" (label "Push", -1 to 2) with the nipple protrusion effect, for a
// slider set over the chest body.
inline constexpr std::string_view kChestPushSlider = R"toml(
[[profile.slider]]
id = "push"
label = "Push"
effect = "nipple_protrusion"
min = -1
max = 2
)toml";

// A small fan of four triangles 2 mm in front of the chest around x = 0.06 m, z = 1.3 m, bound
// to `body` (a chest_body) under `key`; its own UV layout a fan around (0.25, 0.5), on the skin
// a small one around (0.3, 0.6). Aborts when it does not bind.
app::preview::NippleOverlayPreview chest_fan_overlay(const app::bodies::LoadedBody& body, std::string key);

}  // namespace tvl::testkit
