/*
 * Checks how slider sets are imported, copied and exported, and which export menu items are open
 * to the user. The first tests work on plain files: import_slider_set finds a name in the target
 * folder, and copy_slider_set_files brings a set and its delta files to a chosen place. The later
 * ones use SliderSetFixture, which points the per-user folders into a temp folder, and follow an
 * import through the reload to the set and values the body ends up with. Environment, working
 * folder and dialog runner are shared by the whole process, so they are put back after use.
 */
#include "app/project/slider_set_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/base/status_row.h"
#include "app/kit/windows/file_dialog.h"
#include "core/config/loader.h"
#include "red4/game/depot_path.h"
#include "tests/app/project/project_fixture.h"
#include "red4/morphtarget/paths.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/odd_files.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::project::slider_set_files_test {
namespace {

namespace fs = std::filesystem;

// Built from the same stem constant the library offers, so the imported body and the sets meant
// for it carry one and the same depot path. kNpc stands for another body, which makes a set for it
// one that does not fit.
const std::string kFemale = fmt::format("{}.mesh", red4::FEMININE_BODY_STEM);
const std::string kNpc = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh";

// A set named `name` with one profile `profile` for `depot_path` holding the slider "hips"
// (-1..1, default 0); `delta_file`, when given, is named by two delta operations of it.
std::string set_text(std::string_view name, std::string_view depot_path, std::string_view profile = "female",
                     std::string_view delta_file = {}) {
  // The order of the blocks matters: in TOML a [[profile.slider.key.op]] header adds to the last
  // key of the last slider. The delta operations appended at the end therefore join the transform
  // under the key at 1. Depot and delta paths stand in single quotes, which keeps their
  // backslashes as they are.
  std::string text = fmt::format("[config]\nname = \"{}\"\nformat_version = 2\n", name);
  text += fmt::format("\n[[profile]]\nname = \"{}\"\ndepot_paths = ['{}']\n", profile, depot_path);
  text += "\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n";
  text += "\n[[profile.slider]]\nid = \"hips\"\nlabel = \"Hips\"\nmin = -1\nmax = 1\ndefault = 0\n";
  text += "\n[[profile.slider.key]]\nat = 1\n\n[[profile.slider.key.op]]\nkind = \"transform\"\n"
          "region = \"all\"\ntranslate = [0, 0, 0.01]\n";
  if (!delta_file.empty()) {
    // Naming the same file twice is deliberate: an importer that copies once per operation would
    // meet its own first copy at the second one.
    for (int i = 0; i < 2; ++i)
      text += fmt::format("\n[[profile.slider.key.op]]\nkind = \"delta\"\nfile = '{}'\n", delta_file);
  }
  return text;
}

std::string delta_bytes(float dz) {
  // One record is enough, as the tests care only whether two files are equal. A different dz gives
  // different bytes under the same name, which is what sets off the conflict between two sets.
  const config::DeltaRecord record{0, 0, {0.0f, 0.0f, dz}};
  return testkit::delta_file_bytes(std::span(&record, 1));
}

// Writes `text` to `path`, creating its folders.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

size_t files_in(const fs::path& folder) {
  size_t count = 0;
  // Goes through subfolders too, so a delta file under deltas counts, while the folders themselves
  // do not. A set with one delta file gives 2.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++count;
  return count;
}

// An App over one imported female body (a triangle glTF), with the per-user folders in the
// temp folder and the working folder moved there, so only the user's sets are loaded.
struct SliderSetFixture {
  // Members are destroyed in reverse order, so temp, declared first, goes last: the environment
  // and the app are done with the folder before it is removed.
  testkit::TempFolder temp;
  testkit::EnvOverride env;
  // Read while the members are initialised, before the constructor body moves the working folder,
  // so it holds the place to go back to.
  fs::path old_working = fs::current_path();
  App app;
  fs::path user;  // the user slider-set folder

