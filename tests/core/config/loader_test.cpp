// Loading slider-set files: the generated every-form set, folder and path, the error variants
// and their texts, and the developer CLI's check command.
#include "core/config/loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/config/delta_file.h"
#include "core/config/profile_match.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/odd_files.h"

namespace tvl::config {
namespace {

using testkit::TempFolder;

// Regions and sliders are compared one at a time first, so that a failure names the id of the
// record. The final comparison of the whole set covers the remaining fields.
TEST(LoadSliderSet, EveryFormReadsIntoTheExpectedRecords) {
  auto parsed = parse_slider_set(testkit::every_form_slider_set_text());
  ASSERT_TRUE(parsed.has_value()) << fmt_config_error(parsed.error());
  const SliderConfig expected = testkit::every_form_slider_set();
  // Has to stop the test on a mismatch, since the loops below index both sides by the expected
  // counts.
  ASSERT_EQ(parsed->profile.size(), expected.profile.size());
  for (size_t p = 0; p < expected.profile.size(); ++p) {
    const Profile& got = parsed->profile[p];
    const Profile& want = expected.profile[p];
    ASSERT_EQ(got.region.size(), want.region.size());
    for (size_t i = 0; i < want.region.size(); ++i) EXPECT_EQ(got.region[i], want.region[i]) << want.region[i].id;
    ASSERT_EQ(got.slider.size(), want.slider.size());
    for (size_t i = 0; i < want.slider.size(); ++i) EXPECT_EQ(got.slider[i], want.slider[i]) << want.slider[i].id;
  }
  EXPECT_EQ(*parsed, expected);
}

TEST(LoadSliderSet, RecordsFolderAndPath) {
  TempFolder dir;
  const auto file = dir.write("sets/every.corvs", testkit::every_form_slider_set_text());
  const std::vector<DeltaRecord> deltas = {{0, 1, {0, 0, 0.01f}}};
  dir.write("sets/deltas/chest.tvld", testkit::delta_file_bytes(deltas));

  auto loaded = load_slider_set(file);
  ASSERT_TRUE(loaded.has_value()) << fmt_config_error(loaded.error());
  EXPECT_EQ(loaded->folder, dir.path() / "sets");
  EXPECT_EQ(loaded->path, file);
  // The expected set comes from a fixture that is not tied to this temporary folder, so folder and
  // path are filled in before comparing.
  SliderConfig expected = testkit::every_form_slider_set();
  expected.folder = loaded->folder;
  expected.path = file;
  EXPECT_EQ(*loaded, expected);
  // the delta file named in the set is found beside it
  EXPECT_EQ(read_delta_file(slider_set_relative_path(*loaded, "deltas\\chest.tvld")), deltas);
  EXPECT_EQ(find_profile_for_depot_path(*loaded, "base/characters/PLAYER_MALE_ALT.mesh"), 1u);

  // a bare file name leaves the folder empty
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir((dir.path() / "sets").c_str()), 0);
  auto bare = load_slider_set("every.corvs");
  // The working directory belongs to the whole process. It is restored before the result is
  // asserted, because a failing ASSERT leaves the test at once and later tests would run in the
  // wrong folder.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(bare.has_value()) << fmt_config_error(bare.error());
  EXPECT_TRUE(bare->folder.empty());
  EXPECT_EQ(bare->path, std::filesystem::path("every.corvs"));
}

TEST(LoadSliderSet, ErrorVariantsAndTexts) {
  TempFolder dir;
  // 0xE9 is é in Latin-1; followed by a quote it is not valid UTF-8, so the file is refused before
  // any TOML is parsed.
  const auto not_utf8 = dir.write("latin1.corvs", "[config]\nname = \"caf\xe9\"\nformat_version = 2\n");
  // The last line is not TOML. The syntax error wins over the unsupported version, because the
  // version can be read only from a text that parses.
  const auto newer = dir.write("newer.corvs", "[config]\nname = \"n\"\nformat_version = 3\nthis is not = TOML\n");
  const auto broken = dir.write("broken.corvs", "[config]\nname = \"n\"\nformat_version = 2\n[[profile]]\nname = 1\n");
  // `profile` must stand before the [config] header, or TOML would make it a key of that table.
  const auto invalid = dir.write("invalid.corvs", "profile = []\n[config]\nname = \"n\"\nformat_version = 2\n");
  const auto missing = dir.path() / "missing.corvs";

  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // Positions count from 1: in "this is not = TOML" column 6 is the `i` of "is", and in "name = 1"
  // column 8 is the value. The validation error, unlike the others, carries no path.
  const Case cases[] = {
      {not_utf8, "io error reading " + not_utf8.string() + ": stream did not contain valid UTF-8"},
      {missing, "io error reading " + missing.string() + ": No such file or directory (os error 2)"},
      {dir.path(), "io error reading " + dir.path().string() + ": Is a directory (os error 21)"},
      {newer, "parse error in " + newer.string() +
                  ": TOML parse error at line 4, column 6: Error while parsing key-value pair: expected '=', saw 'i'"},
      {broken, "parse error in " + broken.string() +
                   ": TOML parse error at line 5, column 8: invalid type: integer `1`, expected a string"},
      {invalid, "invalid config: a config needs at least one [[profile]]"},
  };
  for (const Case& c : cases) {
    auto loaded = load_slider_set(c.path);
    ASSERT_FALSE(loaded.has_value()) << c.path;
    EXPECT_EQ(fmt_config_error(loaded.error()), c.text);
  }
  // a newer version is refused before the rest is read
  const auto newer_clean = dir.write("newer2.corvs", "[config]\nformat_version = 3\n[[nonsense]]\n");
  auto refused = load_slider_set(newer_clean);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (ConfigError{ConfigError::Version{3}}));
  EXPECT_EQ(fmt_config_error(refused.error()), "unsupported config format version 3 (this build supports 2)");
  // parse_slider_set leaves the path of a parse error empty
  auto from_text = parse_slider_set("[config]\n");
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error(), (ConfigError{ConfigError::Parse{{}, TomlError{"missing field `format_version`", 1, 1}}}));
}

