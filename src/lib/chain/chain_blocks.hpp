// A chain's blocks (genesis first, index = height) held in up to two pieces:
// a candidate made of the own chain's first blocks and the blocks above them
// is validated without being copied whole.
#pragma once

#include <cstddef>
#include <span>

#include "chain/records.hpp"

namespace dax {

struct ChainBlocks {
  std::span<const Block> lower;
  std::span<const Block> upper;  // the blocks right above `lower`

  ChainBlocks() = default;
  ChainBlocks(std::span<const Block> whole) : lower(whole) {}  // NOLINT: a span is a one-piece chain
  ChainBlocks(std::span<const Block> below, std::span<const Block> above) : lower(below), upper(above) {}

  [[nodiscard]] std::size_t size() const { return lower.size() + upper.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const Block& operator[](std::size_t i) const {
    return i < lower.size() ? lower[i] : upper[i - lower.size()];
  }
  [[nodiscard]] const Block& back() const { return (*this)[size() - 1]; }
  // The first `n` blocks (n <= size()).
  [[nodiscard]] ChainBlocks first(std::size_t n) const {
    if (n <= lower.size()) return ChainBlocks(lower.first(n));
    return ChainBlocks(lower, upper.first(n - lower.size()));
  }
};

}  // namespace dax
