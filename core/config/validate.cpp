// Slider-set validation: profile rules P1-P8, slider rules S1-S18, operation rules O1-O3 and
// the selection check, run in one fixed order; the first broken rule is the result. Messages
// are layered: "profile `p`: " around "slider `s`: " around the rule's own text.
#include "core/config/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/config/overloaded.h"

namespace tvl::config {

namespace {

using Check = std::expected<void, std::string>;  // the unwrapped message of a broken rule

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

ConfigError invalid(std::string message) { return ConfigError{ConfigError::Invalid{std::move(message)}}; }

// isfinite is false for NaN and for both infinities, so one bad number fails the list. An empty
// list passes.
bool all_finite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool all_finite(const Float3& v) { return all_finite({v[0], v[1], v[2]}); }

bool all_finite(const std::vector<Float2>& pairs) {
  return std::all_of(pairs.begin(), pairs.end(), [](const Float2& p) { return all_finite({p[0], p[1]}); });
}

// [SECTION] Selections

bool selection_numbers_finite(const Selection& selection) {
  // For an index selection only the weights are tested, and an empty weight list counts as finite.
  // `All` carries no numbers to test.
  return std::visit(Overloaded{
                        [](const Selection::Indices& s) {
                          return std::all_of(s.weights.begin(), s.weights.end(), [](float w) { return std::isfinite(w); });
                        },
                        [](const Selection::Sphere& s) { return all_finite(s.center) && all_finite({s.radius, s.falloff}); },
                        [](const Selection::Box& s) { return all_finite(s.min) && all_finite(s.max) && std::isfinite(s.falloff); },
                        [](const Selection::Capsule& s) {
                          return all_finite(s.a) && all_finite(s.b) && all_finite({s.radius, s.falloff});
                        },
                        [](const Selection::All&) { return true; },
                    },
                    selection.kind);
}

// The finite test goes first because the range tests cannot replace it: an infinite radius would
// pass both `radius > 0` and `falloff <= radius`. The message begins with `context`, so the caller
// decides whether a region or a slider is named.
Check check_selection_rules(std::string_view context, const Selection& selection) {
  if (!selection_numbers_finite(selection)) return fail(fmt::format("{}: a selection has a NaN or infinite number", context));
  // Both ends of the falloff range count: radius 2 with falloff 0 or 2 passes, falloff 2.5 fails.
  // A radius of 0 fails even with falloff 0.
  const auto round_ok = [](float radius, float falloff) { return radius > 0 && falloff >= 0 && falloff <= radius; };
  // An index selection may leave its weights out; once there are some, there must be one for each
  // index.
  const bool ok = std::visit(Overloaded{
                                 [](const Selection::Indices& s) { return s.weights.empty() || s.weights.size() == s.indices.size(); },
                                 [&](const Selection::Sphere& s) { return round_ok(s.radius, s.falloff); },
                                 [](const Selection::Box& s) {
                                   // Equal corners pass, so a box may be flat on an axis. Unlike
                                   // the round shapes, its falloff has no upper limit.
                                   return s.min[0] <= s.max[0] && s.min[1] <= s.max[1] && s.min[2] <= s.max[2] && s.falloff >= 0;
                                 },
                                 [&](const Selection::Capsule& s) { return round_ok(s.radius, s.falloff); },
                                 [](const Selection::All&) { return true; },
                             },
                             selection.kind);
  if (ok) return {};
  // The visit gives back only a bool, so the kind is asked again to choose the message. `All`
  // cannot fail, which leaves the last message to spheres and capsules, the two kinds that use
  // round_ok.
  if (std::holds_alternative<Selection::Box>(selection.kind))
    return fail(fmt::format("{}: box min must be <= max and falloff >= 0", context));
  if (std::holds_alternative<Selection::Indices>(selection.kind))
    return fail(fmt::format("{}: weights length must match indices", context));
  return fail(fmt::format("{}: need radius > 0 and 0 <= falloff <= radius", context));
}

// [SECTION] Shape operations

bool op_numbers_finite(const Op& op) {
  // An operation without an inline selection has nothing to test here and passes; the rule that it
  // needs a region instead belongs to check_op_target.
  const auto selection_ok = [](const std::optional<Selection>& s) { return !s || selection_numbers_finite(*s); };
  const auto facing_ok = [](const std::optional<Float3>& f) { return !f || all_finite(*f); };
  return std::visit(
      Overloaded{
          [](const Op::Delta& d) {
            return std::all_of(d.offsets.begin(), d.offsets.end(), [](const Float3& o) { return all_finite(o); });
          },
          [&](const Op::Transform& t) {
            return selection_ok(t.selection) && all_finite(t.translate) && all_finite(t.scale) &&
                   all_finite(t.rotate_deg) && all_finite(t.pivot) && all_finite(t.along_z);
          },
          [&](const Op::Inflate& i) {
            return selection_ok(i.selection) && all_finite({i.distance, i.facing_angle}) && all_finite(i.axes) &&
                   facing_ok(i.facing) && all_finite(i.along_z);
          },
          [&](const Op::Spherize& s) {
            return selection_ok(s.selection) && all_finite(s.center) && all_finite(s.stretch) &&
                   all_finite({s.radius, s.amount, s.blend, s.facing_angle}) && facing_ok(s.facing);
          },
      },
      op.kind);
}

// The heights are the first number of each pair and must rise strictly: 0, 1, 1 fails at i = 2.
// The second number is not compared. An empty list or a single pair passes, since the loop starts
// at the second entry.
bool heights_increase(const std::vector<Float2>& along_z) {
  for (size_t i = 1; i < along_z.size(); ++i)
    if (!(along_z[i][0] > along_z[i - 1][0])) return false;
  return true;
}

bool facing_ok(const std::optional<Float3>& facing, float facing_angle) {
  // A zero vector has no direction to face. The angle below is checked even when no facing is
  // given, and both 0 and 180 are allowed.
  if (facing && (*facing)[0] == 0 && (*facing)[1] == 0 && (*facing)[2] == 0) return false;  // -0 counts as zero
  return facing_angle >= 0 && facing_angle <= 180;
}

// O3: a selecting operation acts on a region of this profile or on its inline selection.
Check check_op_target(std::string_view context, std::string_view kind, const std::optional<std::string>& region,
                      const std::optional<Selection>& selection,
                      const std::unordered_set<std::string_view>& region_ids) {
  // After these two tests exactly one of the two is set, and the region lookup at the end relies
  // on that when it dereferences `region`.
  if (!region && !selection) return fail(fmt::format("{}: {} needs a region or a selection", context, kind));
  if (region && selection) return fail(fmt::format("{}: {} has both region and inline selection", context, kind));
  // An inline selection is checked here under the slider's context. A named region needs only the
  // lookup, because check_profile_body has already checked every region's selection before it
  // reaches the sliders.
  if (selection) return check_selection_rules(context, *selection);
  if (!region_ids.contains(*region)) return fail(fmt::format("{}: unknown region `{}`", context, *region));
  return {};
}

Check check_op(std::string_view context, const Op& op, const std::unordered_set<std::string_view>& region_ids) {
  // This comes before the range tests below, since an infinite spherize radius would pass `> 0`.
  // It also covers numbers that have no range rule, such as the spherize `amount`.
  if (!op_numbers_finite(op)) return fail(fmt::format("{}: an op has a NaN or infinite number", context));
  return std::visit(
      Overloaded{
          [&](const Op::Delta& d) -> Check {
            if (d.indices.size() != d.offsets.size())
              return fail(fmt::format("{}: delta indices/offsets length mismatch", context));
            // The lengths are equal by now, so empty indices mean empty offsets too. Inline data
            // and a file may be given together; only the lack of both is refused.
            if (d.indices.empty() && !d.file) return fail(fmt::format("{}: delta op needs inline data or a file", context));
            // The file name is judged as text only; nothing here opens the file or tests that it
            // exists.
            if (d.file && !is_relative_depot_path(*d.file))
              return fail(fmt::format("{}: delta file `{}` must be a plain relative path next to the config", context, *d.file));
            return {};
          },
          [&](const Op::Transform& t) -> Check {
            if (!heights_increase(t.along_z)) return fail(fmt::format("{}: along_z heights must increase", context));
            return check_op_target(context, "transform", t.region, t.selection, region_ids);
          },
          [&](const Op::Inflate& i) -> Check {
            if (!heights_increase(i.along_z)) return fail(fmt::format("{}: along_z heights must increase", context));
            if (!facing_ok(i.facing, i.facing_angle))
              return fail(fmt::format("{}: facing must not be zero and facing_angle must be 0..180", context));
            return check_op_target(context, "inflate", i.region, i.selection, region_ids);
          },
          [&](const Op::Spherize& s) -> Check {
            // The stretch is tested on each axis, so a single zero is enough to fail. Blend, in
            // the next rule, may be exactly 0 or 1.
            if (!(s.radius > 0 && s.stretch[0] > 0 && s.stretch[1] > 0 && s.stretch[2] > 0))
              return fail(fmt::format("{}: spherize radius and stretch must be > 0", context));
            if (!(s.blend >= 0 && s.blend <= 1)) return fail(fmt::format("{}: spherize blend must be 0..1", context));
            if (!facing_ok(s.facing, s.facing_angle))
              return fail(fmt::format("{}: facing must not be zero and facing_angle must be 0..180", context));
            return check_op_target(context, "spherize", s.region, s.selection, region_ids);
          },
      },
      op.kind);
}

// [SECTION] Sliders

// IEEE 754 totalOrder as an integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int32_t total_order_key(float value) {
  // A positive float's bits already sort as an integer. For a negative one the shift gives all
  // ones, so the low 31 bits are flipped and a larger magnitude gives a smaller key: -1
  // (0xBF800000) becomes 0xC07FFFFF and -2 (0xC0000000) becomes 0xBFFFFFFF, which is less. -0
  // becomes -1, just below the 0 of +0.
  int32_t bits = std::bit_cast<int32_t>(value);
  return bits ^ ((bits >> 31) & 0x7fffffff);
}

// S17: no two keys (with `rest` counted as a key when there is no partner) at the same
// (at, with_at) point, and with a partner no key at `rest`.
bool keys_distinct(const Slider& slider) {
  std::vector<std::pair<float, float>> points;
  points.reserve(slider.key.size() + 1);
  // A missing `with_at` stands as 0. check_plain_slider has by now refused a `with_at` on a slider
  // without a partner, so in that case every point has the same second number and only `at` tells
  // them apart.
  for (const Keyframe& key : slider.key) points.emplace_back(key.at, key.with_at.value_or(0.0f));
  // Without a partner the compiled slider gets an empty key at `rest`, so an authored key at the
  // same value would clash with it. With rest 0, keys at 0.5 and 1 pass and a key at 0 fails.
  if (!slider.with) points.emplace_back(slider.rest, 0.0f);
  // `at` may still be NaN here, because its range is checked after this function. Plain `<` on NaN
  // is no valid sort order, while the integer keys order every float.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    const int32_t a0 = total_order_key(a.first), b0 = total_order_key(b.first);
    if (a0 != b0) return a0 < b0;
    return total_order_key(a.second) < total_order_key(b.second);
  });
  // The comparison is by value, not by sort key, so without a partner a key at -0 and a rest of +0
  // lie side by side and count as equal. A NaN equals nothing and is left to the later range
  // check.
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i].first == points[i - 1].first && points[i].second == points[i - 1].second) return false;
  // With a partner, the slider's rest value has a row of its own without offsets in
  // compile_slider. A key at that value would join this row and give the resting slider a shape,
  // so it is refused whatever its `with_at`.
  if (slider.with)
    for (const Keyframe& key : slider.key)
      if (key.at == slider.rest) return false;
  return true;
}

