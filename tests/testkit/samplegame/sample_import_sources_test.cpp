// The import sources as the body import meets them: corvane-sample-game writes them on
// request, and the import's scan finds in them the cases it is tried with (a known loose body
// with its morphtarget, a guessed NPC body, an unmatched mesh, a pack of three bodies whose two
// for one game body share that body's row), each pack body with its own texture in its archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/model/bodies/import_scan.h"
#include "core/base/atomic_file.h"
#include "platform/process.h"
#include "red4/game/archive.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_import_sources.h"
#include "tests/testkit/samplegame/run_dev.h"

namespace tvl::testkit::sample_import_sources_test {

namespace fs = std::filesystem;
using app::bodies::ImportCandidate;
using app::bodies::ImportDialogState;
using app::bodies::SourceKind;

// Row indexes into red4::GAME_BODIES, compared with ImportCandidate::replaces. The expected output
// of the last test spells out 3 and 4 as plain text, so reordering that table means changing both
// places.
constexpr size_t kMaleRow = 3;
constexpr size_t kNpcWomanRow = 4;

TEST(ImportSources, ProgramWritesThemWithTheSkinFixturesAndTheSameBytesForTheSameSeed) {
  GameTree scratch(false);
  const fs::path out = scratch.root() / "sources";
  platform::ProcessCommand command;
  command.program = fs::path(CORVANE_BUILD_DIR) / "testkit/samplegame/corvane-sample-game";
  command.args = {"--import-sources", out.string(), "--seed", "7"};
  // The program runs as a separate process with a five minute limit. An empty result means there
  // is no status or output to read, so the assertion below has to come before anything
  // dereferences run.
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(run->status.success()) << run->err;
  EXPECT_THAT(run->out, ::testing::HasSubstr("import sources"));
  EXPECT_FALSE(fs::exists(out / "bin"));  // no game without --out

  for (std::string_view file : {kImportMyBodyMesh, kImportMyBodyMorphtarget, kImportPackInfo, kImportPackMain,
                                kImportPackMore, kImportNpcMesh, kImportUnmatchedMesh, kSkinFixtureArchive,
                                kSkinFixtureXbm, kSkinFixturePng})
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  // nothing above MyBody's mesh names a mod
  for (fs::path folder = (out / kImportMyBodyMesh).parent_path(); folder != scratch.root(); folder = folder.parent_path())
    EXPECT_FALSE(fs::exists(folder / "info.json")) << folder;

  // the library call writes the very same bytes
  const fs::path again = scratch.root() / "again";
  // The seed has to equal the --seed argument above. The two outputs lie in folders with different
  // names, so an output path leaking into a file would show up as a byte difference.
  ASSERT_TRUE(write_import_sources(again, 7));
  for (std::string_view file : {kImportMyBodyMesh, kImportPackMain, kImportPackMore, kImportNpcMesh})
    EXPECT_EQ(read_file_bytes(out / file), read_file_bytes(again / file)) << file;
}

// Scans at three levels: a single mesh file, the whole pack folder and one archive out of that
// pack.
TEST(ImportSources, TheScanFindsEveryCaseOfTheImport) {
  GameTree scratch(false);
  const fs::path out = scratch.root() / "sources";
  ASSERT_TRUE(write_import_sources(out, 7));

  // What the single row of each scan must hold. The replaces value alone cannot tell a match from
  // none: MyBody and my_own_body both expect 0, and only known separates them.
  struct Loose {
    std::string_view file;
    std::string name;
    size_t replaces;
    bool known, morphtarget;
  };
  // The NPC mesh gets row 4 while known stays false, because a guess from the file name still
  // counts as unconfirmed.
  const Loose loose[] = {
      {kImportMyBodyMesh, "MyBody", 0, true, true},                        // generic folders up to base
      {kImportNpcMesh, "t0_000_wa_base__full", kNpcWomanRow, false, false},  // guessed from the name
      {kImportUnmatchedMesh, "my_own_body", 0, false, false},
  };
  for (const Loose& c : loose) {
    SCOPED_TRACE(c.file);
    const ImportDialogState state = app::bodies::scan_import_source(out / c.file);
    EXPECT_EQ(state.error, std::nullopt);
    // A loose mesh gives exactly one row. This must stop the test on failure, since the next line
    // indexes the first candidate.
    ASSERT_EQ(state.candidates.size(), 1u);
    const ImportCandidate& row = state.candidates[0];
    EXPECT_EQ(row.source_kind, SourceKind::LooseMesh);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.replaces, c.replaces);
    EXPECT_EQ(row.replaces_known, c.known);
    EXPECT_EQ(row.has_morphtarget, c.morphtarget);
  }

