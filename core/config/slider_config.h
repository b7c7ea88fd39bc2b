// The records of a slider set (format 2, which format-1 files are converted into): the header,
// body profiles, regions with their selections, sliders with keyframes, smoothing and effects,
// and the shape operations of a keyframe. Plain values; records refer to each other by text only.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tvl::config {

using Float2 = std::array<float, 2>;  // an (x, y) pair, e.g. an along_z (height, factor) entry
using Float3 = std::array<float, 3>;  // a point, vector or per-axis factor; metres for positions

// Header of a slider-set file (the `config` table).
struct Meta {
  std::string name;
  uint32_t format_version = 0;  // 1 for a converted format-1 set, 2 otherwise
  std::optional<std::string> author;
  std::optional<std::string> description;

  bool operator==(const Meta&) const = default;
};

// The five kinds of selection. They are defined outside `Selection` (and reached as
// `Selection::Sphere` and so on) so that their member defaults are complete where the
// variant needs them, which keeps `Selection` and `Op` default-constructible.

// Explicit vertex numbers; empty `weights` gives every listed vertex the weight 1.
struct SelectIndices {
  std::vector<uint32_t> indices;
  std::vector<float> weights;
  bool operator==(const SelectIndices&) const = default;
};
// A ball: weight 1 inside radius - falloff, fading to 0 at radius.
struct SelectSphere {
  Float3 center{};
  float radius = 0.0f;
  float falloff = 0.0f;
  bool operator==(const SelectSphere&) const = default;
};
// An axis-aligned box with a soft band of `falloff` outside its faces.
struct SelectBox {
  Float3 min{};
  Float3 max{};
  float falloff = 0.0f;
  bool operator==(const SelectBox&) const = default;
};
// The points within `radius` of the segment a-b, with an inward soft band.
struct SelectCapsule {
  Float3 a{};
  Float3 b{};
  float radius = 0.0f;
  float falloff = 0.0f;
  bool operator==(const SelectCapsule&) const = default;
};
// Every vertex of the submesh with the weight 1.
struct SelectAll {
  bool operator==(const SelectAll&) const = default;
};

// A weighted vertex set of one submesh, tagged by the TOML key `select`.
struct Selection {
  using Indices = SelectIndices;
  using Sphere = SelectSphere;
  using Box = SelectBox;
  using Capsule = SelectCapsule;
  using All = SelectAll;

  // Alternatives in tag order: "indices", "sphere", "box", "capsule", "all".
  std::variant<Indices, Sphere, Box, Capsule, All> kind;

  bool operator==(const Selection&) const = default;
};

// A named selection of one submesh; operations refer to it by `id`.
struct Region {
  std::string id;
  uint32_t submesh = 0;
  Selection select;

  bool operator==(const Region&) const = default;
};

// The four kinds of shape operation, reached as `Op::Delta` and so on (defined outside `Op`
// for the same reason as the selection kinds).

// Explicit offsets, added without a selection weight; inline and/or from a delta file.
struct DeltaOp {
  uint32_t submesh = 0;
  std::vector<uint32_t> indices;
  std::vector<Float3> offsets;      // pairwise with `indices`
  std::optional<std::string> file;  // delta file name, relative to the set's folder
  bool operator==(const DeltaOp&) const = default;
};
// Scale, rotate about `pivot`, then translate the selected vertices, weighted.
struct TransformOp {
  uint32_t submesh = 0;
  std::optional<std::string> region;
  Float3 pivot{0.0f, 0.0f, 0.0f};
  Float3 translate{0.0f, 0.0f, 0.0f};
  Float3 scale{1.0f, 1.0f, 1.0f};
  Float3 rotate_deg{0.0f, 0.0f, 0.0f};
  std::vector<Float2> along_z;         // (z, factor) height profile; empty means factor 1
  std::optional<Selection> selection;  // inline selection, when its keys read cleanly
  bool operator==(const TransformOp&) const = default;
};
// A push along the body's vertex normals.
struct InflateOp {
  uint32_t submesh = 0;
  std::optional<std::string> region;
  float distance = 0.0f;
  std::vector<Float2> along_z;
  bool hold_center = false;
  bool sharp = false;  // offsets bypass group smoothing
  Float3 axes{1.0f, 1.0f, 1.0f};
  std::optional<Float3> facing;
  float facing_angle = 60.0f;
  std::optional<Selection> selection;
  bool operator==(const InflateOp&) const = default;
};
// A move toward the surface of a (stretched) sphere.
struct SpherizeOp {
  uint32_t submesh = 0;
  std::optional<std::string> region;
  Float3 center{};
  float radius = 0.0f;
  Float3 stretch{1.0f, 1.0f, 1.0f};
  float amount = 1.0f;
  float blend = 0.0f;
  std::optional<Float3> facing;
  float facing_angle = 60.0f;
  bool pull = false;
  std::optional<Selection> selection;
  bool operator==(const SpherizeOp&) const = default;
};

