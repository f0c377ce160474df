#include "chain/chain_document_fast.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "chain/chain_document_format.hpp"

namespace dax {
namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

constexpr std::string_view kDocumentMembers[] = {chain_format::kNetworkMember, chain_format::kBlocksMember,
                                                 chain_format::kUtxosMember, chain_format::kMempoolMember};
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

// Where the text read holds, in place of the blocks' and the unspent
// outputs' arrays, an empty array read in stretches beside it (null: the
// array is read here).
struct Holes {
  const char* blocks = nullptr;
  const char* utxos = nullptr;
};

// The value is the empty array standing at `hole`, not one that only reads
// as one: an array of the same text inside a string begins elsewhere.
bool is_hole(od::value& v, const char* hole) {
  if (v.raw_json_token().data() != hole) return false;
  return read_array(v, [](od::value&) { return false; });
}

bool read_parts(od::object& document, ChainDocumentParts& out, const Holes& holes = {}) {
  return read_members(document, kDocumentMembers, [&](std::size_t k, od::value& m) {
    switch (k) {
      case 0: return read_plain_string(m, out.network);
      case 1:
        if (holes.blocks != nullptr) return is_hole(m, holes.blocks);
        return read_array(m, [&](od::value& item) { return read_block(item, out.blocks.emplace_back()); });
      case 2:
        if (holes.utxos != nullptr) return is_hole(m, holes.utxos);
        return read_array(m, [&](od::value& item) { return read_utxo(item, out.utxos.emplace_back()); });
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

// A large document is read a stretch of its arrays at a time: the parser
// indexes all of the text it is given before it reads a value, and a whole
// file's index takes about half as much memory again as the file.
//
// A stretch is the text between two commas that end elements of the array
// (the writer's `kElementEnd`, chain/chain_document_format.hpp), read as an
// array of its own; the last one ends with the array's own bracket
// (`kArrayClose`). Every stretch reads as a whole array of at least one
// element, so the text holds those elements with a comma between each two;
// the last one's array closes inside it, where the text's does. The
// document's text outside the two arrays is read apart, each array an empty
// one there. Any stretch that does not read so sends the whole text to the
// whole read, so what is accepted and what it holds are as for the whole
// read.
using chain_format::kArrayClose;
using chain_format::kBlocksOpen;
using chain_format::kElementEnd;
using chain_format::kUtxosOpen;
constexpr std::size_t kStretchBytes = std::size_t{4} << 20;

class StretchReader {
 public:
  explicit StretchReader(std::size_t stretch_bytes) : stretch_bytes_(std::max<std::size_t>(stretch_bytes, 1)) {}

  // Reads the elements of the array whose "[" is at `open` into `out`; gives
  // the position of its "]", nothing when a stretch does not read.
  template <class Element, class Read>
  std::optional<std::size_t> read(std::string_view text, std::size_t open, std::vector<Element>& out, Read&& element) {
    std::size_t from = open + 1;
    for (bool first = true;; first = false) {
      const auto [cut, last] = next_cut(text, from);
      // Text without the writer's line breaks has no cut to find: the whole
      // read takes it, rather than a copy of all of it.
      if (cut == std::string_view::npos && text.size() - from > 2 * stretch_bytes_) return std::nullopt;
      const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
      od::document document;
      if (parser_.iterate(bracketed(text.substr(from, end - from))).get(document) != SUCCESS) return std::nullopt;
      od::array array;
      if (document.get_array().get(array) != SUCCESS) return std::nullopt;
      std::size_t count = 0;
      for (auto item : array) {
        od::value value;
        if (item.get(value) != SUCCESS || !element(value, out.emplace_back())) return std::nullopt;
        ++count;
      }
      const char* next = nullptr;
      const auto where = document.current_location().get(next);
      if (where == simdjson::OUT_OF_BOUNDS) {
        // The array closed on the bracket put after the stretch: the text
        // goes on after the comma at the cut, with another element.
        if (count == 0 || cut == std::string_view::npos || last) return std::nullopt;
        from = cut + 1;
        continue;
      }
      if (where != SUCCESS || (count == 0 && !first)) return std::nullopt;
      // The array closed inside the stretch, white space before the next token.
      const char* close = next;
      while (close > buffer_.data() && is_ws(close[-1])) --close;
      if (close == buffer_.data() || close[-1] != ']') return std::nullopt;
      return from + static_cast<std::size_t>(close - 1 - buffer_.data()) - 1;
    }
  }

 private:
  // The comma after the first element that ends a stretch's length or more
  // past `from`, or, when that element is the array's last or the array is
  // empty ("[]"), the end of the array's bracket (`last`); npos when there is
  // neither.
  struct Cut {
    std::size_t at = std::string_view::npos;
    bool last = false;
  };
  Cut next_cut(std::string_view text, std::size_t from) const {
    if (from < text.size() && text[from] == ']') return {from + 1, true};
    std::size_t at = from + std::min(stretch_bytes_, text.size() - from);
    while ((at = text.find(kElementEnd, at)) != std::string_view::npos) {
      at += kElementEnd.size();
      if (at < text.size() && text[at] == ',') return {at, false};
      if (text.substr(at).starts_with(kArrayClose)) return {at + kArrayClose.size(), true};
    }
    return {};
  }

  simdjson::padded_string_view bracketed(std::string_view stretch) {
    const std::size_t size = stretch.size() + 2;
    if (buffer_.size() < size + simdjson::SIMDJSON_PADDING) buffer_.resize(size + simdjson::SIMDJSON_PADDING);
    buffer_[0] = '[';
    std::memcpy(buffer_.data() + 1, stretch.data(), stretch.size());
    buffer_[size - 1] = ']';
    std::memset(buffer_.data() + size, ' ', simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(buffer_.data(), size, size + simdjson::SIMDJSON_PADDING);
  }

  std::size_t stretch_bytes_;
  od::parser parser_;
  std::string buffer_;
};

std::optional<ChainDocumentParts> read_in_stretches(std::string_view text, std::size_t stretch_bytes) {
  const std::size_t blocks_key = text.substr(0, chain_format::kBlocksOpenWithin).find(kBlocksOpen);
  if (blocks_key == std::string_view::npos) return std::nullopt;
  const std::size_t blocks_open = blocks_key + kBlocksOpen.size() - 1;
  ChainDocumentParts parts;
  StretchReader reader(stretch_bytes);
  const auto blocks_close = reader.read(text, blocks_open, parts.blocks, read_block);
  if (!blocks_close || !text.substr(*blocks_close).starts_with(kUtxosOpen)) return std::nullopt;
  const std::size_t utxos_open = *blocks_close + kUtxosOpen.size() - 1;
  const auto utxos_close = reader.read(text, utxos_open, parts.utxos, read_utxo);
  if (!utxos_close) return std::nullopt;
  // The rest, the arrays' brackets kept and nothing between them.
  std::string rest;
  rest.reserve(blocks_open + 1 + utxos_open - *blocks_close + 1 + text.size() - *utxos_close);
  rest.append(text.substr(0, blocks_open + 1));
  const std::size_t blocks_hole = rest.size() - 1;
  rest.append(text.substr(*blocks_close, utxos_open + 1 - *blocks_close));
  const std::size_t utxos_hole = rest.size() - 1;
  rest.append(text.substr(*utxos_close));
  const simdjson::padded_string padded(rest);
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document) != SUCCESS) return std::nullopt;
  od::object root;
  if (document.get_object().get(root) != SUCCESS) return std::nullopt;
  const Holes holes{padded.data() + blocks_hole, padded.data() + utxos_hole};
  if (!read_parts(root, parts, holes) || !at_end(document)) return std::nullopt;
  return parts;
}

std::optional<ChainDocumentParts> read_whole(std::string_view text) {
  if (has_readable_padding(text))
    return parse_padded(
        simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING));
  const simdjson::padded_string copy(text.data(), text.size());
  return parse_padded(copy);
}

}  // namespace

std::optional<ChainDocumentParts> read_chain_document_fast(std::string_view text, std::size_t stretch_bytes,
                                                           bool* read_whole_after_all) {
  if (read_whole_after_all != nullptr) *read_whole_after_all = true;
  if (!framed_as_object(text) || text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) return std::nullopt;
  if (text.size() / 4 > stretch_bytes) {
    if (auto parts = read_in_stretches(text, stretch_bytes)) {
      if (read_whole_after_all != nullptr) *read_whole_after_all = false;
      return parts;
    }
  }
  return read_whole(text);
}

std::optional<ChainDocumentParts> read_chain_document_fast(std::string_view text) {
  return read_chain_document_fast(text, kStretchBytes);
}

std::optional<std::vector<Block>> read_blocks_fast(std::string_view text) {
  if (!framed_by(text, '[', ']') || text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) return std::nullopt;
  // A page is small: its copy costs nothing beside its parse.
  const simdjson::padded_string copy(text.data(), text.size());
  return parse_blocks_padded(copy);
}

}  // namespace dax
