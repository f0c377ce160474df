// The JSON forms of the consensus records and of CoinRecord: one object per
// record, its fields in declaration order, 32-byte hashes as 64 lower-case hex
// digits, scripts as arrays of byte values, every other field a number or a
// literal. The chain file writes them indented and peer messages compact; both
// read them with the same readers, so a record is accepted or refused by the
// same rules wherever it comes from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "chain/records.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

inline constexpr const char* kHashLengthError = "expected 32-byte hash";

// Hash text to hash: white space around the text is ignored, digits of either
// case are read; fails with "Odd number of digits", "Invalid character {} at
// position {}" (position in the trimmed text) or "expected 32-byte hash".
Result<Hash256> parse_hash_hex(std::string_view text);

void write_json(json::Writer& w, const OutPoint& v);
void write_json(json::Writer& w, const TxIn& v);
void write_json(json::Writer& w, const TxOut& v);
void write_json(json::Writer& w, const Transaction& v);
void write_json(json::Writer& w, const BlockHeader& v);
void write_json(json::Writer& w, const Block& v);
void write_json(json::Writer& w, const CoinRecord& v);

// A hash member: a JSON string read by parse_hash_hex.
Result<Hash256> read_hash_json(json::Reader& r);
// A script member: an array of integers 0 to 255.
Result<Bytes> read_script_json(json::Reader& r);

Result<OutPoint> read_outpoint_json(json::Reader& r);
Result<TxIn> read_txin_json(json::Reader& r);
Result<TxOut> read_txout_json(json::Reader& r);
Result<Transaction> read_transaction_json(json::Reader& r);
Result<BlockHeader> read_block_header_json(json::Reader& r);
Result<Block> read_block_json(json::Reader& r);
// As read_block_json, keeping only the first `kept` transactions: the rest are
// read just the same (a malformed one fails the block) and dropped.
Result<Block> read_block_json_keeping(json::Reader& r, std::size_t kept);
Result<CoinRecord> read_coin_record_json(json::Reader& r);

// A record's whole text.
template <class T>
std::string to_json_text(const T& record, json::Layout layout) {
  std::string out;
  json::Writer w(out, layout);
  write_json(w, record);
  return out;
}

}  // namespace dax
