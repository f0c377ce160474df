#include "crypto/fast_digest.hpp"

#include <xxhash.h>

#include <cstdlib>

#include "util/hex.hpp"

namespace dax {

namespace {

FastDigest digest_of(XXH128_hash_t h) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, h);
  FastDigest out;
  static_assert(sizeof(canonical.digest) == sizeof(out.bytes));
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canonical.digest[i];
  return out;
}

}  // namespace

FastDigest fast_digest(std::string_view data) { return digest_of(XXH3_128bits(data.data(), data.size())); }

FastDigest fast_digest(std::span<const std::string_view> pieces) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) std::abort();
  XXH3_128bits_reset(state);
  for (std::string_view piece : pieces) XXH3_128bits_update(state, piece.data(), piece.size());
  const XXH128_hash_t h = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  return digest_of(h);
}

std::string fast_digest_hex(const FastDigest& digest) { return hex_encode(digest.bytes); }

}  // namespace dax
