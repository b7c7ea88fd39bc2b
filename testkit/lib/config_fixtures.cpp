// Slider-set fixtures: texts and the records they read into, delta-file bytes, scratch folders.
#include "testkit/lib/config_fixtures.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tvl::testkit {

using config::Float3;
using config::Keyframe;
using config::Op;
using config::Profile;
using config::Region;
using config::Selection;
using config::Slider;

// `profile_body` goes in last and unchanged, so its first lines still belong to the `[[profile]]`
// table until it opens a table of its own. The path stands in single quotes, a TOML literal
// string, where a backslash is no escape.
std::string slider_set_text(std::string_view profile_body) {
  return fmt::format(
      "[config]\n"
      "name = \"Fixture\"\n"
      "format_version = 2\n"
      "\n"
      "[[profile]]\n"
      "name = \"body\"\n"
      "depot_paths = ['base\\body.mesh']\n"
      "{}",
      profile_body);
}

std::string lift_set(std::string_view name, std::string_view depot_path, std::string_view lift_fields,
                     std::string_view profile_fields, std::string_view more_sliders) {
  // Each group of extra fields is placed before the next table header, because TOML gives a key to
  // the table opened last. `profile_fields` therefore stands before the region and `lift_fields`
  // before the slider's first key. The placeholders take `profile_fields` first, unlike the
  // parameter order.
  return fmt::format(R"toml([config]
name = "{}"
format_version = 2

[[profile]]
name = "body"
depot_paths = ['{}']
{}

[[profile.region]]
id = "all"
submesh = 0
select = "all"

[[profile.slider]]
id = "lift"
label = "Lift"
{}

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0, 0, 0.1]
{})toml",
                     name, depot_path, profile_fields, lift_fields, more_sliders);
}

std::string lift_width_set(std::string_view name, std::string_view depot_path, std::string_view lift_fields,
                           std::string_view profile_fields, std::string_view more_sliders) {
  // The text starts with a line break, so its header stands on a line of its own after the lift
  // slider's last line. It uses the region "all" that lift_set declares. Scaling about the origin
  // at value 1 moves x = 0.2 to 0.22 and leaves y and z.
  constexpr std::string_view kWidth = R"toml(
[[profile.slider]]
id = "width"
label = "Width"
min = -1
max = 2
default = 0.5

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
pivot = [0, 0, 0]
scale = [1.1, 1, 1]
)toml";
  return lift_set(name, depot_path, lift_fields, profile_fields, std::string(kWidth) + std::string(more_sliders));
}

