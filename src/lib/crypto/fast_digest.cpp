#include "crypto/fast_digest.hpp"

#include <xxhash.h>

#include <algorithm>
#include <new>

#include "util/hex.hpp"

namespace dax {

namespace {

FastDigest from_hash(const XXH128_hash_t& h) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, h);
  FastDigest out;
  static_assert(sizeof(canonical.digest) == sizeof(out.bytes));
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canonical.digest[i];
  return out;
}

}  // namespace

FastDigest fast_digest(std::string_view data) { return from_hash(XXH3_128bits(data.data(), data.size())); }

struct FastDigester::State {
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
    XXH3_128bits_reset(xxh);
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

FastDigester::FastDigester() : state_(std::make_unique<State>()) {}

FastDigester::~FastDigester() = default;

void FastDigester::update(std::string_view data) { XXH3_128bits_update(state_->xxh, data.data(), data.size()); }

FastDigest FastDigester::digest() const { return from_hash(XXH3_128bits_digest(state_->xxh)); }

FastDigest fast_digest_and_prefix(std::string_view data, std::size_t prefix_size, FastDigest& prefix_digest) {
  prefix_size = std::min(prefix_size, data.size());
  FastDigester stream;
  stream.update(data.substr(0, prefix_size));
  prefix_digest = stream.digest();
  stream.update(data.substr(prefix_size));
  return stream.digest();
}

std::string fast_digest_hex(const FastDigest& digest) { return hex_encode(digest.bytes); }

}  // namespace dax
