// Test support of the project commands: an App over one imported female body (a triangle
// glTF in its folder), the female and an NPC game body, and one slider set "Shapes".
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/slider_sets.h"
#include "app/base/status_row.h"
#include "red4/game/depot_path.h"
#include "red4/morphtarget/paths.h"
#include "testkit/lib/glb_builder.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::project::fixture {

namespace fs = std::filesystem;

// Used twice in the body list, for the game body and for the imported one, and also as the depot
// path that the slider set's profile matches.
inline const std::string kFemale = fmt::format("{}.mesh", red4::FEMININE_BODY_STEM);
inline const std::string kNpc = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh";

// Builds a set with one region, the whole of submesh 0, and two sliders from -1 to 1 whose key at
// 1 moves that region by 0.01 along the third axis. `name` goes between double quotes unescaped,
// so it must hold no quote or backslash. The depot path stands in single quotes, where TOML takes
// its backslashes literally.
inline std::string shapes_set_text(std::string_view name) {
  std::string text = fmt::format("[config]\nname = \"{}\"\nformat_version = 2\n", name);
  text += fmt::format("\n[[profile]]\nname = \"female\"\ndepot_paths = ['{}']\n", kFemale);
  text += "\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n";
  for (const char* id : {"hips", "waist"}) {
    text += fmt::format("\n[[profile.slider]]\nid = \"{}\"\nlabel = \"{}\"\nmin = -1\nmax = 1\ndefault = 0\n", id, id);
    text += "\n[[profile.slider.key]]\nat = 1\n\n[[profile.slider.key.op]]\nkind = \"transform\"\n"
            "region = \"all\"\ntranslate = [0, 0, 0.01]\n";
  }
  return text;
}

// Settings are written to the temp folder.
// An imported body's glTF in `folder` at the body's depot path: one triangle.
inline void write_triangle_body(const fs::path& folder, std::string_view depot_path) {
  fs::path glb = red4::depot_to_local_path(folder, depot_path);
  glb.replace_extension("glb");
  // The depot path has several folders in it, and an output stream creates none of them.
  fs::create_directories(glb.parent_path());
  testkit::GlbBuildPrimitive triangle;
  triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  triangle.indices = {0, 1, 2};
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"body", {triangle}});
  const std::vector<std::uint8_t> bytes = testkit::build_glb(scene);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when the function returns.
  std::ofstream(glb, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Members are destroyed in reverse order: the App goes first, then the environment override, and
// the temp folder last. Keep `temp` declared first, since the App works on files inside it.
struct ProjectFixture {
  testkit::TempFolder temp;
  testkit::EnvOverride env;
  App app;
  fs::path folder;

  ProjectFixture() {
    env.set("TVL_SETTINGS", (temp / "settings.toml").c_str());
    fs::create_directories(temp / "configs");
    testing::write_text(temp / "configs" / "shapes.corvs", shapes_set_text("Shapes"));
    bodies::load_slider_sets_from(app, {temp / "configs"});
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
    folder = temp / "imported";
    write_triangle_body(folder, kFemale);
    // The order matters: `imported()` takes index 2. "Mine" has the same depot path as "Female V"
    // and differs from it by its label and folder.
    app.body_list.entries = {{"Female V", kFemale, std::nullopt}, {"Woman", kNpc, std::nullopt}, {"Mine", kFemale, folder}};
  }

  const BodyEntry& imported() const { return app.body_list.entries[2]; }
  // A failed ASSERT leaves only this function, so the calling test goes on unless it checks for a
  // fatal failure itself. The outcome is shown first so that the messages can print the status
  // text.
  void load_imported() {
    show_outcome(app, bodies::load_body(app, imported()));
    ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
    ASSERT_TRUE(app.shaping.morph) << app.tasks.status.text;
  }
  fs::path write_project(const std::string& name, const std::string& text) {
    testing::write_text(temp / name, text);
    return temp / name;
  }
};

}  // namespace tvl::app::project::fixture
