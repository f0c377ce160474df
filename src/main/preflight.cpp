/*
 * Judges a node's configuration and its loaded chain check by check and prints the result as one
 * JSON report. cmd_preflight loads the state, runs the common checks and then, for a network named
 * "testnet" or "mainnet", that network's own checks; another name gets the common rows alone. The
 * checks share one row array and one flag through push_check, so a failed check never stops those
 * after it. The seed checks may look names up, so their outcome can depend on the machine's
 * network access. The flag is turned into the command's status only after the report is printed.
 */
#include "preflight.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "chain/amount.hpp"
#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "names/kns_name.hpp"
#include "output_format.hpp"
#include "p2p/peers/peer_addr.hpp"
#include "p2p/peers/peer_book.hpp"
#include "platform/net.hpp"
#include "store/chain_store.hpp"
#include "util/integer.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

// Trimmed, then every leading "tcp://" removed.
std::string seed_rest(std::string_view seed) {
  std::string_view rest = trim_unicode(seed);
  while (rest.starts_with("tcp://")) rest.remove_prefix(6);
  return std::string(rest);
}

// An empty list passes, as std::all_of is true for no elements; it is the "_dns_seed_exactly_one"
// row that fails when no seed is configured.
template <typename Pred>
bool every_seed(const std::vector<std::string>& seeds, Pred&& pred) {
  // Stops at the first entry that decides the result.
  return std::all_of(seeds.begin(), seeds.end(), std::forward<Pred>(pred));
}

// Only clears `ok`, so the caller must start it as true. Many details are fixed texts stating the
// rule, printed alike for a passed and a failed row.
void run_common_checks(nlohmann::json& rows, bool& ok, const NodeConfig& c, bool replay_ok, std::uint32_t height,
                       const std::string& tip) {
  push_check(rows, ok, "chain_replay_valid", replay_ok, fmt::format("height={} bestblockhash={}", height, tip));
  // Amounts are in atoms, 100,000,000 to the coin: 2,100,000,000,000,000 atoms are 21,000,000 DAX.
  // The rows agree with each other: 5 DAX over 2,100,000 blocks gives 10,500,000, and repeated
  // halving brings the sum towards twice that.
  push_check(rows, ok, "economics_supply_cap_21m", c.consensus.max_money_atoms == 2'100'000'000'000'000,
             "max_money_atoms must be 21,000,000 DAX");
  push_check(rows, ok, "economics_reward_5_dax", c.consensus.initial_subsidy_atoms == 500'000'000,
             "initial subsidy must be 5 DAX");
  push_check(rows, ok, "economics_target_spacing_60s", c.consensus.target_spacing_secs == 60,
             "target spacing must be 60 seconds");
  push_check(rows, ok, "economics_halving_btc_x10", c.consensus.subsidy_halving_interval == 2'100'000,
             "halving interval must be 2,100,000 blocks");
  push_check(rows, ok, "difficulty_adjustment_enabled",
             c.consensus.difficulty_adjustment_interval != 0 && c.consensus.difficulty_max_adjustment_factor >= 2,
             "DAA window/factor are non-zero");
  push_check(rows, ok, "kns_enabled", c.kns.enabled,
             fmt::format("KNS enabled={} activation_height={}", c.kns.enabled, c.kns.activation_height));
  push_check(rows, ok, "kns_max_label_32", c.kns.max_label_chars == 32, "KNS max label chars should be 32 for v1.2.0");
  auto name = normalize_kns_name(c.kns.protocol_name, c.kns.max_label_chars);
  // The comparison is made on the normalised name. ok() is tested first, so value() is not read
  // from a failed result.
  push_check(rows, ok, "kns_protocol_name", name.ok() && name.value() == "kns.dax",
             "reserved first KNS name must be kns.dax");
  push_check(rows, ok, "kns_protocol_address_valid",
             decode_address_for_network(c.kns.protocol_address, c.network.address_prefix).ok(),
             "KNS protocol treasury address must match network prefix");
  push_check(rows, ok, "p2p_enabled", c.p2p.enabled, "p2p.enabled should be true for testnet/mainnet");
  push_check(rows, ok, "p2p_limits_present",
             c.p2p.max_inbound_peers != 0 && c.p2p.max_outbound_peers != 0 && c.p2p.max_message_bytes >= 1'048'576,
             "peer/message limits are configured");
  push_check(rows, ok, "mur_native_enabled", c.mur.enabled && c.features.mur_native_coin_enabled,
             fmt::format("MUR native coin enabled at #{}", c.mur.activation_height));
  // A supply text that does not parse fails this row instead of ending the command.
  auto supply = parse_mur_units(c.mur.total_supply_units);
  push_check(rows, ok, "mur_supply_cap_105m", supply.ok() && supply.value() == MUR_SUPPLY_UNITS,
             "MUR supply cap must be exactly 105,000,000 MUR");
}

