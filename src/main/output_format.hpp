// Text forms shared by the daemon's command output and the explorer's
// documents.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace dax {

// The coin text of an amount of at most 21,000,000 DAX; a larger one fails
// with "amount exceeds MAX_MONEY".
Result<std::string> coin_text_checked(std::uint64_t atoms);

// The coin text of an amount of at most 21,000,000 DAX; a larger one is shown
// as its plain decimal atom count, so a listing never fails on it.
std::string format_coin_amount_or_atoms(std::uint64_t atoms);

// A document built member by member: sorted by key, two-space indent, then a
// line feed.
void print_document(std::ostream& out, const nlohmann::json& doc);

}  // namespace dax
