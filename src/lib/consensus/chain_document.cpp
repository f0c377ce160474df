#include <algorithm>
#include <optional>
#include <string>

#include "chain/chain_document_fast.hpp"
#include "chain/chain_json.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/chain_store_internal.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "util/text.hpp"

// The chain document: its text writer and its exact reader.
namespace dax {
namespace {

constexpr std::string_view kPersistedChainFields[] = {"network", "blocks", "utxos", "mempool"};
constexpr std::string_view kPersistedUtxoFields[] = {"outpoint", "coin"};
constexpr json::RecordShape kPersistedChainState{"struct PersistedChainState", kPersistedChainFields};
constexpr json::RecordShape kPersistedUtxo{"struct PersistedUtxo", kPersistedUtxoFields};

struct PersistedUtxo {
  OutPoint outpoint;
  CoinRecord coin;
};

struct PersistedChainState {
  std::string network;
  std::vector<Block> blocks;
  std::vector<PersistedUtxo> utxos;
  std::vector<Transaction> mempool;
};

Result<PersistedUtxo> read_persisted_utxo(json::Reader& r) {
  PersistedUtxo out;
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    if (k == 0) {
      out.outpoint = DAX_TRY(read_outpoint_json(in));
    } else {
      out.coin = DAX_TRY(read_coin_record_json(in));
    }
    return success();
  };
  DAX_TRY_STATUS(r.read_record(kPersistedUtxo, field));
  return out;
}

Result<PersistedChainState> read_persisted_chain(json::Reader& r) {
  PersistedChainState out;
  auto block = [&](json::Reader& in) -> Status {
    out.blocks.push_back(DAX_TRY(read_block_json(in)));
    return success();
  };
  auto utxo = [&](json::Reader& in) -> Status {
    out.utxos.push_back(DAX_TRY(read_persisted_utxo(in)));
    return success();
  };
  auto tx = [&](json::Reader& in) -> Status {
    out.mempool.push_back(DAX_TRY(read_transaction_json(in)));
    return success();
  };
  auto field = [&](json::Reader& in, std::size_t k) -> Status {
    switch (k) {
      case 0: out.network = DAX_TRY(in.read_string()); return success();
      case 1: return in.read_seq(block);
      case 2: return in.read_seq(utxo);
      default: return in.read_seq(tx);
    }
  };
  DAX_TRY_STATUS(r.read_record(kPersistedChainState, field));
  return out;
}

// Sorting by outpoint text is sorting by txid bytes (fixed-length hex keeps
// byte order), then by the decimal text of the index.
bool outpoint_text_less(const OutPoint& a, const OutPoint& b) {
  if (a.txid != b.txid) return a.txid < b.txid;
  if (a.vout == b.vout) return false;
  return std::to_string(a.vout) < std::to_string(b.vout);
}

// The document, in the indented layout.
void write_document(const ChainState& state, json::Writer& w) {
  std::vector<std::pair<const OutPoint*, const CoinRecord*>> utxos;
  utxos.reserve(state.utxos.size());
  for (const auto& [outpoint, coin] : state.utxos) utxos.emplace_back(&outpoint, &coin);
  std::sort(utxos.begin(), utxos.end(),
            [](const auto& a, const auto& b) { return outpoint_text_less(*a.first, *b.first); });

  w.begin_object();
  w.key("network");
  w.string(state.network);
  w.key("blocks");
  w.begin_array();
  for (const Block& block : state.blocks) write_json(w, block);
  w.end_array();
  w.key("utxos");
  w.begin_array();
  for (const auto& [outpoint, coin] : utxos) {
    w.begin_object();
    w.key("outpoint");
    write_json(w, *outpoint);
    w.key("coin");
    write_json(w, *coin);
    w.end_object();
  }
  w.end_array();
  w.key("mempool");
  w.begin_array();
  for (const Transaction& tx : state.mempool) write_json(w, tx);
  w.end_array();
  w.end_object();
}

// What goes to the file at a time: large enough that the writes are few,
// small beside any chain worth streaming.
constexpr std::size_t kDocumentPieceBytes = 1 << 20;

}  // namespace