  SliderSetFixture() {
    env.set("TVL_SETTINGS", (temp / "settings.toml").c_str());
    env.set("XDG_CONFIG_HOME", (temp / "xdg-config").c_str());
    env.set("XDG_DATA_HOME", (temp / "xdg-data").c_str());
    fs::create_directories(temp / "work");
    fs::current_path(temp / "work");
    // The folder below XDG_CONFIG_HOME where the app looks for the user's sets. It has to match
    // the app's own choice, or files put here would not be loaded.
    user = temp / "xdg-config" / "tavrel" / "configs";
    fs::create_directories(user);
    const fs::path folder = temp / "imported";
    fixture::write_triangle_body(folder, kFemale);
    app.body_list.entries = {{"Mine", kFemale, folder}};
  }
  // The destructor body runs before any member is destroyed, so the process has left the temp
  // folder by the time that folder is removed.
  ~SliderSetFixture() { fs::current_path(old_working); }

  // Loads the body with the user's sets and selects the one in `file`.
  void load_with(const std::string& file) {
    bodies::load_slider_sets(app);
    show_outcome(app, bodies::load_body(app, app.body_list.entries[0]));
    // An ASSERT needs a function returning void, and when it fails it leaves only this function;
    // the calling test carries on. Its message is the status text, which says why the load failed.
    ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
    // The position in the list depends on the files present, so the set is looked up by file name.
    // With no match, the selection made by loading the body stays as it is.
    for (size_t i = 0; i < app.shaping.slider_sets.size(); ++i)
      if (app.shaping.slider_sets[i].path.filename() == file) app.shaping.selected_slider_set = i;
    // Selecting only stores an index. Preparing the set is what yields the morph, so this has to
    // come after the loop.
    show_outcome(app, bodies::prepare_slider_set(app));
    ASSERT_TRUE(app.shaping.morph) << app.tasks.status.text;
  }
  std::string selected_file() const {
    return app.shaping.selected_slider_set ? app.shaping.slider_sets[*app.shaping.selected_slider_set].path.filename().string() : "none";
  }
};

// [SECTION] import_slider_set and copy_slider_set_files

TEST(ImportSliderSet, FindsAFreeNameAndTakesAnIdenticalFile) {
  testkit::TempFolder temp;
  const fs::path into = temp / "configs";
  fs::create_directories(into);
  // body.corvs and body_2.corvs are taken by other sets, so the search goes on from the plain name
  // through _2 to _3. Neither of the two may be overwritten.
  put(into / "body.corvs", set_text("Other", kNpc));
  put(into / "body_2.corvs", set_text("Other 2", kNpc));
  put(temp / "src" / "body.corvs", set_text("Mine", kFemale));

  const auto first = import_slider_set(temp / "src" / "body.corvs", into);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, into / "body_3.corvs");
  EXPECT_EQ(first->config.config.name, "Mine");
  // The returned set carries the path of the copy, not of the source, so later work on it refers
  // to the file in the user's folder.
  EXPECT_EQ(first->config.path, into / "body_3.corvs");

  const auto again = import_slider_set(temp / "src" / "body.corvs", into);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->path, into / "body_3.corvs") << "the identical file is taken, no new name";
  EXPECT_EQ(files_in(into), 3u);

  // On a case-sensitive file system BODY.CORVS is a different name from body.corvs and therefore
  // free, and it is kept as written, extension included.
  put(temp / "src" / "BODY.CORVS", set_text("Upper", kFemale));
  const auto upper = import_slider_set(temp / "src" / "BODY.CORVS", into);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->path, into / "BODY.CORVS") << "a free name of its own";
  // The same name with other content is a real clash. The number goes between stem and extension,
  // so .CORVS has to be recognised despite its capitals, or the result would be BODY.CORVS_2 or
  // the like; the new extension is in small letters.
  put(temp / "src2" / "BODY.CORVS", set_text("Upper again", kFemale));
  const auto clash = import_slider_set(temp / "src2" / "BODY.CORVS", into);
  ASSERT_TRUE(clash) << clash.error();
  EXPECT_EQ(clash->path, into / "BODY_2.corvs") << "the stem without its extension in any case";
}