// Paired with every_form_slider_set(): a change to a value, a form or the order here needs the
// same change in the records there. Keys marked as dropped or ignored have no counterpart in the
// records.
std::string every_form_slider_set_text() {
  return R"toml(# one of every form a format-2 slider set may take
[config]
name = "Every form"
format_version = 2
author = "Corvane tests"
description = "one of everything"

[[profile]]
name = "female"
depot_paths = ['base\characters\player_female.mesh']
vertex_counts = [8, 0x10, 0o7, 1_000]
output_path = 'base\corvane\female.mesh'
seam_falloff = 0.03
fixed_submeshes = [1]
keep_sides = true

[[profile.region]]
id = "chest"
submesh = 0
select = "sphere"
center = [0, 1.25, 0.1]
radius = 0.05
falloff = 0.02

[[profile.region]]
id = "hips"
submesh = 0
select = "box"
min = [-0.2, -0.1, 0.9]
max = [0.2, 0.1, 1.1]
falloff = 0.01
radius = 3.0   # belongs to another kind: dropped

[[profile.region]]
id = "arm"
submesh = 1
select = "capsule"
a = [0.2, 0, 1.4]
b = [0.6, 0, 1.4]
radius = 0.05

[[profile.region]]
id = "nipples"
submesh = 0
select = "indices"
indices = [1, 2, 3]
weights = [1, 0.5, 0.25]

[[profile.region]]
id = "torso"
submesh = 2
select = "all"
comment = "any key beside all is dropped"

[[profile.slider]]
id = "breasts"
label = "Breasts"
description = "Breast size"
group = "Chest"
min = -1
max = 1.0

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "inflate"
region = "chest"
distance = 0.01
along_z = [[1.0, 0.5], [1.5, 1]]
hold_center = true
sharp = true
axes = [1, 1, 0.5]
facing = [0, 1, 0]
facing_angle = 45

[[profile.slider.key.op]]
kind = "delta"
indices = [1, 2]
offsets = [[0, 0, 0.01], [0, 0, 0.02]]
file = 'deltas\chest.tvld'
note = "ignored"

[[profile.slider.key.op]]
kind = 3
region = "chest"
center = [0, 1.25, 0.1]
radius = 0.08
stretch = [1, 1.2, 1]
amount = 0.5
blend = 0.25
facing = [0, 1, 0]
facing_angle = 90
pull = true

[[profile.slider.key]]
at = -1
op = [
  ["delta", 0, [4], [[0, 0, -0.01]]],
  { kind = "transform", pivot = [0, 0, 1], translate = [0, 0.01, 0], scale = [1.1, 1, 1], rotate_deg = [0, 0, 5], along_z = [[0.9, 0], [1.2, 1]], select = "box", min = [-1, -1, 0.9], max = [1, 1, 1.3], falloff = 0.05 },
]

[[profile.slider]]
id = "cleavage"
label = "Cleavage"
group = "Chest"
with = "breasts"
relative = true
key = [
  [0.5, 1, [{ kind = "transform", region = "chest", translate = [0.01, 0, 0] }]],
  [0.5, -1, [["delta", 0, [5], [[0.001, 0, 0]]]]],
]

[[profile.slider]]
id = "smooth_chest"
label = "Smooth chest"
group = "Chest"
smooth = [10, "taubin"]

[[profile.slider]]
id = "nipple_size"
label = "Nipple size"
min = -1
default = 0.5
effect = "nipple_size"

[[profile.slider]]
id = "nipple_protrusion"
label = "Nipple protrusion"
effect = { nipple_protrusion = {} }

[[profile.slider]]
id = "hips"
label = "Hips"
group = "Hips"
moves_fixed = true
rest = 0.5
default = 0.5

[profile.slider.smooth]
iterations = 3
method = { laplacian = [] }

[[profile.slider]]
id = "arms"
label = "Arms"

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "inflate"
distance = -0.005
select = "capsule"
a = [0.2, 0, 1.4]
b = [0.6, 0, 1.4]
radius = 0.06
falloff = 0.01

[[profile.slider.key.op]]
kind = "spherize"
region = "arm"
center = [0.4, 0, 1.4]
radius = 0.1

[[profile]]
name = "male"
depot_paths = ['base\characters\player_male.mesh', "base/characters/player_male_alt.mesh"]
region = [{ id = "belly", submesh = 0, select = "sphere", center = [0, 1, 0.1], radius = 0.1 }]
slider = [
  ["belly", "Belly", "Belly size", false, "Body", -0.5, 1, 0, 0, [{ at = 1, op = [{ kind = "inflate", distance = 0.02, select = "indices", indices = [0, 1] }] }]],
  { id = "belly_round", label = "Round belly", key = [{ at = 1, op = [{ kind = 2, distance = 0.01, region = "belly" }] }] },
]
)toml";
}

namespace {

// The parameters follow the positional form in the text, so `["delta", 0, [4], [[0, 0, -0.01]]]`
// becomes `delta(0, {4}, {{0, 0, -0.01}})`. Without a file name the record holds no file.
Op::Delta delta(uint32_t submesh, std::vector<uint32_t> indices, std::vector<Float3> offsets,
                std::optional<std::string> file = std::nullopt) {
  return Op::Delta{submesh, std::move(indices), std::move(offsets), std::move(file)};
}

// Fields not named here keep the defaults of `Slider`, so the callers below set just what differs
// from them.
Slider slider(std::string id, std::string label) {
  Slider s;
  s.id = std::move(id);
  s.label = std::move(label);
  return s;
}

}  // namespace

