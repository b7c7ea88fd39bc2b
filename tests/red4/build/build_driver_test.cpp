// The build driver over the sample game and the WolvenKit stand-in, with jobs made as
// start_build makes them: a female V build's progress texts in stage order, the loaded body
// alone, the plain body carrying the breast sizes of a reshaped big-breast body (read back from
// the packed archive), one arms pair per arms set, the failures that leave a part out (physics,
// a group's listing), an empty listing, a physics-only build, and one mod garment refit by both
// V groups. A stored group's garments are listed as the application lists them for a build.
#include "red4/build/build_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/model/wardrobe/refit_choice.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "red4/bodies/arms_slider_data.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/shaping.h"
#include "red4/game/depot_path.h"
#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"
#include "red4/morphtarget/paths.h"
#include "red4/pipeline/mesh.h"
#include "red4/build/summary.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/log_capture.h"
#include "testkit/lib/rdar_writer.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_builder.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/warm_cache.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/red4/glb/validate_glb.h"

namespace tvl::red4::build_driver_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kPlainBody(red4::GAME_BODIES[0].depot_path);
const std::string kBigBreastBody(red4::GAME_BODIES[1].depot_path);
const std::string kMaleBody(red4::GAME_BODIES[3].depot_path);
constexpr std::string_view kBuildLog = "tavrel::app::build";

// The shared sample game (the expansion, no mods) and its slider sets.
const testkit::CachedGame& sample() {
  static const testkit::CachedGame game = testkit::cached_sample_game({});
  return game;
}

// The sample's fitting slider set, loaded once.
const config::SliderConfig& sample_set() {
  static const config::SliderConfig set = [] {
    auto loaded = config::load_slider_set(sample().slider_sets / testkit::kSampleSliderSetFile);
    if (!loaded) throw std::runtime_error("the sample slider set does not load");
    return std::move(*loaded);
  }();
  return set;
}

// A game body of the sample set with stored values.
red4::BuildBody game_body(const std::string& depot_path, morph::SliderValues values) {
  const auto profile = config::find_profile_for_depot_path(sample_set(), depot_path);
  EXPECT_TRUE(profile.has_value()) << depot_path;
  std::string label;
  for (const red4::GameBody& body : red4::GAME_BODIES)
    if (body.depot_path == depot_path) label = std::string(body.label);
  return red4::BuildBody{label, depot_path, std::nullopt, sample_set(), std::move(values), profile.value_or(0)};
}

// Positions of each submesh of a glTF.
red4::MorphedPositions positions_of(const red4::GlbMesh& mesh) {
  red4::MorphedPositions positions;
  for (red4::Submesh& submesh : red4::glb_submeshes(mesh)) positions.push_back(std::move(submesh.positions));
  return positions;
}

// The files of a packed archive by normalised depot path.
std::map<std::string, std::string> archive_files(const fs::path& archive) {
  auto contents = testkit::read_rdar(archive);
  EXPECT_TRUE(contents.has_value()) << (contents ? "" : contents.error());
  std::map<std::string, std::string> files;
  if (contents)
    for (testkit::RdarFile& file : contents->files) files.emplace(file.depot_path, std::move(file.data));
  return files;
}

// The positions of a packed .mesh resource.
red4::MorphedPositions mesh_positions(const std::string& bytes) {
  auto document = testkit::parse_resource(bytes);
  EXPECT_TRUE(document.has_value());
  if (!document) return {};
  auto glb = testkit::mesh_glb(*document);
  EXPECT_TRUE(glb.has_value());
  if (!glb) return {};
  auto mesh = red4::read_glb_mesh(*glb);
  EXPECT_TRUE(mesh.has_value());
  return mesh ? positions_of(*mesh) : red4::MorphedPositions{};
}

// The targets of a packed .morphtarget resource by name.
std::map<std::string, testkit::MorphTargetSpec> morph_targets(const std::string& bytes) {
  const auto document = testkit::parse_resource(bytes);
  EXPECT_TRUE(document.has_value()) << document.error();
  if (!document) return {};
  auto targets = testkit::morphtarget_targets_by_name(*document);
  EXPECT_TRUE(targets.has_value()) << targets.error();
  return targets.value_or(std::map<std::string, testkit::MorphTargetSpec>{});
}

