/*
 * Reads the text into a plain holding struct first, then builds the chain state from it, checking
 * the network name and that no outpoint repeats. Each record is read by giving the JSON reader a
 * table of member names and a callback that stores the value of the member at a given index. A
 * failure at any depth ends the whole read, and the partly filled struct is dropped.
 */
#include <string>
#include <vector>

#include "chain/chain_document_format.hpp"
#include "chain/chain_json.hpp"
#include "json/json_reader.hpp"
#include "store/chain_document_internal.hpp"

// The chain document's exact reader: any valid text of the document, its
// faults worded and placed by the JSON reader.
namespace dax::chain_document_detail {
namespace {

// Order matters: a name's position is the `k` that read_persisted_chain switches on, so 1 must
// stay the blocks and 2 the unspent outputs.
constexpr std::string_view kPersistedChainFields[] = {chain_format::kNetworkMember, chain_format::kBlocksMember,
                                                      chain_format::kUtxosMember, chain_format::kMempoolMember};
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
  // A list rather than a map, so an outpoint written twice survives parsing and parse_exact can
  // refuse it.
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

// The document's four parts as written, before the checks of the state they
// make; the reader's error, with its position, for anything else.
Result<PersistedChainState> parse_persisted_document(std::string_view text) {
  return json::read_document<PersistedChainState>(text, read_persisted_chain);
}

}  // namespace

Result<ChainState> parse_exact(std::string_view text, const NodeConfig& config) {
  // The whole text is parsed before the network is compared, so a malformed document of another
  // network gives the parse error.
  PersistedChainState doc = DAX_TRY(parse_persisted_document(text));
  if (doc.network != config.network.name) return Error("network mismatch");
  // Moves out all but `doc.utxos`, which the loop below still needs; the name must be compared
  // before this.
  ChainState state = state_from(std::move(doc.network), std::move(doc.blocks), std::move(doc.mempool));
  state.utxos.reserve(doc.utxos.size());
  // With the same outpoint in two entries, the first is inserted, the second emplace gives false,
  // and the read fails instead of choosing one coin.
  for (auto& entry : doc.utxos)
    if (!state.utxos.emplace(entry.outpoint, std::move(entry.coin)).second) return Error("duplicate persisted UTXO");
  return state;
}

}  // namespace dax::chain_document_detail
