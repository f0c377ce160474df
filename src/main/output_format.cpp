/*
 * Gives commands one shared JSON form by serialising through json::write_sorted.
 */
#include "output_format.hpp"

#include <ostream>

#include "json/json_document.hpp"

namespace dax {

void print_document(std::ostream& out, const nlohmann::json& doc) {
  out << json::write_sorted(doc, json::Layout::Indented) << "\n";
}

}  // namespace dax
