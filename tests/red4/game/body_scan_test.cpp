/*
 * Checks how replacement player bodies are found in a mod folder or in a single archive. Each scan
 * test builds its own tree with GameTree, fills it with archives whose entries are depot paths or
 * with loose meshes in folders spelled like one, then runs scan_mod_folder and compares what comes
 * back. describe() flattens a FoundBody into one line, so source, replaced path, morphtarget and
 * order are compared together. The later tests pin what the scan refuses, passes over or only
 * warns about: odd files, damaged archives, links, deep folders and too many entries.
 */
#include "red4/game/body_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/odd_files.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

// The positions matter: bodies from one archive are expected in the order of GAME_BODIES, so entry
// 0 has to come out before entry 1 however the archive lists them.
constexpr std::string_view kFemale = GAME_BODIES[0].depot_path;
constexpr std::string_view kFemaleBig = GAME_BODIES[1].depot_path;
constexpr std::string_view kMaleV = GAME_BODIES[3].depot_path;
// The folder and stem of kFemale with another extension; an archive that holds both gives that
// body its has_morphtarget.
const std::string kFemaleMorphtarget =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.morphtarget";

// Collects log records for one test.
// A file path below `folder` spelled like a depot path (backslashes become folders).
fs::path at_depot_path(const fs::path& folder, std::string_view depot_path) {
  fs::path path = folder;
  size_t begin = 0;
  // The `<=` and the step past the separator let the last part through and then end the loop. For
  // `a\b` (3 characters) the parts start at 0 and 2, and begin is then 4.
  while (begin <= depot_path.size()) {
    size_t end = depot_path.find('\\', begin);
    if (end == std::string_view::npos) end = depot_path.size();
    path /= std::string(depot_path.substr(begin, end - begin));
    begin = end + 1;
  }
  return path;
}

// Puts in the file name alone, which keeps the expected texts free of the tree's root; where the
// full path matters, the tests compare body.path itself.
std::string describe(const FoundBody& body) {
  return std::string(body.source == FoundBodySource::InArchive ? "archive " : "mesh ") + body.path.filename().string() +
         " -> " + std::string(body.replaces) + (body.has_morphtarget ? " +morphtarget" : "");
}

std::vector<std::string> describe(const std::vector<FoundBody>& bodies) {
  std::vector<std::string> out;
  for (const FoundBody& body : bodies) out.push_back(describe(body));
  return out;
}

// The whole depot path has to end the file path, with letter case and the kind of slash ignored.
// An `x_` before the file name, or the file name without its folders, gives nullopt.
TEST(KnownBaseBodyPath, MatchesAtASeparatorInAnyCase) {
  const struct {
    fs::path path;
    std::optional<std::string_view> expected;
  } cases[] = {
      {"/mods/x/base/characters/common/player_base_bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.MESH", kFemale},
      {std::string(kFemale), kFemale},
      {"/mods/x/base/characters/common/player_base_bodies/player_female_average/x_t0_000_pwa_base__full.mesh",
       std::nullopt},
      {"/mods/x/t0_000_pwa_base__full.mesh", std::nullopt},
      {"/m/base/characters/common/player_base_bodies/player_man_average/t0_000_pma_base__full.mesh", kMaleV},
  };
  for (const auto& c : cases) EXPECT_EQ(known_base_body_path(c.path), c.expected) << c.path;
}

TEST(ScanModFolder, ArchiveBodiesInTableOrderThenLooseMeshes) {
  testkit::GameTree tree(false);
  const fs::path mod = tree.folder("mod");
  // Byte by byte `B` sorts before `a`, yet a-first is expected to come first, so archives are
  // ordered without regard to letter case. The spelling .ARCHIVE counts as well.
  tree.archive("mod/B-second.archive", {std::string(kMaleV)});
  tree.archive("mod/a-first.ARCHIVE",
               {std::string(kFemaleBig), std::string(kFemale), kFemaleMorphtarget, "base\\other.mesh"});
  tree.archive("mod/none.archive", {"base\\garment.mesh"});
  const fs::path loose = tree.write(at_depot_path(mod / "loose", kFemale), "mesh");
  // A file with the same stem beside the loose mesh is what sets has_morphtarget; the kMaleV mesh
  // below has none, so its line lacks the suffix.
  tree.write(fs::path(loose).replace_extension("morphtarget"), "mt");
  tree.write(at_depot_path(mod / "loose", kMaleV), "mesh");
  // Neither this mesh, which is at no known depot path, nor the zip below may add a body or make
  // the scan fail.
  tree.write(mod / "unrelated.mesh", "mesh");
  tree.write(mod / "readme.zip", std::string(64, 'z'));

  auto bodies = scan_mod_folder(mod);
  ASSERT_TRUE(bodies) << bodies.error().display();
  EXPECT_EQ(describe(*bodies), (std::vector<std::string>{
                                   "archive a-first.ARCHIVE -> " + std::string(kFemale) + " +morphtarget",
                                   "archive a-first.ARCHIVE -> " + std::string(kFemaleBig),
                                   "archive B-second.archive -> " + std::string(kMaleV),
                                   "mesh t0_000_pwa_base__full.mesh -> " + std::string(kFemale) + " +morphtarget",
                                   "mesh t0_000_pma_base__full.mesh -> " + std::string(kMaleV),
                               }));
  // One archive gives a FoundBody for each body it replaces, so these two share a path.
  EXPECT_EQ((*bodies)[0].path, (*bodies)[1].path);
  EXPECT_EQ((*bodies)[3].path, loose);
}

