// The SHA-256 core on the x86 SHA extensions. Every function here is compiled
// for "sha,sse4.1" through its target attribute, so the rest of the build keeps
// the baseline instruction set; callers reach it only after the CPUID check.
#include "crypto/sha256_core_internal.hpp"

#if DAX_SHA256_X86

#include <immintrin.h>

#define DAX_SHA_TARGET __attribute__((target("sha,sse4.1")))
#define DAX_SHA_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

namespace dax::sha256_core::detail {
namespace {

// The state as the SHA instructions hold it: lanes (low to high) F E B A and H G D C.
struct Lanes {
  __m128i abef;
  __m128i cdgh;
};

DAX_SHA_INLINE __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

DAX_SHA_INLINE __m128i round_constants(int group) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
}

DAX_SHA_INLINE __m128i words(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
  return _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1), static_cast<int>(w0));
}

// From the words {A B C D} and {E F G H}.
DAX_SHA_INLINE Lanes to_lanes(__m128i abcd, __m128i efgh) {
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}

DAX_SHA_INLINE void from_lanes(const Lanes& s, __m128i& abcd, __m128i& efgh) {
  const __m128i abef = _mm_shuffle_epi32(s.abef, 0x1B);
  const __m128i ghcd = _mm_shuffle_epi32(s.cdgh, 0xB1);
  abcd = _mm_blend_epi16(abef, ghcd, 0xF0);
  efgh = _mm_alignr_epi8(ghcd, abef, 8);
}

DAX_SHA_INLINE Lanes load_state(const State& state) { return to_lanes(load128(&state[0]), load128(&state[4])); }

DAX_SHA_INLINE void store_state(const Lanes& s, State& state) {
  __m128i abcd;
  __m128i efgh;
  from_lanes(s, abcd, efgh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), efgh);
}

// One compression for each of N independent streams, in lockstep: the rounds
// instruction has a latency of several cycles, and a second stream fills it.
// w[j] holds stream j's sixteen message words as four groups.
template <int N>
DAX_SHA_INLINE void transform(Lanes (&s)[N], __m128i (&w)[N][4]) {
  Lanes saved[N];
  for (int j = 0; j < N; ++j) saved[j] = s[j];
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    const __m128i k = round_constants(g);
    for (int j = 0; j < N; ++j) {
      if (g >= 4) {
        // Groups g-4, g-3, g-2 and g-1 give group g; it replaces g-4.
        __m128i x = _mm_sha256msg1_epu32(w[j][g & 3], w[j][(g + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[j][(g + 3) & 3], w[j][(g + 2) & 3], 4));
        w[j][g & 3] = _mm_sha256msg2_epu32(x, w[j][(g + 3) & 3]);
      }
      const __m128i wk = _mm_add_epi32(w[j][g & 3], k);
      s[j].cdgh = _mm_sha256rnds2_epu32(s[j].cdgh, s[j].abef, wk);
      s[j].abef = _mm_sha256rnds2_epu32(s[j].abef, s[j].cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
  }
  for (int j = 0; j < N; ++j) {
    s[j].abef = _mm_add_epi32(s[j].abef, saved[j].abef);
    s[j].cdgh = _mm_add_epi32(s[j].cdgh, saved[j].cdgh);
  }
}

// A header's SHA-256d for N consecutive nonces starting at `nonce`; leaves
// each stream's final state in out[j].
template <int N>
DAX_SHA_INLINE void double_hash(const Lanes& mid, const Lanes& iv, __m128i tail, std::uint32_t nonce, Lanes (&out)[N]) {
  const __m128i pad_first = words(0x80000000, 0, 0, 0);
  const __m128i zero = _mm_setzero_si128();
  const __m128i length_80 = words(0, 0, 0, 80 * 8);
  const __m128i length_32 = words(0, 0, 0, 32 * 8);

  Lanes inner[N];
  __m128i w[N][4];
  for (int j = 0; j < N; ++j) {
    inner[j] = mid;
    const auto n = static_cast<int>(__builtin_bswap32(nonce + static_cast<std::uint32_t>(j)));
    w[j][0] = _mm_insert_epi32(tail, n, 3);
    w[j][1] = pad_first;
    w[j][2] = zero;
    w[j][3] = length_80;
  }
  transform<N>(inner, w);

  for (int j = 0; j < N; ++j) {
    out[j] = iv;
    from_lanes(inner[j], w[j][0], w[j][1]);
    w[j][2] = pad_first;
    w[j][3] = length_32;
  }
  transform<N>(out, w);
}

// H7 of the final state: the digest's bytes 28..31.
DAX_SHA_INLINE std::uint32_t last_word(const Lanes& s) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s.cdgh)); }

DAX_SHA_TARGET HeaderHit make_hit(std::uint32_t nonce, const Lanes& s) {
  State state;
  store_state(s, state);
  return HeaderHit{nonce, state_digest(state)};
}

}  // namespace

DAX_SHA_TARGET void compress_sha_extensions(State& state, const std::uint8_t* blocks, std::size_t count) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  Lanes s[1] = {load_state(state)};
  for (std::size_t b = 0; b < count; ++b, blocks += kBlockSize) {
    __m128i w[1][4];
    for (int g = 0; g < 4; ++g) w[0][g] = _mm_shuffle_epi8(load128(blocks + 16 * g), byte_swap);
    transform<1>(s, w);
  }
  store_state(s[0], state);
}

DAX_SHA_TARGET std::optional<HeaderHit> scan_header_sha_extensions(const HeaderScan& scan, std::uint64_t first,
                                                                   std::uint64_t end, std::uint32_t top_limit) {
  const Lanes mid = load_state(scan.midstate);
  const Lanes iv = load_state(kInitialState);
  const __m128i tail = words(scan.tail[0], scan.tail[1], scan.tail[2], 0);
  std::uint64_t n = first;
  for (; n + 2 <= end; n += 2) {
    Lanes out[2];
    double_hash<2>(mid, iv, tail, static_cast<std::uint32_t>(n), out);
    // In nonce order, so the first hit of the range is the one reported.
    for (int j = 0; j < 2; ++j) {
      if (__builtin_bswap32(last_word(out[j])) <= top_limit) {
        return make_hit(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(j), out[j]);
      }
    }
  }
  if (n < end) {
    Lanes out[1];
    double_hash<1>(mid, iv, tail, static_cast<std::uint32_t>(n), out);
    if (__builtin_bswap32(last_word(out[0])) <= top_limit) return make_hit(static_cast<std::uint32_t>(n), out[0]);
  }
  return std::nullopt;
}

}  // namespace dax::sha256_core::detail

#endif  // DAX_SHA256_X86
