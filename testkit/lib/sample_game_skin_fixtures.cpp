// Fixtures for the skin textures of imported bodies, beside (not inside) a sample game: a mod
// archive holding female V's body mesh with its own material chain and texture, that texture
// as a loose .xbm and as a plain PNG, and an imported body's folder holding the mesh and its
// glTF binary at the body's depot path.
#include <fmt/format.h>

#include "red4/shared_types.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kFixtureFolder = "base\\characters\\common\\player_base_bodies\\skin_fixture\\";
// A blue-grey tone no game body has, so a test can tell the fixture's skin from the game's.
constexpr std::array<std::uint8_t, 3> kFixtureTone = {120, 160, 220};
constexpr std::uint32_t kFixtureTextureSize = 256;

// The body folder's files below it, at the body's depot path with '/' separators.
std::string body_folder_file(std::string_view depot_path, std::string_view extension) {
  std::string relative(depot_path);
  for (char& c : relative)
    if (c == '\\') c = '/';
  relative = relative.substr(0, relative.rfind('.') + 1);
  return fmt::format("{}/{}{}", kSkinFixtureBody, relative, extension);
}

}  // namespace

std::expected<void, std::string> write_skin_fixtures(const std::filesystem::path& out, std::uint64_t seed) {
  SampleGameOptions options;
  options.seed = seed;
  SampleGame files;
  SampleGameBuilder builder(options, files);

  const std::string material = fmt::format("{}skin_fixture.mi", kFixtureFolder);
  const std::string skin_material = fmt::format("{}skin_fixture_skin.mi", kFixtureFolder);
  const std::string texture(kSkinFixtureTexture);
  const std::string_view body_path = red4::GAME_BODIES[0].depot_path;

  // the texture, painted with areolas where the body's breasts are
  const HumanoidShape shape = sample_player_shape(builder, true);
  const HumanoidSurface surface(shape);
  std::vector<glm::vec2> areolas;
  for (int side : {1, -1}) {
    const glm::vec2 apex = surface.breast_apex(side);
    areolas.push_back(surface.torso_uv(apex.x, apex.y));
  }
  const std::vector<std::uint8_t> png =
      skin_texture_png(kFixtureTextureSize, kFixtureTone, areolas, 0.011f, builder.rng(texture));
  auto xbm = xbm_document(png);
  if (!xbm) return std::unexpected(fmt::format("{}: {}", texture, xbm.error()));

  // the mod: mesh -> its .mi -> the skin .mi (Albedo) -> the game's master material
  const std::vector<HumanoidBody> bodies = breast_variant_bodies(shape, sample_player_detail());
  auto mesh = parts_mesh_document(bodies[0].parts, bodies[0].skeleton, material);
  if (!mesh) return std::unexpected(fmt::format("{}: {}", body_path, mesh.error()));
  const std::string archive(kSkinFixtureArchive);
  builder.add_resource(archive, body_path, *mesh);
  const MaterialTexture albedo[] = {{"Albedo", texture}};
  builder.add_resource(archive, skin_material,
                       material_instance_document("base\\characters\\common\\skin\\skin.mt", albedo));
  builder.add_resource(archive, material, material_instance_document(skin_material, {}));
  builder.add_resource(archive, texture, *xbm);

  // loose copies and the imported body's folder
  builder.add_loose(std::string(kSkinFixtureXbm), resource_bytes(*xbm));
  builder.add_loose(std::string(kSkinFixturePng), std::string(png.begin(), png.end()));
  builder.add_loose(body_folder_file(body_path, "mesh"), resource_bytes(*mesh));
  const std::vector<std::uint8_t> glb = parts_glb(bodies[0].parts, bodies[0].skeleton);
  builder.add_loose(body_folder_file(body_path, "glb"), std::string(glb.begin(), glb.end()));
  return write_sample_game(out, files);
}

}  // namespace tvl::testkit
