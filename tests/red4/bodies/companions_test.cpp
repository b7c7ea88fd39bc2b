// Companion meshes: the table and its lookups, when a companion is reshaped and written, the
// change test, PNG luminance, and over the sample game the twin, follower and nipple rows, the
// skin lookup, the moved areola and the nipple bumps of a body.
#include "red4/bodies/companions.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "red4/bodies/areola.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/sample_game.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace companions_test {

namespace fs = std::filesystem;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

constexpr std::string_view kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
constexpr std::string_view kMale = "base\\characters\\common\\player_base_bodies\\player_man_average\\";

// The row's number in COMPANION_MESHES (the row must be one of its entries).
std::size_t companion_row_number(const CompanionMesh& row) {
  EXPECT_TRUE(&row >= COMPANION_MESHES.data() && &row < COMPANION_MESHES.data() + COMPANION_MESHES.size());
  return static_cast<std::size_t>(&row - COMPANION_MESHES.data());
}

// Keeps the order of the rows it is given, so a comparison with a list of numbers checks the order
// of a lookup as well as its contents.
std::vector<std::size_t> numbers_of(const std::vector<const CompanionMesh*>& rows) {
  std::vector<std::size_t> numbers;
  for (const CompanionMesh* row : rows) numbers.push_back(companion_row_number(*row));
  return numbers;
}

// [the table]

TEST(CompanionTable, DepotPathsJoinTheBodysFolderAndTheFile) {
  // Row 6 keeps its subfolder as part of the file name, so the mesh path has one folder more than
  // the path of its body. Row 10 below has no subfolder and joins directly.
  EXPECT_EQ(companion_mesh_depot_path(COMPANION_MESHES[6]), std::string(kFemale) + "genitals\\i0_000_pwa_base__nipple.mesh");
  EXPECT_EQ(companion_body_depot_path(COMPANION_MESHES[6]), std::string(kFemale) + "t0_000_pwa_base__full.mesh");
  EXPECT_EQ(companion_mesh_depot_path(COMPANION_MESHES[10]), std::string(kMale) + "i0_000_pma_base_full_censored.mesh");
  // Row 4 belongs to the big-breast body, which lies in the same folder as the average one, so
  // only the file part of the body path differs.
  EXPECT_EQ(companion_body_depot_path(COMPANION_MESHES[4]), std::string(kFemale) + "t0_000_pwa_base__full_breast_big.mesh");
  // Each escaped backslash counts as one character: 5 + 11 + 7 + 19 + 22 = 64 here. The male
  // folder's last part is 3 shorter, which gives 61.
  EXPECT_EQ(kFemale.size(), 64u);
  EXPECT_EQ(kMale.size(), 61u);
  // the one twin row mirrors the legs
  EXPECT_EQ(COMPANION_MESHES[0].kind, CompanionKind::Twin);
  // An assertion that ends the test, because the next lines index the third pair.
  ASSERT_EQ(COMPANION_MESHES[0].pairs.size(), 3u);
  // The pair joins submesh 2 of the twin to submesh 7 of the body, so the two numberings are
  // independent and a pair can't be replaced by equal indices.
  EXPECT_EQ(COMPANION_MESHES[0].pairs[2].twin_submesh, 2u);
  EXPECT_EQ(COMPANION_MESHES[0].pairs[2].body_submesh, 7u);
}

// The lookup ignores letter case and takes either slash: the fifth path is the male body's in
// mixed case with forward slashes and gives the same four rows. The folder counts too, since the
// female file name under another folder gives none.
TEST(CompanionTable, EachPlayerBodyHasItsRowsAndOthersNone) {
  const struct {
    std::string path;
    std::vector<std::size_t> rows;
  } cases[] = {
      {std::string(GAME_BODIES[0].depot_path), {0, 1, 2, 3, 6}},
      {std::string(GAME_BODIES[1].depot_path), {4, 7}},  // big breasts
      {std::string(GAME_BODIES[2].depot_path), {5, 8}},  // small breasts
      {std::string(GAME_BODIES[3].depot_path), {9, 10, 11, 12}},
      {"/BASE/characters/common/player_base_bodies/player_man_average/T0_000_PMA_BASE__FULL.MESH", {9, 10, 11, 12}},
      {std::string(GAME_BODIES[4].depot_path), {}},
      {"imported\\t0_000_pwa_base__full.mesh", {}},
      {"", {}},
  };
  // Ties the row comments above to the body list: were the bodies reordered, this would stop the
  // test before the row numbers are compared against the wrong paths.
  ASSERT_TRUE(GAME_BODIES[2].depot_path.ends_with("_breast_small.mesh"));
  for (const auto& c : cases) EXPECT_EQ(numbers_of(companions_of_body(c.path)), c.rows) << c.path;
}

