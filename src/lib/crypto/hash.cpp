// The low-level digest calls are used on purpose: OpenSSL 3's EVP layer (and
// the one-shot SHA256(), which goes through it) looks up an algorithm
// implementation on every call, which costs several times more than hashing an
// 80-byte header. The low-level calls are marked deprecated but run the same
// optimised code.
#define OPENSSL_API_COMPAT 0x10100000L
#include "crypto/hash.hpp"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

namespace dax {

Hash256 sha256(ByteView data) {
  Hash256 out;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(out.data(), &ctx);
  return out;
}

Hash256 sha256d(ByteView data) { return sha256(sha256(data)); }

Hash160 ripemd160(ByteView data) {
  Hash160 out;
  RIPEMD160_CTX ctx;
  RIPEMD160_Init(&ctx);
  RIPEMD160_Update(&ctx, data.data(), data.size());
  RIPEMD160_Final(out.data(), &ctx);
  return out;
}

Hash160 hash160(ByteView data) {
  Hash256 first = sha256(data);
  return ripemd160(first);
}

}  // namespace dax