TEST(ScanModFolder, SingleFileIsTheArchiveWhateverItsName) {
  testkit::GameTree tree(false);
  const fs::path archive = tree.archive("body.bin", {std::string(kFemale)});
  auto bodies = scan_mod_folder(archive);
  ASSERT_TRUE(bodies);
  EXPECT_EQ(describe(*bodies), (std::vector<std::string>{"archive body.bin -> " + std::string(kFemale)}));

  // 64 bytes in all, more than the 40-byte header, so the refusal comes from the magic and not
  // from the length.
  const fs::path zip = tree.write("mod.zip", "PK\x03\x04" + std::string(60, '\0'));
  auto refused = scan_mod_folder(zip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Red4Error::format(zip.string() + " is not a game archive"));

  const fs::path missing = tree.root() / "missing";
  EXPECT_EQ(scan_mod_folder(missing).error(), Red4Error::not_found(missing.string()));

  // a pipe or a device is never opened: a read of it could wait for good
  const fs::path pipe = tree.root() / "body.archive";
  ASSERT_TRUE(testkit::make_fifo(pipe));
  for (const fs::path& odd : {pipe, fs::path("/dev/zero")})
    EXPECT_EQ(scan_mod_folder(odd).error(), Red4Error::unsupported(odd.string() + " is not a regular file"));
}

TEST(ScanModFolder, DamagedArchiveInAFolderCostsOneWarning) {
  testkit::GameTree tree(false);
  // The magic is right, but the 0xFF bytes give an index offset and size far past the end of the
  // file.
  const fs::path damaged = tree.write("mod/damaged.archive", "RDAR" + std::string(60, '\xFF'));
  tree.archive("mod/good.archive", {std::string(kFemale)});
  testkit::LogCapture capture("warn");
  auto bodies = scan_mod_folder(tree.root() / "mod");
  ASSERT_TRUE(bodies);
  EXPECT_EQ(bodies->size(), 1u);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"WARN tvl_red4::archive skipping " + damaged.string() +
                                                        ": bad format: " + damaged.string() +
                                                        ": damaged archive index"}));
}

TEST(ScanModFolder, FoldersDownToTwelveLevels) {
  testkit::GameTree tree(false);
  // The depot path holds five folders; seven more in front put the mesh's folder 12 levels down.
  const fs::path found = tree.write(at_depot_path(tree.root() / "mod/1/2/3/4/5/6/7", kFemale), "m");
  // One folder more than `found`, which puts this mesh's folder at level 13; it is left out while
  // the scan still succeeds.
  tree.write(at_depot_path(tree.root() / "mod/1/2/3/4/5/6/7/8", kFemaleBig), "m");
  auto bodies = scan_mod_folder(tree.root() / "mod");
  ASSERT_TRUE(bodies);
  ASSERT_EQ(bodies->size(), 1u);
  EXPECT_EQ((*bodies)[0].path, found);
}

TEST(ScanModFolder, LinksAreNeverFollowed) {
  testkit::GameTree tree(false);
  // The link targets are real bodies outside `mod`, so following any of the three links (mesh,
  // archive or folder) would give a result that is not empty.
  const fs::path body = tree.write(at_depot_path(tree.root() / "outside", kFemale), "m");
  const fs::path archive = tree.archive("outside/body.archive", {std::string(kFemale)});
  tree.folder("mod");
  tree.link(body, at_depot_path(tree.root() / "mod", kFemale));
  tree.link(archive, "mod/linked.archive");
  tree.link(tree.root() / "outside", "mod/linked-folder");
  auto bodies = scan_mod_folder(tree.root() / "mod");
  ASSERT_TRUE(bodies);
  EXPECT_TRUE(bodies->empty());
}

TEST(ScanModFolder, EntryLimitCountsEveryEntry) {
  testkit::GameTree tree(false);
  // 50,000 entries in all: the folder "many" and 49,999 files in it.
  const fs::path many = tree.folder("mod/many");
  for (size_t i = 0; i + 1 < kScanEntriesMax; ++i) {
    const int fd = ::open((many / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_TRUE(scan_mod_folder(tree.root() / "mod"));
  // A folder counts like a file: this is entry 50,001, one past the limit, and the scan now fails
  // as a whole instead of returning a partial list.
  tree.folder("mod/many/one-more");
  auto refused = scan_mod_folder(tree.root() / "mod");
  ASSERT_FALSE(refused);
  // The message names the folder that was passed in, not the subfolder that holds the files.
  EXPECT_EQ(refused.error().display(),
            "unsupported: " + (tree.root() / "mod").string() + " holds too many files; pick the mod's own folder");
}

}  // namespace
}  // namespace tvl::red4
