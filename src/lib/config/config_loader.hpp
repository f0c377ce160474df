// Loading a configuration file and the validation rules every program applies.
#pragma once

#include <string>

#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

// Reads, parses, reads the record and validates; the path is opened as given.
Result<NodeConfig> load_node_config(const std::string& path);

// Runs the validation rules in order; the first failure is the result. The
// record is never changed.
Status validate_node_config(const NodeConfig& config);

}  // namespace dax