TEST(ImportSliderSet, ASetInThePlaceAlreadyIsNotCopied) {
  testkit::TempFolder temp;
  const fs::path into = temp / "configs";
  put(into / "body.corvs", set_text("Mine", kFemale));
  // The extra "." makes the path differ as text while it names the same file, so a plain
  // comparison of strings would not notice. The path comes back as it was given, and no
  // body_2.corvs appears.
  const auto imported = import_slider_set(temp / "configs" / "." / "body.corvs", into);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->path, temp / "configs" / "." / "body.corvs");
  EXPECT_EQ(files_in(into), 1u);
}

TEST(ImportSliderSet, CopiesADeltaFileNamedTwiceOnceAndRefusesAConflictBeforeAnyCopy) {
  testkit::TempFolder temp;
  const fs::path into = temp / "configs";
  // The set names its delta with a backslash, yet the file lies in a deltas folder on disk, so the
  // separator has to be converted both for reading and for copying.
  put(temp / "src" / "body.corvs", set_text("Mine", kFemale, "female", "deltas\\a.bin"));
  put(temp / "src" / "deltas" / "a.bin", delta_bytes(0.01f));

  const auto imported = import_slider_set(temp / "src" / "body.corvs", into);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(testing::read_text(into / "deltas" / "a.bin"), delta_bytes(0.01f));
  // Two files, the set and one delta, although two operations name that delta.
  EXPECT_EQ(files_in(into), 2u);

  put(temp / "other" / "next.corvs", set_text("Next", kFemale, "female", "deltas\\a.bin"));
  // Same relative name, other bytes. A set can step aside to a new file name, but a delta cannot:
  // the set's text names it, and a copy under another name would no longer be found.
  put(temp / "other" / "deltas" / "a.bin", delta_bytes(0.02f));
  const auto refused = import_slider_set(temp / "other" / "next.corvs", into);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("{} already exists for another slider set; rename the delta file",
                                         (into / "deltas" / "a.bin").string()));
  // The set's own name was free, so its absence shows that all conflicts are looked for before the
  // first copy. Otherwise a set would be left behind that uses another set's delta.
  EXPECT_FALSE(fs::exists(into / "next.corvs")) << "nothing copied";
  EXPECT_EQ(testing::read_text(into / "deltas" / "a.bin"), delta_bytes(0.01f));
}

TEST(ImportSliderSet, ASetThatDoesNotLoadEndsWithItsError) {
  testkit::TempFolder temp;
  // The text is valid TOML, but the name is a number where a string is expected. That gives a
  // parse error, while the file that does not exist below gives an io error.
  put(temp / "bad.corvs", "[config]\nname = 1\n");
  const auto refused = import_slider_set(temp / "bad.corvs", temp / "configs");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("parse error in ")) << refused.error();
  const auto missing = import_slider_set(temp / "none.corvs", temp / "configs");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("io error reading ")) << missing.error();
}

TEST(CopySliderSetFiles, WritesTheDeltasBesideTheTargetAndSkipsItsOwnFiles) {
  testkit::TempFolder temp;
  const fs::path source = temp / "src" / "body.corvs";
  put(source, set_text("Mine", kFemale, "female", "deltas\\a.bin"));
  put(temp / "src" / "deltas" / "a.bin", delta_bytes(0.01f));
  const auto set = config::load_slider_set(source);
  ASSERT_TRUE(set);

  // The target folders do not exist yet and are created. The delta keeps its relative place, now
  // counted from the target's folder, so the exported set finds it there under the set's new name.
  ASSERT_TRUE(copy_slider_set_files(*set, source, temp / "out" / "deep" / "shared.corvs"));
  EXPECT_EQ(testing::read_text(temp / "out" / "deep" / "shared.corvs"), testing::read_text(source));
  EXPECT_EQ(testing::read_text(temp / "out" / "deep" / "deltas" / "a.bin"), delta_bytes(0.01f));

  // onto its own file: nothing is copied (a copy onto itself would fail) and it succeeds
  const auto own = copy_slider_set_files(*set, source, temp / "src" / "." / "body.corvs");
  EXPECT_TRUE(own) << own.error();
  EXPECT_EQ(files_in(temp / "src"), 2u);

  // a delta file that is gone fails the export; the set file copied before it stays
  fs::remove(temp / "src" / "deltas" / "a.bin");
  const auto failed = copy_slider_set_files(*set, source, temp / "again" / "x.corvs");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(fs::exists(temp / "again" / "x.corvs"));
}

