#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "crypto/fast_digest.hpp"

namespace dax {
namespace {

// Bytes given in pieces, or hashed on from a copy, give the digest of the
// whole text, wherever it is cut (cuts on and beside the hash's own stripe
// and block sizes included).
TEST(FastDigestTest, PiecesAndCopiesGiveTheDigestOfTheWholeText) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += std::to_string(i * 7919) + ",";
  const std::string_view all = text;
  const FastDigest whole = fast_digest(all);
  for (std::size_t cut : {0, 1, 63, 64, 65, 239, 240, 241, 1024, 1025, 4099, static_cast<int>(text.size())}) {
    SCOPED_TRACE(cut);
    const std::vector<std::string_view> halves = {all.substr(0, cut), all.substr(cut)};
    EXPECT_EQ(fast_digest(halves), whole);
    FastDigestStream stream;
    stream.update(all.substr(0, cut));
    FastDigestStream copy(stream);
    stream.update(all.substr(cut));
    copy.update(all.substr(cut, 10));
    EXPECT_EQ(stream.digest(), whole);
    EXPECT_EQ(copy.digest(), fast_digest(all.substr(0, std::min(text.size(), cut + 10))));
  }
  EXPECT_EQ(fast_digest(std::vector<std::string_view>{}), fast_digest(std::string_view()));
  EXPECT_NE(fast_digest(all.substr(1)), whole);
}

}  // namespace
}  // namespace dax
