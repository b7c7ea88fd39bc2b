// Morph evaluation: per slider the bracketing keys (or, for a two-slider slider, the
// bracketing rows and within each the bracketing keys: a bilinear blend) add their weighted
// sparse offsets; grouped sliders gather into their group's smoothing job, sharp offsets are
// queued past the smoothing. The order of additions is fixed, so results are reproducible.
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

struct SharpEntry {
  const std::vector<config::DeltaRecord>* deltas;
  float weight;
};

// Adds a key's plain offsets times `weight` to `target` and queues its sharp offsets.
void apply_key(const CompiledKey& key, float weight, std::vector<std::vector<Vec3>>& target,
               std::vector<SharpEntry>& sharp) {
  if (!(weight == 0.0f)) {
    for (const config::DeltaRecord& record : key.deltas) {
      target[record.submesh][record.vertex] += to_vec3(record.offset) * weight;
    }
  }
  sharp.push_back({&key.sharp_deltas, weight});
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
      apply_key(slider.keys[b.lower], 1.0f - b.t, *target, sharp);
      if (b.t > 0.0f) apply_key(slider.keys[b.upper], b.t, *target, sharp);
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
      apply_key(row.keys[keys.lower], (1.0f - keys.t) * g, *target, sharp);
      if (keys.t > 0.0f) apply_key(row.keys[keys.upper], g * keys.t, *target, sharp);
    }
  }

  // sharp offsets never pass through group smoothing
  for (const SharpEntry& entry : sharp) {
    if (entry.weight == 0.0f) continue;
    for (const config::DeltaRecord& record : *entry.deltas) {
      result[record.submesh][record.vertex] += to_vec3(record.offset) * entry.weight;
    }
  }

  if (model.welded) {
    for (const SmoothingJob& job : jobs) smooth_group_offsets(*model.welded, job, result);
    repair_inverted_triangles(model, result);
  }

  if (model.keep_sides) {
    for (size_t s = 0; s < model.base.size(); ++s) {
      const std::vector<Vec3>& base = model.base[s].positions;
      std::vector<Vec3>& shaped = result[s];
      const size_t count = std::min(base.size(), shaped.size());
      for (size_t v = 0; v < count; ++v) {
        const float bx = base[v].x;
        float& rx = shaped[v].x;
        if (bx > kSideStart && rx < kSideKeep) {
          rx = kSideKeep;
        } else if (bx < -kSideStart && rx > -kSideKeep) {
          rx = -kSideKeep;
        }
      }
    }
  }
  return result;
}

}  // namespace tvl::morph