// The set and its delta files go through new temporaries renamed into place: a link planted
// at the target is replaced, never written through; a pipe named as a delta file is refused
// without waiting on it; a full disk leaves the target as it was and no temporary.
TEST(CopySliderSetFiles, ReplacesALinkAtTheTargetAndLeavesNothingHalfWritten) {
  testkit::TempFolder temp;
  const fs::path source = temp / "src" / "body.corvs";
  put(source, set_text("Mine", kFemale, "female", "deltas\\a.bin"));
  put(temp / "src" / "deltas" / "a.bin", delta_bytes(0.01f));
  const auto set = config::load_slider_set(source);
  ASSERT_TRUE(set);

  put(temp / "precious.txt", "keep me");
  const fs::path target = temp / "out" / "shared.corvs";
  fs::create_directories(target.parent_path());
  // A copy that opened the target for writing would follow this link and overwrite precious.txt.
  // Renaming a finished file over the name replaces the link itself, which the next checks confirm
  // from both ends.
  fs::create_symlink(temp / "precious.txt", target);
  ASSERT_TRUE(copy_slider_set_files(*set, source, target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_text(target), testing::read_text(source));
  EXPECT_EQ(testing::read_text(temp / "precious.txt"), "keep me");
  EXPECT_TRUE(tvl::testkit::temporaries_below(temp.path()).empty());

  const fs::path delta = temp / "src" / "deltas" / "a.bin";
  fs::remove(delta);
  // Opening a pipe for reading blocks until something opens it for writing, and nothing does here.
  // The kind of file has to be checked without such an open, or the test would hang.
  ASSERT_TRUE(tvl::testkit::make_fifo(delta));
  const auto piped = copy_slider_set_files(*set, source, temp / "piped" / "x.corvs");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), delta.string() + " is not a regular file");
  // The ordinary delta goes back in place of the pipe, so that the next copy can fail for lack of
  // space and for no other reason.
  fs::remove(delta);
  put(delta, delta_bytes(0.01f));

  const fs::path small = temp / "small";
  fs::create_directories(small);
  // A file system of 64 KiB that can really be filled. Mounting may not be permitted where the
  // tests run, so this part comes last: a skip then gives up only what follows.
  tvl::testkit::SmallTmpfs tmpfs(small, 64 * 1024);
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  // Written before the disk is filled, as there is no room for it afterwards. It stands for the
  // user's earlier export, which a failed copy must leave whole.
  put(small / "full.corvs", "old set");
  tmpfs.fill();
  const auto full = copy_slider_set_files(*set, source, small / "full.corvs");
  ASSERT_FALSE(full);
  // 28 is ENOSPC on Linux. Only the end of the message is compared, so the part before it may name
  // whichever file was being written.
  EXPECT_TRUE(full.error().ends_with("No space left on device (os error 28)")) << full.error();
  EXPECT_EQ(testing::read_text(small / "full.corvs"), "old set");
  EXPECT_TRUE(tvl::testkit::temporaries_below(small).empty());
}

TEST(IsSameSliderSetFile, ComparesCanonicalPathsAndNamesOfVanishedFiles) {
  testkit::TempFolder temp;
  put(temp / "a.corvs", "x");
  // Only the paths matter to the comparison, so the sets stay otherwise empty and a.corvs need not
  // hold a real set.
  std::vector<config::SliderConfig> sets(2);
  sets[0].path = temp / "a.corvs";
  sets[1].path = temp / "gone.corvs";
  fs::create_symlink(temp / "a.corvs", temp / "link.corvs");
  // The link and the "." both lead to a.corvs once resolved, so this is the set's own file.
  EXPECT_TRUE(is_same_slider_set_file(sets, 0, temp / "." / "link.corvs"));
  EXPECT_FALSE(is_same_slider_set_file(sets, 0, temp / "gone.corvs")) << "only one resolves";
  EXPECT_FALSE(is_same_slider_set_file(sets, 1, temp / "a.corvs")) << "only one resolves";
  // Neither path exists, so neither can be resolved on disk and the names decide: x/../gone.corvs
  // comes down to gone.corvs.
  EXPECT_TRUE(is_same_slider_set_file(sets, 1, temp / "x" / ".." / "gone.corvs")) << "both gone, named alike";
  EXPECT_FALSE(is_same_slider_set_file(sets, 1, temp / "other.corvs")) << "both gone, named apart";
  // Index 2 is one past the two sets. It gives false instead of reading beyond the vector.
  EXPECT_FALSE(is_same_slider_set_file(sets, 2, temp / "a.corvs")) << "past the end";
}

