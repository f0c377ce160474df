#include "crypto/fast_digest.hpp"

#include <xxhash.h>

#include "util/hex.hpp"

namespace dax {

FastDigest fast_digest(std::string_view data) {
  const XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, h);
  FastDigest out;
  static_assert(sizeof(canonical.digest) == sizeof(out.bytes));
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canonical.digest[i];
  return out;
}

std::string fast_digest_hex(const FastDigest& digest) { return hex_encode(digest.bytes); }

}  // namespace dax
