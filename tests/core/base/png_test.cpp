/*
 * Tests PNG decoding to RGBA8 and reading the size from the header alone. The inputs are built in
 * memory: libpng writes the well-formed images, and a hand-made chunk writer produces files whose
 * header promises more pixels than follow. The tests then compare pixels, sizes and exact error
 * texts. The prefix of an error matters, since it tells a file that is not accepted as PNG from
 * one that is damaged further in.
 */
#include "core/base/png.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace tvl::png_test {

// A PNG of any colour type and bit depth, rows of raw samples (16-bit samples big-endian).
std::vector<uint8_t> write_png(uint32_t width, uint32_t height, int color_type, int bit_depth,
                               const std::vector<uint8_t>& samples, const std::vector<png_color>& palette = {}) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a write error by jumping back to this point. Both handles are set before
  // setjmp, so they can still be destroyed here, and the empty result is what the colour-type test
  // asserts against.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // The output vector travels as libpng's io pointer and grows with each piece written. Flushing
  // has nothing to do for memory, but the callback is given so that libpng does not fall back to
  // its own, which expects a FILE.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes the chunks that precede the
  // pixel data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // Row length follows from the sample count, so height must not be 0 and the samples must fill
  // whole rows: 2 x 2 pixels of 16-bit RGBA are 32 bytes, 16 to a row.
  const size_t row_bytes = samples.size() / height;
  for (uint32_t row = 0; row < height; ++row) png_write_row(png, samples.data() + row * row_bytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The signature, a header chunk claiming `width` x `height` RGBA8, a data chunk far too short
// for it, and the end chunk.
std::vector<uint8_t> header_only_png(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends the most significant byte first, as PNG stores its integers: 16384 (0x4000) becomes 00
  // 00 40 00.
  auto be32 = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  // The length field counts the data alone, while the CRC covers type and data. That is why the
  // start is taken after the length is written, and as an offset, because the vector may
  // reallocate while it grows.
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<uint8_t>(v >> shift));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter method, not interlaced
  chunk("IHDR", ihdr);
  // A single filter byte, compressed as a valid zlib stream. Even a 4 x 4 RGBA8 image needs 4 rows
  // of 1 + 16 bytes, 68 in all, so decoding runs out of data.
  const uint8_t row_start[] = {0};
  // compressBound gives the worst-case size; compress then stores the real size in `size`, and the
  // resize drops the unused tail so that the chunk length is right.
  std::vector<uint8_t> data(compressBound(sizeof row_start));
  uLongf size = data.size();
  compress(data.data(), &size, row_start, sizeof row_start);
  data.resize(size);
  chunk("IDAT", data);
  chunk("IEND", {});
  return out;
}

// 536870912 bytes, compared with the size of the decoded RGBA8 pixels and not with the size of the
// file.
constexpr uint64_t kLimit = 512ull << 20;

struct ColourCase {
  const char* name;
  int color_type;
  int bit_depth;
  std::vector<uint8_t> samples;  // 2 x 2, top row first
  std::vector<png_color> palette;
  std::vector<uint8_t> rgba;     // what comes out, top row first
};