// [SECTION] Import Sliders and the set chosen afterwards

TEST(ImportSliderSetFile, ASetForTheBodyIsSelectedWithItsDefaults) {
  SliderSetFixture f;
  put(f.user / "m.corvs", set_text("Mine", kFemale));
  f.load_with("m.corvs");
  // Moved away from the default first, so the 0.0 expected afterwards can only come from the newly
  // selected set.
  f.app.shaping.slider_values["hips"] = 0.5f;
  put(f.temp / "src" / "new.corvs", set_text("New", kFemale));
  testkit::LogCapture log;
  show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / "new.corvs"));
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Imported sliders \"New\""}));
  EXPECT_EQ(f.selected_file(), "new.corvs");
  EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.0f);
  EXPECT_TRUE(fs::exists(f.user / "new.corvs"));
  EXPECT_EQ(log.count("Imported sliders \"New\""), 1u);
}

// After the reload the body's own set is found again by its file; the body's values survive
// when only its position in the list moved.
TEST(ImportSliderSetFile, ASetForOtherBodiesKeepsTheBodysSetAndValues) {
  struct Case {
    const char* name;
    const char* imported_file;  // sorts before or after the selected "m.corvs"
    float value;                // the body's value before the import
    float kept;                 // after
  };
  // The list is ordered by file name. Importing a.corvs moves m.corvs from position 0 to 1, so a
  // kept index would point at the wrong set; z.corvs goes behind it and leaves it at 0. In the
  // second case 5.0 lies outside -1..1 and returns as 1.0.
  const Case cases[] = {
      {"the selected set moves one position down", "a.corvs", 0.5f, 0.5f},
      {"an out-of-range value is clamped on the way back", "a.corvs", 5.0f, 1.0f},
      {"the same position changes nothing", "z.corvs", 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SliderSetFixture f;
    put(f.user / "m.corvs", set_text("Mine", kFemale));
    f.load_with("m.corvs");
    f.app.shaping.slider_values["hips"] = c.value;
    // Taken after the value is set and just before the import. When the position is unchanged the
    // revision must be too, so the model is not rebuilt for nothing.
    const uint64_t model_revision = f.app.shaping.model_revision;
    put(f.temp / "src" / c.imported_file, set_text("Woman", kNpc, "woman average"));
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / c.imported_file));
    EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Imported sliders \"Woman\" for woman average"}));
    EXPECT_EQ(f.selected_file(), "m.corvs");
    EXPECT_TRUE(f.app.shaping.morph);
    EXPECT_EQ(f.app.shaping.slider_values.at("hips"), c.kept);
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    if (std::string_view(c.imported_file) == "z.corvs") {
      EXPECT_EQ(f.app.shaping.model_revision, model_revision);
    }
  }
}

