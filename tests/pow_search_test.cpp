#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "chain/pow.hpp"
#include "chain/pow_search.hpp"
#include "chain/serialize.hpp"

namespace dax {
namespace {

using sha256_core::Engine;

std::vector<Engine> engines() {
  std::vector<Engine> out = {Engine::Portable};
  if (sha256_core::cpu_has_sha_extensions()) out.push_back(Engine::ShaExtensions);
  return out;
}

// The loop the search must agree with: check_proof_of_work on each nonce in turn.
std::optional<std::uint32_t> first_nonce_by_loop(BlockHeader header, std::uint64_t first, std::uint64_t end) {
  for (std::uint64_t n = first; n < end; ++n) {
    header.nonce = static_cast<std::uint32_t>(n);
    if (check_proof_of_work(header).value()) return header.nonce;
  }
  return std::nullopt;
}

BlockHeader random_header(std::mt19937& random, std::uint32_t bits) {
  BlockHeader h;
  h.version = static_cast<std::uint32_t>(random());
  for (auto& b : h.prev_block_hash) b = static_cast<std::uint8_t>(random());
  for (auto& b : h.merkle_root) b = static_cast<std::uint8_t>(random());
  h.time = static_cast<std::uint32_t>(random());
  h.bits = bits;
  h.nonce = static_cast<std::uint32_t>(random());  // ignored by the search
  return h;
}

TEST(NonceSearchTest, FindsTheSameNonceAsTheStraightforwardLoop) {
  struct Case {
    std::uint32_t bits;
    int headers;
    std::uint64_t first;
    std::uint64_t end;
  };
  const Case cases[] = {
      {0x207fffff, 300, 0, 64},                        // about every second nonce meets it
      {0x2000ffff, 100, 0, 4096},                      // about one in 128
      {0x2000ffff, 100, 3, 1001},                      // odd start and end
      {0x1f00ffff, 6, 0, 300'000},                     // one in 65536: many misses before the hit
      {0x1d00ffff, 2, 0, 50'000},                      // no solution in the range
      {0x207fffff, 50, kNonceSpace - 5, kNonceSpace},  // the top of the nonce space
      {0x2000ffff, 20, kNonceSpace - 301, kNonceSpace},
  };
  std::mt19937 random(42);
  for (const Case& c : cases) {
    for (int i = 0; i < c.headers; ++i) {
      const BlockHeader header = random_header(random, c.bits);
      const auto expected = first_nonce_by_loop(header, c.first, c.end);
      for (Engine engine : engines()) {
        const NonceSearch search = NonceSearch::prepare(header, engine).value();
        ASSERT_EQ(search.find(c.first, c.end), expected)
            << sha256_core::engine_name(engine) << " bits " << std::hex << c.bits << " header " << i;
      }
    }
  }
}

TEST(NonceSearchTest, ADigestTyingTheTargetInItsTopBitsIsDecidedByTheFullComparison) {
  // Found by a full scan of this header: the digest of nonce 1865514926 has
  // the target's top 32 bits exactly (00 00 01 00) and nonzero bits below, so
  // it passes the scan's quick test and fails the full comparison.
  BlockHeader header;
  header.version = 1;
  header.prev_block_hash.fill(0x11);
  header.merkle_root.fill(0x22);
  header.time = 1'735'689'602;
  header.bits = 0x20000001;
  const std::uint32_t tie = 1'865'514'926;
  header.nonce = tie;
  const Hash256 hash = block_header_hash(header);
  ASSERT_EQ((std::vector<std::uint8_t>{hash[31], hash[30], hash[29], hash[28]}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x00}));
  ASSERT_FALSE(check_proof_of_work(header).value());
  for (Engine engine : engines()) {
    const NonceSearch search = NonceSearch::prepare(header, engine).value();
    EXPECT_EQ(search.find(tie, tie + 1), std::nullopt) << sha256_core::engine_name(engine);
    EXPECT_EQ(search.find(tie - 300, tie + 700), first_nonce_by_loop(header, tie - 300, tie + 700))
        << sha256_core::engine_name(engine);
  }
}

TEST(NonceSearchTest, BitsWithoutATargetFailAsTheProofOfWorkCheckDoes) {
  for (std::uint32_t bits : {0x00000000u, 0x1d800000u, 0x217fffffu, 0x01000001u}) {
    BlockHeader header;
    header.bits = bits;
    const auto check = check_proof_of_work(header);
    ASSERT_FALSE(check.ok()) << std::hex << bits;
    const auto search = NonceSearch::prepare(header);
    ASSERT_FALSE(search.ok()) << std::hex << bits;
    EXPECT_EQ(search.error(), check.error());
  }
}

TEST(NonceSearchTest, UsesTheBestEngineByDefault) {
  BlockHeader header;
  header.bits = 0x207fffff;
  EXPECT_EQ(NonceSearch::prepare(header).value().engine(), sha256_core::best_engine());
}

}  // namespace
}  // namespace dax
