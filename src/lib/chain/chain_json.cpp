/*
 * Turns the chain records into JSON and back, one writer and one reader for each record type.
 * Writers nest by overload: a block writes its header and then each transaction, which writes its
 * inputs and outputs, down to hashes and scripts. Readers follow the same tree, each handing
 * json::Reader a shape and a callback that fills one field by its number. The shape tables, the
 * writers' key order and the readers' field numbers describe one layout in three places and must
 * change together.
 */
#include "chain/chain_json.hpp"

#include <limits>

#include "util/hex.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

// A name's position in its table is the number the reader's callback tests: 2 in
// kBlockHeaderFields is merkle_root, so read_block_header_json stores it under case 2. Moving a
// name without renumbering the cases would put values into the wrong members.
constexpr std::string_view kOutPointFields[] = {"txid", "vout"};
constexpr std::string_view kTxInFields[] = {"previous_output", "signature_script", "sequence"};
constexpr std::string_view kTxOutFields[] = {"value", "script_pubkey"};
constexpr std::string_view kTransactionFields[] = {"version", "inputs", "outputs", "locktime"};
constexpr std::string_view kBlockHeaderFields[] = {"version", "prev_block_hash", "merkle_root", "time", "bits",
                                                   "nonce"};
constexpr std::string_view kBlockFields[] = {"header", "transactions"};
constexpr std::string_view kCoinRecordFields[] = {"tx_out", "height", "is_coinbase"};

constexpr json::RecordShape kOutPoint{"struct OutPoint", kOutPointFields};
constexpr json::RecordShape kTxIn{"struct TxIn", kTxInFields};
constexpr json::RecordShape kTxOut{"struct TxOut", kTxOutFields};
constexpr json::RecordShape kTransaction{"struct Transaction", kTransactionFields};
constexpr json::RecordShape kBlockHeader{"struct BlockHeader", kBlockHeaderFields};
constexpr json::RecordShape kBlock{"struct Block", kBlockFields};
constexpr json::RecordShape kCoinRecord{"struct CoinRecord", kCoinRecordFields};

void write_hash(json::Writer& w, const Hash256& h) { w.string(hex_encode(h)); }

// Gives 0 to 15 for a digit of either case and -1 for any other character, so callers test the
// sign before combining digits.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 digits and nothing else, the form every hash is written in: decoded in
// place. Anything else takes the general path and its messages.
bool decode_hash_digits(std::string_view text, Hash256& out) {
  // Checking for exactly 64 characters first keeps both indexes in the loop within the text.
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const int high = hex_digit_value(text[2 * k]);
    const int low = hex_digit_value(text[2 * k + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7, which is 167. Bytes keep
    // the order of the text, with no reversal.
    out[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

Result<Hash256> parse_hash_hex(std::string_view text) {
  // Scoped to this if, so a hash left half filled by a bad digit is discarded and the general path
  // starts from the text again. Sixty-four digits with a space in front fail here on length alone
  // and succeed below once trimmed.
  if (Hash256 out; decode_hash_digits(text, out)) return out;
  Bytes bytes = DAX_TRY(hex_decode(trim_unicode(text)));
  // An even run of digits of another length can decode without error, such as 62 digits to 31
  // bytes, so the size has to be checked before the copy into the fixed 32-byte hash.
  if (bytes.size() != 32) return Error(kHashLengthError);
  Hash256 out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// ---------------------------------------------------------------------------
// Writers

void write_json(json::Writer& w, const OutPoint& v) {
  w.begin_object();
  w.key("txid");
  write_hash(w, v.txid);
  w.key("vout");
  w.u64(v.vout);
  w.end_object();
}

// The previous output becomes a nested object through the OutPoint overload, so its form is
// decided in one place.
void write_json(json::Writer& w, const TxIn& v) {
  w.begin_object();
  w.key("previous_output");
  write_json(w, v.previous_output);
  w.key("signature_script");
  w.bytes(v.signature_script);
  w.key("sequence");
  w.u64(v.sequence);
  w.end_object();
}

void write_json(json::Writer& w, const TxOut& v) {
  w.begin_object();
  w.key("value");
  w.u64(v.value);
  w.key("script_pubkey");
  w.bytes(v.script_pubkey);
  w.end_object();
}

// Inputs and outputs are written in vector order, and empty lists still produce their key with an
// empty array, so all four members are present in every transaction.
void write_json(json::Writer& w, const Transaction& v) {
  w.begin_object();
  w.key("version");
  w.u64(v.version);
  w.key("inputs");
  w.begin_array();
  for (const TxIn& in : v.inputs) write_json(w, in);
  w.end_array();
  w.key("outputs");
  w.begin_array();
  for (const TxOut& out : v.outputs) write_json(w, out);
  w.end_array();
  w.key("locktime");
  w.u64(v.locktime);
  w.end_object();
}

void write_json(json::Writer& w, const BlockHeader& v) {
  w.begin_object();
  w.key("version");
  w.u64(v.version);
  w.key("prev_block_hash");
  write_hash(w, v.prev_block_hash);
  w.key("merkle_root");
  write_hash(w, v.merkle_root);
  w.key("time");
  w.u64(v.time);
  w.key("bits");
  w.u64(v.bits);
  w.key("nonce");
  w.u64(v.nonce);
  w.end_object();
}

void write_json(json::Writer& w, const Block& v) {
  w.begin_object();
  w.key("header");
  write_json(w, v.header);
  w.key("transactions");
  w.begin_array();
  for (const Transaction& tx : v.transactions) write_json(w, tx);
  w.end_array();
  w.end_object();
}

void write_json(json::Writer& w, const CoinRecord& v) {
  w.begin_object();
  w.key("tx_out");
  write_json(w, v.tx_out);
  w.key("height");
  w.u64(v.height);
  w.key("is_coinbase");
  w.boolean(v.is_coinbase);
  w.end_object();
}

// ---------------------------------------------------------------------------
// Readers

Result<Hash256> read_hash_json(json::Reader& r) {
  std::string_view text = DAX_TRY(r.read_str());
  return parse_hash_hex(text);
}

Result<Bytes> read_script_json(json::Reader& r) { return r.read_bytes(); }

Result<OutPoint> read_outpoint_json(json::Reader& r) {
  OutPoint out;
  // Fills out by reference while read_record drives the parsing. A failure returns from the
  // enclosing reader before out is returned, so no caller receives a partly filled record.
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.txid = DAX_TRY(read_hash_json(in));
    } else {
      out.vout = DAX_TRY(in.read_u32());
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kOutPoint, field));
  return out;
}

Result<TxIn> read_txin_json(json::Reader& r) {
  TxIn out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.previous_output = DAX_TRY(read_outpoint_json(in)); break;
      case 1: out.signature_script = DAX_TRY(read_script_json(in)); break;
      // The last field falls to default here and in the other switches; a field added to the table
      // needs its own case, or it would be read into this member.
      default: out.sequence = DAX_TRY(in.read_u32()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kTxIn, field));
  return out;
}

Result<TxOut> read_txout_json(json::Reader& r) {
  TxOut out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.value = DAX_TRY(in.read_u64());
    } else {
      out.script_pubkey = DAX_TRY(read_script_json(in));
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kTxOut, field));
  return out;
}