TEST(ImportSliderSetFile, AVanishedSetGivesWayToTheFirstThatFitsOrNone) {
  {
    SliderSetFixture f;
    put(f.user / "m.corvs", set_text("Mine", kFemale));
    put(f.user / "n.corvs", set_text("Next", kFemale));
    f.load_with("m.corvs");
    f.app.shaping.slider_values["hips"] = 0.5f;
    // The selected file vanishes while the app still holds its set. The reload that follows the
    // import is what brings this to light.
    fs::remove(f.user / "m.corvs");
    put(f.temp / "src" / "o.corvs", set_text("Woman", kNpc, "woman average"));
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / "o.corvs"));
    // Both n.corvs and o.corvs are there, but o.corvs is made for another body, so the first set
    // that fits is n.corvs. Its slider is also called hips, yet the old 0.5 is not carried over.
    EXPECT_EQ(f.selected_file(), "n.corvs");
    EXPECT_EQ(f.app.shaping.slider_values.at("hips"), 0.0f) << "a different set starts at its defaults";
  }
  {
    SliderSetFixture f;
    put(f.user / "m.corvs", set_text("Mine", kFemale));
    f.load_with("m.corvs");
    fs::remove(f.user / "m.corvs");
    put(f.temp / "src" / "o.corvs", set_text("Woman", kNpc, "woman average"));
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / "o.corvs"));
    // The one set left is for another body. Selection, morph and values have to go together, as a
    // morph or values without their set would describe sliders that no longer exist. The import
    // itself still counts as a success.
    EXPECT_EQ(f.selected_file(), "none");
    EXPECT_FALSE(f.app.shaping.morph);
    EXPECT_TRUE(f.app.shaping.slider_values.empty());
    EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Imported sliders \"Woman\" for woman average"}));
  }
}

TEST(ImportSliderSetFile, WithoutASelectionOrAFolderOrALoadableSet) {
  {
    SliderSetFixture f;
    put(f.temp / "src" / "o.corvs", set_text("Woman", kNpc, "woman average"));
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / "o.corvs"));
    EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, "Imported sliders \"Woman\" for woman average"}));
    EXPECT_EQ(f.selected_file(), "none") << "the selection is left alone";
    // No body is loaded, so there is nothing to select for. The user folder started empty and the
    // working folder holds no sets, which leaves the imported one as the only set.
    EXPECT_EQ(f.app.shaping.slider_sets.size(), 1u);
  }
  {
    SliderSetFixture f;
    // Readable as TOML but without a name, so it is refused while being read. No sets were loaded
    // before, so a list still empty shows that a failed import does not go on to the reload.
    put(f.temp / "bad.corvs", "[config]\n");
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "bad.corvs"));
    EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error);
    EXPECT_TRUE(f.app.tasks.status.text.starts_with("Could not import sliders: parse error in ")) << f.app.tasks.status.text;
    EXPECT_TRUE(f.app.shaping.slider_sets.empty()) << "no reload";
  }
  {
    SliderSetFixture f;
    f.env.set("HOME", nullptr);
    // Both variables have to go: by the XDG convention the config folder falls back to .config
    // below HOME when XDG_CONFIG_HOME is not set.
    f.env.set("XDG_CONFIG_HOME", nullptr);
    put(f.temp / "src" / "o.corvs", set_text("Woman", kNpc));
    show_outcome(f.app, import_slider_set_file(f.app, f.temp / "src" / "o.corvs"));
    EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Error, "No user config folder to import into"}));
  }
}

TEST(ImportSlidersDialog, AsksWithItsTitleAndFilterAndACancelDoesNothing) {
  SliderSetFixture f;
  windows::clear_dialog_answer();
  windows::DialogDescription shown;
  // The runner stands in for the system's dialog, records what it was asked for and returns
  // nullopt, which is how a cancel looks. It refers to a local of this test, so the previous
  // runner is put back right after the call.
  auto previous = windows::set_native_dialog_runner(
      [&](platform::DialogKind kind, const windows::DialogDescription& d) -> std::optional<std::vector<fs::path>> {
        EXPECT_EQ(kind, platform::DialogKind::OpenFile);
        shown = d;
        return std::nullopt;
      });
  // A marker: if a cancel set any status, even an empty one, it would be overwritten.
  f.app.tasks.status = StatusMessage{StatusKind::Info, "before"};
  import_sliders_dialog(f.app);
  windows::set_native_dialog_runner(std::move(previous));
  EXPECT_EQ(shown.title, "Import Sliders");
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Slider configuration");
  EXPECT_EQ(shown.filters[0].extensions, std::vector<std::string>{"corvs"});
  EXPECT_TRUE(shown.folder.empty());
  EXPECT_EQ(f.app.tasks.status.text, "before");
}

