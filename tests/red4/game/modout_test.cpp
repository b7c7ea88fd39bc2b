/*
 * Checks how a built archive gets into the game folder. The cleaned mod name gives the target
 * path, guards decide whether that place may be written, and install_mod puts the archive there
 * with a marker beside it. The marker is the record of ownership: a later run replaces an existing
 * archive when the marker is there and refuses when it is not. Files go through temporaries whose
 * names carry a process id, so a later deploy can clear what a dead one left and spare those of a
 * running one.
 */
#include "red4/game/mod_output.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "testkit/lib/game_tree.h"

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) { return read_file_bytes(path).value_or("<unreadable>"); }

// The names in a folder, sorted.
std::vector<std::string> entry_names(const fs::path& folder) {
  // A directory iterator gives entries in no set order, so sorting is what makes the result
  // comparable. Subfolders are named but not entered.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModNames, SanitizeKeepsSafeAsciiAndTrims) {
  // Characters outside the kept set become '_', then '.' and '_' are trimmed from the ends: "My
  // Mod!" becomes "My_Mod_" and then "My_Mod". If nothing is left, "tavrel-mod" stands in. Windows
  // device names are judged by the part before the first dot, in any case, and get a '_' at the
  // very end; it has to be added after the trimming or it would be lost.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"My Mod!", "My_Mod"},
      {"...", "tavrel-mod"},
      {"__a__", "a"},
      {"ÄÖÜ", "tavrel-mod"},           // one '_' per character, all trimmed
      {"a€b", "a_b"},                   // a three-byte character is one '_'
      {"-x-", "-x-"},
      {"", "tavrel-mod"},
      {"../../etc", "etc"},             // no ".." can reach the game folder
      {"a/b\\c", "a_b_c"},
      {"con", "con_"},
      {"CON.archive", "CON.archive_"},
      {"lpt9.x", "lpt9.x_"},
      {"Nul", "Nul_"},
      {"com0", "com0"},
      {"console", "console"},
      {"nul2", "nul2"},
      {"v1.2", "v1.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_mod_name(c.in), c.out) << c.in;
}

TEST(ModNames, ArchivePathPerLayout) {
  const GameInstall install{"/games/cp", false};
  EXPECT_EQ(mod_archive_path(install, ModLayout::Archive, "Body Mod"), fs::path("/games/cp/archive/pc/mod/Body_Mod.archive"));
  EXPECT_EQ(mod_archive_path(install, ModLayout::Redmod, "Body Mod"),
            fs::path("/games/cp/mods/Body_Mod/archives/Body_Mod.archive"));
}

TEST(ModNames, Ep1DepotPaths) {
  // Leading separators are skipped and either slash works, in any case. The separator after "ep1"
  // is required: "ep1\" matches with nothing behind it, while "ep1" alone and "ep10\x" do not.
  const struct {
    const char* path;
    bool ep1;
  } cases[] = {
      {"\\\\ep1\\characters\\x.mesh", true}, {"EP1/x.mesh", true}, {"ep1\\", true},
      {"ep1", false}, {"base\\ep1\\x.mesh", false}, {"ep10\\x", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ep1_depot_path(c.path), c.ep1) << c.path;
}

TEST(SaveTargets, FolderRefusedMissingFolderCreatedAndProbed) {
  testkit::GameTree tree(false);
  const fs::path folder = tree.folder("out/existing");
  EXPECT_EQ(check_save_target(folder).error(),
            Red4Error::unsupported(folder.string() + " is a folder; choose a file name"));

  // Two levels are missing and both are created, so a check that passes leaves the parent folder
  // behind.
  const fs::path target = tree.root() / "new/deeper/body.archive";
  ASSERT_TRUE(check_save_target(target));
  EXPECT_TRUE(fs::is_directory(target.parent_path()));
  EXPECT_TRUE(fs::is_empty(target.parent_path()));  // the probe is gone, the target not created
}

TEST(SaveTargets, ProbeNeverWritesThroughALink) {
  testkit::GameTree tree(false);
  // The link below sits at the name the probe file would take. Following it would write into
  // precious.txt, so opening the probe has to fail on the link itself.
  const fs::path precious = tree.write("precious.txt", "keep me");
  tree.link(precious, "out/.body.archive.tavrel-probe");
  auto refused = check_save_target(tree.root() / "out/body.archive");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "cannot write in " + (tree.root() / "out").string() +
                                        ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read(precious), "keep me");
}

TEST(SaveTargets, FolderThatCannotBeCreatedOrWrittenRefused) {
  testkit::GameTree tree(false);
  const fs::path file = tree.write("a-file", "x");
  // a-file is a plain file, so no folder can be made below it. This is reported apart from a
  // folder that exists but cannot be written.
  auto uncreatable = check_save_target(file / "sub" / "x.archive");
  ASSERT_FALSE(uncreatable);
  EXPECT_EQ(uncreatable.error().text(),
            "cannot create the folder " + (file / "sub").string() + ": Not a directory (os error 20)");

  // a folder in the probe's place makes the probe fail, whoever runs the test
  tree.folder("out/.x.archive.tavrel-probe");
  // Taking away write permission instead would not stop a test run as root.
  auto unwritable = check_save_target(tree.root() / "out/x.archive");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().text(),
            "cannot write in " + (tree.root() / "out").string() + ": Is a directory (os error 21)");
  // a path without a file name probes with "export" in the folder it names
  EXPECT_TRUE(check_save_target(tree.root() / "out2" / ""));
  EXPECT_TRUE(fs::is_empty(tree.root() / "out2"));
}

