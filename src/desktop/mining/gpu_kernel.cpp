/*
 * Holds the GPU half of the nonce search as OpenCL C text, which the host receives as a string
 * view. Each work item hashes one nonce on its own and writes its state to its own eight-word
 * slot, so items share no writable data. The kernel compares nothing with a target: it stops after
 * the first SHA-256 and leaves the rest to whoever reads the states.
 */
#include "mining/gpu_kernel.hpp"

namespace dax::desktop {
namespace {

// The second block holds header bytes 64 to 79, then padding: w[3] is the nonce with its bytes
// swapped (0x01020304 becomes 0x04030201), w[4] starts with the single 1 bit, and w[15] is the
// message length, 80 x 8 = 640 bits. The schedule keeps only 16 words: at round i, w[i & 15] still
// holds the word from 16 rounds back and is then overwritten. out_states needs 8 words for each
// work item, and start_nonce + id wraps at 32 bits.
constexpr std::string_view kSource = R"CLC(
__constant uint K[64] = {
  0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
  0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
  0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
  0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
  0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
  0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
  0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
  0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

#define ROTR(x, n) rotate((uint)(x), (uint)(32u - (n)))
#define BSIG0(x) (ROTR(x, 2) ^ ROTR(x, 13) ^ ROTR(x, 22))
#define BSIG1(x) (ROTR(x, 6) ^ ROTR(x, 11) ^ ROTR(x, 25))
#define SSIG0(x) (ROTR(x, 7) ^ ROTR(x, 18) ^ ((x) >> 3))
#define SSIG1(x) (ROTR(x, 17) ^ ROTR(x, 19) ^ ((x) >> 10))
#define CH(x, y, z) (((x) & (y)) ^ (~(x) & (z)))
#define MAJ(x, y, z) (((x) & (y)) ^ ((x) & (z)) ^ ((y) & (z)))

uint be_word(__global const uchar* p) {
  return ((uint)p[0] << 24) | ((uint)p[1] << 16) | ((uint)p[2] << 8) | (uint)p[3];
}

__kernel void scan_dax_firstsha(__global const uint* midstate, __global const uchar* tail, uint start_nonce,
                                __global uint* out_states) {
  const size_t gid = get_global_id(0);
  const uint nonce = start_nonce + (uint)gid;

  uint w[16];
  w[0] = be_word(tail);
  w[1] = be_word(tail + 4);
  w[2] = be_word(tail + 8);
  /* The header carries the nonce little-endian; SHA-256 reads big-endian words. */
  w[3] = (nonce >> 24) | ((nonce >> 8) & 0x0000ff00u) | ((nonce << 8) & 0x00ff0000u) | (nonce << 24);
  w[4] = 0x80000000u;
  for (int i = 5; i < 15; ++i) w[i] = 0u;
  w[15] = 640u;

  uint s[8];
  for (int i = 0; i < 8; ++i) s[i] = midstate[i];
  uint a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];

  for (int i = 0; i < 64; ++i) {
    uint wi;
    if (i < 16) {
      wi = w[i];
    } else {
      wi = SSIG1(w[(i - 2) & 15]) + w[(i - 7) & 15] + SSIG0(w[(i - 15) & 15]) + w[i & 15];
      w[i & 15] = wi;
    }
    const uint t1 = h + BSIG1(e) + CH(e, f, g) + K[i] + wi;
    const uint t2 = BSIG0(a) + MAJ(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }

  __global uint* out = out_states + gid * 8;
  out[0] = s[0] + a;
  out[1] = s[1] + b;
  out[2] = s[2] + c;
  out[3] = s[3] + d;
  out[4] = s[4] + e;
  out[5] = s[5] + f;
  out[6] = s[6] + g;
  out[7] = s[7] + h;
}
)CLC";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and needs no owner.
std::string_view scan_kernel_source() { return kSource; }

}  // namespace dax::desktop