// The index of the first slider of each id in a profile: one lookup per `with`, whatever the
// number of sliders.
using SliderIndex = std::unordered_map<std::string_view, size_t>;

SliderIndex first_slider_indices(const Profile& profile) {
  SliderIndex index;
  index.reserve(profile.slider.size());
  // try_emplace leaves an existing entry alone, so a repeated id keeps its first index. The map's
  // keys are views of the ids in `profile`, which must outlive the map unchanged.
  for (size_t i = 0; i < profile.slider.size(); ++i) index.try_emplace(profile.slider[i].id, i);
  return index;
}

// Both ends are in range. check_slider has already made sure that the limits are finite and `min <
// max`. `word` is the name of the field for the message.
Check check_in_range(const Slider& s, std::string_view word, float value) {
  if (std::isfinite(value) && s.min <= value && value <= s.max) return {};
  return fail(fmt::format("slider `{}`: {} {} outside [{}, {}]", s.id, word, f32_text(value), f32_text(s.min),
                          f32_text(s.max)));
}

// Only a slider with neither `effect` nor `smooth` gets here. The partner rules come before
// keys_distinct, which depends on them for `with_at`, and the operations are checked last, key by
// key.
Check check_plain_slider(const Slider& s, const Profile& profile, const SliderIndex& slider_index,
                         const std::unordered_set<std::string_view>& region_ids) {
  if (s.key.empty()) return fail(fmt::format("slider `{}` has no keyframes", s.id));
  if (s.with) {
    // The index covers the whole profile, so a partner listed after this slider is found too. Only
    // `relative` asks for an order.
    const auto found = slider_index.find(*s.with);
    if (found == slider_index.end())
      return fail(fmt::format("slider `{}`: `with` names unknown slider `{}`", s.id, *s.with));
    const Slider* partner = &profile.slider[found->second];
    // Refusing a partner that has a partner itself keeps the link one step deep: if a names b and
    // b names c, a is refused.
    if (*s.with == s.id || partner->with || partner->smooth || partner->effect)
      return fail(fmt::format("slider `{}`: `with` must name a plain slider other than itself", s.id));
    // The range test is negated as a whole, so a NaN `with_at`, for which both comparisons are
    // false, is refused as well. For a partner running 0 to 1, a `with_at` of 1 passes and 1.5
    // fails.
    for (const Keyframe& key : s.key)
      if (!key.with_at || !(partner->min <= *key.with_at && *key.with_at <= partner->max))
        return fail(fmt::format("slider `{}`: every key needs a `with_at` inside `{}`'s range", s.id, *s.with));
    // compile_slider builds the partner's shape from sliders it has already compiled, so the
    // partner must have the lower index. `at` finds this slider, because the index was built from
    // the same profile, and a repeated id has been refused before this point.
    if (s.relative && found->second >= slider_index.at(s.id))
      return fail(fmt::format("slider `{}`: with `relative`, `{}` must come before it", s.id, *s.with));
  } else {
    if (s.relative) return fail(fmt::format("slider `{}`: `relative` needs `with`", s.id));
    for (const Keyframe& key : s.key)
      if (key.with_at) return fail(fmt::format("slider `{}`: `with_at` needs `with`", s.id));
  }
  if (!keys_distinct(s))
    return fail(fmt::format("slider `{}`: keyframes (including rest) must have distinct `at` values", s.id));
  const std::string context = fmt::format("slider `{}`", s.id);
  for (const Keyframe& key : s.key) {
    // The ends of the range are allowed. This is also where a NaN `at` that passed keys_distinct
    // is stopped.
    if (!(std::isfinite(key.at) && s.min <= key.at && key.at <= s.max))
      return fail(fmt::format("slider `{}`: key at {} outside range", s.id, f32_text(key.at)));
    for (const Op& op : key.op)
      if (Check checked = check_op(context, op, region_ids); !checked) return checked;
  }
  return {};
}

