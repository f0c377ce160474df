// Our own SHA-256 compression function, for the hot loop of mining: a portable
// implementation and one on the x86 SHA extensions, picked at run time.
//
// crypto/hash.hpp stays the general-purpose hash; this core exists so the
// nonce search can keep a midstate and hash two blocks per nonce without any
// library call in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/bytes.hpp"

namespace dax::sha256_core {

inline constexpr std::size_t kBlockSize = 64;

// The eight working words H0..H7.
using State = std::array<std::uint32_t, 8>;

inline constexpr State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

enum class Engine {
  Portable,
  ShaExtensions,  // SHA-NI with SSE4.1; only where the processor has them
};

std::string_view engine_name(Engine engine);

// CPUID: the SHA extensions (leaf 7, EBX bit 29) together with SSSE3 and
// SSE4.1 (leaf 1, ECX bits 9 and 19). Asked once, then remembered.
bool cpu_has_sha_extensions();

// ShaExtensions where the processor has them, else Portable.
Engine best_engine();

// Runs the compression function over `count` whole 64-byte blocks. The
// ShaExtensions engine requires cpu_has_sha_extensions().
void compress(Engine engine, State& state, const std::uint8_t* blocks, std::size_t count);

// The digest bytes of a state (each word big-endian).
Hash256 state_digest(const State& state);

// A whole SHA-256 (padding included) built on the chosen engine.
Hash256 digest(ByteView data, Engine engine);

// An 80-byte block header ready for a nonce scan: the state after its first
// 64 bytes, and bytes 64..75 (merkle tail, time, bits) as the big-endian words
// SHA-256 reads them as. Only the nonce, bytes 76..79, changes per try.
struct HeaderScan {
  State midstate{};
  std::array<std::uint32_t, 3> tail{};
};

// The first 64 bytes compressed, the next 12 read; `header` holds 80 bytes.
HeaderScan prepare_header_scan(Engine engine, const std::uint8_t* header);

struct HeaderHit {
  std::uint32_t nonce = 0;
  Hash256 digest{};  // SHA-256d of the header with that nonce
};

// SHA-256d of the header for the nonces first, first + 1, ..., end - 1 (end at
// most 2^32) in that order, stopping at the first whose digest, read as a
// little-endian number, has its top 32 bits (digest bytes 31..28) at most
// `top_limit`. Nothing when no nonce of the range gets there.
std::optional<HeaderHit> scan_header_nonces(Engine engine, const HeaderScan& scan, std::uint64_t first,
                                            std::uint64_t end, std::uint32_t top_limit);

}  // namespace dax::sha256_core
