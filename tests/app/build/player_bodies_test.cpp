// V's player body files agree with the body groups: every catalogue body, in any spelling, is
// in female V's or male V's row exactly when its body group is that V group.
#include "red4/build/player_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/bodies/groups.h"
#include "red4/shared_types.h"

namespace tvl::app::player_bodies_test {
namespace {

using bodies::BodyGroup;

// The V group of a body group; none for an NPC group.
std::optional<red4::VGroup> v_group_of(const BodyGroup& group) {
  switch (group.kind) {
    case BodyGroup::Kind::FemaleV: return red4::VGroup::Female;
    case BodyGroup::Kind::MaleV: return red4::VGroup::Male;
    case BodyGroup::Kind::Npc: break;
  }
  return std::nullopt;
}

// The path in upper case with forward slashes and a leading slash.
std::string respelled(std::string_view path) {
  std::string out = "/";
  for (char c : path) out.push_back(c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

TEST(PlayerBodyFiles, AgreeWithTheBodyGroupsOnEveryCataloguePath) {
  std::size_t v_bodies = 0;
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    for (const std::string& path : {std::string(body.depot_path), respelled(body.depot_path)}) {
      SCOPED_TRACE(path);
      const std::optional<red4::VGroup> group = v_group_of(bodies::body_group_of(path));
      EXPECT_EQ(red4::player_body_group(path), group);
    }
    if (red4::player_body_group(body.depot_path)) ++v_bodies;
  }
  EXPECT_EQ(v_bodies, 4u);
}

TEST(PlayerBodyFiles, EveryRowPathIsInItsOwnGroupAndTheCatalogue) {
  for (const red4::VGroup group : {red4::VGroup::Female, red4::VGroup::Male}) {
    for (const std::string_view path : red4::player_body_files(group)) {
      SCOPED_TRACE(path);
      EXPECT_EQ(red4::player_body_group(path), group);
      EXPECT_EQ(v_group_of(bodies::body_group_of(path)), group);
      EXPECT_TRUE(std::ranges::any_of(red4::GAME_BODIES,
                                      [&](const red4::GameBody& body) { return body.depot_path == path; }));
    }
  }
  // the plain body leads female V's row, then the big-breast and the small-breast body
  EXPECT_EQ(red4::PLAYER_BODY_FILES[0][0], red4::GAME_BODIES[0].depot_path);
  EXPECT_EQ(red4::PLAYER_BODY_FILES[0][1], red4::GAME_BODIES[1].depot_path);
  EXPECT_EQ(red4::PLAYER_BODY_FILES[0][2], red4::GAME_BODIES[2].depot_path);
  EXPECT_EQ(red4::PLAYER_BODY_FILES[1].size(), 1u);
  EXPECT_EQ(red4::player_body_group("base\\mod\\body.mesh"), std::nullopt);
  EXPECT_EQ(red4::player_body_group(""), std::nullopt);
}

}  // namespace
}  // namespace tvl::app::player_bodies_test
