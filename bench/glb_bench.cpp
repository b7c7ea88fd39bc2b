// glTF binary reading on the sample game's player body (female V, with its levels of detail
// and skin): the program's read of a GLB file into triangle primitives (read_glb_mesh_file;
// before it existed, read_glb_file then read_glb_mesh) against a raw read of
// the same file, and against tinygltf (Debian's libtinygltf-dev, only in this benchmark)
// loading the file and decoding what our reader decodes: indices, texture coordinates, joints
// and weights, and a finiteness check of every position.
#include "bench/plain_read.h"
#include "bench/ratio_table.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "red4/glb/container.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"

#if defined(CORVANE_BENCH_TINYGLTF)
#include <tiny_gltf.h>
#endif

namespace {

using namespace tvl;

constexpr std::string_view kPlayerBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// The player body's GLB, written once.
const std::filesystem::path& body_glb() {
  static const testkit::GameTree tree(false);
  static const std::filesystem::path path = [] {
    auto game = testkit::build_sample_game({});
    if (!game) throw std::runtime_error(game.error());
    const testkit::SampleFile* mesh = game->find(kPlayerBody);
    if (mesh == nullptr) throw std::runtime_error("no player body in the sample game");
    auto document = testkit::parse_resource(mesh->bytes);
    if (!document) throw std::runtime_error(document.error());
    auto glb = testkit::mesh_glb(*document);
    if (!glb) throw std::runtime_error(glb.error());
    return tree.write("t0_000_pwa_base__full.glb",
                      std::string_view(reinterpret_cast<const char*>(glb->data()), glb->size()));
  }();
  return path;
}

// The program's read of an exported mesh.
void BM_ReadGlbMesh(benchmark::State& state) {
  const auto& path = body_glb();
  for (auto _ : state) {
    auto mesh = red4::read_glb_mesh_file(path);
    if (!mesh) {
      state.SkipWithError("read");
      break;
    }
    benchmark::DoNotOptimize(mesh);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadGlbMesh)->Unit(benchmark::kMicrosecond);

// The whole file read, then split and read (the BIN chunk copied out of the file's bytes).
void BM_ReadGlbFileThenMesh(benchmark::State& state) {
  const auto& path = body_glb();
  for (auto _ : state) {
    auto bytes = red4::read_glb_file(path);
    if (!bytes) {
      state.SkipWithError("read");
      break;
    }
    auto mesh = red4::read_glb_mesh(*bytes);
    if (!mesh) {
      state.SkipWithError("parse");
      break;
    }
    benchmark::DoNotOptimize(mesh);
  }
}
BENCHMARK(BM_ReadGlbFileThenMesh)->Unit(benchmark::kMicrosecond);

// The limit: open, fstat, one buffer of that size, read loop, close.
void BM_RawReadGlb(benchmark::State& state) {
  const auto& path = body_glb();
  for (auto _ : state) {
    const bench::PlainRead read = bench::plain_sized_read(path);
    benchmark::DoNotOptimize(read.bytes.get());
    benchmark::DoNotOptimize(read.size);
  }

}
BENCHMARK(BM_RawReadGlb)->Unit(benchmark::kMicrosecond);

#if defined(CORVANE_BENCH_TINYGLTF)

// The accessor's elements as `components` values each, converted to T (normalised integers
// are taken as they are stored, as our reader does for joints).
template <typename T>
std::vector<T> decode_accessor(const tinygltf::Model& model, int index, int components) {
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
  const unsigned char* data =
      model.buffers[static_cast<size_t>(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset;
  const int component_size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(accessor.componentType));
  const size_t stride = view.byteStride != 0 ? view.byteStride : static_cast<size_t>(component_size * components);
  std::vector<T> out(accessor.count * static_cast<size_t>(components));
  for (size_t i = 0; i < accessor.count; ++i) {
    const unsigned char* element = data + i * stride;
    for (int c = 0; c < components; ++c) {
      const unsigned char* at = element + c * component_size;
      T value{};
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: value = static_cast<T>(*at); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t v;
          std::memcpy(&v, at, 2);
          value = static_cast<T>(v);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
          uint32_t v;
          std::memcpy(&v, at, 4);
          value = static_cast<T>(v);
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float v;
          std::memcpy(&v, at, 4);
          value = static_cast<T>(v);
          break;
        }
        default: break;
      }
      out[i * static_cast<size_t>(components) + static_cast<size_t>(c)] = value;
    }
  }
  return out;
}

struct DecodedPrimitive {
  std::vector<uint32_t> indices;
  std::vector<float> uv0, uv1, weights0, weights1;
  std::vector<uint16_t> joints0, joints1;
  bool finite = true;
};

void BM_TinyGltfReadDecode(benchmark::State& state) {
  const auto& path = body_glb();
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    if (!loader.LoadBinaryFromFile(&model, &error, &warning, path.string())) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::vector<DecodedPrimitive> primitives;
    for (const tinygltf::Mesh& mesh : model.meshes) {
      for (const tinygltf::Primitive& primitive : mesh.primitives) {
        DecodedPrimitive& decoded = primitives.emplace_back();
        const auto attribute = [&](const char* name) {
          const auto found = primitive.attributes.find(name);
          return found == primitive.attributes.end() ? -1 : found->second;
        };
        const std::vector<float> positions = decode_accessor<float>(model, attribute("POSITION"), 3);
        for (float p : positions) decoded.finite = decoded.finite && std::isfinite(p);
        if (primitive.indices >= 0) decoded.indices = decode_accessor<uint32_t>(model, primitive.indices, 1);
        if (int a = attribute("TEXCOORD_0"); a >= 0) decoded.uv0 = decode_accessor<float>(model, a, 2);
        if (int a = attribute("TEXCOORD_1"); a >= 0) decoded.uv1 = decode_accessor<float>(model, a, 2);
        if (int a = attribute("JOINTS_0"); a >= 0) decoded.joints0 = decode_accessor<uint16_t>(model, a, 4);
        if (int a = attribute("WEIGHTS_0"); a >= 0) decoded.weights0 = decode_accessor<float>(model, a, 4);
        if (int a = attribute("JOINTS_1"); a >= 0) decoded.joints1 = decode_accessor<uint16_t>(model, a, 4);
        if (int a = attribute("WEIGHTS_1"); a >= 0) decoded.weights1 = decode_accessor<float>(model, a, 4);
      }
    }
    benchmark::DoNotOptimize(primitives);
  }
}
BENCHMARK(BM_TinyGltfReadDecode)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<tvl::bench::RatioRow> rows = {
      {"read_glb_mesh_file, player body / raw read", "BM_ReadGlbMesh", "BM_RawReadGlb", "<= 3"},
      {"read_glb_mesh_file / tinygltf load + decode", "BM_ReadGlbMesh", "BM_TinyGltfReadDecode", "< 1"},
      {"read_glb_file + read_glb_mesh / raw read", "BM_ReadGlbFileThenMesh", "BM_RawReadGlb", "-"},
  };
  return tvl::bench::run_with_table(argc, argv, {.ratios = rows, .slopes = {}});
}