// The seed checks shared by both public networks, in their order.
void run_seed_checks(nlohmann::json& rows, bool& ok, const NodeConfig& c, const std::string& net,
                     const char* raw_ip_detail, const char* resolve_detail) {
  const std::vector<std::string> seeds = p2p::bootstrap_peers(c);
  const std::string official = p2p::official_seed_entry(c).value_or("");
  push_check(rows, ok, net + "_dns_seed_exactly_one", seeds.size() == 1,
             fmt::format("{} DNS seed domain(s) configured", seeds.size()));
  push_check(rows, ok, net + "_seeds_not_placeholders",
             every_seed(seeds, [](const std::string& s) { return !is_placeholder_value(s); }),
             "seed domains must be final official domains, not placeholders");
  push_check(rows, ok, net + "_seeds_are_dns_not_raw_ip",
             every_seed(seeds, [](const std::string& s) { return !seed_is_raw_ip(s); }), raw_ip_detail);
  push_check(rows, ok, net + "_seed_domain_is_official",
             every_seed(seeds, [&](const std::string& s) { return seed_rest(s) == official; }),
             fmt::format("official {} DNS seed must be {}", net, official));
  // Runs last of the seed rows because it may wait on name lookups; the first seed that does not
  // resolve ends it.
  push_check(rows, ok, net + "_seed_domains_resolve",
             every_seed(seeds, [](const std::string& s) { return seed_domain_resolves(s); }), resolve_detail);
}

}  // namespace

void push_check(nlohmann::json& rows, bool& all_ok, std::string_view name, bool ok, std::string detail) {
  rows.push_back({{"name", std::string(name)}, {"ok", ok}, {"detail", std::move(detail)}});
  if (!ok) all_ok = false;
}

bool is_placeholder_value(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return true;
  std::string upper = ascii_upper(trimmed);
  // Markers match anywhere in the text, in either case: "my_seed_1" is a placeholder through
  // "SEED_", while "seed-1" is not.
  for (const char* marker : {"YOUR_", "SEED_", "CHANGE_THIS", "PASTE_", "EXAMPLE"})
    if (upper.find(marker) != std::string::npos) return true;
  return false;
}

