#include "crypto/fast_digest.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cstdlib>

#include "util/hex.hpp"

namespace dax {

namespace {

FastDigest from_hash(XXH128_hash_t h) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, h);
  FastDigest out;
  static_assert(sizeof(canonical.digest) == sizeof(out.bytes));
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canonical.digest[i];
  return out;
}

struct StreamState {
  XXH3_state_t* state = XXH3_createState();
  StreamState() {
    if (state == nullptr) std::abort();
  }
  ~StreamState() { XXH3_freeState(state); }
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;
};

}  // namespace

FastDigest fast_digest(std::string_view data) { return from_hash(XXH3_128bits(data.data(), data.size())); }

FastDigest fast_digest_and_prefix(std::string_view data, std::size_t prefix_size, FastDigest& prefix_digest) {
  prefix_size = std::min(prefix_size, data.size());
  const StreamState stream;
  (void)XXH3_128bits_reset(stream.state);
  (void)XXH3_128bits_update(stream.state, data.data(), prefix_size);
  prefix_digest = from_hash(XXH3_128bits_digest(stream.state));
  (void)XXH3_128bits_update(stream.state, data.data() + prefix_size, data.size() - prefix_size);
  return from_hash(XXH3_128bits_digest(stream.state));
}

std::string fast_digest_hex(const FastDigest& digest) { return hex_encode(digest.bytes); }

}  // namespace dax
