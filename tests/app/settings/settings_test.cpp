/*
 * Checks the settings record against its TOML text in both directions: text is read into a
 * Settings or refused with an exact message and position, and a Settings is written with its keys
 * in a fixed order. Two reference texts, one for the defaults and one for a record with every
 * optional setting filled, anchor the byte-for-byte comparisons. The remaining tests cover the
 * helpers that work on the record: storing an import again without a duplicate, choosing what to
 * open at start, and deciding whether an update check is due.
 */
#include "app/model/settings/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

// The exact output for a default record, so a new key or a changed default has to be entered here
// too. Optional settings that are unset have no line at all, while empty lists are written inline
// as []. The physics table comes last because in TOML a plain key after a table header would
// belong to that table.
constexpr std::string_view kDefaultSettingsText = R"(imported_bodies = []
imported_garments = []
mcp_on_start = false
on_start = "body"
ui_scale = 1.0
reduce_motion = false
colorblind = false
high_contrast = false
debug_logging = false
sync_body = false
blur_intimate = false
garment_color = [
    168,
    41,
    61,
]
shading = "shaded"
check_updates_on_start = true

[physics]
enabled = false
breasts = 1.0
glutes = 1.0
wardrobe = 1.0
cloth_in_mod = false
)";

const std::string kFemale =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// Gives each optional setting a value and moves the flags and numbers off their defaults, so a key
// lost in writing or reading shows up as a difference. It must be kept in step with kEveryKeyText,
// which is the same record as text.
Settings every_key_set() {
  Settings s;
  s.game_dir = fs::path("/games/Cyberpunk 2077");
  s.wolvenkit_cli = fs::path("/opt/wolvenkit/WolvenKit.CLI");
  s.last_body = "/cache/imported/one";
  s.imported_bodies.push_back({"Athletic", kFemale, "/cache/imported/one", fs::path("/mods/athletic.archive"),
                               "base\\mods\\athletic\\body.mesh", fs::path("/mods/skin.png")});
  // The second body leaves its last two optional fields unset, which covers records with and
  // without those lines in one text.
  s.imported_bodies.push_back({"Loose", kFemale, "/cache/imported/two", fs::path("/mods/loose.mesh"), std::nullopt,
                               std::nullopt});
  s.imported_garments.push_back({"Jackets (jackets_v2)", "/mods/jackets_v2.archive", "/cache/imported_garments/j"});
  s.mcp_on_start = true;
  s.mcp_port = 50000;
  s.mcp_token = std::string(64, 'a');
  s.on_start = "project";
  s.last_project = fs::path("/home/val/work/body.corv");
  // This scale and the physics numbers below are exact in binary floating point, so they print
  // briefly and read back equal.
  s.ui_scale = 1.25f;
  s.reduce_motion = s.colorblind = s.high_contrast = s.debug_logging = s.sync_body = s.blur_intimate = true;
  s.garment_color = {1, 2, 3};
  s.shading = "mesh";
  s.physics = {true, 0.5f, 1.5f, 2.0f, true};
  s.check_updates_on_start = false;
  s.update_last_check = 1'700'000'000;
  s.update_skip_version = "0.3.0";
  return s;
}

// The text of every_key_set(). The toml delimiter on the raw string is needed because the garment
// name ends in a parenthesis followed by a quote, which would close a plain raw string early.
// Filled lists become [[...]] tables after all the plain keys, and depot paths stand in single
// quotes, where TOML takes a backslash literally.
constexpr std::string_view kEveryKeyText = R"toml(game_dir = "/games/Cyberpunk 2077"
wolvenkit_cli = "/opt/wolvenkit/WolvenKit.CLI"
last_body = "/cache/imported/one"
mcp_on_start = true
mcp_port = 50000
mcp_token = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
on_start = "project"
last_project = "/home/val/work/body.corv"
ui_scale = 1.25
reduce_motion = true
colorblind = true
high_contrast = true
debug_logging = true
sync_body = true
blur_intimate = true
garment_color = [
    1,
    2,
    3,
]
shading = "mesh"
check_updates_on_start = false
update_last_check = 1700000000
update_skip_version = "0.3.0"

[[imported_bodies]]
label = "Athletic"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'
root = "/cache/imported/one"
source = "/mods/athletic.archive"
source_depot = 'base\mods\athletic\body.mesh'
skin = "/mods/skin.png"

[[imported_bodies]]
label = "Loose"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'
root = "/cache/imported/two"
source = "/mods/loose.mesh"

[[imported_garments]]
name = "Jackets (jackets_v2)"
source = "/mods/jackets_v2.archive"
root = "/cache/imported_garments/j"