// The largest distance between two position lists of one topology.
float largest_move(const red4::MorphedPositions& a, const red4::MorphedPositions& b) {
  float move = 0.0f;
  for (std::size_t s = 0; s < a.size() && s < b.size(); ++s)
    for (std::size_t v = 0; v < a[s].size() && v < b[s].size(); ++v) move = std::max(move, glm::length(a[s][v] - b[s][v]));
  return move;
}

// The bytes of an accessor's elements, element after element (its stride's gaps left out).
std::string accessor_bytes(const red4::GlbMesh& mesh, std::uint64_t accessor) {
  const red4::AccessorTables tables = red4::accessor_tables(mesh.json, mesh.bin.size());
  const Json& object = mesh.json["accessors"][accessor];
  const std::string type = object["type"].get<std::string>();
  const std::uint32_t components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
  auto view = red4::resolve_accessor(tables, accessor, components);
  EXPECT_TRUE(view.has_value()) << "accessor " << accessor;
  if (!view) return {};
  const std::size_t element = red4::component_size(view->component_type).value_or(0) * components;
  std::string bytes;
  for (std::uint64_t e = 0; e < view->count; ++e) {
    const auto* at = mesh.bin.data() + view->offset + e * view->stride;
    bytes.append(reinterpret_cast<const char*>(at), element);
  }
  return bytes;
}

// What a write-back leaves as it is, primitive by primitive: per attribute other than the
// geometry (POSITION, NORMAL) and per morph target, its accessor object and its elements' bytes;
// then each primitive's material and the document's materials.
std::vector<std::string> kept_by_write_back(const red4::GlbMesh& mesh) {
  std::vector<std::string> kept;
  for (const Json& gltf_mesh : mesh.json["meshes"])
    for (const Json& primitive : gltf_mesh["primitives"]) {
      for (const auto& [key, accessor] : primitive["attributes"].items()) {
        if (key == "POSITION" || key == "NORMAL") continue;
        kept.push_back(key + " " + mesh.json["accessors"][accessor.get<std::size_t>()].dump() + " " +
                       std::to_string(std::hash<std::string>{}(accessor_bytes(mesh, accessor.get<std::uint64_t>()))));
      }
      for (const Json& target : primitive.value("targets", Json::array()))
        for (const auto& [key, accessor] : target.items())
          kept.push_back("target " + key + " " +
                         std::to_string(std::hash<std::string>{}(accessor_bytes(mesh, accessor.get<std::uint64_t>()))));
      kept.push_back("material " + primitive.value("material", Json()).dump());
    }
  kept.push_back("materials " + mesh.json.value("materials", Json()).dump());
  return kept;
}

// Every .glb file below `folder`.
std::vector<std::string> glb_files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".glb") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Sample garments of the game by kind marker ("pwa", "pma").
std::string tank_top(std::string_view marker) {
  return fmt::format("base\\characters\\garment\\player_equipment\\torso\\t1_001_tank__basic\\t1_001_{}_tank__basic.mesh",
                     marker);
}
const std::string kFlaredSkirt =
    "base\\characters\\garment\\citizen_casual\\legs\\l1_020_skirt__flared\\l1_020_pwa_skirt__flared.mesh";
// A mod garment whose file name has no body-kind marker.
const std::string kUnmarkedGarment = "base\\characters\\garment\\driver_test\\t1_900_scarf\\t1_900_scarf.mesh";

// Stand-ins in an expected list for the two texts of a cache miss: a game mesh, or a garment scan.
constexpr std::string_view kMeshMiss = "<mesh miss>";
constexpr std::string_view kGarmentsMiss = "<garments miss>";

// The texts in order, each miss stand-in replaced by its two texts.
std::vector<std::string> expand_misses(std::initializer_list<std::string_view> texts) {
  const std::string first_run = " This may take a while on the first run.";
  std::vector<std::string> expanded;
  for (std::string_view text : texts) {
    if (text == kMeshMiss) {
      expanded.push_back("Extracting mesh from game archives (WolvenKit unbundle)..." + first_run);
      expanded.push_back("Exporting mesh to glTF (WolvenKit export)..." + first_run);
    } else if (text == kGarmentsMiss) {
      expanded.push_back("Extracting garments from game archives (WolvenKit unbundle)..." + first_run);
      expanded.push_back("Exporting garments to glTF (WolvenKit export)..." + first_run);
    } else {
      expanded.emplace_back(text);
    }
  }
  return expanded;
}

class BuildDriverTest : public ::testing::Test {
 protected:
  BuildDriverTest() : cli(std::make_shared<red4::WolvenKitCli>(standin.exe(), standin.material_depot())), game{sample().game, true} {
    cli->time_limit = std::chrono::seconds(300);
  }