bool seed_is_raw_ip(std::string_view seed) {
  std::string rest = seed_rest(seed);
  std::string host;
  // Brackets keep an IPv6 host's own colons apart from the port's: "[::1]:9000" gives "::1". With
  // the closing bracket absent, everything after the opening one is taken.
  if (rest.starts_with("[")) {
    std::size_t close = rest.find(']');
    host = close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return platform::is_ip_literal(ascii_lower(host));
}

bool seed_domain_resolves(std::string_view seed) {
  std::string rest = seed_rest(seed);
  // A literal address with port needs no lookup and counts as resolved.
  if (platform::parse_socket_addr(rest)) return true;
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  std::string port = rest.substr(colon + 1);
  // Checks the port before the lookup, so a malformed entry costs no name query. The digit test
  // refuses signs and spaces, and the 16-bit parse below refuses numbers above 65535, such as
  // "70000".
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  if (!parse_uint<std::uint16_t>(port).ok()) return false;
  auto resolved = platform::resolve_socket_addrs(rest);
  // A lookup that succeeds with an empty list still counts as unresolved.
  return resolved.ok() && !resolved.value().empty();
}

Status cmd_preflight(const CommandContext& ctx) {
  const NodeConfig& c = ctx.config;
  // A chain that cannot be loaded, or a genesis block that cannot be built, ends the command here
  // with that error and no report. `loaded` must stay in scope, since `state` refers into it.
  const std::shared_ptr<const ChainState> loaded = DAX_TRY(load_chain_state_shared(c));
  const ChainState& state = *loaded;
  Block genesis = DAX_TRY(build_genesis_block(c));
  const std::string genesis_hash = block_hash_hex(block_header_hash(genesis.header));
  const std::uint32_t height = tip_height(state);
  const std::string tip = block_hash_hex(tip_hash(state));

  nlohmann::json rows = nlohmann::json::array();
  bool ok = true;
  // Only the success of the replay is kept; the reason for a failure does not reach the report.
  run_common_checks(rows, ok, c, verify_chain_replay(state, c).ok(), height, tip);

  if (c.network.name == "testnet") {
    run_seed_checks(rows, ok, c, "testnet", "publish DNS seed names; do not ship raw IPs in the public testnet GUI",
                    "all testnet DNS seed domains must resolve before building a public testnet release");
    push_check(rows, ok, "testnet_kns_activation_soon", c.kns.activation_height != 0,
               fmt::format("KNS testnet activation #{}", c.kns.activation_height));
    push_check(rows, ok, "testnet_mur_activation_3365", c.mur.activation_height == 3365,
               "MUR testnet activation must be #3365");
  } else if (c.network.name == "mainnet") {
    push_check(rows, ok, "mainnet_plaintext_wallet_disabled", !c.wallet.plaintext_keys_allowed,
               "mainnet local plaintext key creation must be disabled by default");
    push_check(rows, ok, "mainnet_coinbase_maturity", c.consensus.coinbase_maturity >= 100,
               "mainnet coinbase maturity should be at least 100 blocks");
    run_seed_checks(rows, ok, c, "mainnet",
                    "publish DNS seed names; do not ship personal/server raw IPs in the public mainnet GUI",
                    "all mainnet DNS seed domains must resolve before building a public release");
    // The token is examined only while RPC is enabled, so a blank token passes with RPC off.
    push_check(rows, ok, "mainnet_rpc_off_or_secret", !c.rpc.enabled || !is_placeholder_value(c.rpc.auth_token),
               "if RPC is enabled, auth_token must be a real secret");
    // Adding in 64 bits keeps a height near the 32-bit limit from wrapping to a small number. At
    // height 1,000 the result is 1,500; at 4,294,967,000 it is capped at 4,294,967,295.
    const std::uint64_t needed =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(height) + 500, std::numeric_limits<std::uint32_t>::max());
    // The outcome moves with the chain: an activation height of 5,000 passes up to height 4,500
    // and fails from 4,501 on.
    push_check(rows, ok, "mainnet_kns_activation_safe", c.kns.activation_height >= needed,
               fmt::format("KNS activation #{} should be at least 500 blocks ahead of current height {}",
                           c.kns.activation_height, height));
    push_check(rows, ok, "mainnet_mur_activation_5555", c.mur.activation_height == 5555,
               "MUR mainnet activation must be #5555");
  }

  nlohmann::json report = {{"bestblockhash", tip},         {"checks", rows},
                           {"genesis_hash", genesis_hash}, {"height", height},
                           {"network", c.network.name},    {"ok", ok}};
  // Printed before the flag is tested, so a failed run still shows which rows failed.
  print_document(ctx.out, report);
  if (!ok) return Error(kPreflightFailed);
  return success();
}

}  // namespace dax