// One shape operation of a keyframe, tagged by the TOML key `kind`. Distances in metres,
// angles in degrees.
struct Op {
  using Delta = DeltaOp;
  using Transform = TransformOp;
  using Inflate = InflateOp;
  using Spherize = SpherizeOp;

  // Alternatives in tag order: "delta", "transform", "inflate", "spherize" (0 to 3).
  std::variant<Delta, Transform, Inflate, Spherize> kind;

  bool operator==(const Op&) const = default;
};

// The shape a slider gives the body at one value.
struct Keyframe {
  float at = 0.0f;
  std::optional<float> with_at;  // value of the `with` slider, only for sliders with `with`
  std::vector<Op> op;            // summed

  bool operator==(const Keyframe&) const = default;
};

// Kind of one smoothing pass.
enum class SmoothMethod { laplacian, taubin };

// Settings of a smoothing slider.
struct Smooth {
  uint32_t iterations = 0;  // passes at the top of the slider's range
  SmoothMethod method = SmoothMethod::laplacian;

  bool operator==(const Smooth&) const = default;
};

// What an effect slider's amount drives on the nipple overlay.
enum class Effect { nipple_size, nipple_protrusion };

// One control of a profile. Kinds: effect slider (`effect`), else smoothing slider
// (`smooth`), else plain slider.
struct Slider {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  bool moves_fixed = false;
  std::optional<std::string> group;  // no group counts as "General" in the application
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 0.0f;  // the TOML key `default`
  float rest = 0.0f;           // the value that leaves the body unchanged
  std::vector<Keyframe> key;
  std::optional<Smooth> smooth;
  std::optional<std::string> with;  // id of the partner plain slider
  bool relative = false;
  std::optional<Effect> effect;

  bool operator==(const Slider&) const = default;
};

// The slider setup for the game body meshes listed in `depot_paths`.
struct Profile {
  std::string name;
  std::vector<std::string> depot_paths;
  std::vector<uint32_t> vertex_counts;  // per submesh; empty means no check
  std::optional<std::string> output_path;
  float seam_falloff = 0.02f;  // metres
  std::vector<uint32_t> fixed_submeshes;
  bool keep_sides = false;
  std::vector<Region> region;
  std::vector<Slider> slider;

  bool operator==(const Profile&) const = default;
};

// A whole slider set.
struct SliderConfig {
  Meta config;
  std::vector<Profile> profile;
  // Not keys of the file: the folder the set was loaded from (delta files are resolved
  // against it; empty for a bare file name or a set parsed from text) and the file itself.
  std::filesystem::path folder;
  std::filesystem::path path;

  bool operator==(const SliderConfig&) const = default;
};

// Amount of an effect in a profile: the last slider carrying it counts, at its stored value
// minus `rest`, or at `default` minus `rest` when no finite value is stored; 0 when no
// slider carries it. `values` maps slider ids to values (any map with find/end).
template <typename Values>
float effect_amount(const Profile& profile, const Values& values, Effect effect) {
  for (auto it = profile.slider.rbegin(); it != profile.slider.rend(); ++it) {
    if (it->effect != effect) continue;
    const auto found = values.find(it->id);
    float value = it->default_value;
    if (found != values.end() && std::isfinite(static_cast<float>(found->second))) value = found->second;
    return value - it->rest;
  }
  return 0.0f;
}

}  // namespace tvl::config
