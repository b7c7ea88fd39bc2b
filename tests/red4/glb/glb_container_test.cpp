/*
 * Checks how GLB files are read, split into JSON and BIN, written back, and how accessors are
 * turned into typed values. Container tests build raw bytes with raw_glb, which can produce
 * layouts a proper writer would not, and pass them to parse_glb_container or, through files on
 * disk, to read_glb_file and read_glb_container. Accessor tests parse a small JSON document, build
 * tables from it and the BIN length, resolve an accessor to a view, and then read values through
 * that view. Most expectations are exact error texts, so a reworded message breaks them.
 */
#include "red4/glb/accessors.h"
#include "red4/glb/container.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testkit/lib/game_tree.h"
#include "testkit/lib/odd_files.h"
#include "tests/red4/glb/glb_test_support.h"

namespace tvl::red4 {
namespace {

using namespace glb_test;

// The text is 27 bytes long, deliberately not a multiple of 4 for the tests that depend on
// unpadded chunks.
const std::string kDoc = R"({"asset":{"version":"2.0"}})";

// Everything wrong with the header gives one and the same message. The total length field is the
// exception: a value of 7 in a longer file still reads, because the real size of the input
// decides.
TEST(GlbContainer, HeaderChecks) {
  Bytes sound = raw_glb({{kJson, kDoc}});
  Bytes nineteen = sound;
  // A 12-byte file header and an 8-byte chunk header make 20 bytes, so 19 is one byte short of the
  // first chunk header.
  nineteen.resize(19);
  Bytes wrong_magic = sound;
  wrong_magic[0] = 'x';
  struct Case {
    const char* rule;
    Bytes bytes;
    std::string error;  // empty: reads
  } cases[] = {
      {"19 bytes", nineteen, "not a glTF 2.0 binary file"},
      {"version 1", raw_glb({{kJson, kDoc}}, 1), "not a glTF 2.0 binary file"},
      {"wrong magic", wrong_magic, "not a glTF 2.0 binary file"},
      {"total length field is never read", raw_glb({{kJson, kDoc}}, 2, 7), ""},
      {"empty input", Bytes{}, "not a glTF 2.0 binary file"},
  };
  for (const Case& c : cases) {
    auto result = parse_glb_container(c.bytes);
    if (c.error.empty()) EXPECT_TRUE(result.has_value()) << c.rule << ": " << format_error(result);
    else EXPECT_EQ(format_error(result), c.error) << c.rule;
  }
}

// GLB files from outside: refused by kind and size before they are read, and a chunk that
// claims more than the file holds is found from its header alone.
TEST(GlbFile, ChecksKindSizeAndChunkLengthsBeforeReading) {
  testkit::GameTree tree(false);
  const auto write = [&](const char* name, const Bytes& bytes) {
    return tree.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  const Bytes sound = raw_glb({{kJson, kDoc}, {kBin, "1234"}});
  const std::filesystem::path good = write("good.glb", sound);
  // The BIN chunk still claims 4 bytes while 3 are left.
  Bytes cut = sound;
  cut.resize(cut.size() - 1);
  const std::filesystem::path truncated = write("cut.glb", cut);
  Bytes claims_more = raw_glb({{kJson, kDoc}});
  put_u32(claims_more, 0x7FFFFFFF);  // a BIN chunk of 2 GB in a file of a few bytes
  put_u32(claims_more, kBin);
  const std::filesystem::path lying = write("lying.glb", claims_more);
  // At more than 20 bytes the text gets past a minimum size check, so it has to be refused for its
  // content.
  const std::filesystem::path text = tree.write("text.glb", "no glTF at all, but long enough");
  // Opening a FIFO for reading normally waits for a writer, so a reader that did not look at the
  // file type first could hang the test here.
  const std::filesystem::path fifo = tree.root() / "pipe.glb";
  ASSERT_TRUE(testkit::make_fifo(fifo));
  const std::filesystem::path big = tree.root() / "big.glb";
  // One byte over the limit is the smallest size that must be refused. The file is sparse, so it
  // takes up almost no disk space.
  ASSERT_TRUE(testkit::make_sparse_file(big, kGlbFileLimit.bytes + 1));
  // within the limit, all zeros past a header whose JSON chunk claims 2 GB: the sparse file
  // is never read, so the case costs nothing
  Bytes head = raw_glb({});
  // A chunk header is the length followed by the type, so these two calls must stay in this order.
  put_u32(head, 2'000'000'000u);
  put_u32(head, kJson);
  const std::filesystem::path sparse = tree.root() / "sparse.glb";
  // 900,000,000 bytes is below the 1 GiB limit of 1,073,741,824, so the size check lets the file
  // through and the refusal has to come from the chunk length of 2,000,000,000.
  ASSERT_TRUE(testkit::make_sparse_file(sparse, 900'000'000, std::string(head.begin(), head.end())));

  struct Case {
    std::filesystem::path path;
    Red4Error error;
  };
  // The kind of error matters as well as the text: bad content is a format error, a wrong file
  // type or size is unsupported, and a failed system call keeps its errno. A directory belongs to
  // the last group and reports EISDIR, not the "not a regular file" message.
  const Case cases[] = {
      {truncated, Red4Error::format("truncated chunk")},
      {lying, Red4Error::format("truncated chunk")},
      {sparse, Red4Error::format("truncated chunk")},
      {text, Red4Error::format("not a glTF 2.0 binary file")},
      {fifo, Red4Error::unsupported(fifo.string() + " is not a regular file")},
      {"/dev/zero", Red4Error::unsupported("/dev/zero is not a regular file")},
      {big, Red4Error::unsupported(big.string() + " is larger than the 1 GiB limit for glTF binary files")},
      {tree.root() / "missing.glb", Red4Error::io_errno(ENOENT)},
      {tree.root(), Red4Error::io_errno(EISDIR)},
  };
  for (const Case& c : cases) {
    auto read = read_glb_file(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path << ": " << read.error().debug();
  }
  auto read = read_glb_file(good);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  // read_glb_file returns the file's bytes unchanged, headers included; splitting them is a
  // separate step.
  EXPECT_EQ(*read, sound);
}

// Reading a file in its chunks gives what reading it whole and splitting it gives: the same
// document and BIN, or the same error, for every layout (more chunks than are checked before
// the read included).
TEST(GlbFile, ReadInChunksEqualsReadWholeThenSplit) {
  testkit::GameTree tree(false);
  // No expected results are listed, because the loop below computes them by the other route. A new
  // layout can be added here without anything else, whether it reads or fails.
  std::vector<Bytes> layouts = {
      raw_glb({{kJson, kDoc}, {kBin, "1234"}}),
      raw_glb({{kJson, R"({"asset":{"version":"2.0"}})"}, {kBin, "abcde"}}),
      raw_glb({{kJson, kDoc}}),
      raw_glb({{kBin, "1234"}, {kBin, "5678"}}),
      raw_glb({{kJson, R"({"a":1})"}, {kBin, "old!"}, {0x12345678, "skip"}, {kJson, R"({"b":2})"}, {kBin, "new"}}),
      raw_glb({{kBin, "first"}, {kJson, kDoc}}),
      raw_glb({{kJson, std::string("{\"a\":1}\0", 8)}}),
      raw_glb({{kJson, "{\"a\":"}}),
      raw_glb({{kJson, std::string(300, '[') + std::string(300, ']')}}),
      raw_glb({}),
  };
  // Up to 7 stray bytes are too few for a chunk header. With 8 they form one whose length is
  // 0xEEEEEEEE, far past the end of the file, so the last round covers an error and not a success.
  for (size_t stray = 1; stray <= 8; ++stray) {
    Bytes bytes = raw_glb({{kJson, kDoc}, {kBin, "1234"}});
    bytes.insert(bytes.end(), stray, 0xEE);
    layouts.push_back(bytes);
  }
  Bytes truncated = raw_glb({{kJson, kDoc}, {kBin, "12345678"}});
  truncated.resize(truncated.size() - 1);
  layouts.push_back(truncated);
  // 70 chunks: the last ones lie beyond the headers checked before the read
  for (const bool late_bin : {false, true}) {
    std::vector<RawChunk> many = {{kJson, kDoc}};
    for (int i = 0; i < 68; ++i) many.push_back({0x0BADF00D, "x"});
    // In the first round the last chunk has an unknown type and the BIN stays empty; in the second
    // it is the only BIN, so missing it would change the result.
    many.push_back({late_bin ? kBin : 0x0BADF00D, "late"});
    layouts.push_back(raw_glb(many));
  }
  // The loop ends with late_bin true, so back() is the layout whose final chunk is BIN. Cutting 2
  // bytes leaves it claiming 4 bytes with 2 present. Layouts added between the loop and this line
  // would change what is cut.
  Bytes late_truncated = layouts.back();
  late_truncated.resize(late_truncated.size() - 2);
  layouts.push_back(late_truncated);

  for (size_t i = 0; i < layouts.size(); ++i) {
    const auto path = tree.write("layout" + std::to_string(i) + ".glb",
                                 std::string_view(reinterpret_cast<const char*>(layouts[i].data()), layouts[i].size()));
    auto whole = read_glb_file(path);
    // A failure to read the file is carried over as the expected error, since there are then no
    // bytes to split.
    auto expected = whole ? parse_glb_container(*whole) : Red4Result<GlbContainer>(std::unexpected(whole.error()));
    auto chunked = read_glb_container(path);
    // This must stop the test on a mismatch, because the lines below take the error or the value
    // of both results according to expected alone.
    ASSERT_EQ(chunked.has_value(), expected.has_value()) << i;
    if (!expected) {
      EXPECT_EQ(chunked.error(), expected.error()) << i;
      continue;
    }
    EXPECT_EQ(chunked->json, expected->json) << i;
    EXPECT_EQ(chunked->bin, expected->bin) << i;
  }
  // These paths fail before there is any content to split, so both readers have to report the same
  // error for the file itself.
  for (const std::filesystem::path& odd : {std::filesystem::path("/dev/zero"), tree.root(), tree.root() / "missing.glb"})
    EXPECT_EQ(read_glb_container(odd).error(), read_glb_file(odd).error()) << odd;
}

TEST(GlbContainer, ChunkWalk) {
  // a 27-byte JSON chunk followed directly by BIN: no rounding when reading
  const std::string odd_json = R"({"asset":{"version":"2.0"}})";
  // Guards the premise of this case: if the text were a multiple of 4 long, a reader that rounds
  // chunk lengths up would pass unnoticed.
  ASSERT_EQ(odd_json.size() % 4, 3u);
  auto both = parse_glb_container(raw_glb({{kJson, odd_json}, {kBin, "abcde"}}));
  ASSERT_TRUE(both.has_value()) << format_error(both);
  EXPECT_EQ(both->json["asset"]["version"], "2.0");
  EXPECT_EQ(std::string(both->bin.begin(), both->bin.end()), "abcde");

  // 1 to 7 stray bytes after the last chunk are ignored
  for (std::size_t stray = 1; stray <= 7; ++stray) {
    Bytes bytes = raw_glb({{kJson, kDoc}, {kBin, "1234"}});
    bytes.insert(bytes.end(), stray, 0xEE);
    auto result = parse_glb_container(bytes);
    ASSERT_TRUE(result.has_value()) << stray << ": " << format_error(result);
    // The strays must not be added to the last chunk either, so BIN keeps its 4 bytes.
    EXPECT_EQ(result->bin.size(), 4u);
  }

  // a chunk length past the end
  Bytes truncated = raw_glb({{kJson, kDoc}, {kBin, "12345678"}});
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(format_error(parse_glb_container(truncated)), "truncated chunk");
  Bytes huge_length = raw_glb({{kJson, kDoc}});
  // With the largest 32-bit length, an end position computed in 32 bits would wrap round to a
  // small number and seem to lie inside the file.
  put_u32(huge_length, 0xFFFFFFFF);
  put_u32(huge_length, kBin);
  EXPECT_EQ(format_error(parse_glb_container(huge_length)), "truncated chunk");

  // BIN chunks alone are well formed as chunks, so the walk reaches the end and fails for want of
  // a JSON chunk.
  EXPECT_EQ(format_error(parse_glb_container(raw_glb({{kBin, "1234"}, {kBin, "5678"}}))), "missing JSON chunk");
  auto json_only = parse_glb_container(raw_glb({{kJson, kDoc}}));
  ASSERT_TRUE(json_only.has_value());
  // A missing BIN chunk is no error; it reads as an empty one.
  EXPECT_TRUE(json_only->bin.empty());

  // unknown chunks are skipped; later JSON and BIN chunks replace earlier ones
  auto replaced = parse_glb_container(
      raw_glb({{kJson, R"({"a":1})"}, {kBin, "old!"}, {0x12345678, "skip"}, {kJson, R"({"b":2})"}, {kBin, "new"}}));
  // The unknown chunk sits between the two pairs, so this also shows that the walk goes on after
  // skipping it.
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->json, Json::parse(R"({"b":2})"));
  EXPECT_EQ(std::string(replaced->bin.begin(), replaced->bin.end()), "new");
}

// The chunk must hold exactly one JSON value, with nothing but JSON white space after it. In the
// last case 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
TEST(GlbContainer, JsonChunkText) {
  struct Case {
    const char* rule;
    std::string text;
    bool reads;
  } cases[] = {
      {"space padding", kDoc + "   ", true},
      {"newline and tab after the value", kDoc + "\n\t", true},
      {"NUL padding is not white space", kDoc + std::string(3, '\0'), false},
      {"a second value", kDoc + "{}", false},
      {"cut short", kDoc.substr(0, 10), false},
      {"empty", "", false},
      {"invalid UTF-8 in a string", "{\"name\":\"\xC3\x28\"}", false},
  };
  for (const Case& c : cases) {
    auto result = parse_glb_container(raw_glb({{kJson, c.text}}));
    EXPECT_EQ(result.has_value(), c.reads) << c.rule;
    if (!result) {
      EXPECT_EQ(result.error().kind(), Red4Error::Kind::Format) << c.rule;
      // The start of the message is enough here, as the detail after it depends on the text being
      // parsed.
      EXPECT_TRUE(result.error().text().starts_with("parse error")) << c.rule << ": " << result.error().text();
    }
  }
}

TEST(GlbContainer, DeeplyNestedDocumentsAreRefused) {
  // nesting this deep would run the recursive copy and dump of a write-back off the stack
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(format_error(parse_glb_container(raw_glb({{kJson, deep}}))), "JSON nesting deeper than 256 levels");
  // brackets inside strings do not count, and ordinary depth reads
  const std::string shallow = R"({"name":")" + std::string(1000, '[') + R"(","a":[[[[{"b":[1]}]]]]})";
  EXPECT_TRUE(parse_glb_container(raw_glb({{kJson, shallow}})).has_value());
  // The limit is inclusive: 256 levels still read, in line with the message "deeper than 256".
  const std::string at_limit = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(parse_glb_container(raw_glb({{kJson, at_limit}})).has_value());
}

TEST(GlbContainer, Writing) {
  // The key z before a shows whether insertion order is kept, the fractions show whether numbers
  // survive, and the accented letter makes the byte length differ from the number of characters.
  const Json document = Json::parse(R"({"z":1,"a":[0.1,2.5e-8,3],"m":"é"})");

  // empty BIN: exactly one chunk, JSON padded with spaces
  Bytes json_only = write_glb_container(document, {});
  const std::string text = dump_compact(document);
  // Rounds up to a multiple of 4: 27 gives 30 / 4 * 4 = 28, and 28 gives 31 / 4 * 4 = 28, so a
  // text that already fits gets no padding.
  const std::size_t padded = (text.size() + 3) / 4 * 4;
  ASSERT_EQ(json_only.size(), 20 + padded);
  // The five words are the magic, the version, the total length, the JSON chunk's length and its
  // type. memcpy takes them in the machine's own byte order, so the numbers below hold on
  // little-endian machines.
  std::uint32_t header[5];
  std::memcpy(header, json_only.data(), 20);
  EXPECT_EQ(header[0], 0x46546C67u);
  EXPECT_EQ(header[1], 2u);
  EXPECT_EQ(header[2], 20 + padded);
  // The chunk length counts the padding, so a reader needs no rounding to find the next chunk.
  EXPECT_EQ(header[3], padded);
  EXPECT_EQ(header[4], kJson);
  EXPECT_EQ(std::string(json_only.begin() + 20, json_only.begin() + 20 + text.size()), text);
  EXPECT_EQ(std::string(json_only.begin() + 20 + text.size(), json_only.end()), std::string(padded - text.size(), ' '));

  // a 5-byte BIN becomes an 8-byte chunk ending in three zero bytes
  const Bytes bin = {1, 2, 3, 4, 5};
  Bytes with_bin = write_glb_container(document, bin);
  // 20 bytes of headers and the padded JSON are followed by 8 bytes of BIN chunk header and 8
  // bytes of padded data.
  ASSERT_EQ(with_bin.size(), 20 + padded + 8 + 8);
  std::uint32_t bin_header[2];
  std::memcpy(bin_header, with_bin.data() + 20 + padded, 8);
  // The padded length is stored, so the original 5 is lost: reading back yields 8 bytes, as the
  // last check of this test expects.
  EXPECT_EQ(bin_header[0], 8u);
  EXPECT_EQ(bin_header[1], kBin);
  EXPECT_EQ(Bytes(with_bin.end() - 8, with_bin.end()), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  std::uint32_t total;
  std::memcpy(&total, with_bin.data() + 8, 4);
  EXPECT_EQ(total, with_bin.size());

  // reading back gives the same document, key order included, and every number unchanged
  auto back = parse_glb_container(with_bin);
  ASSERT_TRUE(back.has_value());
  // Comparing the dumped text makes the order of the keys count as well as their values.
  EXPECT_EQ(dump_compact(back->json), text);
  EXPECT_EQ(back->json["a"][1].get<double>(), 2.5e-8);
  EXPECT_EQ(back->bin, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(GlbContainer, NegativeZeroIsNoIndexBeforeOrAfterWriting) {
  // "-0" has a sign, so it is no index; writing it back must not turn it into "0"
  auto read = parse_glb_container(raw_glb({{kJson, R"({"mode":-0,"list":[-0,0,-1]})"}}));
  ASSERT_TRUE(read.has_value());
  // What makes a number usable as an index is its stored kind: 0 is held as unsigned, while -0 is
  // not, although the two are equal in value.
  EXPECT_FALSE(read->json["mode"].is_number_unsigned());
  EXPECT_TRUE(read->json["list"][1].is_number_unsigned());
  EXPECT_EQ(read->json["list"][2], -1);
  // The kind is not part of the text as such. If -0 were written as "0", the second parse would
  // make it unsigned and turn it into a valid index.
  auto again = parse_glb_container(write_glb_container(read->json, {}));
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->json["mode"].is_number_unsigned());
  EXPECT_FALSE(again->json["list"][0].is_number_unsigned());
  // Numbers of different kinds compare equal when their values do, so this check alone would not
  // notice a lost sign; the two above are needed.
  EXPECT_EQ(again->json, read->json);
}

// Tables over one document: accessor 0 is checked against `bin_length` bytes of BIN.
struct ResolveCase {
  const char* rule;
  const char* document;
  // Just a number: no BIN bytes exist in these cases, since resolving checks the layout without
  // reading data.
  std::size_t bin_length;
  std::uint64_t accessor;
  // Components per element as the caller expects them. Together with the component size this gives
  // the element size, even where the document names no type.
  std::uint32_t components;
  std::string error;  // empty: resolves to the view below
  // In order: byte offset into BIN, stride, count, componentType and type.
  AccessorView view;
};

TEST(GlbAccessors, Resolve) {
  // The view's byteLength of 4 is too small for the accessors that use it, and the buffer's 100
  // differs from most BIN lengths below. Neither decides the outcome; the length passed in by the
  // case does.
  const char* kViews = R"("bufferViews":[{"buffer":0,"byteOffset":8,"byteLength":4}],"buffers":[{"byteLength":100}])";
  // Doubled braces are fmt's escape for a literal brace; the single pairs take the accessor and
  // the views.
  auto doc = [&](const char* accessors) { return fmt::format(R"({{"accessors":[{}],{}}})", accessors, kViews); };
  // Two elements of 3 * 4 = 12 bytes from offset 8 end at 8 + 24 = 32, so a BIN of 32 bytes is
  // just enough and 31 is not.
  const std::string float3 = doc(R"({"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"})");
  const std::string sparse = doc(R"({"bufferView":0,"componentType":5126,"count":2,"type":"VEC3","sparse":null})");
  const std::string no_view = doc(R"({"componentType":5126,"count":2})");
  const std::string negative_view = doc(R"({"bufferView":-1,"componentType":5126,"count":2})");
  const std::string float_view = doc(R"({"bufferView":0.0,"componentType":5126,"count":2})");
  const std::string far_view = doc(R"({"bufferView":5,"componentType":5126,"count":2})");
  const std::string external = R"({"accessors":[{"bufferView":0,"componentType":5126,"count":1}],
      "bufferViews":[{"buffer":1}],"buffers":[{"byteLength":4},{"uri":"data.bin","byteLength":4}]})";
  // Buffer 7 does not exist, yet only a listed buffer with a uri is refused, so this resolves
  // against BIN like buffer 0.
  const std::string far_buffer = R"({"accessors":[{"bufferView":0,"componentType":5126,"count":1}],
      "bufferViews":[{"buffer":7}],"buffers":[]})";
  const std::string signed_int = doc(R"({"bufferView":0,"componentType":5124,"count":1})");
  const std::string no_type = doc(R"({"bufferView":0,"count":1})");
  // The offsets add up to 2^64, which wraps to 0. With a count of 0 no room is needed either, so
  // nothing but an explicit overflow check can refuse this.
  const std::string offset_overflow = R"({"accessors":[{"bufferView":0,"byteOffset":18446744073709551615,
      "componentType":5126,"count":0}],"bufferViews":[{"byteOffset":1}]})";
  // A stride of 8 makes 12-byte elements overlap. They would end at 8 + 12 = 20, well within the
  // 64 bytes given, so the refusal comes from the stride and not from the size.
  const std::string short_stride = R"({"accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"}],
      "bufferViews":[{"byteStride":8}]})";
  // 2^32 cut down to 32 bits is 0, and a count of 0 needs no room, so a narrowed count would let
  // this through.
  const std::string count_2_32 = doc(R"({"bufferView":0,"componentType":5121,"count":4294967296})");
  // An empty accessor resolves even with its offset far past an empty BIN, and the view keeps that
  // offset. Code that uses such a view must go by the count before it touches the offset.
  const std::string count_0_far = R"({"accessors":[{"bufferView":0,"byteOffset":4000000000,"componentType":5126,
      "count":0}],"bufferViews":[{}]})";
  // The offsets add up to 12 and the last of three elements starts at 12 + 2 * 20 = 52, ending at
  // 56. It needs room for its own 4 bytes, not for a whole stride, which would ask for 72.
  const std::string strided = R"({"accessors":[{"bufferView":0,"byteOffset":4,"componentType":5126,"count":3}],
      "bufferViews":[{"byteOffset":8,"byteStride":20,"byteLength":1}]})";
  // The third element starts at 2 * 2^63 = 2^64, which wraps to 0 and would look as if it lay at
  // the start of BIN.
  const std::string stride_overflow = R"({"accessors":[{"bufferView":0,"componentType":5126,"count":3}],
      "bufferViews":[{"byteStride":9223372036854775808}]})";
  // Fields of the wrong kind are not replaced by their defaults. Three are wrong here, but a
  // single error comes back, and it names byteOffset.
  const std::string non_integer_fields = R"({"accessors":[{"bufferView":0,"byteOffset":4.0,"componentType":5126,
      "count":2}],"bufferViews":[{"byteOffset":"8","byteStride":-20}]})";

  const ResolveCase cases[] = {
      {"float VEC3 inside BIN", float3.c_str(), 100, 0, 3, "", {8, 12, 2, 5126, "VEC3"}},
      {"last element ends at the end of BIN", float3.c_str(), 32, 0, 3, "", {8, 12, 2, 5126, "VEC3"}},
      {"one byte more", float3.c_str(), 31, 0, 3, "accessor 0 exceeds the BIN chunk", {}},
      {"index past the accessors", float3.c_str(), 32, 3, 3, "accessor 3 missing", {}},
      {"sparse, even as null", sparse.c_str(), 32, 0, 3, "accessor 0 is sparse", {}},
      {"no bufferView", no_view.c_str(), 32, 0, 3, "accessor 0 has no bufferView", {}},
      {"negative bufferView", negative_view.c_str(), 32, 0, 3, "accessor 0 has no bufferView", {}},
      {"bufferView written as a float", float_view.c_str(), 32, 0, 3, "accessor 0 has no bufferView", {}},
      {"bufferView past the list", far_view.c_str(), 32, 0, 3, "bufferView 5 missing", {}},
      {"external buffer", external.c_str(), 32, 0, 1, "external glTF buffers are not supported; export as .glb", {}},
      {"buffer past the list is no error", far_buffer.c_str(), 4, 0, 1, "", {0, 4, 1, 5126, ""}},
      {"signed int components", signed_int.c_str(), 32, 0, 1, "unknown componentType 5124", {}},
      {"componentType missing", no_type.c_str(), 32, 0, 1, "unknown componentType 0", {}},
      {"offsets overflow", offset_overflow.c_str(), 32, 0, 1, "accessor 0 exceeds the BIN chunk", {}},
      {"stride below the element", short_stride.c_str(), 64, 0, 3, "accessor 0: byteStride is smaller than its elements", {}},
      {"count of 2^32", count_2_32.c_str(), 32, 0, 1, "accessor 0 exceeds the BIN chunk", {}},
      {"count 0 needs no room", count_0_far.c_str(), 0, 0, 3, "", {4000000000, 12, 0, 5126, ""}},
      {"stride and both offsets, byteLength ignored", strided.c_str(), 56, 0, 1, "", {12, 20, 3, 5126, ""}},
      {"strided one byte short", strided.c_str(), 55, 0, 1, "accessor 0 exceeds the BIN chunk", {}},
      {"stride times count overflows", stride_overflow.c_str(), 1000, 0, 1, "accessor 0 exceeds the BIN chunk", {}},
      {"layout fields of the wrong kind are refused", non_integer_fields.c_str(), 8, 0, 1,
       "accessor 0: byteOffset is not a whole number of at least 0", {}},
  };
  for (const ResolveCase& c : cases) {
    const Json document = Json::parse(c.document);
    const AccessorTables tables = accessor_tables(document, c.bin_length);
    auto view = resolve_accessor(tables, c.accessor, c.components);
    if (c.error.empty()) {
      ASSERT_TRUE(view.has_value()) << c.rule << ": " << format_error(view);
      // The whole view is compared, so a case also pins the stride derived from the element size
      // and the empty type of accessors that name none.
      EXPECT_EQ(*view, c.view) << c.rule;
    } else {
      EXPECT_EQ(format_error(view), c.error) << c.rule;
    }
  }
}

