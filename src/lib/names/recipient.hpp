// Who a payment goes to, as the user typed it: an address of the network or
// a registered ".dax" name. The text is trimmed; it is a name when its ASCII
// lower-case form is at least 4 characters long and ends in ".dax" (the name
// rules then normalise case, dots and suffix themselves).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "chain/records.hpp"
#include "config/node_config.hpp"
#include "util/error.hpp"
#include "wallet/address.hpp"

namespace dax {

bool is_recipient_name(std::string_view trimmed);

// A name gives its owner's address text as the registry holds it, or "KNS
// name not found: {}" with the trimmed text; an address gives its canonical
// text, or "address prefix mismatch" when it belongs to another network.
Result<std::string> resolve_recipient_text(const NodeConfig& config, std::span<const Block> blocks,
                                           std::string_view text);

// The same decoded: a name's owner must carry the network's prefix too.
Result<Address> resolve_recipient(const NodeConfig& config, std::span<const Block> blocks, std::string_view text);

}  // namespace dax
