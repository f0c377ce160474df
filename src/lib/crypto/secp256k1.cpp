/*
 * Checks and makes ECDSA signatures and converts keys through libsecp256k1, with one shared
 * context behind the calls. Input that does not parse, or an unusable secret key, comes back as
 * false or an empty optional, while a failure in setup or signing ends the process. Verification
 * from raw key bytes parses the key and then runs the parsed-key overload, so both give the same
 * verdict.
 */
#include "crypto/secp256k1.hpp"

#include <openssl/rand.h>
#include <secp256k1.h>

#include <cstdlib>
#include <cstring>

namespace dax {
namespace {

// One process-wide context, randomised at creation with 32 bytes from the
// system's random source (side-channel blinding for signing).
secp256k1_context* context() {
  // A function-local static is initialised once even when threads race to the first call. The
  // context is kept until the process ends.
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
  // len goes in as the buffer's capacity and comes out as the bytes written, 33 for the compressed
  // form.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace

std::optional<ParsedPublicKey> parse_public_key(ByteView sec_bytes) {
  // An empty view may carry a null pointer, which the library treats as a caller's error and not
  // as a failed parse.
  if (sec_bytes.empty()) return std::nullopt;
  secp256k1_pubkey key;
  if (secp256k1_ec_pubkey_parse(context(), &key, sec_bytes.data(), sec_bytes.size()) != 1) return std::nullopt;
  static_assert(sizeof(key.data) == sizeof(ParsedPublicKey::opaque));
  ParsedPublicKey parsed;
  std::memcpy(parsed.opaque.data(), key.data, sizeof(key.data));
  return parsed;
}

bool verify_ecdsa_der(const ParsedPublicKey& public_key, ByteView der_signature, const Hash256& digest) {
  if (der_signature.empty()) return false;
  secp256k1_pubkey key;
  std::memcpy(key.data, public_key.opaque.data(), sizeof(key.data));
  secp256k1_ecdsa_signature sig;
  if (secp256k1_ecdsa_signature_parse_der(context(), &sig, der_signature.data(), der_signature.size()) != 1)
    return false;
  // A well-formed signature with a high S parses above but gives 0 here.
  return secp256k1_ecdsa_verify(context(), &sig, digest.data(), &key) == 1;
}

bool verify_ecdsa_der(ByteView public_key, ByteView der_signature, const Hash256& digest) {
  if (public_key.empty() || der_signature.empty()) return false;
  const std::optional<ParsedPublicKey> key = parse_public_key(public_key);
  return key && verify_ecdsa_der(*key, der_signature, digest);
}

Bytes sign_ecdsa_der(const SecretKey& secret, const Hash256& digest) {
  secp256k1_ecdsa_signature sig;
  // A valid secret key cannot fail to sign with the default nonce function.
  if (secp256k1_ecdsa_sign(context(), &sig, digest.data(), secret.data(), nullptr, nullptr) != 1) std::abort();
  // Room for the largest encoding: 2 bytes of outer header plus 2 + 33 for each of r and s. The
  // serialiser sets len to the size used, and the buffer shrinks to it.
  Bytes der(72);
  std::size_t len = der.size();
  if (secp256k1_ecdsa_signature_serialize_der(context(), der.data(), &len, &sig) != 1) std::abort();
  der.resize(len);
  return der;
}

bool secret_key_is_valid(const SecretKey& secret) { return secp256k1_ec_seckey_verify(context(), secret.data()) == 1; }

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
