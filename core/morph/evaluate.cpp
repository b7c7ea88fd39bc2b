// Morph evaluation: per slider the bracketing keys (or, for a two-slider slider, the
// bracketing rows and within each the bracketing keys: a bilinear blend) add their weighted
// sparse offsets; grouped sliders gather into their group's smoothing job, sharp offsets are
// queued past the smoothing. The order of additions is fixed, so results are reproducible.
//
// A slider drag usually moves a small part of the body. The vertices the offsets reach are
// known from the records added, and a vertex nothing reached keeps its base position bit
// for bit: the triangle repair and the side clamp then look only at what moved, unless so
// much moved that a pass over everything is cheaper.
#include "core/morph/evaluate.h"

#include "core/morph/compile.h"
#include "core/morph/selection_weights.h"
#include "core/morph/smoothing.h"

#include <algorithm>
#include <cmath>

namespace tvl::morph {
namespace {

// The side clamp: a vertex more than 3 mm off the middle plane stays 1.5 mm on its side.
constexpr float kSideStart = 0.003f;
constexpr float kSideKeep = 0.0015f;

// Offset records added straight to the positions, up to this share of the welded vertex
// count, are followed vertex by vertex; past it every vertex is looked at. Measured on the
// 50,000-vertex body fixture: following the moved vertices costs about as much per vertex as
// looking at all of them, so the break-even lies near half the body.
constexpr size_t kFollowedShareDivisor = 2;

struct SharpEntry {
  const std::vector<config::DeltaRecord>* deltas;
  float weight;
};

// The record lists added straight to the result (not into a smoothing job).
using AddedLists = std::vector<const std::vector<config::DeltaRecord>*>;

// Adds a key's plain offsets times `weight` to `target` and queues its sharp offsets.
void apply_key(const CompiledKey& key, float weight, std::vector<std::vector<Vec3>>& target,
               std::vector<SharpEntry>& sharp, const MorphedPositions& result, AddedLists& added) {
  if (!(weight == 0.0f)) {
    for (const config::DeltaRecord& record : key.deltas) {
      target[record.submesh][record.vertex] += to_vec3(record.offset) * weight;
    }
    if (&target == &result) added.push_back(&key.deltas);
  }
  sharp.push_back({&key.sharp_deltas, weight});
}

// Keeps a vertex more than kSideStart off the middle plane at least kSideKeep on its side
// (NaN stays; written as selects, which compile without branches).
void keep_side(float base_x, float& x) {
  const float left = x < kSideKeep ? kSideKeep : x;
  const float right = x > -kSideKeep ? -kSideKeep : x;
  x = base_x > kSideStart ? left : (base_x < -kSideStart ? right : x);
}

const float* value_of(const SliderValues& values, const std::string& id) {
  const auto found = values.find(id);
  if (found == values.end() || std::isnan(found->second)) return nullptr;
  return &found->second;
}

std::vector<std::vector<Vec3>> zero_offsets(const std::vector<Submesh>& base) {
  std::vector<std::vector<Vec3>> offsets(base.size());
  for (size_t s = 0; s < base.size(); ++s) offsets[s].assign(base[s].positions.size(), Vec3(0.0f));
  return offsets;
}

}  // namespace

SliderValues values_with_defaults(const config::Profile& profile, const SliderValues& values) {
  SliderValues filled = values;
  for (const config::Slider& slider : profile.slider) {
    const auto found = filled.find(slider.id);
    if (found == filled.end()) {
      filled.emplace(slider.id, slider.default_value);
    } else if (std::isnan(found->second)) {
      found->second = slider.default_value;
    }
  }
  return filled;
}

MorphedPositions evaluate_morph(const MorphModel& model, const SliderValues& values) {
  MorphedPositions result(model.base.size());
  for (size_t s = 0; s < model.base.size(); ++s) result[s] = model.base[s].positions;

  // smoothing jobs of the groups whose smoothing slider is above its minimum
  std::vector<SmoothingJob> jobs;
  if (model.welded) {
    for (const CompiledSlider& slider : model.sliders) {
      if (!slider.smooth || !slider.group) continue;
      const float* v = value_of(values, slider.id);
      if (v == nullptr) continue;
      const float raw = (*v - slider.min) / (slider.max - slider.min);
      if (std::isnan(raw)) continue;
      const float t = std::min(1.0f, std::max(0.0f, raw));
      if (t <= 0.0f) continue;
      jobs.push_back({*slider.group, t * static_cast<float>(slider.smooth->iterations), slider.smooth->method,
                      zero_offsets(model.base)});
    }
  }

  std::vector<SharpEntry> sharp;
  AddedLists added;
  for (const CompiledSlider& slider : model.sliders) {
    if (slider.smooth) continue;
    const float* v = value_of(values, slider.id);
    if (v == nullptr) continue;

    std::vector<std::vector<Vec3>>* target = &result;
    if (slider.group) {
      const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const SmoothingJob& j) { return j.group == *slider.group; });
      if (job != jobs.end()) target = &job->accumulator;
    }

