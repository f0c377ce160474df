// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "consensus/validation.hpp"
#include "p2p/exchange/relay.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/version_messages.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/library_node.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using Tags = std::vector<std::string>;

// tmp must stay ahead of config, whose initializer reads its path. Tests change config freely, as
// each has its own fixture.
struct RelayFixture {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    c.p2p.enabled = true;
    c.p2p.max_outbound_peers = 4;
    return c;
  }();
};

TEST(RelayTest, CandidatesPutTheBootstrapFirst) {
  RelayFixture f;
  // The first two are one address once normalized, so it appears once, and the node's own bind
  // address is dropped from every source.
  f.config.p2p.bootnodes = {"c:1", " tcp://c:1 ", "127.0.0.1:19444"};  // the last is the bind address
  ASSERT_TRUE(save_peer_book(f.config, {"b:1", "tcp://a:1", "127.0.0.1:19444"}).ok());
  // The real time, because candidate_peers takes no clock and entries with an old fixed stamp
  // could be pruned for age.
  const std::uint64_t now = unix_time_u64(system_clock());
  // Only listen addresses become candidates: x:1, the observed one, never shows up. "a:1" is also
  // in the peer book and is listed once; the malformed and the empty address give nothing.
  ASSERT_TRUE(save_peer_registry(f.config.node.data_dir, {{"01", "x:1", "a:1", 0, "", "", "node", "", now},
                                                          {"02", "x:1", "d:1", 0, "", "", "node", "", now},
                                                          {"03", "x:1", "bad host:1", 0, "", "", "node", "", now},
                                                          {"04", "x:1", "", 0, "", "", "node", "", now}})
                  .ok());
  // The bootstrap peer leads although "c:1" sorts after the others; the rest follow in sorted
  // order, whichever source they came from.
  EXPECT_EQ(candidate_peers(f.config).value(), (Tags{"c:1", "a:1", "b:1", "d:1"}));
}

TEST(RelayTest, ConnectingReportsWhatFailed) {
  auto bad = connect_peer("no-port", 500ms);
  ASSERT_FALSE(bad.ok());
  // The messages run from the outermost context to the cause.
  EXPECT_EQ(bad.error().messages(), (Tags{"bad peer address no-port", "invalid socket address"}));
  auto refused = connect_peer("127.0.0.1:1", 500ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "could not connect to 127.0.0.1:1");
  // The second message is the system's reason, whose wording can differ, so only its presence is
  // checked.
  EXPECT_EQ(refused.error().messages().size(), 2u);

  test::RecordingListener peer;
  EXPECT_TRUE(connect_peer(peer.addr(), 500ms).ok());
}

TEST(RelayTest, TheChainGoesOutInPages) {
  RelayFixture f;
  f.config.p2p.max_blocks_per_message = 100;
  ChainState state = new_chain_state(f.config).value();
  // With the genesis block this makes 250 blocks, so pages of 100 hold 100, 100 and 50.
  test::mine_blocks(state, f.config, test::make_key(1), 249);
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  test::RecordingListener peer;
  f.config.p2p.bootnodes = {peer.addr()};

  EXPECT_EQ(relay_chain_to_peers(f.config, "").value(), 1u);
  auto got = peer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  // The ping last asks the peer to say when it has taken everything in.
  EXPECT_EQ(test::tags_of(got[0]), (Tags{"version", "inv", "chain", "chain", "chain", "ping"}));
  std::vector<Block> joined;
  // Skips version and inv at the front and the ping at the end. Message 2 must start at height 0,
  // message 3 at 100 and message 4 at 200; joined, they must give the chain without a gap or an
  // overlap.
  for (std::size_t i = 2; i + 1 < got[0].size(); ++i) {
    const auto& chain = std::get<wire::Chain>(got[0][i]);
    EXPECT_EQ(chain.start_height, (i - 2) * 100);
    joined.insert(joined.end(), chain.blocks.begin(), chain.blocks.end());
  }
  EXPECT_EQ(joined, state.blocks);

  // The address left out is compared in normal form.
  EXPECT_EQ(relay_chain_to_peers(f.config, " tcp://" + peer.addr()).value(), 0u);
}

