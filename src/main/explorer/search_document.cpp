/*
 * Decides what a search text refers to and returns a small document tagged with its type. Readings
 * are tried in a fixed order: registered name, address, block height, then block hash or txid. The
 * first reading that applies wins, so changing the order changes answers. A text that fits none
 * gives a "not_found" document, whereas an empty query or a failed name lookup gives an error.
 */
#include "main/explorer/search_document.hpp"

#include <algorithm>

#include "chain/serialize.hpp"
#include "main/explorer/http.hpp"
#include "main/explorer/kns_documents.hpp"
#include "names/kns_registry.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

Json typed(std::string_view type) {
  Json doc = Json::object();
  doc["type"] = std::string(type);
  return doc;
}

Json not_found(std::string_view query) {
  Json doc = typed("not_found");
  doc["query"] = std::string(query);
  return doc;
}

Json block_found(std::string hash, std::size_t height) {
  Json doc = typed("block");
  doc["hash"] = std::move(hash);
  doc["height"] = static_cast<std::uint32_t>(height);
  return doc;
}

// Accepts both letter cases and also empty text, so the caller checks the length itself.
bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

Result<Json> api_search(const RequestChain& chain, std::string_view query) {
  const NodeConfig& config = chain.config();
  if (query.empty()) return Error("empty search query");

  // The ending settles the kind of query: a free name gives "not_found" and a malformed one its
  // error, without trying the other readings. The ending is tested in lower case, so "A.DAX"
  // counts as a name too.
  if (query.size() >= 4 && ascii_lower(query).ends_with(".dax")) {
    const auto record = DAX_TRY(resolve_name(chain, query));
    if (!record) return not_found(query);
    Json doc = typed("kns");
    doc["address"] = record->owner;
    doc["height"] = record->height;
    doc["name"] = record->name;
    doc["txid"] = hash_text(record->txid);
    return doc;
  }

  // The form and network prefix are enough here; whether the address was ever used is not looked
  // up. An address of another network falls through to the later tests.
  if (auto address = decode_address(query); address.ok() && address->prefix == config.network.address_prefix) {
    Json doc = typed("address");
    doc["address"] = std::string(query);
    return doc;
  }

  // With 10 blocks, 9 is a height and 10 is not. A number too large for 64 bits gives no value, so
  // a hash made up of digits can still reach the hash test.
  if (const auto height = read_decimal_u64(query); height && *height < chain.blocks().size())
    return block_found(hash_text(chain.block_hash(static_cast<std::size_t>(*height))),
                       static_cast<std::size_t>(*height));

  if (query.size() == 64 && is_hex_text(query)) {
    // Hash texts are lower case: an upper-case spelling passes the form test
    // yet matches nothing.
    if (const auto wanted = hash_from_text(query)) {
      // As a walk up the chain finds it: lowest height first, a block's own
      // hash before its transactions'.
      const ChainIndex& index = chain.index();
      const auto block = index.find_block(*wanted);
      const auto tx = index.find_transaction(*wanted);
      // If both match, the lower height wins and a tie goes to the block: for a block at 7, a
      // transaction at 7 yields the block and one at 6 yields the transaction.
      if (block && (!tx || *block <= tx->height)) return block_found(std::string(query), *block);
      if (tx) {
        Json doc = typed("tx");
        doc["block_hash"] = hash_text(chain.block_hash(tx->height));
        doc["height"] = tx->height;
        doc["txid"] = std::string(query);
        return doc;
      }
      // Asked last, so a confirmed transaction is reported with its block even if the mempool
      // holds it too. A waiting one has no block hash or height and carries a status instead.
      if (index.find_mempool_transaction(*wanted)) {
        Json doc = typed("tx");
        doc["status"] = "mempool";
        doc["txid"] = std::string(query);
        return doc;
      }
    }
  }
  return not_found(query);
}

}  // namespace dax::explorer
