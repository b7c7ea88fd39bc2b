// A slider set written back as format-2 text, for the slider-set target's round trip (file ->
// model -> file -> model): every record and every key the reader keeps, floats in the shortest
// form that reads back as the same f32, keyframes, operations and smoothing as inline tables.
// The program itself writes no whole slider set; this writer only serves the comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/toml_writer.h"
#include "core/config/overloaded.h"
#include "core/config/slider_config.h"

namespace tvl::fuzz {

namespace slider_set_detail {

using namespace tvl::config;

// These helpers each turn one value into finished TOML value text. They stay plain functions with
// a single overload, so their names can be handed straight to list(), which could not deduce its
// Write type from an overloaded name.
inline std::string text(std::string_view value) { return toml_string_text(value); }
inline std::string number(float value) { return toml_float_text(value); }
inline std::string vec3(const Float3& v) { return "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + "]"; }

// Joins the items in vector order: {1, 2} gives "[1, 2]" and an empty vector gives "[]". write
// must return a std::string, because the separator before it is a character pointer and two such
// pointers cannot be added.
template <typename T, typename Write>
std::string list(const std::vector<T>& items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + write(items[i]);
  return out + "]";
}

// An array of two-element arrays, as in "[[a, b], [c, d]]"; no points give "[]", so the key is
// still written.
inline std::string pairs(const std::vector<Float2>& items) {
  return list(items, [](const Float2& p) { return "[" + number(p[0]) + ", " + number(p[1]) + "]"; });
}

// `key = value` pairs, joined as the lines of a table or the members of an inline table.
struct Members {
  // A vector rather than a map, so that keys come out in the order they were added.
  std::vector<std::pair<std::string, std::string>> items;
  // The value is inserted into the output as it stands, so it must already be TOML text: strings
  // go through text() or carry their own quotes. The key is written bare, without quotes. A key
  // added twice is kept twice, and TOML refuses duplicate keys, so callers have to avoid it.
  void add(std::string_view key, std::string value) { items.emplace_back(std::string(key), std::move(value)); }
  bool has(std::string_view key) const {
    for (const auto& [k, v] : items)
      if (k == key) return true;
    return false;
  }
  // Every pair ends in a newline, the last one too, so a header that starts with "\n[[" leaves one
  // blank line before itself.
  std::string lines() const {
    std::string out;
    for (const auto& [k, v] : items) out += k + " = " + v + "\n";
    return out;
  }
  // Stays on one line with no comma after the last member, as TOML 1.0 requires of inline tables;
  // the separator is therefore put before each member but the first. Two members give { iterations
  // = 2, method = "taubin" }.
  std::string inline_table() const {
    std::string out = "{ ";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].first + " = " + items[i].second;
    return out + " }";
  }
};

// A selection's keys beside those of the record around it; keys the record owns are left to it
// (the reader gives them to the record too).
inline void add_selection(Members& members, const Selection& selection) {
  // The selection's keys are gathered apart first, so that each can be checked against the record
  // before it is copied. The record's keys must already be in members when this is called: one
  // added afterwards would not be seen here and would appear twice.
  Members own;
  // One lambda per selection kind and no catch-all, so a new kind in the variant fails to compile
  // here until it is given its keys.
  std::visit(Overloaded{
                 [&](const Selection::Indices& s) {
                   own.add("select", "\"indices\"");
                   // A lambda because std::to_string is overloaded and cannot be passed to list()
                   // by name.
                   own.add("indices", list(s.indices, [](uint32_t i) { return std::to_string(i); }));
                   // Without weights the key is left out altogether, instead of being written as
                   // an empty list.
                   if (!s.weights.empty()) own.add("weights", list(s.weights, number));
                 },
                 [&](const Selection::Sphere& s) {
                   own.add("select", "\"sphere\"");
                   own.add("center", vec3(s.center));
                   own.add("radius", number(s.radius));
                   own.add("falloff", number(s.falloff));
                 },
                 [&](const Selection::Box& s) {
                   own.add("select", "\"box\"");
                   own.add("min", vec3(s.min));
                   own.add("max", vec3(s.max));
                   own.add("falloff", number(s.falloff));
                 },
                 [&](const Selection::Capsule& s) {
                   own.add("select", "\"capsule\"");
                   own.add("a", vec3(s.a));
                   own.add("b", vec3(s.b));
                   own.add("radius", number(s.radius));
                   own.add("falloff", number(s.falloff));
                 },
                 [&](const Selection::All&) { own.add("select", "\"all\""); },
             },
             selection.kind);
  // The values can be moved out because own is discarded right after. The clash that occurs here
  // is a sphere selection inside a spherize operation: center and radius are already there, so
  // just select and falloff are added.
  for (auto& [key, value] : own.items)
    if (!members.has(key)) members.add(key, std::move(value));
}

// An unset region writes no key, which keeps it distinct from a region set to an empty string.
inline void add_optional_region(Members& m, const std::optional<std::string>& region) {
  if (region) m.add("region", text(*region));
}

// Gives one operation as an inline table, with kind naming the variant's alternative.
// keyframe_text() passes this function to list() for the keyframe's op array, so the result must
// stay a single value without line breaks.
inline std::string op_text(const Op& op) {
  Members m;
  std::visit(Overloaded{
                 [&](const Op::Delta& d) {
                   m.add("kind", "\"delta\"");
                   m.add("submesh", std::to_string(d.submesh));
                   // Indices and offsets are written whether or not a file is named, and empty
                   // ones show as [].
                   m.add("indices", list(d.indices, [](uint32_t i) { return std::to_string(i); }));
                   m.add("offsets", list(d.offsets, vec3));
                   if (d.file) m.add("file", text(*d.file));
                 },
                 [&](const Op::Transform& t) {
                   m.add("kind", "\"transform\"");
                   m.add("submesh", std::to_string(t.submesh));
                   add_optional_region(m, t.region);
                   m.add("pivot", vec3(t.pivot));
                   m.add("translate", vec3(t.translate));
                   m.add("scale", vec3(t.scale));
                   m.add("rotate_deg", vec3(t.rotate_deg));
                   m.add("along_z", pairs(t.along_z));
                   // The selection comes last in each operation that can hold one, since
                   // add_selection() skips the keys it finds already present.
                   if (t.selection) add_selection(m, *t.selection);
                 },
                 [&](const Op::Inflate& i) {
                   m.add("kind", "\"inflate\"");
                   m.add("submesh", std::to_string(i.submesh));
                   add_optional_region(m, i.region);
                   m.add("distance", number(i.distance));
                   m.add("along_z", pairs(i.along_z));
                   m.add("hold_center", i.hold_center ? "true" : "false");
                   m.add("sharp", i.sharp ? "true" : "false");
                   m.add("axes", vec3(i.axes));
                   // facing is optional but facing_angle is a plain value, so the angle is written
                   // even when there is no direction.
                   if (i.facing) m.add("facing", vec3(*i.facing));
                   m.add("facing_angle", number(i.facing_angle));
                   if (i.selection) add_selection(m, *i.selection);
                 },
                 [&](const Op::Spherize& s) {
                   m.add("kind", "\"spherize\"");
                   m.add("submesh", std::to_string(s.submesh));
                   add_optional_region(m, s.region);
                   // These two keys must precede the selection below. With a sphere selection, the
                   // operation's own center and radius are then the ones written.
                   m.add("center", vec3(s.center));
                   m.add("radius", number(s.radius));
                   m.add("stretch", vec3(s.stretch));
                   m.add("amount", number(s.amount));
                   m.add("blend", number(s.blend));
                   if (s.facing) m.add("facing", vec3(*s.facing));
                   m.add("facing_angle", number(s.facing_angle));
                   m.add("pull", s.pull ? "true" : "false");
                   if (s.selection) add_selection(m, *s.selection);
                 },
             },
             op.kind);
  return m.inline_table();
}

// Nests one level above op_text(): the result reads { at = ..., op = [{ ... }, { ... }] }, and
// slider_set_text() puts these tables into the slider's key array.
inline std::string keyframe_text(const Keyframe& key) {
  Members m;
  m.add("at", number(key.at));
  if (key.with_at) m.add("with_at", number(*key.with_at));
  m.add("op", list(key.op, op_text));
  return m.inline_table();
}

}  // namespace slider_set_detail