  // The driver's cache folder.
  fs::path cache() const { return scratch.root() / "cache"; }

  // The cache made warm, as after an earlier build of the shared game: what the game gives is
  // extracted already. A test that checks the first run's texts keeps its cache cold.
  void warm() const { testkit::warm_sample_cache(cache()); }

  // A context over the job's game, the driver's cache and the stand-in, for what the test
  // prepares as start_build would.
  red4::PipelineContext ctx() const { return {cache(), *cli, game}; }

  // A job that exports to out/driver.archive with nothing in it yet.
  BuildJob job() {
    BuildJob job;
    job.game = game;
    job.mod_name = "Driver Test";
    job.slider_set_source = "configs";
    job.destination.where = red4::ArchiveTarget::Export{scratch.root() / "out" / "driver.archive"};
    job.exporting = true;
    job.wolvenkit = cli;
    return job;
  }

  // The loaded body: shaped here as the App holds it, its mesh record, positions, arms and
  // nipple amounts; ticked and reshaped.
  void load(BuildJob& job, const red4::BuildBody& body) {
    auto prepared = red4::prepare_body_entry(body, ctx(), [](std::string_view) {});
    ASSERT_TRUE(prepared.has_value()) << prepared.error().chain_text();
    job.loaded = std::move(prepared->mesh);
    job.loaded_positions = std::move(prepared->positions);
    if (prepared->arms) job.loaded_shape = std::move(*prepared->arms);
    job.loaded_depot_path = body.depot_path;
    job.nipples = red4::nipple_effect_values(body.slider_set.profile[body.profile], body.values);
    job.loaded_included = true;
    job.reshaped_count += 1;
    if (!job.variants) job.variants = red4::body_variants_of(body.depot_path);
    job.loaded_is_variant = job.variants && red4::body_variants_contain(*job.variants, red4::normalize_depot_path(body.depot_path));
  }

  // Another reshaped body, as start_build copies it.
  static void add(BuildJob& job, red4::BuildBody body) {
    if (!job.variants && !body.import_folder) job.variants = red4::body_variants_of(body.depot_path);
    job.bodies.push_back(std::move(body));
    job.reshaped_count += 1;
  }

  // A V group refitting its stored selection onto a game body at `values`.
  static void refit(BuildJob& job, red4::VGroup group, std::optional<std::vector<std::string>> selection,
                    const std::string& fit_body, morph::SliderValues values = {}) {
    WardrobeRequest request;
    request.garments.source = GarmentSource::Stored{std::move(selection), true};
    request.target = std::make_unique<red4::FitBody>(red4::FitBody{red4::FitBody::Stored{game_body(fit_body, std::move(values))}});
    job.wardrobe.emplace_back(group, WardrobePlan{WardrobePlan::Refit{std::move(request)}});
  }

  // A private copy of the sample game in scratch/game: player_wa_tpp.ent without its breasts
  // component (the jiggle build refuses it) when `breastless`, and a mod archive holding a
  // garment without a body-kind marker when `unmarked_mod`.
  void private_game(bool breastless, bool unmarked_mod) {
    const fs::path copy = scratch.root() / "game";
    const fs::path gamedata(testkit::kSampleGamedataArchive);
    std::vector<fs::path> changed;
    if (breastless) changed.push_back(gamedata);
    testkit::private_game_copy(sample().game, copy, changed);
    testkit::SampleGameOptions options;
    options.breasts_chunk = false;
    testkit::SampleGame made;
    testkit::SampleGameBuilder builder(options, made);
    if (breastless) {
      ASSERT_TRUE(testkit::add_sample_player_entities(builder).has_value());
      const testkit::SampleFile* entity = made.find(fmt::format("{}player_wa_tpp.ent", testkit::kSamplePlayerFolder));
      ASSERT_NE(entity, nullptr);
      auto contents = testkit::read_rdar(copy / gamedata);
      ASSERT_TRUE(contents.has_value()) << contents.error();
      for (testkit::RdarFile& file : contents->files)
        if (file.depot_path == entity->depot_path) file.data = entity->bytes;
      ASSERT_TRUE(testkit::write_rdar(copy / gamedata, contents->files).has_value());
      made.archives.clear();
    }
    if (unmarked_mod) {
      const testkit::SampleWearer wearer = testkit::sample_wearer(builder, true);
      const testkit::SampleGarment scarf{kUnmarkedGarment, testkit::sample_top(wearer, 1.1f, 0.006f, 1),
                                         wearer.body.skeleton};
      ASSERT_TRUE(testkit::add_garment_files(builder, "archive/pc/mod/driver_test_scarf.archive", scarf).has_value());
      ASSERT_TRUE(testkit::write_sample_game(copy, made).has_value());
    }
    game = red4::GameInstall{copy, true};
  }

