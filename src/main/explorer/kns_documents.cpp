/*
 * Answers questions about registered names from the registry held by the chain's index. A name is
 * first brought to its canonical form, and that form is the key of the lookup. Failures of
 * normalizing, pricing or building the registry travel back as errors, while a name nobody holds
 * is a normal result.
 */
#include "main/explorer/kns_documents.hpp"

#include "names/kns_name.hpp"
#include "names/kns_registry.hpp"

namespace dax::explorer {
namespace {

Json name_row(const KnsRecord& record) {
  Json row = Json::object();
  row["address"] = record.owner;
  row["height"] = record.height;
  row["name"] = record.name;
  put_amount(row, "price", record.price_atoms);
  row["txid"] = hash_text(record.txid);
  return row;
}

}  // namespace

Result<std::optional<KnsRecord>> resolve_name(const RequestChain& chain, std::string_view name) {
  const std::string canonical = DAX_TRY(normalize_kns_name(name, chain.config().kns.max_label_chars));
  const Result<KnsRegistry>& built = chain.index().kns_registry();
  if (!built.ok()) return built.error();
  const auto it = built->find(canonical);
  // An empty optional inside a successful result means the name is free, so callers can tell this
  // from an error.
  if (it == built->end()) return std::optional<KnsRecord>{};
  return std::optional<KnsRecord>{it->second};
}

Result<Json> api_kns_list(const RequestChain& chain, const PageParams& page) {
  const NodeConfig& config = chain.config();
  const Result<KnsRegistry>& registry = chain.index().kns_registry();
  if (!registry.ok()) return registry.error();
  std::vector<KnsRecord> records;
  records.reserve(registry->size());
  for (const auto& [name, record] : registry.value()) records.push_back(record);
  // Sorting comes before paging, so that an offset counts in name order.
  sort_kns_records_by_name(records);

  Json names = Json::array();
  // With 30 records, offset 25 and limit 25, five rows are taken. An offset past the end gives an
  // empty array.
  for (std::uint64_t i = page.offset, taken = 0; i < records.size() && taken < page.limit; ++i, ++taken)
    names.push_back(name_row(records[static_cast<std::size_t>(i)]));

  Json doc = Json::object();
  doc["activation_height"] = config.kns.activation_height;
  doc["height"] = chain.tip_height();
  doc["limit"] = page.limit;
  doc["names"] = std::move(names);
  doc["network"] = config.network.name;
  doc["offset"] = page.offset;
  // Counts the whole registry, not the rows of this page.
  doc["total"] = records.size();
  return doc;
}

Result<Json> api_kns_name(const RequestChain& chain, std::string_view name) {
  const NodeConfig& config = chain.config();
  const std::string canonical = DAX_TRY(normalize_kns_name(name, config.kns.max_label_chars));
  // The current price is asked for taken names too, so its errors come first.
  const std::uint64_t price = DAX_TRY(kns_price(config, canonical));
  const auto record = DAX_TRY(resolve_name(chain, name));

  if (record) {
    Json doc = name_row(*record);
    doc["found"] = true;
    return doc;
  }
  // A registration could at the earliest go into the next block, so with activation at 100 a tip
  // of 99 already reports true.
  const std::uint32_t next_height = chain.tip_height() + 1;
  Json doc = Json::object();
  doc["activation_height"] = config.kns.activation_height;
  doc["available_after_activation"] = next_height >= config.kns.activation_height;
  doc["found"] = false;
  doc["name"] = canonical;
  put_amount(doc, "price", price);
  return doc;
}

}  // namespace dax::explorer
