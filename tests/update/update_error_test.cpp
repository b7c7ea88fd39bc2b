// The display texts of UpdateError.
#include "update/update_error.h"

#include <gtest/gtest.h>

namespace tvl::update {
namespace {

// Builds an UpdateError of each listed kind and checks that display() and fmt formatting give the
// same fixed text. Kinds that carry a detail show it unchanged: the version text keeps its spaces
// inside the backticks, bad_url puts a prefix before it, and other adds nothing.
TEST(UpdateError, DisplaysEachKindWithItsText) {
  const std::pair<UpdateError, const char*> cases[] = {
      {UpdateError::invalid_json("missing field `url` at line 1 column 2"),
       "the manifest is not valid JSON: missing field `url` at line 1 column 2"},
      {UpdateError::no_signature(), "the manifest has no signature"},
      {UpdateError::bad_signature(), "the manifest's signature is not valid"},
      {UpdateError::bad_public_key(), "the public key is not a valid Ed25519 key"},
      {UpdateError::not_a_version(" 1.2 "), "` 1.2 ` is not a version (major.minor.patch)"},
      {UpdateError::bad_url("https://a/x.exe is not on b"), "the download URL https://a/x.exe is not on b"},
      {UpdateError::bad_sha256(), "the manifest's sha256 is not 64 hex characters"},
      {UpdateError::no_size(), "the manifest gives no size"},
      {UpdateError::other("http://x/ is not https"), "http://x/ is not https"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
    // Messages elsewhere can format the error directly, so both ways must agree.
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

}  // namespace
}  // namespace tvl::update