    if (!slider.with) {
      const Bracket b = key_segment(slider, *v);
      apply_key(slider.keys[b.lower], 1.0f - b.t, *target, sharp, result, added);
      if (b.t > 0.0f) apply_key(slider.keys[b.upper], b.t, *target, sharp, result, added);
      continue;
    }

    // bilinear: rows along the slider's own value, keys within a row along the partner's
    const float* partner = value_of(values, *slider.with);
    const float w = partner != nullptr ? *partner : slider.with_rest;
    const Bracket rows = bracket_at(slider.rows, *v, slider.min, slider.max);
    const std::pair<size_t, float> corners[2] = {{rows.lower, 1.0f - rows.t}, {rows.upper, rows.t}};
    for (const auto& [row_index, g] : corners) {
      if (g == 0.0f) continue;
      const KeyRow& row = slider.rows[row_index];
      const Bracket keys = bracket_at(row.keys, w, slider.with_min, slider.with_max);
      apply_key(row.keys[keys.lower], (1.0f - keys.t) * g, *target, sharp, result, added);
      if (keys.t > 0.0f) apply_key(row.keys[keys.upper], g * keys.t, *target, sharp, result, added);
    }
  }

  // sharp offsets never pass through group smoothing
  for (const SharpEntry& entry : sharp) {
    if (entry.weight == 0.0f) continue;
    for (const config::DeltaRecord& record : *entry.deltas) {
      result[record.submesh][record.vertex] += to_vec3(record.offset) * entry.weight;
    }
    added.push_back(entry.deltas);
  }

  const auto keep_every_side = [&] {
    for (size_t s = 0; s < model.base.size() && model.keep_sides; ++s) {
      for (size_t v = 0; v < result[s].size(); ++v) keep_side(model.base[s].positions[v].x, result[s][v].x);
    }
  };
  if (!model.welded) {
    keep_every_side();
    return result;
  }
  const WeldedMesh& welded = *model.welded;
  std::vector<uint32_t> smoothed;
  for (const SmoothingJob& job : jobs) smooth_group_offsets(welded, job, result, &smoothed);

  // the welded vertices that may have moved, when few enough to follow
  const size_t n = welded.vertex_weights.size();
  size_t reached = smoothed.size();
  for (const auto* records : added) reached += records->size();
  if (!welded.finite || reached > n / kFollowedShareDivisor) {
    repair_inverted_triangles(model, result);
    keep_every_side();
    return result;
  }
  std::vector<uint8_t> is_moved(n, 0);
  std::vector<uint32_t> moved;
  const auto follow = [&](uint32_t v) {
    if (is_moved[v]) return;
    is_moved[v] = 1;
    moved.push_back(v);
  };
  for (const auto* records : added) {
    for (const config::DeltaRecord& record : *records) follow(welded.weld_ids[record.submesh][record.vertex]);
  }
  for (uint32_t v : smoothed) follow(v);
  const std::vector<uint32_t> repaired = repair_inverted_triangles(model, result, moved);

  // an untouched vertex is at its base position and never clamped; clamping twice is once
  if (model.keep_sides) {
    const auto keep_sides_of = [&](const std::vector<uint32_t>& list) {
      for (uint32_t v : list) {
        for (uint32_t m = welded.member_offsets[v]; m < welded.member_offsets[v + 1]; ++m) {
          const VertexRef& member = welded.members[m];
          keep_side(model.base[member.submesh].positions[member.vertex].x, result[member.submesh][member.vertex].x);
        }
      }
    };
    keep_sides_of(moved);
    keep_sides_of(repaired);
  }
  return result;
}

}  // namespace tvl::morph
