/*
 * Builds the JSON document for one address from the request's view of the chain. The address is
 * decoded and its prefix checked, then the confirmed history is looked up by key hash, while
 * pooled outputs are found by comparing scripts across the mempool. The sums and the unspent list
 * come from the confirmed history alone; the paged history puts pooled receipts ahead of confirmed
 * rows. A null history stands for an address without confirmed outputs and gives zero sums and
 * empty lists.
 */
#include "main/explorer/address_document.hpp"

#include <algorithm>

#include "chain/serialize.hpp"
#include "names/kns_registry.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

// Position 0 in a block is the coinbase, and it alone has to wait; other outputs count as mature
// at once. With a maturity of 100, a coinbase output at height 50 is immature at tip 149 (age 99)
// and mature at tip 150.
bool is_mature(const AddressOutput& out, std::uint32_t tip, std::uint32_t maturity) {
  // An output above the tip gets age 0, as the unsigned subtraction would otherwise wrap to a huge
  // age and make it mature.
  const std::uint32_t age = tip >= out.place.height ? tip - out.place.height : 0;
  return out.place.position != 0 || age >= maturity;
}

std::uint64_t immature_atoms(const AddressHistory& history, std::uint32_t tip, std::uint32_t maturity) {
  std::uint64_t immature = 0;
  for (const std::uint32_t k : history.unspent)
    if (!is_mature(history.outputs[k], tip, maturity))
      immature = add_saturating(immature, history.outputs[k].value_atoms);
  return immature;
}

// Call it only for an output that has a spender, which is read without a check. Block, height and
// txid are those of the spending transaction, while the value and "spent_outpoint" describe the
// output it used up.
Json spend_row(const RequestChain& chain, const AddressOutput& out) {
  const TxPlace& by = *out.spender;
  Json row = Json::object();
  row["block_hash"] = hash_text(chain.block_hash(by.height));
  row["height"] = by.height;
  row["kind"] = "spent";
  row["spent_outpoint"] = outpoint_string(chain.txid(out.place.height, out.place.position), out.vout);
  row["txid"] = hash_text(chain.txid(by.height, by.position));
  put_amount(row, "value", out.value_atoms);
  return row;
}

Json receipt_row(const RequestChain& chain, const AddressOutput& out) {
  Json row = Json::object();
  row["block_hash"] = hash_text(chain.block_hash(out.place.height));
  row["coinbase"] = out.place.position == 0;
  row["height"] = out.place.height;
  row["kind"] = "received";
  row["txid"] = hash_text(chain.txid(out.place.height, out.place.position));
  put_amount(row, "value", out.value_atoms);
  row["vout"] = out.vout;
  return row;
}

Json unspent_row(const RequestChain& chain, const AddressOutput& out, bool mature) {
  const Hash256& txid = chain.txid(out.place.height, out.place.position);
  Json row = Json::object();
  row["coinbase"] = out.place.position == 0;
  row["height"] = out.place.height;
  row["mature"] = mature;
  row["outpoint"] = outpoint_string(txid, out.vout);
  row["txid"] = hash_text(txid);
  put_amount(row, "value", out.value_atoms);
  row["vout"] = out.vout;
  return row;
}

