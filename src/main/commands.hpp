// The daemon's command table: one row per command word, with its positional
// arguments, the usage line of a missing argument, and its handler.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_config.hpp"
#include "util/error.hpp"

namespace dax {

enum class ArgKind {
  Required,   // missing: the row's usage line is the error
  Optional,   // missing: passed as absent
  Defaulted,  // missing: the row's default text is passed
  Count,      // like Defaulted, then read as an unsigned 32-bit decimal by the
              // dispatcher, whose parse error ends the run; passed as that number's text
};

struct Positional {
  std::string_view name;
  ArgKind kind = ArgKind::Optional;
  std::string_view default_text;
};

// What a handler gets: the validated configuration (read-only), the path it
// came from, its arguments in the row's order, and the output streams.
struct CommandContext {
  const NodeConfig& config;
  const std::string& config_path;
  std::vector<std::optional<std::string>> args;
  std::ostream& out;
  std::ostream& err;
};

using CommandHandler = Status (*)(const CommandContext&);

class StorageHold;

// "warning: ..." on the error stream for each file saved under `hold` whose
// directory could not be synced: the save stands, as the output says.
void give_durability_warnings(const CommandContext& ctx, const StorageHold& hold);

struct CommandRow {
  std::string_view word;
  std::vector<Positional> args;
  std::string_view usage;  // only rows with a required argument have one
  CommandHandler handler;
};

const std::vector<CommandRow>& command_table();

// Exact, case-sensitive match; nullptr when no row has the word.
const CommandRow* find_command(std::string_view word);

// The row's arguments from the words after the command word. Words beyond the
// row's last argument are ignored.
Result<std::vector<std::optional<std::string>>> resolve_args(const CommandRow& row, std::span<const std::string> words);

// The argument when present, else an error whose whole message is `usage`.
Result<std::string> required_arg(const std::optional<std::string>& arg, std::string_view usage);

Error unknown_command_error(std::string_view word);

// The usage text with the configuration path in use.
void print_usage(std::ostream& out, std::string_view config_path);

}  // namespace dax
