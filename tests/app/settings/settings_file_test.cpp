/*
 * Saves and loads the settings file in temporary folders and checks both the values and what is
 * left on disk. Loading gives usable settings even when the file is missing, damaged or
 * unreadable; in the damaged cases it also returns a notice, logs one error and, where it can,
 * keeps the old content under a .toml.bad name. Saving goes through a temporary file and a rename,
 * so a failed save leaves the earlier file as it was. Tests that name the file through
 * TVL_SETTINGS use the environment lookup, the others pass a path directly.
 */
#include "app/kit/settings/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "testkit/lib/odd_files.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings {
namespace {

namespace fs = std::filesystem;
using testkit::EnvOverride;
using testkit::LogCapture;
using testing::read_text;
using testkit::TempFolder;
using testing::write_text;

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
// If stat fails, the test is marked as failed and the zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Differs from the defaults in a plain value and in a list entry, so a save that wrote nothing, or
// a load that fell back to defaults, cannot pass as a round trip.
Settings changed_settings() {
  Settings settings;
  settings.mcp_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  settings.imported_bodies.push_back({"A", "x.mesh", "/cache/imported/a", std::nullopt, std::nullopt, std::nullopt});
  return settings;
}

TEST(SettingsFile, PathComesFromTheEnvironmentElseTheConfigurationFolder) {
  EnvOverride env;
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "/data");
  // An empty value counts as not set, so the configuration folder is used.
  env.set("TVL_SETTINGS", "");
  EXPECT_EQ(settings_path(), fs::path("/cfg/tavrel/settings.toml"));
  // The variable's value is taken as the whole path: it may be relative and gets no file name or
  // extension added.
  env.set("TVL_SETTINGS", "relative/prefs");
  EXPECT_EQ(settings_path(), fs::path("relative/prefs"));
  env.set("TVL_SETTINGS", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  // XDG_DATA_HOME is still set at this point, but settings are not looked for there. Without a
  // path, loading falls back to defaults with no notice.
  EXPECT_EQ(settings_path(), std::nullopt);
  const LoadedSettings loaded = load_settings();
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_FALSE(loaded.notice);
  save_settings(changed_settings());  // no path: nothing to do, nothing logged
}

TEST(SettingsFile, AMissingFileGivesDefaultsAndTheFirstSaveCreatesPrivateFolders) {
  TempFolder folder;
  EnvOverride env;
  const fs::path path = folder / "deep" / "er" / "settings.toml";
  env.set("TVL_SETTINGS", path.c_str());
  LogCapture log;
  const LoadedSettings loaded = load_settings();
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_FALSE(loaded.notice);
  // Loading must not create anything; the folders appear with the first save.
  EXPECT_FALSE(fs::exists(folder / "deep"));

  const auto old_umask = ::umask(0);  // even a permissive umask gives private files
  save_settings(changed_settings());
  ::umask(old_umask);
  EXPECT_TRUE(log.texts(": ").empty());
  // With the umask at 0, folders and files created with the usual default modes would come out as
  // 0777 and 0666, so 0700 and 0600 show that the save asks for private modes itself. Both new
  // folder levels are checked, not just the innermost.
  EXPECT_EQ(mode_of(folder / "deep"), 0700u);
  EXPECT_EQ(mode_of(folder / "deep" / "er"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(tvl::testkit::temporaries_below(folder.path()).empty());
  EXPECT_EQ(load_settings().settings, changed_settings());
  // A second, independent TOML reader goes over the file, so a mistake shared by the program's own
  // writer and reader does not go unnoticed.
  testing::expect_tomllib_agrees(path);
}

TEST(SettingsFile, SavingMakesAnExistingFilePrivateAndKeepsExistingFolders) {
  TempFolder folder;
  // These bits make 0750, which the save must leave alone: only folders it creates itself are made
  // private.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path path = folder / "settings.toml";
  write_text(path, "ui_scale = 1.5\n");
  // The file starts as 0644, readable by group and others; it must not keep that mode, since the
  // settings written into it include a token.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(save_settings_to(changed_settings(), path));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(folder.path()), 0750u);
  EXPECT_EQ(read_text(path), *write_settings_text(changed_settings()));
}

TEST(SettingsFile, DamagedFilesAreCopiedAsideWithTheNotice) {
  struct Case {
    const char* rule;
    std::string bytes;
    std::string damage;  // the reader's text in the log line
  };
  // Each case breaks a different rule, and the position in the message points at the offending
  // value: in the first, the second equals sign stands in column 12. The third shows that
  // mcp_enabled is read as another name for mcp_on_start, so giving both is a duplicate. Text that
  // is not UTF-8 is reported without a position.
  const std::vector<Case> cases = {
      {"syntax error", "ui_scale = = 1\n",
       "Error while parsing value: could not determine value type at line 1, column 12"},
      {"wrong kind", "mcp_on_start = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean for key `mcp_on_start` at line 1, column 16"},
      {"both names of one key", "mcp_on_start = true\nmcp_enabled = true\n",
       "duplicate field `mcp_on_start` at line 2, column 15"},
      {"imported body without its folder", "[[imported_bodies]]\nlabel = \"A\"\ndepot_path = \"x\"\n",
       "missing field `root` for key `imported_bodies[0]` at line 1, column 1"},
      {"not UTF-8", "mcp_token = \"\xff\xfe\"\n[[imported_bodies]]\n", "the file is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path path = folder / "settings.toml";
    const fs::path copy = folder / "settings.toml.bad";
    write_text(path, c.bytes);
    // An earlier copy already has the name, so the new one has to replace it; only the latest
    // damaged file is kept.
    write_text(copy, "an older damaged file");
    LogCapture log;
    const LoadedSettings loaded = load_settings_from(path);
    EXPECT_EQ(loaded.settings, Settings{}) << c.rule;
    EXPECT_EQ(loaded.notice, "Settings were damaged and have been reset; the old file is " + copy.string()) << c.rule;
    // Comparing with a list of one also proves that nothing else was logged.
    EXPECT_EQ(log.texts(": "), std::vector<std::string>{"ERROR tavrel::app::settings: settings file " + path.string() +
                                                    " is damaged: " + c.damage})
        << c.rule;
    EXPECT_EQ(read_text(copy), c.bytes) << c.rule;
    EXPECT_EQ(mode_of(copy), 0600u) << c.rule;
    EXPECT_EQ(read_text(path), c.bytes) << c.rule << ": the damaged file stays until the next save";
    EXPECT_FALSE(fs::exists(folder / "settings.toml.bad.tmp")) << c.rule;
  }
}

TEST(SettingsFile, DamagedCopyAndTemporaryReplaceTheExtension) {
  // The ending is replaced, not appended, and a name without one gains it: prefs and prefs.cfg
  // both lead to prefs.toml.bad. Two settings files that differ only in their extension would
  // therefore share one copy.
  for (const char* name : {"prefs", "prefs.cfg"}) {
    TempFolder folder;
    const fs::path path = folder / name;
    write_text(path, "[");
    const LoadedSettings loaded = load_settings_from(path);
    EXPECT_EQ(loaded.notice, "Settings were damaged and have been reset; the old file is " +
                                 (folder / "prefs.toml.bad").string());
    EXPECT_EQ(read_text(folder / "prefs.toml.bad"), "[");
    // The temporary's name shows when it cannot be renamed over the file (a folder there now).
    fs::remove(path);
    // A file cannot be renamed over a folder, so the save gets as far as its last step and its
    // error names the temporary.
    fs::create_directories(path / "blocker");
    auto saved = save_settings_to(Settings{}, path);
    ASSERT_FALSE(saved);
    // The comparison stops at the dash because what follows is not fixed here.
    EXPECT_NE(saved.error().find((folder / "prefs.toml.tmp-").string()), std::string::npos) << saved.error();
    EXPECT_TRUE(fs::is_directory(path / "blocker"));
  }
}

TEST(SettingsFile, AFileThatCannotBeReadTakesTheDamagedRoadToo) {
  TempFolder folder;
  // A folder where the file belongs cannot be read as a file; it is not moved either.
  const fs::path path = folder / "settings.toml";
  fs::create_directories(path / "inside");
  LogCapture log;
  const LoadedSettings loaded = load_settings_from(path);
  // No copy was made, so the notice must not promise one.
  EXPECT_EQ(loaded.notice, "Settings were damaged and have been reset");
  ASSERT_EQ(log.texts(": ").size(), 1u);
  EXPECT_EQ(log.texts(": ")[0], "ERROR tavrel::app::settings: settings file " + path.string() +
                                " is damaged: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_FALSE(fs::exists(folder / "settings.toml.bad"));
}

TEST(SettingsFile, APipeOrAnOversizedFileIsRefusedUnreadAndTakesTheDamagedRoad) {
  TempFolder folder;
  // a pipe is never waited on, and stays where it is
  const fs::path fifo = folder / "pipe.toml";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here; a load that
  // opened it that way would hang the test.
  ASSERT_TRUE(tvl::testkit::make_fifo(fifo));
  {
    // The inner block ends this capture before the next one starts, so each sees only its own
    // line.
    LogCapture log;
    EXPECT_EQ(load_settings_from(fifo).notice, "Settings were damaged and have been reset");
    ASSERT_EQ(log.texts(": ").size(), 1u);
    EXPECT_EQ(log.texts(": ")[0], "ERROR tavrel::app::settings: settings file " + fifo.string() + " is damaged: " +
                                  fifo.string() + " is not a regular file");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  }
  // a file past the limit is not read, but moved aside whole
  const fs::path big = folder / "big.toml";
  // One byte over the limit is the smallest size that must be refused. The file is sparse, so it
  // has that length without its content being written out.
  ASSERT_TRUE(tvl::testkit::make_sparse_file(big, kSettingsFileLimit.bytes + 1));
  LogCapture log;
  EXPECT_EQ(load_settings_from(big).notice,
            "Settings were damaged and have been reset; the old file is " + (folder / "big.toml.bad").string());
  ASSERT_EQ(log.texts(": ").size(), 1u);
  EXPECT_EQ(log.texts(": ")[0], "ERROR tavrel::app::settings: settings file " + big.string() + " is damaged: " +
                                big.string() + " is larger than the 16 MiB limit for settings files");
  EXPECT_EQ(fs::file_size(folder / "big.toml.bad"), kSettingsFileLimit.bytes + 1);
  // This file is moved, unlike the damaged text files above, which are copied and stay in place
  // until the next save.
  EXPECT_FALSE(fs::exists(big));
}

TEST(SettingsFile, AnUnreadableFileIsMovedAsideSoTheNextSaveCannotDestroyIt) {
  TempFolder folder;
  const fs::path path = folder / "settings.toml";
  const fs::path copy = folder / "settings.toml.bad";
  // The content is recognisable, so the last line of the test can tell that the file itself
  // survived and not merely its name.
  write_text(path, "mcp_token = \"secret\"\n");
  fs::permissions(path, fs::perms::none);
  // Shared by both branches below. It loads the file and reports whether the notice names the
  // copy, the original is gone and the copy exists.
  const auto moved_aside = [&] {
    const LoadedSettings loaded = load_settings_from(path);
    return loaded.notice == "Settings were damaged and have been reset; the old file is " + copy.string() &&
           !fs::exists(path) && fs::exists(copy);
  };
  // Mode 0 stops an ordinary user from reading the file, so the load can run directly in this
  // process.
  if (::geteuid() != 0) {
    EXPECT_TRUE(moved_aside());
  } else {
    // Root reads files whatever their mode, so the load runs as another user.
    ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    // The other user has to own the folder as well as the file, or it could not rename anything
    // inside it.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // The statement runs in a child process, so this one stays root, while the move it makes on
    // disk remains visible here. The group is changed before the user, because after giving up
    // root the process could no longer change its group. Status 2 means the switch of user failed,
    // 1 that the file was not moved aside as expected.
    EXPECT_EXIT(
        {
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
          std::_Exit(moved_aside() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // The file had no permissions at all before it was moved, so reading is allowed again before its
  // content is compared.
  fs::permissions(copy, fs::perms::owner_read);
  EXPECT_EQ(read_text(copy), "mcp_token = \"secret\"\n");
}

TEST(SettingsFile, EmptyOrForeignFilesReadAsDefaultsWithoutANotice) {
  TempFolder folder;
  // Keys and tables the program does not know are ignored and do not count as damage, and neither
  // does an empty file.
  for (const char* text : {"", "theme = \"dark\"\n[window]\nx = 1\n"}) {
    write_text(folder / "settings.toml", text);
    LogCapture log;
    const LoadedSettings loaded = load_settings_from(folder / "settings.toml");
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.notice);
    EXPECT_TRUE(log.texts(": ").empty());
    EXPECT_FALSE(fs::exists(folder / "settings.toml.bad"));
  }
}

TEST(SettingsFile, LoadingNormalisesScaleAndPhysicsStrengths) {
  struct Case {
    std::string stored;
    float ui_scale;
    float breasts;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The scale follows the same rule as when it is applied: 5.0 becomes 2.0, 0.1 becomes 0.75, and
  // nan or -inf becomes 1.0. The last row lies inside both ranges and must come through unchanged.
  const std::vector<Case> cases = {
      {"5.0", 2.0f, 3.0f}, {"0.1", 0.75f, -1.0f}, {"nan", 1.0f, inf}, {"-inf", 1.0f, -inf}, {"1.5", 1.5f, 0.5f},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    // Writes infinities the way TOML spells them.
    const auto breasts = [](float value) { return std::isinf(value) ? (value > 0 ? "inf" : "-inf") : fmt::format("{}", value); };
    write_text(folder / "settings.toml", "ui_scale = " + c.stored + "\n[physics]\nbreasts = " + breasts(c.breasts) +
                                             "\nglutes = nan\nwardrobe = 2.5\n");
    const Settings settings = load_settings_from(folder / "settings.toml").settings;
    EXPECT_EQ(settings.ui_scale, c.ui_scale) << c.stored;
    // Strengths are limited to 0 through 2, so 3.0 gives 2.0 and -1.0 gives 0.0, while an infinite
    // one falls back to 1.0 and is not pushed to the nearer end.
    const float expected_breasts = std::isfinite(c.breasts) ? std::clamp(c.breasts, 0.0f, 2.0f) : 1.0f;
    EXPECT_EQ(settings.physics.breasts, expected_breasts) << c.breasts;
    EXPECT_EQ(settings.physics.glutes, 1.0f);
    EXPECT_EQ(settings.physics.wardrobe, 2.0f);
  }
}

TEST(SettingsFile, AFailedSaveLeavesTheOldFileAndLogsOnce) {
  TempFolder folder;
  EnvOverride env;
  LogCapture log;

  // The rename over the target fails: the target stays, nothing half-written is left.
  const fs::path occupied = folder / "occupied.toml";
  // The target is a folder with something in it, which a file cannot replace by a rename.
  fs::create_directories(occupied / "inside");
  env.set("TVL_SETTINGS", occupied.c_str());
  save_settings(changed_settings());
  // The capture lives for the whole test, so the number of lines grows by one with each failed
  // save: 1, 2, then 3.
  ASSERT_EQ(log.texts(": ").size(), 1u);
  EXPECT_TRUE(log.texts(": ")[0].starts_with("ERROR tavrel::app::settings: could not save settings to " +
                                         occupied.string() + ": could not rename "))
      << log.texts(": ")[0];
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));
  EXPECT_TRUE(tvl::testkit::temporaries_below(folder.path()).empty());

  // The temporary cannot be created (the name is too long once the temporary's ending is
  // added): the old settings stay as they were.
  const fs::path long_name = folder / (std::string(245, 's') + ".toml");
  // The name itself has 250 characters and fits the usual limit of 255. The temporary's name has
  // 245 plus the 10 of .toml.tmp- and then more, which takes it past the limit.
  write_text(long_name, "ui_scale = 1.5\n");
  env.set("TVL_SETTINGS", long_name.c_str());
  save_settings(changed_settings());
  ASSERT_EQ(log.texts(": ").size(), 2u);
  EXPECT_NE(log.texts(": ")[1].find("File name too long"), std::string::npos) << log.texts(": ")[1];
  EXPECT_EQ(read_text(long_name), "ui_scale = 1.5\n");

  // A path that cannot be written as text fails before anything is touched.
  const fs::path path = folder / "settings.toml";
  write_text(path, "ui_scale = 1.5\n");
  env.set("TVL_SETTINGS", path.c_str());
  Settings bad = changed_settings();
  // The byte 0xff cannot occur in UTF-8, and TOML text has to be UTF-8, so this path has no valid
  // spelling in the file.
  bad.game_dir = fs::path(std::string("/games/\xff"));
  save_settings(bad);
  ASSERT_EQ(log.texts(": ").size(), 3u);
  EXPECT_EQ(log.texts(": ")[2], "ERROR tavrel::app::settings: could not save settings to " + path.string() +
                                ": path contains invalid UTF-8 characters");
  EXPECT_EQ(read_text(path), "ui_scale = 1.5\n");
}

// Every control character in the texts and paths settings hold is written escaped and reads
// back as it was: the next start keeps every setting (the links, the token, the imported lists).
TEST(SettingsFile, EveryControlCharacterReadsBackAsWritten) {
  TempFolder folder;
  std::vector<fs::path> written;
  // Runs through 0x00 to 0x1f and then jumps straight to 0x7f, the one control character above the
  // printable range: 33 codes in all.
  for (int code = 0; code <= 0x7f; code = code == 0x1f ? 0x7f : code + 1) {
    // Built from a count and a character, so that code 0 gives a string of length one; a C string
    // would end there and be empty.
    const std::string c(1, static_cast<char>(code));
    Settings settings = changed_settings();
    settings.game_dir = fs::path("/games/Cyber" + c + "punk 2077");
    settings.wolvenkit_cli = fs::path("C:\\tools\\" + c + "cli.exe");
    // This path also holds a line feed in each round, next to the character under test.
    settings.last_project = fs::path("/projects/line one\nline " + c);
    settings.imported_bodies[0].label = "Body" + c;
    settings.imported_bodies[0].root = fs::path("/cache/imported/a" + c);
    settings.imported_bodies[0].source = fs::path("/mods/" + c + "/body.mesh");
    settings.imported_garments.push_back({"Mod" + c, "/mods/m" + c + ".archive", "/cache/imported_garments/m" + c});
    // Each code gets a file of its own, named by its hex value, so that all of them still exist
    // for the check after the loop.
    const fs::path path = folder / fmt::format("settings_{:02x}.toml", code);
    ASSERT_TRUE(save_settings_to(settings, path)) << code;
    const LoadedSettings loaded = load_settings_from(path);
    EXPECT_FALSE(loaded.notice) << code << ": " << loaded.notice.value_or("");
    EXPECT_EQ(loaded.settings, settings) << code;
    written.push_back(path);
  }
  testing::expect_tomllib_agrees(written);
}

TEST(HexColor, HashesAndBlanksAroundSixHexDigits) {
  struct Case {
    const char* text;
    std::optional<Rgb8> color;
  };
  // The parts of a8293d in decimal: a8 is 168, 29 is 41 and 3d is 61.
  const Rgb8 garment{168, 41, 61};
  // Blanks at either end are dropped, including Unicode ones such as the no-break space, then any
  // number of leading hashes; what remains must be exactly six hex digits. Three refusals have six
  // bytes and would pass a check of length alone: the plus sign, the g, and the accented letter,
  // which takes two bytes in UTF-8. A hash at the end or a blank in the middle is refused too.
  const std::vector<Case> cases = {
      {"  #A8293d \t", garment}, {"##a8293d", garment},      {"a8293d", garment},          {"\u00a0#a8293d\u2003", garment},
      {"#000000", Rgb8{0, 0, 0}}, {"#FFFFFF", Rgb8{255, 255, 255}}, {"#a8293", std::nullopt},
      {"#a8293d00", std::nullopt}, {"#a8293g", std::nullopt}, {"#a8\u00e93d", std::nullopt}, {"", std::nullopt},
      {"#", std::nullopt},        {"a8 293d", std::nullopt},   {"+a8293", std::nullopt},     {"#a8293d#", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.color) << c.text;
}

}  // namespace
}  // namespace tvl::app::settings
