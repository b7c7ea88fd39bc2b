/*
 * Checks how a body's skin texture is decoded, found in the game's cache and imported from a
 * user's source. Small PNGs with predictable pixels are written into test folders and read back,
 * so a wrong row, size or file shows in the bytes. The game lookup runs against a CLI that fails,
 * which leaves the cache as the one way to succeed. The import tests share a setup that copies a
 * fixture body, and each import leaves skin.png beside a source.txt that the later search compares
 * with the source.
 */
#include "app/bodies/skin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/base/status.h"
#include "app/kit/settings/user_folders.h"
#include "core/base/atomic_file.h"
#include "gui/image.h"
#include "red4/pipeline/context.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/sample_game.h"

namespace tvl::app::bodies::skin_test {

namespace fs = std::filesystem;

// Pixel i is (seed + i, 2i, 255 - i, 255) with each byte wrapping at 256, so the red byte tells
// which pixel was read. With seed 10, a 3 x 2 image has reds 10 to 15. A failed encoding gives an
// empty string.
std::string rgba_png(int width, int height, uint8_t seed) {
  gui::Image image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height; ++i)
    image.rgba.insert(image.rgba.end(), {uint8_t(seed + i), uint8_t(2 * i), uint8_t(255 - i), 255});
  const auto png = gui::encode_png(image);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// An unreadable file gives a marker text, so a comparison with the expected content fails with a
// clear message instead of reading an empty result.
std::string file_text(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  return bytes ? *bytes : std::string("<missing>");
}

// The content decides and the file name does not: the same bytes load as .png, as .jpg and without
// an extension. The 3 x 2 image takes 6 x 4 = 24 bytes, and its second row starts at byte 12 with
// red 10 + 3 = 13.
TEST(LoadSkinTexture, DecodesAnyNameAndRefusesWhatIsNotAPng) {
  testkit::GameTree tree(false);
  const std::string png = rgba_png(3, 2, 10);
  for (const char* name : {"skin.png", "skin.jpg", "skin"}) {
    const auto image = load_skin_texture(tree.write(name, png));
    ASSERT_TRUE(image.has_value()) << name << ": " << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    ASSERT_EQ(image->rgba.size(), 24u);
    EXPECT_EQ(image->rgba[0], 10) << "rows top to bottom";
    EXPECT_EQ(image->rgba[3 * 4], 13) << "the second row starts with the fourth pixel";
  }

  const std::string jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00";
  // The .png name does not help bytes that are something else.
  const auto refused = load_skin_texture(tree.write("photo.png", jpeg));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("not a PNG image: ")) << refused.error();

  // A file that cannot be read is reported under its path, which sets it apart from the "not a PNG
  // image" error for bytes that were read but not decoded.
  const auto missing = load_skin_texture(tree.root() / "gone.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with((tree.root() / "gone.png").string() + ": ")) << missing.error();
}

// 12000 x 12000 x 4 = 576000000 bytes, while 512 MiB is 536870912, so the size given in the header
// alone is over the limit.
TEST(LoadSkinTexture, AHeaderAskingForMoreThan512MiBIsRefused) {
  testkit::GameTree tree(false);
  // a real 1 x 1 PNG whose header is patched to 12000 x 12000 (576 MB of RGBA8): the header's
  // CRC then fails, so a decoder that read past the header would report damage instead
  std::string png = rgba_png(1, 1, 0);
  // IHDR data at offset 16: width, height big-endian; its CRC at 29
  const uint32_t side = 12000;
  // i = 0 writes the width at bytes 16 to 19 and i = 1 the height at 20 to 23, highest byte first:
  // 12000 is 0x2EE0, so each becomes 00 00 2E E0.
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) png[16 + 4 * i + b] = static_cast<char>((side >> (24 - 8 * b)) & 0xFF);
  // The PNG CRC covers the chunk's type and data, here bytes 12 to 28 (4 + 13), and not its length
  // field. It must be computed after the sides are patched, so that it matches the new header.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(png[i]);
    // One step of the bitwise CRC-32 per bit. 0u - (crc & 1u) is all ones when the low bit is set
    // and 0 otherwise, so the polynomial is mixed in just for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<char>((crc >> (24 - 8 * b)) & 0xFF);
  const auto refused = load_skin_texture(tree.write("huge.png", png));
  ASSERT_FALSE(refused.has_value());
  // The whole text is compared, so a failure for another reason, such as missing pixel data, would
  // not pass as the size limit.
  EXPECT_EQ(refused.error(), "PNG image of 12000 x 12000 pixels needs 576000000 bytes, more than the 512 MiB limit");
}

