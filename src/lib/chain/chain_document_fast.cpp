#include "chain/chain_document_fast.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace dax {
namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

constexpr std::string_view kDocumentMembers[] = {"network", "blocks", "utxos", "mempool"};
constexpr std::string_view kUtxoMembers[] = {"outpoint", "coin"};
constexpr std::string_view kOutPointMembers[] = {"txid", "vout"};
constexpr std::string_view kTxInMembers[] = {"previous_output", "signature_script", "sequence"};
constexpr std::string_view kTxOutMembers[] = {"value", "script_pubkey"};
constexpr std::string_view kTransactionMembers[] = {"version", "inputs", "outputs", "locktime"};
constexpr std::string_view kBlockHeaderMembers[] = {"version", "prev_block_hash", "merkle_root", "time", "bits",
                                                    "nonce"};
constexpr std::string_view kBlockMembers[] = {"header", "transactions"};
constexpr std::string_view kCoinRecordMembers[] = {"tx_out", "height", "is_coinbase"};

// Every read below gives false for anything it does not accept, and the
// whole read then gives up.

bool read_u64(od::value& v, std::uint64_t& out) { return v.get_uint64().get(out) == SUCCESS; }

bool read_u32(od::value& v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read_u64(v, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read_bool(od::value& v, bool& out) { return v.get_bool().get(out) == SUCCESS; }

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The stage that indexed the text has seen every string closed, so a scan
// that stops at the first byte that is no digit stays inside the text.
bool read_hash(od::value& v, Hash256& out) {
  simdjson::ondemand::raw_json_string raw;
  if (v.get_raw_json_string().get(raw) != SUCCESS) return false;
  const char* p = raw.raw();
  for (std::uint8_t& byte : out) {
    const int high = lower_hex_value(p[0]);
    if (high < 0) return false;
    const int low = lower_hex_value(p[1]);
    if (low < 0) return false;
    byte = static_cast<std::uint8_t>(high << 4 | low);
    p += 2;
  }
  return *p == '"';
}

// A string with no escape and no control byte; its encoding was checked
// with the whole text.
bool read_plain_string(od::value& v, std::string& out) {
  simdjson::ondemand::raw_json_string raw;
  if (v.get_raw_json_string().get(raw) != SUCCESS) return false;
  const char* begin = raw.raw();
  const char* p = begin;
  while (*p != '"') {
    if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    ++p;
  }
  out.assign(begin, p);
  return true;
}

template <class F>
bool read_array(od::value& v, F&& element) {
  od::array array;
  if (v.get_array().get(array) != SUCCESS) return false;
  for (auto item : array) {
    od::value value;
    if (item.get(value) != SUCCESS || !element(value)) return false;
  }
  return true;
}

// Scripts are gathered on the stack and stored with one allocation.
bool read_script(od::value& v, Bytes& out) {
  std::array<std::uint8_t, 256> buffer;
  std::size_t count = 0;
  bool spilled = false;
  auto element = [&](od::value& item) {
    std::uint64_t byte = 0;
    if (!read_u64(item, byte) || byte > 0xFF) return false;
    if (count == buffer.size()) {
      out.assign(buffer.begin(), buffer.end());
      spilled = true;
      count = 0;
    }
    if (spilled) {
      out.push_back(static_cast<std::uint8_t>(byte));
    } else {
      buffer[count++] = static_cast<std::uint8_t>(byte);
    }
    return true;
  };
  if (!read_array(v, element)) return false;
  if (!spilled) out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return true;
}

// An object of exactly `names`, in their order; `member` reads the value of
// the k-th.
template <std::size_t N, class F>
bool read_members(od::object& object, const std::string_view (&names)[N], F&& member) {
  std::size_t k = 0;
  for (auto item : object) {
    od::field field;
    if (std::move(item).get(field) != SUCCESS) return false;
    if (k == N || !field.key().unsafe_is_equal(names[k])) return false;
    if (!member(k, field.value())) return false;
    ++k;
  }
  return k == N;
}

template <std::size_t N, class F>
bool read_object(od::value& v, const std::string_view (&names)[N], F&& member) {
  od::object object;
  if (v.get_object().get(object) != SUCCESS) return false;
  return read_members(object, names, std::forward<F>(member));
}

bool read_outpoint(od::value& v, OutPoint& out) {
  return read_object(v, kOutPointMembers, [&](std::size_t k, od::value& m) {
    return k == 0 ? read_hash(m, out.txid) : read_u32(m, out.vout);
  });
}

bool read_txin(od::value& v, TxIn& out) {
  return read_object(v, kTxInMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_outpoint(m, out.previous_output);
      case 1: return read_script(m, out.signature_script);
      default: return read_u32(m, out.sequence);
    }
  });
}

bool read_txout(od::value& v, TxOut& out) {
  return read_object(v, kTxOutMembers, [&](std::size_t k, od::value& m) {
    return k == 0 ? read_u64(m, out.value) : read_script(m, out.script_pubkey);
  });
}