TEST(CompanionTable, RowLookupsByStemAndSuffixAndTheBreastVariants) {
  // Rows 6, 7 and 8 share one stem and differ in the suffix, so the stem alone doesn't settle the
  // row. The result pairs the suffix with a pointer into the table, which lets the row number be
  // taken from it.
  const auto big = companion_row_for("genitals\\i0_000_pwa_base__nipple", "breast_big");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->first, "breast_big");
  EXPECT_EQ(companion_row_number(*big->second), 7u);
  // Unlike the lookup by body path, this one compares the stem exactly as written.
  EXPECT_FALSE(companion_row_for("genitals\\I0_000_PWA_BASE__NIPPLE", "breast_big").has_value()) << "case-sensitive";
  EXPECT_FALSE(companion_row_for("genitals\\i0_000_pwa_base__nipple", "breast_huge").has_value());

  const std::vector<SuffixRow> variants = breast_variant_companions(COMPANION_MESHES[6]);
  ASSERT_EQ(variants.size(), 2u);
  // Small comes before big although its row number is higher (8 after 7), so the order of the
  // variants is not that of the table.
  EXPECT_EQ(variants[0].first, "breast_small");
  EXPECT_EQ(companion_row_number(*variants[0].second), 8u);
  EXPECT_EQ(variants[1].first, "breast_big");
  EXPECT_EQ(companion_row_number(*variants[1].second), 7u);
  // Variants are given only for the base nipple row. Row 7 is itself a variant and gets none, and
  // neither do the twin, the followers tried here or the male row 12.
  for (std::size_t row : {0u, 1u, 3u, 7u, 12u}) EXPECT_TRUE(breast_variant_companions(COMPANION_MESHES[row]).empty()) << row;
}

