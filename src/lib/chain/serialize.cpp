/*
 * Builds the exact bytes that hashes are taken over, and packs and splits signature scripts. One
 * routine writes transactions for both the txid and the signature digest; an optional substitution
 * swaps the input scripts. Its size calculation runs first so the buffer is reserved once. Any
 * change to field order, width or length encoding here changes block hashes, txids or signature
 * digests, and so breaks agreement with existing chain data.
 */
#include "chain/serialize.hpp"

#include <cstring>
#include <limits>

#include "crypto/hash.hpp"

namespace dax {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void store_u32_le(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Must use the same ranges as write_compact_size: 252 takes one byte, 253 takes three.
constexpr std::size_t compact_size_len(std::uint64_t n) {
  if (n <= 252) return 1;
  if (n <= 0xFFFF) return 3;
  if (n <= 0xFFFFFFFF) return 5;
  return 9;
}

constexpr std::size_t script_len(std::size_t n) { return compact_size_len(n) + n; }

void write_script(Bytes& out, ByteView script) {
  write_compact_size(out, script.size());
  append(out, script);
}

// The exact size of the serialisation, so it is built with one allocation.
std::size_t serialized_size(const Transaction& tx, const std::optional<ScriptSubstitution>& sub) {
  std::size_t size = 4 + compact_size_len(tx.inputs.size());
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    std::size_t script = tx.inputs[i].signature_script.size();
    // Mirrors the substitution in serialize_with_room: an input that is not being signed has an
    // empty script, which still costs its one length byte.
    if (sub) script = (i == sub->input_index) ? sub->script.size() : 0;
    size += 32 + 4 + script_len(script) + 4;
  }
  size += compact_size_len(tx.outputs.size());
  for (const TxOut& out : tx.outputs) size += 8 + script_len(out.script_pubkey.size());
  return size + 4;
}

// Writes the transaction and reserves `extra` more bytes, so a caller can append a suffix without
// a reallocation. The field sequence must stay in step with serialized_size; a mismatch there
// would not alter the bytes, only the allocation.
Bytes serialize_with_room(const Transaction& tx, const std::optional<ScriptSubstitution>& sub, std::size_t extra) {
  Bytes out;
  out.reserve(serialized_size(tx, sub) + extra);
  put_u32_le(out, tx.version);
  write_compact_size(out, tx.inputs.size());
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const TxIn& in = tx.inputs[i];
    append(out, in.previous_output.txid);
    put_u32_le(out, in.previous_output.vout);
    if (!sub) {
      write_script(out, in.signature_script);
    } else if (i == sub->input_index) {
      write_script(out, sub->script);
    } else {
      // The CompactSize of an empty script: a zero length and no content.
      out.push_back(0x00);
    }
    put_u32_le(out, in.sequence);
  }
  write_compact_size(out, tx.outputs.size());
  for (const TxOut& o : tx.outputs) {
    put_u64_le(out, o.value);
    write_script(out, o.script_pubkey);
  }
  put_u32_le(out, tx.locktime);
  return out;
}

// Does no bounds check; the caller must ensure that offset + 1 is inside `bytes`.
std::uint16_t read_u16_le(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

BlockHeaderBytes block_header_bytes(const BlockHeader& header) {
  // Left uninitialised because the writes below cover all 80 bytes: 4 + 32 + 32 + 4 + 4 + 4.
  BlockHeaderBytes out;
  store_u32_le(out.data(), header.version);
  std::memcpy(out.data() + 4, header.prev_block_hash.data(), 32);
  std::memcpy(out.data() + 36, header.merkle_root.data(), 32);
  store_u32_le(out.data() + 68, header.time);
  store_u32_le(out.data() + 72, header.bits);
  store_u32_le(out.data() + 76, header.nonce);
  return out;
}

Hash256 block_header_hash(const BlockHeader& header) {
  const BlockHeaderBytes bytes = block_header_bytes(header);
  return sha256d(bytes);
}

namespace detail {
void write_hash_hex(const Hash256& hash, std::span<char, 64> out) {
  for (std::size_t i = 0; i < hash.size(); ++i) {
    out[2 * i] = kHexDigits[hash[i] >> 4];
    out[2 * i + 1] = kHexDigits[hash[i] & 0x0F];
  }
}
}  // namespace detail

std::string block_hash_hex(const Hash256& hash) { return std::string(fmt_hash_hex(hash).view()); }

// Picks the shortest form that holds `n`. For example, 252 becomes FC, while 253 becomes FD FD 00:
// the marker, then the u16 with its low byte first.
void write_compact_size(Bytes& out, std::uint64_t n) {
  if (n <= 252) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(0xFD);
    put_u16_le(out, static_cast<std::uint16_t>(n));
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(0xFE);
    put_u32_le(out, static_cast<std::uint32_t>(n));
  } else {
    out.push_back(0xFF);
    put_u64_le(out, n);
  }
}

