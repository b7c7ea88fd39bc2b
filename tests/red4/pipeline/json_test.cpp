// WolvenKit JSON round trips against the stand-in: stale files never pass for a run's output,
// the messages name the right file, an empty batch still runs, the JSON cached beside a file
// is made once and survives the JSON a failed conversion leaves, and documents keep their order.
#include <gtest/gtest.h>

#include "red4/pipeline/json.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::pipeline_test::json_cases {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The bytes are four characters followed by JSON text, so cases that need the document itself
// parse substr(4). Different bones give different bytes, which lets a case notice swapped results.
std::string rig_resource(std::string_view bone) {
  return testkit::resource_bytes(testkit::resource_document("animRig", Json{{"boneNames", Json::array({bone})}}));
}

class PipelineJsonTest : public PipelineTest {
 protected:
  // The initializer may use tree because the base class is built before this member. No case
  // creates the folder for its conversions; the calls under test have to.
  fs::path work = tree.root() / "cache/build/physics";
};

TEST_F(PipelineJsonTest, SerializeAndRebuildGiveTheFileBack) {
  const fs::path rig = tree.write("game_files/pwa_base.rig", rig_resource("Hips"));
  auto document = serialize_to_json(ctx, rig, work);
  ASSERT_TRUE(document.has_value()) << document.error().debug();
  EXPECT_EQ(document->at("Data").at("RootChunk").at("boneNames").at(0), "Hips");
  // The source lies under game_files, yet the resource and its JSON are both expected in work
  // afterwards.
  EXPECT_TRUE(fs::exists(work / "pwa_base.rig"));
  EXPECT_TRUE(fs::exists(work / "pwa_base.rig.json"));

  auto rebuilt = rebuild_from_json(ctx, *document, "pwa_base.rig", work);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug();
  EXPECT_EQ(*rebuilt, bytes_of(rig_resource("Hips")));
  // One run for each direction.
  EXPECT_EQ(standin.runs("convert"), 2u);
}

TEST_F(PipelineJsonTest, StaleJsonNeverPassesForANewSerialization) {
  const fs::path rig = tree.write("game_files/pwa_base.rig", rig_resource("Hips"));
  // This call has to succeed: it leaves pwa_base.rig.json in work, and without that file the
  // second call would have nothing stale to mistake for its own output.
  ASSERT_TRUE(serialize_to_json(ctx, rig, work).has_value());
  write_nothing("convert");
  auto stale = serialize_to_json(ctx, rig, work);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().command(), "convert");
  // The message names the source under game_files, not the file of the same name in work.
  EXPECT_TRUE(stale.error().text().starts_with(rig.string() + " was not serialized\n")) << stale.error().text();
}

TEST_F(PipelineJsonTest, EmptyJsonOfAFailedConversionIsDeleted) {
  real_profile();
  const fs::path broken = tree.write("game_files/broken.rig", "CR2W{not json");
  auto failed = serialize_to_json(ctx, broken, work);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with(broken.string() + " was not serialized")) << failed.error().text();
  // The failing call removes the file itself; left in place, the empty JSON could pass for a
  // result later.
  EXPECT_FALSE(fs::exists(work / "broken.rig.json"));
}

TEST_F(PipelineJsonTest, StaleOutputNeverPassesForARebuild) {
  // Dereferenced without a check, which relies on rig_resource giving valid JSON after its first
  // four bytes.
  const Json document = *parse_wolvenkit_json(rig_resource("Hips").substr(4));
  // Leaves a good pwa_base.rig in work, the stale output that the next call must not return.
  ASSERT_TRUE(rebuild_from_json(ctx, document, "pwa_base.rig", work).has_value());
  skip_conversion("pwa_base.rig");
  auto stale = rebuild_from_json(ctx, document, "pwa_base.rig", work);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().command(), "convert");
  EXPECT_TRUE(stale.error().text().starts_with("pwa_base.rig was not rebuilt\n")) << stale.error().text();

  // Joined to work, this name would land in the parent folder. It is refused as Unsupported, and
  // the absent outside.rig.json shows that not even the input for a conversion was written there.
  auto escaping = rebuild_from_json(ctx, document, "../outside.rig", work);
  ASSERT_FALSE(escaping.has_value());
  EXPECT_EQ(escaping.error().kind(), Red4Error::Kind::Unsupported);
  EXPECT_FALSE(fs::exists(work.parent_path() / "outside.rig.json"));
}