// Builds the expected value by hand instead of parsing the text, so a comparison checks the reader
// against an independent result. Profiles, regions, sliders, keys and operations stand in the
// text's order.
config::SliderConfig every_form_slider_set() {
  config::SliderConfig set;
  set.config = {"Every form", 2, "Corvane tests", "one of everything"};

  Profile female;
  female.name = "female";
  female.depot_paths = {"base\\characters\\player_female.mesh"};
  // The text writes these as 8, 0x10, 0o7 and 1_000, to cover TOML's integer notations.
  female.vertex_counts = {8, 16, 7, 1000};
  female.output_path = "base\\corvane\\female.mesh";
  female.seam_falloff = 0.03f;
  female.fixed_submeshes = {1};
  female.keep_sides = true;
  // The box has no trace of the `radius = 3.0` in its table, and the capsule, whose table names no
  // falloff, gets 0.
  female.region = {
      Region{"chest", 0, {Selection::Sphere{{0.0f, 1.25f, 0.1f}, 0.05f, 0.02f}}},
      Region{"hips", 0, {Selection::Box{{-0.2f, -0.1f, 0.9f}, {0.2f, 0.1f, 1.1f}, 0.01f}}},
      Region{"arm", 1, {Selection::Capsule{{0.2f, 0.0f, 1.4f}, {0.6f, 0.0f, 1.4f}, 0.05f, 0.0f}}},
      Region{"nipples", 0, {Selection::Indices{{1, 2, 3}, {1.0f, 0.5f, 0.25f}}}},
      Region{"torso", 2, {Selection::All{}}},
  };

  Slider breasts = slider("breasts", "Breasts");
  breasts.description = "Breast size";
  breasts.group = "Chest";
  // The text also gives `max = 1.0`; it is not set here, so the record relies on the default of
  // `Slider` being that value.
  breasts.min = -1.0f;
  {
    Op::Inflate inflate;
    inflate.region = "chest";
    inflate.distance = 0.01f;
    inflate.along_z = {{1.0f, 0.5f}, {1.5f, 1.0f}};
    inflate.hold_center = true;
    inflate.sharp = true;
    inflate.axes = {1.0f, 1.0f, 0.5f};
    inflate.facing = Float3{0.0f, 1.0f, 0.0f};
    inflate.facing_angle = 45.0f;
    // Written as `kind = 3` in the text, so a number must read into the same operation as the name
    // "spherize".
    Op::Spherize spherize;
    spherize.region = "chest";
    spherize.center = {0.0f, 1.25f, 0.1f};
    spherize.radius = 0.08f;
    spherize.stretch = {1.0f, 1.2f, 1.0f};
    spherize.amount = 0.5f;
    spherize.blend = 0.25f;
    spherize.facing = Float3{0.0f, 1.0f, 0.0f};
    spherize.facing_angle = 90.0f;
    spherize.pull = true;
    // The delta table in the text names no submesh, which reads as submesh 0. Its file name is
    // kept next to the inline indices and offsets.
    breasts.key.push_back(Keyframe{
        1.0f, std::nullopt,
        {Op{inflate}, Op{delta(0, {1, 2}, {{0.0f, 0.0f, 0.01f}, {0.0f, 0.0f, 0.02f}}, "deltas\\chest.tvld")},
         Op{spherize}}});
    Op::Transform transform;
    transform.pivot = {0.0f, 0.0f, 1.0f};
    transform.translate = {0.0f, 0.01f, 0.0f};
    transform.scale = {1.1f, 1.0f, 1.0f};
    transform.rotate_deg = {0.0f, 0.0f, 5.0f};
    transform.along_z = {{0.9f, 0.0f}, {1.2f, 1.0f}};
    // This operation carries its own selection in place of a region name, the other way to say
    // which vertices it moves.
    transform.selection = Selection{Selection::Box{{-1.0f, -1.0f, 0.9f}, {1.0f, 1.0f, 1.3f}, 0.05f}};
    // The text gives this key's operations as one inline array that mixes a positional delta with
    // a table, and both must land in the same list in that order.
    breasts.key.push_back(Keyframe{-1.0f, std::nullopt, {Op{delta(0, {4}, {{0.0f, 0.0f, -0.01f}})}, Op{transform}}});
  }

  Slider cleavage = slider("cleavage", "Cleavage");
  cleavage.group = "Chest";
  cleavage.with = "breasts";
  cleavage.relative = true;
  {
    Op::Transform shift;
    shift.region = "chest";
    shift.translate = {0.01f, 0.0f, 0.0f};
    // Both keys sit at 0.5 and differ in the second number, 1 and -1, which the positional form
    // carries. Keys written without that number hold `std::nullopt` there.
    cleavage.key = {Keyframe{0.5f, 1.0f, {Op{shift}}},
                    Keyframe{0.5f, -1.0f, {Op{delta(0, {5}, {{0.001f, 0.0f, 0.0f}})}}}};
  }

  Slider smooth_chest = slider("smooth_chest", "Smooth chest");
  smooth_chest.group = "Chest";
  // From the positional form `[10, "taubin"]`; the hips slider below gets the same record type
  // from a table.
  smooth_chest.smooth = config::Smooth{10, config::SmoothMethod::taubin};

  Slider nipple_size = slider("nipple_size", "Nipple size");
  nipple_size.min = -1.0f;
  nipple_size.default_value = 0.5f;
  nipple_size.effect = config::Effect::nipple_size;

  Slider nipple_protrusion = slider("nipple_protrusion", "Nipple protrusion");
  // The text writes this effect as a table with an empty value, while nipple_size is a plain
  // string; both read into a bare enum value.
  nipple_protrusion.effect = config::Effect::nipple_protrusion;

  Slider hips = slider("hips", "Hips");
  hips.group = "Hips";
  hips.moves_fixed = true;
  hips.rest = 0.5f;
  hips.default_value = 0.5f;
  // The method comes from `{ laplacian = [] }`, so a name with an empty array must read like the
  // plain name.
  hips.smooth = config::Smooth{3, config::SmoothMethod::laplacian};

  Slider arms = slider("arms", "Arms");
  {
    Op::Inflate inflate;
    inflate.distance = -0.005f;
    inflate.selection = Selection{Selection::Capsule{{0.2f, 0.0f, 1.4f}, {0.6f, 0.0f, 1.4f}, 0.06f, 0.01f}};
    Op::Spherize spherize;
    spherize.region = "arm";
    spherize.center = {0.4f, 0.0f, 1.4f};
    spherize.radius = 0.1f;
    arms.key.push_back(Keyframe{1.0f, std::nullopt, {Op{inflate}, Op{spherize}}});
  }
  female.slider = {breasts, cleavage, smooth_chest, nipple_size, nipple_protrusion, hips, arms};

  Profile male;
  male.name = "male";
  // One path has backslashes and the other forward slashes; both are expected exactly as written,
  // without conversion.
  male.depot_paths = {"base\\characters\\player_male.mesh", "base/characters/player_male_alt.mesh"};
  male.region = {Region{"belly", 0, {Selection::Sphere{{0.0f, 1.0f, 0.1f}, 0.1f, 0.0f}}}};
  Slider belly = slider("belly", "Belly");
  belly.description = "Belly size";
  belly.group = "Body";
  // The positional row in the text also lists false, 1, 0 and 0; they are not set here and so have
  // to match the defaults of `Slider`.
  belly.min = -0.5f;
  {
    Op::Inflate inflate;
    inflate.distance = 0.02f;
    // Indices without weights read into an empty weight list, not into a list of ones.
    inflate.selection = Selection{Selection::Indices{{0, 1}, {}}};
    belly.key.push_back(Keyframe{1.0f, std::nullopt, {Op{inflate}}});
  }
  Slider belly_round = slider("belly_round", "Round belly");
  {
    // Written as `kind = 2` in the text, the numeric form of "inflate".
    Op::Inflate inflate;
    inflate.distance = 0.01f;
    inflate.region = "belly";
    belly_round.key.push_back(Keyframe{1.0f, std::nullopt, {Op{inflate}}});
  }
  male.slider = {belly, belly_round};

  set.profile = {female, male};
  return set;
}