TEST(RelayTest, EveryCandidateTriedUsesATry) {
  RelayFixture f;
  test::RecordingListener peer;
  // Nothing listens on ports 1 and 2; both sort before the live peer.
  ASSERT_GT(peer.addr(), "127.0.0.1:2");
  // The live peer is listed first but tried last, since the candidates are sorted.
  f.config.p2p.bootnodes = {peer.addr(), "127.0.0.1:1", "127.0.0.1:2"};
  struct Case {
    std::size_t max_outbound;
    std::size_t served;
  };
  // With two tries both go to the dead ports and nobody is served; a third try reaches the live
  // peer. Failed connections are counted, which bounds the time a relay can spend on dead
  // addresses.
  for (const Case c : {Case{2, 0}, Case{3, 1}}) {
    f.config.p2p.max_outbound_peers = c.max_outbound;
    EXPECT_EQ(relay_chain_to_peers(f.config, "").value(), c.served);
  }
  f.config.p2p.bootnodes = {peer.addr()};
  f.config.p2p.max_outbound_peers = 0;  // still one try
  EXPECT_EQ(relay_chain_to_peers(f.config, "").value(), 1u);
  // One connection from the case with three tries and one from the limit of 0.
  EXPECT_EQ(peer.connections(2).size(), 2u);
}

TEST(RelayTest, ATransactionGoesOutAfterAVersion) {
  RelayFixture f;
  test::RecordingListener peer;
  f.config.p2p.bootnodes = {peer.addr()};
  ChainState state = new_chain_state(f.config).value();
  test::mine_blocks(state, f.config, test::make_key(1), 3);
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  // Block 0 is the genesis block, so this is the first mined coinbase. It pays key 1, which
  // therefore signs the spend below; the 5000 held back from the output is the fee.
  const Transaction& coinbase = state.blocks[1].transactions[0];
  const Transaction tx =
      test::signed_tx({test::output_of(coinbase, 0)},
                      {TxOut{coinbase.outputs[0].value - 5000, test::make_key(2).script}}, test::make_key(1));

  EXPECT_EQ(relay_transaction_to_peers(f.config, tx).value(), 1u);
  // The peer is named as the address to leave out, so no one is reached, and the single connection
  // checked below belongs to the first call.
  EXPECT_EQ(relay_transaction_to_peers(f.config, tx, peer.addr()).value(), 0u);
  auto got = peer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::tags_of(got[0]), (Tags{"version", "tx", "ping"}));
  EXPECT_EQ(std::get<wire::Tx>(got[0][1]).tx, tx);
}

TEST(RelayTest, AFoundBlockGoesOutBeforeTheWholeChain) {
  RelayFixture f;
  f.config.p2p.max_blocks_per_message = 2;
  ChainState state = new_chain_state(f.config).value();
  test::mine_blocks(state, f.config, test::make_key(1), 4);
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  test::RecordingListener peer;
  // The node's own bind address is removed before tries are counted; otherwise it could use up the
  // only one.
  f.config.p2p.bootnodes = {peer.addr(), f.config.p2p.bind};
  f.config.p2p.max_outbound_peers = 1;
  EXPECT_EQ(relay_found_block(f.config, state.blocks.back()).value(), 1u);
  auto got = peer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  // The block goes first so that a peer on its parent can take it at once. The five blocks of the
  // chain follow in pages starting at 0, 2 and 4.
  EXPECT_EQ(test::tags_of(got[0]), (Tags{"version", "block", "chain", "chain", "chain", "ping"}));
  EXPECT_EQ(std::get<wire::Block>(got[0][1]).block, state.blocks.back());
  EXPECT_EQ(std::get<wire::Chain>(got[0][4]).start_height, 4u);
}

// What a scripted peer holding `held` got from a relay: the tags, and the
// start heights and sizes of the chain pages. It opens with its version, answers
// get_headers from its chain and the closing ping, and takes nothing in.
struct HeldChainPeer {
  // Declared before peer because the script fills it: members are destroyed in reverse order, so
  // the script's owner goes first.
  std::vector<WireMessage> got;
  test::ScriptedPeer peer;