// A CLI whose every run fails.
class FailingRunner final : public red4::WolvenKitRunner {
 public:
  // The error's text is looked for in the log below, which shows that the lookup passes on the
  // tool's own message.
  red4::Red4Result<std::string> run(const red4::WolvenKitArgs&) const override {
    return std::unexpected(red4::Red4Error::tool("convert", "no CLI here"));
  }
};

// The three calls share one context, and the cache files change between them: no PNG, one that
// does not decode, one that does. The first two return nothing and log one line each, and the
// third logs none, hence the two lines at the end.
TEST(GameBodySkin, AMissingOrUnreadableSkinLeavesNoneAndIsLogged) {
  testkit::GameTree tree(false);
  testkit::LogCapture log;
  const FailingRunner runner;
  const red4::GameInstall game{tree.root() / "game", false};
  const red4::PipelineContext ctx{tree.root() / "cache", runner, game};
  const fs::path mesh = tree.write("cache/extract/base/body.mesh", "CR2W");
  // The .glb is named here but not written; the lookup's cache files are the ones written beside
  // the mesh under its stem, body.diffuse.png and body.diffuse.from.
  const red4::ExportedMesh exported{"base\\body.mesh", mesh, tree.root() / "cache/extract/base/body.glb"};
  auto status = [](std::string_view) {};

  // the search fails: its error under the depot path
  EXPECT_FALSE(game_body_skin(ctx, exported, status));
  // a cached PNG that does not decode: the decoder's error under the file
  const fs::path png = tree.write("cache/extract/base/body.diffuse.png", "JUNK");
  // With this note beside the PNG, the next two calls take the cached file although every CLI run
  // fails. It stays in place for the third call, where just the PNG is replaced.
  tree.write("cache/extract/base/body.diffuse.from", "base\\body_d01.xbm");
  EXPECT_FALSE(game_body_skin(ctx, exported, status));
  // a cached PNG that decodes
  tree.write("cache/extract/base/body.diffuse.png", rgba_png(2, 1, 40));
  const auto skin = game_body_skin(ctx, exported, status);
  ASSERT_TRUE(skin.has_value());
  EXPECT_EQ(skin->width, 2u);
  EXPECT_EQ(skin->rgba[0], 40);

  // the body load's own lines, under the App's target
  const std::vector<std::string> lines = log.messages(kAppLogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(log.messages(kSkinLogTarget).empty());
  EXPECT_TRUE(lines[0].starts_with("skin texture for base\\body.mesh: ")) << lines[0];
  EXPECT_TRUE(lines[0].find("no CLI here") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("skin texture " + png.string() + ": not a PNG image: ")) << lines[1];
}

// The checks run in order: a .png ending, then the first ".archive\" as the split between archive
// and depot path, then a .archive ending, then .xbm. Letter case is ignored in each, but both
// parts keep the spelling they were given. The order matters for a path that fits two forms: one
// with the marker and an .xbm ending is InArchive, not Xbm.
TEST(SkinSourceForm, FormsInTheirOrder) {
  using Kind = SkinSourceForm::Kind;
  struct Case {
    const char* source;
    Kind kind;
    const char* archive;
    const char* depot_path;
  };
  const Case cases[] = {
      {"/m/skin.png", Kind::Png, "", ""},
      {"/m/skin.PNG", Kind::Png, "", ""},
      {"/m/mod.archive\\Base\\Skin\\Body_D.PNG", Kind::Png, "", ""},  // the extension comes first
      {"/m/mod.archive\\Base\\Skin\\Body_D.xbm", Kind::InArchive, "/m/mod.archive", "Base\\Skin\\Body_D.xbm"},
      {"/m/Mod.ARCHIVE\\base\\a.xbm", Kind::InArchive, "/m/Mod.ARCHIVE", "base\\a.xbm"},
      {"/m/a.Archive\\x.archive\\b.xbm", Kind::InArchive, "/m/a.Archive", "x.archive\\b.xbm"},  // the first counts
      {"/m/mod.archive\\", Kind::InArchive, "/m/mod.archive", ""},
      {"/m/mod.archive", Kind::Archive, "", ""},
      {"/m/mod.ARCHIVE", Kind::Archive, "", ""},
      {"/m/mod.archive/base/a.xbm", Kind::Xbm, "", ""},  // a slash is a folder, not the marker
      {"/m/skin.XBM", Kind::Xbm, "", ""},
      {"/m/skin.tga", Kind::Other, "", ""},
      {"/m/skin", Kind::Other, "", ""},
      {"/m/archive", Kind::Other, "", ""},
  };
  for (const Case& c : cases) {
    const SkinSourceForm form = skin_source_form(c.source);
    EXPECT_EQ(form.kind, c.kind) << c.source;
    EXPECT_EQ(form.archive, fs::path(c.archive)) << c.source;
    EXPECT_EQ(form.depot_path, c.depot_path) << c.source;
    EXPECT_EQ(is_png_skin_source(c.source), c.kind == Kind::Png) << c.source;
  }
}

// A hit needs both skin.png and a source.txt equal to the source. Nothing is trimmed or
// case-folded, so a note with one added line end counts as another source.
TEST(FindSkinTextureFile, TheNoteMustHoldTheSourceByteForByte) {
  struct Case {
    const char* name;
    bool png;
    std::string note;  // "<none>": no source.txt
    bool found;
  };
  const std::string source = "/mods/Body.archive\\base\\skin_d.xbm";
  const Case cases[] = {
      {"same text", true, source, true},
      {"no skin.png", false, source, false},
      {"no source.txt", true, "<none>", false},
      {"other letter case", true, "/mods/body.archive\\base\\skin_d.xbm", false},
      {"trailing line end", true, source + "\n", false},
      {"leading blank", true, " " + source, false},
      {"not UTF-8", true, source + "\xFF", false},
  };
  for (const Case& c : cases) {
    testkit::GameTree tree(false);
    // The body folder exists in every case, so a miss comes from the files in its skin folder and
    // not from a missing body.
    const fs::path folder = tree.folder("body");
    if (c.png) tree.write("body/skin/skin.png", rgba_png(1, 1, 0));
    if (c.note != "<none>") tree.write("body/skin/source.txt", c.note);
    EXPECT_EQ(find_skin_texture_file(folder, source), c.found) << c.name;
  }
  // a source that is not UTF-8 compares as its lossy text
  testkit::GameTree tree(false);
  tree.write("body/skin/skin.png", rgba_png(1, 1, 0));
  // The three bytes EF BF BD are U+FFFD in UTF-8, the character that replaces the source's invalid
  // byte FF when it is turned into text.
  tree.write("body/skin/source.txt", "/mods/b\xEF\xBF\xBD.xbm");
  EXPECT_TRUE(find_skin_texture_file(tree.root() / "body", fs::path("/mods/b\xFF.xbm")));
}

// The stand-in, the sample game and the skin fixtures, with a pipeline context over them.
struct ImportSetup {
  // Members are built in this order, and fixtures and body take their paths from tree.root(), so
  // tree has to stay above them.
  testkit::HeadlessApp headless{testkit::quiet_start_options()};
  testkit::GameTree tree{false};
  fs::path fixtures = tree.root() / "fixtures";
  fs::path body = tree.root() / "imported" / "body";
  fs::path mesh;

  ImportSetup() {
    EXPECT_TRUE(testkit::write_skin_fixtures(fixtures, 1));
    // Just the parent is made: fs::copy creates the body folder itself, but not the folders above
    // it.
    fs::create_directories(body.parent_path());
    fs::copy(fixtures / testkit::kSkinFixtureBody, body, fs::copy_options::recursive);
    // The mesh lies inside the copied body, and import() passes both on together.
    mesh = body / "base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh";
  }
  red4::PipelineContext context() {
    App& app = headless.app();
    // Needs an environment that holds both a CLI and a game, since both are dereferenced here.
    return red4::PipelineContext{settings::data_folder(), *app.env.wolvenkit_cli, *app.env.game};
  }
  // Runs against the one copied body, so an import meets whatever the one before it left in the
  // skin folder.
  std::expected<fs::path, std::string> import(const fs::path& source) {
    return import_skin_texture(context(), body, mesh, source, [](std::string_view) {});
  }
};

TEST(ImportSkinTexture, EachFormGivesSkinPngAndItsSource) {
  ImportSetup setup;
  // The fixture PNG is the reference: each form must decode to exactly its pixels.
  const auto fixture = load_skin_texture(setup.fixtures / testkit::kSkinFixturePng);
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  // a mixed-case archive name needs a file of that name
  fs::copy_file(setup.fixtures / testkit::kSkinFixtureArchive, setup.tree.root() / "Skin_Body.ARCHIVE");

  // The loose .xbm goes first because it leaves a skin.xbm behind. The next import, from the whole
  // archive, must clear that file as well as stale.txt. The last source names a texture inside the
  // archive in mixed letter case and must still find it.
  const std::vector<fs::path> sources = {
      setup.fixtures / testkit::kSkinFixtureXbm,
      setup.fixtures / testkit::kSkinFixtureArchive,
      fs::path((setup.tree.root() / "Skin_Body.ARCHIVE").string() +
               "\\Base\\Characters\\Common\\Player_Base_Bodies\\Skin_Fixture\\Skin_Fixture_D01.xbm"),
  };
  for (const fs::path& source : sources) {
    setup.tree.write("imported/body/skin/stale.txt", "from an earlier import");
    const auto png = setup.import(source);
    ASSERT_TRUE(png.has_value()) << source << ": " << png.error();
    EXPECT_EQ(*png, setup.body / "skin" / "skin.png");
    // The note is the source's exact text with no line end added, which is what lets
    // find_skin_texture_file match it below.
    EXPECT_EQ(file_text(setup.body / "skin" / "source.txt"), source.string());
    EXPECT_FALSE(fs::exists(setup.body / "skin" / "stale.txt")) << "the folder is emptied first";
    EXPECT_EQ(fs::exists(setup.body / "skin" / "skin.xbm"), source == sources.front()) << "only a loose .xbm is copied";
    const auto image = load_skin_texture(*png);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->rgba, fixture->rgba) << source;
    EXPECT_TRUE(find_skin_texture_file(setup.body, source));
  }
}