  // the pack: three rows named after info.json, the second female body unticked
  const std::string name(kImportPackName);
  // Pack rows are named as mod name, " - " and the label of the replaced body, for example "Sample
  // Body Pack - Player body (feminine)". Taking the label from GAME_BODIES keeps this test valid
  // when a label is reworded.
  const std::string female = name + " - " + std::string(red4::GAME_BODIES[0].label);
  const std::string male = name + " - " + std::string(red4::GAME_BODIES[kMaleRow].label);
  const ImportDialogState pack = app::bodies::scan_import_source(out / kImportPackFolder);
  EXPECT_EQ(pack.error, std::nullopt);
  ASSERT_EQ(pack.candidates.size(), 3u);
  struct Row {
    std::string name;
    std::string_view archive;
    size_t replaces;
    bool morphtarget, ticked;
  };
  // The order matters, as rows are compared by index: both bodies of the main archive first, then
  // the one of the second archive. Rows 0 and 2 both replace body 0, so only the earlier one
  // starts ticked.
  const Row rows[] = {{female, kImportPackMain, 0, true, true},
                      {male, kImportPackMain, kMaleRow, false, true},
                      {female, kImportPackMore, 0, false, false}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ImportCandidate& row = pack.candidates[i];
    EXPECT_EQ(row.source_kind, SourceKind::InArchive);
    // The source is the archive that holds the body, even though the scan was started on the
    // folder.
    EXPECT_EQ(row.source, out / rows[i].archive);
    EXPECT_EQ(row.name, rows[i].name);
    EXPECT_EQ(row.replaces, rows[i].replaces);
    EXPECT_TRUE(row.replaces_known);
    EXPECT_EQ(row.has_morphtarget, rows[i].morphtarget);
    EXPECT_EQ(row.ticked, rows[i].ticked);
  }
  // one archive alone is named by the info.json two folders up as well
  const ImportDialogState main = app::bodies::scan_import_source(out / kImportPackMain);
  ASSERT_EQ(main.candidates.size(), 2u);
  EXPECT_EQ(main.candidates[0].name, female);

  // every pack body's texture lies in its own archive
  auto main_index = red4::read_archive_index(out / kImportPackMain);
  auto more_index = red4::read_archive_index(out / kImportPackMore);
  ASSERT_TRUE(main_index && more_index);
  EXPECT_TRUE(main_index->contains_path(kImportPackFemaleTexture));
  EXPECT_TRUE(main_index->contains_path(kImportPackMaleTexture));
  EXPECT_TRUE(more_index->contains_path(kImportPackMoreTexture));
  // Without this check, an archive holding the textures of the whole pack would pass the lines
  // above.
  EXPECT_FALSE(more_index->contains_path(kImportPackFemaleTexture));
}

