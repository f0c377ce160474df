/*
 * Sorts typed text into names and addresses, then gives the payee as text or decoded. Both entry
 * points trim first and use the same test, so they agree on which is which. Only names cause the
 * registry to be built from the blocks.
 */
#include "names/recipient.hpp"

#include <fmt/format.h>

#include <optional>

#include "names/kns_registry.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

Result<std::string> name_owner(const NodeConfig& config, std::span<const Block> blocks, std::string_view trimmed) {
  // Messages show the name as typed.
  const std::optional<KnsRecord> record = DAX_TRY(resolve_kns_name(config, blocks, trimmed));
  if (!record) return Error(fmt::format("KNS name not found: {}", trimmed));
  return record->owner;
}

}  // namespace

// "Bob.DAX" is a name; "bob" and "bob.dax." are not and go to the address decoder. A bare ".dax"
// counts as a name, then fails as empty.
bool is_recipient_name(std::string_view trimmed) {
  return trimmed.size() >= 4 && ascii_lower(trimmed).ends_with(".dax");
}

Result<std::string> resolve_recipient_text(const NodeConfig& config, std::span<const Block> blocks,
                                           std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (is_recipient_name(trimmed)) return name_owner(config, blocks, trimmed);
  return fmt_address(DAX_TRY(decode_address_for_network(trimmed, config.network.address_prefix)));
}

Result<Address> resolve_recipient(const NodeConfig& config, std::span<const Block> blocks, std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (is_recipient_name(trimmed)) {
    const std::string owner = DAX_TRY(name_owner(config, blocks, trimmed));
    // Marker owners were decoded when parsed, but the reserved name's owner comes straight from
    // the configuration, so this can still fail.
    return decode_address_for_network(owner, config.network.address_prefix);
  }
  return decode_address_for_network(trimmed, config.network.address_prefix);
}

}  // namespace dax
