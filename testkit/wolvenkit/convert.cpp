// convert s <file or folder>: each resource's WolvenKit JSON written as <file>.json (pretty,
// two-space indent); a folder is walked recursively and only the game's resource kinds are
// serialised (existing .json files, .glb exports and the like are passed over). Like the real
// CLI it exits 0 when a file fails and leaves an empty (unreadable file) or cut-off (failed
// while writing) JSON behind.
// convert d <file.json or folder>: each JSON file rebuilt into the resource named by it
// without ".json" ("CR2W" + compact JSON, so a round trip gives identical bytes). Meshes and
// morphtargets are checked the way the game's loader would need them: a readable glTF whose
// primitives match the render chunks, and diff buffers that match their counts; every resource's
// handles must be in one-definition form (each id defined once, before any reference to it).
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/long_string_json.h"
#include "testkit/lib/resource_format.h"
#include "testkit/wolvenkit/standin.h"

namespace tvl::testkit::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJsonExtension = ".json";

// The render chunks of a render blob against the glTF in its buffer.
std::optional<std::string> check_render_blob(const Json& blob, std::string_view what) {
  const Json* chunks = blob.contains("header") && blob["header"].is_object() && blob["header"].contains("renderChunkInfos")
                           ? &blob["header"]["renderChunkInfos"]
                           : nullptr;
  if (chunks == nullptr || !chunks->is_array()) return fmt::format("{}: no renderChunkInfos", what);
  auto glb = buffer_bytes(blob, "/renderBuffer/Bytes");
  if (!glb) return fmt::format("{}: {}", what, glb.error());
  auto mesh = red4::read_glb_mesh(*glb);
  if (!mesh) return fmt::format("{}: the render buffer is not a mesh: {}", what, mesh.error().text());
  if (chunks->size() != mesh->primitives.size())
    return fmt::format("{}: {} render chunks for {} submeshes", what, chunks->size(), mesh->primitives.size());
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const Json& chunk = (*chunks)[i];
    if (!chunk.is_object() || !chunk.contains("numVertices") || chunk["numVertices"] != mesh->primitives[i].vertex_count())
      return fmt::format("{}: render chunk {} does not match its vertices", what, i);
  }
  return std::nullopt;
}

// Handles in one-definition form: each "HandleId" once, and every "HandleRefId" after the
// definition of its id in document order. Walked here on its own, apart from the application's
// handle code, so a rebuild catches an edit that left handles out of that form.
std::optional<std::string> check_handles(const Json& document) {
  std::set<std::string> defined;
  std::vector<const Json*> stack{&document};
  while (!stack.empty()) {
    const Json* value = stack.back();
    stack.pop_back();
    if (value->is_object()) {
      const auto id = value->find("HandleId");
      const auto ref = value->find("HandleRefId");
      if (id != value->end() && id->is_string()) {
        if (!defined.insert(id->get<std::string>()).second)
          return fmt::format("handle {} is defined twice", id->get<std::string>());
      } else if (id == value->end() && ref != value->end() && ref->is_string() && !defined.contains(ref->get<std::string>())) {
        return fmt::format("handle {} is referenced before its definition", ref->get<std::string>());
      }
    }
    if (!value->is_structured()) continue;
    for (auto it = value->end(); it != value->begin();) {
      --it;
      stack.push_back(&*it);
    }
  }
  return std::nullopt;
}

// What the game would refuse in a rebuilt resource, or nothing.
std::optional<std::string> check_resource(const Json& document, const fs::path& target) {
  if (auto problem = check_handles(document)) return problem;
  const std::string ext = target.extension().string();
  const Json* root = root_chunk(document);
  if (ascii_iequal(ext, ".mesh")) {
    if (!root->contains("renderResourceBlob") || !(*root)["renderResourceBlob"].contains("Data"))
      return std::string("mesh: no renderResourceBlob");
    return check_render_blob((*root)["renderResourceBlob"]["Data"], "mesh");
  }
  if (ascii_iequal(ext, ".morphtarget")) {
    if (auto targets = morphtarget_targets(document); !targets) return targets.error();
    const Json* blob = root->contains("blob") ? &(*root)["blob"] : nullptr;
    if (blob == nullptr || !blob->contains("Data") || !(*blob)["Data"].contains("baseBlob") ||
        !(*blob)["Data"]["baseBlob"].contains("Data"))
      return std::string("morphtarget: no baseBlob");
    return check_render_blob((*blob)["Data"]["baseBlob"]["Data"], "morphtarget base");
  }
  return std::nullopt;
}