  // The script keeps references to config and held, so both must outlive this object.
  HeldChainPeer(const NodeConfig& config, const ChainState& held)
      : peer([this, &config, &held](test::FakePeer& p) {
          p.send(test::peer_version(config, tip_height(held), test::tip_text(held)));
          // Ends when no message arrives for three seconds, so a relay that stops talking cannot
          // hang the test.
          while (auto m = p.next(3000ms)) {
            if (const auto* get = std::get_if<wire::GetHeaders>(&*m))
              p.send(build_headers_message(config.p2p.max_blocks_per_message, held.blocks, get->from_height));
            if (const auto* ping = std::get_if<wire::Ping>(&*m)) p.send(wire::Pong{ping->nonce});
            // Moved only after both checks, because get and ping point into the message.
            got.push_back(std::move(*m));
          }
        }) {}

  std::vector<std::pair<std::uint32_t, std::size_t>> pages() const {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (const WireMessage& m : got)
      if (const auto* chain = std::get_if<wire::Chain>(&m)) out.emplace_back(chain->start_height, chain->blocks.size());
    return out;
  }
};

// The first `shared` blocks of `chain`, then `own` blocks of another branch.
ChainState held_chain(const ChainState& chain, const NodeConfig& config, std::size_t shared, int own = 0) {
  // The new chain already has the genesis block, which counts as the first shared one, so copying
  // starts at height 1. With shared 8 and own 3, heights 0 to 7 are common and 8 to 10 are the
  // branch's own.
  ChainState out = new_chain_state(config).value();
  for (std::size_t h = 1; h < shared; ++h) EXPECT_TRUE(connect_block(out, chain.blocks[h], config).ok());
  // Another key gets the rewards, so these blocks differ from those of the chain being relayed,
  // which is mined with key 1.
  test::mine_blocks(out, config, test::make_key(2), own);
  return out;
}

using Pages = std::vector<std::pair<std::uint32_t, std::size_t>>;

// A relay of `ours` (its found tip block, or the whole chain) to one peer
// holding `held`: what the peer got, by tag, and the pages, by start and size.
struct RelayCase {
  const char* name;
  ChainState held;
  // True relays only the last block of ours by relay_found_block; false offers the whole chain.
  bool found_block;
  Tags tags;
  Pages pages;
};

// Points config's bootnodes at each case's peer in turn, so the config is left changed. The caller
// must have saved ours to the data directory first, since a chain relay is given only the config.
void expect_relays(NodeConfig& config, const ChainState& ours, std::span<const RelayCase> cases) {
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldChainPeer peer(config, c.held);
    config.p2p.bootnodes = {peer.peer.addr()};
    const auto reached =
        c.found_block ? relay_found_block(config, ours.blocks.back()) : relay_chain_to_peers(config, "");
    EXPECT_EQ(reached.value(), 1u);
    // Stops the script before its messages are read, as it may still be adding to them.
    peer.peer.stop();
    EXPECT_EQ(test::tags_of(peer.got), c.tags);
    EXPECT_EQ(peer.pages(), c.pages);
  }
}