TEST(ProtectedOutput, GameFolderAndExecutableFolder) {
  testkit::GameTree tree;
  const fs::path game = tree.game();
  tree.folder("game2");
  tree.link(game / "bin", "link-into-game");
  // Targets are resolved first and then compared by whole folder names, so game2 is not inside
  // game. In "nowhere/deeper/../../game" neither of the first two folders exists, so the system
  // cannot resolve the path and the two steps up have to be taken on the text.
  const struct {
    fs::path target;
    bool refused;
  } cases[] = {
      {game / "archive/pc/mod/x.archive", true},
      {game / "not/yet/there/x.corv", true},                     // its existing ancestor is the game folder
      {game, true},
      {tree.root() / "game2/x.corv", false},                     // a sibling whose name starts the same
      {tree.root() / "link-into-game/x.corv", true},             // links resolved
      {tree.root() / "nowhere/../game/x.corv", true},            // ".." of folders not created yet
      {tree.root() / "nowhere/deeper/../../game/x.corv", true},
      {tree.root() / "game2/../game2/x.corv", false},
      {tree.root() / "outside.corv", false},
  };
  for (const auto& c : cases) {
    auto result = refuse_protected_output(game, c.target);
    EXPECT_EQ(!result, c.refused) << c.target;
    if (!result) {
      // The message repeats the target as it was given, not in its resolved form.
      EXPECT_EQ(result.error(), Red4Error::unsupported("refusing to write " + c.target.string() + " inside " + game.string()));
    }
  }
  // With no game folder known, that part of the check drops out and the same kind of target
  // passes.
  EXPECT_TRUE(refuse_protected_output(std::nullopt, game / "x.corv"));

  // The link /proc/self/exe leads to the running test program, whose folder is protected even with
  // no game known.
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  auto in_exe_dir = refuse_protected_output(std::nullopt, exe_dir / "x.corv");
  ASSERT_FALSE(in_exe_dir);
  EXPECT_EQ(in_exe_dir.error().text(), "refusing to write " + (exe_dir / "x.corv").string() + " inside " + exe_dir.string());
}

TEST(ProtectedOutput, RelativeTargetsAreJudgedFromTheCurrentFolder) {
  testkit::GameTree tree;
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the expectation and
  // later tests start where they should.
  fs::current_path(tree.game());
  auto result = refuse_protected_output(tree.game(), "new-folder/x.corv");
  fs::current_path(previous);
  EXPECT_FALSE(result);
}

TEST(ProtectedOutput, CanonicalizeLenient) {
  testkit::GameTree tree(false);
  const fs::path real = tree.folder("real");
  tree.link(real, "alias");
  EXPECT_EQ(canonicalize_lenient(tree.root() / "alias"), real);
  // The part that exists is resolved through the link, alias to real. The rest is worked out on
  // the text: "new/./x/../y" loses "." and the pair "x/..", leaving "new/y".
  EXPECT_EQ(canonicalize_lenient(tree.root() / "alias/new/./x/../y"), real / "new" / "y");
  EXPECT_EQ(canonicalize_lenient(tree.root() / "alias/new/"), real / "new");
}

