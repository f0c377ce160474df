/*
 * Describes one transaction as JSON, joining its own fields with what the outpoint index knows of
 * the confirmed chain. The transaction is serialized once, and those bytes give both the txid and
 * the raw hex. The txid then keys the search for the spender of each output, while inputs are
 * resolved through the outpoints they name. What can't be resolved is shown as null or passed on
 * as an absent amount, so the document is still produced.
 */
#include "main/explorer/transaction_document.hpp"

#include "chain/serialize.hpp"
#include "crypto/hash.hpp"
#include "names/kns_name.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

// An output's own record doesn't say whether it was spent, so the caller supplies txid and vout to
// form the outpoint looked up in the index. Scripts that yield no key hash or no name marker keep
// their keys with null values.
Json output_json(const RequestChain& chain, const OutpointIndex& index, const Hash256& txid, const TxOut& out,
                 std::uint32_t vout) {
  Json doc = Json::object();
  if (const auto key_hash = p2pkh_key_hash(out.script_pubkey)) {
    doc["address"] = address_text(chain.config(), *key_hash);
  } else {
    doc["address"] = nullptr;
  }
  if (auto marker = parse_kns_marker(out.script_pubkey, chain.config())) {
    Json registration = Json::object();
    registration["address"] = std::move(marker->second);
    registration["name"] = std::move(marker->first);
    doc["kns_registration"] = std::move(registration);
  } else {
    doc["kns_registration"] = nullptr;
  }
  doc["script_pubkey_hex"] = hex_encode(out.script_pubkey);
  if (const auto spend = index.find_spend(OutPoint{txid, vout})) {
    Json spent_by = Json::object();
    spent_by["block_hash"] = hash_text(chain.block_hash(spend->height));
    spent_by["height"] = spend->height;
    spent_by["txid"] = hash_text(spend->txid);
    doc["spent_by"] = std::move(spent_by);
  } else {
    doc["spent_by"] = nullptr;
  }
  put_amount(doc, "value", out.value);
  doc["vout"] = vout;
  return doc;
}

Json input_json(const RequestChain& chain, const OutpointIndex& index, const TxIn& in, std::size_t vin) {
  Json doc = Json::object();
  doc["sequence"] = in.sequence;
  doc["signature_script_hex"] = hex_encode(in.signature_script);
  doc["vin"] = vin;
  // The null outpoint refers to no earlier output, so there is nothing to look up: the document
  // ends here, without any of the prev_ keys.
  if (in.previous_output == null_outpoint()) {
    doc["coinbase"] = true;
    return doc;
  }
  doc["coinbase"] = false;
  const OutPoint& prev = in.previous_output;
  doc["prev_txid"] = hash_text(prev.txid);
  doc["prev_vout"] = prev.vout;
  doc["previous_output"] = outpoint_string(prev.txid, prev.vout);
  const auto found = index.find_output(prev);
  // A previous output can be found and still have no key hash. Its address is then null while
  // prev_value is filled in; both lack a value only when the output itself isn't found.
  if (found && found->key_hash) {
    doc["prev_address"] = address_text(chain.config(), *found->key_hash);
  } else {
    doc["prev_address"] = nullptr;
  }
  put_amount(doc, "prev_value", found ? std::optional<std::uint64_t>(found->value_atoms) : std::nullopt);
  return doc;
}

}  // namespace

Json transaction_json(const RequestChain& chain, const Transaction& tx, std::optional<std::uint32_t> height) {
  const OutpointIndex& index = chain.outpoint_index();
  const Bytes raw = serialize_transaction(tx);
  const Hash256 txid = sha256d(raw);

  Json outputs = Json::array();
  std::uint64_t output_sum = 0;
  for (std::size_t v = 0; v < tx.outputs.size(); ++v) {
    outputs.push_back(output_json(chain, index, txid, tx.outputs[v], static_cast<std::uint32_t>(v)));
    // Saturating, so that extreme values stop at the maximum instead of wrapping to a small sum.
    output_sum = add_saturating(output_sum, tx.outputs[v].value);
  }
  Json inputs = Json::array();
  for (std::size_t k = 0; k < tx.inputs.size(); ++k) inputs.push_back(input_json(chain, index, tx.inputs[k], k));

  const bool coinbase = is_coinbase(tx);
  // Stays empty for a coinbase, which has no previous outputs to sum.
  std::optional<std::uint64_t> fee;
  if (!coinbase) {
    // A previous output missing from the confirmed chain leaves the fee unknown.
    std::uint64_t input_sum = 0;
    bool all_found = true;
    for (const TxIn& in : tx.inputs) {
      const auto found = index.find_output(in.previous_output);
      if (!found) {
        all_found = false;
        continue;
      }
      input_sum = add_saturating(input_sum, found->value_atoms);
    }
    // Inputs of 50 and outputs of 49 give a fee of 1. Outputs equal to or above the inputs give 0,
    // since the unsigned subtraction would otherwise wrap.
    if (all_found) fee = input_sum > output_sum ? input_sum - output_sum : 0;
  }

  Json doc = Json::object();
  doc["coinbase"] = coinbase;
  if (height) {
    doc["confirmations"] = confirmations_at(chain.blocks(), *height);
    doc["height"] = *height;
  } else {
    doc["confirmations"] = nullptr;
    doc["height"] = nullptr;
  }
  put_amount(doc, "fee", fee);
  doc["input_count"] = tx.inputs.size();
  doc["inputs"] = std::move(inputs);
  doc["locktime"] = tx.locktime;
  doc["output_count"] = tx.outputs.size();
  put_amount(doc, "output_sum", output_sum);
  doc["outputs"] = std::move(outputs);
  doc["raw_hex"] = hex_encode(raw);
  doc["txid"] = hash_text(txid);
  doc["version"] = tx.version;
  return doc;
}

}  // namespace dax::explorer