namespace chain_store_detail {

// The document, written into room for `size_hint` bytes (the size of the
// file last read or written) so that a long text is not copied as it grows.
std::string document_text(const ChainState& state, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint + size_hint / 16);
  json::Writer w(out, json::Layout::Indented);
  write_document(state, w);
  return out;
}

Result<WrittenDocument> write_document_kept(const StorageHold* hold, const std::string& path, const ChainState& state) {
  FastDigester digester;
  std::size_t size = 0;
  const platform::WriteContents contents = [&](const platform::File& file) -> Status {
    Status written = success();
    auto put = [&](std::string_view piece) {
      digester.update(piece);
      size += piece.size();
      if (written.ok()) written = file.write_all(piece);
    };
    std::string piece;
    piece.reserve(kDocumentPieceBytes + kDocumentPieceBytes / 4);
    json::Writer w(piece, json::Layout::Indented);
    w.spill_past(kDocumentPieceBytes, put);
    write_document(state, w);
    put(piece);
    return written;
  };
  platform::File file =
      DAX_TRY(hold != nullptr ? hold->write_file_kept(path, contents) : write_file_atomic_kept(path, contents));
  return WrittenDocument{std::move(file), size, digester.digest()};
}

}  // namespace chain_store_detail

using chain_store_detail::document_text;

std::string chain_document_text(const ChainState& state) { return document_text(state, 0); }

Status write_chain_file(const std::string& path, const ChainState& state) {
  return write_file_atomic(path, chain_document_text(state));
}

namespace {

// The document's four parts as written, before the checks of the state they
// make; the reader's error, with its position, for anything else.
Result<PersistedChainState> parse_persisted_document(std::string_view text) {
  return json::read_document<PersistedChainState>(text, read_persisted_chain);
}

}  // namespace

namespace {

ChainState state_from(std::string network, std::vector<Block> blocks, std::vector<Transaction> mempool) {
  ChainState state;
  state.network = std::move(network);
  state.blocks = std::move(blocks);
  state.mempool = std::move(mempool);
  return state;
}

// The writer's own form at the fast parser's speed; nothing when the text is
// any other or has a fault, which the exact reader then names.
std::optional<Result<ChainState>> parse_fast(std::string_view text, const NodeConfig& config) {
  auto fast = read_chain_document_fast(text);
  if (!fast) return std::nullopt;
  if (fast->network != config.network.name) return Result<ChainState>(Error("network mismatch"));
  ChainState state = state_from(std::move(fast->network), std::move(fast->blocks), std::move(fast->mempool));
  state.utxos.reserve(fast->utxos.size());
  for (auto& [outpoint, coin] : fast->utxos)
    if (!state.utxos.emplace(outpoint, std::move(coin)).second)
      return Result<ChainState>(Error("duplicate persisted UTXO"));
  return Result<ChainState>(std::move(state));
}

Result<ChainState> parse_exact(std::string_view text, const NodeConfig& config) {
  PersistedChainState doc = DAX_TRY(parse_persisted_document(text));
  if (doc.network != config.network.name) return Error("network mismatch");
  ChainState state = state_from(std::move(doc.network), std::move(doc.blocks), std::move(doc.mempool));
  state.utxos.reserve(doc.utxos.size());
  for (auto& entry : doc.utxos)
    if (!state.utxos.emplace(entry.outpoint, std::move(entry.coin)).second) return Error("duplicate persisted UTXO");
  return state;
}

}  // namespace

Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config) {
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  return parse_exact(text, config);
}

namespace chain_store_detail {

Result<ChainState> parse_chain_file_text(std::string_view text, const NodeConfig& config) {
  // The fast parser checks every byte is UTF-8 before it gives anything, so
  // only text it refuses needs the check of its own.
  if (auto fast = parse_fast(text, config)) return std::move(*fast);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return parse_exact(text, config);
}

}  // namespace chain_store_detail

}  // namespace dax
