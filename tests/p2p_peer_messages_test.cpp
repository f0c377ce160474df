#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "consensus/chain_adoption.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/wire/version_messages.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using Tags = std::vector<std::string>;

// The chain in memory; changing it can be made to fail as a file that cannot
// be read would.
class FakeChain final : public ChainAccess {
 public:
  ChainState state;
  std::optional<Error> change_failure;

  Result<ChainTip> tip() override { return chain_tip_of(state.blocks); }
  Status read(const Reader& reader) override { return reader(state); }
  Status change(const Editor& editor) override {
    if (change_failure) return *change_failure;
    auto changed = editor(state);
    if (!changed.ok()) return std::move(changed).error();
    return success();
  }
  Status change_catching_up(const Editor& editor) override { return change(editor); }
  Status save_owed() override { return success(); }
};

class FakeAddresses final : public PeerAddresses {
 public:
  std::vector<std::string> learned;
  Status learn(std::span<const std::string> addrs) override {
    learned.insert(learned.end(), addrs.begin(), addrs.end());
    return success();
  }
  Result<std::vector<std::string>> known(std::size_t) override { return std::vector<std::string>{"10.0.0.9:17444"}; }
};

// One handler over fakes, the messages it sends kept in order.
struct HandlerRig {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    c.p2p.max_peer_errors = 2;
    return c;
  }();
  const std::string addr = "127.0.0.1:40001";
  FakeChain chain;
  FakeAddresses addresses;
  std::vector<WireMessage> sent;
  // When set, every send is tried (and kept in `sent`) but fails with it.
  std::optional<Error> send_failure;
  PeerMessageHandler handler;

  explicit HandlerRig(const PeerHandling& handling)
      : handler(config, addr, handling, chain, addresses, [this](const WireMessage& m) -> Status {
          sent.push_back(m);
          if (send_failure) return *send_failure;
          return success();
        }) {
    chain.state = new_chain_state(config).value();
    test::mine_blocks(chain.state, config, test::make_key(1), 5);
  }

  Tags sent_tags() {
    Tags tags = test::tags_of(sent);
    sent.clear();
    return tags;
  }
};

wire::Version version_ahead(const NodeConfig& config) {
  wire::Version v = test::peer_version(config, 9, std::string(64, 'a'));
  v.listen_addr = "127.0.0.1:40002";
  return v;
}

