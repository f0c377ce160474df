// "preflight": checks that a configuration and its local chain carry the values
// fixed for the public networks, prints a report, and fails when any check did.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.hpp"

namespace dax {

inline constexpr const char* kPreflightFailed = "preflight failed; fix failed checks before public launch";

// Appends the row {name, ok, detail}; a failed check clears `all_ok`.
void push_check(nlohmann::json& rows, bool& all_ok, std::string_view name, bool ok, std::string detail);

// Blank after trimming, or upper-cased holding "YOUR_", "SEED_", "CHANGE_THIS",
// "PASTE_" or "EXAMPLE".
bool is_placeholder_value(std::string_view text);

// Whether the seed entry's host part is an IPv4 or IPv6 literal.
bool seed_is_raw_ip(std::string_view seed);

// Whether the seed entry (host and port) yields at least one socket address.
bool seed_domain_resolves(std::string_view seed);

Status cmd_preflight(const CommandContext& ctx);

}  // namespace dax
