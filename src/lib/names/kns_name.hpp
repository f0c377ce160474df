// Name-service names: canonical form, price, and the registration marker output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/node_config.hpp"
#include "util/bytes.hpp"
#include "util/error.hpp"

namespace dax {

struct TxOut;

inline constexpr std::string_view kKnsSuffix = ".dax";
inline constexpr std::string_view kKnsMarkerPrefix = "KNS1|";

struct KnsRegistration {
  std::string name;   // canonical
  std::string owner;  // trimmed, as written
  std::size_t output_index = 0;
  std::uint64_t output_value = 0;
  friend bool operator==(const KnsRegistration&, const KnsRegistration&) = default;
};

// The canonical "label.dax" form, or the first failing check's error.
Result<std::string> normalize_kns_name(std::string_view text, std::uint8_t max_label_chars);

// base + coefficient * u * u, u = max_label_chars - label length + 1.
Result<std::uint64_t> kns_price(const NodeConfig& config, std::string_view name);

// "KNS1|" name "|" owner address.
Bytes kns_marker_script(std::string_view canonical_name, std::string_view owner_address);

// The canonical name and trimmed owner of a well-formed marker; nothing otherwise.
std::optional<std::pair<std::string, std::string>> parse_kns_marker(ByteView script, const NodeConfig& config);

std::vector<KnsRegistration> collect_kns_registrations(const std::vector<TxOut>& outputs, const NodeConfig& config);

}  // namespace dax
