/*
 * Builds the small JSON pieces and block-count figures that other explorer documents are put
 * together from; the functions hold no state and work on what the caller passes in.
 */
#include "main/explorer/document.hpp"

#include "chain/serialize.hpp"

namespace dax::explorer {

void put_amount(Json& object, std::string_view stem, std::optional<std::uint64_t> atoms) {
  std::string key(stem);
  if (atoms) {
    object[key + "_atoms"] = *atoms;
    object[key + "_dax"] = format_coin_amount_or_atoms(*atoms);
  } else {
    object[key + "_atoms"] = nullptr;
    object[key + "_dax"] = nullptr;
  }
}

std::string hash_text(const Hash256& hash) { return block_hash_hex(hash); }

std::uint32_t tip_height_of(std::span<const Block> blocks) {
  return blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
}

std::uint32_t confirmations_at(std::span<const Block> blocks, std::uint32_t height) {
  const std::uint32_t tip = tip_height_of(blocks);
  // With tip 10, height 8 gives depth 2 and so 3 confirmations. A height above the tip gets depth
  // 0 and counts as 1.
  const std::uint32_t depth = tip >= height ? tip - height : 0;
  // Adding one to UINT32_MAX would wrap to 0.
  return depth == UINT32_MAX ? UINT32_MAX : depth + 1;
}

Json error_document(std::string_view message) {
  Json doc = Json::object();
  doc["error"] = std::string(message);
  return doc;
}

}  // namespace dax::explorer
