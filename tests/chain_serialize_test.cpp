// Expected bytes and digests below were computed with Python's hashlib over
// hand-built byte strings, not with this code.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chain/serialize.hpp"
#include "util/hex.hpp"

namespace dax {
namespace {

Hash256 hash_from_hex(std::string_view text) {
  Bytes bytes = hex_decode(text).value();
  Hash256 out{};
  EXPECT_EQ(bytes.size(), out.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Hash256 counting_hash(std::uint8_t start) {
  Hash256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

Hash256 filled_hash(std::uint8_t byte) {
  Hash256 out;
  out.fill(byte);
  return out;
}

// Two inputs with non-empty scripts and distinct sequences, two outputs.
Transaction sample_transaction() {
  Bytes p2pkh{0x76, 0xa9, 0x14};
  for (std::uint8_t i = 1; i <= 20; ++i) p2pkh.push_back(i);
  p2pkh.push_back(0x88);
  p2pkh.push_back(0xac);
  Transaction tx;
  tx.version = 1;
  tx.inputs = {TxIn{OutPoint{filled_hash(0x11), 0}, Bytes{0xaa, 0xbb}, 0xFFFFFFFF},
               TxIn{OutPoint{filled_hash(0x22), 1}, Bytes{0xcc}, 0xFFFFFFFE}};
  const std::string_view marker = "kns:ab";
  tx.outputs = {TxOut{5'000'000'000, p2pkh}, TxOut{1, Bytes(marker.begin(), marker.end())}};
  tx.locktime = 0;
  return tx;
}

Bytes sample_p2pkh() { return sample_transaction().outputs[0].script_pubkey; }

TEST(BlockHeaderTest, BytesAndHashMatchIndependentVectors) {
  BlockHeader header;
  header.version = 2;
  header.prev_block_hash = counting_hash(0x00);
  header.merkle_root = counting_hash(0x20);
  header.time = 0x5f5e1000;
  header.bits = 0x1d00ffff;
  header.nonce = 0x12345678;
  EXPECT_EQ(hex_encode(block_header_bytes(header)),
            "02000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
            "00105e5fffff001d78563412");
  EXPECT_EQ(block_hash_hex(block_header_hash(header)),
            "6a2def12910d76b6b838f171fe144770feb7211d9162a80ea1235389d6a13c43");
}

TEST(HashTextTest, StoredOrderLowerCaseInBothForms) {
  Hash256 hash = counting_hash(0x00);
  hash[31] = 0xAB;
  const std::string expected = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eab";
  EXPECT_EQ(block_hash_hex(hash), expected);
  EXPECT_EQ(fmt::format("missing UTXO {}", fmt_hash_hex(hash)), "missing UTXO " + expected);
  const std::string converted = fmt_hash_hex(hash);
  EXPECT_EQ(converted, expected);
}

TEST(CompactSizeTest, BoundariesTakeTheRightForm) {
  struct Case {
    std::uint64_t n;
    const char* hex;
  };
  const Case cases[] = {
      {0, "00"},
      {252, "fc"},
      {253, "fdfd00"},
      {65535, "fdffff"},
      {65536, "fe00000100"},
      {4294967295, "feffffffff"},
      {4294967296, "ff0000000001000000"},
  };
  for (const auto& c : cases) {
    Bytes out{0x99};  // appends, keeps what is there
    write_compact_size(out, c.n);
    EXPECT_EQ(hex_encode(out), std::string("99") + c.hex) << c.n;
  }
}

TEST(TransactionTest, SerialisationAndTxidMatchIndependentVectors) {
  const Transaction tx = sample_transaction();
  EXPECT_EQ(hex_encode(serialize_transaction(tx)),
            "0100000002"
            "1111111111111111111111111111111111111111111111111111111111111111"
            "0000000002aabbffffffff"
            "2222222222222222222222222222222222222222222222222222222222222222"
            "0100000001ccfeffffff"
            "0200f2052a010000001976a9140102030405060708090a0b0c0d0e0f101112131488ac"
            "0100000000000000066b6e733a6162"
            "00000000");
  const Hash256 expected = hash_from_hex("a7ee4aaefb013dd3f6ab99cf91f85ee94b620bf092340e94be016fc9056f1472");
  EXPECT_EQ(transaction_id(tx), expected);
  EXPECT_TRUE(txid_matches(expected, tx));
  EXPECT_FALSE(txid_matches(Hash256{}, tx));
}

TEST(TransactionTest, SequenceAndLocktimeEnterTheTxid) {
  const Transaction base = sample_transaction();
  Transaction sequence = base;
  sequence.inputs[1].sequence = 0xFFFFFFFF;
  Transaction locktime = base;
  locktime.locktime = 1;
  EXPECT_NE(transaction_id(sequence), transaction_id(base));
  EXPECT_NE(transaction_id(locktime), transaction_id(base));
  EXPECT_NE(transaction_id(locktime), transaction_id(sequence));
}

TEST(TransactionTest, SubstitutionEmptiesOtherInputScripts) {
  const Transaction tx = sample_transaction();
  const Bytes script{0x01, 0x02, 0x03};
  const Bytes serialised = serialize_transaction(tx, ScriptSubstitution{0, script});
  EXPECT_EQ(hex_encode(serialised).substr(0, 2 * (4 + 1 + 36 + 4 + 4 + 36 + 1 + 4)),
            "0100000002"
            "1111111111111111111111111111111111111111111111111111111111111111"
            "0000000003010203ffffffff"
            "2222222222222222222222222222222222222222222222222222222222222222"
            "0100000000feffffff");
}

TEST(SignatureHashTest, MatchesIndependentDigestsAndIgnoresOtherScripts) {
  Transaction tx = sample_transaction();
  const Bytes script = sample_p2pkh();
  EXPECT_EQ(signature_hash(tx, 1, script).value(),
            hash_from_hex("7db543e7ddccc6a2d76eea167623671a977b0913ac5deb2a572b333bcc57ffd1"));
  EXPECT_EQ(signature_hash(tx, 0, script).value(),
            hash_from_hex("a9d4e750ecea617360c6f04ab3e4d864955b0eac631bbdaa8ff2925c7d9ccb6e"));

  // Inputs can be signed in any order: filling one input's script leaves the
  // other's digest as it was.
  const Hash256 before = signature_hash(tx, 1, script).value();
  tx.inputs[0].signature_script = Bytes(100, 0x5a);
  tx.inputs[1].signature_script.clear();
  EXPECT_EQ(signature_hash(tx, 1, script).value(), before);
}

TEST(SignatureHashTest, IndexMustBeBelowInputCount) {
  const Transaction tx = sample_transaction();
  auto r = signature_hash(tx, tx.inputs.size(), sample_p2pkh());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "sighash input index out of range");
  EXPECT_FALSE(signature_hash(Transaction{}, 0, sample_p2pkh()).ok());
}

TEST(MerkleRootTest, ZeroOneAndThreeTxids) {
  const Hash256 a = hash_from_hex("bf5d3affb73efd2ec6c36ad3112dd933efed63c4e1cbffcfa88e2759c144f2d8");
  const Hash256 b = hash_from_hex("39361160903c6695c6804b7157c7bd10013e9ba89b1f954243bc8e3990b08db9");
  const Hash256 c = hash_from_hex("6632753d6ca30fea890f37fc150eaed8d068acf596acb2251b8fafd72db977d3");
  EXPECT_EQ(merkle_root({}), Hash256{});
  const Hash256 one[] = {a};
  EXPECT_EQ(merkle_root(one), a);
  const Hash256 two[] = {a, b};
  EXPECT_EQ(merkle_root(two), hash_from_hex("b767a3a12f5f8bb1949d163c51f9a42e6bda8dcd02d50353717f73d4338b1bf0"));
  const Hash256 three[] = {a, b, c};
  EXPECT_EQ(merkle_root(three), hash_from_hex("74449b8328cb6e97d305adb2fca5e90993fdf9c667fa40cb625f40508da40cbf"));
}

TEST(SignatureScriptTest, BuildsLayoutUpToTheLengthLimit) {
  CompressedPublicKey key;
  key.fill(0x02);
  const Bytes sig{0x30, 0x44, 0x02};
  const Bytes script = build_signature_script(key, sig).value();
  EXPECT_EQ(hex_encode(script), "2100" + hex_encode(key) + "0300304402");

  const Bytes largest(65535, 0x30);
  const Bytes built = build_signature_script(key, largest).value();
  ASSERT_EQ(built.size(), 65572u);
  EXPECT_EQ(built[35], 0xFF);
  EXPECT_EQ(built[36], 0xFF);

  auto too_large = build_signature_script(key, Bytes(65536, 0x30));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message(), "signature script too large");
}

TEST(SignatureScriptTest, ParsesOnlyTheExactLayout) {
  CompressedPublicKey key;
  key.fill(0x03);
  const Bytes sig{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  const Bytes script = build_signature_script(key, sig).value();
  auto parts = parse_signature_script(script);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->public_key, Bytes(key.begin(), key.end()));
  EXPECT_EQ(parts->signature, sig);

  // Empty key and signature are a valid layout.
  auto empty = parse_signature_script(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->public_key.empty() && empty->signature.empty());

  Bytes trailing = script;
  trailing.push_back(0x00);
  Bytes truncated = script;
  truncated.pop_back();
  const Bytes rejected[] = {
      {},
      {0x00, 0x00, 0x00},        // shorter than both length fields
      {0x05, 0x00, 0x01, 0x02},  // key length runs past the end
      trailing,
      truncated,
  };
  for (const Bytes& bad : rejected) EXPECT_FALSE(parse_signature_script(bad).has_value()) << hex_encode(bad);
}

}  // namespace
}  // namespace dax
