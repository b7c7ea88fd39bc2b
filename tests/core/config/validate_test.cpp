// Slider-set validation: one case per message (compared as the exact user-facing text), the
// order of the checks, and the depot-path rule.
#include "core/config/validate.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "core/config/loader.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::config {
namespace {

using testkit::slider_set_text;

// The user-facing text of a set whose one profile continues with `profile_body`, or "<valid>".
std::string outcome(std::string_view profile_body) {
  // The body is read as a continuation of the profile named `body`, so it may start with keys of
  // that profile, such as seam_falloff, before any header. The call both parses and validates, so
  // a slip in a case's TOML shows up as an unexpected message rather than as <valid>.
  auto loaded = parse_slider_set(slider_set_text(profile_body));
  return loaded ? "<valid>" : fmt_config_error(loaded.error());
}

// One index goes with one offset and all numbers are finite, so this operation passes every check
// and a case that uses it fails only for the fault it adds.
constexpr std::string_view kDeltaOp = R"({ kind = "delta", indices = [0], offsets = [[0, 0, 0.01]] })";

// A keyframe line at `at` holding the operation `op` (an inline table).
std::string key_line(std::string_view op, std::string_view at = "1") {
  // Doubled braces are fmt's escape for a literal brace. The position is passed as text so that
  // nan and -0.0 reach the TOML as written.
  return fmt::format("key = [{{ at = {}, op = [{}] }}]\n", at, op);
}

// A slider table `id` with `lines` (TOML keys of the slider).
std::string slider(std::string_view id, std::string_view lines) {
  // The header opens a new table, so whatever follows belongs to this slider; profile keys have to
  // stand before it. The lines must end with a newline because callers append further tables. The
  // id is inserted without escaping, so it has to be plain text.
  return fmt::format("[[profile.slider]]\nid = \"{}\"\nlabel = \"L\"\n{}", id, lines);
}

// A plain slider that passes every check.
std::string plain(std::string_view id, std::string_view extra = "") {
  // The key sits at 1, inside the default range [0, 1] and away from the default rest at 0. The
  // extra lines come before the key line and need their own newline.
  return slider(id, std::string(extra) + key_line(kDeltaOp));
}

// Passing select_lines replaces the default selection as a whole, so a caller gives the select key
// along with the shape's own keys.
std::string region(std::string_view id, std::string_view select_lines = "select = \"all\"\n") {
  return fmt::format("[[profile.region]]\nid = \"{}\"\nsubmesh = 0\n{}", id, select_lines);
}

// An operation slider "s" whose one keyframe holds `op`.
std::string op_slider(std::string_view op) { return slider("s", key_line(op)); }

// The body is a std::string because cases join it from the helpers above. The expected text is
// either the complete message or <valid>; nothing is matched in part.
struct Case {
  const char* name;
  std::string profile_body;
  const char* text;
};

void expect_outcomes(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the body is
  // printed because many cases differ by a single key.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.profile_body), c.text) << c.name << "\n" << c.profile_body;
}

TEST(SliderSetValidation, SetAndProfileRules) {
  // This set is written out by hand because the fixture text brings a profile of its own. The
  // empty profile array must stand before [config], or it would become a key of that table.
  EXPECT_EQ(fmt_config_error(parse_slider_set("profile = []\n[config]\nname = \"n\"\nformat_version = 2\n").error()),
            "invalid config: a config needs at least one [[profile]]");
  SliderConfig newer;
  newer.config.format_version = 3;
  // Validating a struct directly reaches the version rule without any text. The error is a Version
  // value that carries the number 3, not an Invalid message.
  EXPECT_EQ(validate_slider_set(newer).error(), (ConfigError{ConfigError::Version{3}}));

  // The name repeats that of the fixture's profile, which is what makes it a duplicate.
  const std::string second_profile = "[[profile]]\nname = \"body\"\ndepot_paths = ['x']\n";
  // Paths use TOML's single-quoted strings, where a backslash stands for itself. The inverted box
  // is wrong in y alone (1 > 0), so one bad axis is enough. Of two smoothing sliders in a group,
  // the second is the one named. A body with both a bad seam_falloff and a duplicate slider id
  // reports only the id, as validation stops at the first fault. NaN fails seam_falloff >= 0 as
  // every comparison with it is false, while -0.0 equals 0 and passes.
  expect_outcomes({
      {"duplicate profile name", second_profile, "invalid config: duplicate profile name `body`"},
      {"no depot paths", "[[profile]]\nname = \"p2\"\ndepot_paths = []\n", "invalid config: profile `p2` has no depot_paths"},
      {"output path with two depot paths", "[[profile]]\nname = \"p2\"\ndepot_paths = ['a', 'b']\noutput_path = 'c'\n",
       "invalid config: profile `p2`: output_path needs a single depot path"},
      {"depot path with ..", "[[profile]]\nname = \"p2\"\ndepot_paths = ['a', '..\\b']\n",
       "invalid config: profile `p2`: `..\\b` is not a depot path (no `..`, drive letters or empty parts)"},
      {"output path with a drive letter", "output_path = 'C:\\out.mesh'\n",
       "invalid config: profile `body`: `C:\\out.mesh` is not a depot path (no `..`, drive letters or empty parts)"},
      {"duplicate region id", region("r") + region("r"), "invalid config: profile `body`: duplicate region id `r`"},
      {"region sphere radius 0", region("r", "select = \"sphere\"\ncenter = [0, 0, 0]\nradius = 0\n"),
       "invalid config: profile `body`: region `r`: need radius > 0 and 0 <= falloff <= radius"},
      {"region capsule falloff above radius",
       region("r", "select = \"capsule\"\na = [0, 0, 0]\nb = [0, 0, 1]\nradius = 1\nfalloff = 2\n"),
       "invalid config: profile `body`: region `r`: need radius > 0 and 0 <= falloff <= radius"},
      {"region box inverted", region("r", "select = \"box\"\nmin = [0, 1, 0]\nmax = [1, 0, 1]\n"),
       "invalid config: profile `body`: region `r`: box min must be <= max and falloff >= 0"},
      {"region box negative falloff", region("r", "select = \"box\"\nmin = [0, 0, 0]\nmax = [1, 1, 1]\nfalloff = -1\n"),
       "invalid config: profile `body`: region `r`: box min must be <= max and falloff >= 0"},
      {"region weights too long", region("r", "select = \"indices\"\nindices = [1]\nweights = [1, 2]\n"),
       "invalid config: profile `body`: region `r`: weights length must match indices"},
      {"region NaN", region("r", "select = \"sphere\"\ncenter = [0, nan, 0]\nradius = 1\n"),
       "invalid config: profile `body`: region `r`: a selection has a NaN or infinite number"},
      {"two smoothing sliders in a group",
       slider("a", "group = \"G\"\nsmooth = [5]\n") + slider("b", "group = \"G\"\nsmooth = [5]\n"),
       "invalid config: profile `body`: slider `b`: group `G` already has a smoothing slider"},
      {"seam_falloff negative", "seam_falloff = -0.001\n", "invalid config: profile `body`: seam_falloff must be a number >= 0"},
      {"seam_falloff NaN", "seam_falloff = nan\n", "invalid config: profile `body`: seam_falloff must be a number >= 0"},
      {"seam_falloff infinite", "seam_falloff = inf\n", "invalid config: profile `body`: seam_falloff must be a number >= 0"},
      {"slider checks come before seam_falloff", "seam_falloff = -1\n" + plain("s") + plain("s"),
       "invalid config: profile `body`: duplicate slider id `s`"},
      {"seam_falloff -0.0", "seam_falloff = -0.0\n", "<valid>"},
      {"indices without weights", region("r", "select = \"indices\"\nindices = [1, 2]\n"), "<valid>"},
      {"profile without sliders", "", "<valid>"},
  });
}

// A profile holds at most kProfileSlidersMax sliders; the sliders' links are looked up by id
// (a full profile of sliders that each follow the first checks in linear time).
TEST(SliderSetValidation, AProfileHoldsAtMostTheSliderLimit) {
  // Each of these sliders looks up `base`, so a full profile makes one lookup per follower.
  // Because of `relative`, the base slider has to come first in the text.
  const std::string following =
      fmt::format("with = \"base\"\nrelative = true\nkey = [{{ at = 1, with_at = 1, op = [{}] }}]\n", kDeltaOp);
  std::string full = plain("base");
  // The base slider is already the first, so counting from 1 brings the total to exactly
  // kProfileSlidersMax: 1 + 9999 = 10000.
  for (size_t i = 1; i < kProfileSlidersMax; ++i) full += slider(fmt::format("s{}", i), following);
  EXPECT_EQ(outcome(full), "<valid>");
  // headers past the limit are counted in the text, before the parse: the count comes before
  // any other rule
  const std::string refused = "invalid config: profile number 1: more than the 10000 sliders a profile may hold";
  EXPECT_EQ(outcome(full + plain("one_more")), refused);
  // The extra slider also repeats the id `base`, yet the limit is reported and not the duplicate.
  EXPECT_EQ(outcome(full + plain("base")), refused);
  // TOML allows blanks inside a header's brackets and around its dots, so this spelling has to
  // count as the 10001st slider. It has no id or label either, but the count is reported first.
  EXPECT_EQ(outcome("[[ profile . slider ]]\n" + full), refused);
  const std::string second_profile = "[[profile]]\nname = \"second\"\ndepot_paths = ['x']\n";
  // The limit holds for each profile on its own: 10000 sliders here and one in the next make 10001
  // in the set, which is fine.
  EXPECT_EQ(outcome(full + second_profile + plain("other")), "<valid>");
  // The number in the message counts profiles from 1. The slider in the first profile must not be
  // added to those of the second, which exceeds the limit by itself.
  EXPECT_EQ(outcome(plain("other") + second_profile + full + plain("one_more")),
            "invalid config: profile number 2: more than the 10000 sliders a profile may hold");

  // sliders that came without headers are counted by the validation
  auto loaded = parse_slider_set(slider_set_text(full));
  ASSERT_TRUE(loaded);
  // A copy of an existing slider passes the other checks once it has a new id, so the count is the
  // only fault left in the set.
  Slider one_more = loaded->profile[0].slider[0];
  one_more.id = "one_more";
  loaded->profile[0].slider.push_back(one_more);
  // Unlike the count made on the text, this message gives the profile's name and the actual number
  // of sliders.
  EXPECT_EQ(fmt_config_error(validate_slider_set(*loaded).error()),
            "invalid config: profile `body`: 10001 sliders, more than the 10000 a profile may hold");
}

// The cases go through the three sorts of slider in turn: effect sliders, smoothing sliders, and
// plain ones with keyframes. After those come the `with` links between sliders and then the
// positions of the keys.
TEST(SliderSetValidation, SliderRules) {
  // Short keys such as [0.5, 0.5, []] are positional: at, with_at, op. With a partner, keys are
  // compared as pairs, so (0.5, 0) and (0.5, 1) may stand together but (0.5, 1) twice may not; a
  // key whose at equals rest is refused even when its with_at is 1. The key at -0.0 collides with
  // rest 0 because the two compare equal. A key with at = 5 and with_at = nan reports with_at
  // first. Keys are checked one after another, operations included, so a bad operation in the
  // first key hides a bad position in the second.
  expect_outcomes({
      {"duplicate slider id", plain("s") + plain("s"), "invalid config: profile `body`: duplicate slider id `s`"},
      {"min equals max", plain("s", "min = 1\nmax = 1\n"), "invalid config: profile `body`: slider `s`: min must be < max"},
      {"NaN min", plain("s", "min = nan\n"), "invalid config: profile `body`: slider `s`: min must be < max"},
      {"default outside", plain("s", "default = 2\n"), "invalid config: profile `body`: slider `s`: default 2 outside [0, 1]"},
      {"rest outside", plain("s", "min = -0.5\nmax = 0.25\nrest = 1e20\n"),
       "invalid config: profile `body`: slider `s`: rest 100000000000000000000 outside [-0.5, 0.25]"},
      {"NaN default", plain("s", "default = nan\n"), "invalid config: profile `body`: slider `s`: default NaN outside [0, 1]"},
      {"effect with relative", slider("s", "effect = \"nipple_size\"\nrelative = true\n"),
       "invalid config: profile `body`: slider `s`: an effect slider has no keyframes, smoothing or `with`"},
      {"effect with keys", slider("s", "effect = \"nipple_size\"\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: an effect slider has no keyframes, smoothing or `with`"},
      {"effect with smoothing", slider("s", "effect = \"nipple_size\"\ngroup = \"G\"\nsmooth = [3]\n"),
       "invalid config: profile `body`: slider `s`: an effect slider has no keyframes, smoothing or `with`"},
      {"smoothing without group", slider("s", "smooth = [3]\n"),
       "invalid config: profile `body`: slider `s`: a smoothing slider needs a group to smooth"},
      {"smoothing with keys", slider("s", "group = \"G\"\nsmooth = [3]\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: a smoothing slider has no keyframes"},
      {"smoothing 0 iterations", slider("s", "group = \"G\"\nsmooth = [0]\n"),
       "invalid config: profile `body`: slider `s`: smoothing needs min >= 0 and 1..=500 iterations"},
      {"smoothing 501 iterations", slider("s", "group = \"G\"\nsmooth = [501]\n"),
       "invalid config: profile `body`: slider `s`: smoothing needs min >= 0 and 1..=500 iterations"},
      {"smoothing negative min", slider("s", "group = \"G\"\nmin = -1\nsmooth = [5]\n"),
       "invalid config: profile `body`: slider `s`: smoothing needs min >= 0 and 1..=500 iterations"},
      {"smoothing with with", plain("a") + slider("s", "group = \"G\"\nsmooth = [5]\nwith = \"a\"\n"),
       "invalid config: profile `body`: slider `s`: a smoothing slider cannot use `with` or `relative`"},
      {"smoothing 1 and 500 iterations",
       slider("s", "group = \"G\"\nsmooth = [1]\n") + slider("t", "group = \"H\"\nsmooth = [500]\n"), "<valid>"},
      {"smoothing and plain slider share a group", plain("a", "group = \"G\"\n") + slider("s", "group = \"G\"\nsmooth = [5]\n"),
       "<valid>"},
      {"plain without keys", slider("s", ""), "invalid config: profile `body`: slider `s` has no keyframes"},
      {"with names unknown", slider("s", "with = \"x\"\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: `with` names unknown slider `x`"},
      {"with names itself", slider("s", "with = \"s\"\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: `with` must name a plain slider other than itself"},
      {"with names a smoothing slider", slider("a", "group = \"G\"\nsmooth = [3]\n") + slider("s", "with = \"a\"\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: `with` must name a plain slider other than itself"},
      {"with names a with slider", plain("a") + slider("b", "with = \"a\"\nkey = [[0.5, 0.5, []]]\n") +
                                        slider("s", "with = \"b\"\nkey = [[0.5, 0.5, []]]\n"),
       "invalid config: profile `body`: slider `s`: `with` must name a plain slider other than itself"},
      {"key without with_at", plain("a") + slider("s", "with = \"a\"\n" + key_line(kDeltaOp)),
       "invalid config: profile `body`: slider `s`: every key needs a `with_at` inside `a`'s range"},
      {"with_at outside the partner's range", plain("a") + slider("s", "with = \"a\"\nkey = [[0.5, 2, []]]\n"),
       "invalid config: profile `body`: slider `s`: every key needs a `with_at` inside `a`'s range"},
      {"with_at NaN fails before the key range", plain("a") + slider("s", "with = \"a\"\nkey = [[5, nan, []]]\n"),
       "invalid config: profile `body`: slider `s`: every key needs a `with_at` inside `a`'s range"},
      {"relative partner later", slider("s", "with = \"a\"\nrelative = true\nkey = [[0.5, 0.5, []]]\n") + plain("a"),
       "invalid config: profile `body`: slider `s`: with `relative`, `a` must come before it"},
      {"relative partner earlier", plain("a") + slider("s", "with = \"a\"\nrelative = true\nkey = [[0.5, 0.5, []]]\n"),
       "<valid>"},
      {"relative without with", plain("s", "relative = true\n"),
       "invalid config: profile `body`: slider `s`: `relative` needs `with`"},
      {"with_at without with", slider("s", "key = [[0.5, 0.5, []]]\n"),
       "invalid config: profile `body`: slider `s`: `with_at` needs `with`"},
      {"key at rest", slider("s", "rest = 0.5\n" + key_line(kDeltaOp, "0.5")),
       "invalid config: profile `body`: slider `s`: keyframes (including rest) must have distinct `at` values"},
      {"key at -0 beside rest 0", slider("s", "min = -1\n" + key_line(kDeltaOp, "-0.0")),
       "invalid config: profile `body`: slider `s`: keyframes (including rest) must have distinct `at` values"},
      {"two keys at one value", slider("s", "key = [{ at = 1, op = [] }, { at = 1, op = [] }]\n"),
       "invalid config: profile `body`: slider `s`: keyframes (including rest) must have distinct `at` values"},
      {"with slider key at rest", plain("a") + slider("s", "key = [[0, 1, []]]\nwith = \"a\"\n"),
       "invalid config: profile `body`: slider `s`: keyframes (including rest) must have distinct `at` values"},
      {"with slider repeated pair", plain("a") + slider("s", "with = \"a\"\nkey = [[0.5, 1, []], [0.5, 1, []]]\n"),
       "invalid config: profile `body`: slider `s`: keyframes (including rest) must have distinct `at` values"},
      {"with slider pairs differing in with_at", plain("a") + slider("s", "with = \"a\"\nkey = [[0.5, 0, []], [0.5, 1, []]]\n"),
       "<valid>"},
      {"key outside range", slider("s", key_line(kDeltaOp, "2")), "invalid config: profile `body`: slider `s`: key at 2 outside range"},
      {"key at NaN", slider("s", key_line(kDeltaOp, "nan")), "invalid config: profile `body`: slider `s`: key at NaN outside range"},
      {"op of the first key before the second key's range",
       slider("s", "min = -1\nkey = [{ at = -1, op = [{ kind = \"delta\" }] }, { at = 5, op = [] }]\n"),
       "invalid config: profile `body`: slider `s`: delta op needs inline data or a file"},
  });
}

TEST(SliderSetValidation, OperationRules) {
  // Cases that need a valid region put this one before the slider, so the region lookup cannot be
  // the reason for their failure.
  const std::string r = region("r");
  // A non-finite number is reported for the operation even when it sits in the inline selection.
  // The case with blend 1.5 also has a zero facing, which shows that blend is checked first; -0.0
  // in facing counts as zero. For spherize, select with center and radius does not amount to an
  // inline selection, so a region is still asked for. A faulty inline box gives the selection's
  // message after the slider's name, with no region named. A region may be declared after the
  // slider that uses it. Backslashes are single in the raw strings and doubled only in the
  // ordinary ones.
  expect_outcomes({
      {"NaN offset", op_slider(R"({ kind = "delta", indices = [0], offsets = [[0, nan, 0]] })"),
       "invalid config: profile `body`: slider `s`: an op has a NaN or infinite number"},
      {"NaN in the inline selection is the op's",
       op_slider(R"({ kind = "transform", select = "sphere", center = [0, 0, inf], radius = 1 })"),
       "invalid config: profile `body`: slider `s`: an op has a NaN or infinite number"},
      {"infinite along_z factor", r + op_slider(R"({ kind = "inflate", region = "r", distance = 1, along_z = [[0, inf]] })"),
       "invalid config: profile `body`: slider `s`: an op has a NaN or infinite number"},
      {"NaN facing", r + op_slider(R"({ kind = "spherize", region = "r", center = [0, 0, 0], radius = 1, facing = [nan, 0, 0] })"),
       "invalid config: profile `body`: slider `s`: an op has a NaN or infinite number"},
      {"delta length mismatch", op_slider(R"({ kind = "delta", indices = [0, 1], offsets = [[0, 0, 1]] })"),
       "invalid config: profile `body`: slider `s`: delta indices/offsets length mismatch"},
      {"delta without data", op_slider(R"({ kind = "delta" })"),
       "invalid config: profile `body`: slider `s`: delta op needs inline data or a file"},
      {"delta file with ..", op_slider(R"({ kind = "delta", file = '..\x.tvld' })"),
       "invalid config: profile `body`: slider `s`: delta file `..\\x.tvld` must be a plain relative path next to the config"},
      {"delta file with a leading separator", op_slider(R"({ kind = "delta", file = '\x.tvld' })"),
       "invalid config: profile `body`: slider `s`: delta file `\\x.tvld` must be a plain relative path next to the config"},
      {"delta with data and a file in a subfolder", op_slider(R"({ kind = "delta", indices = [0], offsets = [[0, 0, 1]], file = 'd/e\x.tvld' })"),
       "<valid>"},
      {"along_z not increasing", r + op_slider(R"({ kind = "transform", region = "r", along_z = [[1, 0], [1, 1]] })"),
       "invalid config: profile `body`: slider `s`: along_z heights must increase"},
      {"spherize zero radius", r + op_slider(R"({ kind = "spherize", region = "r", center = [0, 0, 0], radius = 0 })"),
       "invalid config: profile `body`: slider `s`: spherize radius and stretch must be > 0"},
      {"spherize zero stretch", r + op_slider(R"({ kind = "spherize", region = "r", center = [0, 0, 0], radius = 1, stretch = [1, 0, 1] })"),
       "invalid config: profile `body`: slider `s`: spherize radius and stretch must be > 0"},
      {"spherize blend above 1", r + op_slider(R"({ kind = "spherize", region = "r", center = [0, 0, 0], radius = 1, blend = 1.5, facing = [0, 0, 0] })"),
       "invalid config: profile `body`: slider `s`: spherize blend must be 0..1"},
      {"spherize zero facing", r + op_slider(R"({ kind = "spherize", region = "r", center = [0, 0, 0], radius = 1, facing = [-0.0, 0, 0] })"),
       "invalid config: profile `body`: slider `s`: facing must not be zero and facing_angle must be 0..180"},
      {"inflate facing angle", r + op_slider(R"({ kind = "inflate", region = "r", distance = 1, facing_angle = 181 })"),
       "invalid config: profile `body`: slider `s`: facing must not be zero and facing_angle must be 0..180"},
      {"no region or selection", op_slider(R"({ kind = "transform" })"),
       "invalid config: profile `body`: slider `s`: transform needs a region or a selection"},
      {"spherize with an inline sphere only", op_slider(R"({ kind = "spherize", select = "sphere", center = [0, 0, 0], radius = 1 })"),
       "invalid config: profile `body`: slider `s`: spherize needs a region or a selection"},
      {"both region and selection", r + op_slider(R"({ kind = "inflate", distance = 1, region = "r", select = "all" })"),
       "invalid config: profile `body`: slider `s`: inflate has both region and inline selection"},
      {"bad inline selection", op_slider(R"({ kind = "inflate", distance = 1, select = "box", min = [1, 1, 1], max = [0, 0, 0] })"),
       "invalid config: profile `body`: slider `s`: box min must be <= max and falloff >= 0"},
      {"unknown region", r + op_slider(R"({ kind = "transform", region = "chest" })"),
       "invalid config: profile `body`: slider `s`: unknown region `chest`"},
      {"region declared after the slider", op_slider(R"({ kind = "transform", region = "r" })") + r, "<valid>"},
  });

  // a region of another profile is unknown here
  const std::string text = slider_set_text(region("chest")) +
                           "[[profile]]\nname = \"other\"\ndepot_paths = ['o']\n" +
                           op_slider(R"({ kind = "transform", region = "chest" })");
  // The slider's header attaches to the profile opened last, so it belongs to `other`. The region
  // `chest` exists only in the first profile, which passes; the message names the second.
  EXPECT_EQ(fmt_config_error(parse_slider_set(text).error()),
            "invalid config: profile `other`: slider `s`: unknown region `chest`");
}

TEST(SliderSetValidation, CheckSelectionPrefixesItsContext) {
  // The falloff of 2 exceeds the radius of 1. The context is put in front with a colon and a
  // space, which is how the region messages above get their profile and region names.
  EXPECT_EQ(check_selection("ctx", Selection{Selection::Sphere{{0, 0, 0}, 1, 2}}).error(),
            (ConfigError{ConfigError::Invalid{"ctx: need radius > 0 and 0 <= falloff <= radius"}}));
  // An All selection has no numbers or lengths that could break a rule.
  EXPECT_TRUE(check_selection("ctx", Selection{Selection::All{}}).has_value());
}

TEST(RelativeDepotPath, AcceptsPlainRelativePathsOnly) {
  struct PathCase {
    const char* text;
    bool accepted;
  };
  // Both separators split a path into parts, and an empty part is refused, which covers a leading,
  // trailing or doubled separator. Only a part that is exactly . or .. is refused, so a..b and
  // .hidden pass. A colon is refused with or without a separator after it. Control characters are
  // judged by decoded code point: U+0085 is refused and U+00A0 passes, though both start with the
  // byte 0xC2. Some literals are split in two because a hex escape would otherwise take in the
  // letter b as another digit.
  const PathCase cases[] = {
      {"base\\characters\\body.mesh", true},
      {"sub/dir\\file.tvld", true},
      {"file.tvld", true},
      {"a..b\\.hidden", true},
      {"caf\xc3\xa9.mesh", true},
      {"", false},
      {"..\\x", false},
      {"a\\..\\x", false},
      {".\\x", false},
      {"\\x", false},
      {"/x", false},
      {"x\\", false},
      {"a\\\\b", false},
      {"a//b", false},
      {"C:\\x", false},
      {"C:x", false},
      {"a?b", false},
      {"a*b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"a\tb", false},
      {"a\x7f" "b", false},
      {"a\xc2\x85" "b", false},  // U+0085, a C1 control
      {"a\xc2\xa0" "b", true},   // U+00A0, no control
      {"a\xff" "b", false},      // not UTF-8
  };
  for (const PathCase& c : cases) EXPECT_EQ(is_relative_depot_path(c.text), c.accepted) << c.text;
  // The length is given explicitly because a view made from a plain C string would stop at the
  // zero byte and test only "a".
  EXPECT_FALSE(is_relative_depot_path(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tvl::config
