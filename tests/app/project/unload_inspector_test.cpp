// Every way the loaded body goes without another taking its place leaves the Inspector holding
// nothing of it: no pick, no centre, no selection in the agent's state snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/state_snapshot.h"
#include "app/bodies/imported_bodies.h"
#include "app/model/bodies/inspector.h"
#include "app/project/open.h"
#include "app/base/status_row.h"
#include "tests/app/project/project_fixture.h"

namespace tvl::app::project::unload_inspector_test {

namespace fs = std::filesystem;
using fixture::ProjectFixture;

// Each case gets a fresh fixture with a loaded body and an inspector filled in by hand, then runs
// its own way of unloading. The result is read from the agent's state snapshot, so clearing and
// reporting are checked together.
TEST(UnloadingABody, ClearsTheInspectorsPickCentreAndSelection) {
  struct Case {
    std::string name;
    std::function<void(ProjectFixture&)> unload;
  };
  const Case cases[] = {
      {"removing the loaded imported body (no game: no start body follows)",
       [](ProjectFixture& f) {
         // The loaded body has to be listed in the settings as an imported one before it can be
         // removed as such.
         f.app.settings.imported_bodies.push_back(
             settings::ImportedBody{.label = "Mine", .depot_path = fixture::kFemale, .root = f.folder, .source = {},
                                    .source_depot = {}, .skin = {}});
         const size_t indices[] = {2};
         show_outcome(f.app, bodies::remove_imported_bodies(f.app, indices));
       }},
      {"opening a project whose body fails to load",
       [](ProjectFixture& f) {
         const fs::path path = f.write_project(
             "p.corv", fmt::format("format_version = 4\n\n[body]\nlabel = \"Mine\"\ndepot_path = '{}'\nimported = '{}'\n"
                                   "\n[config]\nname = \"Shapes\"\npath = '{}'\n",
                                   fixture::kFemale, f.folder.string(), (f.temp / "configs" / "shapes.corvs").string()));
         // The project file stays readable and only the body's data goes, so opening gets past the
         // file and fails at the body.
         fs::remove_all(f.folder / "base");
         show_outcome(f.app, open_project_from(f.app, path));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture f;
    f.load_imported();
    f.app.body_list.inspector.pick = bodies::VertexRef{0, 1};
    f.app.body_list.inspector.center = bodies::InspectorCenter{0, {1.0f, 0.0f, 0.0f}};
    f.app.body_list.inspector.selection = {{0, 0}, {0, 2}};
    f.app.body_list.inspector.radius = 0.2f;
    // Shows that the snapshot does carry the inspector's values while a body is loaded. Without
    // this the null checks below would also pass on a snapshot that never fills them in.
    const Json before = agent::get_state_json(f.app)["inspector"];
    ASSERT_EQ(before["pick"], Json::array({0, 1}));
    ASSERT_EQ(before["selection"].size(), 2u);

    c.unload(f);
    // The case must really have left no body loaded; the status text tells why if it did not.
    EXPECT_FALSE(f.app.shaping.loaded) << f.app.tasks.status.text;
    const Json after = agent::get_state_json(f.app)["inspector"];
    EXPECT_TRUE(after["pick"].is_null()) << after.dump();
    EXPECT_TRUE(after["center"].is_null()) << after.dump();
    // An empty selection is reported as an empty array, while a missing pick or centre is null.
    EXPECT_EQ(after["selection"], Json::array()) << after.dump();
    // the tool's own settings outlive the body
    EXPECT_EQ(f.app.body_list.inspector.radius, 0.2f);
  }
}

}  // namespace tvl::app::project::unload_inspector_test