// A list that is an object, a number or absent counts as empty, and so does every list looked up
// in a root that is not an object. A later lookup then ends in the ordinary "missing" error.
TEST(GlbAccessors, TablesOfDocumentsWithoutArrays) {
  const Json document = Json::parse(R"({"accessors":{"0":{}},"bufferViews":3})");
  const AccessorTables tables = accessor_tables(document, 10);
  EXPECT_TRUE(tables.accessors.empty());
  EXPECT_TRUE(tables.buffer_views.empty());
  EXPECT_TRUE(tables.buffers.empty());
  EXPECT_EQ(format_error(resolve_accessor(tables, 0, 1)), "accessor 0 missing");
  const Json not_an_object = Json::parse("[1,2]");
  EXPECT_TRUE(accessor_tables(not_an_object, 0).accessors.empty());
}

TEST(GlbAccessors, ComponentSizes) {
  const std::pair<std::uint64_t, std::uint32_t> known[] = {{5120, 1}, {5121, 1}, {5122, 2},
                                                           {5123, 2}, {5125, 4}, {5126, 4}};
  for (auto [type, size] : known) EXPECT_EQ(component_size(type), size) << type;
  // 5124 lies between known types, so a plain range check would accept it.
  for (std::uint64_t type : {0ull, 5124ull, 5127ull, 5130ull})
    EXPECT_EQ(format_error(component_size(type)), fmt::format("unknown componentType {}", type));
}