TEST_F(PipelineJsonTest, BatchRebuildsInOneRunInEntryOrder) {
  // The name matches no entry, so overwriting outputs cannot remove this file; it disappears only
  // if the batch clears what was there before.
  tree.write(work / "batch/stale.rig", "left from an earlier build");
  // b.rig stands before a.rig, so results gathered in name order would come back as Hips, Spine
  // and fail the comparison with Spine, Hips.
  const std::vector<JsonFile> entries = {
      {"b.rig", *parse_wolvenkit_json(rig_resource("Spine").substr(4))},
      {"a.rig", *parse_wolvenkit_json(rig_resource("Hips").substr(4))},
  };
  auto rebuilt = rebuild_json_batch(ctx, entries, work);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug();
  EXPECT_EQ(*rebuilt, (std::vector<std::vector<std::uint8_t>>{bytes_of(rig_resource("Spine")), bytes_of(rig_resource("Hips"))}));
  // Without a command name runs() counts every command, so two entries together cost a single run.
  EXPECT_EQ(standin.runs(), 1u);
  EXPECT_FALSE(fs::exists(work / "batch/stale.rig"));

  skip_conversion("a.rig");
  // The a.rig of the first batch must not stand in for the skipped one. One absent file fails the
  // whole batch instead of shortening the list, and the message gives the path in the batch folder
  // where a single rebuild gives the bare name.
  auto missing = rebuild_json_batch(ctx, entries, work);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with((work / "batch/a.rig").string() + " was not rebuilt\n"))
      << missing.error().text();
}

TEST_F(PipelineJsonTest, EmptyBatchStillRunsAndSucceeds) {
  auto rebuilt = rebuild_json_batch(ctx, {}, work);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().debug();
  EXPECT_TRUE(rebuilt->empty());
  // An ASSERT, because front() on the next line needs at least one recorded call.
  ASSERT_EQ(standin.runs(), 1u);
  EXPECT_EQ(standin.calls().front().args, to_os_args({"convert", "d", work / "batch"}));
  EXPECT_TRUE(fs::is_directory(work / "batch"));
}

TEST_F(PipelineTest, WolvenKitJsonIsSerializedOnceAndReused) {
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  auto first = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(first->at("Data").at("RootChunk").at("$type"), "CMaterialInstance");
  EXPECT_TRUE(fs::is_regular_file(tree.root() / "cache/extract/skin.mi.json"));
  // The JSON now beside the material answers this call: the total stays at one run, and the cached
  // text parses to an equal document.
  auto second = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(standin.runs(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PipelineTest, CachedJsonThatDoesNotParseIsMadeAgainOnce) {
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  const fs::path json = tree.root() / "cache/extract/skin.mi.json";
  for (const std::string damaged : {"", "{\"Header\": {"}) {
    SCOPED_TRACE(damaged);
    tree.write(json, damaged);
    // The count carries over from one damaged text to the next, so the cost is taken as a
    // difference.
    const size_t runs = standin.runs();
    auto document = read_wolvenkit_json(cli, material);
    ASSERT_TRUE(document.has_value()) << document.error().debug();
    EXPECT_EQ(standin.runs(), runs + 1);
    // Reads the file on disk rather than the returned document: the repair has to reach the cache,
    // or the next request would convert again.
    EXPECT_TRUE(parse_wolvenkit_json(read_text(json)).has_value());
    EXPECT_TRUE(warnings().back().starts_with(fmt::format("cached {} is damaged; serializing again", json.string())));
  }
}

TEST_F(PipelineTest, FailedConversionLeavesNoPoisonedJsonAndASecondRunSucceeds) {
  // the real CLI exits 0 and leaves an empty JSON when it cannot read the file
  real_profile();
  const fs::path material = tree.write("cache/extract/skin.mi", "not a resource");
  auto failed = read_wolvenkit_json(cli, material);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().command(), "convert");
  EXPECT_TRUE(failed.error().text().starts_with(material.string() + " was not serialized")) << failed.error().text();
  EXPECT_FALSE(fs::exists(tree.root() / "cache/extract/skin.mi.json"));
  EXPECT_TRUE(leftovers().empty());

  // Same path, new content. With no JSON left by the failure, this request converts again and
  // brings the total to two runs.
  tree.write(material, material_resource());
  auto fixed = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(fixed.has_value()) << fixed.error().debug();
  EXPECT_EQ(standin.runs(), 2u);
}

TEST_F(PipelineTest, CutOffJsonOfAFailedConversionIsNotCachedAndAFixedFileSucceeds) {
  // the CLI fails while writing the JSON, exits 0 and leaves the JSON's first half behind
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  const fs::path json = tree.root() / "cache/extract/skin.mi.json";
  testkit::WolvenKitControl control;
  // The skip names the output, skin.mi.json, while the request names skin.mi.
  control.convert_skip = {"skin.mi.json"};
  standin.control(control);
  // A half JSON kept by the first attempt would be waiting for the second, so both must fail alike
  // and leave nothing.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto failed = read_wolvenkit_json(cli, material);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().command(), "convert");
    EXPECT_TRUE(failed.error().text().starts_with(material.string() + " was not serialized\n")) << failed.error().text();
    EXPECT_FALSE(fs::exists(json)) << "no poisoned cache";
    EXPECT_TRUE(leftovers().empty());
  }
  EXPECT_EQ(standin.runs("convert"), 2u) << "each request tries again";

  standin.control(testkit::WolvenKitControl{});
  auto fixed = read_wolvenkit_json(cli, material);
  ASSERT_TRUE(fixed.has_value()) << fixed.error().debug();
  EXPECT_TRUE(parse_wolvenkit_json(read_text(json)).has_value());
  EXPECT_EQ(standin.runs("convert"), 3u);
}