TEST(CompanionNeedsShaping, AMovedBodyShapesEveryRowAndEffectsOnlyTheNippleRows) {
  // Ordered comparisons with NaN are false, so a plain "at least 1e-6" test would take it for no
  // effect. The last case holds the rule to the opposite answer.
  const float nan = std::nanf("");
  const struct {
    std::string rule;
    bool moved;
    // Size comes first, then protrusion. Either one is enough by its magnitude, so -1 counts as
    // much as 1, while two values of 9e-7 are not added up to pass the limit.
    NippleEffects effects;
    // The expected answers for the two groups of rows: twins and followers share the first, nipple
    // rows use the second. They differ only where an effect is set on a still body.
    bool follower, nipple;
  } cases[] = {
      {"still body, no effects", false, {}, false, false},
      {"moved body", true, {}, true, true},
      {"size", false, {0.5f, 0.0f}, false, true},
      {"negative protrusion", false, {0.0f, -1.0f}, false, true},
      {"exactly 1e-6 counts", false, {1e-6f, 0.0f}, false, true},
      {"below 1e-6 does not", false, {9e-7f, -9e-7f}, false, false},
      {"not a number counts as large", false, {nan, 0.0f}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(companion_needs_shaping(COMPANION_MESHES[1], c.moved, c.effects), c.follower) << c.rule;
    EXPECT_EQ(companion_needs_shaping(COMPANION_MESHES[0], c.moved, c.effects), c.follower) << c.rule << " (twin)";
    EXPECT_EQ(companion_needs_shaping(COMPANION_MESHES[12], c.moved, c.effects), c.nipple) << c.rule;
  }
}

TEST(PositionsMoved, StrictlyMoreThanOneMicrometreOverTheCommonPrefix) {
  // Two submeshes of two vertices and one vertex. The cases below vary the lengths of the moved
  // lists against these, since only submeshes and vertices present on both sides are compared.
  const std::vector<Submesh> own = {{"a", {{0, 0, 0}, {1, 1, 1}}, {}}, {"b", {{2, 2, 2}}, {}}};
  const struct {
    std::string rule;
    MorphedPositions moved;
    // The limit is exclusive here, unlike the one for effects: a shift of exactly 1e-6 is no move.
    // In the fifth case the first list is one vertex short, yet the 0.1 shift in the second
    // submesh is still found.
    bool expected;
  } cases[] = {
      {"the same", {{{0, 0, 0}, {1, 1, 1}}, {{2, 2, 2}}}, false},
      {"exactly 1e-6 m is no move", {{{1e-6f, 0, 0}, {1, 1, 1}}, {{2, 2, 2}}}, false},
      {"2e-6 m is", {{{0, 2e-6f, 0}, {1, 1, 1}}, {{2, 2, 2}}}, true},
      {"a moved vertex past the own list is not compared", {{{0, 0, 0}, {1, 1, 1}, {5, 5, 5}}}, false},
      {"a second submesh that moved", {{{0, 0, 0}}, {{2, 2, 2.1f}}}, true},
      {"no lists", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(positions_moved(own, c.moved), c.expected) << c.rule;
}

// [load_png_luminance]

// A PNG through libpng's writer; `samples` are the rows' bytes.
std::vector<std::uint8_t> write_png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                                    const std::vector<std::uint8_t>& samples, const std::vector<png_color>& palette = {}) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so a failure in any call below frees
  // both structs and gives an empty vector, which the caller takes as failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Sends the encoded bytes to the vector instead of a file. The vector's address travels as the
  // I/O pointer, and the flush callback is empty because nothing is buffered in between.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that come ahead of
  // the pixels. For the other colour types the list is empty and no palette is written.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // The row length follows from the samples, so no table of channels and depths is needed: 12
  // bytes of 2 x 2 RGB give 6 a row, and 24 bytes at 16 bits give 12. The samples must therefore
  // hold whole rows.
  const std::size_t row_bytes = samples.size() / height;
  for (std::uint32_t row = 0; row < height; ++row) png_write_row(png, samples.data() + row * row_bytes);
  // Writes the end of the image; until this has run, the vector holds an incomplete PNG.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The signature, a header chunk claiming `width` x `height` RGBA8, a data chunk far too short
// for it, and the end chunk.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG stores its integers with the high byte first, so 4096 becomes 00 00 10 00.
  auto be32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // Appends one chunk: the length of the data, the type, the data and a checksum. The length
  // doesn't count the four type bytes.
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be32(static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length. A wrong checksum would make the decoder fail for another reason than the one
    // under test.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  // Depth 8 and colour type 6 (RGBA), then zeros for compression, filter and interlacing. With
  // width and height this makes the 13 bytes the header chunk must have.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  // The data inflates to a single filter byte, while one row of a 4096 wide RGBA image needs 1 +
  // 4096 * 4 = 16385 bytes.
  const std::uint8_t row_start[] = {0};
  // The buffer starts at zlib's worst-case size. compress then overwrites `size` with the length
  // it used, and the resize cuts the unused tail off before it would end up in the chunk.
  std::vector<std::uint8_t> data(compressBound(sizeof row_start));
  uLongf size = data.size();
  compress(data.data(), &size, row_start, sizeof row_start);
  data.resize(size);
  chunk("IDAT", data);
  chunk("IEND", {});
  return out;
}

// The loader takes a path, so each image goes to disk first, in a folder that belongs to the one
// test.
class PngLuminanceTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = tree.root() / name;
    // Building the string from a range keeps the zero bytes that PNG data contains; a C string
    // would end at the first of them.
    auto written = write_file_atomically(path, std::string(bytes.begin(), bytes.end()), "png.tmp");
    EXPECT_TRUE(written.has_value());
    return path;
  }
  testkit::GameTree tree{false};
};