// Lays out the magic, the version, the record count and then the records back to back without
// padding. No records give the bare header of 12 bytes. The version is written as passed, so a
// test can also make a header with another number.
std::string delta_file_bytes(std::span<const config::DeltaRecord> records, uint32_t version) {
  std::string out = "TVLD";
  const auto put = [&](uint32_t value) {
    // Shifting puts the lowest byte first whatever the host's byte order: 1 becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(version);
  put(static_cast<uint32_t>(records.size()));
  for (const config::DeltaRecord& r : records) {
    put(r.submesh);
    put(r.vertex);
    // Stores the float's bit pattern, not a converted number: 1.0 is 0x3f800000 and is written as
    // 00 00 80 3f.
    for (float v : r.offset) put(std::bit_cast<uint32_t>(v));
  }
  return out;
}

// Connects a forked child's standard output to a pipe, reads it to the end and then collects the
// exit status. Standard error is not redirected. A failed pipe or fork returns the default result
// with status -1, while a program that cannot be executed shows up as status 127.
ConfigRunResult run_captured(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  // The child makes the pipe its standard output and drops both original descriptors, so the new
  // program inherits just the copy. If execvp returns, it failed, and `_exit` leaves without
  // running the parent's exit handlers or flushing its copied stdio buffers.
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // execvp wants a null-terminated array of non-const pointers. They point into the strings of
    // `argv`, which stay alive until the program image is replaced.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ConfigRunResult result;
  char buffer[4096];
  // Reads until end of file before waiting: a child with more output than the pipe holds would
  // block on its write while the parent waited for its exit. The end arrives because the parent
  // has closed its own write end.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    // A signal can interrupt the read before data arrives; that is neither an end nor a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Appends by length, so zero bytes in the output are kept.
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  // Repeats the wait when a signal interrupts it, so that the child is reaped and its status
  // filled in.
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // An exit code exists just for a normal exit; a child ended by a signal gives -1.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

}  // namespace tvl::testkit
