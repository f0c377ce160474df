/*
 * Computes SHA-256 with an engine the caller picks, and searches block header nonces for a low
 * double hash. Both uses rest on a compression step that updates a running state in place: digest
 * feeds it whole blocks and then a padded tail, while prepare_header_scan runs it once over the
 * part of a header that stays the same for every nonce. The scan then starts each nonce from that
 * saved state, so prepare_header_scan has to come first. On builds without the x86 code, every
 * engine value leads to the portable path.
 */
#include "crypto/sha256_core.hpp"

#include <cassert>
#include <cstring>

#include "crypto/sha256_core_internal.hpp"

#if DAX_SHA256_X86
#include <cpuid.h>
#endif

namespace dax::sha256_core {
namespace detail {

// Entry i belongs to round i. The 16-byte alignment permits aligned 128-bit loads.
alignas(16) const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// n must lie between 1 and 31: at 0 the left shift would be by the full 32 bits, which is
// undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Takes words already in host order, so the header scan can patch one word without going through
// bytes.
void compress_words_portable(State& state, const std::uint32_t (&block)[16]) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = block[i];
  // The 16 message words are stretched to 64, one per round; each new word needs only earlier
  // ones, the furthest 16 back. Sums wrap modulo 2^32 as the algorithm requires.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The old state is added back in, so the result carries on from the blocks before it and can
  // seed the next one.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void compress_portable(State& state, const std::uint8_t* blocks, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n, blocks += kBlockSize) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    compress_words_portable(state, w);
  }
}

std::optional<HeaderHit> scan_header_portable(const HeaderScan& scan, std::uint64_t first, std::uint64_t end,
                                              std::uint32_t top_limit) {
  // Second block of the header: the tail words, the nonce, then the padding
  // of an 80-byte message.
  std::uint32_t block[16] = {scan.tail[0], scan.tail[1], scan.tail[2], 0, 0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             640};
  // The 32-byte first digest, padded.
  std::uint32_t second[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000, 0, 0, 0, 0, 0, 0, 256};
  // The 64-bit counter lets end be 2^32, so nonce 0xffffffff can be tried without the loop
  // wrapping round.
  for (std::uint64_t n = first; n < end; ++n) {
    const auto nonce = static_cast<std::uint32_t>(n);
    // The header stores the nonce little-endian while block words are read big-endian, so nonce 1
    // goes in as 0x01000000.
    block[3] = __builtin_bswap32(nonce);
    // Compression overwrites its state, so each nonce works on a fresh copy of the midstate.
    State inner = scan.midstate;
    compress_words_portable(inner, block);
    for (int i = 0; i < 8; ++i) second[i] = inner[i];
    State outer = kInitialState;
    compress_words_portable(outer, second);
    // The hash is compared as a little-endian number, whose top 32 bits are the last digest word
    // with its bytes swapped: 0x01000000 counts as 1. Equality passes. The lower 224 bits are not
    // looked at, so a hit still needs checking against a full target. The first hit ends the scan,
    // which makes it the lowest nonce in the range.
    if (__builtin_bswap32(outer[7]) <= top_limit) return HeaderHit{nonce, state_digest(outer)};
  }
  return std::nullopt;
}

}  // namespace detail

std::string_view engine_name(Engine engine) { return engine == Engine::ShaExtensions ? "sha-extensions" : "portable"; }

bool cpu_has_sha_extensions() {
#if DAX_SHA256_X86
  // The processor is queried once and the answer kept.
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Read before the next query, which overwrites the same registers.
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return present;
#else
  return false;
#endif
}

Engine best_engine() { return cpu_has_sha_extensions() ? Engine::ShaExtensions : Engine::Portable; }

// The engine must be one this processor supports; that is only asserted, so a build with NDEBUG
// does not check it. A count of 0 leaves the state alone on the portable path.
void compress(Engine engine, State& state, const std::uint8_t* blocks, std::size_t count) {
#if DAX_SHA256_X86
  if (engine == Engine::ShaExtensions) {
    assert(cpu_has_sha_extensions());
    detail::compress_sha_extensions(state, blocks, count);
    return;
  }
#endif
  detail::compress_portable(state, blocks, count);
}

Hash256 state_digest(const State& state) {
  Hash256 out;
  for (int i = 0; i < 8; ++i) detail::store_be32(out.data() + 4 * i, state[i]);
  return out;
}

Hash256 digest(ByteView data, Engine engine) {
  State state = kInitialState;
  // Whole blocks are hashed where they lie; only the remainder is copied, into tail.
  const std::size_t whole = data.size() / kBlockSize;
  if (whole != 0) compress(engine, state, data.data(), whole);

  // The rest, the 0x80 marker and the bit length fill one or two last blocks.
  std::uint8_t tail[2 * kBlockSize] = {};
  const std::size_t rest = data.size() - whole * kBlockSize;
  // Empty data may have a null pointer, which memcpy must not be given even for 0 bytes.
  if (rest != 0) std::memcpy(tail, data.data() + whole * kBlockSize, rest);
  tail[rest] = 0x80;
  // A remainder of 55 bytes just fits one block (55 + 1 + 8 = 64); 56 needs a second.
  const std::size_t tail_blocks = rest + 1 + 8 <= kBlockSize ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // The length is written big-endian from the last byte backwards: for 3 bytes of data, 24 lands
    // in tail[63] and the seven bytes before it stay 0.
    tail[tail_blocks * kBlockSize - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  compress(engine, state, tail, tail_blocks);
  return state_digest(state);
}

// Reads the first 76 bytes of the header: 64 for the midstate and 12 for the tail words. The nonce
// in bytes 76 to 79 is ignored, since the scan supplies its own.
HeaderScan prepare_header_scan(Engine engine, const std::uint8_t* header) {
  HeaderScan scan;
  scan.midstate = kInitialState;
  compress(engine, scan.midstate, header, 1);
  for (int i = 0; i < 3; ++i) scan.tail[i] = detail::load_be32(header + kBlockSize + 4 * i);
  return scan;
}

std::optional<HeaderHit> scan_header_nonces(Engine engine, const HeaderScan& scan, std::uint64_t first,
                                            std::uint64_t end, std::uint32_t top_limit) {
  // end is exclusive, so 2^32 covers the whole nonce range; anything above would repeat nonces
  // once cut to 32 bits.
  assert(end <= (std::uint64_t{1} << 32));
  if (first >= end) return std::nullopt;
#if DAX_SHA256_X86
  if (engine == Engine::ShaExtensions) {
    assert(cpu_has_sha_extensions());
    return detail::scan_header_sha_extensions(scan, first, end, top_limit);
  }
#endif
  return detail::scan_header_portable(scan, first, end, top_limit);
}

}  // namespace dax::sha256_core
