// The JSON document in a server's response text: warnings or progress lines
// before it and byte-order marks are skipped, nothing but white space may
// follow it.
#pragma once

#include <string_view>

#include "json/json_value.hpp"
#include "util/error.hpp"

namespace dax::desktop {

// Fails with "update server response utf8", "Update server returned no JSON.
// body='{}'" (the trimmed text, cut to its first 256 bytes) or "parse update
// server json" over the reader's error.
Result<json::Value> parse_response_json(std::string_view body);

}  // namespace dax::desktop
