/*
 * Hashes bytes with XXH3-128, in one call or through a stream fed piece by piece; how the input is
 * cut does not change the digest.
 */
#include "crypto/fast_digest.hpp"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>

#include "util/hex.hpp"

namespace dax {

namespace {

FastDigest digest_of(XXH128_hash_t h) {
  // The canonical form is big-endian, so the bytes, and the hex text made from them, are the same
  // on hosts of either byte order.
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
  FastDigestStream stream;
  for (std::string_view piece : pieces) stream.update(piece);
  return stream.digest();
}

struct FastDigestStream::State {
  XXH3_state_t xxh;
};

FastDigestStream::FastDigestStream() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }

FastDigestStream::FastDigestStream(const FastDigestStream& other) : state_(std::make_unique<State>()) {
  XXH3_copyState(&state_->xxh, &other.state_->xxh);
}

FastDigestStream::~FastDigestStream() = default;

void FastDigestStream::update(std::string_view bytes) { XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size()); }

FastDigest FastDigestStream::digest() const { return digest_of(XXH3_128bits_digest(&state_->xxh)); }

FastDigest fast_digest_and_prefix(std::string_view data, std::size_t prefix_size, FastDigest& prefix_digest) {
  // Without the clamp, the second substr would throw for a prefix_size beyond the end.
  prefix_size = std::min(prefix_size, data.size());
  FastDigestStream stream;
  stream.update(data.substr(0, prefix_size));
  // Reading the digest leaves the state as it was, so the same stream goes on to the rest: 10
  // bytes with a prefix_size of 4 go in as 4, then 6.
  prefix_digest = stream.digest();
  stream.update(data.substr(prefix_size));
  return stream.digest();
}

std::string fast_digest_hex(const FastDigest& digest) { return hex_encode(digest.bytes); }

}  // namespace dax
