// Loading a configuration file and the validation rules every program applies.
#pragma once

#include <string>
#include <string_view>

#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

// Reads, parses, reads the record and validates; the path is opened as given.
Result<NodeConfig> load_node_config(const std::string& path);

// Parses configuration text (a leading byte-order mark skipped) and reads the
// record, without validating it.
Result<NodeConfig> parse_node_config_text(std::string_view text);

// Runs the validation rules in order; the first failure is the result. The
// record is never changed.
Status validate_node_config(const NodeConfig& config);

}  // namespace dax
