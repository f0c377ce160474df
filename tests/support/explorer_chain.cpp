/*
 * Builds a regtest chain of height 10 with two unconfirmed transactions, and lists the request
 * paths that cover such a state. The builder mines six plain blocks, then connects four more one
 * at a time, since next_block builds on the tip that the previous connect left. The later
 * transactions spend coinbases of the early blocks or outputs of each other, so their order
 * matters. The target list starts with fixed paths and grows with the blocks, transactions and
 * paid addresses of the state it is given.
 */
#include "support/explorer_chain.hpp"

#include <gtest/gtest.h>

#include <set>

#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "names/kns_name.hpp"
#include "wallet/address.hpp"

namespace dax::test {
namespace {

void connect(ExplorerChain& c, const Block& block) {
  auto r = connect_block(c.state, block, c.config);
  ASSERT_TRUE(r.ok()) << r.error().chain();
}

TxOut text_output(const std::string& text, std::uint64_t value) {
  return TxOut{value, Bytes(text.begin(), text.end())};
}

}  // namespace

Bytes near_p2pkh_script() {
  // Pay-to-key-hash in shape but for its last byte.
  Bytes script(25, 0x11);
  // Bytes 3 to 22 keep the filler 0x11 in the place of the 20-byte hash. A real script ends in
  // 0xAC, so the 0xAD below is the one difference in form.
  script[0] = 0x76;
  script[1] = 0xA9;
  script[2] = 0x14;
  script[23] = 0x88;
  script[24] = 0xAD;
  return script;
}

std::vector<std::string> explorer_targets(const ChainState& state, const NodeConfig& config) {
  auto hex = [](const Hash256& hash) { return block_hash_hex(hash); };
  std::vector<std::string> targets = {
      "/",
      "/health",
      "/api/v1/summary",
      "/api/v1/blocks",
      "/api/v1/blocks?limit=3&offset=2",
      "/api/v1/mempool",
      "/api/v1/kns",
      "/api/v1/kns/alice",
      "/api/v1/resolve/alice.dax",
      "/api/v1/search?q=alice.dax",
      "/api/v1/search?q=7",
      "/api/v1/block/999",
  };
  // A set, so an address paid many times is listed once.
  std::set<Hash160> paid;
  auto note = [&](const Transaction& tx) {
    targets.push_back("/api/v1/tx/" + hex(transaction_id(tx)));
    targets.push_back("/api/v1/search?q=" + hex(transaction_id(tx)));
    // Outputs of another form, such as text markers, add no address.
    for (const TxOut& out : tx.outputs)
      if (auto key_hash = p2pkh_key_hash(out.script_pubkey)) paid.insert(*key_hash);
  };
  for (std::size_t h = 0; h < state.blocks.size(); ++h) {
    targets.push_back("/api/v1/block/" + std::to_string(h));
    targets.push_back("/api/v1/block/" + hex(block_header_hash(state.blocks[h].header)));
    for (const Transaction& tx : state.blocks[h].transactions) note(tx);
  }
  for (const Transaction& tx : state.mempool) note(tx);
  // Runs after both loops above, so addresses paid only in the mempool are included.
  for (const Hash160& key_hash : paid) {
    const std::string address = fmt_address(Address{config.network.address_prefix, key_hash});
    targets.push_back("/api/v1/address/" + address);
    targets.push_back("/api/v1/address/" + address + "?limit=2&offset=1");
  }
  return targets;
}

ExplorerChain build_explorer_chain() {
  ExplorerChain c;
  c.config = regtest_config();
  c.state = new_chain_state(c.config).value();
  // blocks[0] is the starting block, so an index below equals a height: alice is paid at 1, 2, 5
  // and 6, protocol at 3 and 4.
  mine_blocks(c.state, c.config, c.alice, 2);
  mine_blocks(c.state, c.config, c.protocol, 2);
  mine_blocks(c.state, c.config, c.alice, 2);  // height 6

  const Spend a1 = output_of(c.state.blocks[1].transactions[0], 0);
  c.pay = signed_tx({a1}, {TxOut{a1.coin.value - 10'000, c.bob.script}}, c.alice);
  c.price = kns_price(c.config, "alice.dax").value();
  const Spend a2 = output_of(c.state.blocks[2].transactions[0], 0);
  // The outputs sum to 1 + price + (value - price - 1 - 10,000), which leaves a fee of 10,000.
  c.reg = signed_tx({a2},
                    {TxOut{1, kns_marker_script("alice.dax", c.alice.text)}, TxOut{c.price, c.treasury.script},
                     TxOut{a2.coin.value - c.price - 1 - 10'000, c.alice.script}},
                    c.alice);
  // The coinbase claims both fees, 10,000 from pay and 10,000 from reg.
  connect(c, next_block(c.state, c.config, c.alice, {c.pay, c.reg}, 20'000));

  const Spend p3 = output_of(c.state.blocks[3].transactions[0], 0);
  const std::string marker = "MUR1|transfer|" + c.protocol.text + "|" + c.bob.text + "|5000000000000000000|7|MUR";
  c.transfer =
      signed_tx({p3}, {text_output(marker, 1), TxOut{p3.coin.value - 1 - 10'000, c.protocol.script}}, c.protocol);
  connect(c, next_block(c.state, c.config, c.alice, {c.transfer}, 10'000));

  const Spend b = output_of(c.pay, 0);
  // The 3 taken from carol's share pays for the three outputs of value 1, so the fee is again
  // 10,000.
  c.spend = signed_tx({b},
                      {TxOut{b.coin.value - 3 - 10'000, c.carol.script}, TxOut{1, near_p2pkh_script()},
                       text_output("KNS1|bad-name|" + c.bob.text, 1), TxOut{1, c.bob.script}},
                      c.bob);
  connect(c, next_block(c.state, c.config, c.bob, {c.spend}, 10'000));

  Block odd = next_block(c.state, c.config, c.alice);
  TxOut& reward = odd.transactions[0].outputs[0];
  // Copied before `reward` is overwritten. The two outputs, 1000 and whole - 1000, still add up to
  // what the coinbase may claim.
  const std::uint64_t whole = reward.value;
  reward = TxOut{1000, near_p2pkh_script()};
  // This may move the outputs, so the reference `reward` must not be used afterwards.
  odd.transactions[0].outputs.push_back(TxOut{whole - 1000, c.alice.script});
  // The changed coinbase has a new id, so the merkle root and the nonce found by next_block no
  // longer fit.
  finish_block(odd);
  connect(c, odd);  // height 10

  const Spend a5 = output_of(c.state.blocks[5].transactions[0], 0);
  c.pooled = signed_tx(
      {a5}, {TxOut{100'000'000, c.bob.script}, TxOut{a5.coin.value - 100'000'000 - 10'000, c.alice.script}}, c.alice);
  auto admitted = accept_to_mempool(c.state, c.pooled, c.config);
  EXPECT_TRUE(admitted.ok()) << admitted.error().chain();
  c.chained = signed_tx({output_of(c.pooled, 0)}, {TxOut{100'000'000 - 10'000, c.carol.script}}, c.bob);
  // Put in directly, without accept_to_mempool; the output it spends exists only in the mempool,
  // so it must follow pooled.
  c.state.mempool.push_back(c.chained);
  return c;
}

}  // namespace dax::test