// The set as format-2 text (its `format_version` written as 2).
inline std::string slider_set_text(const config::SliderConfig& set) {
  using namespace slider_set_detail;
  // The text is built from the top down, each record's header followed by its own keys. The order
  // matters because TOML assigns a key to the header last seen before it.
  std::string out = "[config]\n";
  Members meta;
  meta.add("name", text(set.config.name));
  meta.add("format_version", "2");
  if (set.config.author) meta.add("author", text(*set.config.author));
  if (set.config.description) meta.add("description", text(*set.config.description));
  out += meta.lines();
  for (const Profile& profile : set.profile) {
    Members p;
    p.add("name", text(profile.name));
    p.add("depot_paths", list(profile.depot_paths, text));
    p.add("vertex_counts", list(profile.vertex_counts, [](uint32_t n) { return std::to_string(n); }));
    if (profile.output_path) p.add("output_path", text(*profile.output_path));
    p.add("seam_falloff", number(profile.seam_falloff));
    p.add("fixed_submeshes", list(profile.fixed_submeshes, [](uint32_t n) { return std::to_string(n); }));
    p.add("keep_sides", profile.keep_sides ? "true" : "false");
    // The profile's own keys must be out before its regions and sliders: after a
    // [[profile.region]] header they would belong to the region. Both kinds of sub-record attach
    // to the latest [[profile]], so each profile is finished before the next begins.
    out += "\n[[profile]]\n" + p.lines();
    for (const Region& region : profile.region) {
      Members r;
      r.add("id", text(region.id));
      r.add("submesh", std::to_string(region.submesh));
      // A region has no nested selection table; the selection's keys stand directly beside id and
      // submesh.
      add_selection(r, region.select);
      out += "\n[[profile.region]]\n" + r.lines();
    }
    for (const Slider& slider : profile.slider) {
      Members s;
      s.add("id", text(slider.id));
      s.add("label", text(slider.label));
      if (slider.description) s.add("description", text(*slider.description));
      s.add("moves_fixed", slider.moves_fixed ? "true" : "false");
      if (slider.group) s.add("group", text(*slider.group));
      s.add("min", number(slider.min));
      s.add("max", number(slider.max));
      s.add("default", number(slider.default_value));
      s.add("rest", number(slider.rest));
      // Keyframes, their operations and the operations' selections all end up in this single
      // value, on one line.
      s.add("key", list(slider.key, keyframe_text));
      if (slider.smooth) {
        Members smooth;
        smooth.add("iterations", std::to_string(slider.smooth->iterations));
        // A two-way choice, as is the one for effect below: every value but the one tested gets
        // the second name, so a new enumerator needs its own branch here.
        smooth.add("method", slider.smooth->method == SmoothMethod::taubin ? "\"taubin\"" : "\"laplacian\"");
        s.add("smooth", smooth.inline_table());
      }
      if (slider.with) s.add("with", text(*slider.with));
      s.add("relative", slider.relative ? "true" : "false");
      if (slider.effect)
        s.add("effect", *slider.effect == Effect::nipple_size ? "\"nipple_size\"" : "\"nipple_protrusion\"");
      out += "\n[[profile.slider]]\n" + s.lines();
    }
  }
  return out;
}

}  // namespace tvl::fuzz
