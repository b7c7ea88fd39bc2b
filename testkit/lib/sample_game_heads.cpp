// The sample game's two plain player base heads, in an archive of their own so that a test can
// leave them out by deleting one file. Each head is a closed skull on a short neck that ends in
// an open neck ring a little wider than the un-jittered player body's neck opening, at the
// same height; its skin joints carry the body skeleton's names (and a jaw of its own).
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/preview/head.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

// Rows from the neck ring to the last ring below the crown, and columns around, at the first
// level of detail; the second takes every second row and column.
constexpr std::uint32_t kHeadRows = 24;
constexpr std::uint32_t kHeadColumns = 48;
// The first level of detail is split into a face and a scalp primitive at this row.
constexpr std::uint32_t kScalpRow = 12;
// The head's neck ring against the body's neck opening: this much wider.
constexpr float kNeckRingWidening = 1.06f;
// The skull: an ellipsoid of these radii (times the figure's height; side, depth, height) whose
// centre lies this far above the neck ring, its rings from this latitude up (degrees).
constexpr glm::vec3 kSkullRadii{0.078f, 0.095f, 0.115f};
constexpr float kSkullAboveNeck = 0.11f;
constexpr float kFirstLatitude = -55.0f;
constexpr float kLatitudeSpan = 143.0f;

// The head's surface, from the body's neck opening.
struct HeadSurface {
  glm::vec3 ring_center{0.0f};
  glm::vec3 skull_center{0.0f};
  glm::vec3 radii{0.0f};
  std::vector<glm::vec3> ring;  // the widened neck ring, kHeadColumns points

  explicit HeadSurface(const HumanoidShape& shape) {
    const HumanoidSurface surface(shape);
    const float z = surface.neck_z();
    for (std::uint32_t j = 0; j < kHeadColumns; ++j) {
      const float theta = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / kHeadColumns;
      ring.push_back(surface.torso_point(z, theta));
    }
    for (const glm::vec3& p : ring) ring_center += p;
    ring_center /= static_cast<float>(ring.size());
    for (glm::vec3& p : ring) p = ring_center + (p - ring_center) * glm::vec3(kNeckRingWidening, kNeckRingWidening, 1.0f);
    // the face looks the way the torso's front (theta = pi) does
    const glm::vec3 front = glm::normalize(ring[kHeadColumns / 2] - ring_center);
    skull_center = ring_center + glm::vec3(front.x, front.y, 0.0f) * (0.01f * shape.height) +
                   glm::vec3(0.0f, 0.0f, kSkullAboveNeck * shape.height);
    radii = kSkullRadii * shape.height;
  }

  // Row 0 is the neck ring; the others lie on the skull.
  glm::vec3 point(std::uint32_t row, std::uint32_t column) const {
    const glm::vec3& at_ring = ring[column % kHeadColumns];
    if (row == 0) return at_ring;
    glm::vec3 direction = at_ring - ring_center;
    direction.z = 0.0f;
    direction = glm::normalize(direction);
    const float latitude =
        (kFirstLatitude + kLatitudeSpan * static_cast<float>(row) / kHeadRows) * std::numbers::pi_v<float> / 180.0f;
    return skull_center + glm::vec3(radii.x * std::cos(latitude) * direction.x, radii.y * std::cos(latitude) * direction.y,
                                    radii.z * std::sin(latitude));
  }
  glm::vec3 crown() const { return skull_center + glm::vec3(0.0f, 0.0f, radii.z); }
};

// Appends a triangle facing away from the skull's centre.
void add_outward_triangle(MeshPart& part, const glm::vec3& inside, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const glm::vec3 pa = part.positions[a], pb = part.positions[b], pc = part.positions[c];
  const glm::vec3 normal = glm::cross(pb - pa, pc - pa);
  if (glm::dot(normal, (pa + pb + pc) / 3.0f - inside) < 0.0f) std::swap(b, c);
  part.indices.insert(part.indices.end(), {a, b, c});
}

