/*
 * Turns compact bits into targets, compares block hashes with them, and derives the bits and
 * accumulated work of a chain. Both target forms, bytes and integer, come from one decoder, so
 * they accept and reject the same bits. Retargeting decodes the last bits to an integer, scales it
 * by the measured time, and encodes it again. The functions keep no state between calls except a
 * cached constant.
 */
#include "chain/pow.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "chain/serialize.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

// The validated parts of compact bits: the target is mantissa << shift_bits,
// or mantissa >> -shift_bits for exponents below 3.
struct CompactParts {
  std::uint32_t mantissa = 0;
  int shift_bits = 0;
};

// Splits bits into an exponent byte and a 23-bit mantissa. For 0x1d00ffff the exponent is 29 and
// the mantissa 0x00ffff, giving a shift of 8 * 26 = 208 bits. The largest exponent, 32, shifts by
// 232 bits, so the target stays below 2^255.
Result<CompactParts> decode_compact(std::uint32_t bits) {
  const std::uint32_t mantissa = bits & 0x007FFFFF;
  if (mantissa == 0 || (bits & 0x00800000) != 0) return Error("invalid compact target");
  const int exponent = static_cast<int>(bits >> 24);
  if (exponent > 32) return Error("target overflow");
  if (exponent <= 3) {
    // A short exponent drops low mantissa bytes: exponent 2 with mantissa 0x123456 leaves 0x1234.
    // Exponent 0 shifts out all three bytes and ends as a zero target.
    const std::uint32_t value = mantissa >> (8 * (3 - exponent));
    if (value == 0) return Error("zero target");
    return CompactParts{value, 0};
  }
  return CompactParts{mantissa, 8 * (exponent - 3)};
}

const BigUint& two_pow_256() {
  static const BigUint value = BigUint(1) << 256;
  return value;
}

}  // namespace

Result<std::uint32_t> parse_compact_bits_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.starts_with("0x")) return parse_uint<std::uint32_t>(trimmed.substr(2), 16);
  return parse_u32(trimmed);
}

Result<Target> compact_to_target(std::uint32_t bits) {
  const CompactParts parts = DAX_TRY(decode_compact(bits));
  Target target{};
  // shift_bits is a whole number of bytes; the mantissa's low byte lands at
  // index 31 - shift_bytes and the two above it before that.
  const int shift_bytes = parts.shift_bits / 8;
  for (int i = 0; i < 3; ++i) {
    // The shift is at most 29 bytes, so the lowest index reached is 31 - 29 - 2 = 0. For
    // 0x1d00ffff the shift is 26 bytes, and indexes 5, 4 and 3 receive ff, ff and 00.
    target[static_cast<std::size_t>(31 - shift_bytes - i)] = static_cast<std::uint8_t>(parts.mantissa >> (8 * i));
  }
  return target;
}

Result<TargetInt> compact_to_target_int(std::uint32_t bits) {
  const CompactParts parts = DAX_TRY(decode_compact(bits));
  return TargetInt(parts.mantissa) << parts.shift_bits;
}

std::uint32_t target_int_to_compact(const TargetInt& target) {
  if (target.is_zero()) return 0;
  // The number of bytes the target needs; msb requires a non-zero value, hence the early return
  // for zero.
  std::uint32_t size = static_cast<std::uint32_t>(boost::multiprecision::msb(target) / 8 + 1);
  std::uint32_t mantissa = size <= 3 ? static_cast<std::uint32_t>(target << (8 * (3 - size)))
                                     : static_cast<std::uint32_t>(target >> (8 * (size - 3)));
  // The mantissa's top bit would read back as a sign, so one byte moves into the exponent. Target
  // 0x80 first gives size 1 and mantissa 0x800000, then size 2 and 0x008000: bits 0x02008000,
  // which decode to 0x80 again.
  if ((mantissa & 0x00800000) != 0) {
    mantissa >>= 8;
    ++size;
  }
  return (size << 24) | (mantissa & 0x007FFFFF);
}

bool hash_meets_target(const Hash256& hash, const Target& target) {
  // The hash's last byte is its most significant one.
  for (std::size_t i = 0; i < target.size(); ++i) {
    const std::uint8_t h = hash[hash.size() - 1 - i];
    if (h != target[i]) return h < target[i];
  }
  return true;
}