// The packed file need not be a full archive, as the tests compare its bytes alone. run() passes
// the name "Body Mod", and the path helpers spell out its cleaned form "Body_Mod", so the two have
// to change together.
class InstallMod : public ::testing::Test {
 protected:
  InstallMod() {
    packed = tree.write("build/packed.archive", "RDAR packed bytes");
    install = *open_game_install(tree.game());
  }
  Red4Result<fs::path> run(ModLayout layout, const std::vector<std::string>& files = {"base\\a.mesh"},
                           std::string_view config = "/home/v/body.corvs") {
    return install_mod(install, layout, "Body Mod", packed, files, config);
  }
  fs::path plain_target() const { return tree.game() / "archive/pc/mod/Body_Mod.archive"; }
  fs::path redmod_folder() const { return tree.game() / "mods/Body_Mod"; }

  testkit::GameTree tree;
  fs::path packed;
  GameInstall install;
};

TEST_F(InstallMod, FirstPlainInstallWritesArchiveAndMarker) {
  auto target = run(ModLayout::Archive, {"base\\a.mesh", "base\\tavrel\\built_with_corvane.bin"});
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(*target, plain_target());
  EXPECT_EQ(read(plain_target()), "RDAR packed bytes");
  // The marker is compared byte for byte. JSON doubles a backslash and the C++ literal doubles it
  // again, hence four in the expected text for one in the path.
  EXPECT_EQ(read(tree.game() / "archive/pc/mod/Body_Mod.archive.tavrel.json"),
            "{\n"
            "  \"tool\": \"tavrel\",\n"
            "  \"config\": \"/home/v/body.corvs\",\n"
            "  \"files\": [\"base\\\\a.mesh\", \"base\\\\tavrel\\\\built_with_corvane.bin\"]\n"
            "}\n");
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(plain_target().parent_path()))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Body_Mod.archive", "Body_Mod.archive.tavrel.json"}));
  EXPECT_FALSE(fs::exists(tree.game() / "mods"));
}

TEST_F(InstallMod, ReplacesOnlyWhatCarriesTheMarker) {
  tree.write(plain_target(), "someone else's");
  auto refused = run(ModLayout::Archive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Red4Error::unsupported(plain_target().string() +
                                                    " exists and was not created by tavrel; pick another mod name"));
  EXPECT_EQ(read(plain_target()), "someone else's");
  // A marker left by the refused run would make the next run take the other mod's archive for ours
  // and overwrite it.
  EXPECT_FALSE(fs::exists(ownership_marker_path(plain_target())));

  // The marker counts by being there: "{}" is enough, and the next install replaces its content.
  tree.write(ownership_marker_path(plain_target()), "{}");
  ASSERT_TRUE(run(ModLayout::Archive));
  EXPECT_EQ(read(plain_target()), "RDAR packed bytes");
  EXPECT_TRUE(read(ownership_marker_path(plain_target())).starts_with("{\n  \"tool\": \"tavrel\""));
}

TEST_F(InstallMod, RedmodWritesInfoJsonAndRefusesForeignFolders) {
  // An info.json with no marker of ours is the sign of another mod. Once it is removed below, the
  // same folder, now empty, is accepted.
  tree.write(redmod_folder() / "info.json", "{\"name\": \"Their Mod\"}");
  auto refused = run(ModLayout::Redmod);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            Red4Error::unsupported(redmod_folder().string() + " is another mod's folder; pick another mod name"));
  // The refusal has to come before any folder is made.
  EXPECT_FALSE(fs::exists(redmod_folder() / "archives"));

  fs::remove(redmod_folder() / "info.json");
  auto first = run(ModLayout::Redmod);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, redmod_folder() / "archives/Body_Mod.archive");
  EXPECT_EQ(read(redmod_folder() / "info.json"), "{\n  \"name\": \"Body_Mod\",\n  \"version\": \"1.0.0\"\n}\n");
  EXPECT_TRUE(fs::is_regular_file(redmod_folder() / "archives/Body_Mod.archive.tavrel.json"));

  // our own earlier deploy (marker present) is reused and its info.json rewritten
  tree.write(redmod_folder() / "info.json", "{\"name\": \"edited\"}");
  ASSERT_TRUE(run(ModLayout::Redmod));
  EXPECT_EQ(read(redmod_folder() / "info.json"), "{\n  \"name\": \"Body_Mod\",\n  \"version\": \"1.0.0\"\n}\n");
  EXPECT_FALSE(fs::exists(plain_target()));
}

