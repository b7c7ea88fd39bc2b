// The key tables of the format-2 records and the readers of the two tagged records: a
// region's selection (tag `select`, keys merged into the region's table) and a shape
// operation (tag `kind`, with an inline selection made of the keys the operation does not own).
#include "core/config/slider_set_read.h"

#include <array>
#include <string_view>

namespace tvl::config {

using namespace mapping;

namespace {

// [SECTION] Enumerations

constexpr std::array<std::string_view, 2> kSmoothMethodNames{"laplacian", "taubin"};
// A name's position is cast straight to Effect, so this order must match the enumerator values; a
// swapped pair would read without a fault as the wrong effect.
constexpr std::array<std::string_view, 2> kEffectNames{"nipple_size", "nipple_protrusion"};
// Feeds the text of the unknown-variant fault. The choice itself is made by the string comparisons
// in read_selection, so a new variant needs an entry here and a branch there.
constexpr std::array<std::string_view, 5> kSelectNames{"indices", "sphere", "box", "capsule", "all"};
// A name's position is the number read_op_kind returns and the switch in read_op dispatches on, so
// reordering these changes which operation a record becomes. The index fault text and the variant
// names in read_op's array branch follow the same order.
constexpr std::array<std::string_view, 4> kOpKindNames{"delta", "transform", "inflate", "spherize"};

// Both spellings of read_unit_enum work: `"taubin"` and `{ taubin = {} }` each give position 1.
// The cast is unchecked, so SmoothMethod must number its values in the order of
// kSmoothMethodNames.
Read<SmoothMethod> read_smooth_method(const toml::node& value, const KeyPath& path) {
  Read<size_t> index = read_unit_enum(value, path, "SmoothMethod", kSmoothMethodNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<SmoothMethod>(*index);
}

Read<Effect> read_effect(const toml::node& value, const KeyPath& path) {
  Read<size_t> index = read_unit_enum(value, path, "Effect", kEffectNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Effect>(*index);
}

// [SECTION] Selections

constexpr Field<Selection::Indices> kIndicesFields[] = {
    {"indices", true, assign<&Selection::Indices::indices, read_u32_list>},
    {"weights", false, assign<&Selection::Indices::weights, read_f32_list>},
};
// Required keys are checked after the walk in row order, so a sphere with neither of them reports
// `center`. Without `falloff` the value of a default-constructed Sphere stays.
constexpr Field<Selection::Sphere> kSphereFields[] = {
    {"center", true, assign<&Selection::Sphere::center, read_vec3>},
    {"radius", true, assign<&Selection::Sphere::radius, read_f32>},
    {"falloff", false, assign<&Selection::Sphere::falloff, read_f32>},
};
constexpr Field<Selection::Box> kBoxFields[] = {
    {"min", true, assign<&Selection::Box::min, read_vec3>},
    {"max", true, assign<&Selection::Box::max, read_vec3>},
    {"falloff", false, assign<&Selection::Box::falloff, read_f32>},
};
constexpr Field<Selection::Capsule> kCapsuleFields[] = {
    {"a", true, assign<&Selection::Capsule::a, read_vec3>},
    {"b", true, assign<&Selection::Capsule::b, read_vec3>},
    {"radius", true, assign<&Selection::Capsule::radius, read_f32>},
    {"falloff", false, assign<&Selection::Capsule::falloff, read_f32>},
};

// Callers name Variant explicitly, which lets their plain arrays convert to the span; deduction
// alone would not accept an array there.
template <typename Variant, typename Skip>
Read<Selection> read_selection_variant(const toml::node& at, const KeyPath& path, const toml::table* table,
                                       std::span<const Field<Variant>> fields, Skip skip) {
  Variant variant{};
  // `skip` is tested before the key table, so a key claimed by the surrounding record is not read
  // here even if the variant has one of the same name. If the variant requires that key, the read
  // fails as missing it.
  if (Status read = read_table_fields(at, path, table, fields, variant, skip); !read)
    return std::unexpected(std::move(read.error()));
  return Selection{std::move(variant)};
}

// A selection made of the keys of `table` that `owned(key)` does not claim for the record
// around it: `select` names the variant, the variant's keys are read, the rest is dropped.
template <typename Owned>
Read<Selection> read_selection(const toml::node& at, const KeyPath& path, const toml::table* table, Owned owned) {
  // A null `table` (a date or time in the record's place) leaves this null too and ends in the
  // missing-key fault below.
  const toml::node* select = nullptr;
  if (table)
    for (const auto& [key, item] : *table)
      if (!owned(key.str()) && key.str() == "select") select = &item;
  if (!select) return std::unexpected(missing_key(at, path, "select"));
  // Named rather than built in each call because both tag faults below point at the `select`
  // value, not at the record.
  const KeyPath select_path(path, "select");
  const auto* name = select->as_string();
  if (!name) return std::unexpected(wrong_type(*select, select_path, "variant identifier"));
  // The tag counts as claimed as well, so a variant's key table is not offered it.
  const auto skip = [&](std::string_view key) { return owned(key) || key == "select"; };
  const std::string_view tag = name->get();
  // Tags match exactly, so `Sphere` ends in the unknown-variant fault. The variant reads from the
  // whole table again, with `skip` hiding the keys that are not its own.
  if (tag == "indices") return read_selection_variant<Selection::Indices>(at, path, table, kIndicesFields, skip);
  if (tag == "sphere") return read_selection_variant<Selection::Sphere>(at, path, table, kSphereFields, skip);
  if (tag == "box") return read_selection_variant<Selection::Box>(at, path, table, kBoxFields, skip);
  if (tag == "capsule") return read_selection_variant<Selection::Capsule>(at, path, table, kCapsuleFields, skip);
  // This variant has no keys to read: a `radius` beside `all` is dropped without a fault.
  if (tag == "all") return Selection{Selection::All{}};
  return std::unexpected(unknown_variant(*select, select_path, tag, kSelectNames));
}

// [SECTION] Regions

Read<Region> read_region(const toml::node& value, const KeyPath& path) {
  const toml::table* table = value.as_table();
  // A date or time passes this test with a null `table`, so it is treated as a record without keys
  // and fails further down as missing `id`.
  if (!table && !is_date_or_time(value)) return std::unexpected(wrong_type(value, path, "struct Region"));
  Region region;
  // Presence is tracked apart from the values, because an `id` of "" or a `submesh` of 0 is
  // present and must not count as missing.
  bool has_id = false;
  bool has_submesh = false;
  if (table) {
    // Keys come in ascending byte order and the first bad value ends the read. Missing keys are
    // looked for only afterwards: a record without `id` whose `submesh` is "x" reports the wrong
    // type of `submesh`, not the missing `id`.
    for (const auto& [key, item] : *table) {
      if (key.str() == "id") {
        Read<std::string> id = read_text(item, KeyPath(path, "id"));
        if (!id) return std::unexpected(std::move(id.error()));
        region.id = std::move(*id);
        has_id = true;
      } else if (key.str() == "submesh") {
        Read<uint32_t> submesh = read_u32(item, KeyPath(path, "submesh"));
        if (!submesh) return std::unexpected(std::move(submesh.error()));
        region.submesh = *submesh;
        has_submesh = true;
      }
    }
  }
  if (!has_id) return std::unexpected(missing_key(value, path, "id"));
  if (!has_submesh) return std::unexpected(missing_key(value, path, "submesh"));
  // The lambda must name the same keys as the loop above. A key handled there but not listed here
  // would also be offered to the selection variant.
  Read<Selection> select =
      read_selection(value, path, table, [](std::string_view key) { return key == "id" || key == "submesh"; });
  // A region cannot do without its selection, so the fault is passed on; read_selecting_op drops
  // the same fault.
  if (!select) return std::unexpected(std::move(select.error()));
  region.select = std::move(*select);
  return region;
}

// [SECTION] Shape operations

constexpr Field<Op::Delta> kDeltaFields[] = {
    {"submesh", false, assign<&Op::Delta::submesh, read_u32>},
    {"indices", false, assign<&Op::Delta::indices, read_u32_list>},
    {"offsets", false, assign<&Op::Delta::offsets, read_vec3_list>},
    {"file", false, assign<&Op::Delta::file, read_text>},
};
// This table has two uses: it reads the operation's keys, and through owns_key it hides them from
// the inline selection. Adding a row therefore also takes that key away from the selection
// variants. No row is required, so a record holding just `kind` reads.
constexpr Field<Op::Transform> kTransformFields[] = {
    {"submesh", false, assign<&Op::Transform::submesh, read_u32>},
    {"region", false, assign<&Op::Transform::region, read_text>},
    {"pivot", false, assign<&Op::Transform::pivot, read_vec3>},
    {"translate", false, assign<&Op::Transform::translate, read_vec3>},
    {"scale", false, assign<&Op::Transform::scale, read_vec3>},
    {"rotate_deg", false, assign<&Op::Transform::rotate_deg, read_vec3>},
    {"along_z", false, assign<&Op::Transform::along_z, read_pair_list>},
};
constexpr Field<Op::Inflate> kInflateFields[] = {
    {"submesh", false, assign<&Op::Inflate::submesh, read_u32>},
    {"region", false, assign<&Op::Inflate::region, read_text>},
    {"distance", true, assign<&Op::Inflate::distance, read_f32>},
    {"along_z", false, assign<&Op::Inflate::along_z, read_pair_list>},
    {"hold_center", false, assign<&Op::Inflate::hold_center, read_switch>},
    {"sharp", false, assign<&Op::Inflate::sharp, read_switch>},
    {"axes", false, assign<&Op::Inflate::axes, read_vec3>},
    {"facing", false, assign<&Op::Inflate::facing, read_vec3>},
    {"facing_angle", false, assign<&Op::Inflate::facing_angle, read_f32>},
};
// `center` and `radius` are also keys of the sphere selection. Here they belong to the operation,
// so they fill Spherize and are not seen by an inline selection.
constexpr Field<Op::Spherize> kSpherizeFields[] = {
    {"submesh", false, assign<&Op::Spherize::submesh, read_u32>},
    {"region", false, assign<&Op::Spherize::region, read_text>},
    {"center", true, assign<&Op::Spherize::center, read_vec3>},
    {"radius", true, assign<&Op::Spherize::radius, read_f32>},
    {"stretch", false, assign<&Op::Spherize::stretch, read_vec3>},
    {"amount", false, assign<&Op::Spherize::amount, read_f32>},
    {"blend", false, assign<&Op::Spherize::blend, read_f32>},
    {"facing", false, assign<&Op::Spherize::facing, read_vec3>},
    {"facing_angle", false, assign<&Op::Spherize::facing_angle, read_f32>},
    {"pull", false, assign<&Op::Spherize::pull, read_switch>},
};

// The variant a `kind` value selects: an exact name, or its position 0 to 3.
Read<size_t> read_op_kind(const toml::node& value, const KeyPath& path) {
  if (const auto* name = value.as_string()) {
    for (size_t i = 0; i < kOpKindNames.size(); ++i)
      if (kOpKindNames[i] == name->get()) return i;
    return std::unexpected(unknown_variant(value, path, name->get(), kOpKindNames));
  }
  // A negative integer does not enter this branch and is reported as a wrong type. So -1 gives
  // "invalid type: integer `-1`, expected variant identifier", while 4 gives "invalid value:
  // integer `4`, expected variant index 0 <= i < 4".
  if (const auto* index = value.as_integer(); index && index->get() >= 0) {
    // The bound is compared as int64_t before the cast, so a large value cannot wrap into the
    // valid range.
    if (index->get() >= static_cast<int64_t>(kOpKindNames.size()))
      return std::unexpected(invalid_value(value, path, "variant index 0 <= i < 4"));
    return static_cast<size_t>(index->get());
  }
  return std::unexpected(wrong_type(value, path, "variant identifier"));
}

// Works on any range whose elements have a `key`; here the plain key-table arrays, which keep
// their length because they are passed by reference.
template <typename Fields>
bool owns_key(const Fields& fields, std::string_view key) {
  for (const auto& field : fields)
    if (field.key == key) return true;
  return false;
}

// Transform, inflate and spherize: the variant's own keys, then the keys left over as an
// inline selection, which is simply absent when they do not read as one.
template <typename Variant, size_t N>
Read<Op> read_selecting_op(const toml::node& at, const KeyPath& path, const toml::table* table,
                           const Field<Variant> (&fields)[N]) {
  Variant variant{};
  const auto is_kind = [](std::string_view key) { return key == "kind"; };
  // The span is spelled out because the record type cannot be deduced from a plain array. Faults
  // in the operation's own keys end the read here, before the selection is tried.
  if (Status read = read_table_fields(at, path, table, std::span<const Field<Variant>>(fields), variant, is_kind); !read)
    return std::unexpected(std::move(read.error()));
  Read<Selection> selection =
      read_selection(at, path, table, [&](std::string_view key) { return key == "kind" || owns_key(fields, key); });
  // The selection's fault is discarded on purpose of the rule above. In a spherize record with
  // `select = "sphere"`, `center` and `radius` are claimed by the operation, the sphere is then
  // missing `center`, and `selection` keeps its default.
  if (selection) variant.selection = std::move(*selection);
  return Op{std::move(variant)};
}

// Two forms are read: a table with `kind` under its key, and an array with the kind as its first
// element. A date or time passes the first test and then fails as missing `kind`.
Read<Op> read_op(const toml::node& value, const KeyPath& path) {
  const toml::table* table = value.as_table();
  const toml::array* array = value.as_array();
  if (!table && !array && !is_date_or_time(value))
    return std::unexpected(wrong_type(value, path, "internally tagged enum Op"));

  if (array) {
    if (array->empty()) return std::unexpected(missing_key(value, path, "kind"));
    Read<size_t> kind = read_op_kind(*array->get(0), KeyPath(path, size_t{0}));
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Delta alone has an array form. The kind is still decoded first, so the fault can name the
    // variant, as in "invalid type: sequence, expected struct variant Op::Inflate".
    if (*kind != 0) {
      return std::unexpected(wrong_type(value, path, std::string("struct variant Op::") +
                                                   (*kind == 1 ? "Transform" : *kind == 2 ? "Inflate" : "Spherize")));
    }
    Op::Delta delta;
    // The kind plus the four rows of kDeltaFields make 5, the number written out in the length
    // fault below; a new row changes both.
    constexpr size_t kMaxElements = 1 + std::size(kDeltaFields);
    // Reading starts at element 1, after the kind. `["delta", 0, [4, 5]]` gives submesh 0 and
    // indices 4 and 5, and leaves the other members at their defaults. The empty expectation text
    // is not shown as long as no delta field is required.
    if (Status read = read_positional_fields(*array, path, 1, std::span<const Field<Op::Delta>>(kDeltaFields), delta, "");
        !read)
      return std::unexpected(std::move(read.error()));
    // read_positional_fields ignores surplus values, so the upper limit is tested here. It comes
    // after the read, so a bad element is reported before a wrong length.
    if (array->size() > kMaxElements)
      return std::unexpected(wrong_length(value, path, array->size(), "struct variant Op::Delta with at most 5 elements"));
    return Op{std::move(delta)};
  }

  const toml::node* kind_value = table ? table->get("kind") : nullptr;
  if (!kind_value) return std::unexpected(missing_key(value, path, "kind"));
  Read<size_t> kind = read_op_kind(*kind_value, KeyPath(path, "kind"));
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case 0: {
      Op::Delta delta;
      // Delta takes no inline selection: apart from `kind` and its own four keys, whatever the
      // table holds is ignored, `select` included.
      const auto is_kind = [](std::string_view key) { return key == "kind"; };
      if (Status read = read_table_fields(value, path, table, std::span<const Field<Op::Delta>>(kDeltaFields), delta, is_kind);
          !read)
        return std::unexpected(std::move(read.error()));
      return Op{std::move(delta)};
    }
    case 1:
      return read_selecting_op<Op::Transform>(value, path, table, kTransformFields);
    case 2:
      return read_selecting_op<Op::Inflate>(value, path, table, kInflateFields);
    // read_op_kind returns 0 to 3, so this is position 3, spherize.
    default:
      return read_selecting_op<Op::Spherize>(value, path, table, kSpherizeFields);
  }
}

Read<std::vector<Op>> read_op_list(const toml::node& value, const KeyPath& path) { return read_list<Op>(value, path, read_op); }

// [SECTION] Sliders, keyframes, smoothing

constexpr Field<Smooth> kSmoothFields[] = {
    {"iterations", true, assign<&Smooth::iterations, read_u32>},
    {"method", false, assign<&Smooth::method, read_smooth_method>},
};
// The last value allows the positional form: `[10, "taubin"]` reads as 10 iterations with the
// second method, and `[]` fails with "invalid length 0, expected struct Smooth with 2 elements".
constexpr RecordShape<Smooth> kSmoothShape{"Smooth", kSmoothFields, true};

Read<Smooth> read_smooth(const toml::node& value, const KeyPath& path) { return read_record(value, path, kSmoothShape); }

// In the array form `op` is the third element, so `with_at` has to be written out to reach it; two
// elements give a length fault although `with_at` is optional by key.
constexpr Field<Keyframe> kKeyframeFields[] = {
    {"at", true, assign<&Keyframe::at, read_f32>},
    {"with_at", false, assign<&Keyframe::with_at, read_f32>},
    {"op", true, assign<&Keyframe::op, read_op_list>},
};
constexpr RecordShape<Keyframe> kKeyframeShape{"Keyframe", kKeyframeFields, true};

Read<Keyframe> read_keyframe(const toml::node& value, const KeyPath& path) { return read_record(value, path, kKeyframeShape); }

Read<std::vector<Keyframe>> read_keyframe_list(const toml::node& value, const KeyPath& path) {
  return read_list<Keyframe>(value, path, read_keyframe);
}

// Row order is the element order of the positional form, where `key` is element 9 counted from 0.
// Inserting a row higher up shifts the meaning of existing arrays, while tables are unaffected;
// append new rows at the end.
constexpr Field<Slider> kSliderFields[] = {
    {"id", true, assign<&Slider::id, read_text>},
    {"label", true, assign<&Slider::label, read_text>},
    {"description", false, assign<&Slider::description, read_text>},
    {"moves_fixed", false, assign<&Slider::moves_fixed, read_switch>},
    {"group", false, assign<&Slider::group, read_text>},
    {"min", false, assign<&Slider::min, read_f32>},
    {"max", false, assign<&Slider::max, read_f32>},
    {"default", false, assign<&Slider::default_value, read_f32>},
    {"rest", false, assign<&Slider::rest, read_f32>},
    {"key", false, assign<&Slider::key, read_keyframe_list>},
    {"smooth", false, assign<&Slider::smooth, read_smooth>},
    {"with", false, assign<&Slider::with, read_text>},
    {"relative", false, assign<&Slider::relative, read_switch>},
    {"effect", false, assign<&Slider::effect, read_effect>},
};
constexpr RecordShape<Slider> kSliderShape{"Slider", kSliderFields, true};

Read<Slider> read_slider(const toml::node& value, const KeyPath& path) { return read_record(value, path, kSliderShape); }

// [SECTION] Header, profiles, root

constexpr Field<Meta> kMetaFields[] = {
    {"name", true, assign<&Meta::name, read_text>},
    {"format_version", true, assign<&Meta::format_version, read_u32>},
    {"author", false, assign<&Meta::author, read_text>},
    {"description", false, assign<&Meta::description, read_text>},
};
constexpr RecordShape<Meta> kMetaShape{"Meta", kMetaFields, true};

Read<Meta> read_meta(const toml::node& value, const KeyPath& path) { return read_record(value, path, kMetaShape); }

// `region` and `slider` use the two list readers declared in the header, which is why this table
// can name them before their definitions at the end. A region itself has no array form, even
// inside a positional profile.
constexpr Field<Profile> kProfileFields[] = {
    {"name", true, assign<&Profile::name, read_text>},
    {"depot_paths", true, assign<&Profile::depot_paths, read_text_list>},
    {"vertex_counts", false, assign<&Profile::vertex_counts, read_u32_list>},
    {"output_path", false, assign<&Profile::output_path, read_text>},
    {"seam_falloff", false, assign<&Profile::seam_falloff, read_f32>},
    {"fixed_submeshes", false, assign<&Profile::fixed_submeshes, read_u32_list>},
    {"keep_sides", false, assign<&Profile::keep_sides, read_switch>},
    {"region", false, assign<&Profile::region, read_region_list>},
    {"slider", false, assign<&Profile::slider, read_slider_list>},
};
constexpr RecordShape<Profile> kProfileShape{"Profile", kProfileFields, true};

Read<Profile> read_profile(const toml::node& value, const KeyPath& path) { return read_record(value, path, kProfileShape); }

Read<std::vector<Profile>> read_profile_list(const toml::node& value, const KeyPath& path) {
  return read_list<Profile>(value, path, read_profile);
}

constexpr Field<SliderConfig> kSliderConfigFields[] = {
    {"config", true, assign<&SliderConfig::config, read_meta>},
    {"profile", true, assign<&SliderConfig::profile, read_profile_list>},
};
// No positional form: the root is a table. `config` sorts before `profile`, so when both hold bad
// values the fault in `config` is the one reported.
constexpr RecordShape<SliderConfig> kSliderConfigShape{"SliderConfig", kSliderConfigFields, false};

}  // namespace

Read<std::vector<Region>> read_region_list(const toml::node& value, const KeyPath& path) { return read_list<Region>(value, path, read_region); }

Read<std::vector<Slider>> read_slider_list(const toml::node& value, const KeyPath& path) { return read_list<Slider>(value, path, read_slider); }

// The temporary root path lives until the call returns, which is long enough: a Fault carries the
// path as finished text, not as a KeyPath.
Read<SliderConfig> read_slider_config(const toml::table& root) { return read_record(root, KeyPath(), kSliderConfigShape); }

}  // namespace tvl::config