// [SECTION] Export Sliders

TEST(ExportSliders, WritesTheSetWithItsExtensionOrRefuses) {
  SliderSetFixture f;
  put(f.user / "m.corvs", set_text("Mine", kFemale));
  show_outcome(f.app, export_slider_set_to(f.app, f.temp / "out.corvs"));
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Error, "No slider set is selected"}));
  // Without a selected set there is no file name to offer, so a fixed one is used; once m.corvs is
  // selected its own name is proposed.
  EXPECT_EQ(export_sliders_file_name(f.app), "sliders.corvs");

  f.load_with("m.corvs");
  EXPECT_EQ(export_sliders_file_name(f.app), "m.corvs");
  windows::DialogDescription shown;
  auto previous = windows::set_native_dialog_runner(
      [&](platform::DialogKind kind, const windows::DialogDescription& d) -> std::optional<std::vector<fs::path>> {
        EXPECT_EQ(kind, platform::DialogKind::SaveFile);
        shown = d;
        return std::vector<fs::path>{f.temp / "shared" / "mine"};
      });
  windows::clear_dialog_answer();
  export_sliders_dialog(f.app);
  windows::set_native_dialog_runner(std::move(previous));
  EXPECT_EQ(shown.title, "Export Sliders");
  EXPECT_EQ(shown.file_name, "m.corvs");
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Slider set");
  // The dialog answered "mine" in a folder that does not exist yet. The extension is added, the
  // folder is created, and the message quotes the set's name, "Mine", next to the full path
  // written.
  const fs::path written = f.temp / "shared" / "mine.corvs";
  EXPECT_EQ(f.app.tasks.status, (StatusMessage{StatusKind::Info, fmt::format("Exported sliders \"Mine\" to {}", written.string())}));
  EXPECT_EQ(testing::read_text(written), testing::read_text(f.user / "m.corvs"));

  // onto its own file
  show_outcome(f.app, export_slider_set_to(f.app, f.user / "m.corvs"));
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Info) << f.app.tasks.status.text;

  // into the game folder: refused before anything is written
  f.app.env.game = red4::GameInstall{f.temp / "game", false};
  show_outcome(f.app, export_slider_set_to(f.app, f.temp / "game" / "sub" / "x.corvs"));
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(f.app.tasks.status.text.starts_with("unsupported: refusing to write ")) << f.app.tasks.status.text;
  EXPECT_FALSE(fs::exists(f.temp / "game"));

  // a failing copy
  f.app.env.game.reset();
  // A folder with content takes the place of the target file, so the finished copy cannot be moved
  // there. The game link was cleared above, which leaves the copy as the only thing that can fail.
  fs::create_directories(f.temp / "blocked" / "x.corvs" / "inside");
  show_outcome(f.app, export_slider_set_to(f.app, f.temp / "blocked" / "x.corvs"));
  EXPECT_EQ(f.app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(f.app.tasks.status.text.starts_with("Could not export sliders: ")) << f.app.tasks.status.text;
}

TEST(ExportSliders, ACancelledDialogOrNoSetDoesNothing) {
  SliderSetFixture f;
  f.app.tasks.status = StatusMessage{StatusKind::Info, "before"};
  bool asked = false;
  auto previous = windows::set_native_dialog_runner(
      [&](platform::DialogKind, const windows::DialogDescription&) -> std::optional<std::vector<fs::path>> {
        asked = true;
        return std::nullopt;
      });
  windows::clear_dialog_answer();
  // The missing set is noticed before anything is asked, so the user does not choose a file only
  // to be turned down. The same runner stays in place for the second half, where the dialog is
  // shown and cancelled.
  export_sliders_dialog(f.app);
  EXPECT_FALSE(asked) << "no set selected: no dialog";
  put(f.user / "m.corvs", set_text("Mine", kFemale));
  f.load_with("m.corvs");
  // Set again because loading the body and its sets in between may have changed the status.
  f.app.tasks.status = StatusMessage{StatusKind::Info, "before"};
  export_sliders_dialog(f.app);
  windows::set_native_dialog_runner(std::move(previous));
  EXPECT_TRUE(asked);
  EXPECT_EQ(f.app.tasks.status.text, "before");
}