int serialize(const fs::path& input, Context& ctx) {
  std::error_code ec;
  const bool folder = fs::is_directory(input, ec);
  std::vector<fs::path> files;
  if (folder) {
    for (const fs::path& file : list_files(input)) {
      if (resource_extension(file.extension().string())) files.push_back(file);
    }
  } else {
    files.push_back(input);
  }
  int failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path json = fs::path(files[i]) += kJsonExtension;
    auto document = load_resource(files[i]);
    if (!document) {
      ctx.console.error(fmt::format("could not serialize {}: {}", shown(files[i]), document.error()));
      ++failed;
      // the real CLI leaves an empty file where the JSON should be
      if (ctx.real()) ctx.write(json, "");
    } else if (listed_file(ctx.control.convert_skip, json)) {
      ctx.console.error(fmt::format("could not serialize {}: conversion failed", shown(files[i])));
      ++failed;
      // a run that fails while writing leaves the JSON cut off
      if (ctx.real()) {
        const std::string text = dump_json_fast(*document, 2);
        ctx.write(json, std::string_view(text).substr(0, text.size() / 2));
      }
    } else if (!ctx.write(json, dump_json_fast(*document, 2))) {
      ++failed;
    }
    ctx.console.progress(i + 1, files.size());
  }
  ctx.console.info(fmt::format("Serialized {} file(s), {} failed", files.size() - failed, failed));
  if (ctx.real()) return kExitSuccess;
  return failed == 0 ? kExitSuccess : kExitFailed;
}

int deserialize(const fs::path& input, Context& ctx) {
  std::error_code ec;
  std::vector<fs::path> files;
  if (fs::is_directory(input, ec)) {
    for (const fs::path& file : list_files(input))
      if (ascii_iequal(file.extension().string(), kJsonExtension)) files.push_back(file);
  } else {
    files.push_back(input);
  }
  int failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& json = files[i];
    const fs::path target = fs::path(json).replace_extension();
    auto fail = [&](std::string_view reason) {
      ctx.console.error(fmt::format("could not rebuild {}: {}", shown(target), reason));
      ++failed;
    };
    if (!ascii_iequal(json.extension().string(), kJsonExtension)) {
      fail("not a .json file");
    } else if (listed_file(ctx.control.convert_skip, target)) {
      fail("conversion failed");
    } else if (auto text = read_file_bytes(json); !text) {
      fail(text.error());
    } else if (auto document = parse_resource_json(*text); !document) {
      fail(document.error());
    } else if (auto problem = check_resource(*document, target)) {
      fail(*problem);
    } else if (!ctx.write(target, resource_bytes(*document))) {
      ++failed;
    }
    ctx.console.progress(i + 1, files.size());
  }
  ctx.console.info(fmt::format("Rebuilt {} file(s), {} failed", files.size() - failed, failed));
  if (ctx.real()) return kExitSuccess;
  return failed == 0 ? kExitSuccess : kExitFailed;
}

}  // namespace

int run_convert(const Arguments& args, Context& ctx) {
  if (args.positional.size() != 2) return ctx.usage("Required argument missing for command: 'convert'.");
  const std::string& mode = args.positional[0];
  const fs::path input(args.positional[1]);
  std::error_code ec;
  if (!fs::exists(input, ec)) return ctx.refuse(fmt::format("{} does not exist", shown(input)));
  if (mode == "s" || mode == "serialize") return serialize(input, ctx);
  if (mode == "d" || mode == "deserialize") return deserialize(input, ctx);
  return ctx.usage(fmt::format("Unrecognized command or argument '{}'.", mode));
}

}  // namespace tvl::testkit::standin