TEST(GlbAccessors, Vec3AndIndexReads) {
  // View 0 steps 16 bytes over 12-byte vectors. Its two elements fill 32 bytes, where the 16-bit
  // indices of view 1 begin; those take 6 bytes, so the 8-bit ones of view 2 start at 38.
  const Json document = Json::parse(R"({"accessors":[
      {"bufferView":0,"componentType":5126,"count":2,"type":"VEC3"},
      {"bufferView":0,"componentType":5123,"count":2,"type":"VEC3"},
      {"bufferView":0,"componentType":5126,"count":2,"type":"VEC2"},
      {"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"},
      {"bufferView":2,"componentType":5121,"count":2,"type":"SCALAR"}],
    "bufferViews":[{"byteStride":16},{"byteOffset":32},{"byteOffset":38,"byteStride":1}]})");
  // The -9 after each vector is filler that the stride must skip; it would show up in the values
  // if elements were read back to back.
  std::string bin = float_bytes({1, 2, 3, -9, 4, 5, 6, -9});
  // The explicit length is needed because the bytes contain zeros, at which a plain C string would
  // end.
  bin += std::string("\x07\x00\xff\xff\x01\x00\xfe\x05", 8);
  const AccessorTables tables = accessor_tables(document, bin.size());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size());

  auto vec3 = read_vec3_view(tables, 0);
  ASSERT_TRUE(vec3.has_value());
  EXPECT_EQ(vec3->accessor, 0u);
  EXPECT_EQ(read_vec3_values(vec3->view, bytes), (std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}));
  // Each of the two differs from float VEC3 in one respect: accessor 1 in the component type,
  // accessor 2 in the number of components.
  EXPECT_EQ(format_error(read_vec3_view(tables, 1)), "accessor 1 is not float VEC3");
  EXPECT_EQ(format_error(read_vec3_view(tables, 2)), "accessor 2 is not float VEC3");

  auto shorts = resolve_accessor(tables, 3, 1);
  ASSERT_TRUE(shorts.has_value());
  // 65535 comes back as an ordinary index; read_indices gives it no special meaning.
  EXPECT_EQ(read_indices(*shorts, 5123, bytes), (std::vector<std::uint32_t>{7, 65535, 1}));
  auto narrow = resolve_accessor(tables, 4, 1);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_EQ(read_indices(*narrow, 5121, bytes), (std::vector<std::uint32_t>{254, 5}));
}