  // Positions of each submesh of a game mesh, through the cache.
  red4::MorphedPositions game_positions(const std::string& depot_path) const {
    auto exported = red4::export_mesh_cached(ctx(), depot_path, [](std::string_view) {});
    EXPECT_TRUE(exported.has_value()) << depot_path;
    if (!exported) return {};
    auto mesh = red4::load_exported_mesh(*exported);
    EXPECT_TRUE(mesh.has_value()) << depot_path;
    return mesh ? positions_of(*mesh) : red4::MorphedPositions{};
  }

  // Runs the driver on this thread, each game body under its depot path as its include key and a
  // stored group's garments listed as the application lists them (no imported garment mods); the
  // texts it sent are in `statuses` afterwards.
  red4::BuildResult<red4::BuildSummary> run(BuildJob job) {
    std::vector<std::string> body_keys;
    for (const red4::BuildBody& body : job.bodies) body_keys.push_back(body.depot_path);
    const red4::GarmentLister list_garments = [](const red4::PipelineContext& ctx, red4::VGroup group,
                                                 const red4::GarmentSource::Stored& stored,
                                                 const red4::StatusFn& status) {
      return app::wardrobe::list_garments_for_build(ctx, group == red4::VGroup::Female, stored.phantom_liberty,
                                                    stored.selection, {}, status);
    };
    const red4::StatusFn status = [this](std::string_view text) { statuses.emplace_back(text); };
    return run_build_job(std::move(job), body_keys, cache(), status, list_garments);
  }

  // The texts sent that start with `start`.
  std::vector<std::string> statuses_starting(std::string_view start) const {
    std::vector<std::string> found;
    for (const std::string& text : statuses)
      if (text.starts_with(start)) found.push_back(text);
    return found;
  }

  // Warnings of the build's log target.
  std::vector<std::string> build_warnings() const {
    std::vector<std::string> found;
    for (const testkit::LogLine& line : log.lines())
      if (line.level == log::Level::Warn && line.target == kBuildLog) found.push_back(line.message);
    return found;
  }

  testkit::LogCapture log{"debug"};
  testkit::GameTree scratch{false};

  // Every stand-in run of `command` with an argument holding `args_contain` fails with `message`.
  void fail_runs(std::string command, std::string args_contain, std::string message) {
    testkit::WolvenKitRule rule;
    rule.command = std::move(command);
    rule.exit_code = 1;
    rule.message = std::move(message);
    rule.args_contain = std::move(args_contain);
    testkit::WolvenKitControl control;
    control.rules.push_back(std::move(rule));
    standin.control(control);
  }

  testkit::WolvenKitStandin standin;
  std::shared_ptr<red4::WolvenKitCli> cli;
  red4::GameInstall game;
  std::vector<std::string> statuses;
};

TEST_F(BuildDriverTest, OnlyTheLoadedBodyTickedIsTheFirstMeshAndNeedsNoMorphing) {
  warm();
  BuildJob plain = job();
  load(plain, game_body(kPlainBody, {{std::string(testkit::kSampleChestSlider), 0.6f}}));
  const red4::MorphedPositions loaded = plain.loaded_positions;
  // an empty listing: no refit, no cloth, no note
  refit(plain, red4::VGroup::Female, std::vector<std::string>{}, kPlainBody);
  plain.cloth.emplace(true, 1.0f);

  auto built = run(std::move(plain));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  EXPECT_TRUE(statuses_starting("Morphing ").empty()) << fmt::format("{}", fmt::join(statuses, "\n"));
  EXPECT_TRUE(statuses_starting("Refitting").empty());
  EXPECT_TRUE(statuses_starting("Laying out cloth").empty());
  EXPECT_THAT(statuses_starting("Listing "), ElementsAre("Listing female V's garments..."));
  EXPECT_EQ(built->bodies, 1u);
  EXPECT_EQ(built->cloth_garments, 0u);
  EXPECT_EQ(built->wardrobe_not_refit, std::nullopt);
  EXPECT_TRUE(built->exported);

  // the loaded body is the plain body carrying the breast sizes: one mesh of that path
  const auto files = archive_files(built->target);
  ASSERT_TRUE(files.contains(kPlainBody));
  EXPECT_LT(largest_move(mesh_positions(files.at(kPlainBody)), loaded), 1e-3f);
  ASSERT_TRUE(files.contains(std::string(testkit::kSampleFemaleMorphtarget)));
  const auto targets = morph_targets(files.at(std::string(testkit::kSampleFemaleMorphtarget)));
  EXPECT_NE(testkit::target_ending(targets, "breast_small"), nullptr);
  EXPECT_NE(testkit::target_ending(targets, "breast_big"), nullptr);
}

