// The miners' nonce search: for a fixed header, the first nonce whose header
// meets its target, with the answer of trying check_proof_of_work on nonce 0,
// 1, 2, ... but hashed from the midstate of the header's first 64 bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "chain/pow.hpp"
#include "chain/records.hpp"
#include "crypto/sha256_core.hpp"
#include "util/error.hpp"

namespace dax {

// Every 32-bit nonce: [0, kNonceSpace).
inline constexpr std::uint64_t kNonceSpace = std::uint64_t{1} << 32;

class NonceSearch {
 public:
  // The header's nonce is ignored. Fails with the error of compact_to_target
  // when the bits give no target.
  static Result<NonceSearch> prepare(const BlockHeader& header,
                                     sha256_core::Engine engine = sha256_core::best_engine());

  // The smallest nonce in [first, end) whose header meets the target; `end`
  // at most kNonceSpace.
  [[nodiscard]] std::optional<std::uint32_t> find(std::uint64_t first, std::uint64_t end) const;

  [[nodiscard]] sha256_core::Engine engine() const { return engine_; }

 private:
  NonceSearch() = default;

  sha256_core::Engine engine_ = sha256_core::Engine::Portable;
  sha256_core::HeaderScan scan_;
  Target target_{};
  std::uint32_t top_limit_ = 0;  // the target's most significant 32 bits
};

}  // namespace dax