TEST(GlbAccessors, TextureCoordinateSets) {
  // With offset 4 and stride 12 the two pairs start at bytes 4 and 16, and the second ends at 24,
  // exactly the size of the six floats below. The zeros among them are filler.
  const Json document = Json::parse(R"({"accessors":[
      {"bufferView":0,"componentType":5126,"count":2,"type":"VEC2"},
      {"bufferView":0,"componentType":5123,"normalized":true,"count":2,"type":"VEC2"},
      {"bufferView":0,"componentType":5126,"count":1,"type":"VEC2"},
      {"bufferView":0,"componentType":5126,"count":2,"type":"VEC2","sparse":{}}],
    "bufferViews":[{"byteOffset":4,"byteStride":12}]})");
  const std::string bin = float_bytes({0, 0.25f, 0.5f, 0, 0.75f, 1});
  const AccessorTables tables = accessor_tables(document, bin.size());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size());

  auto read = [&](const char* attributes, std::uint32_t vertices) {
    return read_uv_set(Json::parse(attributes), "TEXCOORD_0", tables, vertices, bytes);
  };
  auto sound = read(R"({"TEXCOORD_0":0})", 2);
  // The result has two layers: the outer one tells whether reading failed, the inner one whether
  // there is a usable set. Both must be checked before the values are used.
  ASSERT_TRUE(sound.has_value() && sound->has_value());
  EXPECT_EQ((*sound)->values, (std::vector<glm::vec2>{{0.25f, 0.5f}, {0.75f, 1}}));
  // The source records where the values came from: accessor, byte offset and stride.
  EXPECT_EQ((*sound)->source, (UvSource{0, 4, 12}));

  // A set that does not fit is absent and not an error. The count must equal the number of
  // vertices; both fewer and more elements rule the set out.
  struct Absent {
    const char* rule;
    const char* attributes;
    std::uint32_t vertices;
  } absent[] = {
      {"no attribute", R"({"TEXCOORD_1":0})", 2},
      {"not an index", R"({"TEXCOORD_0":"0"})", 2},
      {"unsigned-short normalised components", R"({"TEXCOORD_0":1})", 2},
      {"fewer elements than vertices", R"({"TEXCOORD_0":2})", 2},
      {"more elements than vertices", R"({"TEXCOORD_0":0})", 1},
  };
  for (const Absent& c : absent) {
    auto result = read(c.attributes, c.vertices);
    ASSERT_TRUE(result.has_value()) << c.rule;
    EXPECT_FALSE(result->has_value()) << c.rule;
  }
  // In contrast to the cases above, an attribute that does point at an accessor fails outright
  // when that accessor is sparse or missing.
  EXPECT_EQ(format_error(read(R"({"TEXCOORD_0":3})", 2)), "accessor 3 is sparse");
  EXPECT_EQ(format_error(read(R"({"TEXCOORD_0":9})", 2)), "accessor 9 missing");
}