[physics]
enabled = true
breasts = 0.5
glutes = 1.5
wardrobe = 2.0
cloth_in_mod = true
)toml";

TEST(SettingsText, TheEmptyTextIsTheDefaultsAndTheDefaultsAreWrittenByteForByte) {
  auto defaults = read_settings_text("");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(*defaults, Settings{});
  // These are the optional settings; being unset here is what keeps them out of the default text.
  EXPECT_FALSE(defaults->game_dir || defaults->wolvenkit_cli || defaults->last_body || defaults->mcp_port ||
               defaults->mcp_token || defaults->last_project || defaults->update_last_check ||
               defaults->update_skip_version);
  EXPECT_EQ(defaults->garment_color, (Rgb8{168, 41, 61}));
  EXPECT_TRUE(defaults->check_updates_on_start);
  auto text = write_settings_text(Settings{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultSettingsText);
  EXPECT_EQ(*read_settings_text(*text), Settings{});
}

TEST(SettingsText, EveryKeyIsWrittenInDeclaredOrderAndReadsBackEqual) {
  auto text = write_settings_text(every_key_set());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kEveryKeyText);
  auto read = read_settings_text(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, every_key_set());
  // A round trip cannot reveal a mistake that reader and writer share, so both texts also go
  // through a comparison with tomllib.
  TempFolder folder;
  testing::expect_tomllib_agrees_on_texts(folder.path(), {*text, std::string(kDefaultSettingsText)});
}

// The older key fills mcp_on_start when read, and the writer emits only the newer key, so a file
// changes over the next time it is written.
TEST(SettingsText, McpEnabledIsTheOlderNameAndBothTogetherAreRefused) {
  auto older = read_settings_text("mcp_enabled = true\n");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->mcp_on_start);
  auto rewritten = write_settings_text(*older);
  EXPECT_NE(rewritten->find("mcp_on_start = true\n"), std::string::npos);
  EXPECT_EQ(rewritten->find("mcp_enabled"), std::string::npos);
  // The error points at whichever of the two comes later, even when both say the same.
  EXPECT_EQ(read_settings_text("mcp_on_start = true\nmcp_enabled = true\n").error(),
            "duplicate field `mcp_on_start` at line 2, column 15");
  EXPECT_EQ(read_settings_text("mcp_enabled = false\nmcp_on_start = false\n").error(),
            "duplicate field `mcp_on_start` at line 2, column 16");
  // A wrong type, unlike a duplicate, is reported under the key that was typed.
  EXPECT_EQ(read_settings_text("mcp_enabled = 1\n").error(),
            "invalid type: integer `1`, expected a boolean for key `mcp_enabled` at line 1, column 15");
}