Check check_slider(const Slider& s, const Profile& profile, const SliderIndex& slider_index,
                   const std::unordered_set<std::string_view>& region_ids) {
  // Every later range test compares with these limits, so they come first. Equal limits are
  // refused, as is an infinite one.
  if (!(std::isfinite(s.min) && std::isfinite(s.max) && s.min < s.max))
    return fail(fmt::format("slider `{}`: min must be < max", s.id));
  if (Check c = check_in_range(s, "default", s.default_value); !c) return c;
  if (Check c = check_in_range(s, "rest", s.rest); !c) return c;

  // An effect slider is done after this block. Since it is tested before `smooth`, a slider with
  // both gets the effect message. A group is not refused.
  if (s.effect) {
    if (!s.key.empty() || s.smooth || s.with || s.relative)
      return fail(fmt::format("slider `{}`: an effect slider has no keyframes, smoothing or `with`", s.id));
    return {};
  }
  if (s.smooth) {
    if (!s.group) return fail(fmt::format("slider `{}`: a smoothing slider needs a group to smooth", s.id));
    if (!s.key.empty()) return fail(fmt::format("slider `{}`: a smoothing slider has no keyframes", s.id));
    // Zero is allowed as the lowest value, and 1 and 500 are both allowed as iteration counts.
    if (!(s.min >= 0 && s.smooth->iterations >= 1 && s.smooth->iterations <= 500))
      return fail(fmt::format("slider `{}`: smoothing needs min >= 0 and 1..=500 iterations", s.id));
    if (s.with || s.relative)
      return fail(fmt::format("slider `{}`: a smoothing slider cannot use `with` or `relative`", s.id));
    return {};
  }
  return check_plain_slider(s, profile, slider_index, region_ids);
}

