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

}  // namespace dax
