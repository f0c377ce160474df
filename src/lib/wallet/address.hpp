// Addresses: the network prefix with the 20-byte hash of a compressed public key.
// Text form: prefix, "1", hex of the key hash and a 4-byte checksum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secp256k1.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

struct Transaction;

struct Address {
  std::string prefix;
  Hash160 key_hash{};
  friend bool operator==(const Address&, const Address&) = default;
};

// The first 4 bytes of SHA-256d over the prefix bytes and the key hash.
std::array<std::uint8_t, 4> address_checksum(std::string_view prefix, const Hash160& key_hash);
// The same 4 bytes read little-endian.
std::uint32_t address_checksum_u32(std::string_view prefix, const Hash160& key_hash);

std::string fmt_address(const Address& address);

// No network check; surrounding white space is removed first.
Result<Address> decode_address(std::string_view text);
// decode_address, then "address prefix mismatch" for another network's prefix.
Result<Address> decode_address_for_network(std::string_view text, std::string_view expected_prefix);

Address address_from_public_key(std::string_view prefix, const CompressedPublicKey& public_key);

// 0x76 0xA9 0x14, the key hash, 0x88 0xAC.
Bytes p2pkh_script_for_address(const Address& address);
Bytes p2pkh_script_for_key_hash(const Hash160& key_hash);
bool is_p2pkh_script(ByteView script);
// The key hash of a pay-to-key-hash script.
std::optional<Hash160> p2pkh_key_hash(ByteView script);

// The text of the address paid by the first output of the block's coinbase,
// when that output pays to a key hash.
std::optional<std::string> coinbase_payee_address(std::string_view prefix,
                                                  const std::vector<Transaction>& transactions);

}  // namespace dax
