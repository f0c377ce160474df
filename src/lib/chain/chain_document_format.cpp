/*
 * Finds which output an unspent-output entry names by matching the writer's fixed byte layout
 * instead of parsing JSON.
 */
#include "chain/chain_document_format.hpp"

#include <charconv>

#include "chain/chain_json.hpp"

namespace dax::chain_format {

std::optional<OutPoint> utxo_entry_outpoint(std::string_view entry) {
  if (!entry.starts_with(kUtxoHead) || entry.size() < kUtxoHead.size() + kHashHexDigits + kUtxoVout.size())
    return std::nullopt;
  Result<Hash256> txid = parse_hash_hex(entry.substr(kUtxoHead.size(), kHashHexDigits));
  std::string_view rest = entry.substr(kUtxoHead.size() + kHashHexDigits);
  if (!txid.ok() || !rest.starts_with(kUtxoVout)) return std::nullopt;
  rest.remove_prefix(kUtxoVout.size());
  OutPoint out{txid.value(), 0};
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.vout);
  // Digits must run up to a newline, so "1.5", an overflowing index and one cut off by the end of
  // the text all give nullopt.
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '\n') return std::nullopt;
  return out;
}

}  // namespace dax::chain_format
