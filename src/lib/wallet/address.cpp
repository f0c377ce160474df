/*
 * Converts between a public key's hash, the address text that carries it and the script that pays
 * it. Going out, address_from_public_key hashes the key and fmt_address adds a checksum; coming
 * in, decode_address splits the text, recomputes the checksum and compares. Scripts hold the key
 * hash but no prefix, so turning a script back into text needs the prefix from the caller.
 */
#include "wallet/address.hpp"

#include <algorithm>

#include "chain/records.hpp"
#include "crypto/hash.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

constexpr std::size_t kP2pkhScriptSize = 25;
constexpr std::size_t kAddressHexChars = 2 * (sizeof(Hash160) + 4);

// An empty prefix passes this test, so decode_address checks for one separately.
bool is_lower_prefix(std::string_view prefix) {
  return std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// The prefix is hashed too, so the same key hash has a different checksum under another prefix;
// the "1" separator is not part of the data.
std::array<std::uint8_t, 4> address_checksum(std::string_view prefix, const Hash160& key_hash) {
  Bytes data;
  data.reserve(prefix.size() + key_hash.size());
  append(data, as_bytes(prefix));
  append(data, key_hash);
  const Hash256 digest = sha256d(data);
  return {digest[0], digest[1], digest[2], digest[3]};
}

std::uint32_t address_checksum_u32(std::string_view prefix, const Hash160& key_hash) {
  const auto c = address_checksum(prefix, key_hash);
  // Bytes 01 02 03 04 give 0x04030201. Each byte is widened before its shift, since a plain byte
  // would be promoted to a signed int.
  return static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
         (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
}

std::string fmt_address(const Address& address) {
  const auto checksum = address_checksum(address.prefix, address.key_hash);
  return address.prefix + "1" + hex_encode(address.key_hash) + hex_encode(checksum);
}

Result<Address> decode_address(std::string_view text) {
  text = trim_unicode(text);
  // The first "1" is the separator: a prefix of a to z cannot hold one, while the hex after it
  // may.
  const std::size_t sep = text.find('1');
  if (sep == std::string_view::npos) return Error("address missing separator");
  const std::string_view prefix = text.substr(0, sep);
  const std::string_view rest = text.substr(sep + 1);
  // 48 hex digits decode to 24 bytes, 20 of key hash and 4 of checksum, so the fixed offsets used
  // below stay inside `raw`.
  if (prefix.empty() || rest.size() != kAddressHexChars) return Error("invalid address format");
  if (!is_lower_prefix(prefix)) return Error("invalid address format");

  // Positions in a hex error count within the part after the separator.
  const Bytes raw = DAX_TRY(hex_decode(rest));
  Address address{std::string(prefix), {}};
  std::copy_n(raw.begin(), address.key_hash.size(), address.key_hash.begin());
  const auto checksum = address_checksum(address.prefix, address.key_hash);
  if (!std::equal(checksum.begin(), checksum.end(), raw.begin() + 20)) return Error("invalid address checksum");
  return address;
}

Result<Address> decode_address_for_network(std::string_view text, std::string_view expected_prefix) {
  Address address = DAX_TRY(decode_address(text));
  if (address.prefix != expected_prefix) return Error("address prefix mismatch");
  return address;
}

Address address_from_public_key(std::string_view prefix, const CompressedPublicKey& public_key) {
  return Address{std::string(prefix), hash160(public_key)};
}

Bytes p2pkh_script_for_key_hash(const Hash160& key_hash) {
  Bytes script{0x76, 0xA9, 0x14};
  script.reserve(kP2pkhScriptSize);
  append(script, key_hash);
  script.push_back(0x88);
  script.push_back(0xAC);
  return script;
}

Bytes p2pkh_script_for_address(const Address& address) { return p2pkh_script_for_key_hash(address.key_hash); }

bool is_p2pkh_script(ByteView script) {
  // The size is compared first, which keeps the fixed indexes in range; bytes 3 to 22, the key
  // hash, may hold anything.
  return script.size() == kP2pkhScriptSize && script[0] == 0x76 && script[1] == 0xA9 && script[2] == 0x14 &&
         script[23] == 0x88 && script[24] == 0xAC;
}

std::optional<Hash160> p2pkh_key_hash(ByteView script) {
  if (!is_p2pkh_script(script)) return std::nullopt;
  Hash160 key_hash;
  std::copy_n(script.begin() + 3, key_hash.size(), key_hash.begin());
  return key_hash;
}

std::optional<std::string> coinbase_payee_address(std::string_view prefix,
                                                  const std::vector<Transaction>& transactions) {
  // Only the first output of the first transaction counts; if it pays another kind of script,
  // later outputs are not tried.
  if (transactions.empty() || transactions.front().outputs.empty()) return std::nullopt;
  const auto key_hash = p2pkh_key_hash(transactions.front().outputs.front().script_pubkey);
  if (!key_hash) return std::nullopt;
  return fmt_address(Address{std::string(prefix), *key_hash});
}

}  // namespace dax