// Unknown keys and tables are skipped without an error and are therefore gone after the next
// write. Keys are case-sensitive, so UI_SCALE counts as unknown and ui_scale stays at 1.0. The
// values of on_start and shading are not checked against a list and come back exactly as typed.
TEST(SettingsText, UnknownKeysAndFreeTextsSurviveOnlyAsTheRecordHoldsThem) {
  auto read = read_settings_text(
      "theme = \"dark\"\nUI_SCALE = 3.0\non_start = \"Project\"\nshading = \"wire\"\n[window]\nwidth = 5\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->ui_scale, 1.0f);
  EXPECT_EQ(read->on_start, "Project");
  EXPECT_EQ(read->shading, "wire");
  auto text = write_settings_text(*read);
  for (const char* gone : {"theme", "UI_SCALE", "window", "width"}) EXPECT_EQ(text->find(gone), std::string::npos) << gone;
  EXPECT_NE(text->find("on_start = \"Project\"\n"), std::string::npos);
  EXPECT_NE(text->find("shading = \"wire\"\n"), std::string::npos);
}

TEST(SettingsText, RangesAndKindsOfEveryCheckedKey) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // A refusal gives the kind of mistake, the expected type, the key path and where the offending
  // value starts. In "garment_color = [1, 2, 256]" the number 256 begins at column 24, while an
  // array that is too short is reported at its opening bracket, column 17. Elements after the
  // third are not looked at, so even a string there is accepted. Broken TOML syntax gives a
  // differently worded message with no key in it.
  const std::vector<Case> cases = {
      {"mcp_port = 65535\n", nullptr},
      {"mcp_port = 0\n", nullptr},
      {"mcp_port = 65536\n", "invalid value: integer `65536`, expected u16 for key `mcp_port` at line 1, column 12"},
      {"mcp_port = -1\n", "invalid value: integer `-1`, expected u16 for key `mcp_port` at line 1, column 12"},
      {"garment_color = [1, 2, 3, 4]\n", nullptr},
      {"garment_color = [1, 2, 3, \"x\"]\n", nullptr},
      {"garment_color = [1, 2, 256]\n",
       "invalid value: integer `256`, expected u8 for key `garment_color[2]` at line 1, column 24"},
      {"garment_color = [1, 2]\n",
       "invalid length 2, expected an array of 3 integers for key `garment_color` at line 1, column 17"},
      {"garment_color = \"#a8293d\"\n",
       "invalid type: string \"#a8293d\", expected an array of 3 integers for key `garment_color` at line 1, column 17"},
      {"garment_color = [1.0, 2, 3]\n",
       "invalid type: floating point `1.0`, expected u8 for key `garment_color[0]` at line 1, column 18"},
      {"update_last_check = 1979-05-27T07:32:00Z\n",
       "invalid type: date-time, expected u64 for key `update_last_check` at line 1, column 21"},
      {"update_last_check = 1.5\n",
       "invalid type: floating point `1.5`, expected u64 for key `update_last_check` at line 1, column 21"},
      {"update_last_check = -5\n",
       "invalid value: integer `-5`, expected u64 for key `update_last_check` at line 1, column 21"},
      {"ui_scale = \"big\"\n", "invalid type: string \"big\", expected f32 for key `ui_scale` at line 1, column 12"},
      {"ui_scale = nan\n", nullptr},
      {"reduce_motion = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean for key `reduce_motion` at line 1, column 17"},
      {"game_dir = 7\n", "invalid type: integer `7`, expected a path string for key `game_dir` at line 1, column 12"},
      {"physics = 1\n", "invalid type: integer `1`, expected struct GroupPhysics for key `physics` at line 1, column 11"},
      {"[physics]\nbreasts = true\n",
       "invalid type: boolean `true`, expected f32 for key `physics.breasts` at line 2, column 11"},
      {"imported_bodies = {}\n",
       "invalid type: map, expected a sequence for key `imported_bodies` at line 1, column 19"},
      {"imported_bodies = [\"x\"]\n",
       "invalid type: string \"x\", expected struct ImportedBody for key `imported_bodies[0]` at line 1, column 20"},
      {"on_start = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1, column 12"},
  };
  for (const Case& c : cases) {
    auto read = read_settings_text(c.text);
    if (c.error) {
      // An assertion rather than an expectation, so that error() is not asked of a read that
      // succeeded.
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error);
    } else {
      // The streamed text is evaluated only on failure, so a successful read is not asked for its
      // error.
      EXPECT_TRUE(read) << c.text << read.error();
    }
  }
  EXPECT_EQ(read_settings_text("mcp_port = 65535\n")->mcp_port, 65535);
  // The surplus fourth number is dropped on reading, so writing the record back leaves three.
  auto four = read_settings_text("garment_color = [1, 2, 3, 4]\n");
  EXPECT_EQ(four->garment_color, (Rgb8{1, 2, 3}));
  EXPECT_NE(write_settings_text(*four)->find("garment_color = [\n    1,\n    2,\n    3,\n]\n"), std::string::npos);
  // Whole numbers are accepted where a float is expected and come back with a decimal point, 1 as
  // 1.0. The reverse does not hold: a float in the colour or in update_last_check is refused
  // above.
  auto whole = read_settings_text("ui_scale = 1\n[physics]\nbreasts = 2\n");
  EXPECT_EQ(whole->ui_scale, 1.0f);
  EXPECT_NE(write_settings_text(*whole)->find("ui_scale = 1.0\n"), std::string::npos);
  EXPECT_NE(write_settings_text(*whole)->find("breasts = 2.0\n"), std::string::npos);
  // A physics table may be partial; the keys it leaves out keep their defaults.
  auto physics = read_settings_text("[physics]\nenabled = true\n");
  EXPECT_EQ(physics->physics, (project::GroupPhysics{true, 1.0f, 1.0f, 1.0f, false}));
}