bool read_transaction(od::value& v, Transaction& out) {
  return read_object(v, kTransactionMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_u32(m, out.version);
      case 1: return read_array(m, [&](od::value& item) { return read_txin(item, out.inputs.emplace_back()); });
      case 2: return read_array(m, [&](od::value& item) { return read_txout(item, out.outputs.emplace_back()); });
      default: return read_u32(m, out.locktime);
    }
  });
}

bool read_header(od::value& v, BlockHeader& out) {
  return read_object(v, kBlockHeaderMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_u32(m, out.version);
      case 1: return read_hash(m, out.prev_block_hash);
      case 2: return read_hash(m, out.merkle_root);
      case 3: return read_u32(m, out.time);
      case 4: return read_u32(m, out.bits);
      default: return read_u32(m, out.nonce);
    }
  });
}

bool read_block(od::value& v, Block& out) {
  return read_object(v, kBlockMembers, [&](std::size_t k, od::value& m) {
    if (k == 0) return read_header(m, out.header);
    return read_array(m, [&](od::value& item) { return read_transaction(item, out.transactions.emplace_back()); });
  });
}

bool read_coin(od::value& v, CoinRecord& out) {
  return read_object(v, kCoinRecordMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_txout(m, out.tx_out);
      case 1: return read_u32(m, out.height);
      default: return read_bool(m, out.is_coinbase);
    }
  });
}

bool read_utxo(od::value& v, std::pair<OutPoint, CoinRecord>& out) {
  return read_object(v, kUtxoMembers, [&](std::size_t k, od::value& m) {
    return k == 0 ? read_outpoint(m, out.first) : read_coin(m, out.second);
  });
}

bool read_parts(od::object& document, ChainDocumentParts& out) {
  return read_members(document, kDocumentMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_plain_string(m, out.network);
      case 1: return read_array(m, [&](od::value& item) { return read_block(item, out.blocks.emplace_back()); });
      case 2: return read_array(m, [&](od::value& item) { return read_utxo(item, out.utxos.emplace_back()); });
      default:
        return read_array(m, [&](od::value& item) { return read_transaction(item, out.mempool.emplace_back()); });
    }
  });
}

constexpr bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The document is an object (or an array) and nothing but white space is
// around it; then every scalar the parser reads ends inside the text, before
// its last bracket.
bool framed_by(std::string_view text, char open, char close) {
  std::size_t first = 0;
  while (first < text.size() && is_ws(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_ws(text[last - 1])) --last;
  return last - first >= 2 && text[first] == open && text[last - 1] == close;
}

bool framed_as_object(std::string_view text) { return framed_by(text, '{', '}'); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBoundsChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBoundsChecked = true;
#else
constexpr bool kBoundsChecked = false;
#endif
#else
constexpr bool kBoundsChecked = false;
#endif

// The parser reads up to SIMDJSON_PADDING bytes past the end. Memory is
// mapped in pages of a multiple of 4096 bytes, so bytes up to the end of the
// 4096-byte block holding the last byte are readable (a mapped file's are
// zero); only when the end is too near that boundary is the text copied.
// Under the address sanitizer, which would rightly object, it always is.
bool has_readable_padding(std::string_view text) {
  if (kBoundsChecked || text.empty()) return false;
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.size());
  constexpr std::uintptr_t kBlock = 4096;
  const std::uintptr_t room = (kBlock - end % kBlock) % kBlock;
  return room >= simdjson::SIMDJSON_PADDING;
}

// Past the root only the end of the text may come.
bool at_end(od::document& document) {
  const char* trailing = nullptr;
  return document.current_location().get(trailing) == simdjson::OUT_OF_BOUNDS;
}

std::optional<std::vector<Block>> parse_blocks_padded(simdjson::padded_string_view padded) {
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document) != SUCCESS) return std::nullopt;
  od::array root;
  if (document.get_array().get(root) != SUCCESS) return std::nullopt;
  std::vector<Block> blocks;
  for (auto item : root) {
    od::value value;
    if (item.get(value) != SUCCESS || !read_block(value, blocks.emplace_back())) return std::nullopt;
  }
  if (!at_end(document)) return std::nullopt;
  return blocks;
}

std::optional<ChainDocumentParts> parse_padded(simdjson::padded_string_view padded) {
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document) != SUCCESS) return std::nullopt;
  od::object root;
  if (document.get_object().get(root) != SUCCESS) return std::nullopt;
  ChainDocumentParts parts;
  if (!read_parts(root, parts) || !at_end(document)) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<ChainDocumentParts> read_chain_document_fast(std::string_view text) {
  if (!framed_as_object(text) || text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) return std::nullopt;
  if (has_readable_padding(text))
    return parse_padded(
        simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING));
  const simdjson::padded_string copy(text.data(), text.size());
  return parse_padded(copy);
}

std::optional<std::vector<Block>> read_blocks_fast(std::string_view text) {
  if (!framed_by(text, '[', ']') || text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) return std::nullopt;
  // A page is small: its copy costs nothing beside its parse.
  const simdjson::padded_string copy(text.data(), text.size());
  return parse_blocks_padded(copy);
}

}  // namespace dax
