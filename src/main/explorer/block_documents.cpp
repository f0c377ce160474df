/*
 * Builds the JSON for a page of blocks and for one whole block. Both read blocks by height from
 * the request's chain and take block hashes from it as well. The page is made of summary rows,
 * while the single block carries its header, its transactions and links to its neighbours.
 */
#include "main/explorer/block_documents.hpp"

#include <fmt/format.h>

#include "main/explorer/transaction_document.hpp"
#include "wallet/address.hpp"

namespace dax::explorer {
namespace {

// Padded to eight hex digits, so 0x1234 is shown as "0x00001234".
std::string bits_text(std::uint32_t bits) { return fmt::format("0x{:08x}", bits); }

}  // namespace

// The height must be below the number of blocks; it is used as an index unchecked.
Json block_summary_json(const RequestChain& chain, std::uint32_t height) {
  const Block& block = chain.blocks()[height];
  const BlockHeader& header = block.header;
  Json row = Json::object();
  row["bits"] = bits_text(header.bits);
  row["hash"] = hash_text(chain.block_hash(height));
  row["height"] = height;
  row["merkle_root"] = hash_text(header.merkle_root);
  // Only the coinbase's first output names the miner.
  const auto payee = coinbase_payee_address(chain.config().network.address_prefix, block.transactions);
  row["miner_address"] = payee ? *payee : std::string("unknown");
  row["nonce"] = header.nonce;
  // Sums all outputs of the first transaction, stopping at the largest value instead of wrapping;
  // a block without transactions shows 0.
  std::uint64_t reward = 0;
  if (!block.transactions.empty())
    for (const TxOut& out : block.transactions.front().outputs) reward = add_saturating(reward, out.value);
  put_amount(row, "reward", reward);
  row["time"] = header.time;
  row["tx_count"] = block.transactions.size();
  return row;
}

Json api_blocks(const RequestChain& chain, const PageParams& page) {
  const std::uint64_t n = chain.blocks().size();
  Json rows = Json::array();
  if (page.offset < n) {
    // Offset 0 is the tip and rows run downwards. With 10 blocks, offset 8 and limit 5, the page
    // starts at height 1 and holds heights 1 and 0.
    std::uint64_t height = n - 1 - page.offset;
    for (std::uint64_t taken = 0; taken < page.limit; ++taken) {
      rows.push_back(block_summary_json(chain, static_cast<std::uint32_t>(height)));
      // Leaves before the decrement, since an unsigned height would wrap below 0.
      if (height == 0) break;
      --height;
    }
  }
  Json doc = Json::object();
  doc["blocks"] = std::move(rows);
  doc["limit"] = page.limit;
  doc["network"] = chain.config().network.name;
  doc["offset"] = page.offset;
  doc["total"] = n;
  return doc;
}

Result<Json> api_block(const RequestChain& chain, std::string_view identifier) {
  const std::size_t n = chain.blocks().size();
  // The block count serves as the "not found" mark, as no block has that height. A text that reads
  // as a number is not tried as a hash, even when the number is too large.
  std::size_t height = n;
  if (const auto number = read_decimal_u64(identifier)) {
    if (*number < n) height = static_cast<std::size_t>(*number);
  } else if (const auto hash = hash_from_text(identifier)) {
    if (const auto found = chain.index().find_block(*hash)) height = *found;
  }
  if (height >= n) return Error("block not found");

  const auto h = static_cast<std::uint32_t>(height);
  const Block& block = chain.blocks()[height];
  Json header = Json::object();
  header["bits"] = bits_text(block.header.bits);
  header["merkle_root"] = hash_text(block.header.merkle_root);
  header["nonce"] = block.header.nonce;
  header["time"] = block.header.time;
  header["version"] = block.header.version;

  Json transactions = Json::array();
  for (const Transaction& tx : block.transactions) transactions.push_back(transaction_json(chain, tx, h));

  Json doc = Json::object();
  doc["confirmations"] = confirmations_at(chain.blocks(), h);
  doc["hash"] = hash_text(chain.block_hash(height));
  doc["header"] = std::move(header);
  doc["height"] = h;
  doc["network"] = chain.config().network.name;
  // The tip has a null "next" and height 0 a null "prev", though "prev_block_hash" still shows
  // what the header holds.
  doc["next"] = height + 1 < n ? Json(hash_text(chain.block_hash(height + 1))) : Json(nullptr);
  doc["prev"] = height > 0 ? Json(hash_text(chain.block_hash(height - 1))) : Json(nullptr);
  doc["prev_block_hash"] = hash_text(block.header.prev_block_hash);
  doc["transactions"] = std::move(transactions);
  doc["tx_count"] = block.transactions.size();
  return doc;
}

}  // namespace dax::explorer