// [SECTION] Profiles

// P5 to P8; the message is wrapped with the profile's name by the caller.
Check check_profile_body(const Profile& profile) {
  // first: the rules below look sliders up by id
  if (profile.slider.size() > kProfileSlidersMax)
    return fail(fmt::format("{} sliders, more than the {} a profile may hold", profile.slider.size(),
                            kProfileSlidersMax));
  // The set holds views of the ids in `profile` and is filled completely before any slider is
  // checked, since check_op looks region names up in it.
  std::unordered_set<std::string_view> region_ids;
  for (const Region& region : profile.region) {
    if (!region_ids.insert(region.id).second) return fail(fmt::format("duplicate region id `{}`", region.id));
    if (Check c = check_selection_rules(fmt::format("region `{}`", region.id), region.select); !c) return c;
  }
  std::unordered_set<std::string_view> smoothed_groups;
  // Smoothing sliders without a group are passed over here and refused by check_slider. The loop
  // runs before any slider is checked, so a group smoothed twice is reported ahead of, say, a bad
  // range in the first slider.
  for (const Slider& s : profile.slider)
    if (s.smooth && s.group && !smoothed_groups.insert(*s.group).second)
      return fail(fmt::format("slider `{}`: group `{}` already has a smoothing slider", s.id, *s.group));
  std::unordered_set<std::string_view> slider_ids;
  const SliderIndex slider_index = first_slider_indices(profile);
  for (const Slider& s : profile.slider) {
    // A repeated id must be refused before check_slider runs: the index holds the first slider of
    // each id, so only then does looking up `s.id` give the position of `s` itself.
    if (!slider_ids.insert(s.id).second) return fail(fmt::format("duplicate slider id `{}`", s.id));
    if (Check c = check_slider(s, profile, slider_index, region_ids); !c) return c;
  }
  // This is the last rule of a profile, so a broken slider is reported before it. Zero is allowed.
  if (!(std::isfinite(profile.seam_falloff) && profile.seam_falloff >= 0))
    return fail("seam_falloff must be a number >= 0");
  return {};
}

