#include "main/explorer/address_document.hpp"

#include <algorithm>

#include "chain/serialize.hpp"
#include "names/kns_registry.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

std::uint64_t height_key(const Json& row) {
  if (!row.is_object()) return UINT64_MAX;
  const auto it = row.find("height");
  if (it == row.end()) return UINT64_MAX;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return UINT64_MAX;
}

}  // namespace

void sort_rows_by_height_desc(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return height_key(a) > height_key(b); });
}

Result<Json> api_address(RequestChain& chain, std::string_view address, const PageParams& page) {
  const NodeConfig& config = chain.config();
  const Address decoded = DAX_TRY(decode_address(address));
  if (decoded.prefix != config.network.address_prefix) return Error("address prefix mismatch");
  const Bytes script = p2pkh_script_for_address(decoded);

  const std::uint32_t tip = chain.tip_height();
  const std::uint32_t maturity = config.consensus.coinbase_maturity;
  std::uint64_t received = 0;
  std::uint64_t spent = 0;
  std::uint64_t balance = 0;
  std::uint64_t immature = 0;
  std::vector<Json> history;
  std::vector<Json> utxos;

  // Confirmed outputs match on the address text exactly as asked; that text is
  // some output's address text only when it is the canonical spelling.
  if (fmt_address(decoded) == address) {
    const OutpointIndex& index = chain.outpoint_index();
    // The chain's own order, so rows of equal height list the same way in
    // every process.
    for (std::size_t h = 0; h < chain.blocks().size(); ++h) {
      const auto& txs = chain.blocks()[h].transactions;
      for (std::size_t i = 0; i < txs.size(); ++i) {
        const Hash256& txid = chain.txid(h, i);
        for (std::size_t v = 0; v < txs[i].outputs.size(); ++v) {
          const auto key_hash = p2pkh_key_hash(txs[i].outputs[v].script_pubkey);
          if (!key_hash || *key_hash != decoded.key_hash) continue;
          const OutPoint outpoint{txid, static_cast<std::uint32_t>(v)};
          const auto found = index.find_output(outpoint);
          const OutputFacts& out = *found;
          // An outpoint met twice is listed once, with the facts of its last occurrence.
          if (out.height != h || out.position != i) continue;

          received = add_saturating(received, out.value_atoms);
          const std::string outpoint_text = outpoint_string(txid, out.vout);
          if (const auto spend = index.find_spend(outpoint)) {
            spent = add_saturating(spent, out.value_atoms);
            Json row = Json::object();
            row["block_hash"] = hash_text(chain.block_hash(spend->height));
            row["height"] = spend->height;
            row["kind"] = "spent";
            row["spent_outpoint"] = outpoint_text;
            row["txid"] = hash_text(spend->txid);
            put_amount(row, "value", out.value_atoms);
            history.push_back(std::move(row));
          } else {
            const std::uint32_t age = tip >= out.height ? tip - out.height : 0;
            const bool mature = !out.is_coinbase || age >= maturity;
            if (!mature) immature = add_saturating(immature, out.value_atoms);
            balance = add_saturating(balance, out.value_atoms);
            Json row = Json::object();
            row["coinbase"] = out.is_coinbase;
            row["height"] = out.height;
            row["mature"] = mature;
            row["outpoint"] = outpoint_text;
            row["txid"] = hash_text(txid);
            put_amount(row, "value", out.value_atoms);
            row["vout"] = out.vout;
            utxos.push_back(std::move(row));
          }
          Json row = Json::object();
          row["block_hash"] = hash_text(chain.block_hash(out.height));
          row["coinbase"] = out.is_coinbase;
          row["height"] = out.height;
          row["kind"] = "received";
          row["txid"] = hash_text(txid);
          put_amount(row, "value", out.value_atoms);
          row["vout"] = out.vout;
          history.push_back(std::move(row));
        }
      }
    }
  }

  for (const Transaction& tx : chain.state().mempool) {
    std::optional<std::string> txid;
    for (std::size_t v = 0; v < tx.outputs.size(); ++v) {
      if (tx.outputs[v].script_pubkey != script) continue;
      if (!txid) txid = hash_text(transaction_id(tx));
      Json row = Json::object();
      row["height"] = nullptr;
      row["kind"] = "mempool_received";
      row["txid"] = *txid;
      put_amount(row, "value", tx.outputs[v].value);
      row["vout"] = v;
      history.push_back(std::move(row));
    }
  }

  sort_rows_by_height_desc(history);
  const std::size_t history_total = history.size();
  Json page_rows = Json::array();
  if (page.offset < history_total) {
    const std::size_t begin = static_cast<std::size_t>(page.offset);
    const std::size_t end = begin + static_cast<std::size_t>(std::min<std::uint64_t>(page.limit, history_total - begin));
    for (std::size_t i = begin; i < end; ++i) page_rows.push_back(std::move(history[i]));
  }
  sort_rows_by_height_desc(utxos);
  const std::size_t utxo_count = utxos.size();
  Json utxo_rows = Json::array();
  for (std::size_t i = 0; i < utxo_count && i < 100; ++i) utxo_rows.push_back(std::move(utxos[i]));

  Json names = Json::array();
  if (auto records = list_kns_names(config, chain.blocks(), address); records.ok())
    for (const KnsRecord& record : records.value()) names.push_back(record.name);

  Json doc = Json::object();
  doc["address"] = std::string(address);
  put_amount(doc, "balance", balance);
  doc["height"] = tip;
  doc["history"] = std::move(page_rows);
  doc["history_total"] = history_total;
  put_amount(doc, "immature", immature);
  doc["kns_names"] = std::move(names);
  doc["limit"] = page.limit;
  doc["network"] = config.network.name;
  doc["offset"] = page.offset;
  put_amount(doc, "received", received);
  put_amount(doc, "spendable", balance > immature ? balance - immature : 0);
  put_amount(doc, "spent", spent);
  doc["utxo_count"] = utxo_count;
  doc["utxos"] = std::move(utxo_rows);
  return doc;
}

}  // namespace dax::explorer
