// Judging a manifest: newer and required against 0.2.0, and which fault a manifest with several
// faults reports.
#include "update/manifest_evaluation.h"

#include <gtest/gtest.h>

#include "testkit/lib/update_signer.h"

namespace tvl::update {
namespace {

constexpr std::string_view kHost = "updates.example.com";

class EvaluateManifest : public ::testing::Test {
 protected:
  // Acceptable in every checked field: one patch above 0.2.0, an https address on kHost, a
  // non-zero size and 64 hex digits. The signature is left empty for the signer to fill, so a test
  // that changes one field sees the effect of that field.
  Manifest base() const {
    return Manifest{"0.2.1", "2026-05-01", "notes", "https://updates.example.com/dl/Corvane-Setup.exe", 1000,
                    std::string(64, 'a'), std::nullopt, std::nullopt};
  }
  // `manifest` signed, then evaluated against 0.2.0.
  UpdateResult<UpdateVerdict> evaluate(const Manifest& manifest) const {
    // Signing comes last; a field changed after it would be answered with bad_signature instead of
    // its own error.
    return evaluate_manifest(signer.signed_copy(manifest), signer.public_key_hex(), "0.2.0", kHost);
  }

  testkit::TestManifestSigner signer;
};

TEST_F(EvaluateManifest, JudgesNewerAndRequiredAgainstTheRunningVersion) {
  // A leading v and outer spaces are dropped, and numbers compare as numbers, so 0.10.0 is above
  // 0.2.0. Build metadata counts: 0.2.0+1 is newer than 0.2.0. The pre-release 0.2.0-rc.1 comes
  // before it.
  const std::pair<const char*, bool> versions[] = {
      {"0.2.1", true}, {"v0.2.1", true}, {" 0.2.1 ", true}, {"0.2.0+1", true}, {"0.10.0", true},
      {"0.2.0", false}, {"0.1.9", false}, {"0.2.0-rc.1", false},
  };
  for (const auto& [version, newer] : versions) {
    Manifest manifest = base();
    manifest.version = version;
    EXPECT_EQ(evaluate(manifest), (UpdateVerdict{newer, false})) << version;
  }
  // Required means that the running 0.2.0 is below the minimum; an equal minimum does not require
  // the update.
  const std::pair<const char*, bool> minimums[] = {{"0.2.0", false}, {"0.3.0", true}, {"v0.1.0", false}};
  for (const auto& [minimum, required] : minimums) {
    Manifest manifest = base();
    manifest.min_version = minimum;
    EXPECT_EQ(evaluate(manifest), (UpdateVerdict{true, required})) << minimum;
  }
  // The two flags are worked out apart: the same version is not newer, yet a minimum of 0.3.0
  // makes it required.
  Manifest required_but_not_newer = base();
  required_but_not_newer.version = "0.2.0";
  required_but_not_newer.min_version = "0.3.0";
  EXPECT_EQ(evaluate(required_but_not_newer), (UpdateVerdict{false, true}));
}

TEST_F(EvaluateManifest, RefusesBadVersionsAddressesDigestsAndSizes) {
  const auto with = [&](auto change) {
    Manifest manifest = base();
    change(manifest);
    return evaluate(manifest);
  };
  EXPECT_EQ(with([](Manifest& m) { m.version = "0.3"; }), std::unexpected(UpdateError::not_a_version("0.3")));
  // A lower-case v is accepted as a prefix, a capital one is not.
  EXPECT_EQ(with([](Manifest& m) { m.min_version = "V0.3.0"; }), std::unexpected(UpdateError::not_a_version("V0.3.0")));
  EXPECT_EQ(with([](Manifest& m) { m.min_version = "soon"; }), std::unexpected(UpdateError::not_a_version("soon")));
  EXPECT_EQ(with([](Manifest& m) { m.url = "https://elsewhere.example.com/Setup.exe"; }),
            std::unexpected(UpdateError::bad_url("https://elsewhere.example.com/Setup.exe is not on updates.example.com")));
  EXPECT_EQ(with([](Manifest& m) { m.sha256 = std::string(64, 'A'); }), (UpdateVerdict{true, false}));
  // One digit short, one too many, and the right length with a letter that is no hex digit.
  for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_EQ(with([&](Manifest& m) { m.sha256 = digest; }), std::unexpected(UpdateError::bad_sha256())) << digest;
  }
  EXPECT_EQ(with([](Manifest& m) { m.size = 0; }), std::unexpected(UpdateError::no_size()));
}

TEST_F(EvaluateManifest, TheFirstFaultInTheFixedOrderIsReported) {
  // Faults pile up in one manifest, from the last check to the first, and each new one must hide
  // those before it. That pins the order: version, minimum, address, digest, size.
  Manifest manifest = base();
  manifest.size = 0;
  manifest.sha256 = "short";
  EXPECT_EQ(evaluate(manifest), std::unexpected(UpdateError::bad_sha256())) << "the digest before the size";
  manifest.url = "http://updates.example.com/Setup.exe";
  EXPECT_EQ(evaluate(manifest), std::unexpected(UpdateError::bad_url("http://updates.example.com/Setup.exe is not https")));
  manifest.min_version = "later";
  EXPECT_EQ(evaluate(manifest), std::unexpected(UpdateError::not_a_version("later")));
  manifest.version = "new";
  EXPECT_EQ(evaluate(manifest), std::unexpected(UpdateError::not_a_version("new")));

  // A bad signature hides everything else, a zero size included.
  Manifest forged = signer.signed_copy(base());
  // Changing a field after signing breaks the signature; a zero size signed properly would give
  // no_size.
  forged.size = 0;
  EXPECT_EQ(evaluate_manifest(forged, signer.public_key_hex(), "0.2.0", kHost),
            std::unexpected(UpdateError::bad_signature()));
  forged.signature.reset();
  EXPECT_EQ(evaluate_manifest(forged, signer.public_key_hex(), "0.2.0", kHost),
            std::unexpected(UpdateError::no_signature()));
  // The signature is still missing here, so this shows that the key is checked before it.
  EXPECT_EQ(evaluate_manifest(forged, "not a key", "0.2.0", kHost), std::unexpected(UpdateError::bad_public_key()));
}

}  // namespace
}  // namespace tvl::update