// The images are all 2 x 2, so each case expects four values, row by row. Pure colours show the
// weights: red gives 0.3 * 255 = 76.5, cut to 76, green 150.45, cut to 150, and blue 28.05, cut to
// 28.
TEST_F(PngLuminanceTest, EveryColourTypeAndDepthGivesTheLuminanceOfItsRgb) {
  // luminance of (r, g, b): 0.3 r + 0.59 g + 0.11 b, truncated
  const struct {
    std::string name;
    int color_type, bit_depth;
    std::vector<std::uint8_t> samples;
    std::vector<png_color> palette;
    // Truncation shows even for grey: 30 comes out as 29, because the weighted sum in floating
    // point ends just under 30. Rounding instead would change this value and turn red's 76 into
    // 77.
    std::vector<std::uint8_t> lum;
  } cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 8, {0, 100, 200, 255}, {}, {0, 100, 200, 255}},
      {"grey with alpha (alpha ignored)", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 255, 20, 255, 30, 200, 40, 128}, {}, {10, 20, 29, 40}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1, 0}, {{255, 0, 0}, {0, 0, 255}}, {76, 28, 28, 76}},
      {"rgb", PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 100, 100}, {}, {76, 150, 28, 100}},
      {"rgba (alpha ignored)", PNG_COLOR_TYPE_RGBA, 8, {0, 255, 0, 0, 0, 255, 0, 9, 255, 255, 255, 0, 50, 50, 50, 255}, {},
       {150, 150, 255, 50}},
      // (the decoder takes 16-bit samples without a gAMA chunk as linear light, so only the
      // ends of the range keep their value)
      {"16-bit grey reduced to 8 bits", PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}, {},
       {255, 0, 0, 255}},
      {"16-bit rgb reduced to 8 bits", PNG_COLOR_TYPE_RGB, 16,
       {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {},
       {76, 150, 28, 255}},
  };
  for (const auto& c : cases) {
    const auto png = write_png(2, 2, c.color_type, c.bit_depth, c.samples, c.palette);
    // An empty result means libpng refused the case's own parameters, which would otherwise look
    // like an error of the loader.
    ASSERT_FALSE(png.empty()) << c.name;
    auto map = load_png_luminance(write(c.name + ".png", png));
    ASSERT_TRUE(map.has_value()) << c.name << ": " << map.error();
    EXPECT_EQ(map->width, 2u) << c.name;
    EXPECT_EQ(map->height, 2u) << c.name;
    // Comparing the whole vector also checks that there is one byte per pixel with no row padding.
    EXPECT_EQ(map->lum, c.lum) << c.name;
  }
}

