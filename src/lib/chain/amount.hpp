// Amount text of both assets: DAX in u64 atoms (8 places), MUR in u128 units
// (18 places), and the configuration's one-line feature summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "util/error.hpp"
#include "util/u128.hpp"

namespace dax {

inline constexpr std::uint64_t kAtomsPerDax = 100'000'000;
// 21,000,000 DAX; the messages call it MAX_MONEY.
inline constexpr std::uint64_t DAX_CAP_ATOMS = 2'100'000'000'000'000;
inline constexpr u128 kUnitsPerMur = static_cast<u128>(1'000'000'000'000'000'000ULL);
// 105,000,000 MUR.
inline constexpr u128 MUR_SUPPLY_UNITS = static_cast<u128>(105'000'000) * kUnitsPerMur;

std::string format_coin_amount(std::uint64_t atoms);
Result<std::uint64_t> parse_coin_amount(std::string_view text);

// The coin text of an amount of at most 21,000,000 DAX; a larger one fails
// with "amount exceeds MAX_MONEY".
Result<std::string> coin_text_checked(std::uint64_t atoms);

// The coin text of an amount of at most 21,000,000 DAX; a larger one is shown
// as its plain decimal atom count, so a listing never fails on it.
std::string format_coin_amount_or_atoms(std::uint64_t atoms);

std::string format_mur_amount(u128 units);
Result<u128> parse_mur_amount(std::string_view text);

// A whole count of units, no decimal point (configuration values).
Result<u128> parse_mur_units(std::string_view text);

std::string feature_summary_line(const NodeConfig& config);

}  // namespace dax
