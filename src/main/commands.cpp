/*
 * Holds the table that ties command words to handlers, and turns the words a user typed into the
 * argument list a handler expects. The dispatcher calls find_command for the row, then
 * resolve_args with that row, then the row's handler. Missing words are settled here by argument
 * kind, so handlers see either a text or an explicit absence at a fixed position. The table is the
 * one piece of shared state and is constant once built.
 */
#include "commands.hpp"

#include <ostream>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "chain/storage.hpp"
#include "chain_commands.hpp"
#include "explorer_command.hpp"
#include "kns_mur_commands.hpp"
#include "mine_command.hpp"
#include "node_command.hpp"
#include "payment_commands.hpp"
#include "peers_commands.hpp"
#include "preflight.hpp"
#include "report_commands.hpp"
#include "sync_command.hpp"
#include "util/integer.hpp"

namespace dax {
namespace {

Status cmd_usage(const CommandContext& ctx) {
  print_usage(ctx.out, ctx.config_path);
  return success();
}

}  // namespace

// Goes to the error stream, so the results on the output stream stay free of warnings. Call it
// after the last save under the hold, since it reports what the hold has gathered so far.
void give_durability_warnings(const CommandContext& ctx, const StorageHold& hold) {
  for (const Error& warning : hold.durability_warnings()) ctx.err << "warning: " << warning.chain() << "\n";
}

const std::vector<CommandRow>& command_table() {
  // Built on the first call and kept until the program ends, so row pointers given out by
  // find_command stay valid. Arguments are matched by position: to give a later one, a user must
  // give all those before it. For "mine", an address can follow only after a block count.
  static const std::vector<CommandRow> table = {
      {"help", {}, {}, cmd_usage},
      {"--help", {}, {}, cmd_usage},
      {"init", {}, {}, cmd_init},
      {"info", {}, {}, cmd_info},
      {"validate", {}, {}, cmd_validate},
      {"node", {}, {}, cmd_node},
      {"sync", {}, {}, cmd_sync},
      {"peers", {}, {}, cmd_peers},
      {"peers-raw", {}, {}, cmd_peers_raw},
      {"preflight", {}, {}, cmd_preflight},
      {"wallet-new", {}, {}, cmd_wallet_new},
      {"wallet-address", {}, {}, cmd_wallet_address},
      {"wallet-list", {}, {}, cmd_wallet_list},
      {"balance", {}, {}, cmd_balance},
      {"mempool", {}, {}, cmd_mempool},
      {"relay-mempool", {}, {}, cmd_relay_mempool},
      {"send",
       {{"recipient", ArgKind::Required, {}},
        {"amount", ArgKind::Required, {}},
        {"fee", ArgKind::Defaulted, "0.00001"}},
       "usage: send <address-or-name.dax> <amount> [fee]",
       cmd_send},
      {"send-mur",
       {{"recipient", ArgKind::Required, {}},
        {"amount", ArgKind::Required, {}},
        {"fee", ArgKind::Defaulted, "0.001"},
        {"fee asset", ArgKind::Defaulted, "MUR"}},
       "usage: send-mur <address-or-name.dax> <amount_mur> [fee] [fee_asset=MUR|DAX]",
       cmd_send_mur},
      {"mur-balance", {{"address", ArgKind::Optional, {}}}, {}, cmd_mur_balance},
      {"mine", {{"blocks", ArgKind::Count, "1"}, {"address", ArgKind::Optional, {}}}, {}, cmd_mine},
      {"kns-resolve", {{"name", ArgKind::Required, {}}}, "usage: kns-resolve <name.dax>", cmd_kns_resolve},
      {"kns-price", {{"name", ArgKind::Required, {}}}, "usage: kns-price <name.dax>", cmd_kns_price},
      {"kns-list", {{"owner address", ArgKind::Optional, {}}}, {}, cmd_kns_list},
      {"kns-register",
       {{"name", ArgKind::Required, {}},
        {"target address", ArgKind::Optional, {}},
        {"fee", ArgKind::Defaulted, "0.00001"}},
       "usage: kns-register <name.dax> [target-address] [fee]",
       cmd_kns_register},
      {"explorer-api", {{"bind", ArgKind::Defaulted, "127.0.0.1:18765"}}, {}, cmd_explorer_api},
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
  // Runs over the row's arguments, not the words, so the result has one entry for each declared
  // argument and a handler can index it by the row's order.
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    std::optional<std::string> given;
    if (i < words.size()) given = words[i];
    switch (row.args[i].kind) {
      case ArgKind::Required: args.emplace_back(DAX_TRY(required_arg(given, row.usage))); break;
      case ArgKind::Optional: args.push_back(std::move(given)); break;
      case ArgKind::Defaulted:
        // The default stands in for a missing word only; an empty word that was given is passed on
        // empty. "send X 5" gets the fee "0.00001".
        args.emplace_back(given ? std::move(*given) : std::string(row.args[i].default_text));
        break;
      case ArgKind::Count: {
        // The default text goes through the same parse as a typed word, so "mine" alone parses
        // "1". The handler gets the number written back as plain decimal.
        const std::uint32_t count = DAX_TRY(parse_u32(given ? *given : row.args[i].default_text));
        args.emplace_back(std::to_string(count));
        break;
      }
    }
  }
  return args;
}

// An empty text counts as present; just an absent one gives the usage error.
Result<std::string> required_arg(const std::optional<std::string>& arg, std::string_view usage) {
  if (arg) return *arg;
  return Error(std::string(usage));
}

Error unknown_command_error(std::string_view word) { return Error(fmt::format("unknown command {}", word)); }

// The command list is written out by hand, not taken from the table, so a row added, renamed or
// given other arguments there needs the same change here.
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
