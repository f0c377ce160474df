/*
 * Builds the explorer's summary from the indexed chain, the configuration and a peer survey passed
 * in as a function. The gate can serve as that function: callers that overlap share one running
 * survey through a stored result and a round counter, both kept under its mutex. A survey or name
 * registry that fails costs only its own field, not the document.
 */
#include "main/explorer/summary_document.hpp"

#include <algorithm>

#include "main/explorer/block_documents.hpp"
#include "names/kns_registry.hpp"
#include "p2p/exchange/survey.hpp"

namespace dax::explorer {

Result<PeerCounts> survey_peer_counts(const NodeConfig& config) {
  const p2p::PeerSnapshot snapshot = DAX_TRY(p2p::survey_peers(config));
  return PeerCounts{snapshot.known_peers, snapshot.reachable_peers};
}

Result<PeerCounts> SurveyGate::run(const NodeConfig& config) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_) {
    // Waiting for the round to change, not for running_ to clear, still ends the wait when another
    // survey has started before this thread wakes. Such a late waiter takes whatever result is
    // newest.
    const std::uint64_t round = round_;
    done_.wait(lock, [&] { return round_ != round; });
    return *last_;
  }
  running_ = true;
  // The survey runs unlocked so that later callers can enter, see running_ and wait on done_
  // instead of blocking on the mutex.
  lock.unlock();
  Result<PeerCounts> result = survey_(config);
  lock.lock();
  last_ = result;
  ++round_;
  running_ = false;
  done_.notify_all();
  return result;
}

Json api_summary(const RequestChain& chain, const PeerSurvey& survey) {
  const NodeConfig& config = chain.config();
  const auto blocks = chain.blocks();
  const ChainTotals& totals = chain.index().totals();

  Json best = Json::array();
  // Newest first: with 3 blocks the loop emits heights 2, 1, 0. An empty chain skips it, so size()
  // - 1 is not evaluated on zero.
  const std::size_t shown = std::min<std::size_t>(blocks.size(), 10);
  for (std::size_t k = 0; k < shown; ++k)
    best.push_back(block_summary_json(chain, static_cast<std::uint32_t>(blocks.size() - 1 - k)));

  Json peers = nullptr;
  if (auto counts = survey(config); counts.ok()) {
    peers = Json::object();
    peers["known_peers"] = counts->known_peers;
    peers["reachable_peers"] = counts->reachable_peers;
  }

  std::uint64_t kns_count = 0;
  if (const auto& registry = chain.index().kns_registry(); registry.ok()) kns_count = registry->size();

  Json doc = Json::object();
  doc["best_blocks"] = std::move(best);
  doc["bestblockhash"] = blocks.empty() ? std::string(64, '0') : hash_text(chain.block_hash(blocks.size() - 1));
  doc["confirmed_txs"] = totals.confirmed_txs;
  doc["halving_interval"] = config.consensus.subsidy_halving_interval;
  doc["height"] = chain.tip_height();
  doc["initial_subsidy_dax"] = format_coin_amount_or_atoms(config.consensus.initial_subsidy_atoms);
  doc["kns_activation_height"] = config.kns.activation_height;
  doc["kns_count"] = kns_count;
  doc["kns_protocol_address"] = config.kns.protocol_address;
  doc["kns_protocol_name"] = config.kns.protocol_name;
  doc["mempooltx"] = chain.state().mempool.size();
  doc["network"] = config.network.name;
  doc["peer_snapshot"] = std::move(peers);
  put_amount(doc, "supply", totals.supply_atoms);
  doc["target_spacing_secs"] = config.consensus.target_spacing_secs;
  doc["total_work_hex"] = totals.total_work_hex;
  doc["utxo_count"] = chain.state().utxos.size();
  return doc;
}

}  // namespace dax::explorer