TEST_F(BuildDriverTest, AFemaleVBuildSendsItsProgressInStageOrderAndKeepsTheFirstBodysArms) {
  BuildJob female = job();
  load(female, game_body(kPlainBody, {{std::string(testkit::kSampleChestSlider), 0.6f},
                                      {std::string(testkit::kSampleArmsSlider), 1.0f}}));
  const red4::BuildBody big = game_body(kBigBreastBody, {{std::string(testkit::kSampleChestSlider), 0.3f},
                                                        {std::string(testkit::kSampleArmsSlider), 0.4f}});
  add(female, big);
  refit(female, red4::VGroup::Female, std::vector<std::string>{tank_top("pwa"), kFlaredSkirt}, kPlainBody);
  refit(female, red4::VGroup::Male, std::vector<std::string>{tank_top("pma")}, kMaleBody);
  female.cloth.emplace(true, 1.0f);
  female.physics.push_back({red4::VGroup::Female, 1.0f, 1.0f});
  ASSERT_TRUE(female.loaded_shape.has_value());
  const std::shared_ptr<const red4::ShapedArms> loaded_arms = female.loaded_shape->second;
  const red4::MorphedPositions first_arms =
      red4::join_arm_positions(*loaded_arms, female.loaded_shape->first.positions).second;

  auto built = run(std::move(female));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  // the loaded plain body and its arms are in the cache already (the App loaded it)
  EXPECT_EQ(statuses, expand_misses({
                          // each body, then the game's small breasts for the plain body's targets
                          "Morphing Player body (feminine, big breasts)...", kMeshMiss, kMeshMiss,
                          // the body-following meshes
                          "Shaping the arms...", kMeshMiss, kMeshMiss, kMeshMiss, kMeshMiss,
                          "Finding the skin texture...", "Exporting the skin texture...",
                          "Shaping the first-person arms and body...",
                          "Shaping l0_000_pwa_base__cs_flat.mesh...", kMeshMiss,
                          "Shaping t0_000_pwa_base__full_seamfix.mesh...", kMeshMiss,
                          "Shaping i0_000_pwa_base_full_censored.mesh...", kMeshMiss,
                          "Shaping t0_000_pwa_doll__cyberware.mesh...", kMeshMiss,
                          "Shaping genitals\\i0_000_pwa_base__nipple.mesh...", kMeshMiss,
                          "Shaping t0_000_pwa_doll__cyberware_breast_big.mesh...", kMeshMiss,
                          "Shaping genitals\\i0_000_pwa_base__nipple_breast_big.mesh...", kMeshMiss,
                          "Shaping t0_000_pwa_doll__cyberware_breast_small.mesh...", kMeshMiss,
                          "Shaping genitals\\i0_000_pwa_base__nipple_breast_small.mesh...", kMeshMiss,
                          "Finding arm cyberware...", kGarmentsMiss, "Refitting 3 cyberware meshes...",
                          // the physics
                          "Building the physics...",
                          // female V: listing, refit, cloth
                          "Listing female V's garments...", kGarmentsMiss, kGarmentsMiss,
                          "Morphing Player body (feminine)...", "Refitting 2 garments...", "Refitting garments 2/2...",
                          "Extracting the garment entities (WolvenKit unbundle)... This may take a while on the first run.",
                          "Reading 21 garment entities (WolvenKit convert)...", "Laying out cloth for 2 garments...",
                          "Building the cloth physics...", "Writing 3 cloth files (WolvenKit convert)...",
                          // male V: listing, refit
                          "Listing male V's garments...", kGarmentsMiss, kGarmentsMiss,
                          "Morphing Player body (masculine)...", kMeshMiss, kMeshMiss, kMeshMiss, kMeshMiss,
                          "Refitting 1 garments...", "Refitting garments 1/1...",
                          // the mod
                          fmt::format("Importing {} morphed mesh(es) (WolvenKit import)...", 20 - built->unchanged.size()),
                          "Checking 1 meshes with cloth bones (WolvenKit convert)...",
                          "Updating the body morphtarget (WolvenKit convert)...",
                          "Updating the body morphtarget (WolvenKit convert)...", "Packing archive (WolvenKit pack)...",
                          "Saving the archive...",
                      }))
      << fmt::format("{}", fmt::join(statuses, "\n"));
  EXPECT_EQ(built->bodies, 2u);
  EXPECT_GT(built->cloth_garments, 0u);
  // what nothing changed is judged by its content and never imported: no body this build reshaped
  for (const std::string& note : built->unchanged) {
    EXPECT_THAT(note, ::testing::EndsWith("; left out"));
    EXPECT_THAT(note, ::testing::Not(StartsWith(kPlainBody)));
    EXPECT_THAT(note, ::testing::Not(StartsWith(kBigBreastBody)));
  }
  EXPECT_LE(built->unchanged.size(), 3u) << fmt::format("{}", fmt::join(built->unchanged, "\n"));

  // the plain and the big-breast body share one arms set: the loaded (first) body's arms are built
  auto big_prepared = red4::prepare_body_entry(big, ctx(), [](std::string_view) {});
  ASSERT_TRUE(big_prepared.has_value());
  ASSERT_TRUE(big_prepared->arms.has_value());
  const red4::MorphedPositions second_arms =
      red4::join_arm_positions(*big_prepared->arms->second, big_prepared->arms->first.positions).second;
  const auto files = archive_files(built->target);
  const std::string full_arms = red4::normalize_depot_path(loaded_arms->arms.set.full);
  ASSERT_TRUE(files.contains(full_arms));
  const red4::MorphedPositions packed_arms = mesh_positions(files.at(full_arms));
  EXPECT_LT(largest_move(packed_arms, first_arms), 1e-3f);
  EXPECT_GT(largest_move(packed_arms, second_arms), 5e-3f);
  EXPECT_TRUE(files.contains(tank_top("pwa")));
  EXPECT_TRUE(files.contains(tank_top("pma")));
}

