/*
 * Pins the text form of addresses with fixed vectors: a prefix, the separator '1', 40 hex digits
 * of key hash and 8 of checksum. The tests go from encoding and decoding through the decoder's
 * errors to the network check, then tie addresses to public keys, pay-to-key-hash scripts and
 * coinbase outputs. The generator point's key hash runs through them, so the same 20 bytes appear
 * under two prefixes, in a script and as a payee.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chain/records.hpp"
#include "crypto/secp256k1.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

// Checksums below were computed independently (python3 hashlib).
constexpr const char* kZeroAbc = "abc10000000000000000000000000000000000000000b3b6f963";
// Key hash of the compressed generator point (secret key 1).
constexpr const char* kGeneratorKeyHash = "751e76e8199196d454941c45d1b3a323f1433bd6";
constexpr const char* kGeneratorAbc = "abc1751e76e8199196d454941c45d1b3a323f1433bd6566e1299";
constexpr const char* kGeneratorXyz = "xyz1751e76e8199196d454941c45d1b3a323f1433bd6b0b48383";

// Meant for the constants here: the hex must decode to at most 20 bytes, because the copy does not
// check the room in the result.
Hash160 hash160_from_hex(const char* hex) {
  const Bytes bytes = hex_decode(hex).value();
  Hash160 out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

TEST(AddressTest, ZeroKeyHashVector) {
  const Address zero{"abc", Hash160{}};
  EXPECT_EQ(fmt_address(zero), kZeroAbc);
  EXPECT_EQ(address_checksum(zero.prefix, zero.key_hash), (std::array<std::uint8_t, 4>{0xb3, 0xb6, 0xf9, 0x63}));
  // The same four bytes read as a little-endian number, b3 being the lowest.
  EXPECT_EQ(address_checksum_u32(zero.prefix, zero.key_hash), 0x63f9b6b3U);

  const std::string upper_checksum = "abc10000000000000000000000000000000000000000B3B6F963";
  for (const std::string& text : {std::string(kZeroAbc), upper_checksum, " \t" + upper_checksum + "\r\n",
                                  "\u00a0" + std::string(kZeroAbc) + "\u2028"}) {
    auto r = decode_address(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ(r.value(), zero) << text;
    EXPECT_EQ(fmt_address(r.value()), kZeroAbc);
  }
}

TEST(AddressTest, UpperCaseHexDecodesAndIsWrittenInLowerCase) {
  const std::string upper = "abc1751E76E8199196D454941C45D1B3A323F1433BD6566E1299";
  auto r = decode_address(upper);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), (Address{"abc", hash160_from_hex(kGeneratorKeyHash)}));
  EXPECT_EQ(fmt_address(r.value()), kGeneratorAbc);
}

TEST(AddressTest, DecoderErrors) {
  // Drops "abc1" and keeps the 48 digits, so a case can put another prefix or a damaged digit
  // around a checksum that was right.
  const std::string hex48 = std::string(kZeroAbc).substr(4);
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "address missing separator"},
      {"abc" + std::string(48, '0'), "address missing separator"},
      {"1" + hex48, "invalid address format"},
      {"a2c1" + hex48, "invalid address format"},
      {"Abc1" + hex48, "invalid address format"},
      {"ab c1" + hex48, "invalid address format"},
      {"\u00e9bc1" + hex48, "invalid address format"},
      {"abc1" + hex48.substr(1), "invalid address format"},
      {"abc1" + hex48 + "0", "invalid address format"},
      // 'g' as the 49th of 52 characters: position 45 after the separator.
      {"abc1" + hex48.substr(0, 45) + "g" + hex48.substr(46), "Invalid character 'g' at position 45"},
      {"abc1'" + hex48.substr(1), "Invalid character '\\'' at position 0"},
      {"abc1" + hex48.substr(0, 47) + " ", "invalid address format"},  // trimmed to 47
      {"abc1" + hex48.substr(0, 10) + " " + hex48.substr(11), "Invalid character ' ' at position 10"},
      {"abd1" + hex48, "invalid address checksum"},
  };
  // The last case changes only the prefix and still fails, so the prefix is part of what the
  // checksum covers.
  for (const auto& c : cases) {
    auto r = decode_address(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(AddressTest, EveryHexDigitIsCoveredByTheChecksum) {
  const std::string valid = kGeneratorAbc;
  for (std::size_t i = 4; i < valid.size(); ++i) {
    std::string changed = valid;
    // The replacement is always another valid hex digit, '1' for '0' and '0' for the rest, so the
    // failure can come only from the checksum. Starting at 4 skips "abc1" and takes in the
    // checksum's own digits.
    changed[i] = changed[i] == '0' ? '1' : '0';
    auto r = decode_address(changed);
    ASSERT_FALSE(r.ok()) << changed;
    EXPECT_EQ(r.error().message(), "invalid address checksum") << changed;
  }
}

TEST(AddressTest, NetworkCheck) {
  auto ok = decode_address_for_network(kGeneratorXyz, "xyz");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok.value(), (Address{"xyz", hash160_from_hex(kGeneratorKeyHash)}));

  auto other = decode_address_for_network(kGeneratorXyz, "abc");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "address prefix mismatch");

  // A broken address reports its own fault, not the network.
  std::string broken = kGeneratorXyz;
  // The last checksum digit 3 becomes 4. The prefix does not match "abc" either, so the expected
  // message shows that decoding faults come before the network comparison.
  broken.back() = broken.back() == '3' ? '4' : '3';
  auto bad = decode_address_for_network(broken, "abc");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid address checksum");
}

TEST(AddressTest, FromPublicKeyOfSecretOne) {
  SecretKey secret{};
  // The secret is a big-endian number, so a 1 in the last of its 32 bytes is the value one and the
  // public key is the generator itself.
  secret[31] = 1;
  const auto public_key = public_key_from_secret(secret);
  ASSERT_TRUE(public_key.has_value());
  EXPECT_EQ(hex_encode(*public_key), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  const Address address = address_from_public_key("abc", *public_key);
  EXPECT_EQ(address.prefix, "abc");
  EXPECT_EQ(hex_encode(address.key_hash), kGeneratorKeyHash);
  EXPECT_EQ(fmt_address(address), kGeneratorAbc);
}

TEST(AddressTest, PayToKeyHashScript) {
  const Address address{"abc", hash160_from_hex(kGeneratorKeyHash)};
  const Bytes script = p2pkh_script_for_address(address);
  EXPECT_EQ(hex_encode(script), std::string("76a914") + kGeneratorKeyHash + "88ac");
  EXPECT_TRUE(is_p2pkh_script(script));
  EXPECT_EQ(p2pkh_key_hash(script), address.key_hash);

  Bytes longer = script;
  longer.push_back(0xAC);
  Bytes shorter(script.begin(), script.end() - 1);
  Bytes wrong_push = script;
  // Byte 2 is the push length 0x14 (20); 0x15 would announce 21 bytes though the script's length
  // stays at 25.
  wrong_push[2] = 0x15;
  Bytes wrong_tail = script;
  // Byte 23 follows the three opening bytes and the 20 of the hash, where 0x88 belongs.
  wrong_tail[23] = 0x87;
  for (const Bytes& s : {longer, shorter, wrong_push, wrong_tail, Bytes{}}) {
    EXPECT_FALSE(is_p2pkh_script(s)) << hex_encode(s);
    EXPECT_FALSE(p2pkh_key_hash(s).has_value()) << hex_encode(s);
  }
}

TEST(AddressTest, CoinbasePayeeIsTheFirstOutputOnly) {
  const Hash160 key_hash = hash160_from_hex(kGeneratorKeyHash);
  const TxOut pay{50, p2pkh_script_for_key_hash(key_hash)};
  const std::string marker_text = std::string("KNS1|alice.dax|") + kGeneratorAbc;
  // An output whose script is plain text; the address inside it must not be mistaken for a payee.
  const TxOut marker{1, Bytes(marker_text.begin(), marker_text.end())};

  EXPECT_EQ(coinbase_payee_address("abc", {}), std::nullopt);

  Transaction no_outputs;  // as the genesis block's coinbase
  EXPECT_EQ(coinbase_payee_address("abc", {no_outputs}), std::nullopt);

  Transaction marker_first;
  marker_first.outputs = {marker, pay};
  EXPECT_EQ(coinbase_payee_address("abc", {marker_first}), std::nullopt);

  Transaction paying;
  paying.outputs = {pay, marker};
  // The prefix comes from the argument: the script holds only the key hash.
  EXPECT_EQ(coinbase_payee_address("xyz", {paying, marker_first}), std::optional<std::string>(kGeneratorXyz));
  // Only the first transaction counts.
  EXPECT_EQ(coinbase_payee_address("abc", {marker_first, paying}), std::nullopt);
}

}  // namespace
}  // namespace dax