Result<bool> check_proof_of_work(const BlockHeader& header) {
  const Target target = DAX_TRY(compact_to_target(header.bits));
  return hash_meets_target(block_header_hash(header), target);
}

std::uint64_t clamp_timespan(std::uint64_t value, std::uint64_t lower, std::uint64_t upper) {
  return std::clamp(value, lower, upper);
}

Result<std::uint32_t> next_block_bits(const NodeConfig& config, std::span<const Block> blocks, std::size_t n,
                                      std::uint32_t height) {
  return next_block_bits(config, ChainBlocks(blocks), n, height);
}

Result<std::uint32_t> next_block_bits(const NodeConfig& config, const ChainBlocks& blocks, std::size_t n,
                                      std::uint32_t height) {
  assert(n <= blocks.size());
  const ConsensusSettings& consensus = config.consensus;
  if (height == 0 || n == 0) return parse_compact_bits_text(consensus.genesis_bits);
  if (height == 1) return parse_compact_bits_text(consensus.pow_bits);

  const std::uint32_t last_bits = blocks[n - 1].header.bits;
  const std::uint32_t pow_bits = DAX_TRY(parse_compact_bits_text(consensus.pow_bits));
  const std::uint64_t interval = consensus.difficulty_adjustment_interval;
  // With an interval of 10, retargets fall on heights 11, 21 and so on. Requiring n > interval
  // keeps the index n - 1 - interval below from wrapping under zero.
  if (interval < 2 || (height - 1) % interval != 0 || n <= interval) return last_bits;

  const std::uint32_t first_time = blocks[n - 1 - interval].header.time;
  const std::uint32_t newest_time = blocks[n - 1].header.time;
  // Header times may run backwards; the unsigned difference would then wrap to a huge value, so it
  // counts as 0 and the clamp raises it to the lower bound.
  const std::uint64_t actual = newest_time >= first_time ? newest_time - first_time : 0;

  const std::uint64_t timespan = interval * consensus.target_spacing_secs;
  const std::uint64_t factor = std::max<std::uint64_t>(consensus.difficulty_max_adjustment_factor, 2);
  // The bounds stay at least 1 and in order even when the timespan is 0, as clamp_timespan
  // requires. A timespan of 600 with factor 4 allows 150 to 2400.
  const std::uint64_t lower = std::max<std::uint64_t>(timespan / factor, 1);
  std::uint64_t upper = 0;
  if (__builtin_mul_overflow(timespan, factor, &upper)) upper = std::numeric_limits<std::uint64_t>::max();
  upper = std::max<std::uint64_t>(upper, 1);
  const std::uint64_t clamped = clamp_timespan(actual, lower, upper);

  const TargetInt last_target = DAX_TRY(compact_to_target_int(last_bits));
  // Multiplying before dividing keeps the precision. If 600 seconds were planned and 300 were
  // taken, the target halves, making blocks twice as hard to find.
  TargetInt next = last_target * clamped / std::max<std::uint64_t>(timespan, 1);
  // A zero target would encode as bits 0, which the decoder rejects, so 1 is the floor.
  if (next.is_zero()) next = 1;
  const TargetInt limit = DAX_TRY(compact_to_target_int(pow_bits));
  if (next > limit) next = limit;
  return target_int_to_compact(next);
}

Result<ChainWork> chain_work(std::span<const Block> blocks) {
  ChainWork total = 0;
  for (const Block& block : blocks) {
    const TargetInt target = DAX_TRY(compact_to_target_int(block.header.bits));
    if (target.is_zero()) return Error("zero work target");
    // Lower targets count for more: a target of 2^224 - 1 adds 2^32.
    total += two_pow_256() / (target + 1);
  }
  return total;
}

std::string chain_work_hex(const ChainWork& work) {
  if (work.is_zero()) return "0";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  ChainWork rest = work;
  // Digits come out lowest first, so 0x1a3 is collected as "3a1" and reversed afterwards.
  while (!rest.is_zero()) {
    out.push_back(kDigits[static_cast<unsigned>(rest & 0xF)]);
    rest >>= 4;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace dax
