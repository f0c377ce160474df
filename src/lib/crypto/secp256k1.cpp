#include "crypto/secp256k1.hpp"

#include <openssl/rand.h>
#include <secp256k1.h>

#include <cstdlib>

namespace dax {
namespace {

// One process-wide context, randomised at creation with 32 bytes from the
// system's random source (side-channel blinding for signing).
secp256k1_context* context() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    std::array<unsigned char, 32> seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) std::abort();
    if (!secp256k1_context_randomize(c, seed.data())) std::abort();
    return c;
  }();
  return ctx;
}

CompressedPublicKey serialize_compressed(const secp256k1_pubkey& key) {
  CompressedPublicKey out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace

bool secret_key_is_valid(const SecretKey& secret) {
  return secp256k1_ec_seckey_verify(context(), secret.data()) == 1;
}

std::optional<CompressedPublicKey> public_key_from_secret(const SecretKey& secret) {
  secp256k1_pubkey key;
  if (secp256k1_ec_pubkey_create(context(), &key, secret.data()) != 1) return std::nullopt;
  return serialize_compressed(key);
}

std::optional<CompressedPublicKey> compress_public_key(ByteView sec_bytes) {
  secp256k1_pubkey key;
  if (secp256k1_ec_pubkey_parse(context(), &key, sec_bytes.data(), sec_bytes.size()) != 1) return std::nullopt;
  return serialize_compressed(key);
}

}  // namespace dax
