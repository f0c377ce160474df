// Expected retarget bits and work values were computed with Python integers.
#include <gtest/gtest.h>

#include <algorithm>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "util/hex.hpp"
#include "util/integer.hpp"

namespace dax {
namespace {

TEST(CompactBitsTextTest, ReadsHexAndDecimalByTheIntegerRule) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
    std::uint32_t value;
  };
  // Only a lower-case "0x" selects base 16, so "0X" fails on the X as a decimal digit. One plus
  // sign may follow the prefix, but a sign with no digits is an invalid digit, not an empty
  // number. White space is trimmed at the ends and refused inside. 0x100000000 and 4294967296 are
  // both 2^32, one past the largest value.
  const Case cases[] = {
      {"0x1d00ffff", nullptr, 0x1d00ffff},
      {"486604799", nullptr, 0x1d00ffff},
      {"  0x1d00ffff\t", nullptr, 0x1d00ffff},
      {"\u00a0486604799 ", nullptr, 0x1d00ffff},  // Unicode white space is trimmed too
      {"0x1D00FFFF", nullptr, 0x1d00ffff},
      {"+42", nullptr, 42},
      {"0x+1f", nullptr, 31},
      {"0xffffffff", nullptr, 0xFFFFFFFF},
      {"0X1d00ffff", kIntInvalidDigit, 0},
      {"0x", kIntEmpty, 0},
      {"   ", kIntEmpty, 0},
      {"-1", kIntInvalidDigit, 0},
      {"0x-1", kIntInvalidDigit, 0},
      {"0x+", kIntInvalidDigit, 0},
      {"0x1d 00ffff", kIntInvalidDigit, 0},
      {"0x100000000", kIntTooLarge, 0},
      {"4294967296", kIntTooLarge, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_compact_bits_text(c.text);
    if (c.error == nullptr) {
      // gtest evaluates the streamed part only when the assertion fails, so error() is not called
      // on a good result.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
}

// Folds the bytes with the most significant first: a target ending in 12 34 gives 0x1234. It ties
// the byte form of a target to its integer form.
TargetInt int_from_be(const Target& bytes) {
  TargetInt v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

TEST(CompactTargetTest, DecodesBitsOrReportsWhyNot) {
  struct Case {
    std::uint32_t bits;
    const char* error;       // nullptr: decodes
    const char* target_hex;  // 32 big-endian bytes
  };
  // The top byte is an exponent, the low three a mantissa scaled by 256^(exponent - 3). A zero
  // mantissa or a set sign bit is refused first, then overflow: 0x21010000 means 2^16 * 2^240 =
  // 2^256, one past 32 bytes. Below exponent 3 the mantissa shifts right, so 0x01123456 keeps 0x12
  // while 0x01003456 keeps nothing and is a zero target.
  const Case cases[] = {
      {0x00800000, "invalid compact target", nullptr},  // mantissa 0 and sign bit
      {0x21000000, "invalid compact target", nullptr},  // mantissa checked before exponent
      {0x04923456, "invalid compact target", nullptr},  // sign bit
      {0x21010000, "target overflow", nullptr},
      {0xFF7FFFFF, "target overflow", nullptr},
      {0x01003456, "zero target", nullptr},
      {0x00123456, "zero target", nullptr},
      {0x01123456, nullptr, "0000000000000000000000000000000000000000000000000000000000000012"},
      {0x02123456, nullptr, "0000000000000000000000000000000000000000000000000000000000001234"},
      {0x03123456, nullptr, "0000000000000000000000000000000000000000000000000000000000123456"},
      {0x04123456, nullptr, "0000000000000000000000000000000000000000000000000000000012345600"},
      {0x1d00ffff, nullptr, "00000000ffff0000000000000000000000000000000000000000000000000000"},
      {0x207fffff, nullptr, "7fffff0000000000000000000000000000000000000000000000000000000000"},
  };
  // Both decoders must agree on each row, in the error text as well as in the value.
  for (const auto& c : cases) {
    auto bytes = compact_to_target(c.bits);
    auto number = compact_to_target_int(c.bits);
    if (c.error != nullptr) {
      ASSERT_FALSE(bytes.ok()) << std::hex << c.bits;
      EXPECT_EQ(bytes.error().message(), c.error) << std::hex << c.bits;
      ASSERT_FALSE(number.ok()) << std::hex << c.bits;
      EXPECT_EQ(number.error().message(), c.error) << std::hex << c.bits;
    } else {
      ASSERT_TRUE(bytes.ok()) << std::hex << c.bits << ": " << bytes.error().message();
      EXPECT_EQ(hex_encode(bytes.value()), c.target_hex) << std::hex << c.bits;
      ASSERT_TRUE(number.ok());
      EXPECT_EQ(number.value(), int_from_be(bytes.value())) << std::hex << c.bits;
    }
  }
}

TEST(CompactTargetTest, EncodesTargetsBackToBits) {
  EXPECT_EQ(target_int_to_compact(0), 0u);
  EXPECT_EQ(target_int_to_compact(compact_to_target_int(0x1d00ffff).value()), 0x1d00ffffu);
  EXPECT_EQ(target_int_to_compact(compact_to_target_int(0x207fffff).value()), 0x207fffffu);
  // Decoding then encoding need not give the same bits back: 0x01123456 decodes to 0x12, and the
  // lost 0x3456 returns as zeros.
  EXPECT_EQ(target_int_to_compact(compact_to_target_int(0x01123456).value()), 0x01120000u);
  // 0x80 fits one byte, but a mantissa of 0x800000 would have the sign bit set, so the result is
  // exponent 2 with mantissa 0x008000.
  EXPECT_EQ(target_int_to_compact(0x80), 0x02008000u);  // sign bit avoided by a longer exponent
  EXPECT_EQ(target_int_to_compact(0x12), 0x01120000u);
  EXPECT_EQ(target_int_to_compact(TargetInt(0x123456789aULL)), 0x05123456u);  // low bits dropped
}

// Subtracts one from a big-endian number. The test sees the byte's old value: a zero wraps to 0xFF
// and the borrow moves on to the next higher byte, so an ending of 01 00 becomes 00 FF. Zero
// itself would wrap to the largest target, so callers must pass a nonzero one.
Target minus_one(Target t) {
  for (std::size_t i = t.size(); i-- > 0;) {
    if (t[i]-- != 0) break;
  }
  return t;
}

TEST(ProofOfWorkTest, HashEqualToTargetPassesAndOneAboveFails) {
  BlockHeader header;
  header.version = 1;
  header.bits = 0x207fffff;
  const Hash256 hash = block_header_hash(header);
  Target equal;
  // The hash holds its least significant byte first and the target its most significant, so the
  // bytes are reversed to make the two numbers equal.
  std::reverse_copy(hash.begin(), hash.end(), equal.begin());
  // Guards minus_one below, which would wrap on a zero target.
  ASSERT_NE(equal, Target{});
  EXPECT_TRUE(hash_meets_target(hash, equal));
  EXPECT_FALSE(hash_meets_target(hash, minus_one(equal)));
}

TEST(ProofOfWorkTest, HeaderCheckComparesHashAsLittleEndianNumber) {
  BlockHeader header;
  header.version = 1;
  header.bits = 0x207fffff;  // about half of all hashes pass
  const TargetInt target = compact_to_target_int(header.bits).value();
  int passed = 0;
  for (std::uint32_t nonce = 0; nonce < 64; ++nonce) {
    header.nonce = nonce;
    const Hash256 hash = block_header_hash(header);
    TargetInt value = 0;
    // Walks from the last byte down, so the hash is read as a little-endian number without using
    // the code under test.
    for (std::size_t i = hash.size(); i-- > 0;) value = (value << 8) | hash[i];
    const bool pass = check_proof_of_work(header).value();
    EXPECT_EQ(pass, value <= target) << nonce;
    passed += pass ? 1 : 0;
  }
  // Both outcomes must occur among the 64 nonces, or the comparison above would have tested one
  // side only.
  EXPECT_GT(passed, 0);
  EXPECT_LT(passed, 64);

  // Bits that do not decode give an error, not a false.
  header.bits = 0x21010000;
  EXPECT_EQ(check_proof_of_work(header).error().message(), "target overflow");
}

// The limit, the genesis bits and the bits used for later blocks in these tests all differ, so a
// result shows which source it came from.
NodeConfig retarget_config(std::uint32_t interval) {
  NodeConfig config;
  config.consensus.pow_bits = "0x207fffff";
  config.consensus.genesis_bits = "0x1f00ffff";
  config.consensus.target_spacing_secs = 60;
  config.consensus.difficulty_adjustment_interval = interval;
  config.consensus.difficulty_max_adjustment_factor = 4;
  return config;
}

// Blocks 0..count-1; block 0 at genesis bits and `start`, the rest at `bits`,
// the last block `span` seconds after the first.
std::vector<Block> chain_with_span(std::size_t count, std::uint32_t bits, std::uint32_t start, std::int64_t span) {
  // count must be at least 1, because back() is used below.
  std::vector<Block> blocks(count);
  for (std::size_t i = 0; i < count; ++i) {
    blocks[i].header.bits = i == 0 ? 0x1f00ffff : bits;
    blocks[i].header.time = start + static_cast<std::uint32_t>(i);
  }
  // Set after the loop so that it replaces the last block's one-second step. A negative span puts
  // the last block before the first: -50 from 1'000'000 gives 999'950.
  blocks.back().header.time = static_cast<std::uint32_t>(start + span);
  return blocks;
}

TEST(NextBlockBitsTest, RetargetClampsTheSpanAndCapsAtTheLimit) {
  const NodeConfig config = retarget_config(10);  // T = 600, lower 150, upper 2400
  struct Case {
    std::uint32_t last_bits;
    std::int64_t span;
    std::uint32_t expected;
  };
  // The new target is the old one times the clamped span over 600. For span 1000 the mantissa
  // 0xffff becomes 65535 * 1000 / 600 = 109225 = 0x01aaa9. For a quarter, 0xffff00 / 4 = 0x3fffc0
  // at an exponent one lower. The row with 0x01010000 has target 1, and 1 * 150 / 600 would be 0.
  const Case cases[] = {
      {0x1e00ffff, 100, 0x1d3fffc0},                                  // raised to 150: a quarter of the target
      {0x1e00ffff, 150, 0x1d3fffc0},  {0x1e00ffff, -50, 0x1d3fffc0},  // newest before first counts as 0
      {0x1e00ffff, 600, 0x1e00ffff},                                  // on schedule
      {0x1e00ffff, 1000, 0x1e01aaa9},                                 // truncated quotient, low bits dropped
      {0x1e00ffff, 3000, 0x1e03fffc},                                 // lowered to 2400: four times the target
      {0x203fffff, 3000, 0x207fffff},                                 // fourfold would pass the limit
      {0x01010000, 100, 0x01010000},                                  // a zero quotient becomes 1
  };
  for (const auto& c : cases) {
    // Eleven blocks enclose ten intervals, so the span runs from block 0 to block 10.
    const auto blocks = chain_with_span(11, c.last_bits, 1'000'000, c.span);
    auto r = next_block_bits(config, blocks, 11, 11);
    ASSERT_TRUE(r.ok()) << c.span << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.expected) << std::hex << c.last_bits << " span " << std::dec << c.span;
  }
}

TEST(NextBlockBitsTest, OutsideRetargetHeightsBitsRepeat) {
  const auto blocks = chain_with_span(40, 0x1e00ffff, 1'000'000, 100);
  const NodeConfig config = retarget_config(10);
  // Not a retarget height, and a retarget height without a full window below.
  EXPECT_EQ(next_block_bits(config, blocks, 12, 12).value(), 0x1e00ffffu);
  EXPECT_EQ(next_block_bits(config, blocks, 10, 11).value(), 0x1e00ffffu);
  // The window here is blocks 10 to 20, which lie one second apart. Its span of 10 is raised to
  // 150, hence a quarter of the target; the last block's changed time is outside the window.
  EXPECT_EQ(next_block_bits(config, blocks, 21, 21).value(), 0x1d3fffc0u);

  // Intervals 0 and 1 turn retargeting off, so the stored bits repeat at each height and interval
  // 0 causes no division by zero. Heights start at 2 because the first two use configured bits.
  for (std::uint32_t interval : {0u, 1u}) {
    const NodeConfig flat = retarget_config(interval);
    for (std::uint32_t h = 2; h <= 40; ++h) {
      EXPECT_EQ(next_block_bits(flat, blocks, h, h).value(), 0x1e00ffffu) << interval << " " << h;
    }
  }
}

TEST(NextBlockBitsTest, GenesisAndFirstBlockUseConfiguredBits) {
  const NodeConfig config = retarget_config(10);
  const auto blocks = chain_with_span(3, 0x1e00ffff, 1'000'000, 100);
  EXPECT_EQ(next_block_bits(config, blocks, 0, 0).value(), 0x1f00ffffu);
  // With a count of zero the genesis bits are returned, although blocks holds three blocks and the
  // other number is 2.
  EXPECT_EQ(next_block_bits(config, blocks, 0, 2).value(), 0x1f00ffffu);
  EXPECT_EQ(next_block_bits(config, blocks, 1, 1).value(), 0x207fffffu);
}

TEST(NextBlockBitsTest, ErrorsOfConfiguredAndStoredBits) {
  const auto blocks = chain_with_span(11, 0x1e00ffff, 1'000'000, 100);

  NodeConfig bad_genesis = retarget_config(10);
  bad_genesis.consensus.genesis_bits = "0x";
  EXPECT_EQ(next_block_bits(bad_genesis, blocks, 0, 0).error().message(), kIntEmpty);

  NodeConfig bad_pow = retarget_config(10);
  bad_pow.consensus.pow_bits = "-1";
  EXPECT_EQ(next_block_bits(bad_pow, blocks, 1, 1).error().message(), kIntInvalidDigit);
  // The configured limit is parsed even where the result would just repeat the last block's bits.
  EXPECT_EQ(next_block_bits(bad_pow, blocks, 5, 5).error().message(), kIntInvalidDigit);  // no retarget here

  NodeConfig overflow_pow = retarget_config(10);
  // Parses as an integer but does not decode to a target, so the error appears at a retarget
  // height, where the limit is needed.
  overflow_pow.consensus.pow_bits = "0x21010000";
  EXPECT_EQ(next_block_bits(overflow_pow, blocks, 11, 11).error().message(), "target overflow");

  auto bad_last = blocks;
  // Block 10 supplies the target to be scaled at this height, so its bits must decode.
  bad_last.back().header.bits = 0x00800000;
  const NodeConfig config = retarget_config(10);
  EXPECT_EQ(next_block_bits(config, bad_last, 11, 11).error().message(), "invalid compact target");
}

TEST(ChainWorkTest, SumsWorkOfEveryBlock) {
  std::vector<Block> blocks(1);
  blocks[0].header.bits = 0x207fffff;
  // A block's work is 2^256 / (target + 1), rounded down. Here the target is just under 2^255,
  // which gives 2.
  EXPECT_EQ(chain_work(blocks).value(), 2);

  blocks.push_back(Block{});
  blocks[1].header.bits = 0x1d00ffff;
  const ChainWork work = chain_work(blocks).value();
  // The second block adds 0x100010001 to the 2 from the first.
  EXPECT_EQ(work, ChainWork(0x100010003ULL));
  EXPECT_EQ(chain_work_hex(work), "100010003");
  // An empty chain has zero work, written as a single digit; the hex text has no prefix or
  // padding.
  EXPECT_EQ(chain_work_hex(chain_work({}).value()), "0");
  EXPECT_EQ(chain_work_hex(ChainWork(0xABCDEF)), "abcdef");

  blocks.push_back(Block{});
  blocks[2].header.bits = 0x01003456;
  // One block whose bits do not decode fails the whole sum, even after two good ones.
  EXPECT_EQ(chain_work(blocks).error().message(), "zero target");
}

}  // namespace
}  // namespace dax
