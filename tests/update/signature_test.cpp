// The manifest signature: key choice, key decoding, the canonical signed message, strict
// Base64, RFC 8032 vectors, a signature made by the openssl command-line tool, and the order in
// which faults are reported.
#include "update/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "platform/process.h"
#include "testkit/lib/temp_folder.h"
#include "testkit/lib/update_signer.h"

namespace tvl::update {
namespace {

namespace fs = std::filesystem;
using testkit::TestManifestSigner;

// Checks the manifest signature at each layer, from key text and canonical JSON to the raw Ed25519
// check and the full manifest check. A manifest becomes canonical JSON, a context prefix is put
// before it, and the signature over those bytes goes back into the manifest as Base64. Test
// vectors and the openssl program supply signatures from outside this code base, while
// TestManifestSigner signs where only the reported error matters. Manifest tests that start from
// sample_manifest get a fresh unsigned copy, so they can change fields freely.
std::vector<uint8_t> hex_bytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  // Each step reads two digits, so "af82" gives the bytes af and 82. A lone last digit would be
  // dropped, and std::stoi throws on text that does not start with a hex digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Copies by range, so zero bytes inside the data survive.
std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The two trailing nullopts are min_version and signature. The initializers are positional, so
// they must follow the field order of Manifest. The line break in the notes makes the canonical
// form escape something.
Manifest sample_manifest() {
  return Manifest{"0.3.0",
                  "2026-05-01",
                  "Faster refits.\nNew slider set.",
                  "https://updates.example.com/dl/Corvane-Setup-0.3.0.exe",
                  48'211'456,
                  std::string(64, 'c'),
                  std::nullopt,
                  std::nullopt};
}

// A valid public key that is not the test key of a signer (RFC 8032 test 1).
constexpr std::string_view kOtherKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The override counts only when the manifest comes from this machine; for a remote host the
// built-in key stays in force, so setting a test key cannot redirect real updates. The host is
// compared without regard to case, the port does not matter, a blank key counts as unset, and an
// address without a scheme is not taken as loopback.
TEST(ChoosePublicKey, TrustsATestKeyOnlyForALoopbackManifestAddress) {
  const std::string builtin(builtin_public_key());
  const std::string key(kOtherKey);
  EXPECT_EQ(choose_public_key("http://127.0.0.1:9/latest.json", key), key);
  EXPECT_EQ(choose_public_key("http://[::1]:9/latest.json", key), key);
  EXPECT_EQ(choose_public_key("http://LOCALHOST/latest.json", key), key);
  EXPECT_EQ(choose_public_key("http://127.0.0.1/latest.json", key + "\n"), key);
  EXPECT_EQ(choose_public_key("http://127.0.0.1/latest.json", std::string(" \t\n")), builtin);
  EXPECT_EQ(choose_public_key("http://127.0.0.1/latest.json", std::nullopt), builtin);
  EXPECT_EQ(choose_public_key("https://updates.example.com/corvane/latest.json", key), builtin);
  EXPECT_EQ(choose_public_key("127.0.0.1/latest.json", key), builtin);
}

TEST(DecodePublicKey, NeedsThirtyTwoHexBytesThatEncodeACurvePoint) {
  const std::string lower(kOtherKey);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto decoded = decode_public_key(lower);
  ASSERT_TRUE(decoded);
  // Comparing the decoded bytes shows that letter case and outer white space do not change the
  // key.
  EXPECT_EQ(decode_public_key(upper)->bytes, decoded->bytes);
  EXPECT_EQ(decode_public_key(" " + lower + "\n")->bytes, decoded->bytes);

  // y = 2 has no x on the curve; y = p (not below the field prime); y = 0 with the sign of x = 0 set.
  const std::string no_point = "02" + std::string(62, '0');
  // The encoding is little-endian: p = 2^255 - 19 has the low byte ed and the high byte 7f, with
  // ff in the 30 bytes between.
  const std::string y_is_p = "ed" + std::string(60, 'f') + "7f";
  // The first byte makes y = 1, where x is 0, and the 80 in the last byte sets the sign bit of x.
  // Zero has no negative form, so decoding must fail.
  const std::string negative_zero = "01" + std::string(60, '0') + "80";
  // The last entry is 62 digits plus a space and a digit, 64 characters in all. A length check
  // alone passes it, and so would a number parser that skips leading spaces in a pair.
  const std::string refused[] = {lower.substr(1),  lower + "a",   lower + "ab",
                                 "g" + lower.substr(1), "",      no_point,
                                 y_is_p,           negative_zero, lower.substr(0, 62) + " a"};
  for (const std::string& key : refused) {
    EXPECT_EQ(decode_public_key(key), std::unexpected(UpdateError::bad_public_key())) << key;
  }
  // Same y = 1 as negative_zero but with the sign bit clear, so the two differ in that one bit.
  EXPECT_TRUE(decode_public_key("01" + std::string(62, '0'))) << "the neutral point is a point";
}

TEST(CanonicalManifestJson, WritesTheFieldsInNameOrderCompactly) {
  Manifest manifest = sample_manifest();
  // The signature cannot be part of the text it signs, so setting it must leave the output
  // unchanged.
  manifest.signature = "ignored";
  EXPECT_EQ(canonical_manifest_json(manifest),
            R"({"notes":"Faster refits.\nNew slider set.","published":"2026-05-01","sha256":")" + std::string(64, 'c') +
                R"(","size":48211456,"url":"https://updates.example.com/dl/Corvane-Setup-0.3.0.exe","version":"0.3.0"})");
  // An absent min_version is left out instead of written as null. Once set it comes first, because
  // "min_version" sorts before "notes".
  manifest.min_version = "0.2.0";
  // Zero is a value and not an absence, so the size key stays.
  manifest.size = 0;
  EXPECT_TRUE(canonical_manifest_json(manifest).starts_with(R"({"min_version":"0.2.0","notes":)"));
  EXPECT_NE(canonical_manifest_json(manifest).find(R"("size":0,)"), std::string::npos);
}