TEST_F(BuildDriverTest, OnlyTheBigBreastBodyReshapedIsCarriedByThePlainBodyAndAFailedPhysicsIsLeftOut) {
  ASSERT_NO_FATAL_FAILURE(private_game(true, false));
  BuildJob big = job();
  const red4::BuildBody big_body = game_body(kBigBreastBody, {{std::string(testkit::kSampleChestSlider), 0.8f}});
  add(big, big_body);
  big.physics.push_back({red4::VGroup::Female, 1.0f, 1.0f});
  // one companion of the big-breast body cannot be exported: the body-following stage leaves it out
  fail_runs("export", "t0_000_pwa_doll__cyberware_breast_big", "the doll is broken");

  auto built = run(std::move(big));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  EXPECT_EQ(statuses.front(), "Morphing Player body (feminine, big breasts)...");
  EXPECT_EQ(built->bodies, 1u);

  // the physics is left out after what the body-following stage left out
  ASSERT_EQ(built->left_out.size(), 2u) << fmt::format("{}", fmt::join(built->left_out, "\n"));
  EXPECT_THAT(built->left_out[0], StartsWith("t0_000_pwa_doll__cyberware_breast_big.mesh: "));
  EXPECT_THAT(built->left_out[0], HasSubstr("the doll is broken"));
  EXPECT_THAT(built->left_out[1], StartsWith("physics: "));
  EXPECT_THAT(built->left_out[1], HasSubstr("player_wa_tpp.ent has no breasts component"));
  EXPECT_THAT(build_warnings(), ::testing::Contains(built->left_out[1]));
  EXPECT_EQ(built->physics, std::nullopt);

  // the plain body only carries the targets: its unchanged mesh is not packed, its morphtarget
  // holds the game's small breasts and the shaped big breasts
  const auto files = archive_files(built->target);
  EXPECT_TRUE(files.contains(kBigBreastBody));
  EXPECT_FALSE(files.contains(kPlainBody));
  ASSERT_TRUE(files.contains(std::string(testkit::kSampleFemaleMorphtarget)));
  const auto targets = morph_targets(files.at(std::string(testkit::kSampleFemaleMorphtarget)));
  const testkit::MorphTargetSpec* small = testkit::target_ending(targets, "breast_small");
  const testkit::MorphTargetSpec* big_target = testkit::target_ending(targets, "breast_big");
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big_target, nullptr);
  const red4::MorphedPositions plain = game_positions(kPlainBody);
  const red4::MorphedPositions game_big = game_positions(kBigBreastBody);
  auto shaped = red4::prepare_body_entry(big_body, ctx(), [](std::string_view) {});
  ASSERT_TRUE(shaped.has_value());
  EXPECT_GT(largest_move(shaped->positions, game_big), 5e-3f) << "the shaped breasts differ from the game's";
  EXPECT_LT(testkit::largest_target_miss(*small, plain, game_positions(std::string(red4::GAME_BODIES[2].depot_path))), 1e-3f);
  EXPECT_LT(testkit::largest_target_miss(*big_target, plain, shaped->positions), 1e-3f);

  // the plain nipple overlay too: unchanged and not packed, its morphtarget's big breasts the
  // reshaped big-breast overlay
  const std::string overlay_folder = "base\\characters\\common\\player_base_bodies\\player_female_average\\genitals\\";
  const std::string plain_overlay = overlay_folder + "i0_000_pwa_base__nipple.mesh";
  const std::string big_overlay = overlay_folder + "i0_000_pwa_base__nipple_breast_big.mesh";
  EXPECT_FALSE(files.contains(plain_overlay));
  ASSERT_TRUE(files.contains(big_overlay));
  ASSERT_TRUE(files.contains(std::string(testkit::kSampleNippleMorphtarget)));
  const auto overlay_targets = morph_targets(files.at(std::string(testkit::kSampleNippleMorphtarget)));
  const testkit::MorphTargetSpec* overlay_big = testkit::target_ending(overlay_targets, "breast_big");
  ASSERT_NE(overlay_big, nullptr);
  const red4::MorphedPositions reshaped_overlay = mesh_positions(files.at(big_overlay));
  EXPECT_GT(largest_move(reshaped_overlay, game_positions(big_overlay)), 1e-3f) << "the overlay was reshaped";
  EXPECT_LT(testkit::largest_target_miss(*overlay_big, game_positions(plain_overlay), reshaped_overlay), 1e-3f);
}