Result<Transaction> read_transaction_json(json::Reader& r) {
  Transaction out;
  // Called once for each array element, appending in text order, so the positions that outpoints
  // refer to by index survive a round trip.
  auto input = [&](json::Reader& in) -> Status {
    out.inputs.push_back(DAX_TRY(read_txin_json(in)));
    return success();
  };
  auto output = [&](json::Reader& in) -> Status {
    out.outputs.push_back(DAX_TRY(read_txout_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.version = DAX_TRY(in.read_u32()); return success();
      // The array's status is passed straight on, so a malformed input fails the whole
      // transaction.
      case 1: return in.read_seq(input);
      case 2: return in.read_seq(output);
      default: out.locktime = DAX_TRY(in.read_u32()); return success();
    }
  };
  DAX_TRY_STATUS(r.read_record(kTransaction, field));
  return out;
}

Result<BlockHeader> read_block_header_json(json::Reader& r) {
  BlockHeader out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.version = DAX_TRY(in.read_u32()); break;
      case 1: out.prev_block_hash = DAX_TRY(read_hash_json(in)); break;
      case 2: out.merkle_root = DAX_TRY(read_hash_json(in)); break;
      case 3: out.time = DAX_TRY(in.read_u32()); break;
      case 4: out.bits = DAX_TRY(in.read_u32()); break;
      default: out.nonce = DAX_TRY(in.read_u32()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kBlockHeader, field));
  return out;
}

Result<Block> read_block_json(json::Reader& r) {
  // The largest size_t is a limit no vector reaches, so every transaction is kept.
  return read_block_json_keeping(r, std::numeric_limits<std::size_t>::max());
}

Result<Block> read_block_json_keeping(json::Reader& r, std::size_t kept) {
  Block out;
  auto transaction = [&](json::Reader& in) -> Status {
    Transaction tx = DAX_TRY(read_transaction_json(in));
    // The limit is tested after the transaction has been parsed, which is what makes dropped ones
    // count for validity. With kept at 1 and three transactions, the first is stored and the other
    // two are parsed and discarded; the header's merkle_root still covers all three.
    if (out.transactions.size() < kept) out.transactions.push_back(std::move(tx));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.header = DAX_TRY(read_block_header_json(in));
      return success();
    }
    return in.read_seq(transaction);
  };
  DAX_TRY_STATUS(r.read_record(kBlock, field));
  return out;
}

// Height and the coinbase flag sit beside the nested output, so the record holds no outpoint; that
// has to come from whatever surrounds it.
Result<CoinRecord> read_coin_record_json(json::Reader& r) {
  CoinRecord out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.tx_out = DAX_TRY(read_txout_json(in)); break;
      case 1: out.height = DAX_TRY(in.read_u32()); break;
      default: out.is_coinbase = DAX_TRY(in.read_bool()); break;
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kCoinRecord, field));
  return out;
}

}  // namespace dax
