#include "output_format.hpp"

#include <ostream>

#include "chain/amount.hpp"
#include "json/json_document.hpp"

namespace dax {

Result<std::string> coin_text_checked(std::uint64_t atoms) {
  if (atoms > DAX_CAP_ATOMS) return Error("amount exceeds MAX_MONEY");
  return format_coin_amount(atoms);
}

std::string format_coin_amount_or_atoms(std::uint64_t atoms) {
  if (atoms > DAX_CAP_ATOMS) return std::to_string(atoms);
  return format_coin_amount(atoms);
}

void print_document(std::ostream& out, const nlohmann::json& doc) {
  out << json::write_sorted(doc, json::Layout::Indented) << "\n";
}

}  // namespace dax