TEST(RelayTest, APeerThatSaidWhatItHoldsGetsOnlyWhatItLacks) {
  RelayFixture f;
  f.config.p2p.max_blocks_per_message = 10;
  f.config.p2p.max_outbound_peers = 1;
  ChainState ours = new_chain_state(f.config).value();
  test::mine_blocks(ours, f.config, test::make_key(1), 24);  // heights 0 to 24
  ASSERT_TRUE(save_chain_state(f.config, ours).ok());
  // held_chain with 20 has its tip at 19, so the page of five covers 20 to 24, the found block
  // included. A peer at our tip or ahead on our chain gets no blocks. For another branch the relay
  // asks for headers to find the fork: with 3 shared and 20 own blocks it takes three requests of
  // ten headers to get below it, and the pages then start at height 3, not at the peer's tip of
  // 22.
  const RelayCase cases[] = {
      {"on the parent of a found block", held_chain(ours, f.config, 24), true, {"version", "block", "ping"}, {}},
      {"further behind than a found block",
       held_chain(ours, f.config, 20),
       true,
       {"version", "block", "chain", "ping"},
       {{20, 5}}},
      {"behind, told by inv",
       held_chain(ours, f.config, 5),
       false,
       {"version", "inv", "chain", "chain", "ping"},
       {{5, 10}, {15, 10}}},
      {"on our tip", ours, false, {"version", "inv", "ping"}, {}},
      {"on another branch",
       held_chain(ours, f.config, 8, 3),
       false,
       {"version", "inv", "get_headers", "chain", "chain", "ping"},
       {{8, 10}, {18, 7}}},
      {"on a branch that left ours below its last page of headers",
       held_chain(ours, f.config, 3, 20),
       false,
       {"version", "inv", "get_headers", "get_headers", "get_headers", "chain", "chain", "chain", "ping"},
       {{3, 10}, {13, 10}, {23, 2}}},
      {"ahead on our chain",
       [&] {
         // Extends a copy, so ours stays at 24 and this peer's tip is at 27. One request for
         // headers shows that it already holds our chain.
         ChainState longer = ours;
         test::mine_blocks(longer, f.config, test::make_key(2), 3);
         return longer;
       }(),
       false,
       {"version", "inv", "get_headers", "ping"},
       {}},
  };
  expect_relays(f.config, ours, cases);
}

// A peer further behind on the chain than four pages is catching up and
// walks the rest itself: it is told the tip, and pushed no page that would
// race its walk. One on another branch still gets the blocks above the fork.
TEST(RelayTest, APeerFarBehindIsToldTheTipAndPushedNoPages) {
  RelayFixture f;
  // With two blocks to a page, the limit of four pages is eight blocks.
  f.config.p2p.max_blocks_per_message = 2;
  f.config.p2p.max_outbound_peers = 1;
  ChainState ours = new_chain_state(f.config).value();
  test::mine_blocks(ours, f.config, test::make_key(1), 24);  // heights 0 to 24
  ASSERT_TRUE(save_chain_state(f.config, ours).ok());
  // Sharing 17 blocks leaves 17 to 24 missing, exactly eight, so they are pushed; sharing 16
  // leaves nine, so none are. A found block moves the limit by one, since the distance then runs
  // to its parent: the peer lacking nine gets five pages, the one lacking ten gets only the block.
  // The last peer lacks eleven blocks but sits on another branch, so all six pages go out.
  const RelayCase cases[] = {
      {"four pages behind", held_chain(ours, f.config, 17), false,
       Tags{"version", "inv", "chain", "chain", "chain", "chain", "ping"}, Pages{{17, 2}, {19, 2}, {21, 2}, {23, 2}}},
      {"a block more than four pages behind", held_chain(ours, f.config, 16), false, Tags{"version", "inv", "ping"},
       Pages{}},
      {"four pages behind a found block", held_chain(ours, f.config, 16), true,
       Tags{"version", "block", "chain", "chain", "chain", "chain", "chain", "ping"},
       Pages{{16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 1}}},
      {"further behind a found block", held_chain(ours, f.config, 15), true, Tags{"version", "block", "ping"}, Pages{}},
      {"far down another branch", held_chain(ours, f.config, 14, 1), false,
       Tags{"version", "inv", "get_headers", "chain", "chain", "chain", "chain", "chain", "chain", "ping"},
       Pages{{14, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 1}}},
  };
  expect_relays(f.config, ours, cases);
}

