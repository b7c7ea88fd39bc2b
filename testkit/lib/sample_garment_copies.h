// Many distinct garment files for refit batches: the sample game's feminine garments copied
// under distinct depot paths, each written as a glTF binary, for benchmarks of the build's
// wardrobe refit and its bare batch.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "red4/pipeline/garments.h"
#include "testkit/lib/sample_game.h"

namespace tvl::testkit {

// `count` garment files made from the game's feminine garment meshes, taken in turn: copy i of
// "...\<folder>\<file>.mesh" is "...\<folder>\copy_<i:03>\<file>.mesh", its glTF written as
// <folder>/<i>.glb (`folder` is created) with the .mesh path beside it (not written). Empty
// when the game holds no feminine garment. Throws std::runtime_error when a file cannot be
// read or written.
std::vector<red4::GarmentFile> write_sample_garment_copies(const SampleGame& game, const std::filesystem::path& folder,
                                                           std::size_t count);

}  // namespace tvl::testkit
