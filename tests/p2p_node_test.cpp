// Two library nodes on 127.0.0.1, each with its listener, sessions and data
// directory, meeting over one outbound session.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "consensus/mempool.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/exchange/session.hpp"
#include "p2p/node/listener.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/eventually.hpp"
#include "support/library_node.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using Node = test::LibraryNode;

using test::eventually;

// Each case builds two fresh nodes whose chains share blocks 0 to 30 and then split, so the node
// that is behind must drop its own branch rather than just extend it. Only one side dials, and the
// cases swap which side lags, so blocks have to travel both with and against the direction of the
// dial.
TEST(PeerNodesTest, TwoNodesConvergeOnTheBetterChainAndShareTransactions) {
  const NodeConfig config = test::regtest_config();
  ChainState base = new_chain_state(config).value();
  test::mine_blocks(base, config, test::make_key(1), 30);
  ChainState better = base;
  test::mine_blocks(better, config, test::make_key(2), 45);  // 76 blocks: eight pages of ten
  // 31 + 25 = 56 blocks, 20 fewer than the better chain.
  ChainState worse = base;
  test::mine_blocks(worse, config, test::make_key(3), 25);

  struct Case {
    const char* name;
    bool dialler_has_better;
  };
  for (const Case c : {Case{"the dialler is behind", false}, Case{"the listener is behind", true}}) {
    SCOPED_TRACE(c.name);
    Node listener(c.dialler_has_better ? worse : better);
    Node dialler(c.dialler_has_better ? better : worse);
    listener.config.p2p.bootnodes = {dialler.addr};
    dialler.config.p2p.bootnodes = {listener.addr};
    listener.start();
    dialler.start();
    dialler.dial(listener);

    const std::vector<Block>& want = better.blocks;
    EXPECT_TRUE(eventually([&] { return listener.chain().blocks == want && dialler.chain().blocks == want; }));
    // The saved chain is read back too: a chain adopted only in memory would be gone after a
    // restart.
    for (Node* node : {&listener, &dialler}) EXPECT_EQ(load_chain_state(node->config).value().blocks, want);

    // A transaction admitted on one node reaches the other's mempool.
    const Transaction& coinbase = base.blocks[1].transactions[0];
    // Block 1 belongs to the shared base, so its coinbase exists whichever branch a node started
    // on, and key 1, which mined it, can sign for it. The 10'000 missing from the output is left
    // as the fee.
    const Transaction tx =
        test::signed_tx({test::output_of(coinbase, 0)},
                        {TxOut{coinbase.outputs[0].value - 10'000, test::make_key(4).script}}, test::make_key(1));
    ASSERT_TRUE(dialler.shared->chain
                    .change(dialler.config,
                            [&](ChainState& own) -> Result<bool> {
                              DAX_TRY_STATUS(accept_to_mempool(own, tx, dialler.config));
                              return true;
                            })
                    .ok());
    // The dialler has one bootnode, the listener, and that is the one peer counted.
    EXPECT_EQ(relay_transaction_to_peers(dialler.config, tx).value(), 1u);
    EXPECT_TRUE(eventually([&] { return listener.chain().mempool == std::vector<Transaction>{tx}; }));
  }
}

}  // namespace
}  // namespace dax::p2p