TEST(CanonicalManifestJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  Manifest manifest = sample_manifest();
  // The NUL is appended as its own string because building from a literal stops at the first zero
  // byte. Slash, the two UTF-8 bytes and 0x7f are there to come through unescaped.
  manifest.notes = std::string("q\" b\\ s/ \xc3\xa9 \x7f \b\t\n\f\r \x1f \x1b ") + std::string(1, '\0');
  const std::string json = canonical_manifest_json(manifest);
  EXPECT_TRUE(json.starts_with("{\"notes\":\"q\\\" b\\\\ s/ \xc3\xa9 \x7f \\b\\t\\n\\f\\r \\u001f \\u001b \\u0000\","))
      << json;
  // The context is joined directly to the JSON, with no separator between them.
  EXPECT_EQ(manifest_signed_message(manifest), std::string(kManifestSigningContext) + json);
}

TEST(CanonicalManifestJson, DocumentsThatSayTheSameHaveOneCanonicalForm) {
  const std::string digest(64, 'c');
  const std::string plain = R"({"version":"0.3.0","published":"p","notes":"A/b","url":"https://h/x.exe","size":5,"sha256":")" +
                            digest + R"("})";
  const std::string other = " {\"sha256\" : \"" + digest +
                            "\", \"size\":5, \"unknown\":[1,2], \"url\":\"https:\\/\\/h\\/x.exe\",\n"
                            " \"notes\":\"\\u0041\\/b\",\"published\":\"p\",\"version\":\"0.3.0\"}";
  const auto a = parse_manifest(plain);
  const auto b = parse_manifest(other);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(canonical_manifest_json(*a), canonical_manifest_json(*b));
}