Bytes serialize_transaction(const Transaction& tx, std::optional<ScriptSubstitution> substitution) {
  return serialize_with_room(tx, substitution, 0);
}

Hash256 transaction_id(const Transaction& tx) { return sha256d(serialize_transaction(tx)); }

bool txid_matches(const Hash256& txid, const Transaction& tx) { return transaction_id(tx) == txid; }

Result<Hash256> signature_hash(const Transaction& tx, std::size_t input_index, ByteView script) {
  // Needed before serialising, because the serialiser accepts an index past the inputs and would
  // simply leave every script empty.
  if (input_index >= tx.inputs.size()) return Error("sighash input index out of range");
  Bytes preimage = serialize_with_room(tx, ScriptSubstitution{input_index, script}, 4);
  // Fills the 4 extra bytes reserved above; this suffix is part of the digest, so signer and
  // verifier must both hash it.
  put_u32_le(preimage, 1);
  return sha256d(preimage);
}

// Reduces the list in place, one level per pass. Three txids a, b, c become a, b, c, c, then
// hash(a, b) and hash(c, c), and the hash of those two is the root.
Hash256 merkle_root(std::span<const Hash256> txids) {
  if (txids.empty()) return Hash256{};
  std::vector<Hash256> level(txids.begin(), txids.end());
  std::array<std::uint8_t, 64> pair;
  while (level.size() > 1) {
    if (level.size() % 2 == 1) level.push_back(level.back());
    const std::size_t half = level.size() / 2;
    for (std::size_t i = 0; i < half; ++i) {
      // Both children are copied out before level[i] is written, since for i = 0 the result
      // overwrites the left child. Later writes land at or before entries already read.
      std::memcpy(pair.data(), level[2 * i].data(), 32);
      std::memcpy(pair.data() + 32, level[2 * i + 1].data(), 32);
      level[i] = sha256d(pair);
    }
    level.resize(half);
  }
  return level.front();
}

Result<Bytes> build_signature_script(const CompressedPublicKey& public_key, ByteView signature) {
  // The length field is a u16, so a longer signature would be truncated by the cast below.
  if (signature.size() > std::numeric_limits<std::uint16_t>::max()) {
    return Error("signature script too large");
  }
  Bytes out;
  out.reserve(4 + public_key.size() + signature.size());
  put_u16_le(out, static_cast<std::uint16_t>(public_key.size()));
  append(out, public_key);
  put_u16_le(out, static_cast<std::uint16_t>(signature.size()));
  append(out, signature);
  return out;
}

// Checks each length before reading what lies behind it. With a 33-byte key and a 70-byte
// signature the script must be exactly 2 + 33 + 2 + 70 = 107 bytes.
std::optional<SignatureScriptParts> parse_signature_script(ByteView script) {
  if (script.size() < 4) return std::nullopt;
  const std::size_t key_len = read_u16_le(script, 0);
  // Ensures that the signature's length field, which starts right after the key, is inside the
  // script.
  if (script.size() < key_len + 4) return std::nullopt;
  const std::size_t sig_len = read_u16_le(script, 2 + key_len);
  if (script.size() != key_len + 4 + sig_len) return std::nullopt;
  const ByteView key = script.subspan(2, key_len);
  const ByteView sig = script.subspan(4 + key_len, sig_len);
  // The parts are copied, so the result stays valid after the viewed script is gone.
  return SignatureScriptParts{Bytes(key.begin(), key.end()), Bytes(sig.begin(), sig.end())};
}

std::string outpoint_text(const OutPoint& outpoint) {
  return fmt::format("{}:{}", fmt_hash_hex(outpoint.txid), outpoint.vout);
}

}  // namespace dax
