#include "main/explorer/transaction_endpoints.hpp"

#include "chain/serialize.hpp"
#include "main/explorer/transaction_document.hpp"

namespace dax::explorer {

Result<Json> api_tx(RequestChain& chain, std::string_view txid) {
  // Txid texts are lower-case hex, so any other text matches nothing.
  const auto wanted = hash_from_text(txid);
  if (!wanted) return Error("transaction not found");
  for (std::size_t h = 0; h < chain.blocks().size(); ++h) {
    const auto& txs = chain.blocks()[h].transactions;
    for (std::size_t i = 0; i < txs.size(); ++i) {
      if (chain.txid(h, i) != *wanted) continue;
      const auto height = static_cast<std::uint32_t>(h);
      Json doc = Json::object();
      doc["block_hash"] = hash_text(chain.block_hash(h));
      doc["confirmations"] = confirmations_at(chain.blocks(), height);
      doc["height"] = height;
      doc["network"] = chain.config().network.name;
      doc["status"] = "confirmed";
      doc["tx"] = transaction_json(chain, txs[i], height);
      return doc;
    }
  }
  for (const Transaction& tx : chain.state().mempool) {
    if (transaction_id(tx) != *wanted) continue;
    Json doc = Json::object();
    doc["confirmations"] = std::uint64_t{0};
    doc["network"] = chain.config().network.name;
    doc["status"] = "mempool";
    doc["tx"] = transaction_json(chain, tx, std::nullopt);
    return doc;
  }
  return Error("transaction not found");
}

Json api_mempool(RequestChain& chain) {
  Json transactions = Json::array();
  for (const Transaction& tx : chain.state().mempool) transactions.push_back(transaction_json(chain, tx, std::nullopt));
  Json doc = Json::object();
  doc["count"] = chain.state().mempool.size();
  doc["network"] = chain.config().network.name;
  doc["transactions"] = std::move(transactions);
  return doc;
}

}  // namespace dax::explorer