TEST(GlbAccessors, InfluenceSets) {
  // joints u8 [1,2,3,4] [5,6,7,8]; weights (0.5,0,0.5,0) (-1,NaN,0.25,1)
  const Json document = Json::parse(R"({"accessors":[
      {"bufferView":0,"componentType":5121,"count":2,"type":"VEC4"},
      {"bufferView":1,"componentType":5126,"count":2,"type":"VEC4"},
      {"bufferView":1,"componentType":5126,"count":2,"type":"VEC4"},
      {"bufferView":0,"componentType":5121,"count":1,"type":"VEC4"},
      {"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"}],
    "bufferViews":[{},{"byteOffset":8}]})");
  std::string bin("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  bin += float_bytes({0.5f, 0, 0.5f, 0, -1, std::numeric_limits<float>::quiet_NaN(), 0.25f, 1});
  const AccessorTables tables = accessor_tables(document, bin.size());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size());
  // The vertex count is fixed at 2, so an accessor with a count of 1 is too short for every call.
  auto read = [&](const char* attributes, std::uint32_t set = 0) {
    return read_influence_set(Json::parse(attributes), set, tables, 2, bytes);
  };

  auto sound = read(R"({"JOINTS_0":0,"WEIGHTS_0":1})");
  ASSERT_TRUE(sound.has_value() && sound->has_value());
  // Weights that are zero, negative or NaN are dropped together with their joints. The second
  // vertex keeps 0.25 and 1, a sum of 1.25, so the weights are not normalised here.
  EXPECT_EQ((*sound)->influences, (InfluenceLists{{{1, 0.5f}, {3, 0.5f}}, {{7, 0.25f}, {8, 1.0f}}}));
  // Joints are described by offset 0, stride 4 and component type 5121, weights by offset 8 and
  // stride 16.
  EXPECT_EQ((*sound)->source, (InfluenceSource{0, 4, 5121, 8, 16}));
  // The set number picks the attribute names, so set 1 finds the same accessors under JOINTS_1 and
  // WEIGHTS_1.
  auto set1 = read(R"({"JOINTS_1":0,"WEIGHTS_1":1})", 1);
  ASSERT_TRUE(set1.has_value() && set1->has_value());

  // Joints and weights are usable only as a pair: if either is missing or has the wrong layout,
  // the whole set is absent.
  struct Absent {
    const char* rule;
    const char* attributes;
  } absent[] = {
      {"weights missing", R"({"JOINTS_0":0})"},
      {"joints missing", R"({"WEIGHTS_0":1})"},
      {"float joints", R"({"JOINTS_0":2,"WEIGHTS_0":1})"},
      {"joints count short", R"({"JOINTS_0":3,"WEIGHTS_0":1})"},
      {"weights not VEC4", R"({"JOINTS_0":0,"WEIGHTS_0":4})"},
      {"the other set's keys", R"({"JOINTS_1":0,"WEIGHTS_1":1})"},
  };
  for (const Absent& c : absent) {
    auto result = read(c.attributes);
    ASSERT_TRUE(result.has_value()) << c.rule;
    EXPECT_FALSE(result->has_value()) << c.rule;
  }
  // A reference to an accessor that does not exist is an error even though the joints are fine.
  EXPECT_EQ(format_error(read(R"({"JOINTS_0":0,"WEIGHTS_0":7})")), "accessor 7 missing");
}

