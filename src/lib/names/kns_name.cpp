/*
 * Turns typed names into one canonical "label.dax" form, prices them by label length, and writes
 * and reads the output script that claims one. Pricing and marker parsing both pass names through
 * the same normaliser, so different spellings of a name share one price and one registry key.
 * Collecting applies the parser to each output of a transaction and leaves it to the callers to
 * judge payment, duplicates and activation.
 */
#include "names/kns_name.hpp"

#include <fmt/format.h>

#include "chain/records.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// Works inwards: " Alice.DAX. " is trimmed, loses its last dot, becomes "alice.dax", then "alice",
// and gets the suffix back. One suffix at most is removed, so "a.dax.dax" leaves "a.dax", whose
// dot is refused. Accepted output normalises to itself.
Result<std::string> normalize_kns_name(std::string_view text, std::uint8_t max_label_chars) {
  text = trim_unicode(text);
  // Dots go before the suffix is looked for, so "alice.dax." is "alice.dax".
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty()) return Error("KNS name is empty");

  std::string label = ascii_lower(text);
  if (label.ends_with(kKnsSuffix)) {
    label.resize(label.size() - kKnsSuffix.size());
    if (label.empty()) return Error("KNS name is empty");
  }
  // Bytes, not characters: a long non-ASCII label gets the length message.
  if (label.size() > max_label_chars) return Error(fmt::format("KNS label too long; max {} chars", max_label_chars));
  for (char c : label)
    if (!is_label_byte(c)) return Error("KNS accepts only latin letters a-z and digits 0-9");
  label += kKnsSuffix;
  return label;
}

Result<std::uint64_t> kns_price(const NodeConfig& config, std::string_view name) {
  const std::uint8_t max_label = config.kns.max_label_chars;
  const std::string canonical = DAX_TRY(normalize_kns_name(name, max_label));
  const std::uint64_t label_len = canonical.size() - kKnsSuffix.size();
  // The normaliser has bounded the label to 1..max_label, so this cannot wrap and u is at least 1.
  // With a maximum of 10, a 3-letter label gives u = 8 and a premium of 64 coefficients; a
  // 10-letter one gives 1.
  const std::uint64_t u = max_label - label_len + 1;
  std::uint64_t step = 0;
  std::uint64_t premium = 0;
  std::uint64_t price = 0;
  if (__builtin_mul_overflow(u, config.kns.price_coefficient_atoms, &step) ||
      __builtin_mul_overflow(step, u, &premium) ||
      __builtin_add_overflow(premium, config.kns.base_registration_atoms, &price))
    return Error("KNS price overflow");
  return price;
}

// Nothing is checked here: the caller passes a canonical name and an owner without "|", or
// parse_kns_marker will not read back the same fields.
Bytes kns_marker_script(std::string_view canonical_name, std::string_view owner_address) {
  std::string text(kKnsMarkerPrefix);
  text.append(canonical_name).append("|").append(owner_address);
  return Bytes(text.begin(), text.end());
}

// A malformed marker is no error, just an output that registers nothing.
std::optional<std::pair<std::string, std::string>> parse_kns_marker(ByteView script, const NodeConfig& config) {
  const std::string_view text = as_text(script);
  if (!text.starts_with(kKnsMarkerPrefix)) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;

  // Exactly three fields: "KNS1", the name and the owner; empty fields count.
  std::string_view rest = text.substr(kKnsMarkerPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view name_field = rest.substr(0, bar);
  const std::string_view owner_field = rest.substr(bar + 1);

  auto name = normalize_kns_name(name_field, config.kns.max_label_chars);
  if (!name.ok()) return std::nullopt;
  if (owner_field.find('|') != std::string_view::npos) return std::nullopt;
  const std::string_view owner = trim_unicode(owner_field);
  // Decoding only validates the owner; the text kept is the marker's own spelling, not a
  // re-encoded address.
  if (!decode_address_for_network(owner, config.network.address_prefix).ok()) return std::nullopt;
  return std::make_pair(std::move(name).value(), std::string(owner));
}

// Output order and repeated names are kept, so callers can count the markers in a transaction.
std::vector<KnsRegistration> collect_kns_registrations(const std::vector<TxOut>& outputs, const NodeConfig& config) {
  std::vector<KnsRegistration> registrations;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto marker = parse_kns_marker(outputs[i].script_pubkey, config);
    if (!marker) continue;
    registrations.push_back(KnsRegistration{std::move(marker->first), std::move(marker->second), i, outputs[i].value});
  }
  return registrations;
}

}  // namespace dax
