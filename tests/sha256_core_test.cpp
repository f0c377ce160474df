/*
 * Runs each SHA-256 engine this processor can execute against the same expectations: the digests
 * of sha256() on random input, two fixed digests, and its own result when blocks are fed one at a
 * time. The list comes from engines(), so a machine without the SHA extensions tests the portable
 * code alone and still passes. The last test checks the detection that list rests on against the
 * flags the kernel reports.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/sha256_core.hpp"
#include "util/hex.hpp"

namespace dax {
namespace {

using sha256_core::Engine;

// Portable always; the SHA extensions where this processor has them.
std::vector<Engine> engines() {
  std::vector<Engine> out = {Engine::Portable};
  // Running instructions the processor lacks would kill the test program, so the probe has to come
  // first.
  if (sha256_core::cpu_has_sha_extensions()) out.push_back(Engine::ShaExtensions);
  return out;
}

TEST(Sha256CoreTest, MatchesOpenSslOnRandomInputsOfManyLengths) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20250101);
  std::vector<std::size_t> lengths;
  // Padding needs at least 9 bytes, a marker and a 64-bit length: 55 bytes still fit one block, 56
  // spill into a second.
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);  // every padding layout
  for (std::size_t n : {255, 256, 257, 1000, 4096, 4096 + 55, 65536 + 9}) lengths.push_back(n);
  for (Engine engine : engines()) {
    for (std::size_t length : lengths) {
      Bytes data(length);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      ASSERT_EQ(sha256_core::digest(data, engine), sha256(data))
          << sha256_core::engine_name(engine) << " length " << length;
    }
  }
}

TEST(Sha256CoreTest, KnownDigests) {
  for (Engine engine : engines()) {
    EXPECT_EQ(hex_encode(sha256_core::digest(as_bytes(""), engine)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_encode(sha256_core::digest(as_bytes("abc"), engine)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

TEST(Sha256CoreTest, MultiBlockCompressionEqualsBlockByBlock) {
  std::mt19937 random(7);
  Bytes blocks(5 * sha256_core::kBlockSize);
  for (auto& b : blocks) b = static_cast<std::uint8_t>(random());
  for (Engine engine : engines()) {
    sha256_core::State whole = sha256_core::kInitialState;
    sha256_core::compress(engine, whole, blocks.data(), 5);
    sha256_core::State stepwise = sha256_core::kInitialState;
    // The state carries over from call to call; the last one starts at byte 256 of 320.
    for (std::size_t i = 0; i < 5; ++i) sha256_core::compress(engine, stepwise, blocks.data() + i * 64, 1);
    EXPECT_EQ(whole, stepwise) << sha256_core::engine_name(engine);
  }
}

// What the kernel reports for this processor, read independently of CPUID.
bool cpuinfo_lists_sha_ni() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first flags line decides; later processors are not read.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line);
    std::string word;
    bool sha = false, sse41 = false;
    while (words >> word) {
      sha = sha || word == "sha_ni";
      sse41 = sse41 || word == "sse4_1";
    }
    return sha && sse41;
  }
  // Reached when no line starts with "flags", which counts as having no extensions.
  return false;
}

TEST(Sha256CoreTest, UsesTheShaExtensionsExactlyWhenTheProcessorHasThem) {
  if (!std::ifstream("/proc/cpuinfo")) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  const bool present = cpuinfo_lists_sha_ni();
  EXPECT_EQ(sha256_core::cpu_has_sha_extensions(), present);
  EXPECT_EQ(sha256_core::best_engine(), present ? Engine::ShaExtensions : Engine::Portable);
}

}  // namespace
}  // namespace dax
