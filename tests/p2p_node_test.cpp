// Two library nodes on 127.0.0.1, each with its listener, sessions and data
// directory, meeting over one outbound session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "chain/chain_store.hpp"
#include "chain/mempool.hpp"
#include "p2p/listener.hpp"
#include "p2p/relay.hpp"
#include "p2p/session.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

struct Node {
  test::TempDir tmp;
  NodeConfig config;
  std::shared_ptr<NodeShared> shared = std::make_shared<NodeShared>();
  std::optional<platform::TcpListener> listener;
  std::string addr;

  explicit Node(const ChainState& chain) {
    config = test::regtest_config();
    config.node.data_dir = tmp.path().string();
    config.p2p.enabled = true;
    config.p2p.max_blocks_per_message = 10;
    auto bound = platform::TcpListener::bind("127.0.0.1:0");
    EXPECT_TRUE(bound.ok());
    listener.emplace(std::move(bound).value());
    EXPECT_TRUE(listener->set_nonblocking(true).ok());
    addr = listener->local_addr().value().to_string();
    config.p2p.bind = addr;
    shared->chain.state = chain;
    shared->timings.accept_poll = 10ms;
    EXPECT_TRUE(save_chain_state(config, chain).ok());
  }
  ~Node() {
    shared->request_stop();
    EXPECT_TRUE(shared->wait_for_threads(10s));
  }

  void start() { EXPECT_TRUE(start_p2p_listener(config, std::move(*listener), shared)); }

  void dial(const Node& other) {
    auto connection = connect_peer(other.addr, kOutboundConnectLimit);
    ASSERT_TRUE(connection.ok()) << connection.error().chain();
    EXPECT_TRUE(start_outbound_peer(std::move(connection).value(), other.addr, config, shared));
  }

  ChainState chain() {
    std::lock_guard<std::mutex> guard(shared->chain.lock);
    return shared->chain.state;
  }
};

// Polls `done` for up to ten seconds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(PeerNodesTest, TwoNodesConvergeOnTheBetterChainAndShareTransactions) {
  const NodeConfig config = test::regtest_config();
  ChainState base = new_chain_state(config).value();
  test::mine_blocks(base, config, test::make_key(1), 30);
  ChainState better = base;
  test::mine_blocks(better, config, test::make_key(2), 45);  // 76 blocks: eight pages of ten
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
    for (Node* node : {&listener, &dialler}) EXPECT_EQ(load_chain_state(node->config).value().blocks, want);

    // A transaction admitted on one node reaches the other's mempool.
    const Transaction& coinbase = base.blocks[1].transactions[0];
    const Transaction tx = test::signed_tx({test::output_of(coinbase, 0)},
                                           {TxOut{coinbase.outputs[0].value - 10'000, test::make_key(4).script}},
                                           test::make_key(1));
    {
      std::lock_guard<std::mutex> guard(dialler.shared->chain.lock);
      ASSERT_TRUE(accept_to_mempool(dialler.shared->chain.state, tx, dialler.config).ok());
      ASSERT_TRUE(save_chain_state(dialler.config, dialler.shared->chain.state).ok());
    }
    EXPECT_EQ(relay_transaction_to_peers(dialler.config, tx).value(), 1u);
    EXPECT_TRUE(eventually([&] { return listener.chain().mempool == std::vector<Transaction>{tx}; }));
  }
}

}  // namespace
}  // namespace dax::p2p