TEST_F(InstallMod, MarkerEscapesConfigAndListsNoFiles) {
  // Quotes, backslashes, the tab and the control byte 0x01 are escaped. 0x7f and the two-byte
  // character pass unchanged, since JSON requires escapes only for quotes, backslashes and
  // characters below 0x20.
  ASSERT_TRUE(run(ModLayout::Archive, {}, "C:\\Users\\V \"Silverhand\"\\a\tb\x01\x7f\xC3\xA9.corvs"));
  EXPECT_EQ(read(ownership_marker_path(plain_target())),
            "{\n"
            "  \"tool\": \"tavrel\",\n"
            "  \"config\": \"C:\\\\Users\\\\V \\\"Silverhand\\\"\\\\a\\tb\\u0001\x7f\xC3\xA9.corvs\",\n"
            "  \"files\": []\n"
            "}\n");
}

TEST(OwnershipMarker, BytesThatAreNotUtf8AreDecodedLossily) {
  // JSON text has to be UTF-8, but Linux paths may hold other bytes. Bad ones become U+FFFD, which
  // is EF BF BD in UTF-8. ED A0 80 gives three of them and C0 AF two, one for each byte, while the
  // lone C3 at the end gives one.
  struct Case {
    const char* rule;
    std::string config;
    std::string file;
    std::string config_json, file_json;  // as they stand between the quotes
  } cases[] = {
      {"a stray byte", "/home/v/\xFF.corvs", "base\\a.mesh", "/home/v/\xEF\xBF\xBD.corvs", "base\\\\a.mesh"},
      {"a cut-off sequence at the end", "/home/v/set\xC3", "base\\a.mesh", "/home/v/set\xEF\xBF\xBD",
       "base\\\\a.mesh"},
      {"a surrogate and an overlong form", "\xED\xA0\x80|\xC0\xAF", "x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
       "\xEF\xBF\xBD\xEF\xBF\xBD", "x"},
      {"in a listed file", "set", "base\\\xFE.bin", "set", "base\\\\\xEF\xBF\xBD.bin"},
      {"well-formed text unchanged", "\xC3\xA9\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC",
       "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    const std::string text = ownership_marker_text(c.config, {c.file});
    EXPECT_EQ(text, "{\n  \"tool\": \"tavrel\",\n  \"config\": \"" + c.config_json + "\",\n  \"files\": [\"" +
                        c.file_json + "\"]\n}\n")
        << c.rule;
    EXPECT_TRUE(Json::accept(text)) << c.rule;
  }
}

TEST_F(InstallMod, RenameFailureLeavesNoTemporary) {
  // The target is a folder with something in it, so renaming a file over it fails. The marker
  // written next is needed to get past the ownership check, or the run would be refused before the
  // rename.
  tree.folder(plain_target() / "in-the-way");
  tree.write(ownership_marker_path(plain_target()), "{}");
  auto refused = run(ModLayout::Archive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            Red4Error::unsupported("could not replace " + plain_target().string() +
                                   " (Is a directory (os error 21)); close the game if it is running and build again"));
  // The failed run takes its own temporary away again, and the marker name is still there beside
  // the target.
  EXPECT_EQ(entry_names(plain_target().parent_path()),
            (std::vector<std::string>{"Body_Mod.archive", "Body_Mod.archive.tavrel.json"}));
  EXPECT_TRUE(fs::is_directory(plain_target() / "in-the-way"));
}

TEST_F(InstallMod, NeverWritesIntoVanillaArchiveFolders) {
  const fs::path content = tree.content_archive("basegame.archive", {"base\\a.mesh"}).parent_path();
  // With the mod folder a link into content, the target still reads like an ordinary mod path, so
  // it has to be resolved before it is judged.
  tree.link(content, tree.game() / "archive/pc/mod");
  auto refused = run(ModLayout::Archive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Red4Error::unsupported("refusing to write into vanilla archive folders"));
  EXPECT_FALSE(fs::exists(content / "Body_Mod.archive"));
  EXPECT_FALSE(fs::exists(content / "Body_Mod.archive.tavrel.json"));
}

TEST_F(InstallMod, StaleTemporaryIsReplacedNotWrittenThrough) {
  const fs::path precious = tree.write("precious.bin", "keep me");
  tree.link(precious, tree.game() / "archive/pc/mod/Body_Mod.archive.tmp");
  ASSERT_TRUE(run(ModLayout::Archive));
  EXPECT_EQ(read(precious), "keep me");
  EXPECT_EQ(read(plain_target()), "RDAR packed bytes");
}

TEST_F(InstallMod, EntriesAtTheOldFixedTemporaryNamesAreNeverTouched) {
  // a killed run's leftovers, a planted link and a folder where a temporary of a fixed name
  // would go: every file goes through a temporary of its own and all of them stay as they were
  const fs::path precious = tree.write("precious.bin", "keep me");
  // The entries below use the final file names plus ".tmp". A run that reused those names would
  // overwrite the marker, write through the link or fail on the folder.
  const fs::path archives = redmod_folder() / "archives";
  tree.write(archives / "Body_Mod.archive.tavrel.json.tmp", "a killed run's marker");
  tree.link(precious, archives / "Body_Mod.archive.tmp");
  tree.write(redmod_folder() / "info.json.tmp" / "inside", "a folder in the way");
  auto installed = run(ModLayout::Redmod);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(read(archives / "Body_Mod.archive"), "RDAR packed bytes");
  EXPECT_EQ(read(redmod_folder() / "info.json"), "{\n  \"name\": \"Body_Mod\",\n  \"version\": \"1.0.0\"\n}\n");
  EXPECT_TRUE(read(ownership_marker_path(archives / "Body_Mod.archive")).starts_with("{\n  \"tool\": \"tavrel\""));
  EXPECT_EQ(read(precious), "keep me");
  EXPECT_EQ(read(archives / "Body_Mod.archive.tavrel.json.tmp"), "a killed run's marker");
  EXPECT_EQ(read(redmod_folder() / "info.json.tmp" / "inside"), "a folder in the way");
  EXPECT_TRUE(fs::is_symlink(archives / "Body_Mod.archive.tmp"));
  // and no temporary of its own is left
  EXPECT_EQ(entry_names(archives), (std::vector<std::string>{"Body_Mod.archive", "Body_Mod.archive.tavrel.json",
                                                             "Body_Mod.archive.tavrel.json.tmp", "Body_Mod.archive.tmp"}));
  EXPECT_EQ(entry_names(redmod_folder()), (std::vector<std::string>{"archives", "info.json", "info.json.tmp"}));
}

// A process id that no process has now: a child that has ended and been reaped.
long ended_pid() {
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing its copy of the test's output
  // buffers, which could print the same text twice.
  if (child == 0) ::_exit(0);
  // Until waitpid collects it, an ended child keeps its process id and would still look alive.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(InstallMod, ADeployLeavesNoTemporaryAndSweepsTheOnesAKilledDeployLeft) {
  const fs::path mods = tree.game() / "archive/pc/mod";
  const fs::path archives = redmod_folder() / "archives";
  // A deploy's temporaries end in a tag, a process id and a counter, as in ".tavrel.tmp-1234-3".
  // The id decides: a leftover of a dead process may go, one of a live process is still in use.
  const long dead = ended_pid();
  const long alive = static_cast<long>(::getppid());  // a process that runs while the test does
  // a killed deploy's leftovers, ours by their tag, and a running deploy's, also ours
  for (const fs::path& leftover : {mods / fmt::format("Body_Mod.archive.tavrel.tmp-{}-3", dead),
                                   mods / fmt::format("Other.archive.tavrel.json.tavrel.tmp-{}-0", dead),
                                   archives / fmt::format("Body_Mod.archive.tavrel.tmp-{}-9", dead),
                                   redmod_folder() / fmt::format("info.json.tavrel.tmp-{}-1", dead)})
    tree.write(leftover, "half");
  const fs::path running = tree.write(mods / fmt::format("Live.archive.tavrel.tmp-{}-2", alive), "being written");
  // other files, never ours: another tool's temporaries, a name that only looks like ours, a link
  const fs::path precious = tree.write("precious.bin", "keep me");
  // Each entry misses one condition: the tag, the counter, a numeric id, being a file rather than
  // a link, and lying in a mod folder. A looser match would delete files that are not ours.
  const std::vector<fs::path> others = {
      tree.write(mods / fmt::format("their.archive.tmp-{}-3", dead), "theirs"),
      tree.write(mods / fmt::format("x.tavrel.tmp-{}", dead), "no counter"),
      tree.write(mods / "y.tavrel.tmp-abc-1", "no pid"),
      tree.link(precious, mods / fmt::format("link.tavrel.tmp-{}-4", dead)),
      tree.write(tree.game() / "archive/pc/content" / fmt::format("z.tavrel.tmp-{}-5", dead), "outside the mod folders")};

  // A deploy in the plain layout sweeps the REDmod folders too. The folders themselves stay, even
  // when the sweep leaves them empty.
  auto installed = run(ModLayout::Archive);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(entry_names(mods),
            (std::vector<std::string>{"Body_Mod.archive", "Body_Mod.archive.tavrel.json", fmt::format("Live.archive.tavrel.tmp-{}-2", alive),
                                      fmt::format("link.tavrel.tmp-{}-4", dead), fmt::format("their.archive.tmp-{}-3", dead),
                                      fmt::format("x.tavrel.tmp-{}", dead), "y.tavrel.tmp-abc-1"}));
  EXPECT_EQ(entry_names(archives), std::vector<std::string>{});
  EXPECT_EQ(entry_names(redmod_folder()), std::vector<std::string>{"archives"});
  EXPECT_TRUE(fs::exists(running));
  // symlink_status looks at the link itself, so the link is not judged by whether its target
  // exists.
  for (const fs::path& other : others) EXPECT_TRUE(fs::symlink_status(other).type() != fs::file_type::not_found) << other;
  EXPECT_EQ(read(precious), "keep me");

  // the start-up sweep is the same call: nothing of ours is left for it, the rest stays
  EXPECT_EQ(remove_stray_deploy_temporaries(tree.game()), std::vector<fs::path>{});
  EXPECT_TRUE(fs::exists(running));
}

TEST(ModNames, ANameTooLongForTheFileSystemIsRefusedAtOnce) {
  // The limit itself is still accepted; nullopt means there is no refusal.
  EXPECT_EQ(mod_name_length_refusal(std::string(kModStemMaxBytes, 'a')), std::nullopt);
  EXPECT_EQ(mod_name_length_refusal("  " + std::string(kModStemMaxBytes, 'a') + "..."), std::nullopt)
      << "judged after cleaning";
  EXPECT_EQ(mod_name_length_refusal(std::string(300, 'a')),
            std::optional<std::string>(fmt::format("the mod name is too long: 300 characters after cleaning, at most {}",
                                                   kModStemMaxBytes)));
  // every file a deploy writes for the longest name accepted fits in a file name
  const std::string longest(kModStemMaxBytes, 'a');
  // The marker's temporary has the longest name of the files a deploy writes. The fixed text takes
  // 32 bytes, the process id 7, the dash 1 and the largest 64-bit counter 20, so 60 in all; 255 -
  // 60 leaves at most 195 bytes for kModStemMaxBytes.
  const std::string marker_temporary =
      longest + ".archive.tavrel.json.tavrel.tmp-" + std::to_string(4'194'304) + "-" + std::to_string(UINT64_MAX);
  EXPECT_LE(marker_temporary.size(), 255u);
}

TEST_F(InstallMod, MissingPackedArchiveIsIo) {
  // The install was set up while the source existed, so the failure comes from run() itself. The
  // system error is passed on as an io error, without the advice to close the game, and no target
  // appears.
  fs::remove(packed);
  auto failed = run(ModLayout::Archive);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "io: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(plain_target()));
}

}  // namespace
}  // namespace tvl::red4