// Inside an imported record some keys have no default: a body without label or root is refused,
// and so is a garment without source. An unknown key such as newer is still ignored.
TEST(SettingsText, ImportedRecordsRequireTheirKeysAndKeepOptionalOnesApart) {
  auto minimal = read_settings_text(
      "[[imported_bodies]]\nlabel = \"A\"\ndepot_path = \"x.mesh\"\nroot = 'C:/Users/val/imported/a'\nnewer = 1\n");
  ASSERT_TRUE(minimal) << minimal.error();
  ASSERT_EQ(minimal->imported_bodies.size(), 1u);
  const ImportedBody& body = minimal->imported_bodies[0];
  EXPECT_EQ(body.root, fs::path("C:/Users/val/imported/a"));
  EXPECT_FALSE(body.source || body.source_depot || body.skin);
  auto text = write_settings_text(*minimal);
  // Matching from the header through to [physics] proves that the unset optional fields add no
  // lines. The root was read from single quotes but is written in double quotes, so the quoting of
  // the input is not kept.
  EXPECT_NE(text->find("[[imported_bodies]]\nlabel = \"A\"\ndepot_path = \"x.mesh\"\nroot = \"C:/Users/val/imported/a\"\n\n"
                       "[physics]"),
            std::string::npos)
      << *text;

  auto empty_skin = read_settings_text("[[imported_bodies]]\nlabel = \"A\"\ndepot_path = \"x\"\nroot = \"/r\"\nskin = \"\"\n");
  ASSERT_TRUE(empty_skin);
  // A key that is present but empty stays distinct from a missing one: the optional holds an empty
  // path, and its line is written again.
  EXPECT_EQ(empty_skin->imported_bodies[0].skin, fs::path());
  EXPECT_NE(write_settings_text(*empty_skin)->find("skin = \"\"\n"), std::string::npos);

  // A record may also be given as an array, matched by position to name, source and root, with
  // further elements ignored. Both forms can be mixed in one list, and the order of the list is
  // kept.
  auto ordered = read_settings_text(
      "imported_garments = [{name = 'A', source = '/a', root = '/ra'}, ['B', '/b', '/rb', 'ignored'], "
      "{name = 'C', source = '/c', root = '/rc'}]\n");
  ASSERT_TRUE(ordered) << ordered.error();
  ASSERT_EQ(ordered->imported_garments.size(), 3u);
  EXPECT_EQ(ordered->imported_garments[0].name, "A");
  EXPECT_EQ(ordered->imported_garments[1], (ImportedGarments{"B", "/b", "/rb"}));
  EXPECT_EQ(ordered->imported_garments[2].name, "C");

  struct Case {
    const char* text;
    const char* error;
  };
  // A missing field is reported at the start of its record: the [[...]] header at column 1, or the
  // inner bracket at column 20 or 22 for the inline forms. A wrong type points at the value
  // instead. The second body lacks both label and depot_path, and only label is named.
  const std::vector<Case> refused = {
      {"[[imported_bodies]]\nlabel = \"A\"\ndepot_path = \"x\"\n",
       "missing field `root` for key `imported_bodies[0]` at line 1, column 1"},
      {"[[imported_bodies]]\nroot = \"/r\"\n", "missing field `label` for key `imported_bodies[0]` at line 1, column 1"},
      {"[[imported_bodies]]\nlabel = 5\ndepot_path = \"x\"\nroot = \"/r\"\n",
       "invalid type: integer `5`, expected a string for key `imported_bodies[0].label` at line 2, column 9"},
      {"imported_bodies = [['A', 'x']]\n", "missing field `root` for key `imported_bodies[0]` at line 1, column 20"},
      {"imported_garments = [['A', '/a']]\n", "missing field `root` for key `imported_garments[0]` at line 1, column 22"},
      {"[[imported_garments]]\nname = \"A\"\nroot = \"/r\"\n",
       "missing field `source` for key `imported_garments[0]` at line 1, column 1"},
  };
  for (const Case& c : refused) EXPECT_EQ(read_settings_text(c.text).error(), c.error) << c.text;
}

