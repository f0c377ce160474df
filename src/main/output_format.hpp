// The daemon's command output: documents printed whole.
#pragma once

#include <iosfwd>

#include <nlohmann/json.hpp>

namespace dax {

// A document built member by member: sorted by key, two-space indent, then a
// line feed.
void print_document(std::ostream& out, const nlohmann::json& doc);

}  // namespace dax
