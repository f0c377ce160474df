// Pieces of the SHA-256 core shared by its implementation files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sha256_core.hpp"

#if defined(__x86_64__) || defined(__i386__)
// Defined on both paths as 1 or 0, so test it with #if; #ifdef would be true everywhere.
#define DAX_SHA256_X86 1
#else
#define DAX_SHA256_X86 0
#endif

namespace dax::sha256_core::detail {

// The SHA-extension rounds fetch these four at a time with an aligned load, so the array must
// start on a 16-byte boundary.
extern const std::uint32_t kRoundConstants[64];

// Each byte is widened before its shift, so a high first byte cannot reach a sign bit: 80 00 00 01
// gives 0x80000001.
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// One compression of sixteen message words.
void compress_words_portable(State& state, const std::uint32_t (&block)[16]);
void compress_portable(State& state, const std::uint8_t* blocks, std::size_t count);
// The bounds are 64-bit so that end can be 2^32, one past the largest nonce.
std::optional<HeaderHit> scan_header_portable(const HeaderScan& scan, std::uint64_t first, std::uint64_t end,
                                              std::uint32_t top_limit);

#if DAX_SHA256_X86
void compress_sha_extensions(State& state, const std::uint8_t* blocks, std::size_t count);
std::optional<HeaderHit> scan_header_sha_extensions(const HeaderScan& scan, std::uint64_t first, std::uint64_t end,
                                                    std::uint32_t top_limit);
#endif

}  // namespace dax::sha256_core::detail
