/*
 * Converts between decimal text and integer amounts for both assets, using integer arithmetic
 * throughout so that no digit is rounded. One parser and one formatter do the work in u128; a
 * rules table per asset supplies the scale, limits and messages, and the public functions are thin
 * wrappers that pick the table. Parsing enforces the asset's cap, while plain formatting accepts a
 * value above it.
 */
#include "chain/amount.hpp"

#include <fmt/format.h>

#include "util/integer.hpp"
#include "util/text.hpp"

namespace dax {
namespace {

// scale must be 10 to the power of places: the parser's zero padding and the formatter's digit
// count both rely on it.
struct AmountRules {
  unsigned places;
  u128 scale;
  u128 max_whole;  // the width of the asset's type
  u128 cap;
  const char* invalid;
  const char* invalid_fraction;
  const char* overflow;
  const char* over_cap;
};

constexpr AmountRules kDaxRules{8,
                                kAtomsPerDax,
                                UINT64_MAX,
                                DAX_CAP_ATOMS,
                                "invalid amount",
                                "invalid fractional amount",
                                "amount overflow",
                                "amount exceeds MAX_MONEY"};

constexpr AmountRules kMurRules{18,
                                kUnitsPerMur,
                                kU128Max,
                                MUR_SUPPLY_UNITS,
                                "invalid MUR amount",
                                "invalid MUR fractional amount",
                                "MUR amount overflow",
                                "MUR amount exceeds total supply"};

// Splits off the whole part, fills the fraction from its last digit backwards to keep leading
// zeros, then drops trailing zeros. With 8 places, 105000000 gives 1 and 05000000, shown as 1.05.
std::string format_amount(u128 amount, u128 scale, unsigned places) {
  const u128 whole = amount / scale;
  u128 frac = amount % scale;
  std::string text = u128_to_string(whole);
  if (frac == 0) return text;
  std::string digits(places, '0');
  for (std::size_t i = places; i-- > 0;) {
    digits[i] = static_cast<char>('0' + static_cast<int>(frac % 10));
    frac /= 10;
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

// Both assets share these steps; only the width, scale, cap and messages differ.
Result<u128> parse_amount(std::string_view text, const AmountRules& rules) {
  text = trim_unicode(text);
  if (text.empty() || text.front() == '-') return Error(rules.invalid);

  const std::size_t dot = text.find('.');
  // Without a point, dot is npos and substr takes the whole text.
  const u128 whole = DAX_TRY(parse_unsigned_text(text.substr(0, dot), rules.max_whole));

  std::string_view frac_text;
  if (dot != std::string_view::npos) {
    frac_text = text.substr(dot + 1);
    if (frac_text.find('.') != std::string_view::npos) return Error(rules.invalid);
  }

  // Dividing the limit avoids a wrapping product. For DAX the largest whole part that passes is
  // 184467440737; anything from there down to the cap is refused later with the cap's message
  // instead.
  if (whole > rules.max_whole / rules.scale) return Error(rules.overflow);
  u128 amount = whole * rules.scale;

  if (dot != std::string_view::npos) {
    // Excess digits are refused, not rounded, even when they are zeros. This also keeps frac below
    // scale. Nothing after the point counts as zero, so "1." reads as 1.
    if (frac_text.size() > rules.places) return Error(rules.invalid_fraction);
    u128 frac = 0;
    for (char c : frac_text) {
      if (c < '0' || c > '9') return Error(rules.invalid_fraction);
      frac = frac * 10 + static_cast<u128>(c - '0');
    }
    // Pads to the full number of places: "1.25" in DAX gives 25, then 25000000 after six more
    // zeros, for 125000000 atoms in all.
    for (std::size_t i = frac_text.size(); i < rules.places; ++i) frac *= 10;
    if (frac > rules.max_whole - amount) return Error(rules.overflow);
    amount += frac;
  }

  if (amount > rules.cap) return Error(rules.over_cap);
  return amount;
}

const char* enabled_text(bool on) { return on ? "enabled" : "disabled"; }

}  // namespace

std::string format_coin_amount(std::uint64_t atoms) { return format_amount(atoms, kAtomsPerDax, kDaxRules.places); }

Result<std::uint64_t> parse_coin_amount(std::string_view text) {
  const u128 atoms = DAX_TRY(parse_amount(text, kDaxRules));
  // Lossless, because the parser has already held the value to the DAX cap, which fits in 64 bits.
  return static_cast<std::uint64_t>(atoms);
}

Result<std::string> coin_text_checked(std::uint64_t atoms) {
  if (atoms > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  return format_coin_amount(atoms);
}

std::string format_coin_amount_or_atoms(std::uint64_t atoms) {
  if (atoms > DAX_CAP_ATOMS) return std::to_string(atoms);
  return format_coin_amount(atoms);
}

std::string format_mur_amount(u128 units) { return format_amount(units, kUnitsPerMur, kMurRules.places); }

Result<u128> parse_mur_amount(std::string_view text) { return parse_amount(text, kMurRules); }

// Bounded only by the width of u128; the supply cap is not applied here.
Result<u128> parse_mur_units(std::string_view text) {
  text = trim_unicode(text);
  if (text.empty() || text.front() == '-') return Error("invalid MUR units");
  return parse_unsigned_text(text, kU128Max);
}

// MUR shows as enabled only when both of its switches are on. Activation heights are printed even
// for a disabled feature and are not compared with the chain's height.
std::string feature_summary_line(const NodeConfig& config) {
  return fmt::format(
      "local address mining: create/paste enabled | pooled mining: {} | MUR native coin: {} at #{} "
      "| KNS: {} at #{}",
      enabled_text(config.features.pooled_mining_enabled),
      enabled_text(config.mur.enabled && config.features.mur_native_coin_enabled), config.mur.activation_height,
      enabled_text(config.kns.enabled), config.kns.activation_height);
}

}  // namespace dax