// [SECTION] File > Export

TEST(ExportMenu, EnablesItemsAndGivesTheReasonsInTheirOrder) {
  // The state in which all three items are enabled. Cases start from it and change one or two
  // facts, so the reason that appears can be traced to that change.
  const ExportMenuFacts ready{.busy = false, .body_loaded = true, .slider_set_selected = true,
                              .garments_listing = false, .game_linked = true, .cli_linked = true,
                              .morph_compiled = true, .garments_listed = true, .included_groups = 1};
  constexpr std::string_view kNeeds = "Needs the game folder, WolvenKit CLI, a body and a configuration";
  constexpr std::string_view kNothing =
      "Nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks itself "
      "when you first move one of its sliders).";
  struct Case {
    const char* name;
    ExportMenuFacts facts;
    std::string_view body;     // "" when enabled
    std::string_view sliders;  // "" when enabled
    std::string_view mod;      // "" when enabled
  };
  // Takes a copy of ready for each case, so the changes do not add up from one to the next.
  auto with = [&](auto change) {
    ExportMenuFacts facts = ready;
    change(facts);
    return facts;
  };
  // The reasons have an order. With a task running and no body, Body... names the task, not the
  // missing body. Sliders... stays enabled in that case, as it looks only at whether a set is
  // selected. Mod... names a garment listing first, then a running task, then missing
  // requirements, and an empty selection of bodies last.
  const Case cases[] = {
      {"all ready", ready, "", "", ""},
      {"a listing wins over every other reason",
       ExportMenuFacts{.busy = true, .garments_listing = true}, "Wait for the current task to finish",
       "Load a body to pick a slider set first", "Waiting for the garments to be listed"},
      {"a task without a body: the running task is the reason", with([](auto& f) { f.busy = true; f.body_loaded = false; }),
       "Wait for the current task to finish", "", "Wait for the current task to finish"},
      {"no body", with([](auto& f) { f.body_loaded = false; f.slider_set_selected = false; }), "Load a body first",
       "Load a body to pick a slider set first", kNeeds},
      {"no game folder", with([](auto& f) { f.game_linked = false; }), "", "", kNeeds},
      {"no CLI", with([](auto& f) { f.cli_linked = false; }), "", "", kNeeds},
      {"no compiled set", with([](auto& f) { f.morph_compiled = false; }), "", "", kNeeds},
      {"garments not listed", with([](auto& f) { f.garments_listed = false; }), "", "", kNeeds},
      {"nothing ticked", with([](auto& f) { f.included_groups = 0; }), "", "", kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = export_menu_items(c.facts);
    EXPECT_EQ(items[0].label, "Body...");
    EXPECT_EQ(items[1].label, "Sliders...");
    EXPECT_EQ(items[2].label, "Mod...");
    const std::string_view expected[] = {c.body, c.sliders, c.mod};
    for (size_t i = 0; i < 3; ++i) {
      // An item is enabled exactly when no reason is expected, so the empty text does double duty.
      // Checking both fields catches an item that is greyed out without saying why, or enabled
      // with a reason left in.
      EXPECT_EQ(items[i].enabled, expected[i].empty()) << items[i].label;
      EXPECT_EQ(items[i].disabled_text, expected[i]) << items[i].label;
    }
  }
  const auto items = export_menu_items(ready);
  EXPECT_EQ(items[0].hover_text,
            "The body as shown, as a game .mesh (with its morphtarget and nipple overlay if you like) or a .glb");
  EXPECT_EQ(items[1].hover_text, "Save the selected slider set (.corvs) to share or back up");
  EXPECT_EQ(items[2].hover_text,
            "Pack the mod (the bodies ticked in Manage Bodies, with their groups' wardrobes and physics) into an "
            ".archive and choose where to save it, as Build > Export does");
}

}  // namespace
}  // namespace tvl::app::project::slider_set_files_test
