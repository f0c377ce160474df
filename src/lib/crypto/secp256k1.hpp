// secp256k1 keys behind a small interface (libsecp256k1 underneath).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "util/bytes.hpp"

namespace dax {

using SecretKey = std::array<std::uint8_t, 32>;
using CompressedPublicKey = std::array<std::uint8_t, 33>;

// True when the 32 bytes are a valid secret key (non-zero, below the group order).
bool secret_key_is_valid(const SecretKey& secret);

// The compressed public key of a valid secret key.
std::optional<CompressedPublicKey> public_key_from_secret(const SecretKey& secret);

// Parses a public key in SEC form (33 or 65 bytes) and gives its compressed form.
std::optional<CompressedPublicKey> compress_public_key(ByteView sec_bytes);

// ECDSA verification of a 32-byte digest: the public key in SEC form (33 or 65
// bytes) and the signature in DER. Only lower-S signatures verify; nothing is
// normalised. Any parse failure is a failed verification.
bool verify_ecdsa_der(ByteView public_key, ByteView der_signature, const Hash256& digest);

// A public key parsed once for several verifications (parsing a compressed
// key costs a square root). The bytes are the library's own form.
struct ParsedPublicKey {
  std::array<std::uint8_t, 64> opaque{};
};

// Parses a public key in SEC form (33 or 65 bytes).
std::optional<ParsedPublicKey> parse_public_key(ByteView sec_bytes);

// verify_ecdsa_der with the key already parsed.
bool verify_ecdsa_der(const ParsedPublicKey& public_key, ByteView der_signature, const Hash256& digest);

// Deterministic (RFC 6979) ECDSA signature of a 32-byte digest, DER-encoded, in
// lower-S form; at most 72 bytes. The secret key must be valid.
Bytes sign_ecdsa_der(const SecretKey& secret, const Hash256& digest);

}  // namespace dax
