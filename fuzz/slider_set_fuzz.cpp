// libFuzzer target over the slider-set reader (the text of a .corvs file: parse, format 1 or 2,
// validation) and the delta-file reader, both on the same bytes, with two round trips: the set
// read is written back as format-2 text (fuzz/slider_set_text.h), which reads as the same set
// and writes the same text (file -> model -> file -> model); and every region of it is written
// as the Inspector's region text, which pasted into a set reads back as the same region
// (numbers within their four decimals) and writes the same text again.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/config/delta_file.h"
#include "core/config/loader.h"
#include "core/config/overloaded.h"
#include "core/config/region_text.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/slider_set_text.h"

namespace {

using namespace tvl;
using namespace tvl::config;

// A set around one region's text: the smallest a set may be.
constexpr std::string_view kRegionSet = "[config]\nname = \"region\"\nformat_version = 2\n\n[[profile]]\n"
                                        "name = \"p\"\ndepot_paths = ['base\\a.mesh']\n\n";

// Four decimals rounded: half a unit of the last, with room for the f32 the text is read into.
bool near(float written, float read) {
  if (std::isnan(written) || std::isnan(read)) return std::isnan(written) && std::isnan(read);
  if (std::isinf(written) || std::isinf(read)) return written == read;
  return std::fabs(double(written) - double(read)) <= 0.00005 + 1e-6 * std::fabs(double(written));
}

bool near(const Float3& a, const Float3& b) { return near(a[0], b[0]) && near(a[1], b[1]) && near(a[2], b[2]); }

bool same_region(const Region& written, const Region& read) {
  if (written.id != read.id || written.submesh != read.submesh ||
      written.select.kind.index() != read.select.kind.index())
    return false;
  return std::visit(Overloaded{
                        [&](const Selection::Indices& s) {
                          const auto& r = std::get<Selection::Indices>(read.select.kind);
                          if (s.indices != r.indices || s.weights.size() != r.weights.size()) return false;
                          for (std::size_t i = 0; i < s.weights.size(); ++i)
                            if (!near(s.weights[i], r.weights[i])) return false;
                          return true;
                        },
                        [&](const Selection::Sphere& s) {
                          const auto& r = std::get<Selection::Sphere>(read.select.kind);
                          return near(s.center, r.center) && near(s.radius, r.radius) && near(s.falloff, r.falloff) &&
                                 (s.radius <= 0.0f || r.radius > 0.0f);
                        },
                        [&](const Selection::Box& s) {
                          const auto& r = std::get<Selection::Box>(read.select.kind);
                          return near(s.min, r.min) && near(s.max, r.max) && near(s.falloff, r.falloff);
                        },
                        [&](const Selection::Capsule& s) {
                          const auto& r = std::get<Selection::Capsule>(read.select.kind);
                          return near(s.a, r.a) && near(s.b, r.b) && near(s.radius, r.radius) &&
                                 near(s.falloff, r.falloff) && (s.radius <= 0.0f || r.radius > 0.0f);
                        },
                        [](const Selection::All&) { return true; },
                    },
                    written.select.kind);
}

void region_round_trip(const Region& region) {
  const std::string text = region_to_toml(region);
  const auto set = parse_slider_set(std::string(kRegionSet) + text);
  if (!set) fuzz::broken("slider_set", "a region's text does not read: " + fmt_config_error(set.error()) + "\n" + text);
  if (set->profile.size() != 1 || set->profile[0].region.size() != 1)
    fuzz::broken("slider_set", "a region's text reads as other regions\n" + text);
  const Region& read = set->profile[0].region[0];
  if (!same_region(region, read)) fuzz::broken("slider_set", "a region's text reads as another region\n" + text);
  if (region_to_toml(read) != text) fuzz::broken("slider_set", "a region's text read and written changes\n" + text);
}

// A NaN written as TOML's nan: the one value that is not equal to itself.
bool writes_nan(std::string_view text) {
  for (std::string_view word : {"= nan", "[nan", ", nan", "= -nan", "[-nan", ", -nan", "= +nan", "[+nan", ", +nan"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

void set_round_trip(const SliderConfig& set) {
  const std::string text = fuzz::slider_set_text(set);
  auto again = parse_slider_set(text);
  if (!again) fuzz::broken("slider_set", "a set written back does not read: " + fmt_config_error(again.error()) + "\n" + text);
  if (fuzz::slider_set_text(*again) != text) fuzz::broken("slider_set", "a set written back writes other text\n" + text);
  again->config.format_version = set.config.format_version;  // written as format 2 whatever it was read from
  if (!(*again == set) && !writes_nan(text)) fuzz::broken("slider_set", "a set written back reads as another set\n" + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto set = parse_slider_set(text);
  if (set) {
    set_round_trip(*set);
    for (const Profile& profile : set->profile)
      for (const Region& region : profile.region) region_round_trip(region);
  }
  const auto deltas = parse_delta_bytes(text);
  if (deltas && 12 + 20 * deltas->size() != size) fuzz::broken("slider_set", "delta count against the size");
  return 0;
}
