// The body group record: every body that ends up as the same thing in the game (female V's
// three sizes, male V, one NPC body file) shares one group, which owns one wardrobe and one
// physics setup and is ticked into builds as a unit or body by body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tvl::app::bodies {

// A body group: female V, male V, or the NPC group of one game body file.
struct BodyGroup {
  enum class Kind : uint8_t { FemaleV, MaleV, Npc };
  Kind kind = Kind::FemaleV;
  std::string path;  // Npc only: the body file's normalised depot path; empty otherwise

  static BodyGroup female_v() { return {Kind::FemaleV, {}}; }
  static BodyGroup male_v() { return {Kind::MaleV, {}}; }
  static BodyGroup npc(std::string normalized_path) { return {Kind::Npc, std::move(normalized_path)}; }
  bool is_v() const { return kind != Kind::Npc; }

  bool operator==(const BodyGroup&) const = default;
};

}  // namespace tvl::app::bodies

template <>
struct std::hash<tvl::app::bodies::BodyGroup> {
  size_t operator()(const tvl::app::bodies::BodyGroup& group) const noexcept {
    return std::hash<std::string>{}(group.path) * 3 + static_cast<size_t>(group.kind);
  }
};