// Pooled outputs to the script, in mempool order; they have no height, so
// they come before every confirmed row.
std::vector<Json> mempool_rows(const RequestChain& chain, const Bytes& script) {
  std::vector<Json> rows;
  const auto& mempool = chain.state().mempool;
  // The position p picks both the transaction and its txid from the index, so the index must have
  // been built from this same mempool order.
  for (std::size_t p = 0; p < mempool.size(); ++p) {
    const Transaction& tx = mempool[p];
    for (std::size_t v = 0; v < tx.outputs.size(); ++v) {
      if (tx.outputs[v].script_pubkey != script) continue;
      Json row = Json::object();
      row["height"] = nullptr;
      row["kind"] = "mempool_received";
      row["txid"] = hash_text(chain.index().mempool_txid(p));
      put_amount(row, "value", tx.outputs[v].value);
      row["vout"] = v;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Pages over two lists as if they were one: pooled rows first, then confirmed rows, which are
// turned into JSON only when they fall in the page. With 2 pooled and 5 confirmed rows, offset 1
// and limit 3 give pooled row 1 and confirmed rows 0 and 1.
Json history_page(const RequestChain& chain, const AddressHistory* confirmed, std::vector<Json> pooled,
                  const PageParams& page) {
  const std::size_t confirmed_rows = confirmed ? confirmed->rows.size() : 0;
  const std::size_t total = pooled.size() + confirmed_rows;
  Json rows = Json::array();
  // Past this check the offset is below the total, so the subtraction below cannot wrap. With a
  // null history the total is the pooled count, so the loop never reaches the confirmed rows.
  if (page.offset >= total) return rows;
  const auto begin = static_cast<std::size_t>(page.offset);
  // The limit is cut to the rows left before it is added, so a huge limit cannot overflow the end.
  const std::size_t end = begin + static_cast<std::size_t>(std::min<std::uint64_t>(page.limit, total - begin));
  for (std::size_t i = begin; i < end; ++i) {
    if (i < pooled.size()) {
      rows.push_back(std::move(pooled[i]));
      continue;
    }
    const AddressHistory::Row& row = confirmed->rows[i - pooled.size()];
    const AddressOutput& out = confirmed->outputs[row.output];
    rows.push_back(row.is_spend ? spend_row(chain, out) : receipt_row(chain, out));
  }
  return rows;
}

Json unspent_rows(const RequestChain& chain, const AddressHistory* confirmed, std::uint32_t tip,
                  std::uint32_t maturity) {
  Json rows = Json::array();
  if (!confirmed) return rows;
  // At most 100 outputs are listed, whatever the page limit; "utxo_count" still gives the full
  // number.
  for (std::size_t i = 0; i < confirmed->unspent.size() && i < 100; ++i) {
    const AddressOutput& out = confirmed->outputs[confirmed->unspent[i]];
    rows.push_back(unspent_row(chain, out, is_mature(out, tip, maturity)));
  }
  return rows;
}

// The names `owner` holds, by name; none when the registry cannot be built.
Json owned_names(const RequestChain& chain, std::string_view owner) {
  Json names = Json::array();
  const Result<KnsRegistry>& registry = chain.index().kns_registry();
  // A registry error leaves the list empty instead of failing the whole address document.
  if (!registry.ok()) return names;
  std::vector<KnsRecord> records;
  for (const auto& [name, record] : registry.value())
    if (record.owner == owner) records.push_back(record);
  sort_kns_records_by_name(records);
  for (const KnsRecord& record : records) names.push_back(record.name);
  return names;
}

}  // namespace

Result<Json> api_address(const RequestChain& chain, std::string_view address, const PageParams& page) {
  const NodeConfig& config = chain.config();
  const Address decoded = DAX_TRY(decode_address(address));
  if (decoded.prefix != config.network.address_prefix) return Error("address prefix mismatch");
  const Bytes script = p2pkh_script_for_address(decoded);

  const std::uint32_t tip = chain.tip_height();
  const std::uint32_t maturity = config.consensus.coinbase_maturity;
  // Confirmed outputs match on the address text exactly as asked; that text is
  // some output's address text only when it is the canonical spelling.
  const AddressHistory* confirmed =
      fmt_address(decoded) == address ? chain.index().address_history(decoded.key_hash) : nullptr;
  const std::uint64_t received = confirmed ? confirmed->received_atoms : 0;
  const std::uint64_t spent = confirmed ? confirmed->spent_atoms : 0;
  const std::uint64_t balance = confirmed ? confirmed->unspent_atoms : 0;
  const std::uint64_t immature = confirmed ? immature_atoms(*confirmed, tip, maturity) : 0;

  std::vector<Json> pooled = mempool_rows(chain, script);
  // Must be counted before the next line moves the pooled rows away.
  const std::size_t history_total = pooled.size() + (confirmed ? confirmed->rows.size() : 0);
  Json page_rows = history_page(chain, confirmed, std::move(pooled), page);
  const std::size_t utxo_count = confirmed ? confirmed->unspent.size() : 0;
  Json utxo_rows = unspent_rows(chain, confirmed, tip, maturity);
  // Owners are compared with the address text as asked, not with its decoded form.
  Json names = owned_names(chain, address);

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
  // The comparison keeps the unsigned subtraction from wrapping: a balance of 70 with 50 immature
  // gives 20, and a balance not above the immature sum gives 0.
  put_amount(doc, "spendable", balance > immature ? balance - immature : 0);
  put_amount(doc, "spent", spent);
  doc["utxo_count"] = utxo_count;
  doc["utxos"] = std::move(utxo_rows);
  return doc;
}

}  // namespace dax::explorer