TEST_F(PipelineTest, CachedJsonThatStillDoesNotParseAfterOneNewConversionFails) {
  const fs::path material = tree.write("cache/extract/skin.mi", material_resource());
  const fs::path json = tree.root() / "cache/extract/skin.mi.json";
  tree.write(json, "{\"Header\": {");
  testkit::WolvenKitControl control;
  control.convert_skip = {"skin.mi.json"};
  standin.control(control);
  auto failed = read_wolvenkit_json(cli, material);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with(material.string() + " was not serialized\n")) << failed.error().text();
  // Finding the cached text damaged costs no run; only the single new conversion counts, and its
  // failure ends the request.
  EXPECT_EQ(standin.runs(), 1u) << "made again once, not more";
  EXPECT_FALSE(fs::exists(json));
}

TEST(WolvenKitJsonText, KeepsKeyOrderAndEscapesOnlyWhatJsonNeeds) {
  // The raw part holds its escapes as text, while é and the byte 7F stand unescaped and must be
  // written back that way. The literal is split because hex escapes do not work inside a raw
  // string.
  const std::string text = R"({"z":1,"a":{"y":[true,null,"x"],"b":0.5},"m":"\"\\\u0001\n)" "\xC3\xA9\x7F\"}";
  auto document = parse_wolvenkit_json(text);
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_EQ(to_json_text(*document), text);

  (*document)["a"]["b"] = 2;       // a replaced value keeps its place
  (*document)["new"] = "last";     // a new key goes to the end
  EXPECT_EQ(to_json_text(*document),
            R"({"z":1,"a":{"y":[true,null,"x"],"b":2},"m":"\"\\\u0001\n)" "\xC3\xA9\x7F" R"(","new":"last"})");
}

TEST(WolvenKitJsonText, ParseFailureIsAFormatErrorWithTheParsersMessage) {
  // Empty text, an object that breaks off, one closing brace too many, and a byte that is not
  // UTF-8.
  for (std::string_view bad : {"", "{\"a\":", "{\"a\":1}}", "\"\xFF\""}) {
    SCOPED_TRACE(bad);
    auto document = parse_wolvenkit_json(bad);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().kind(), Red4Error::Kind::Format);
    EXPECT_TRUE(document.error().text().starts_with("WolvenKit JSON: [json.exception.parse_error"))
        << document.error().text();
  }
}

TEST(WolvenKitJsonText, NestingPastTheLimitIsAFormatErrorBeforeParsing) {
  const auto nested = [](size_t levels, std::string_view open, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open;
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // as deep as allowed: read; one level more, or fifty thousand: refused with the limit
  EXPECT_TRUE(parse_wolvenkit_json(nested(2048, "[", "]")).has_value());
  // Built by hand because the innermost object needs a value: 2048 openings, a 1, then 2048
  // closing braces.
  std::string objects;
  for (int i = 0; i < 2048; ++i) objects += "{\"a\":";
  objects += "1" + std::string(2048, '}');
  EXPECT_TRUE(parse_wolvenkit_json(objects).has_value());
  // The last two texts are not valid JSON at any depth: one has no innermost value, the other
  // never closes. Getting the depth error for them, not a parse error, shows that depth is judged
  // first.
  for (const std::string& deep : {nested(2049, "[", "]"), nested(50'000, "[", "]"), nested(50'000, "{\"a\":", "}"),
                                  nested(60'000, "[", "")}) {
    const auto document = parse_wolvenkit_json(deep);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), Red4Error::format("WolvenKit JSON: nested deeper than 2048 levels"));
  }
  // brackets inside strings, escaped quotes included, are text
  const std::string in_text = "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]";
  // The escaped quote sits between the two runs of brackets. A scan that took it for the end of
  // the string would count the 5000 braces after it as levels and refuse the text.
  EXPECT_TRUE(parse_wolvenkit_json(in_text).has_value());
}

TEST(WolvenKitJsonText, ConvertedJsonIsReadBesideTheFile) {
  testkit::GameTree tree(false);
  tree.write("x.rig.json", R"({"b":1,"a":2})");
  // Only x.rig.json exists; the call gets the name x.rig, adds the extension itself and does not
  // need the resource.
  auto document = read_converted_json(tree.root() / "x.rig");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(to_json_text(*document), R"({"b":1,"a":2})");
  auto missing = read_converted_json(tree.root() / "y.rig");
  ASSERT_FALSE(missing.has_value());
  // An absent file is an Io error, unlike text that does not parse, which is a Format error.
  EXPECT_EQ(missing.error().kind(), Red4Error::Kind::Io);
}

}  // namespace
}  // namespace tvl::red4::pipeline_test::json_cases
