/*
 * Works in two passes: the first converts each matching mesh to glTF in memory, the second cycles
 * through those results, writing numbered files and collecting a record for each. A mesh is thus
 * parsed and converted once, however many copies are asked for.
 */
#include "testkit/lib/sample_garment_copies.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "testkit/lib/resource_format.h"

namespace tvl::testkit {

namespace fs = std::filesystem;

std::vector<red4::GarmentFile> write_sample_garment_copies(const SampleGame& game, const fs::path& folder,
                                                           std::size_t count) {
  // the feminine garment meshes with the glTF each carries, in archive order
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sample;
  for (const SampleArchive& archive : game.archives)
    for (const SampleFile& file : archive.files) {
      if (file.depot_path.find("\\garment\\") == std::string::npos || file.depot_path.find("_pwa_") == std::string::npos ||
          !file.depot_path.ends_with(".mesh"))
        continue;
      auto document = parse_resource(file.bytes);
      if (!document) throw std::runtime_error(fmt::format("{}: {}", file.depot_path, document.error()));
      auto glb = mesh_glb(*document);
      if (!glb) throw std::runtime_error(fmt::format("{}: {}", file.depot_path, glb.error()));
      sample.emplace_back(file.depot_path, std::move(*glb));
    }
  std::vector<red4::GarmentFile> garments;
  // Returning here also keeps the modulo below from dividing by zero, and leaves the folder
  // uncreated.
  if (sample.empty()) return garments;

  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    // With 3 meshes, copy 4 takes sample[1].
    const auto& [depot_path, bytes] = sample[i % sample.size()];
    const fs::path glb = folder / fmt::format("{}.glb", i);
    std::ofstream out(glb, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out buffered write errors here; a failed open is caught too. Files written
    // earlier stay on disk.
    if (!out.flush()) throw std::runtime_error(fmt::format("cannot write {}", glb.string()));
    // Always found, since the filter above requires "\garment\" in the path.
    const std::size_t cut = depot_path.rfind('\\');
    garments.push_back({fmt::format("{}\\copy_{:03}{}", depot_path.substr(0, cut), i, depot_path.substr(cut)),
                        fs::path(glb).replace_extension("mesh"), glb});
  }
  return garments;
}

}  // namespace tvl::testkit