TEST(RelayTest, ANodeBehindOrOnAnotherBranchTakesThePagesItLacks) {
  RelayFixture f;
  f.config.p2p.max_blocks_per_message = 10;
  f.config.p2p.max_outbound_peers = 1;
  ChainState ours = new_chain_state(f.config).value();
  test::mine_blocks(ours, f.config, test::make_key(1), 24);
  ASSERT_TRUE(save_chain_state(f.config, ours).ok());
  struct Case {
    const char* name;
    ChainState held;
  };
  // The first node stops at height 5. The second leaves our chain after height 7 and ends at 10,
  // so it has to give up its own three blocks for our longer chain.
  const Case cases[] = {
      {"behind", held_chain(ours, f.config, 6)},
      {"on a shorter branch", held_chain(ours, f.config, 8, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LibraryNode node(c.held);
    node.start();
    f.config.p2p.bootnodes = {node.addr};
    EXPECT_EQ(relay_found_block(f.config, ours.blocks.back()).value(), 1u);
    // The relay can return before the node has taken in and adopted the pages, so the test polls
    // for up to five seconds. The comparison after the loop is what passes or fails.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (node.chain().blocks != ours.blocks && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(node.chain().blocks, ours.blocks);
  }
}

TEST(RelayTest, ABroadcastTriesItsBudgetOfCandidates) {
  RelayFixture f;
  test::RecordingListener peer;
  ChainState state = new_chain_state(f.config).value();
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  // It need not be a valid spend: the test looks at how many peers were reached and at the message
  // tags, not at acceptance.
  Transaction tx;
  tx.version = 1;
  // Two unreachable peers spend a budget of 2; the live peer after them is
  // never tried.
  f.config.p2p.bootnodes = {"127.0.0.1:1", "127.0.0.1:2", peer.addr()};
  ASSERT_GT(peer.addr(), "127.0.0.1:2");
  f.config.p2p.max_outbound_peers = 2;
  // Reaching nobody is a success with a count of 0, not an error.
  EXPECT_EQ(broadcast_transaction(f.config, tx).value(), 0u);
  f.config.p2p.max_outbound_peers = 0;  // one try
  f.config.p2p.bootnodes = {peer.addr()};
  EXPECT_EQ(broadcast_transaction(f.config, tx).value(), 1u);
  auto got = peer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::tags_of(got[0]), (Tags{"version", "tx", "ping"}));
  (void)f.tmp.write("chain.json", "not json");
  // While the network is on, a chain file that cannot be parsed makes the broadcast fail, even
  // though the transaction itself is passed in.
  EXPECT_FALSE(broadcast_transaction(f.config, tx).ok());
  // The chain file is still broken, so a result of 0 shows that this switch is checked before the
  // file is read.
  f.config.p2p.enabled = false;
  EXPECT_EQ(broadcast_transaction(f.config, tx).value(), 0u);
}

TEST(RelayTest, APeerThatNeverAnswersThePingCostsAtMostTheReadLimit) {
  RelayFixture f;
  ChainState state = new_chain_state(f.config).value();
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  // Reads what the relay sends and then holds the connection without a word,
  // reading nothing more, until the test ends.
  std::vector<std::string> got;
  // The two-parameter form gives the script the stop flag, so that it can hold the connection open
  // and still end promptly when peer.stop() is called.
  test::ScriptedPeer peer(test::ScriptedPeer::Script([&](test::FakePeer& p, const std::atomic<bool>& stop) {
    got = p.take(4, 5000ms);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }));
  f.config.p2p.bootnodes = {peer.addr()};

  const auto start = std::chrono::steady_clock::now();
  // The peer counts as reached though its pong never came: everything had been sent by then.
  EXPECT_EQ(relay_chain_to_peers(f.config, "").value(), 1u);
  const auto took = std::chrono::steady_clock::now() - start;
  peer.stop();
  // This peer never told its version or tip, so the relay could not leave out what it holds and
  // sent the chain, here one page with the genesis block.
  EXPECT_EQ(got, (Tags{"version", "inv", "chain", "ping"}));
  // The lower bound shows that the relay did wait for a pong. The upper one lies below the
  // script's ten seconds of holding on, so it was the relay that gave up.
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 9000ms);
}