TEST(PeerMessageHandlerTest, TheTwoUsesDifferWhereTheirSettingsSay) {
  struct Case {
    const char* name;
    PeerHandling handling;
    Tags opening;
    Tags addr_before_version_learns;
    Tags after_version_ahead;
    Tags after_peer_requests;
  };
  const Case cases[] = {
      {"inbound session",
       session_handling(false),
       {"version", "get_addr", "get_peer_list", "get_mempool"},
       {},
       {"get_chain", "inv"},
       {"addr", "peer_list"}},
      {"outbound session",
       session_handling(true),
       {"version", "get_addr", "get_peer_list", "get_mempool"},
       {},
       {"get_chain", "inv"},
       {"addr", "peer_list"}},
      {"one-shot",
       one_shot_handling(),
       {"version", "get_addr", "get_peer_list", "get_mempool"},
       {"10.0.0.7:17444"},
       {"get_chain"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRig rig(c.handling);
    ASSERT_TRUE(rig.handler.open().ok());
    EXPECT_EQ(rig.sent_tags(), c.opening);

    ASSERT_TRUE(rig.handler.handle(wire::Addr{{"10.0.0.7:17444"}}).ok());
    EXPECT_EQ(rig.addresses.learned, c.addr_before_version_learns);
    rig.addresses.learned.clear();

    ASSERT_TRUE(rig.handler.handle(version_ahead(rig.config)).ok());
    EXPECT_EQ(rig.sent_tags(), c.after_version_ahead);
    EXPECT_EQ(rig.handler.counts().best_peer_height, 9u);
    // Only a node learns where its peer listens.
    EXPECT_EQ(rig.addresses.learned, c.handling.learn_listen_addr ? Tags{"127.0.0.1:40002"} : Tags{});

    ASSERT_TRUE(rig.handler.handle(wire::GetAddr{}).ok());
    ASSERT_TRUE(rig.handler.handle(wire::GetPeerList{}).ok());
    EXPECT_EQ(rig.sent_tags(), c.after_peer_requests);
  }
}

// The heights that the chain and header requests among `sent` ask from.
std::vector<std::uint32_t> asked_from(const std::vector<WireMessage>& sent) {
  std::vector<std::uint32_t> out;
  for (const WireMessage& m : sent) {
    if (const auto* get = std::get_if<wire::GetHeaders>(&m)) out.push_back(get->from_height);
    if (const auto* get = std::get_if<wire::GetChain>(&m)) out.push_back(get->from_height);
  }
  return out;
}

TEST(PeerMessageHandlerTest, APeerAheadIsAskedForTheChainAboveTheOwnTip) {
  for (const PeerHandling& handling : {session_handling(false), one_shot_handling()}) {
    SCOPED_TRACE(handling.direction);
    HandlerRig rig(handling);
    ChainState longer = rig.chain.state;
    test::mine_blocks(longer, rig.config, test::make_key(2), 4);

    ASSERT_TRUE(rig.handler.handle(test::peer_version(rig.config, 9, test::tip_text(longer))).ok());
    EXPECT_EQ(asked_from(rig.sent), std::vector<std::uint32_t>{6});
    rig.sent.clear();
    // The inv after it tells the same tip: it is not asked for twice.
    ASSERT_TRUE(rig.handler.handle(wire::Inv{9, test::tip_text(longer), "0"}).ok());
    EXPECT_EQ(rig.sent_tags(), Tags{});

    // The page above the own tip is taken in.
    ASSERT_TRUE(rig.handler.handle(test::page(longer, 6, 10)).ok());
    EXPECT_EQ(rig.handler.counts().blocks_connected, 4u);
    EXPECT_EQ(rig.chain.state.blocks, longer.blocks);
  }
}

// What a peer's tip draws, and the walk down its headers to the fork point:
// the handler asks only for the blocks that differ.
TEST(PeerMessageHandlerTest, APeersTipDrawsOnlyTheRequestsForWhatDiffers) {
  HandlerRig base_rig(one_shot_handling());
  const ChainState own = base_rig.chain.state;  // genesis + 5
  ChainState longer = own;
  test::mine_blocks(longer, base_rig.config, test::make_key(2), 4);
  const ChainState behind =
      build_candidate_chain(std::vector<Block>(own.blocks.begin(), own.blocks.begin() + 4), base_rig.config).value();
  // Leaves the own chain above block 3, shorter than it.
  ChainState shorter = behind;
  test::mine_blocks(shorter, base_rig.config, test::make_key(3), 1);
  // Leaves it above block 3 and is longer.
  ChainState forked = behind;
  test::mine_blocks(forked, base_rig.config, test::make_key(3), 6);
  struct Case {
    const char* name;
    const ChainState& peer;
    std::vector<std::uint32_t> asked;  // get_headers and get_chain, in order
  };
  const Case cases[] = {
      {"the same tip", own, {}},
      {"a tip of the own chain below its own", behind, {}},
      {"a tip above the own one", longer, {6}},
      {"a shorter branch", shorter, {0, 4}},
      {"a longer branch", forked, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const PeerHandling& handling : {session_handling(true), one_shot_handling()}) {
      HandlerRig rig(handling);
      rig.chain.state = own;
      ASSERT_TRUE(rig.handler.handle(test::peer_version(rig.config, tip_height(c.peer), test::tip_text(c.peer))).ok());
      std::vector<std::uint32_t> asked = asked_from(rig.sent);
      // The peer answers the headers asked for (get_headers {0} reaches the
      // fork point at once: the page holds the whole chain).
      for (const WireMessage& m : std::vector<WireMessage>(rig.sent)) {
        if (const auto* get = std::get_if<wire::GetHeaders>(&m)) {
          rig.sent.clear();
          ASSERT_TRUE(rig.handler.handle(build_headers_message(200, c.peer.blocks, get->from_height)).ok());
          for (std::uint32_t from : asked_from(rig.sent)) asked.push_back(from);
        }
      }
      EXPECT_EQ(asked, c.asked);
    }
  }
  // A longer branch is first asked for above the own tip; that page does not
  // fit, and the walk down the headers finds the fork point.
  HandlerRig rig(one_shot_handling());
  rig.chain.state = own;
  ASSERT_TRUE(rig.handler.handle(test::peer_version(rig.config, tip_height(forked), test::tip_text(forked))).ok());
  rig.sent.clear();
  ASSERT_TRUE(rig.handler.handle(test::page(forked, 6, 10)).ok());
  EXPECT_EQ(asked_from(rig.sent), std::vector<std::uint32_t>{0});
  rig.sent.clear();
  ASSERT_TRUE(rig.handler.handle(build_headers_message(200, forked.blocks, 0)).ok());
  EXPECT_EQ(asked_from(rig.sent), std::vector<std::uint32_t>{4});
  rig.sent.clear();
  ASSERT_TRUE(rig.handler.handle(test::page(forked, 4, 10)).ok());
  EXPECT_EQ(rig.handler.counts().chains_adopted, 1u);
  EXPECT_EQ(rig.chain.state.blocks, forked.blocks);
}

TEST(PeerMessageHandlerTest, APeerFaultIsScoredInASessionAndEndsAOneShotExchange) {
  // A page over the size limit is the peer's fault.
  auto oversized_page = [](HandlerRig& rig) {
    return rig.handler.handle(test::page(rig.chain.state, 0, rig.config.p2p.max_blocks_per_message + 1));
  };
  {
    HandlerRig rig(session_handling(false));
    rig.config.p2p.max_blocks_per_message = 2;
    EXPECT_TRUE(oversized_page(rig).ok());
    EXPECT_EQ(rig.sent_tags(), Tags{"reject"});
    Status second = oversized_page(rig);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), kScoreExceeded);
  }
  {
    HandlerRig rig(one_shot_handling());
    rig.config.p2p.max_blocks_per_message = 2;
    Status first = oversized_page(rig);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), kTooManyBlocks);
    EXPECT_EQ(rig.sent_tags(), Tags{});
  }
}