// P1 to P4, unwrapped.
Check check_profile_head(const Profile& profile, std::unordered_set<std::string_view>& names) {
  // `names` is shared by all profiles of the config and keeps views of their names, so the config
  // must stay unchanged while the set is in use.
  if (!names.insert(profile.name).second) return fail(fmt::format("duplicate profile name `{}`", profile.name));
  if (profile.depot_paths.empty()) return fail(fmt::format("profile `{}` has no depot_paths", profile.name));
  if (profile.output_path && profile.depot_paths.size() != 1)
    return fail(fmt::format("profile `{}`: output_path needs a single depot path", profile.name));
  const auto not_a_depot_path = [&](const std::string& text) {
    return fail(fmt::format("profile `{}`: `{}` is not a depot path (no `..`, drive letters or empty parts)",
                            profile.name, text));
  };
  for (const std::string& path : profile.depot_paths)
    if (!is_relative_depot_path(path)) return not_a_depot_path(path);
  if (profile.output_path && !is_relative_depot_path(*profile.output_path)) return not_a_depot_path(*profile.output_path);
  return {};
}

// Next code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, size_t& i) {
  // char may be signed, in which case a lead byte such as 0xE2 would be negative and take the
  // one-byte path below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return text[i++] & 0x7f;
  // The lead byte alone gives the length and the bytes after it are read without a bounds check,
  // so the text must have passed is_valid_utf8 first.
  const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
  // For the bytes C2 85 this gives 2, and the loop makes (2 << 6) | 5 = 0x85.
  char32_t cp = lead & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3f);
  i += length;
  return cp;
}

}  // namespace