TEST(ImportSkinTexture, FailuresNameTheSourceAndLeaveAnEmptySkinFolder) {
  ImportSetup setup;
  const fs::path archive = setup.fixtures / testkit::kSkinFixtureArchive;
  const fs::path tga = setup.tree.write("skin.tga", "TGA");
  // A readable archive whose one entry is no skin for this body, so the lookup runs to its end and
  // finds nothing.
  const fs::path empty_archive = setup.tree.archive("empty.archive", {"base\\other.xbm"});
  struct Case {
    fs::path source;
    std::string error;
    bool empty = true;  // false: the lookup's own notes stay beside the missing skin.png
  };
  // For a path into an archive that is missing, the error names the archive alone:
  // gone.archive\base\a.xbm reports gone.archive. When the archive exists but the texture does
  // not, the error gives the depot path and then the archive.
  const Case cases[] = {
      {tga, tga.string() + " is not a .png, .xbm or .archive"},
      {setup.tree.root() / "gone.xbm", (setup.tree.root() / "gone.xbm").string() + " does not exist"},
      {fs::path((setup.tree.root() / "gone.archive").string() + "\\base\\a.xbm"),
       (setup.tree.root() / "gone.archive").string() + " does not exist"},
      {fs::path(archive.string() + "\\base\\missing_d01.xbm"), "base\\missing_d01.xbm is not in " + archive.string()},
      {empty_archive, "no skin texture for this body in " + empty_archive.string(), false},
  };
  for (const Case& c : cases) {
    // A skin.png from before is put back for each case, since a failed import must not leave the
    // old texture looking like the result of the new source.
    setup.tree.write("imported/body/skin/skin.png", rgba_png(1, 1, 0));
    const auto png = setup.import(c.source);
    ASSERT_FALSE(png.has_value()) << c.source;
    EXPECT_EQ(png.error(), c.error);
    // The folder itself has to survive the failure; just its content is cleared.
    EXPECT_TRUE(fs::is_directory(setup.body / "skin"));
    EXPECT_FALSE(fs::exists(setup.body / "skin" / "skin.png")) << c.source;
    if (c.empty) {
      EXPECT_TRUE(fs::is_empty(setup.body / "skin")) << c.source;
    }
  }
}

}  // namespace tvl::app::bodies::skin_test
