// The lines a peer sends to hand a node one large block: its version for the
// genesis tip, then a valid block at height 1 whose coinbase pays the subsidy
// in OUTPUTS outputs. For bench/block_message_memory.sh.
// Usage: dax_block_message CONFIG OUTPUTS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/config_loader.hpp"
#include "p2p/wire/wire_message.hpp"
#include "wallet/address.hpp"

int main(int argc, char** argv) {
  using namespace dax;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CONFIG OUTPUTS\n", argv[0]);
    return 2;
  }
  auto config = load_node_config(argv[1]);
  const std::size_t outputs = std::strtoull(argv[2], nullptr, 10);
  if (!config.ok() || outputs == 0) return 2;
  const ChainState genesis = new_chain_state(config.value()).value();
  Address payee;
  payee.prefix = config->network.address_prefix;
  payee.key_hash.fill(7);
  Block block = build_block_template(genesis, config.value(), payee, 0).value();
  std::vector<TxOut>& paid = block.transactions[0].outputs;
  const TxOut first = paid.at(0);
  const std::uint64_t each = first.value / outputs;
  paid.assign(outputs, TxOut{each, first.script_pubkey});
  paid[0].value += first.value - each * outputs;
  block.header.merkle_root = merkle_root(std::vector<Hash256>{transaction_id(block.transactions[0])});
  while (!check_proof_of_work(block.header).value()) ++block.header.nonce;

  // Another node's version: the node does not take the peer for itself.
  p2p::wire::Version version;
  version.protocol = 2;
  version.network = config->network.name;
  version.magic = config->network.magic;
  version.user_agent = "/bench:0.1/";
  version.tip_hash = block_hash_hex(tip_hash(genesis));
  version.work = "0";
  version.genesis_hash = version.tip_hash;
  version.node_id = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
  version.role = "node";
  std::printf("%s\n%s\n", p2p::write_wire_message_json(version).c_str(),
              p2p::write_wire_message_json(p2p::wire::Block{block}).c_str());
  return 0;
}