TEST(ImportSources, GarmentArchivesShareOneModNameHoldBodyPartsOnlyOrCopyTheInstalledMod) {
  GameTree scratch(false);
  const fs::path out = scratch.root() / "sources";
  // The byte comparison at the end of this test only holds if both sides use one seed, so the 7 of
  // the other tests would not do here.
  ASSERT_TRUE(write_import_sources(out, SampleGameOptions{}.seed));  // the shared game's seed

  struct Archive {
    std::string_view file;
    std::string_view mesh;
  };
  const Archive named_alike[] = {{kImportGarmentsNight, kImportGarmentsNightMesh},
                                 {kImportGarmentsNeon, kImportGarmentsNeonMesh},
                                 {kImportGarmentsRain, kImportGarmentsRainMesh}};
  for (const Archive& archive : named_alike) {
    SCOPED_TRACE(archive.file);
    // All three archives give the same mod name, so the name cannot tell them apart and only their
    // contents can.
    EXPECT_EQ(app::bodies::mod_name_of(out / archive.file), kImportGarmentsMod);
    auto index = red4::read_archive_index(out / archive.file);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->contains_path(archive.mesh));
    // Each archive is checked against the meshes of the other two: the night archive must hold
    // neither the neon nor the rain mesh. The comparison of mesh paths skips the archive's own
    // entry.
    for (const Archive& other : named_alike) {
      if (other.mesh != archive.mesh) {
        EXPECT_FALSE(index->contains_path(other.mesh));
      }
    }
  }
  auto parts = red4::read_archive_index(out / kImportGarmentsBodyParts);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->contains_path(kImportGarmentsBodyPartsMesh));

  // byte for byte the archive the sample game of the same seed installs with `mods`
  const fs::path game = shared_sample_game(true, true);
  EXPECT_EQ(read_file_bytes(out / kImportGarmentsStreetThreads),
            read_file_bytes(game / "archive/pc/mod/street_threads.archive"));
}

TEST(ImportSources, DevImportScanPrintsTheRowsWithOutsideTextEscaped) {
  GameTree scratch(false);
  const fs::path out = scratch.root() / "sources";
  ASSERT_TRUE(write_import_sources(out, 7));
  const platform::CapturedOutput pack = run_dev({"import", "scan", (out / kImportPackFolder).string()});
  EXPECT_TRUE(pack.status.success()) << pack.err;
  // The scratch folder is only known at run time, so the paths are joined into the expected text.
  // They are std::string because adjacent literals merge first and + then needs a string operand.
  const std::string main = (out / kImportPackMain).string(), more = (out / kImportPackMore).string();
  // Compares the whole output, so field order, tabs and the final newline are all fixed here. Each
  // row ends with the archive it came from.
  EXPECT_EQ(pack.out,
            "archive\treplaces 0 (Player body (feminine))\tname Sample Body Pack - Player body (feminine)\t"
            "morphtarget yes\tticked\tIn " + main + "\n"
            "archive\treplaces 3 (Player body (masculine))\tname Sample Body Pack - Player body (masculine)\t"
            "morphtarget no\tticked\tIn " + main + "\n"
            "archive\treplaces 0 (Player body (feminine))\tname Sample Body Pack - Player body (feminine)\t"
            "morphtarget no\tunticked\tIn " + more + "\n");
  const platform::CapturedOutput npc = run_dev({"import", "scan", (out / kImportNpcMesh).string()});
  // An unconfirmed match prints "guessed 4" where a known one prints "replaces 0". Only the start
  // is compared, which leaves the rest of the row open.
  EXPECT_THAT(npc.out, ::testing::StartsWith("mesh\tguessed 4 (NPC woman (average))\tname t0_000_wa_base__full\t"));

  // a name from info.json cannot steer the terminal
  fs::copy(out / kImportPackFolder, scratch.root() / "Steering", fs::copy_options::recursive);
  ASSERT_TRUE(write_file_atomically(scratch.root() / "Steering/info.json", "{\"name\": \"Red\\u001b[31m\"}", "json.tmp"));
  const platform::CapturedOutput steering = run_dev({"import", "scan", (scratch.root() / "Steering").string()});
  // Expects the escape byte as four visible characters: backslash, x, 1, b.
  EXPECT_THAT(steering.out, ::testing::HasSubstr("name Red\\x1b[31m - Player body (feminine)"));
  // Searches the whole output for the raw byte, since the escaped name could be present and the
  // byte still appear elsewhere.
  EXPECT_EQ(steering.out.find('\x1b'), std::string::npos);

  // A file the scan cannot use gives exit code 1, with the message on standard output where the
  // rows would be.
  const platform::CapturedOutput damaged = run_dev({"import", "scan", (out / kSkinFixtureXbm).string()});
  EXPECT_EQ(damaged.status.code, 1);
  EXPECT_THAT(damaged.out, ::testing::StartsWith("error: "));
}

}  // namespace tvl::testkit::sample_import_sources_test
