// The node configuration record: one TOML document per network.
//
// Texts are kept exactly as written; whoever needs a trimmed or parsed form
// derives it where it is used. After validation a NodeConfig is never changed
// in place; a caller that needs a variant changes its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "util/error.hpp"

namespace dax {

struct NetworkSettings {
  std::string name;
  std::string magic;
  std::uint16_t default_port = 0;
  std::string address_prefix;
  friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

struct NodeSettings {
  std::string data_dir;
  friend bool operator==(const NodeSettings&, const NodeSettings&) = default;
};

struct P2PSettings {
  bool enabled = false;
  std::string bind;
  std::string advertise_addr;
  std::size_t max_inbound_peers = 0;
  std::size_t max_outbound_peers = 0;
  std::size_t max_message_bytes = 0;
  std::size_t max_blocks_per_message = 0;
  std::uint32_t max_peer_errors = 0;
  std::uint64_t connect_interval_secs = 0;
  std::string peer_file;
  std::vector<std::string> bootnodes;
  friend bool operator==(const P2PSettings&, const P2PSettings&) = default;
};

struct RpcSettings {
  bool enabled = false;
  std::string bind;
  std::string auth_token;
  friend bool operator==(const RpcSettings&, const RpcSettings&) = default;
};

struct MempoolSettings {
  std::size_t max_transactions = 0;
  std::uint64_t min_relay_fee_atoms = 0;
  friend bool operator==(const MempoolSettings&, const MempoolSettings&) = default;
};

struct MiningSettings {
  bool enabled = false;
  std::size_t threads = 0;
  std::uint8_t duty_cycle_percent = 0;
  std::string miner_address;
  bool auto_mine_mempool = false;
  friend bool operator==(const MiningSettings&, const MiningSettings&) = default;
};

struct WalletSettings {
  bool plaintext_keys_allowed = false;
  friend bool operator==(const WalletSettings&, const WalletSettings&) = default;
};

struct ConsensusSettings {
  std::uint32_t version = 0;
  std::uint64_t max_money_atoms = 0;
  std::uint64_t subsidy_halving_interval = 0;
  std::uint64_t initial_subsidy_atoms = 0;
  std::uint32_t coinbase_maturity = 0;
  std::uint32_t target_spacing_secs = 0;
  std::uint32_t difficulty_adjustment_interval = 0;
  std::uint32_t difficulty_max_adjustment_factor = 0;
  std::uint32_t max_future_time_secs = 0;
  std::size_t max_block_transactions = 0;
  std::string pow_bits;
  std::uint32_t genesis_time = 0;
  std::string genesis_bits;
  std::uint32_t genesis_nonce = 0;
  friend bool operator==(const ConsensusSettings&, const ConsensusSettings&) = default;
};

struct FeatureSettings {
  bool pooled_mining_enabled = false;
  bool mur_native_coin_enabled = false;
  friend bool operator==(const FeatureSettings&, const FeatureSettings&) = default;
};

struct KnsSettings {
  bool enabled = false;
  std::uint32_t activation_height = 0;
  std::uint8_t max_label_chars = 0;
  std::uint64_t marker_output_atoms = 0;
  std::uint64_t base_registration_atoms = 0;
  std::uint64_t price_coefficient_atoms = 0;
  std::string protocol_address;
  std::string protocol_name;
  friend bool operator==(const KnsSettings&, const KnsSettings&) = default;
};

struct MurSettings {
  bool enabled = false;
  std::uint32_t activation_height = 0;
  std::uint8_t decimals = 0;
  std::string total_supply_units;
  std::string protocol_address;
  std::uint64_t marker_output_atoms = 0;
  std::string default_fee_units;
  bool allow_fee_in_mur = false;
  std::string bridge_name;
  friend bool operator==(const MurSettings&, const MurSettings&) = default;
};

struct NodeConfig {
  NetworkSettings network;
  NodeSettings node;
  P2PSettings p2p;
  RpcSettings rpc;
  MempoolSettings mempool;
  MiningSettings mining;
  WalletSettings wallet;
  ConsensusSettings consensus;
  FeatureSettings features;
  KnsSettings kns;
  MurSettings mur;
  friend bool operator==(const NodeConfig&, const NodeConfig&) = default;
};

// The values of an absent `mur` section.
MurSettings default_mur_settings();

// Reads the record from a parsed TOML document, walking keys in document order.
Result<NodeConfig> read_node_config(const toml::table& document);

// A deep copy that shares nothing with its source.
NodeConfig clone_node_config(const NodeConfig& config);

// The record as a TOML document: sections and keys in declaration order, the
// `mur` section always included. Reading the text back gives an equal record
// (TOML has no integers above 9223372036854775807; read records hold none).
std::string write_node_config_toml(const NodeConfig& config);

}  // namespace dax