// Rows `first` to `last` (first-level numbers) every `step` rows and columns, closed at the
// crown when `crown` is set.
MeshPart head_part(const HeadSurface& head, std::uint32_t first, std::uint32_t last, std::uint32_t step, bool crown) {
  MeshPart part;
  const std::uint32_t columns = kHeadColumns / step;
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = first; r <= last; r += step) rows.push_back(r);
  for (std::uint32_t r : rows) {
    for (std::uint32_t j = 0; j < columns; ++j) {
      part.positions.push_back(head.point(r, j * step));
      part.uv0.push_back({static_cast<float>(j) / columns, static_cast<float>(r) / kHeadRows});
    }
  }
  const auto at = [&](std::size_t row, std::uint32_t column) {
    return static_cast<std::uint32_t>(row * columns + column % columns);
  };
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    for (std::uint32_t j = 0; j < columns; ++j) {
      add_outward_triangle(part, head.skull_center, at(r, j), at(r, j + 1), at(r + 1, j + 1));
      add_outward_triangle(part, head.skull_center, at(r, j), at(r + 1, j + 1), at(r + 1, j));
    }
  }
  if (crown) {
    const std::uint32_t pole = static_cast<std::uint32_t>(part.positions.size());
    part.positions.push_back(head.crown());
    part.uv0.push_back({0.5f, 1.0f});
    for (std::uint32_t j = 0; j < columns; ++j)
      add_outward_triangle(part, head.skull_center, at(rows.size() - 1, j), at(rows.size() - 1, j + 1), pole);
  }
  return part;
}

// The head's skeleton: the body's chain from Root to Head, and a jaw no rig bone is named for.
std::vector<HumanoidJoint> head_skeleton(const HumanoidShape& shape, const HeadSurface& head) {
  const std::vector<HumanoidJoint> body = humanoid_skeleton(shape);
  std::vector<HumanoidJoint> joints;
  for (const char* name : {"Root", "Hips", "Spine", "Spine1", "Spine2", "Spine3", "Neck", "Head"}) {
    for (const HumanoidJoint& joint : body) {
      if (joint.name != name) continue;
      joints.push_back({joint.name, joints.empty() ? -1 : static_cast<int>(joints.size() - 1), joint.position});
    }
  }
  const glm::vec3 chin = head.point(2, kHeadColumns / 2);
  joints.push_back({"Jaw", static_cast<int>(joints.size() - 1), (chin + head.skull_center) * 0.5f});
  return joints;
}

}  // namespace

SampleHead sample_base_head(bool feminine) {
  const HumanoidShape shape = feminine ? feminine_humanoid() : masculine_humanoid();
  const HeadSurface surface(shape);
  SampleHead head;
  head.skeleton = head_skeleton(shape, surface);
  head.parts.push_back(head_part(surface, 0, kScalpRow, 1, false));
  head.parts.push_back(head_part(surface, kScalpRow, kHeadRows - 1, 1, true));
  smooth_normals(std::span<MeshPart>(head.parts));
  MeshPart coarse = head_part(surface, 0, kHeadRows - 2, 2, true);
  smooth_normals(std::span<MeshPart>(&coarse, 1));
  head.parts.push_back(std::move(coarse));
  for (std::uint32_t i = 0; i < head.parts.size(); ++i) {
    head.parts[i].name = submesh_name(i, i < 2 ? 1 : 2);
    head.parts[i].influences = skin_influences(head.skeleton, head.parts[i].positions);
  }
  return head;
}

SampleResult add_sample_heads(SampleGameBuilder& builder) {
  for (const bool feminine : {true, false}) {
    const std::string_view path = feminine ? app::preview::kFeminineHeadMesh : app::preview::kMasculineHeadMesh;
    const SampleHead head = sample_base_head(feminine);
    auto document = parts_mesh_document(head.parts, head.skeleton, std::nullopt);
    if (!document) return std::unexpected(fmt::format("{}: {}", path, document.error()));
    builder.add_resource(kSampleHeadArchive, path, *document);
  }
  return {};
}

}  // namespace tvl::testkit