// A peer that answers our version with inv and then holds its pong back
// (as a node does while it saves what it took): an offer that draws no word
// from it ends at that inv, with everything sent, instead of waiting out the
// read limit; a real node still takes the transaction in.
TEST(RelayTest, AnOfferThatDrawsNoAnswerEndsAtTheAnswerToOurVersion) {
  RelayFixture f;
  f.config.p2p.max_outbound_peers = 1;
  ChainState state = new_chain_state(f.config).value();
  test::mine_blocks(state, f.config, test::make_key(1), 3);
  ASSERT_TRUE(save_chain_state(f.config, state).ok());
  const Transaction& coinbase = state.blocks[1].transactions[0];
  const Transaction tx =
      test::signed_tx({test::output_of(coinbase, 0)},
                      {TxOut{coinbase.outputs[0].value - 5000, test::make_key(2).script}}, test::make_key(1));
  struct Case {
    const char* name;
    ChainState held;
    // A function and not a result, because the offer may run only once bootnodes names the case's
    // peer.
    std::function<Result<std::size_t>()> offer;
    Tags tags;
  };
  // None of these gives the peer a reason to ask for anything: it holds the chain already or,
  // sharing three blocks, sits on the found block's parent at height 2.
  const Case cases[] = {
      {"a transaction", state, [&] { return relay_transaction_to_peers(f.config, tx); }, {"version", "tx", "ping"}},
      {"a found block on the peer's tip",
       held_chain(state, f.config, 3),
       [&] { return relay_found_block(f.config, state.blocks.back()); },
       {"version", "block", "ping"}},
      {"a chain the peer holds", state, [&] { return relay_chain_to_peers(f.config, ""); }, {"version", "inv", "ping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WireMessage> got;
    bool closed_without_pong = false;
    test::ScriptedPeer peer([&](test::FakePeer& p) {
      p.send(test::peer_version(f.config, tip_height(c.held), test::tip_text(c.held)));
      while (auto m = p.next(3000ms)) {
        // Both kinds are noted before the message is moved into got, after which it can no longer
        // be examined.
        const bool version = std::holds_alternative<wire::Version>(*m);
        const bool ping = std::holds_alternative<wire::Ping>(*m);
        got.push_back(std::move(*m));
        // This inv names the tip the peer already gave in its version. It is the only answer the
        // relay gets, and must be enough to end its wait.
        if (version) p.send(build_inv_message_for_tip(ChainTip{tip_height(c.held), test::tip_text(c.held), {}}));
        // Stops at the ping without a pong, which is the silence under test.
        if (ping) break;
      }
      // Keeps its own end open so that only the relay can close the connection. The flag is false
      // if ten seconds pass without that.
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!p.closed() && std::chrono::steady_clock::now() < until) (void)p.next(20ms);
      closed_without_pong = p.closed();
    });
    f.config.p2p.bootnodes = {peer.addr()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.offer().value(), 1u);
    const auto took = std::chrono::steady_clock::now() - start;
    peer.stop();
    EXPECT_EQ(test::tags_of(got), c.tags);
    EXPECT_TRUE(closed_without_pong);
    EXPECT_LT(took, 2000ms);  // the read limit a pong is waited for
  }

  // The scripted peers show only what was sent. A real node on the same chain shows that ending
  // early does not cut off the transaction.
  test::LibraryNode node(state);
  node.start();
  f.config.p2p.bootnodes = {node.addr};
  EXPECT_EQ(broadcast_transaction(f.config, tx).value(), 1u);
  // Acceptance happens on the node's side after the broadcast returns, so the mempool is polled
  // with a limit of five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (node.chain().mempool.empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node.chain().mempool.size(), 1u);
  EXPECT_EQ(node.chain().mempool[0], tx);
}

TEST(RelayTest, NothingIsReadWhenThePeerNetworkIsOff) {
  RelayFixture f;
  test::RecordingListener peer;
  f.config.p2p.bootnodes = {peer.addr()};
  (void)f.tmp.write("chain.json", "not json");
  // With the network on, the broken chain file makes the relay fail. The zeros below therefore
  // mean that the file was not read, not that it was readable.
  EXPECT_FALSE(relay_chain_to_peers(f.config, "").ok());
  f.config.p2p.enabled = false;
  EXPECT_EQ(relay_chain_to_peers(f.config, "").value(), 0u);
  EXPECT_EQ(relay_transaction_to_peers(f.config, Transaction{}).value(), 0u);
  // No call connected, including the failed one: the chain is read before any peer is contacted.
  EXPECT_TRUE(peer.connections(0).empty());
}

}  // namespace
}  // namespace dax::p2p
