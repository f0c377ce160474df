/*
 * Looks up transactions for the explorer and wraps the shared transaction description with its
 * status and network. A txid is searched in the chain index before the mempool, so one present in
 * both is reported as confirmed. The index returns positions, which are then used to fetch the
 * transaction from the blocks or the pool.
 */
#include "main/explorer/transaction_endpoints.hpp"

#include "chain/serialize.hpp"
#include "main/explorer/transaction_document.hpp"

namespace dax::explorer {

Result<Json> api_tx(const RequestChain& chain, std::string_view txid) {
  // Txid texts are lower-case hex, so any other text matches nothing.
  const auto wanted = hash_from_text(txid);
  // Text that doesn't parse as a hash gets the same error as an unknown txid.
  if (!wanted) return Error("transaction not found");
  if (const auto place = chain.index().find_transaction(*wanted)) {
    const std::uint32_t height = place->height;
    Json doc = Json::object();
    doc["block_hash"] = hash_text(chain.block_hash(height));
    doc["confirmations"] = confirmations_at(chain.blocks(), height);
    doc["height"] = height;
    doc["network"] = chain.config().network.name;
    doc["status"] = "confirmed";
    // The height doubles as the index into blocks(), so the index and the block list must describe
    // the same chain.
    doc["tx"] = transaction_json(chain, chain.blocks()[height].transactions[place->position], height);
    return doc;
  }
  if (const auto position = chain.index().find_mempool_transaction(*wanted)) {
    Json doc = Json::object();
    // The wrapper says 0 here, while the nested transaction, given no height, has null
    // confirmations.
    doc["confirmations"] = std::uint64_t{0};
    doc["network"] = chain.config().network.name;
    doc["status"] = "mempool";
    doc["tx"] = transaction_json(chain, chain.state().mempool[*position], std::nullopt);
    return doc;
  }
  return Error("transaction not found");
}

Json api_mempool(const RequestChain& chain) {
  Json transactions = Json::array();
  for (const Transaction& tx : chain.state().mempool) transactions.push_back(transaction_json(chain, tx, std::nullopt));
  Json doc = Json::object();
  doc["count"] = chain.state().mempool.size();
  doc["network"] = chain.config().network.name;
  doc["transactions"] = std::move(transactions);
  return doc;
}

}  // namespace dax::explorer
