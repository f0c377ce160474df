#include "chain/pow_search.hpp"

#include "chain/serialize.hpp"

namespace dax {

Result<NonceSearch> NonceSearch::prepare(const BlockHeader& header, sha256_core::Engine engine) {
  NonceSearch search;
  search.engine_ = engine;
  search.target_ = DAX_TRY(compact_to_target(header.bits));
  const BlockHeaderBytes bytes = block_header_bytes(header);
  search.scan_ = sha256_core::prepare_header_scan(engine, bytes.data());
  const Target& t = search.target_;
  search.top_limit_ = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) | (std::uint32_t{t[2]} << 8) | t[3];
  return search;
}

std::optional<std::uint32_t> NonceSearch::find(std::uint64_t first, std::uint64_t end) const {
  // The scan settles the top 32 bits; a digest that ties with the target
  // there is decided by the full comparison of check_proof_of_work.
  while (first < end) {
    const auto hit = sha256_core::scan_header_nonces(engine_, scan_, first, end, top_limit_);
    if (!hit) return std::nullopt;
    if (hash_meets_target(hit->digest, target_)) return hit->nonce;
    first = std::uint64_t{hit->nonce} + 1;
  }
  return std::nullopt;
}

}  // namespace dax
