// The one-shot low-level digests are used on purpose: OpenSSL 3's EVP layer
// looks up an algorithm implementation on every call, which costs more than
// hashing an 80-byte header. The low-level calls are marked deprecated but run
// the same optimised code.
#define OPENSSL_API_COMPAT 0x10100000L
#include "crypto/hash.hpp"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

namespace dax {

Hash256 sha256(ByteView data) {
  Hash256 out;
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Hash256 sha256d(ByteView data) {
  Hash256 first = sha256(data);
  Hash256 out;
  SHA256(first.data(), first.size(), out.data());
  return out;
}

Hash160 ripemd160(ByteView data) {
  Hash160 out;
  RIPEMD160(data.data(), data.size(), out.data());
  return out;
}

Hash160 hash160(ByteView data) {
  Hash256 first = sha256(data);
  return ripemd160(first);
}

}  // namespace dax
