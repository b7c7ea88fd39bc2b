// The sample game's arm cyberware for female V (_wa_) and male V (_ma_): the sets a0_002,
// a0_003, a0_005 and a0_006, two in their set's folder and two in its entities\meshes folder,
// plus a0_004, which the build's cyberware pattern leaves out. Each set is a band around one
// arm a few millimetres off the skin, at two levels of detail, cut from the arms the player
// body joins; female V's a0_003 sits on her first-person arm as the game holds it, one set
// carries a glTF no reader accepts.
#include <fmt/format.h>

#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {

namespace {

constexpr std::string_view kCyberwareFolder = "base\\characters\\cyberware\\player\\";

// One mesh of the table: its set folder, file stem (without the kind word), whether it lies in
// entities\meshes, and where it sits.
struct CyberwareMesh {
  SampleCyberware mesh;
  std::string_view set;    // "a0_002__arm_blades"
  std::string_view stem;   // "a0_002_{}__arm_blades": "{}" takes "wa" or "ma"
  bool in_entities = false;
};

constexpr CyberwareMesh kCyberware[] = {
    {SampleCyberware::OnLeftForearm, "a0_002__arm_blades", "a0_002_{}__arm_blades", false},
    {SampleCyberware::FirstPerson, "a0_003__arm_plating", "a0_003_{}__arm_plating_fpp", true},
    {SampleCyberware::Unreadable, "a0_005__arm_wire", "a0_005_{}__arm_wire", false},
    {SampleCyberware::OnRightForearm, "a0_006__arm_launcher", "a0_006_{}__arm_launcher", true},
    {SampleCyberware::Decoy, "a0_004__arm_grips", "a0_004_{}__arm_grips", false},
};

// A band around one arm (side +1 left, -1 right) between two fractions of the way from the
// shoulder joint to the elbow (`upper`) or from the elbow to the wrist, moved `offset` metres
// off the skin: one primitive per level of detail of the arms, skinned to the body's skeleton.
std::vector<MeshPart> arm_band(const SampleWearer& wearer, int side, bool upper, float from, float to, float offset) {
  const std::string prefix = side > 0 ? "Left" : "Right";
  auto joint = [&](std::string_view suffix) {
    for (const HumanoidJoint& j : wearer.body.skeleton)
      if (j.name == prefix + std::string(suffix)) return j.position;
    return glm::vec3(0.0f);
  };
  const glm::vec3 start = upper ? joint("Arm") : joint("ForeArm"), end = upper ? joint("ForeArm") : joint("Hand");
  const glm::vec3 along = end - start;
  const float length_sq = glm::dot(along, along);
  const auto inside = [&](glm::vec3 p) {
    const float t = glm::dot(p - start, along) / length_sq;
    return t >= from && t <= to;
  };
  std::vector<MeshPart> parts;
  for (const MeshPart& arms : humanoid_arms(wearer.shape, sample_player_detail(), side)) {
    MeshPart part = crop_part(arms, inside);
    offset_part(part, offset);
    parts.push_back(std::move(part));
  }
  smooth_normals(parts);
  for (std::uint32_t i = 0; i < parts.size(); ++i) {
    parts[i].name = submesh_name(i, i + 1);
    parts[i].influences = skin_influences(wearer.body.skeleton, parts[i].positions);
  }
  return parts;
}

// A glTF binary whose header is sound but whose JSON chunk breaks off inside the document.
std::vector<std::uint8_t> cut_off_glb() {
  const std::string json = R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{"POSITION":0)";
  const std::string padded = json + std::string((4 - json.size() % 4) % 4, ' ');
  std::vector<std::uint8_t> bytes;
  const auto u32 = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  bytes.insert(bytes.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  u32(static_cast<std::uint32_t>(12 + 8 + padded.size()));
  u32(static_cast<std::uint32_t>(padded.size()));
  bytes.insert(bytes.end(), {'J', 'S', 'O', 'N'});
  bytes.insert(bytes.end(), padded.begin(), padded.end());
  return bytes;
}

// Where one mesh of the table sits for one body kind.
std::vector<MeshPart> cyberware_parts(const SampleWearer& wearer, SampleCyberware mesh, bool feminine) {
  switch (mesh) {
    case SampleCyberware::OnLeftForearm:
    case SampleCyberware::Unreadable:
      return arm_band(wearer, 1, false, 0.2f, 0.8f, 0.004f);
    case SampleCyberware::OnRightForearm:
      return arm_band(wearer, -1, false, 0.3f, 0.9f, 0.005f);
    case SampleCyberware::Decoy:
      return arm_band(wearer, -1, false, 0.1f, 0.5f, 0.006f);
    case SampleCyberware::FirstPerson: {
      std::vector<MeshPart> parts = arm_band(wearer, 1, !feminine, 0.3f, 0.9f, 0.004f);
      if (feminine)  // on her first-person arm, held where the game holds it
        for (MeshPart& part : parts)
          for (glm::vec3& p : part.positions) p += kSampleFirstPersonArmOffset;
      return parts;
    }
  }
  return {};
}

}  // namespace

std::string sample_cyberware_path(SampleCyberware mesh, bool feminine) {
  for (const CyberwareMesh& entry : kCyberware) {
    if (entry.mesh != mesh) continue;
    return fmt::format("{}{}\\{}{}.mesh", kCyberwareFolder, entry.set, entry.in_entities ? "entities\\meshes\\" : "",
                       fmt::format(fmt::runtime(entry.stem), feminine ? "wa" : "ma"));
  }
  return {};
}

SampleResult add_sample_cyberware(SampleGameBuilder& builder) {
  const std::string archive(kSampleAppearanceArchive);
  for (bool feminine : {true, false}) {
    const SampleWearer wearer = sample_wearer(builder, feminine);
    for (const CyberwareMesh& entry : kCyberware) {
      const std::string path = sample_cyberware_path(entry.mesh, feminine);
      auto document = parts_mesh_document(cyberware_parts(wearer, entry.mesh, feminine), wearer.body.skeleton, std::nullopt);
      if (!document) return std::unexpected(fmt::format("{}: {}", path, document.error()));
      if (entry.mesh == SampleCyberware::Unreadable)
        (*document)[Json::json_pointer(std::string(kMeshRenderBufferPointer))] = base64_encode(cut_off_glb());
      builder.add_resource(archive, path, *document);
    }
  }
  return {};
}

}  // namespace tvl::testkit