TEST_F(BuildDriverTest, PhysicsWithNoBodyReshapedBuildsAndAFailedListingLeavesOnlyThatGroupOut) {
  warm();
  BuildJob physics = job();
  physics.physics.push_back({red4::VGroup::Female, 1.0f, 1.0f});
  physics.physics.push_back({red4::VGroup::Male, 1.0f, 1.0f});
  refit(physics, red4::VGroup::Female, std::vector<std::string>{tank_top("pwa")}, kPlainBody);
  refit(physics, red4::VGroup::Male, std::vector<std::string>{tank_top("pma")}, kMaleBody);
  // every scan of masculine garments fails
  fail_runs("unbundle", "pma", "no masculine garments today");

  auto built = run(std::move(physics));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  EXPECT_EQ(built->bodies, 0u);
  EXPECT_THAT(red4::describe_build_summary(*built).text, HasSubstr("(physics only, no body reshaped, "));
  ASSERT_TRUE(built->wardrobe_not_refit.has_value());
  EXPECT_THAT(*built->wardrobe_not_refit, StartsWith("male V: listing garments failed: "));
  EXPECT_THAT(*built->wardrobe_not_refit, HasSubstr("no masculine garments today"));
  const std::vector<std::string> warnings = build_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ("male V: listing garments failed: " + warnings[0].substr(std::string_view("male V's garments: ").size()),
            *built->wardrobe_not_refit);
  EXPECT_THAT(warnings[0], StartsWith("male V's garments: "));
  EXPECT_TRUE(built->left_out.empty());
  EXPECT_THAT(statuses_starting("Listing "), ElementsAre("Listing female V's garments...", "Listing male V's garments..."));

  const auto files = archive_files(built->target);
  EXPECT_TRUE(files.contains(tank_top("pwa"))) << "female V is still refit";
  EXPECT_FALSE(files.contains(tank_top("pma")));
  EXPECT_TRUE(files.contains(fmt::format("{}player_wa_tpp.ent", testkit::kSamplePlayerFolder)));
}