TEST(VerifyEd25519, AcceptsTheRfc8032TestVectors) {
  struct Vector {
    std::string_view public_key, message, signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const auto key = decode_public_key(v.public_key);
    ASSERT_TRUE(key) << v.public_key;
    const std::string message = as_text(hex_bytes(v.message));
    std::vector<uint8_t> signature = hex_bytes(v.signature);
    EXPECT_TRUE(verify_ed25519(*key, message, signature)) << v.public_key;

    std::string changed_message = message + "!";
    EXPECT_FALSE(verify_ed25519(*key, changed_message, signature));
    // Byte 5 lies in R, the first half of the signature. The second flip below restores it, so the
    // S + L case starts from a valid signature.
    signature[5] ^= 0x01;
    EXPECT_FALSE(verify_ed25519(*key, message, signature));
    signature[5] ^= 0x01;
    // S at or above the group order is refused: add L to S (little-endian, fits in 256 bits).
    const auto order = hex_bytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
      // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. In the first vector S
      // starts with 5f b8: 5f + ed = 14c stores 4c and carries 1, then b8 + d3 + 1 = 18c stores 8c
      // and carries 1.
      const unsigned sum = signature[32 + i] + order[i] + carry;
      signature[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
    // Adding L does not change the result of multiplying the base point, so the curve equation
    // still holds and only the range check on S can refuse this.
    EXPECT_FALSE(verify_ed25519(*key, message, signature)) << "S + L is the same scalar but not below L";
  }
}

// The openssl program, found on PATH.
std::optional<fs::path> find_openssl() {
  // getenv returns null when PATH is unset, and the search then uses two standard folders.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    // For the last entry colon is npos, and substr then takes the whole rest.
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away and
    // the same entry would be tried forever.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

TEST(VerifyManifestSignature, ASignatureMadeByOpensslOverOurMessageVerifies) {
  const auto openssl = find_openssl();
  ASSERT_TRUE(openssl) << "openssl is not on PATH";
  const testkit::TempFolder folder;
  // The lambda returns void because ASSERT_TRUE leaves its function with a plain return. That
  // return ends the lambda, not the test.
  const auto run = [&](std::vector<std::string> args) {
    const auto result = platform::run_captured({*openssl, std::move(args), {}}, std::chrono::seconds(30));
    ASSERT_TRUE(result) << "openssl did not run";
    ASSERT_TRUE(result->status.success()) << result->err;
  };
  const fs::path key_pem = folder / "key.pem", public_der = folder / "public.der", message_file = folder / "message.bin",
                 signature_file = folder / "signature.bin";
  run({"genpkey", "-algorithm", "ed25519", "-out", key_pem.string()});
  run({"pkey", "-in", key_pem.string(), "-pubout", "-outform", "DER", "-out", public_der.string()});

  Manifest manifest = sample_manifest();
  manifest.min_version = "0.2.0";
  ASSERT_TRUE(write_file_atomically(message_file, manifest_signed_message(manifest), "tmp"));
  // With -rawin openssl takes the file as the message itself and not as a finished digest, which
  // matches how Ed25519 signs.
  run({"pkeyutl", "-sign", "-rawin", "-inkey", key_pem.string(), "-in", message_file.string(), "-out",
       signature_file.string()});

  // The raw key is the last 32 bytes of the SubjectPublicKeyInfo.
  const std::string der = *read_file_bytes(public_der);
  std::string key_hex;
  // The unsigned loop variable keeps bytes from 0x80 up from being formatted as negative numbers,
  // and the width of 2 keeps leading zeros, so the text has exactly 64 digits.
  for (unsigned char byte : der.substr(der.size() - 32)) key_hex += fmt::format("{:02x}", byte);
  manifest.signature = testkit::base64_encode(*read_file_bytes(signature_file)) + "\n";

  EXPECT_TRUE(verify_manifest_signature(manifest, key_hex));
  Manifest changed = manifest;
  changed.notes += " ";
  EXPECT_EQ(verify_manifest_signature(changed, key_hex), std::unexpected(UpdateError::bad_signature()));
  changed = manifest;
  changed.size += 1;
  EXPECT_EQ(verify_manifest_signature(changed, key_hex), std::unexpected(UpdateError::bad_signature()));
  changed = manifest;
  // Dropping the optional field removes its key from the signed message, so a required minimum
  // cannot be stripped unnoticed.
  changed.min_version.reset();
  EXPECT_EQ(verify_manifest_signature(changed, key_hex), std::unexpected(UpdateError::bad_signature()));
}

TEST(VerifyManifestSignature, ReportsTheKeyThenAMissingThenABadSignature) {
  const TestManifestSigner signer;
  const Manifest good = signer.signed_copy(sample_manifest());
  const std::string key = signer.public_key_hex();
  EXPECT_TRUE(verify_manifest_signature(good, key));

  Manifest unsigned_manifest = good;
  unsigned_manifest.signature.reset();
  // Both faults are present here, and the key is reported first.
  EXPECT_EQ(verify_manifest_signature(unsigned_manifest, "zz"), std::unexpected(UpdateError::bad_public_key()));
  EXPECT_EQ(verify_manifest_signature(unsigned_manifest, key), std::unexpected(UpdateError::no_signature()));

  const std::string signature = *good.signature;
  std::string url_safe = signature;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  // The same 64 bytes with a set bit among the last symbol's four unused ones: refused, so
  // that every signature has one accepted text.
  ASSERT_EQ(signature.size(), 88u);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose_bits = signature;
  // 64 bytes are 21 groups of three plus one byte, so the text is 84 symbols, two more and "==".
  // Symbol 85 holds two data bits above four zero bits, which makes its index a multiple of 16;
  // setting the lowest bit turns A into B or Q into R.
  loose_bits[85] = kAlphabet[kAlphabet.find(loose_bits[85]) | 1];
  // Covers missing padding, a line break inside the text, the stray bit, and well-formed Base64
  // that decodes to 63 bytes instead of 64.
  const std::string bad_texts[] = {"", signature.substr(0, signature.size() - 2), signature.substr(0, 40) + "\n" + signature.substr(40),
                                   loose_bits,
                                   testkit::base64_encode(std::string(63, 'x'))};
  for (const std::string& text : bad_texts) {
    Manifest manifest = good;
    manifest.signature = text;
    EXPECT_EQ(verify_manifest_signature(manifest, key), std::unexpected(UpdateError::bad_signature())) << text;
  }
  // A signature with neither + nor / is the same in both alphabets and would rightly verify, so
  // the case is skipped then.
  if (url_safe != signature) {
    Manifest manifest = good;
    manifest.signature = url_safe;
    EXPECT_EQ(verify_manifest_signature(manifest, key), std::unexpected(UpdateError::bad_signature()));
  }
  Manifest padded = good;
  padded.signature = " " + signature + "\r\n";
  EXPECT_TRUE(verify_manifest_signature(padded, key));
  // kOtherKey decodes as a valid point, so the fault is the signature's and not the key's.
  EXPECT_EQ(verify_manifest_signature(good, kOtherKey), std::unexpected(UpdateError::bad_signature()));
}

}  // namespace
}  // namespace tvl::update
