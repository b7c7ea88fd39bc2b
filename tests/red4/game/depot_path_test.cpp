#include "red4/game/depot_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tvl::red4 {
namespace {

namespace fs = std::filesystem;

TEST(DepotPath, HashesOfTheMarkerAndTheFemaleBody) {
  EXPECT_EQ(depot_path_hash("base\\tavrel\\built_with_corvane.bin"), 0x31f4448ea34c1883ull);
  EXPECT_EQ(depot_path_hash(
                "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"),
            0xa23075b48750dcc9ull);
  // Any spelling of the same resource hashes the same.
  EXPECT_EQ(depot_path_hash("/BASE/tavrel\\Built_With_Corvane.BIN"), 0x31f4448ea34c1883ull);
  EXPECT_EQ(fnv1a64(""), kFnvOffsetBasis);
}

TEST(DepotPath, NormalizeChangesOnlyLeadingSeparatorsSlashesAndCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/Base\\Characters/X.MESH", "base\\characters\\x.mesh"},
      {"\\/\\//a/b", "a\\b"},
      {"a\\\\b\\", "a\\\\b\\"},                  // doubled and trailing separators stay
      {"a\\.\\..\\c:\\ x ", "a\\.\\..\\c:\\ x "},  // dots, colons and blanks stay
      {"\\\\", ""},
      {"ÄÖÜ\\ΣΑΣ", "äöü\\σας"},                 // full Unicode mapping, final sigma
      {"İ", "i\xCC\x87"},                        // one character may become two
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_depot_path(c.in), c.out) << c.in;
}

TEST(DepotPath, DoubledSeparatorHashesDifferentlyButMapsToTheSameFile) {
  EXPECT_NE(depot_path_hash("a\\\\b.mesh"), depot_path_hash("a\\b.mesh"));
  EXPECT_EQ(depot_to_local_path("/base", "a\\\\b.mesh"), depot_to_local_path("/base", "a\\b.mesh"));
  EXPECT_EQ(depot_path_hash("Ärger\\x"), depot_path_hash("ärger\\x"));
}

TEST(DepotPath, LocalPathStaysInsideTheBaseFolder) {
  const fs::path base = "/cache/extract";
  const struct {
    std::string depot;
    fs::path local;
  } cases[] = {
      {"a\\..\\b", base / "a" / "__" / "b"},
      {"c:\\x.mesh", base / "c_" / "x.mesh"},
      {"./a", base / "a"},
      {"", base},
      {"x.y:z\\x.mesh", base / "x_y_z" / "x.mesh"},
      {"..\\..\\etc\\passwd", base / "__" / "__" / "etc" / "passwd"},
      {"Base/Chars\\Body.MESH", base / "base" / "chars" / "body.mesh"},
      {std::string("..\0x\\y", 6), base / ".._x" / "y"},  // a NUL cannot cut a name short
  };
  for (const auto& c : cases) {
    const fs::path local = depot_to_local_path(base, c.depot);
    EXPECT_EQ(local, c.local) << c.depot;
    EXPECT_EQ(local.native().find('\0'), std::string::npos);
  }
}

TEST(DepotPath, RegexMatchesExactlyThatFile) {
  const std::string body =
      "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
  EXPECT_EQ(depot_path_regex(body),
            "^base\\\\characters\\\\common\\\\player_base_bodies\\\\player_female_average\\\\t0_000_pwa_base__full\\.mesh$");
  EXPECT_EQ(escaped_depot_path("/A(1)+[x]{y}|z^$*?.mesh"), "a\\(1\\)\\+\\[x\\]\\{y\\}\\|z\\^\\$\\*\\?\\.mesh");
  // letters, digits, '_', '-', blanks and non-ASCII text are copied unchanged
  EXPECT_EQ(escaped_depot_path("a_b-c d\\é"), "a_b-c d\\\\é");
}

TEST(DepotPath, ComponentStringsFollowThePathParsing) {
  using Parts = std::vector<std::string>;
  const struct {
    std::string path;
    Parts parts;
  } cases[] = {
      {"/", {"\\"}},
      {"/base/a.mesh", {"\\", "base", "a.mesh"}},
      {"base//x///y.mi", {"base", "x", "y.mi"}},  // repeated separators give nothing
      {"base/x/", {"base", "x"}},                 // nor does a trailing one
      {"./base/x.mi", {".", "base", "x.mi"}},     // a leading "." stands
      {"base/./x.mi", {"base", "x.mi"}},          // an inner one does not
      {"/./x.mi", {"\\", "x.mi"}},
      {"../a/../b", {"..", "a", "..", "b"}},
      {"Base/Übung.MI", {"Base", "Übung.MI"}},  // names as written
      {std::string("a/b\xff" "c.mi"), {"a", "b\xEF\xBF\xBD" "c.mi"}},  // invalid UTF-8 as U+FFFD
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_component_strings(fs::path(c.path)), c.parts) << c.path;
}

TEST(DepotPath, MorphtargetBesideAMesh) {
  struct Case {
    std::string mesh;
    std::optional<std::string> morphtarget;
  } cases[] = {
      {"base\\x\\body.mesh", "base\\x\\body.morphtarget"},
      {"Base\\X\\Body.MESH", "Base\\X\\Body.morphtarget"},  // the stem keeps its case
      {".mesh", ".morphtarget"},
      {"base/x/Body.MeSh", "base/x/Body.morphtarget"},
      {"base\\x\\body.meshes", std::nullopt},
      {"mesh", std::nullopt},
      {"base\\x\\body.mesh ", std::nullopt},
      {"", std::nullopt},
      {"base\\x\\body.m\xc3\xa9sh", std::nullopt},
      // the fifth byte from the end is inside a two-byte character
      {"x\xc3\xa9mesh", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(morphtarget_path_for(c.mesh), c.morphtarget) << c.mesh;
}

}  // namespace
}  // namespace tvl::red4
