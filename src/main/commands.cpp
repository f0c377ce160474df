#include "commands.hpp"

#include <ostream>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "chain_commands.hpp"
#include "explorer/server.hpp"

namespace dax {
namespace {

Status cmd_usage(const CommandContext& ctx) {
  print_usage(ctx.out, ctx.config_path);
  return success();
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      {"help", {}, {}, cmd_usage},
      {"--help", {}, {}, cmd_usage},
      {"init", {}, {}, cmd_init},
      {"validate", {}, {}, cmd_validate},
      {"wallet-address", {}, {}, cmd_wallet_address},
      {"explorer-api", {{"bind", ArgKind::Defaulted, "127.0.0.1:18765"}}, {}, explorer::cmd_explorer_api},
  };
  return table;
}

const CommandRow* find_command(std::string_view word) {
  for (const CommandRow& row : command_table()) {
    if (row.word == word) return &row;
  }
  return nullptr;
}

Result<std::vector<std::optional<std::string>>> resolve_args(const CommandRow& row,
                                                             std::span<const std::string> words) {
  std::vector<std::optional<std::string>> args;
  args.reserve(row.args.size());
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    std::optional<std::string> given;
    if (i < words.size()) given = words[i];
    switch (row.args[i].kind) {
      case ArgKind::Required:
        args.emplace_back(DAX_TRY(required_arg(given, row.usage)));
        break;
      case ArgKind::Optional:
        args.push_back(std::move(given));
        break;
      case ArgKind::Defaulted:
        args.emplace_back(given ? std::move(*given) : std::string(row.args[i].default_text));
        break;
    }
  }
  return args;
}

Result<std::string> required_arg(const std::optional<std::string>& arg, std::string_view usage) {
  if (arg) return *arg;
  return Error(std::string(usage));
}

Error unknown_command_error(std::string_view word) { return Error(fmt::format("unknown command {}", word)); }

void print_usage(std::ostream& out, std::string_view config_path) {
  out << "DAX Doza v" << build::kVersion << "\n"
      << "Usage: daxd --config " << config_path << " <command>\n"
      << "Commands: init, info, validate, node, sync, peers, peers-raw, preflight, wallet-new, "
         "wallet-address, wallet-list, balance, mempool, relay-mempool, send <address> <amount> [fee], "
         "send-mur <address> <amount_mur> [fee] [MUR|DAX], mur-balance [address], mine [blocks] [address], "
         "kns-resolve <name.dax>, kns-price <name.dax>, kns-list [address], "
         "kns-register <name.dax> [target-address] [fee], explorer-api [bind]\n";
}

}  // namespace dax
