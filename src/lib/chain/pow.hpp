// Compact difficulty bits, proof of work, retargeting and chain work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

#include "chain/chain_blocks.hpp"
#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

// Targets, retarget products and chain work share one fixed-width unsigned
// type. 512 bits cannot overflow: a target is below 2^256, a target times a u64
// timespan below 2^320, and each block adds at most 2^255 of work, so even
// 2^32 blocks sum below 2^288. Fixed width keeps the arithmetic off the heap.
using BigUint = boost::multiprecision::uint512_t;
using TargetInt = BigUint;
using ChainWork = BigUint;

// A 256-bit target as 32 big-endian bytes.
using Target = std::array<std::uint8_t, 32>;

// A u32 from configuration text: trimmed, then "0x" and hexadecimal digits or
// decimal digits, each with an optional leading "+".
Result<std::uint32_t> parse_compact_bits_text(std::string_view text);

// The 32-byte big-endian target of compact bits. Fails with "invalid compact
// target" (zero mantissa or sign bit set), "target overflow" (exponent above
// 32) or "zero target" (nothing left after shifting a short exponent).
Result<Target> compact_to_target(std::uint32_t bits);

// The same target as an integer, with the same errors.
Result<TargetInt> compact_to_target_int(std::uint32_t bits);

// The compact bits of a target, dropping low-order bits; 0 for zero.
std::uint32_t target_int_to_compact(const TargetInt& target);

// True when `hash`, read as a little-endian 256-bit number, is at most `target`.
bool hash_meets_target(const Hash256& hash, const Target& target);

// Whether the header's hash meets the target of its bits; the error of
// compact_to_target when the bits give none.
Result<bool> check_proof_of_work(const BlockHeader& header);

// `value` clamped to [lower, upper]; requires lower <= upper.
std::uint64_t clamp_timespan(std::uint64_t value, std::uint64_t lower, std::uint64_t upper);

// The bits the block at `height` must carry, given the first `n` blocks of its
// chain (requires n <= blocks.size()): the genesis bits at height 0 or with no
// blocks, the proof-of-work limit bits at height 1, otherwise the previous
// block's bits, retargeted every `difficulty_adjustment_interval` blocks.
// Fails with the parser's error for the configured bits or with the error of
// compact_to_target.
Result<std::uint32_t> next_block_bits(const NodeConfig& config, std::span<const Block> blocks, std::size_t n,
                                      std::uint32_t height);
Result<std::uint32_t> next_block_bits(const NodeConfig& config, const ChainBlocks& blocks, std::size_t n,
                                      std::uint32_t height);

// The total work of the blocks, floor(2^256 / (target + 1)) each. Fails with
// the error of compact_to_target for a block's bits.
Result<ChainWork> chain_work(std::span<const Block> blocks);

// Chain work as lower-case hex digits without leading zeros; "0" for zero.
std::string chain_work_hex(const ChainWork& work);

}  // namespace dax