TEST(ConfigErrorText, DebugFormNamesVariantAndFields) {
  EXPECT_EQ(debug_config_error(ConfigError{ConfigError::Io{"a.corvs", "gone"}}), "Io { path: \"a.corvs\", error: \"gone\" }");
  // The nested TOML error is shown as its finished text inside quotes, not as a structure of its
  // own.
  EXPECT_EQ(debug_config_error(ConfigError{ConfigError::Parse{"a.corvs", TomlError{"missing field `x`", 2, 3}}}),
            "Parse { path: \"a.corvs\", error: \"TOML parse error at line 2, column 3: missing field `x`\" }");
  EXPECT_EQ(debug_config_error(ConfigError{ConfigError::Version{7}}), "Version(7)");
  // Quotes inside a value are escaped, so the printed string stays unambiguous.
  EXPECT_EQ(debug_config_error(ConfigError{ConfigError::Invalid{"say \"no\""}}), "Invalid(\"say \\\"no\\\"\")");
  EXPECT_EQ(debug_config_error(ConfigError{ConfigError::DeltaFile{"d.tvld", "bad magic"}}),
            "DeltaFile { path: \"d.tvld\", reason: \"bad magic\" }");
  EXPECT_EQ(fmt_config_error(ConfigError{ConfigError::DeltaFile{"d.tvld", "bad magic"}}), "invalid delta file d.tvld: bad magic");
}

TEST(SliderSetCheckCommand, ReportsEachFileAndFailsWhenAnyFails) {
  TempFolder dir;
  const auto good = dir.write("good.corvs", testkit::every_form_slider_set_text());
  const auto bad = dir.write("bad.corvs", testkit::slider_set_text("seam_falloff = -1\n"));
  // The command runs as a separate process from the build folder, so the tool has to be built
  // before this test can pass.
  const std::string dev = std::string(CORVANE_BUILD_DIR) + "/testkit/dev/corvane-dev";

  const auto ok = testkit::run_captured({dev, "slider-set", "check", good.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ok: Every form (2 profiles)\n");

  // The bad file comes first: the command must go on to the good one, report both on standard
  // output in argument order, and still exit with 1.
  const auto mixed = testkit::run_captured({dev, "slider-set", "check", bad.string(), good.string()});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out, "invalid config: profile `body`: seam_falloff must be a number >= 0\nok: Every form (2 profiles)\n");
}

// Slider sets and delta files from outside: what is not a regular file, and what is larger than
// its limit, is refused before anything is read or allocated.
TEST(BoundedConfigReads, NonRegularAndOversizedFilesAreRefusedWithTheirNames) {
  TempFolder dir;
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that opened it the plain way would hang the test.
  const auto fifo = dir.path() / "pipe.corvs";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const auto big_set = dir.path() / "big.corvs";
  // A sparse file has the size without the disk blocks. One byte over the limit is the smallest
  // size that must be refused: 67108865 bytes for slider sets, whose limit is 64 MiB.
  ASSERT_TRUE(testkit::make_sparse_file(big_set, kSliderSetFileLimit.bytes + 1));
  const auto big_deltas = dir.path() / "big.tvld";
  ASSERT_TRUE(testkit::make_sparse_file(big_deltas, kDeltaFileLimit.bytes + 1));
  struct Case {
    std::filesystem::path path;
    // Chooses the reader: read_delta_file when true, load_slider_set when false. The pipe and
    // /dev/zero go through both.
    bool delta_file;
    std::string text;
  };
  // The path occurs twice in a message, once from the config error that wraps it and once from the
  // inner reason. /dev/zero has no end, so it has to be refused for its type and not by reading up
  // to the limit.
  const Case cases[] = {
      {fifo, false, "io error reading " + fifo.string() + ": " + fifo.string() + " is not a regular file"},
      {"/dev/zero", false, "io error reading /dev/zero: /dev/zero is not a regular file"},
      {big_set, false,
       "io error reading " + big_set.string() + ": " + big_set.string() + " is larger than the 64 MiB limit for slider sets"},
      {fifo, true, "io error reading " + fifo.string() + ": " + fifo.string() + " is not a regular file"},
      {"/dev/zero", true, "io error reading /dev/zero: /dev/zero is not a regular file"},
      {big_deltas, true,
       "io error reading " + big_deltas.string() + ": " + big_deltas.string() +
           " is larger than the 512 MiB limit for delta files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.delta_file) {
      auto read = read_delta_file(c.path);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(fmt_config_error(read.error()), c.text);
    } else {
      auto loaded = load_slider_set(c.path);
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(fmt_config_error(loaded.error()), c.text);
    }
  }
}

}  // namespace
}  // namespace tvl::config
