#include "app/model/bodies/import_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"

namespace tvl::app::bodies::import_scan_test {

namespace fs = std::filesystem;

constexpr std::string_view kFemaleFolder = "base/characters/common/player_base_bodies/player_female_average";
constexpr std::string_view kFemaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr std::string_view kMaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh";
constexpr size_t kNpcWomanRow = 4;
constexpr size_t kMaleRow = 3;

TEST(KnownBodyIndex, IgnoresAsciiCaseAndFallsBackToRowZero) {
  EXPECT_EQ(known_body_index(kMaleDepot), kMaleRow);
  EXPECT_EQ(known_body_index("BASE\\CHARACTERS\\COMMON\\PLAYER_BASE_BODIES\\PLAYER_MAN_AVERAGE\\T0_000_PMA_BASE__FULL.MESH"),
            kMaleRow);
  EXPECT_EQ(known_body_index("base\\other.mesh"), 0u);
  EXPECT_EQ(known_body_index(""), 0u);
}

TEST(ModFolderName, GenericLayoutNamesInAnyCaseGiveNone) {
  EXPECT_EQ(mod_folder_name("/x/MyBody"), "MyBody");
  EXPECT_EQ(mod_folder_name("/x/Player_Female_Average"), std::nullopt);
  EXPECT_EQ(mod_folder_name("/x/ARCHIVES"), std::nullopt);
  EXPECT_EQ(mod_folder_name("/x/pc"), std::nullopt);
  EXPECT_EQ(mod_folder_name("/"), std::nullopt);
  EXPECT_EQ(mod_folder_name(""), std::nullopt);
}

TEST(ModNameOf, FirstRuleThatGivesANameWins) {
  testkit::GameTree tree(false);
  const fs::path my_body = tree.write(fs::path("MyBody") / kFemaleFolder / "t0_000_pwa_base__full.mesh", "mesh");
  const fs::path downloads = tree.write("Downloads/t0_000_wa_base__full.mesh", "mesh");
  // a blank name is passed over: the folder rule names it
  tree.write("Blank/info.json", R"({"name": "  \t "})");
  const fs::path blank = tree.write("Blank/archive/pc/mod/blank.archive", "x");
  // info.json three folders above the archive wins over everything else
  tree.write("Redmod/info.json", R"({"name": "  Pretty Body  ", "version": "1"})");
  const fs::path redmod = tree.write("Redmod/archives/pc/mod/body.archive", "x");
  const fs::path vortex = tree.write("mods/Some-Mod-123-4-5/archive/pc/mod/body.archive", "x");
  const fs::path vortex_file = tree.write("Downloads/Cool-Body-77-1-2.archive", "x");
  // info.json nine folders up is past the reach of the first rule
  tree.write("Far/info.json", R"({"name": "Far"})");
  const fs::path far = tree.write("Far/a/b/c/d/e/f/g/h/pc/body.archive", "x");
  tree.write("Bad/info.json", R"({"name": 3})");
  const fs::path bad = tree.write("Bad/mod/x.archive", "x");

  struct Case {
    fs::path path;
    std::string name;
  };
  const Case cases[] = {
      {my_body, "MyBody"},                      // the generic chain up to base
      {downloads, "t0_000_wa_base__full"},      // a plain folder: the stem
      {blank, "Blank"},
      {redmod, "Pretty Body"},
      {vortex, "Some-Mod"},                     // the Vortex folder, numbers dropped
      {vortex_file, "Cool-Body"},               // the stem, numbers dropped
      {far, "h"},
      {bad, "Bad"},
      {tree.root() / "Redmod/archives", "Pretty Body"},  // a folder starts at itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mod_name_of(c.path), c.name);
  }
  // nothing gives a name: the stem, or the empty text without one
  EXPECT_EQ(mod_name_of("base/body.mesh"), "body");
  EXPECT_EQ(mod_name_of(""), "");
}

TEST(CandidateSourceText, ArchivesAreNamedAsTheContainer) {
  ImportCandidate mesh{.source_kind = SourceKind::LooseMesh, .source = "/mods/a.mesh", .name = {}};
  ImportCandidate archive{.source_kind = SourceKind::InArchive, .source = "/mods/b.archive", .name = {}};
  EXPECT_EQ(candidate_source_text(mesh), "/mods/a.mesh");
  EXPECT_EQ(candidate_source_text(archive), "In /mods/b.archive");
}

TEST(UniqueFolder, SanitizedNameThenCountersByExistenceOnly) {
  testkit::GameTree tree(false);
  const fs::path parent = tree.folder("imported");
  EXPECT_EQ(unique_folder(parent, "My Body"), parent / "My_Body");
  tree.folder("imported/My_Body");
  tree.write("imported/My_Body_2", "a file counts as well");
  tree.link(tree.root() / "missing", parent / "My_Body_3");  // so does a dangling link
  EXPECT_EQ(unique_folder(parent, "My Body"), parent / "My_Body_4");
  EXPECT_FALSE(fs::exists(parent / "My_Body_4"));  // never created

  // a name of punctuation only sanitizes to the empty-name folder, then counts on
  EXPECT_EQ(unique_folder(parent, "?!."), parent / "tavrel-mod");
  tree.folder("imported/tavrel-mod");
  EXPECT_EQ(unique_folder(parent, "?!."), parent / "tavrel-mod_2");
  // leading dots are trimmed, so a body never lands on a dot folder like .edit
  EXPECT_EQ(unique_folder(parent, ".edit"), parent / "edit");
}

// The mesh at the depot path below `root`, written with `bytes`.
fs::path write_at_depot(const testkit::GameTree& tree, const fs::path& root, std::string_view depot) {
  std::string relative(depot);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return tree.write(root / relative, "mesh");
}

TEST(ScanImportSource, LooseMeshes) {
  testkit::GameTree tree(false);
  const fs::path known = write_at_depot(tree, tree.root() / "MyBody", kFemaleDepot);
  tree.write(fs::path(known).replace_extension("morphtarget"), "mt");
  const fs::path npc = tree.write("Downloads/T0_000_WA_BASE__FULL.MESH", "mesh");
  const fs::path unknown = tree.write("Downloads/my_own_body.mesh", "mesh");
  tree.write("Downloads/my_own_body.MORPHTARGET", "names are case-sensitive");

  struct Case {
    fs::path path;
    std::string name;
    size_t replaces;
    bool known, morphtarget;
  };
  const Case cases[] = {
      {known, "MyBody", 0, true, true},
      {npc, "T0_000_WA_BASE__FULL", kNpcWomanRow, false, false},
      {unknown, "my_own_body", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ImportDialogState state = scan_import_source(c.path);
    EXPECT_EQ(state.source, c.path);
    EXPECT_EQ(state.error, std::nullopt);
    ASSERT_EQ(state.candidates.size(), 1u);
    const ImportCandidate& row = state.candidates[0];
    EXPECT_EQ(row.source_kind, SourceKind::LooseMesh);
    EXPECT_EQ(row.source, c.path);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.replaces, c.replaces);
    EXPECT_EQ(row.replaces_known, c.known);
    EXPECT_EQ(row.has_morphtarget, c.morphtarget);
    EXPECT_TRUE(row.ticked);
  }
}

// A pipe, a device or a socket is never opened by the scan (a read could wait for good): with
// any name, it ends the scan with "is not a regular file" and no rows.
TEST(ScanImportSource, WhatIsNotARegularFileIsRefusedUnopened) {
  testkit::GameTree tree(false);
  const fs::path fifo = tree.root() / "t0_000_pwa_base__full.mesh";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const fs::path fifo_archive = tree.root() / "body.archive";
  ASSERT_TRUE(testkit::make_fifo(fifo_archive));
  const fs::path socket = tree.root() / "s.mesh";
  ASSERT_TRUE(testkit::make_socket(socket));
  for (const fs::path& path : {fifo, fifo_archive, socket, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    const ImportDialogState state = scan_import_source(path);
    EXPECT_TRUE(state.candidates.empty());
    EXPECT_EQ(state.error, "unsupported: " + path.string() + " is not a regular file");
  }
}

TEST(ScanImportSource, ArchivesNameEveryBodyAndTickTheFirstPerGameBody) {
  testkit::GameTree tree(false);
  tree.write("Three/info.json", R"({"name": "Three"})");
  tree.archive("Three/a.archive", {std::string(kFemaleDepot), std::string(kMaleDepot)});
  tree.archive("Three/b.archive", {std::string(kFemaleDepot)});
  const ImportDialogState three = scan_import_source(tree.root() / "Three");
  EXPECT_EQ(three.error, std::nullopt);
  ASSERT_EQ(three.candidates.size(), 3u);
  const std::string female = "Three - " + std::string(red4::GAME_BODIES[0].label);
  const std::string male = "Three - " + std::string(red4::GAME_BODIES[kMaleRow].label);
  EXPECT_EQ(three.candidates[0].name, female);
  EXPECT_EQ(three.candidates[1].name, male);
  EXPECT_EQ(three.candidates[2].name, female);
  EXPECT_EQ(three.candidates[0].source, tree.root() / "Three/a.archive");
  EXPECT_EQ(three.candidates[2].source, tree.root() / "Three/b.archive");
  EXPECT_TRUE(three.candidates[0].ticked);
  EXPECT_TRUE(three.candidates[1].ticked);
  EXPECT_FALSE(three.candidates[2].ticked);  // the second body for the same game body
  for (const ImportCandidate& row : three.candidates) {
    EXPECT_EQ(row.source_kind, SourceKind::InArchive);
    EXPECT_TRUE(row.replaces_known);
  }
  EXPECT_EQ(three.candidates[1].replaces, kMaleRow);

  // one body: the mod name alone
  const fs::path one = tree.archive("Single/one.archive", {std::string(kMaleDepot)});
  const ImportDialogState single = scan_import_source(one);
  ASSERT_EQ(single.candidates.size(), 1u);
  EXPECT_EQ(single.candidates[0].name, "one");

  // damaged: the error and no rows; no body: neither
  const fs::path damaged = tree.write("Damaged/damaged.archive", "RDAR" + std::string(60, '\xFF'));
  const ImportDialogState broken = scan_import_source(damaged);
  EXPECT_TRUE(broken.candidates.empty());
  ASSERT_TRUE(broken.error.has_value());
  EXPECT_TRUE(broken.error->starts_with("bad format: ")) << *broken.error;
  const ImportDialogState empty = scan_import_source(tree.archive("Garments/g.archive", {"base\\garment.mesh"}));
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_EQ(empty.error, std::nullopt);
}

}  // namespace tvl::app::bodies::import_scan_test