TEST(SettingsText, PathsWithoutUtf8FailTheWrite) {
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain parenthesis and cannot continue
  // it. TOML text has to be UTF-8, so such a path has no valid written form.
  const fs::path bad = std::string("/imports/\xc3\x28");
  // Each copy gets one bad path in an otherwise writable record, so a failure can only come from
  // that field. The places include a record that is not first in its list and an optional field.
  std::vector<Settings> cases(6, every_key_set());
  cases[0].game_dir = bad;
  cases[1].wolvenkit_cli = bad;
  cases[2].last_project = bad;
  cases[3].imported_bodies[1].root = bad;
  cases[4].imported_bodies[0].skin = bad;
  cases[5].imported_garments[0].source = bad;
  for (const Settings& settings : cases) {
    auto text = write_settings_text(settings);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

TEST(ImportedRecords, BodiesAreIdentifiedByTheirFolderAsPaths) {
  // Both kinds of slash separate folders, and doubled slashes, "." parts and a trailing slash do
  // not count, so both texts name C:/Users/val/imported/a. Letter case, a leading slash and extra
  // depth do make a difference.
  EXPECT_TRUE(same_import_folder("C:\\Users\\val\\imported\\a", "C:/Users/val//imported/./a/"));
  EXPECT_TRUE(same_import_folder("/cache/imported/a", "/cache\\imported\\a"));
  EXPECT_FALSE(same_import_folder("/cache/imported/a", "/cache/imported/A"));
  EXPECT_FALSE(same_import_folder("/cache/imported/a", "cache/imported/a"));
  EXPECT_FALSE(same_import_folder("/cache/imported/a", "/cache/imported/a/b"));

  std::vector<ImportedBody> bodies;
  store_imported_body(bodies, {"A", "x", "/cache/imported/a", std::nullopt, std::nullopt, std::nullopt});
  store_imported_body(bodies, {"B", "x", "/cache/imported/b", std::nullopt, std::nullopt, std::nullopt});
  // Same folder as the first body, spelled with backslashes. The new record takes over the old
  // one's position, so the list keeps its length and order.
  store_imported_body(bodies, {"A renamed", "y", "/cache\\imported\\a", std::nullopt, std::nullopt, fs::path("s.png")});
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].label, "A renamed");
  EXPECT_EQ(bodies[0].skin, fs::path("s.png"));
  EXPECT_EQ(bodies[1].label, "B");

  std::vector<ImportedGarments> garments;
  store_imported_garments(garments, {"Jackets", "/mods/j.archive", "/g/j"});
  store_imported_garments(garments, {"Boots", "/mods/b.archive", "/g/b"});
  // The same import as the first, apart from a doubled slash in its source. Unlike a body, the
  // replaced garment entry moves to the end, which leaves Boots in front.
  store_imported_garments(garments, {"Jackets", "/mods//j.archive", "/g/j"});
  ASSERT_EQ(garments.size(), 2u);
  EXPECT_EQ(garments[0].name, "Boots");
  EXPECT_EQ(garments[1].name, "Jackets");
}

TEST(StartUpReadings, OnStartOpensTheLastProjectOnlyWhenItExists) {
  TempFolder folder;
  // The content is no real project, so the choice can rest only on the file being there.
  testing::write_text(folder / "body.corv", "x");
  struct Case {
    const char* on_start;
    std::optional<fs::path> last_project;
    StartOpen expected;
  };
  // The project is opened only for the exact text "project" and a path to an existing file; a
  // deleted file, a folder or no path falls back to the last body. Any other text, including one
  // that differs only in capitals, does the same. Only the exact "nothing" opens nothing, even
  // when a project exists.
  const std::vector<Case> cases = {
      {"body", folder / "body.corv", StartOpen::LastBody},
      {"project", folder / "body.corv", StartOpen::LastProject},
      {"project", folder / "deleted.corv", StartOpen::LastBody},
      {"project", folder.path(), StartOpen::LastBody},
      {"project", std::nullopt, StartOpen::LastBody},
      {"Project", folder / "body.corv", StartOpen::LastBody},
      {"last project", folder / "body.corv", StartOpen::LastBody},
      {"nothing", folder / "body.corv", StartOpen::Nothing},
      {"Nothing", std::nullopt, StartOpen::LastBody},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.on_start = c.on_start;
    settings.last_project = c.last_project;
    EXPECT_EQ(start_open(settings), c.expected) << c.on_start;
  }
}

TEST(StartUpReadings, UpdateCheckRunsOncePerDayOrWhenTheClockWentBack) {
  // Times are unsigned seconds, so t must be at least 1 for the t - 1 case to lie before it
  // instead of wrapping round.
  constexpr uint64_t t = 1'700'000'000;
  struct Case {
    bool on;
    std::optional<uint64_t> last;
    uint64_t now;
    bool due;
  };
  // A day is 86,400 seconds and the limit is inclusive: one second less is not yet due. With no
  // earlier check, or one that lies in the future, a check is due at once, but the switch being
  // off overrides both. A stored 0 is a real time and not a missing one, so 0 against 0 is not
  // due.
  const std::vector<Case> cases = {
      {true, std::nullopt, t, true},       {true, t, t, false},          {true, t, t + 86'399, false},
      {true, t, t + 86'400, true},         {true, t, t - 1, true},       {false, std::nullopt, t, false},
      {false, t, t + 1'000'000, false},    {true, 0, 0, false},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.check_updates_on_start = c.on;
    settings.update_last_check = c.last;
    // An unset time prints as 0 in the failure text, just like a stored 0.
    EXPECT_EQ(update_check_due(settings, c.now), c.due) << c.on << " " << c.last.value_or(0) << " " << c.now;
  }
}

}  // namespace
}  // namespace tvl::app::settings
