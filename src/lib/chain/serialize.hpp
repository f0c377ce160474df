// Byte forms of the consensus records and the hashes computed from them:
// the 80-byte header and block hash, the transaction serialisation and txid,
// the signature digest, the merkle root and the signature-script layout.
//
// Hashes are kept in digest order everywhere; their text is the lower-case hex
// of those bytes, never reversed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "chain/records.hpp"
#include "crypto/secp256k1.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

inline constexpr std::size_t kBlockHeaderSize = 80;
using BlockHeaderBytes = std::array<std::uint8_t, kBlockHeaderSize>;

// The 80 bytes a block hash is taken over (also the miners' work unit):
// version, prev_block_hash, merkle_root, time, bits, nonce; integers
// little-endian, hashes in stored order.
BlockHeaderBytes block_header_bytes(const BlockHeader& header);

// SHA-256d of the 80 header bytes. Does not allocate.
Hash256 block_header_hash(const BlockHeader& header);

namespace detail {
// Writes the 64 lower-case hex characters of `hash` (stored byte order) to `out`.
void write_hash_hex(const Hash256& hash, std::span<char, 64> out);
}  // namespace detail

// The 64-character lower-case hex text of a hash, in stored byte order.
std::string block_hash_hex(const Hash256& hash);

// The hash text, ready to be written into a formatted line without building a
// std::string first: fmt::format("missing UTXO {}", fmt_hash_hex(txid)).
class HashHex {
 public:
  explicit HashHex(const Hash256& hash) { detail::write_hash_hex(hash, text_); }
  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  operator std::string() const { return std::string(view()); }  // NOLINT(google-explicit-constructor)

 private:
  std::array<char, 64> text_{};
};

// The same text as block_hash_hex, as a formattable value.
inline HashHex fmt_hash_hex(const Hash256& hash) { return HashHex(hash); }

// "<txid hex>:<vout>": how messages and the stored unspent outputs name an
// outpoint.
std::string outpoint_text(const OutPoint& outpoint);

// Appends the CompactSize of `n`: one byte up to 252; 0xFD and u16 up to
// 0xFFFF; 0xFE and u32 up to 0xFFFFFFFF; otherwise 0xFF and u64 (little-endian).
void write_compact_size(Bytes& out, std::uint64_t n);

// Replaces the scripts of a transaction's inputs while serialising it for a
// signature digest: input `input_index` carries `script`, every other input an
// empty script.
struct ScriptSubstitution {
  std::size_t input_index = 0;
  ByteView script;
};

// The consensus serialisation of a transaction (input of the txid and of the
// signature digest). With a substitution the input scripts are replaced as
// ScriptSubstitution describes; an index past the inputs leaves every input
// with an empty script.
Bytes serialize_transaction(const Transaction& tx, std::optional<ScriptSubstitution> substitution = std::nullopt);

// SHA-256d of the serialisation without substitution.
Hash256 transaction_id(const Transaction& tx);

// True when the txid of `tx` equals `txid`.
bool txid_matches(const Hash256& txid, const Transaction& tx);

// The digest the signature of input `input_index` signs: the serialisation with
// `script` (the script_pubkey of the spent output) on that input and empty
// scripts elsewhere, followed by the u32 1 little-endian, hashed with SHA-256d.
// Fails with "sighash input index out of range" when the index is not below
// the number of inputs.
Result<Hash256> signature_hash(const Transaction& tx, std::size_t input_index, ByteView script);

// The merkle root of txids in block order: all zero for none, the txid itself
// for one; otherwise pairs are hashed level by level with SHA-256d, an odd last
// entry paired with itself.
Hash256 merkle_root(std::span<const Hash256> txids);

// The signature script: public key length (u16 LE), public key, signature
// length (u16 LE), signature. Fails with "signature script too large" when the
// signature is longer than 65,535 bytes.
Result<Bytes> build_signature_script(const CompressedPublicKey& public_key, ByteView signature);

// The two parts of a signature script.
struct SignatureScriptParts {
  Bytes public_key;
  Bytes signature;
  friend bool operator==(const SignatureScriptParts&, const SignatureScriptParts&) = default;
};

// Splits a signature script into public key and signature; nothing when the
// layout does not hold exactly (too short, a length running past the end, or
// bytes after the signature). Validation reports the reasons itself.
std::optional<SignatureScriptParts> parse_signature_script(ByteView script);

}  // namespace dax

template <>
struct fmt::formatter<dax::HashHex> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const dax::HashHex& hash, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(hash.view(), ctx);
  }
};
