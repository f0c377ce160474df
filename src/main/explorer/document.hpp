// What every explorer document shares: amount pairs (their text half from
// format_coin_amount_or_atoms), hash texts, the tip height and the error
// document. Documents are nlohmann::json objects, which keep their members
// sorted by key; they are written with json::write_sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chain/amount.hpp"
#include "chain/records.hpp"
#include "util/bytes.hpp"
#include "util/integer.hpp"

namespace dax::explorer {

using Json = nlohmann::json;

// The members "<stem>_atoms" and "<stem>_dax"; both null for no amount.
void put_amount(Json& object, std::string_view stem, std::optional<std::uint64_t> atoms);

// 64 lower-case hex characters in stored byte order.
std::string hash_text(const Hash256& hash);

// Number of blocks minus one, 0 for none.
std::uint32_t tip_height_of(std::span<const Block> blocks);

// Tip height minus `height` (0 when above the tip) plus one, saturating.
std::uint32_t confirmations_at(std::span<const Block> blocks, std::uint32_t height);

// {"error": message}.
Json error_document(std::string_view message);

}  // namespace dax::explorer