TEST_F(BuildDriverTest, ShapedMeshesKeepWhatTheWriteBackLeavesByteForByteAndEveryGlbIsValid) {
  warm();  // the glTFs the stand-in exported for the warm cache's build are validated below with this build's
  // female V's body and her detailed garments, each moved by one of the sliders
  const morph::SliderValues values = {{std::string(testkit::kSampleChestSlider), 0.6f},
                                      {std::string(testkit::kSampleHipsSlider), 0.5f},
                                      {std::string(testkit::kSampleLowerLegsSlider), 0.5f}};
  BuildJob female = job();
  load(female, game_body(kPlainBody, values));
  std::vector<std::string> garments(std::begin(testkit::kSampleDetailedGarments), std::end(testkit::kSampleDetailedGarments));
  refit(female, red4::VGroup::Female, garments, kPlainBody, values);

  auto built = run(std::move(female));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  const auto files = archive_files(built->target);
  std::vector<std::string> detailed = garments;
  detailed.push_back(kPlainBody);
  for (const std::string& depot_path : detailed) {
    SCOPED_TRACE(depot_path);
    ASSERT_TRUE(files.contains(depot_path)) << "the build changed it";
    auto exported = red4::export_mesh_cached(ctx(), depot_path, [](std::string_view) {});
    ASSERT_TRUE(exported.has_value());
    auto game_mesh = red4::load_exported_mesh(*exported);
    ASSERT_TRUE(game_mesh.has_value());
    auto document = testkit::parse_resource(files.at(depot_path));
    ASSERT_TRUE(document.has_value());
    auto glb = testkit::mesh_glb(*document);
    ASSERT_TRUE(glb.has_value());
    auto packed = red4::read_glb_mesh(*glb);
    ASSERT_TRUE(packed.has_value()) << packed.error().display();

    // tangents, colours, both joint and weight sets, texture coordinates, the morph target and
    // the materials are the game's bytes; the shape is not
    const std::vector<std::string> kept = kept_by_write_back(*game_mesh);
    EXPECT_EQ(kept_by_write_back(*packed), kept);
    for (const char* attribute : {"TANGENT ", "COLOR_0 ", "JOINTS_1 ", "WEIGHTS_1 ", "target POSITION "})
      EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.starts_with(attribute); }))
          << attribute;
    EXPECT_GT(largest_move(positions_of(*packed), positions_of(*game_mesh)), 1e-3f);
  }

  // every glTF the build and the stand-in wrote on the way passes the validator
  const std::vector<std::string> glbs = glb_files_below(cache());
  EXPECT_GT(glbs.size(), detailed.size());
  const auto [valid, report] = glb_validator::validate_glb(glbs);
  EXPECT_TRUE(valid) << report;
}

TEST_F(BuildDriverTest, AGarmentBothVGroupsRefitIsKeptOnceAsTheFirstGroupsWithANote) {
  ASSERT_NO_FATAL_FAILURE(private_game(false, true));
  BuildJob both = job();
  refit(both, red4::VGroup::Female, std::vector<std::string>{kUnmarkedGarment}, kPlainBody);
  refit(both, red4::VGroup::Male, std::vector<std::string>{kUnmarkedGarment}, kMaleBody);

  auto built = run(std::move(both));
  ASSERT_TRUE(built.has_value()) << built.error().chain_text();
  const std::string note = fmt::format("{}: female V and male V both refit this file; male V's refit is left out",
                                       kUnmarkedGarment);
  EXPECT_THAT(built->left_out, ElementsAre(note));
  EXPECT_THAT(build_warnings(), ElementsAre(note));
  EXPECT_THAT(statuses_starting("Refitting 1 garments..."), ::testing::SizeIs(2)) << "both groups refit it";

  const auto files = archive_files(built->target);
  ASSERT_TRUE(files.contains(kUnmarkedGarment));
  auto female_refit = red4::read_glb_mesh_file(
      fs::path(red4::depot_to_local_path(ctx().cache / "refit" / "wardrobe" / "feminine", kUnmarkedGarment)).replace_extension("glb"));
  auto male_refit = red4::read_glb_mesh_file(
      fs::path(red4::depot_to_local_path(ctx().cache / "refit" / "wardrobe" / "masculine", kUnmarkedGarment)).replace_extension("glb"));
  ASSERT_TRUE(female_refit.has_value());
  ASSERT_TRUE(male_refit.has_value());
  const red4::MorphedPositions packed = mesh_positions(files.at(kUnmarkedGarment));
  EXPECT_LT(largest_move(packed, positions_of(*female_refit)), 1e-3f);
  EXPECT_GT(largest_move(packed, positions_of(*male_refit)), 1e-2f);
}

}  // namespace tvl::red4::build_driver_test