// The limit applies to the decoded size: 4096 * 4097 * 4 is 67,125,248 bytes, one row of 16,384
// above 64 MiB (67,108,864). One row less is accepted, so the limit itself is allowed.
TEST_F(PngLuminanceTest, OversizedHeadersMissingFilesAndOtherBytesFail) {
  // 4096 x 4097 RGBA8 is past 64 MiB: refused from the header alone
  EXPECT_EQ(load_png_luminance(write("huge.png", header_only_png(4096, 4097))).error(), "PNG too large");
  // exactly 64 MiB passes the header and then finds no pixel data
  const auto at_limit = load_png_luminance(write("limit.png", header_only_png(4096, 4096)));
  // Ends the test if a value came back, since the error may only be read when there is none.
  ASSERT_FALSE(at_limit.has_value());
  // Only the start of the message is compared; what follows the colon is the detail of the
  // failure. The prefixes separate a broken image from a file that is no PNG.
  EXPECT_TRUE(at_limit.error().starts_with("damaged PNG image: ")) << at_limit.error();
  EXPECT_TRUE(load_png_luminance(write("junk.png", {'j', 'u', 'n', 'k'})).error().starts_with("not a PNG image: "));
  const auto missing = load_png_luminance(tree.root() / "missing.png");
  ASSERT_FALSE(missing.has_value());
  // The text for an absent file is the system's, so it can't be confused with the two decoder
  // messages.
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

// [over the sample game]

// A body's game mesh and its shaped positions: every vertex scaled by 1.02 about the origin.
struct SampleBody {
  ExportedMesh file;
  GlbMesh mesh;
  std::vector<Submesh> submeshes;
  std::vector<bool> mask;
  // Both position lists run parallel to `submeshes`, one list per submesh with equal vertex
  // counts, so the same index names the same vertex in each.
  MorphedPositions game;
  MorphedPositions shaped;
};

class SampleCompanionsTest : public pipeline_test::PipelineTest {
 protected:
  SampleCompanionsTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // Loads a body and derives its positions. With a scale of 1 the shaped positions equal the
  // game's; with 1.02 a vertex one metre from the origin moves 2 cm.
  SampleBody body(std::string_view depot_path, float scale = 1.02f) {
    SampleBody body;
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value());
    // The fatal assertions of gtest need a void function, so a failure is recorded and a partly
    // filled body goes back to the caller.
    if (!exported) return body;
    body.file = *exported;
    auto mesh = load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value());
    if (!mesh) return body;
    body.mesh = std::move(*mesh);
    body.submeshes = glb_submeshes(body.mesh);
    body.mask = top_lod_mask(body.mesh);
    for (const Submesh& s : body.submeshes) {
      body.game.push_back(s.positions);
      body.shaped.push_back(s.positions);
      for (glm::vec3& p : body.shaped.back()) p *= scale;
    }
    return body;
  }

  // Chooses the positions once for the whole context: the body and the body that followers refit
  // to must agree on whether it moved. For a still body the game's positions stand on both sides.
  CompanionContext context(const SampleBody& body, bool moved, NippleEffects effects) const {
    return {body.mesh, body.game, moved ? body.shaped : body.game,
            FollowedBody{body.submeshes, body.mask, moved ? body.shaped : body.game}, effects};
  }

  // The exported companion of a row.
  GlbMesh companion(std::size_t row) {
    // An export failure is carried on as the mesh's error, so it is reported and the caller gets
    // an empty mesh rather than an invalid access.
    auto exported = export_mesh_cached(sample_ctx, companion_mesh_depot_path(COMPANION_MESHES[row]), {});
    EXPECT_TRUE(exported.has_value());
    auto mesh = exported ? load_exported_mesh(*exported) : Red4Result<GlbMesh>(std::unexpected(exported.error()));
    EXPECT_TRUE(mesh.has_value());
    return mesh ? std::move(*mesh) : GlbMesh{};
  }

  // The skin lookup's runs: converts and texture exports.
  std::size_t skin_runs() const {
    // Counts over all calls recorded so far, so a test that wants the cost of one step takes the
    // number before and after it. An export adds one for each .xbm argument, and a mesh export
    // adds nothing.
    std::size_t count = 0;
    for (const testkit::WolvenKitCall& call : standin.calls()) {
      if (call.command() == "convert") ++count;
      if (call.command() == "export")
        for (const std::string& arg : call.args) count += arg.ends_with(".xbm");
    }
    return count;
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

// Reads an output back through the GLB parser, so the checks see what was written and not the
// positions the code held in memory.
GlbMesh parsed(const MeshOutput& output) {
  auto bytes = read_glb_source(output.glb);
  EXPECT_TRUE(bytes.has_value());
  auto mesh = bytes ? read_glb_mesh(*bytes) : Red4Result<GlbMesh>(std::unexpected(bytes.error()));
  EXPECT_TRUE(mesh.has_value());
  return mesh ? std::move(*mesh) : GlbMesh{};
}

TEST_F(SampleCompanionsTest, AStillBodyWithoutEffectsWritesNoCompanion) {
  for (std::string_view path : {GAME_BODIES[0].depot_path, GAME_BODIES[3].depot_path}) {
    const SampleBody still = body(path);
    for (const CompanionMesh* row : companions_of_body(path)) {
      EXPECT_FALSE(companion_needs_shaping(*row, false, {})) << row->file;
      // Called although the row needs no shaping, to show that the function decides the same for
      // itself. The outer result carries an error; the optional inside it is empty when there is
      // nothing to write.
      auto reshaped = reshape_companion_mesh(sample_ctx, *row, context(still, false, {}), recorder());
      ASSERT_TRUE(reshaped.has_value()) << row->file << ": " << reshaped.error().debug();
      EXPECT_FALSE(reshaped->has_value()) << row->file;
    }
  }
}

TEST_F(SampleCompanionsTest, AMovedBodyWritesTwinFollowerAndNippleRowsAsTheyFollowIt) {
  const SampleBody female = body(GAME_BODIES[0].depot_path);
  // One row of each kind: a twin, a follower and a nipple overlay.
  for (std::size_t number : {0u, 1u, 6u}) {
    SCOPED_TRACE(COMPANION_MESHES[number].file);
    const GlbMesh own = companion(number);
    // Read just before the call, so that only lookups made by the reshape itself can change the
    // number.
    const std::size_t skin_before = skin_runs();
    auto reshaped = reshape_companion_mesh(sample_ctx, COMPANION_MESHES[number], context(female, true, {}), recorder());
    ASSERT_TRUE(reshaped.has_value()) << reshaped.error().debug();
    ASSERT_TRUE(reshaped->has_value());
    const MeshOutput& output = **reshaped;
    EXPECT_EQ(output.depot_path, companion_mesh_depot_path(COMPANION_MESHES[number]));
    EXPECT_TRUE(output.must_change);
    EXPECT_EQ(output.source, extracted(output.depot_path));
    // without effects there is no skin lookup, and no texture set changes
    EXPECT_EQ(skin_runs(), skin_before);
    const GlbMesh written = parsed(output);
    // The loops below use the companion's own counts to index the written mesh, so a missing
    // primitive has to end the test here.
    ASSERT_EQ(written.primitives.size(), own.primitives.size());
    for (std::size_t p = 0; p < own.primitives.size(); ++p) {
      EXPECT_EQ(written.primitives[p].uv0, own.primitives[p].uv0);
      EXPECT_EQ(written.primitives[p].uv1, own.primitives[p].uv1);
    }
    // followers and the overlay are the refit of the whole mesh; the twin's pieces moved outward
    const std::vector<Submesh> own_parts = glb_submeshes(own), written_parts = glb_submeshes(written);
    // The expected positions are computed by calling the refit directly on the companion's own
    // submeshes and the shaped body.
    if (COMPANION_MESHES[number].kind != CompanionKind::Twin) {
      auto refit = refit_follower_mesh(own_parts, FollowedBody{female.submeshes, female.mask, female.shaped});
      ASSERT_TRUE(refit.has_value());
      // Every 37th vertex (0, 37, 74 and so on) is compared to keep the test quick. The 1e-5 m
      // tolerance allows for float rounding on the way through the file.
      for (std::size_t s = 0; s < written_parts.size(); ++s)
        for (std::size_t v = 0; v < written_parts[s].positions.size(); v += 37)
          EXPECT_NEAR(glm::length(written_parts[s].positions[v] - (*refit)[s][v]), 0.0f, 1e-5f);
    } else {
      // A twin takes its movement from paired body vertices, so it is compared with plain scaling
      // under a wider tolerance. One metre from the origin the scaling moves a vertex 20 mm, so 2
      // mm still tells moved from unmoved.
      for (std::size_t s = 0; s < written_parts.size(); ++s)
        for (std::size_t v = 0; v < written_parts[s].positions.size(); v += 37)
          EXPECT_NEAR(glm::length(written_parts[s].positions[v] - own_parts[s].positions[v] * 1.02f), 0.0f, 2e-3f);
    }
  }
}

TEST_F(SampleCompanionsTest, NippleSizeAloneRewritesTheOverlaysSkinSetOfAStillBody) {
  const SampleBody female = body(GAME_BODIES[0].depot_path);
  const GlbMesh own = companion(6);
  auto reshaped = reshape_companion_mesh(sample_ctx, COMPANION_MESHES[6], context(female, false, {1.0f, 0.0f}), recorder());
  ASSERT_TRUE(reshaped.has_value()) << reshaped.error().debug();
  ASSERT_TRUE(reshaped->has_value()) << "a new texture set is a change";
  const GlbMesh written = parsed(**reshaped);
  // The positions are collected in place because the change test takes bare lists for its second
  // argument. They must stay put: size alone works through the second texture set, not through the
  // shape.
  EXPECT_FALSE(positions_moved(glb_submeshes(own), [&] {
    MorphedPositions positions;
    for (const Submesh& s : glb_submeshes(written)) positions.push_back(s.positions);
    return positions;
  }()));
  // The second set is the one placed on the skin. The first has to survive unchanged, as the next
  // line checks.
  EXPECT_NE(written.primitives[0].uv1, own.primitives[0].uv1);
  EXPECT_EQ(written.primitives[0].uv0, own.primitives[0].uv0);
  EXPECT_GT(skin_runs(), 0u) << "the skin was looked up";
  EXPECT_TRUE(warnings(kCompanionsLogTarget).empty());
}

TEST_F(SampleCompanionsTest, TheSkinOfABodyAsLuminanceAndTheMovedAreolaIsFound) {
  // female V's skin: one areola painted off the overlay's centre, the other on it
  auto skin = skin_texture_for_companion(sample_ctx, GAME_BODIES[0].depot_path, recorder());
  ASSERT_TRUE(skin.has_value());
  EXPECT_EQ(skin->width, 512u);
  // One byte per pixel, without padding.
  EXPECT_EQ(skin->lum.size(), 512u * 512u);
  const GlbMesh overlay = companion(6);
  const GlbPrimitive& first = overlay.primitives[0];
  const Submesh part = glb_submeshes(overlay)[0];
  // Finds the areolae as painted on the skin, while the next line finds the nipples from the mesh
  // alone. The difference between the two centres is what this test measures.
  const PaintedCenters painted = find_areola(part.positions, part.indices, *first.uv0, *first.uv1, sample_luminance_closure(*skin));
  const std::vector<NippleSpot> spots = find_nipple_spots(part.positions, part.indices, *first.uv0, *first.uv1, {});
  ASSERT_EQ(spots.size(), 2u);
  // both accepted (within 2/169 of the mesh's centre); the moved one found off the centre,
  // toward where it is painted
  for (const NippleSpot& spot : spots) {
    // The centres are kept per side, and a side without an accepted areola is empty, so the slot
    // must be taken from the spot's side and not from its position in the list.
    const auto& center = painted.centers[painted_slot(spot.side)];
    ASSERT_TRUE(center.has_value()) << "side " << spot.side;
    // Scaled so that the limit of 2/169 becomes 2; on this 512 pixel texture that is about 6
    // pixels.
    const glm::vec2 move = (*center - spot.uv_center) * 169.0f;
    std::cout << "side " << spot.side << ": areola found (" << move.x << ", " << move.y << ")/169 off the mesh's centre\n";
    EXPECT_LE(glm::length(move), 2.0f);
    // Only the side painted off centre must show a shift, and a signed one, so that a find in the
    // wrong direction fails. The other side is held to the limit alone.
    if (spot.side < 0) {
      EXPECT_GT(move.x, 0.6f) << "the moved disc: her left breast, at -x";
    }
  }

  // a body whose materials lead to no texture: nothing, without a warning
  EXPECT_FALSE(skin_texture_for_companion(sample_ctx, testkit::kSampleUntexturedBody, recorder()).has_value());
  EXPECT_TRUE(warnings(kCompanionsLogTarget).empty());
  // a body the game does not hold: the export's error as a warning
  EXPECT_FALSE(skin_texture_for_companion(sample_ctx, "base\\nowhere\\t0_body.mesh", recorder()).has_value());
  // The list was empty just before the last call, so the one warning must come from it. Both
  // failures return nothing; only the warning tells them apart.
  const auto warned = warnings(kCompanionsLogTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("skin of base\\nowhere\\t0_body.mesh: ")) << warned[0];
}

TEST_F(SampleCompanionsTest, NippleBumpsOfABodyFollowItsOverlayAndProtrusion) {
  const SampleBody female = body(GAME_BODIES[0].depot_path, 1.0f);
  const FollowedBody refit{female.submeshes, female.mask, female.shaped};
  // Taken after the body was exported, so the comparison below covers only what the bump call
  // starts.
  const std::size_t runs = standin.runs();
  // Full protrusion is 0.0015 m, as checked further down, so 0.005 of it is 7.5e-6 m and falls
  // under the limit. The result is an empty list, not an error.
  auto none = nipple_bumps_for_body(sample_ctx, GAME_BODIES[0].depot_path, refit, 0.0f, 0.005f, recorder());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty()) << "below 1e-5 m of protrusion";
  EXPECT_EQ(standin.runs(), runs) << "and nothing exported";

  auto bumps = nipple_bumps_for_body(sample_ctx, GAME_BODIES[0].depot_path, refit, 0.0f, 1.0f, recorder());
  ASSERT_TRUE(bumps.has_value()) << bumps.error().debug();
  ASSERT_EQ(bumps->size(), 2u) << "one per nipple of the first LOD";
  for (const NippleBump& bump : *bumps) {
    EXPECT_FLOAT_EQ(bump.height, 0.0015f);
    EXPECT_LT(bump.inner_radius, bump.outer_radius);
    EXPECT_GT(bump.center.z, 1.0f) << "on the chest";
  }
  // Together with the next line this asks for x values of opposite sign, neither of them zero,
  // with a product of plausible size: centres at -0.1 and 0.1 give -0.01.
  EXPECT_GT((*bumps)[0].center.x * (*bumps)[1].center.x, -1.0f);
  EXPECT_LT((*bumps)[0].center.x * (*bumps)[1].center.x, 0.0f) << "one on each side";

  // an NPC body has no overlay
  const SampleBody npc = body(GAME_BODIES[4].depot_path, 1.0f);
  auto npc_bumps = nipple_bumps_for_body(sample_ctx, GAME_BODIES[4].depot_path,
                                         FollowedBody{npc.submeshes, npc.mask, npc.shaped}, 0.0f, 1.0f, recorder());
  // A body without companion rows is an ordinary case and succeeds with no bumps.
  ASSERT_TRUE(npc_bumps.has_value());
  EXPECT_TRUE(npc_bumps->empty());

  // a shaped body whose positions do not match the game's in count: the refit target's refusal
  MorphedPositions short_shaped = female.shaped;
  // Drops one vertex from the copy, so the shaped list no longer matches its submesh. Full
  // protrusion is needed here, since a bump below the limit gives an empty result.
  short_shaped[0].pop_back();
  auto refused = nipple_bumps_for_body(sample_ctx, GAME_BODIES[0].depot_path,
                                       FollowedBody{female.submeshes, female.mask, short_shaped}, 0.0f, 1.0f, recorder());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Red4Error::Kind::Format);
  EXPECT_TRUE(refused.error().text().starts_with("base has ")) << refused.error().text();
}

TEST_F(SampleCompanionsTest, ATwinWithoutAnyPairIsRefused) {
  // a body without texture coordinates gives the flat legs nothing to pair with
  const SampleBody male = body(GAME_BODIES[3].depot_path);
  // Changes a copy, and the body is passed as moved because a twin of a still body needs no
  // shaping at all.
  SampleBody empty = male;
  for (GlbPrimitive& primitive : empty.mesh.primitives) primitive.uv0.reset();
  auto reshaped = reshape_companion_mesh(sample_ctx, COMPANION_MESHES[0], context(empty, true, {}), recorder());
  ASSERT_FALSE(reshaped.has_value());
  // Comparing the debug text checks the kind of the error along with its message, which names the
  // companion's file and not the body's.
  EXPECT_EQ(reshaped.error().debug(), Red4Error::format("l0_000_pwa_base__cs_flat.mesh: no vertex pairs with its body").debug());
}

}  // namespace companions_test
}  // namespace tvl::red4