// A send that failed may have cut its line short: the conversation ends with
// that failure, nothing more is sent, and the peer is not scored for it.
TEST(PeerMessageHandlerTest, AFailedSendEndsTheSessionAndCostsThePeerNothing) {
  const Error cut("Resource temporarily unavailable (os error 11)", ErrorKind::WouldBlock);
  struct Case {
    const char* name;
    std::uint32_t max_peer_errors;
    WireMessage (*message)(const HandlerRig&);
    Tags tried;
  };
  const Case cases[] = {
      {"an answer", 1, [](const HandlerRig&) -> WireMessage { return wire::GetChain{0}; }, {"chain"}},
      {"a pong", 1, [](const HandlerRig&) -> WireMessage { return wire::Ping{7}; }, {"pong"}},
      // A peer fault whose reject cannot be sent, short of the score limit.
      {"a reject",
       2,
       [](const HandlerRig& rig) -> WireMessage {
         return test::page(rig.chain.state, 0, rig.config.p2p.max_blocks_per_message + 1);
       },
       {"reject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRig rig(session_handling(false));
    rig.config.p2p.max_peer_errors = c.max_peer_errors;
    rig.config.p2p.max_blocks_per_message = 2;
    rig.send_failure = cut;
    const Status handled = rig.handler.handle(c.message(rig));
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error(), cut);
    EXPECT_EQ(rig.sent_tags(), c.tried);
    // Whatever comes after it, nothing more is written.
    const Status after = rig.handler.handle(wire::Ping{8});
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), cut);
    EXPECT_EQ(rig.sent_tags(), Tags{});
  }
}

TEST(PeerMessageHandlerTest, TheNodesOwnFailureCostsThePeerNothing) {
  const Error unreadable("chain.json: permission denied", ErrorKind::Other, Fault::Own);
  {
    HandlerRig rig(session_handling(false));
    rig.chain.change_failure = unreadable;
    testing::internal::CaptureStderr();
    const Status handled = rig.handler.handle(wire::Mempool{});
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(handled.ok());
    EXPECT_EQ(rig.sent_tags(), Tags{});
    EXPECT_EQ(printed, "p2p inbound 127.0.0.1:40001 could not handle mempool: chain.json: permission denied\n");
  }
  {
    HandlerRig rig(one_shot_handling());
    rig.chain.change_failure = unreadable;
    const Status handled = rig.handler.handle(wire::Mempool{});
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error(), unreadable);
  }
}

}  // namespace
}  // namespace dax::p2p