TEST(GlbAccessors, InverseBindMatrices) {
  // Three matrices of 64 bytes, 192 in all. Element i of matrix m holds m * 100 + i, so each value
  // tells where it was stored.
  std::string bin;
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < 16; ++i) bin += float_bytes({static_cast<float>(m * 100 + i)});
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size());
  auto read = [&](const char* document, std::uint64_t accessor = 0) {
    return read_mat4_accessor(Json::parse(document), bytes, accessor);
  };

  auto all = read(R"({"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"MAT4"}],
                      "bufferViews":[{}]})");
  ASSERT_TRUE(all.has_value()) << format_error(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1][0][0], 100.0f);  // column 0, row 0
  EXPECT_EQ((*all)[1][0][1], 101.0f);  // stored order is column-major
  // Column 3, row 2 is element 3 * 4 + 2 = 14 of matrix 2, hence 214.
  EXPECT_EQ((*all)[2][3][2], 214.0f);

  // A stride of 128 skips every other matrix, so the second one read is the third one stored. It
  // ends at 128 + 64 = 192, the last byte of BIN.
  auto skipping = read(R"({"accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"MAT4"}],
                           "bufferViews":[{"byteStride":128}]})");
  ASSERT_TRUE(skipping.has_value()) << format_error(skipping);
  EXPECT_EQ((*skipping)[1][0][0], 200.0f);

  // A missing accessor is reported here as not being float MAT4, unlike in resolve_accessor. For
  // the offset case, 132 + 64 = 196 is past the 192 bytes. With stride 0 all matrices share the
  // same 64 bytes, so a check of the end position alone would accept the count and ask for a huge
  // result.
  struct Case {
    const char* rule;
    const char* document;
    std::string error;
  } cases[] = {
      {"missing accessor", R"({"accessors":[]})", "accessor 0 is not float MAT4"},
      {"not MAT4", R"({"accessors":[{"componentType":5126,"count":1,"type":"VEC4"}]})", "accessor 0 is not float MAT4"},
      {"not float", R"({"accessors":[{"componentType":5123,"count":1,"type":"MAT4"}]})", "accessor 0 is not float MAT4"},
      {"past BIN", R"({"accessors":[{"componentType":5126,"count":4,"type":"MAT4"}]})", "accessor 0 exceeds the BIN chunk"},
      {"offset past BIN", R"({"accessors":[{"bufferView":0,"byteOffset":132,"componentType":5126,"count":1,"type":"MAT4"}],
                              "bufferViews":[{"byteOffset":0}]})",
       "accessor 0 exceeds the BIN chunk"},
      {"stride 0 cannot claim more matrices than BIN holds",
       R"({"accessors":[{"bufferView":0,"componentType":5126,"count":100000000000,"type":"MAT4"}],
           "bufferViews":[{"byteStride":0}]})",
       "accessor 0 exceeds the BIN chunk"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_error(read(c.document)), c.error) << c.rule;

  // no bufferView reads from the start of BIN with no other checks
  auto bare = read(R"({"accessors":[{"componentType":5126,"count":1,"type":"MAT4","sparse":{}}]})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)[0][3][3], 15.0f);
  // A missing count is taken as 0 and gives an empty list, not an error.
  auto none = read(R"({"accessors":[{"componentType":5126,"type":"MAT4"}]})");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tvl::red4