TEST(DecodePng, EveryColourTypeComesOutAsRgba8TopToBottom) {
  // Colour types without alpha must come out with alpha 255. The palette samples are indices: 1,
  // 0, 0, 1 picks the second entry first, so the image begins with 0, 0, 90. The 16-bit rows use
  // just 0x0000 and 0xFFFF, which become 0 and 255.
  const ColourCase cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 8, {0, 85, 170, 255}, {},
       {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 0, 20, 100, 30, 200, 40, 255}, {},
       {10, 10, 10, 0, 20, 20, 20, 100, 30, 30, 30, 200, 40, 40, 40, 255}},
      {"rgb", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, {1, 0, 0, 1}, {{200, 0, 0}, {0, 0, 90}},
       {0, 0, 90, 255, 200, 0, 0, 255, 200, 0, 0, 255, 0, 0, 90, 255}},
      {"16-bit rgba", PNG_COLOR_TYPE_RGB_ALPHA, 16,
       {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF,   0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
        0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {},
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
      {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, {},
       {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
  };
  for (const ColourCase& c : cases) {
    const std::vector<uint8_t> png = write_png(2, 2, c.color_type, c.bit_depth, c.samples, c.palette);
    ASSERT_FALSE(png.empty()) << c.name;
    const auto image = decode_png(png, kLimit);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 2) << c.name;
    EXPECT_EQ(image->height, 2) << c.name;
    EXPECT_EQ(image->rgba, c.rgba) << c.name;
  }
}

TEST(DecodePng, TheLimitIsCheckedFromTheHeaderBeforeDecoding) {
  // 16384 x 16384 RGBA8 is 1 GiB: refused from the header alone (there is no pixel data)
  const auto huge = decode_png(header_only_png(16384, 16384), kLimit);
  ASSERT_FALSE(huge.has_value());
  // The exact text proves the order of the checks: had decoding begun, the missing pixel data
  // would have given a "damaged PNG image" error instead.
  EXPECT_EQ(huge.error(), "PNG image of 16384 x 16384 pixels needs 1073741824 bytes, more than the 512 MiB limit");
  // the same header within the limit reaches the (missing) pixel data
  const auto small = decode_png(header_only_png(4, 4), kLimit);
  ASSERT_FALSE(small.has_value());
  EXPECT_TRUE(small.error().starts_with("damaged PNG image: ")) << small.error();

  // exactly at the limit decodes; a byte less refuses
  const std::vector<uint8_t> png = write_png(4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(16, 7));
  // The 16 grey samples become 4 x 4 x 4 = 64 bytes of RGBA8, and it is this output size that the
  // limit counts.
  EXPECT_TRUE(decode_png(png, 64).has_value());
  EXPECT_FALSE(decode_png(png, 63).has_value());
}

TEST(ReadPngSize, TheHeadersSizeWithoutDecodingAndTheSameRefusals) {
  // This size would need 589824000 bytes as RGBA8, more than kLimit, yet it is reported, since
  // reading the size takes no limit. Width and height differ so that a swap would show.
  const auto huge = read_png_size(header_only_png(16384, 9000));
  ASSERT_TRUE(huge.has_value()) << huge.error();
  EXPECT_EQ(huge->width, 16384u);
  EXPECT_EQ(huge->height, 9000u);
  const auto small = read_png_size(write_png(4, 2, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(8, 7)));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 4u);
  EXPECT_EQ(small->height, 2u);
  const auto junk = read_png_size(std::vector<uint8_t>{'j', 'u', 'n', 'k'});
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(junk.error().starts_with("not a PNG image: ")) << junk.error();
}

TEST(DecodePng, OtherFormatsAreRefused) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00};
  // Another format's signature, no bytes at all, and a PNG signature cut off after 4 of its 8
  // bytes must give the same kind of error.
  for (const std::vector<uint8_t>& bytes : {jpeg, std::vector<uint8_t>{}, std::vector<uint8_t>{0x89, 'P', 'N', 'G'}}) {
    const auto image = decode_png(bytes, kLimit);
    ASSERT_FALSE(image.has_value());
    EXPECT_TRUE(image.error().starts_with("not a PNG image: ")) << image.error();
  }
}

TEST(DecodePng, AChunkClaimingMoreBytesThanFollowIsRefusedBeforeAnyBufferOfItsSize) {
  // a 2 x 2 image with a text chunk before its data that claims 700 MB
  std::vector<uint8_t> png = write_png(2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  // The length 0x2B00000C is 721420300, although only the type and a few bytes follow it.
  const std::vector<uint8_t> text = {0x2B, 0x00, 0x00, 0x0C, 't', 'E', 'X', 't', 'k', 0, 'v', 0, 0, 0, 0};
  // IHDR takes 25 bytes: 4 of length, 4 of type, 13 of data and 4 of CRC. With the 8-byte
  // signature the new chunk starts at byte 33, the position named in the errors.
  png.insert(png.begin() + 8 + 25, text.begin(), text.end());  // after the signature and IHDR
  const auto image = decode_png(png, kLimit);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), "damaged PNG image: a chunk of 721420300 bytes at byte 33 runs past the end of the file");
  // Both entry points find the same fault, but the size reader puts it under its "not a PNG image"
  // prefix.
  const auto size = read_png_size(png);
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(), "not a PNG image: a chunk of 721420300 bytes at byte 33 runs past the end of the file");
  // a whole file still reads, also when bytes follow its end
  std::vector<uint8_t> whole = write_png(2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  whole.insert(whole.end(), {0, 0, 0});
  EXPECT_TRUE(decode_png(whole, kLimit).has_value());
}

}  // namespace tvl::png_test