std::expected<void, ConfigError> check_selection(std::string_view context, const Selection& selection) {
  if (Check c = check_selection_rules(context, selection); !c) return std::unexpected(invalid(std::move(c.error())));
  return {};
}

bool is_relative_depot_path(std::string_view text) {
  // The UTF-8 test must come before next_code_point is used below, which relies on complete
  // sequences.
  if (text.empty() || !is_valid_utf8(text)) return false;
  size_t part_start = 0;
  // The loop goes one step past the end to close the last part. In `a\b\` the parts end at 1, 3
  // and 4, and the last one is empty, so a trailing separator is refused; a leading one gives an
  // empty first part in the same way. Going byte by byte works because the bytes of a multi-byte
  // character are all 0x80 or above and cannot equal a separator.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\' && text[i] != '/') continue;
    const std::string_view part = text.substr(part_start, i - part_start);
    // Only a whole part of one or two dots is refused; `a..b` passes.
    if (part.empty() || part == "." || part == "..") return false;
    part_start = i + 1;
  }
  // This pass needs code points, not bytes: 0x80 to 0x9F also occur inside ordinary characters,
  // such as `À`, which is C3 80. The refusal of `:` is also what keeps drive letters out.
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
    if (std::u32string_view(U"?*:\"<>|").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

std::expected<void, ConfigError> validate_slider_set(const SliderConfig& config) {
  // The version goes first and has its own error kind, so a config with another format number is
  // reported as such whatever else is wrong with it.
  if (config.config.format_version != 1 && config.config.format_version != 2)
    return std::unexpected(ConfigError{ConfigError::Version{config.config.format_version}});
  if (config.profile.empty()) return std::unexpected(invalid("a config needs at least one [[profile]]"));
  std::unordered_set<std::string_view> profile_names;
  for (const Profile& profile : config.profile) {
    // The messages of the head rules name the profile themselves and are passed on as they are.
    // Those of the body are wrapped below, giving for example "profile `p`: slider `s`: min must
    // be < max". Each profile goes through both before the next one starts.
    if (Check c = check_profile_head(profile, profile_names); !c) return std::unexpected(invalid(std::move(c.error())));
    if (Check c = check_profile_body(profile); !c)
      return std::unexpected(invalid(fmt::format("profile `{}`: {}", profile.name, c.error())));
  }
  return {};
}

}  // namespace tvl::config
