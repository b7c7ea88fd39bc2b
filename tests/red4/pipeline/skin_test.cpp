// Skin texture lookup: the material walk over WolvenKit JSON, the files taken from a body's mod
// or from the game, the cached answers, and lookups running at once.
#include <gtest/gtest.h>

#include <thread>

#include "red4/pipeline/mesh.h"
#include "red4/pipeline/skin.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_builder.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::skin_cases {
namespace {

using testkit::MaterialTexture;
using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// imported_mesh() puts each mesh at this path below a folder of its own, so meshes in one test
// differ by folder and not by file name.
const std::string kBody = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
const std::string kTexture = "base\\characters\\common\\skin\\textures\\body_d01.xbm";
const std::string kMaterial = "base\\characters\\common\\skin\\materials\\body.mi";

// [SECTION] Documents

// A reference value as WolvenKit writes it.
Json reference(std::string_view depot_path) { return testkit::resource_reference(depot_path); }

// A mesh document whose first chunk uses the material `name`, with the given entries.
Json mesh_json(std::string chunk_material, Json entries, Json local = Json::array(), Json external = Json::array()) {
  // Appearances are handles, with the content one level down under Data. The plain-string case
  // below edits the chunk material through this same nesting.
  Json appearance = {{"HandleId", "0"},
                     {"Data", {{"name", testkit::cname("default")}, {"chunkMaterials", Json::array({testkit::cname(chunk_material)})}}}};
  // Local materials are stored in the document as whole instances, external ones as references to
  // other files. An entry's index counts within whichever of the two lists the entry selects.
  return testkit::resource_document("CMesh", {{"appearances", Json::array({appearance})},
                                              {"materialEntries", std::move(entries)},
                                              {"localMaterialBuffer", {{"materials", std::move(local)}}},
                                              {"externalMaterials", std::move(external)}});
}

// Index and local are Json rather than int and bool so that cases can pass wrong types. A null
// local leaves the key out entirely, which is a different input from false.
Json entry(std::string_view name, Json index, Json local) {
  Json e = {{"name", testkit::cname(name)}, {"index", std::move(index)}};
  if (!local.is_null()) e["isLocalInstance"] = std::move(local);
  return e;
}

// The arguments are swapped against testkit::material_instance so that the base can be left out.
// An empty base means the instance has no parent.
Json instance_with(std::vector<MaterialTexture> textures, std::string_view base = "") {
  return testkit::material_instance(base, textures);
}

// The .mesh resource of the stand-in's body scene with its materials from `mesh`.
std::string body_mesh_resource(std::vector<testkit::MeshMaterialEntry> entries, std::vector<Json> local,
                               std::vector<std::string> external) {
  testkit::MeshResource mesh;
  mesh.glb = testkit::build_glb(testkit::standin_test::body_scene());
  // Both chunks use the material "skin", so a mesh whose entries carry another name, such as
  // "cloth", has no material for its first chunk.
  mesh.appearances = {{"default", {"skin", "skin"}}};
  mesh.material_entries = std::move(entries);
  mesh.local_materials = std::move(local);
  mesh.external_materials = std::move(external);
  auto document = testkit::mesh_document(mesh);
  // ASSERT_TRUE returns without a value and can't be used in a function that returns a string. The
  // failure is recorded here and the next line falls back to an empty Json instead of
  // dereferencing a missing document.
  EXPECT_TRUE(document.has_value());
  return testkit::resource_bytes(document ? *document : Json());
}

// A 2 x 2 PNG of one colour, and the .xbm resource holding it.
std::string png_of(std::uint8_t red) {
  // Four pixels of three bytes each. Green and blue are fixed, so the red value alone tells two
  // pictures apart, and tests compare the exported bytes to see which source a texture came from.
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {red, 90, 60});
  const std::vector<std::uint8_t> png = testkit::encode_png_rgb(2, 2, rgb);
  return std::string(png.begin(), png.end());
}
std::string xbm_of(const std::string& png) {
  // The span views the caller's string without copying it, so png has to outlive the call.
  auto document = testkit::xbm_document(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_TRUE(document.has_value());
  return testkit::resource_bytes(document ? *document : Json());
}
std::string mi_of(std::vector<MaterialTexture> textures, std::string_view base) {
  return testkit::resource_bytes(testkit::material_instance_document(base, textures));
}

// [SECTION] Material walk

TEST(SkinMaterialWalk, MeshEntriesChooseLocalOrExternalMaterials) {
  // Each list holds one material of a different kind, so the result shows which list was read: a
  // texture means local, a material file means external. Index 0 is the one position that exists
  // in either list.
  const Json local = Json::array({instance_with({{"Albedo", kTexture}})});
  const Json external = Json::array({reference(kMaterial)});
  const MaterialLookup texture = MaterialLookup::texture(kTexture), material = MaterialLookup::material(kMaterial);
  // An index that isn't a whole number of zero or more falls back to 0 and still finds a material.
  // A proper index past the end, such as 3 or 1 in lists of one, finds nothing. In the case with
  // three entries, "other" is skipped by name, then the external "skin" entry ends the search
  // before the local one is reached.
  const struct {
    std::string name;
    Json entries;
    MaterialLookup expected;
  } cases[] = {
      {"local by true", Json::array({entry("skin", 0, true)}), texture},
      {"local by 1", Json::array({entry("skin", 0, 1)}), texture},
      {"external by 0", Json::array({entry("skin", 0, 0)}), material},
      {"external by false", Json::array({entry("skin", 0, false)}), material},
      {"external without the key", Json::array({entry("skin", 0, Json())}), material},
      {"index -1 counts as 0", Json::array({entry("skin", -1, 0)}), material},
      {"index 1.5 counts as 0", Json::array({entry("skin", 1.5, 0)}), material},
      {"index text counts as 0", Json::array({entry("skin", "1", 0)}), material},
      {"index out of range", Json::array({entry("skin", 3, 0)}), {}},
      {"local index out of range", Json::array({entry("skin", 1, true)}), {}},
      {"first entry of the name wins", Json::array({entry("other", 0, true), entry("skin", 0, 0), entry("skin", 0, true)}), material},
      {"names compare exactly", Json::array({entry("Skin", 0, 0)}), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mesh_material_lookup(mesh_json("skin", c.entries, local, external)), c.expected) << c.name;

  // a plain-string chunk material names the entry as well
  Json plain = mesh_json("skin", Json::array({entry("skin", 0, 0)}), local, external);
  plain["Data"]["RootChunk"]["appearances"][0]["Data"]["chunkMaterials"][0] = "skin";
  EXPECT_EQ(mesh_material_lookup(plain), material);
  // no appearance, no chunk material, a reference to something else: nothing
  Json bare = plain;
  // Entries and materials are still present here; without an appearance there is no chunk material
  // name to look them up by.
  bare["Data"]["RootChunk"]["appearances"] = Json::array();
  EXPECT_EQ(mesh_material_lookup(bare), MaterialLookup());
  // The entry resolves, but its target ends in .mt, which is neither a texture to export nor a
  // material instance to follow.
  Json other = mesh_json("skin", Json::array({entry("skin", 0, 0)}), local, Json::array({reference("x\\skin.mt")}));
  EXPECT_EQ(mesh_material_lookup(other), MaterialLookup());
  // Missing keys give an empty lookup rather than an exception, so a document of an unexpected
  // shape means "no texture".
  EXPECT_EQ(mesh_material_lookup(Json::object()), MaterialLookup());
}

TEST(SkinMaterialWalk, InstanceTakesTheFirstTextureSlotThenItsBase) {
  const std::string png = "base\\x\\diffuse.png";
  // Inside one element the slot name decides, so Albedo beats BaseColor. Across elements the
  // position decides, so DiffuseTexture in the first element beats Albedo in the second. A slot
  // counts if its path ends in .xbm in either case, and the path is returned as spelled. The base
  // is used when no slot qualifies, and a path of "0" or "" counts as no reference.
  const struct {
    std::string name;
    Json instance;
    MaterialLookup expected;
  } cases[] = {
      {"Albedo before BaseColor in one element",
       Json{{"values", Json::array({Json{{"BaseColor", reference("a\\base.xbm")}, {"Albedo", reference("a\\albedo.xbm")}}})}},
       MaterialLookup::texture("a\\albedo.xbm")},
      {"a .png Albedo is passed over", instance_with({{"Albedo", png}, {"Diffuse", "a\\d.XBM"}}), MaterialLookup::texture("a\\d.XBM")},
      {"earlier element first", instance_with({{"DiffuseTexture", "a\\one.xbm"}, {"Albedo", "a\\two.xbm"}}),
       MaterialLookup::texture("a\\one.xbm")},
      {"other slots are no diffuse", instance_with({{"Normal", "a\\n.xbm"}}, kMaterial), MaterialLookup::material(kMaterial)},
      {"base .mt is nothing", instance_with({}, "a\\skin.mt"), {}},
      {"reference 0 is none", instance_with({{"Albedo", "0"}}, "0"), {}},
      {"empty reference is none", instance_with({{"Albedo", ""}}, ""), {}},
      {"no values", Json::object(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(material_texture_lookup(c.instance), c.expected) << c.name;
  EXPECT_EQ(depot_path_value(reference("a\\b.xbm")), "a\\b.xbm");
  // A depot path that isn't text is treated as absent; the number 5 is not converted to "5".
  EXPECT_EQ(depot_path_value(Json{{"DepotPath", {{"$value", 5}}}}), std::nullopt);
}

TEST(SkinSourceRoot, ArchivesFoldersAndNothing) {
  const fs::path mod = "/games/mods/Curvy";
  // A loose mesh belongs to a mod folder when its path ends in a known body's depot path, and the
  // root is what remains in front: stripping base/.../t0_000_pwa_base__full.MESH leaves
  // /games/mods/Curvy. The last case has nothing in front, so there is no root to return.
  // Extensions match in either case.
  const struct {
    fs::path file;
    std::optional<ModSource> expected;
  } cases[] = {
      {mod / "base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.MESH",
       ModSource::folder(mod)},
      {mod / "body.archive", ModSource::archive(mod / "body.archive")},
      {mod / "body.ARCHIVE", ModSource::archive(mod / "body.ARCHIVE")},
      {mod / "body", std::nullopt},
      {mod / "some_other_body.mesh", std::nullopt},
      {"base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(body_root_of_mesh_file(c.file), c.expected) << c.file;
  EXPECT_EQ(skin_source_note_path("/c/x/body.mesh"), fs::path("/c/x/body.diffuse.from"));
}

// [SECTION] Lookups

class SkinLookupTest : public PipelineTest {
 protected:
  // Overriding SetUp replaces the base version, so it has to be called explicitly. real_profile()
  // follows it, and the failing-step test calls it again to get rid of its own rule.
  void SetUp() override {
    PipelineTest::SetUp();
    real_profile();
  }

  // An imported body's mesh in the cache and its skin output path.
  fs::path imported_mesh(std::string_view name, const std::string& resource) const {
    return tree.write(depot_to_local_path(ctx.cache / "imported" / name, kBody), resource);
  }
  // The output sits beside the mesh and shares its stem with the .diffuse.none marker and the
  // .diffuse.from note, so one mesh's answer is kept together. The path is copied first because
  // replace_extension changes the object it is called on.
  static fs::path out_of(const fs::path& mesh) { return fs::path(mesh).replace_extension("diffuse.png"); }

  // Without a source the lookup goes to the game alone.
  Red4Result<std::optional<fs::path>> lookup(const fs::path& mesh, const std::optional<ModSource>& source = std::nullopt) {
    return find_skin_texture(ctx, mesh, source, out_of(mesh), recorder());
  }
};

TEST_F(SkinLookupTest, LocalTextureOfTheGameIsExportedWithItsNote) {
  const std::string png = png_of(200);
  game_files({testkit::rdar_file(kTexture, xbm_of(png))});
  // Normal comes first on purpose: it is not a diffuse slot, so the walk has to go past it to
  // BaseColor.
  const fs::path mesh = imported_mesh(
      "local", body_mesh_resource({{"skin", 0, true}}, {instance_with({{"Normal", "a\\n.xbm"}, {"BaseColor", kTexture}})}, {}));
  auto found = lookup(mesh);
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(*found, out_of(mesh));
  EXPECT_EQ(read_text(out_of(mesh)), png);
  // For a texture from the game the note is the bare depot path. Textures from mods are noted by
  // their place on disk, as the mod test below shows.
  EXPECT_EQ(read_text(skin_source_note_path(mesh)), kTexture);
  EXPECT_EQ(statuses, (std::vector<std::string>{std::string(kFindSkinStage), std::string(kExportSkinStage)}));
  EXPECT_TRUE(fs::is_regular_file(extracted(kTexture)));
  EXPECT_FALSE(fs::exists(ctx.cache / kTextureWorkFolder));  // no mod source, no work folder

  // answered from the cache: no text, no run, even with a .none beside it
  statuses.clear();
  const size_t runs = standin.runs();
  tree.write(fs::path(mesh).replace_extension("diffuse.none"));
  EXPECT_EQ(lookup(mesh).value(), out_of(mesh));
  EXPECT_EQ(standin.runs(), runs);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SkinLookupTest, SampleBodyReachesItsTextureThroughExternalMaterials) {
  const GameInstall sample{shared_game_dir(), true};
  // The sample game is read through the fixture's own cache, so this test starts without answers
  // left by others.
  const PipelineContext sample_ctx{ctx.cache, cli, sample};
  auto body = export_mesh_cached(sample_ctx, GAME_BODIES[0].depot_path, {});
  ASSERT_TRUE(body.has_value()) << body.error().debug();
  // This entry point gets neither an output path nor a mod source, so it has to derive the
  // .diffuse.png path from the exported mesh itself.
  auto found = find_body_skin_texture(sample_ctx, *body, recorder());
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, fs::path(body->mesh).replace_extension("diffuse.png"));
  const std::string diffuse = testkit::sample_game_test::kFemaleFolder + "textures\\t0_000_pwa_base__full_d01.xbm";
  // The expected picture is decoded straight from the sample game's document, without the
  // pipeline, so the comparison checks extraction and export together.
  auto png = testkit::xbm_png(testkit::sample_game_test::document_of(shared_game().game, diffuse));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(read_text(**found), std::string(png->begin(), png->end()));
  EXPECT_EQ(read_text(skin_source_note_path(body->mesh)), diffuse);
}

TEST_F(SkinLookupTest, ChainOfFourMaterialFilesIsFollowedAndAFifthIsNot) {
  // body.mi -> m2.mi -> m3.mi -> m4.mi (Albedo); the long chain has one more link
  const std::string png = png_of(120);
  auto link = [](int i) { return fmt::format("base\\characters\\common\\skin\\materials\\m{}.mi", i); };
  // Material 1 has a Normal slot that must not stop the walk, and material 4 holds the texture.
  // Material 11 goes in front of the same chain, giving 11, 1, 2, 3, 4: the texture exists but
  // sits in the fifth file, so the limit is what stops that lookup.
  std::vector<RdarFile> files{testkit::rdar_file(kTexture, xbm_of(png)),
                              testkit::rdar_file(link(1), mi_of({{"Normal", "a\\n.xbm"}}, link(2))),
                              testkit::rdar_file(link(2), mi_of({}, link(3))), testkit::rdar_file(link(3), mi_of({}, link(4))),
                              testkit::rdar_file(link(4), mi_of({{"Albedo", kTexture}}, "")),
                              testkit::rdar_file(link(11), mi_of({}, link(1)))};
  game_files(files);
  const fs::path four = imported_mesh("four", body_mesh_resource({{"skin", 0, false}}, {}, {link(1)}));
  const fs::path five = imported_mesh("five", body_mesh_resource({{"skin", 0, false}}, {}, {link(11)}));

  auto found = lookup(four);
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(read_text(out_of(four)), png);
  EXPECT_EQ(standin.runs("convert"), 5u);  // the mesh and four materials

  auto too_long = lookup(five);
  ASSERT_TRUE(too_long.has_value()) << too_long.error().debug();
  // Reaching the limit is an ordinary "no texture" with its marker, not an error. The limit also
  // means a chain that loops back on itself comes to an end.
  EXPECT_EQ(*too_long, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(fs::path(five).replace_extension("diffuse.none")));
  EXPECT_FALSE(fs::exists(out_of(five)));
  EXPECT_FALSE(fs::exists(skin_source_note_path(five)));
}

TEST_F(SkinLookupTest, NoTextureLeavesTheNoneMarkerAndIsNotLookedUpAgain) {
  game_files({testkit::rdar_file(kMaterial, mi_of({{"Normal", "a\\n.xbm"}}, "a\\skin.mt"))});
  // The cases stop at different points of the walk: at the end of the material chain, at a
  // material file, at the texture file, and at the mesh entry, where "cloth" doesn't match the
  // chunk's "skin".
  const struct {
    std::string name;
    std::string mesh;
  } cases[] = {
      {"chain ends in a master material", body_mesh_resource({{"skin", 0, false}}, {}, {kMaterial})},
      {"material missing from the game", body_mesh_resource({{"skin", 0, false}}, {}, {"a\\missing.mi"})},
      {"texture missing from the game", body_mesh_resource({{"skin", 0, true}}, {instance_with({{"Albedo", "a\\missing.xbm"}})}, {})},
      {"no matching entry", body_mesh_resource({{"cloth", 0, true}}, {instance_with({{"Albedo", kTexture}})}, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes the cache folder. With a shared folder, the marker written by the
    // first case would answer all the later ones.
    const fs::path mesh = imported_mesh(c.name, c.mesh);
    auto none = lookup(mesh);
    ASSERT_TRUE(none.has_value()) << none.error().debug();
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(fs::path(mesh).replace_extension("diffuse.none")));
    statuses.clear();
    // The count is taken after the first lookup, so an unchanged value proves that the marker
    // alone answered the second.
    const size_t runs = standin.runs();
    EXPECT_EQ(lookup(mesh).value(), std::nullopt);
    EXPECT_EQ(standin.runs(), runs);
    EXPECT_TRUE(statuses.empty());
  }
}

TEST_F(SkinLookupTest, NoTextureFromAModSourceLeavesNoWorkFolderBehind) {
  // The game holds neither the material nor the texture, so the material can come from the mod
  // alone.
  game_files({testkit::rdar_file("base\\x\\unrelated.xbm", xbm_of(png_of(1)))});
  const std::string missing = "base\\characters\\common\\skin\\textures\\missing.xbm";
  const std::string master = mi_of({{"Normal", "a\\n.xbm"}}, "a\\skin.mt");
  const fs::path folder = tree.root() / "mods" / "NoSkin";
  tree.write(depot_to_local_path(folder, kMaterial), master);
  const fs::path archive = tree.root() / "mods" / "no_skin.archive";
  // This chain gets one step further than the folder's: the archive's material names a texture,
  // which is then found neither in the archive nor in the game.
  ASSERT_TRUE(testkit::write_rdar(archive, {testkit::rdar_file(kMaterial, mi_of({{"Albedo", missing}}, ""))}).has_value());
  const struct {
    std::string name;
    ModSource source;
  } cases[] = {{"chain ends in the mod folder", ModSource::folder(folder)},
               {"texture neither in the mod archive nor in the game", ModSource::archive(archive)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mesh = imported_mesh(c.name, body_mesh_resource({{"skin", 0, false}}, {}, {kMaterial}));
    auto none = lookup(mesh, c.source);
    ASSERT_TRUE(none.has_value()) << none.error().debug();
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(fs::path(mesh).replace_extension("diffuse.none")));
    // Work folders are needed for mod sources, and one has to be removed when the lookup ends with
    // nothing as well as when it succeeds.
    EXPECT_FALSE(fs::exists(texture_work_folder(ctx, out_of(mesh))));
  }
  EXPECT_EQ(infos().size(), 2u);  // the material came from the mod both times
  // The one file is the material written above; the lookup must not add its own files to a mod
  // folder.
  EXPECT_EQ(files_below(folder).size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SkinLookupTest, FailedStepWritesNoMarkerSoTheNextCallLooksAgain) {
  game_files({testkit::rdar_file(kTexture, xbm_of(png_of(10)))});
  const fs::path mesh = imported_mesh("failing", body_mesh_resource({{"skin", 0, true}}, {instance_with({{"Albedo", kTexture}})}, {}));
  // The rule is limited to export, so the mesh is converted and the texture taken out before the
  // failure. It therefore hits the last step, when the texture is already known to exist.
  testkit::WolvenKitRule export_fails;
  export_fails.command = "export";
  export_fails.exit_code = 3;
  real_rules({export_fails});
  auto failed = lookup(mesh);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "export");
  // A marker is trusted without another run, so writing one here would turn a passing failure into
  // a lasting "no texture". The missing picture and note matter too, since a finished picture is
  // also served as it is.
  EXPECT_FALSE(fs::exists(fs::path(mesh).replace_extension("diffuse.none")));
  EXPECT_FALSE(fs::exists(out_of(mesh)));
  EXPECT_FALSE(fs::exists(skin_source_note_path(mesh)));

  real_profile();
  // Nothing is cleaned up between the calls; what the failed attempt left in the cache must not
  // get in the way of the second.
  EXPECT_EQ(lookup(mesh).value(), out_of(mesh));
}

TEST_F(SkinLookupTest, ModArchiveOrFolderProvidesTheTextureBeforeTheGame) {
  // Game and mods hold the texture at the same depot path with different red values, so the
  // exported bytes reveal which one was used.
  const std::string game_png = png_of(30), mod_png = png_of(240);
  game_files({testkit::rdar_file(kTexture, xbm_of(game_png))});
  const std::string mesh_bytes = body_mesh_resource({{"skin", 0, true}}, {instance_with({{"Albedo", kTexture}})}, {});

  // an archive named with a capital extension holding its own texture
  const fs::path archive = tree.root() / "mods" / "Skin.ARCHIVE";
  ASSERT_TRUE(testkit::write_rdar(archive, {testkit::rdar_file(kTexture, xbm_of(mod_png))}).has_value());
  const fs::path from_archive = imported_mesh("archive", mesh_bytes);
  auto found = lookup(from_archive, ModSource::archive(archive));
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(read_text(out_of(from_archive)), mod_png);
  // An archive has no file path for its content, so the note joins the archive's path and the
  // depot path with a backslash.
  EXPECT_EQ(read_text(skin_source_note_path(from_archive)), fmt::format("{}\\{}", archive.string(), kTexture));
  EXPECT_FALSE(fs::exists(texture_work_folder(ctx, out_of(from_archive))));

  // a folder holding the texture at its depot path
  const fs::path folder = tree.root() / "mods" / "LooseSkin";
  const fs::path loose = tree.write(depot_to_local_path(folder, kTexture), xbm_of(mod_png));
  const fs::path from_folder = imported_mesh("folder", mesh_bytes);
  ASSERT_TRUE(lookup(from_folder, ModSource::folder(folder)).has_value());
  EXPECT_EQ(read_text(out_of(from_folder)), mod_png);
  // A loose texture is a real file, so its own path is the note.
  EXPECT_EQ(read_text(skin_source_note_path(from_folder)), loose.string());
  EXPECT_EQ(files_below(folder).size(), 1u);  // nothing written into the user's mod

  // a folder without it: the game's, noted by its depot path
  const fs::path from_game = imported_mesh("game", mesh_bytes);
  // The mod comes first but is not required to have the texture: an empty folder is no error, and
  // the lookup goes on to the game.
  ASSERT_TRUE(lookup(from_game, ModSource::folder(tree.folder("mods/Empty"))).has_value());
  EXPECT_EQ(read_text(out_of(from_game)), game_png);
  EXPECT_EQ(read_text(skin_source_note_path(from_game)), kTexture);
  EXPECT_GE(infos().size(), 2u);
  // The archive lookup ran first, so its message is at the front. The message names the depot path
  // and not the mod.
  EXPECT_EQ(infos().front(), kTexture + ": from the mod");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SkinLookupTest, TwoLookupsWithModSourcesAtOnceEachGetTheirOwnTexture) {
  // both mods hold a texture at the same depot path; the runs of the two workers overlap
  const std::string mesh_bytes = body_mesh_resource({{"skin", 0, true}}, {instance_with({{"Albedo", kTexture}})}, {});
  constexpr int kBodies = 2;
  std::string pngs[kBodies];
  fs::path archives[kBodies], meshes[kBodies];
  for (int i = 0; i < kBodies; ++i) {
    // Gives red 50 for the first mod and 200 for the second, both within the range of a byte.
    pngs[i] = png_of(static_cast<std::uint8_t>(50 + 150 * i));
    archives[i] = tree.root() / "mods" / fmt::format("skin_{}.archive", i);
    ASSERT_TRUE(testkit::write_rdar(archives[i], {testkit::rdar_file(kTexture, xbm_of(pngs[i]))}).has_value());
    meshes[i] = imported_mesh(fmt::format("body_{}", i), mesh_bytes);
  }
  testkit::WolvenKitRule slow;
  slow.sleep_ms = 150;
  real_rules({slow});

  // As the threads fill separate slots and the main thread reads them after join(), no lock is
  // needed. The lambda takes its own copy of i, and {} stands in for recorder(), which would have
  // both threads appending to statuses.
  std::optional<Red4Result<std::optional<fs::path>>> results[kBodies];
  std::thread workers[kBodies];
  for (int i = 0; i < kBodies; ++i)
    workers[i] = std::thread(
        [&, i] { results[i] = find_skin_texture(ctx, meshes[i], ModSource::archive(archives[i]), out_of(meshes[i]), {}); });
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kBodies; ++i) {
    ASSERT_TRUE(results[i]->has_value()) << results[i]->error().debug();
    // A mix-up would show here: with one shared work folder, both textures would land on the same
    // path and a body could get the other's picture.
    EXPECT_EQ(read_text(out_of(meshes[i])), pngs[i]) << i;
    EXPECT_EQ(read_text(skin_source_note_path(meshes[i])), fmt::format("{}\\{}", archives[i].string(), kTexture));
  }
  // The folder depends on the output path, which differs for each body, and this keeps textures
  // with equal depot paths apart.
  EXPECT_NE(texture_work_folder(ctx, out_of(meshes[0])), texture_work_folder(ctx, out_of(meshes[1])));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::skin_cases
