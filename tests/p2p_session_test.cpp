// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <fmt/format.h>

#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/framing.hpp"
#include "p2p/wire/peer_text.hpp"
#include "store/chain_store.hpp"
#include "support/session_rig.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using test::SessionRig;
using Tags = std::vector<std::string>;
namespace fs = std::filesystem;

// The peer's chain: the node's six blocks and `extra` more above them.
ChainState longer_chain(SessionRig& rig, int extra) {
  ChainState peer = rig.chain_copy();
  test::mine_blocks(peer, rig.config, test::make_key(1), extra);
  return peer;
}

using test::page;

Transaction spend_block_one(const ChainState& chain) {
  const Transaction& coinbase = chain.blocks.at(1).transactions.at(0);
  TxOut out{coinbase.outputs[0].value - 10'000, test::make_key(2).script};
  return test::signed_tx({test::output_of(coinbase, 0)}, {out}, test::make_key(1));
}

TEST(PeerSessionTest, OpeningMessagesAndACleanEnd) {
  struct Case {
    bool outbound;
    Tags opening;
  };
  const Case cases[] = {
      {false, {"version", "get_addr", "get_peer_list", "get_mempool"}},
      // The chain is asked for once the peer has told its tip.
      {true, {"version", "get_addr", "get_peer_list", "get_mempool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outbound ? "outbound" : "inbound");
    SessionRig rig;
    rig.start(c.outbound);
    std::vector<WireMessage> got;
    for (std::size_t i = 0; i < c.opening.size(); ++i)
      if (auto m = rig.peer.next()) got.push_back(*m);
    EXPECT_EQ(test::tags_of(got), c.opening);
    EXPECT_EQ(rig.peer.drain(), Tags{});
    const auto& version = std::get<wire::Version>(got.at(0));
    EXPECT_EQ(version.height, 5u);
    EXPECT_EQ(version.tip_hash, test::tip_text(rig.chain_copy()));
    // A peer that leaves right after the opening ends the session with success.
    EXPECT_TRUE(rig.end().ok());
    MutexLock guard(rig.shared->active.lock);
    EXPECT_TRUE(rig.shared->active.addrs.empty());
  }
}

TEST(PeerSessionTest, VersionIsAnsweredByWhatThePeerHas) {
  SessionRig rig;
  rig.start_and_open();
  const std::string own_tip = test::tip_text(rig.chain_copy());
  struct Case {
    const char* name;
    std::uint32_t height;
    std::string tip;
    Tags reply;
  };
  const ChainState own = rig.chain_copy();
  // A higher tip: the blocks above the own; another tip no higher: the walk
  // down the peer's headers to the fork point.
  const Tags ask_blocks = {"get_chain", "inv"};
  const Tags ask_headers = {"get_headers", "inv"};
  const Case cases[] = {
      {"higher", 6, std::string(64, 'a'), ask_blocks},
      {"same tip", 5, own_tip, {"inv"}},
      {"same height, tip in upper case", 5, ascii_upper(own_tip), ask_headers},
      {"lower, on the own chain", 3, block_hash_hex(block_header_hash(own.blocks[3].header)), {"inv"}},
      {"lower, on another branch", 4, std::string(64, 'b'), ask_headers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.peer.send(test::peer_version(rig.config, c.height, c.tip));
    EXPECT_EQ(rig.peer.drain(), c.reply);
  }
  // The peer is recorded under the session address.
  auto registry = load_peer_registry(rig.config.node.data_dir).value();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].node_id, test::kFakePeerId);
  EXPECT_EQ(registry[0].observed_addr, SessionRig::kSessionAddr);
  EXPECT_EQ(registry[0].height, 4u);
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, APeerWhoseVersionFailsIsOnlyAnsweredWithReject) {
  struct Case {
    const char* reason;
    void (*spoil)(wire::Version&);
  };
  const Case cases[] = {
      {"unsupported protocol 3", [](wire::Version& v) { v.protocol = 3; }},
      {"network mismatch", [](wire::Version& v) { v.network = "othernet"; }},
      {"magic mismatch", [](wire::Version& v) { v.magic = "0x0"; }},
      {"genesis hash mismatch", [](wire::Version& v) { v.genesis_hash = std::string(64, '0'); }},
      {"oversized user_agent in version", [](wire::Version& v) { v.user_agent = std::string(4'000'000, 'u'); }},
      {"oversized node_id in version", [](wire::Version& v) { v.node_id = std::string(65, '0'); }},
      {"oversized listen_addr in version", [](wire::Version& v) { v.listen_addr = std::string(256, '1'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SessionRig rig;
    rig.start_and_open();
    wire::Version bad = test::peer_version(rig.config, 9, std::string(64, 'c'));
    bad.listen_addr = "127.0.0.1:45000";
    c.spoil(bad);
    rig.peer.send(bad);
    EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, c.reason);

    // Pings are answered; anything else gets reject and changes nothing.
    rig.peer.send(wire::Ping{7});
    auto pong = rig.peer.next();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(std::get<wire::Pong>(*pong).nonce, 7u);  // no get_chain, no inv before it
    rig.peer.send(wire::GetAddr{});
    EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, c.reason);
    rig.peer.send(wire::Addr{{"127.0.0.1:45001"}});
    EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, c.reason);

    // The third failed message reaches max_peer_errors.
    EXPECT_TRUE(rig.peer.wait_closed());
    EXPECT_EQ(rig.finish().error().message(), "peer exceeded invalid-message score");
    {
      MutexLock guard(rig.shared->known.lock);
      EXPECT_TRUE(rig.shared->known.addrs.empty());
    }
    EXPECT_TRUE(load_peer_registry(rig.config.node.data_dir).value().empty());
  }
}

// A registry file written before the texts were bounded: the get_peer_list
// answer leaves the oversized entry out, and of entries at their bounds (of
// control characters, escaped to six bytes each) takes as many as fit in a
// line a node of a public network reads.
TEST(PeerSessionTest, ThePeerListSentHoldsBoundedEntriesInOneReadableLine) {
  SessionRig rig;
  const std::uint64_t now = unix_time_u64(system_clock());
  std::vector<P2PObservedPeer> stored;
  for (int i = 0; i < 256; ++i) {
    const std::string id = fmt::format("{:02x}", i) + std::string(62, '\x01');
    const std::string addr(255, '\x01');
    stored.push_back({id, addr, addr, 1, std::string(64, '\x01'), std::string(256, '\x01'), std::string(16, '\x01'),
                      std::string(128, '\x01'), now});
  }
  P2PObservedPeer poisoned = stored[0];
  poisoned.node_id = std::string(32, '0');
  poisoned.user_agent = std::string(4'000'000, 'u');
  stored.push_back(poisoned);
  ASSERT_TRUE(save_peer_registry(rig.config.node.data_dir, stored).ok());

  rig.start_and_open();
  rig.peer.send(wire::GetPeerList{});
  const auto list = rig.peer.expect<wire::PeerList>();
  EXPECT_LE(write_wire_message_json(list).size() + 1, kMaxPeerListLineBytes);
  ASSERT_GT(list.peers.size(), 100u);
  EXPECT_LT(list.peers.size(), 256u);
  // The first entries of the file, which is sorted by node id.
  for (std::size_t i = 0; i < list.peers.size(); ++i) EXPECT_EQ(list.peers[i], stored[i]) << i;
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, FailedMessagesAreScoredUpToTheLimit) {
  for (std::uint32_t limit : {0u, 2u}) {
    SCOPED_TRACE(limit);
    SessionRig rig;
    rig.config.p2p.max_peer_errors = limit;
    rig.start_and_open();
    const wire::Chain oversized = page(longer_chain(rig, 10), 0, 11);
    rig.peer.send(oversized);
    EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "too many blocks in chain message");
    if (limit == 2) {
      rig.peer.send(wire::Ping{1});
      EXPECT_EQ(rig.peer.expect<wire::Pong>().nonce, 1u);
      rig.peer.send(oversized);
      EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "too many blocks in chain message");
    }
    EXPECT_TRUE(rig.peer.wait_closed());
    EXPECT_EQ(rig.finish().error().message(), "peer exceeded invalid-message score");
  }
}

TEST(PeerSessionTest, RequestsAreAnsweredFromTheChain) {
  SessionRig rig;
  rig.start_and_open();
  const ChainState chain = rig.chain_copy();

  rig.peer.send(wire::GetChain{2});
  auto chain_reply = rig.peer.expect<wire::Chain>();
  EXPECT_EQ(chain_reply.start_height, 2u);
  EXPECT_EQ(chain_reply.blocks, std::vector<Block>(chain.blocks.begin() + 2, chain.blocks.end()));
  rig.peer.send(wire::GetChain{6});
  chain_reply = rig.peer.expect<wire::Chain>();
  EXPECT_EQ(chain_reply.start_height, 6u);
  EXPECT_TRUE(chain_reply.blocks.empty());

  rig.peer.send(wire::GetHeaders{1});
  EXPECT_EQ(rig.peer.expect<wire::Headers>().headers.size(), 5u);
  rig.peer.send(wire::GetHeaders{6});
  EXPECT_TRUE(rig.peer.expect<wire::Headers>().headers.empty());

  rig.peer.send(wire::GetAddr{});
  EXPECT_TRUE(rig.peer.expect<wire::Addr>().addrs.empty());
  rig.peer.send(wire::GetMempool{});
  EXPECT_TRUE(rig.peer.expect<wire::Mempool>().txs.empty());
  rig.peer.send(wire::GetPeerList{});
  EXPECT_TRUE(rig.peer.expect<wire::PeerList>().peers.empty());
  rig.peer.send(wire::Ping{42});
  EXPECT_EQ(rig.peer.expect<wire::Pong>().nonce, 42u);
  rig.peer.send(wire::Pong{1});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, AddressesAreTakenOnlyWellFormedAndFromAnAcceptedPeer) {
  SessionRig rig;
  rig.start_and_open();
  P2PObservedPeer listed{"99887766554433221100",       "10.1.1.1:1", "10.1.1.1:1", 3, "ab", "ua", "node", "",
                         unix_time_u64(system_clock())};

  // Before a version nothing of this kind is taken.
  rig.peer.send(wire::Addr{{"127.0.0.1:45001"}});
  rig.peer.send(wire::PeerList{{listed}});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  {
    MutexLock guard(rig.shared->known.lock);
    EXPECT_TRUE(rig.shared->known.addrs.empty());
  }
  EXPECT_TRUE(load_peer_registry(rig.config.node.data_dir).value().empty());

  wire::Version v = test::peer_version(rig.config, 5, test::tip_text(rig.chain_copy()));
  v.listen_addr = " tcp://127.0.0.1:45000 ";
  rig.peer.send(v);
  (void)rig.peer.expect<wire::Inv>();

  // 200 entries: only the first 128 are looked at, and of those only the
  // well-formed ones are kept.
  wire::Addr addr;
  PeerAddrSet expected = {"127.0.0.1:45000"};
  for (int i = 0; i < 200; ++i) {
    std::string a = i % 4 == 3 ? "bad host:" + std::to_string(i) : "10.0.0." + std::to_string(i) + ":17444";
    if (i % 4 == 2) a = "10.0.0.1:0";
    if (i < 128 && i % 4 < 2) expected.insert(a);
    addr.addrs.push_back(a);
  }
  rig.peer.send(addr);
  rig.peer.send(wire::PeerList{{listed}});
  rig.peer.send(wire::GetAddr{});
  EXPECT_EQ(rig.peer.expect<wire::Addr>().addrs.size(), 64u);
  {
    MutexLock guard(rig.shared->known.lock);
    EXPECT_EQ(rig.shared->known.addrs, expected);
  }
  EXPECT_EQ(load_peer_book(rig.config).value(), expected);
  auto registry = load_peer_registry(rig.config.node.data_dir).value();
  EXPECT_EQ(registry.size(), 2u);  // the fake peer itself and the listed one
  EXPECT_TRUE(rig.end().ok());
}

// A session that learns addresses writes the peer book, which means working
// out the node's own addresses (a route probe and a lookup of every bootstrap
// host name). Neither that nor the write may hold the peer lock: another
// session, and the status line that waits for the peer lock under the chain
// lock, go on answering meanwhile.
TEST(PeerSessionTest, LearningAddressesKeepsOtherSessionsAnswering) {
  SessionRig rig;
  rig.config.p2p.bind = "0.0.0.0:19611";  // the advertised address is the detected one
  rig.config.p2p.bootnodes = {"localhost:19612"};
  wire::Addr addr;
  {
    MutexLock guard(rig.shared->known.lock);
    for (std::size_t i = 0; rig.shared->known.addrs.size() < kMaxKnownPeers; ++i) {
      const std::string entry = fmt::format("198.18.{}.{}:19611", i / 200, i % 200 + 1);
      rig.shared->known.addrs.insert(entry);
      if (addr.addrs.size() < kMaxAddrsTaken) addr.addrs.push_back(entry);
    }
  }
  rig.start_and_open();
  rig.greet();

  SessionRig other;
  other.shared = rig.shared;
  other.config = rig.config;
  other.start(false, "127.0.0.1:40002");
  EXPECT_EQ(other.peer.take(4), (Tags{"version", "get_addr", "get_peer_list", "get_mempool"}));
  other.greet();

  std::atomic<bool> done{false};
  std::thread status_line([&] {
    while (!done.load()) {
      (void)rig.shared->status();
      std::this_thread::sleep_for(5ms);
    }
  });

  rig.peer.send(addr);
  // A loaded machine may delay a round now and then; a lock held through the
  // book's write delays them all, by more each round.
  int slow_rounds = 0;
  for (std::uint64_t round = 1; round <= 8; ++round) {
    const auto sent = std::chrono::steady_clock::now();
    other.peer.send(wire::GetAddr{});
    other.peer.send(wire::GetMempool{});
    other.peer.send(wire::Ping{round});
    EXPECT_FALSE(other.peer.expect<wire::Addr>().addrs.empty());
    (void)other.peer.expect<wire::Mempool>();
    EXPECT_EQ(other.peer.expect<wire::Pong>().nonce, round);
    const auto waited = std::chrono::steady_clock::now() - sent;
    if (waited >= 100ms) ++slow_rounds;
    EXPECT_LT(waited, 1s) << "round " << round << ": "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    std::this_thread::sleep_for(20ms);
  }
  done.store(true);
  status_line.join();
  EXPECT_LE(slow_rounds, 2) << "rounds answered in 100 ms or more";

  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(load_peer_book(rig.config).value().size(), kMaxKnownPeers);
  EXPECT_TRUE(other.end().ok());
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, ALineThatIsNoMessageEndsTheSessionQuietly) {
  SessionRig rig;
  rig.start_and_open();
  rig.peer.send_raw("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(rig.peer.wait_closed());
  Status ended = rig.finish();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "expected value at line 1 column 1");
  EXPECT_TRUE(is_benign_disconnect(ended.error()));
}

TEST(PeerSessionTest, ChainPagesFromAPeerAheadAreFollowedToItsTip) {
  SessionRig rig;
  rig.start_and_open();
  const ChainState peer = longer_chain(rig, 19);  // heights up to 24
  rig.peer.send(test::peer_version(rig.config, 24, test::tip_text(peer)));
  EXPECT_EQ(rig.peer.take(2), (Tags{"get_chain", "inv"}));

  // Each page that repeats or extends the own chain leads to the next page.
  std::vector<std::uint32_t> asked;
  for (std::uint32_t from : {0u, 10u, 20u}) {
    rig.peer.send(page(peer, from, 10));
    if (from < 20) asked.push_back(rig.peer.expect<wire::GetChain>().from_height);
  }
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(rig.chain_copy().blocks, peer.blocks);
  EXPECT_EQ(load_chain_state(rig.config).value().blocks, peer.blocks);

  // A full page that repeats the own chain asks for the page after it.
  rig.peer.send(page(peer, 0, 10));
  EXPECT_EQ(rig.peer.expect<wire::GetChain>().from_height, 10u);

  // A page right above the tip that does not link: the fork lies below,
  // and the peer's headers are walked down from the own tip to find it.
  ChainState fork = rig.chain_copy();
  fork.blocks.resize(20);
  fork = build_candidate_chain(fork.blocks, rig.config).value();
  test::mine_blocks(fork, rig.config, test::make_key(5), 8);
  rig.peer.send(page(fork, 25, 3));
  EXPECT_EQ(rig.peer.expect<wire::GetHeaders>().from_height, 15u);

  // A page five above the tip: the blocks between are asked for.
  ChainState far = longer_chain(rig, 15);
  rig.peer.send(page(far, 29, 10));
  EXPECT_EQ(rig.peer.expect<wire::GetChain>().from_height, 25u);
  EXPECT_EQ(rig.peer.drain(), Tags{});

  // An empty page changes nothing and is not answered.
  rig.peer.send(wire::Chain{30, {}});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(rig.chain_copy().blocks, peer.blocks);
  EXPECT_TRUE(rig.end().ok());
}

// Full pages kept back while the peer's next one comes (the chain is far from
// doubling) are saved however the run ends: the empty answer past the peer's
// last block, which may lie below the tip it told, or the peer's leaving.
TEST(PeerSessionTest, PagesKeptBackAreSavedWhenThePeersRunEnds) {
  enum class End : std::uint8_t { EmptyAnswer, PeerLeaves };
  struct Case {
    const char* name;
    std::uint32_t told_height;
    End end;
  };
  const Case kCases[] = {
      {"the tip told is reached", 9, End::EmptyAnswer},
      {"the tip told is never reached", 40, End::EmptyAnswer},
      {"the peer leaves", 40, End::PeerLeaves},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.config.p2p.max_blocks_per_message = 2;
    ASSERT_TRUE(save_chain_state(rig.config, rig.chain_copy()).ok());
    rig.start_and_open();
    const ChainState peer = longer_chain(rig, 4);  // heights up to 9
    rig.peer.send(test::peer_version(rig.config, c.told_height, test::tip_text(peer)));
    rig.peer.send(page(peer, 6, 2));
    rig.peer.send(page(peer, 8, 2));
    EXPECT_EQ(rig.peer.drain(), (Tags{"get_chain", "inv", "get_chain", "get_chain"}));
    ASSERT_EQ(rig.chain_copy().blocks, peer.blocks);
    EXPECT_EQ(load_chain_state(rig.config).value().blocks.size(), 6u);
    if (c.end == End::EmptyAnswer) {
      rig.peer.send(wire::Chain{10, {}});
      EXPECT_EQ(rig.peer.drain(), Tags{});
    } else {
      EXPECT_TRUE(rig.end().ok());
    }
    EXPECT_EQ(test::tip_text(load_chain_state(rig.config).value()), test::tip_text(peer));
  }
}

TEST(PeerSessionTest, AForkPushedByARelayIsAdoptedWhenThePeerLeaves) {
  SessionRig rig;
  rig.start_and_open();
  // Twenty blocks, two full pages, that leave the own chain after height 3:
  // no short page ends them, the peer's leaving does.
  ChainState fork = rig.chain_copy();
  fork = build_candidate_chain({fork.blocks.begin(), fork.blocks.begin() + 4}, rig.config).value();
  test::mine_blocks(fork, rig.config, test::make_key(6), 16);
  rig.peer.send(test::peer_version(rig.config, 19, test::tip_text(fork)));
  rig.peer.send(page(fork, 0, 10));
  rig.peer.send(page(fork, 10, 10));
  EXPECT_EQ(rig.peer.drain(), (Tags{"get_chain", "inv", "get_chain", "get_chain"}));
  EXPECT_EQ(rig.chain_copy().blocks.size(), 6u);
  EXPECT_TRUE(rig.end().ok());
  EXPECT_EQ(rig.chain_copy().blocks, fork.blocks);
  EXPECT_EQ(load_chain_state(rig.config).value().blocks, fork.blocks);
}

TEST(PeerSessionTest, BlocksAndTransactions) {
  SessionRig rig;
  rig.start_and_open();
  ChainState ahead = longer_chain(rig, 2);

  // A block on the tip is connected and saved; one that is not starts the
  // walk down the peer's headers from the own tip.
  rig.peer.send(wire::Block{ahead.blocks[7]});
  EXPECT_EQ(rig.peer.expect<wire::GetHeaders>().from_height, 0u);
  rig.peer.send(wire::Block{ahead.blocks[6]});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(rig.chain_copy().blocks.size(), 7u);
  EXPECT_EQ(load_chain_state(rig.config).value().blocks.size(), 7u);

  // An admitted transaction is saved; a refused one gets no reject.
  const Transaction tx = spend_block_one(rig.chain_copy());
  rig.peer.send(wire::Tx{tx});
  rig.peer.send(wire::Tx{tx});
  rig.peer.send(wire::Mempool{{tx}});
  rig.peer.send(wire::GetMempool{});
  EXPECT_EQ(rig.peer.expect<wire::Mempool>().txs, std::vector<Transaction>{tx});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(load_chain_state(rig.config).value().mempool, std::vector<Transaction>{tx});
  EXPECT_TRUE(rig.end().ok());
}

// The node's own failures while it handles a message (a save it cannot make,
// a file it cannot read) cost the peer nothing: no reject, no score, a line
// on standard error. A rule the peer's data broke is scored as ever.
TEST(PeerSessionTest, TheNodesOwnFailuresAreNotHeldAgainstThePeer) {
  SessionRig rig;
  // One scored failure ends the session.
  rig.config.p2p.max_peer_errors = 1;
  // Directories where the temporary file of "chain.json" and the registry
  // itself would be: saves and registry reads fail, even for root.
  for (const char* name : {"chain.tmp", "peer-registry.json"}) fs::create_directory(rig.tmp.path() / name);
  rig.start_and_open();
  const ChainState ahead = longer_chain(rig, 2);
  const ChainState chain = rig.chain_copy();
  const Transaction& coinbase2 = chain.blocks.at(2).transactions.at(0);
  const Transaction second =
      test::signed_tx({test::output_of(coinbase2, 0)},
                      {TxOut{coinbase2.outputs[0].value - 10'000, test::make_key(2).script}}, test::make_key(1));
  const std::string dir = rig.tmp.path().string();
  const std::string failed = "could not write " + dir + "/chain.tmp: Is a directory (os error 21)";
  const std::string failed_read = "could not read " + dir + "/peer-registry.json: Is a directory (os error 21)";
  struct Case {
    WireMessage message;
    std::string line;
  };
  const Case cases[] = {
      {wire::Block{ahead.blocks[6]}, "p2p inbound 127.0.0.1:40001 could not handle block: " + failed + "\n"},
      {wire::Tx{spend_block_one(chain)}, "p2p inbound 127.0.0.1:40001 could not handle tx: " + failed + "\n"},
      {wire::Mempool{{second}}, "p2p inbound 127.0.0.1:40001 could not handle mempool: " + failed + "\n"},
      {test::peer_version(rig.config, 7, test::tip_text(ahead)),
       "p2p inbound 127.0.0.1:40001 could not handle version: " + failed_read + "\n"},
      {wire::GetPeerList{}, "p2p inbound 127.0.0.1:40001 could not handle get_peer_list: " + failed_read + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wire_message_tag(c.message));
    testing::internal::CaptureStderr();
    rig.peer.send(c.message);
    EXPECT_EQ(rig.peer.drain(), Tags{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  // What was taken in stays in memory for the next save.
  EXPECT_EQ(rig.chain_copy().blocks.size(), 7u);
  EXPECT_EQ(rig.chain_copy().mempool.size(), 2u);

  // A block that breaks a rule is still the peer's fault.
  Block forged = ahead.blocks[7];
  forged.transactions[0].outputs[0].value += 1;
  rig.peer.send(wire::Block{forged});
  EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "merkle mismatch");
  EXPECT_TRUE(rig.peer.wait_closed());
  EXPECT_EQ(rig.finish().error().message(), kScoreExceeded);
}

TEST(PeerSessionTest, ASaveTakesInWhatAnotherProcessSavedMeanwhile) {
  SessionRig rig;
  ASSERT_TRUE(save_chain_state(rig.config, rig.chain_copy()).ok());
  rig.start_and_open();
  const ChainState ahead = longer_chain(rig, 1);
  const Transaction payment = spend_block_one(rig.chain_copy());
  {
    // Another writer holds "chain.json" while the peer's block arrives: the
    // session's save waits for it, and the payment it saves must stay.
    const StorageHold hold = StorageHold::acquire(rig.config.node.data_dir).value();
    rig.peer.send(wire::Block{ahead.blocks[6]});
    ChainState file = load_chain_state(hold, rig.config).value();
    ASSERT_TRUE(accept_to_mempool(file, payment, rig.config).ok());
    ASSERT_TRUE(save_chain_state(hold, rig.config, file).ok());
  }
  EXPECT_EQ(rig.peer.drain(), Tags{});
  const ChainState saved = load_chain_state(rig.config).value();
  EXPECT_EQ(saved.blocks, ahead.blocks);
  EXPECT_EQ(saved.mempool, std::vector<Transaction>{payment});
  EXPECT_EQ(rig.chain_copy().mempool, std::vector<Transaction>{payment});
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, OnlyTheFirstMaxTransactionsOfAMempoolAreExamined) {
  SessionRig rig;
  rig.config.mempool.max_transactions = 1;
  rig.start_and_open();
  const ChainState chain = rig.chain_copy();
  const Transaction first = spend_block_one(chain);
  const Transaction& coinbase2 = chain.blocks.at(2).transactions.at(0);
  const Transaction second =
      test::signed_tx({test::output_of(coinbase2, 0)},
                      {TxOut{coinbase2.outputs[0].value - 10'000, test::make_key(2).script}}, test::make_key(1));
  rig.peer.send(wire::Mempool{{first, second}});
  rig.peer.send(wire::GetMempool{});
  EXPECT_EQ(rig.peer.expect<wire::Mempool>().txs, std::vector<Transaction>{first});
  EXPECT_TRUE(rig.end().ok());
}

// The reader keeps one transaction past what a block may hold and one block
// past what a page may hold; longer ones are refused just the same.
TEST(PeerSessionTest, BlocksAndPagesTooLongAreRefused) {
  SessionRig rig;
  rig.config.consensus.max_block_transactions = 2;
  rig.config.p2p.max_peer_errors = 4;
  rig.start_and_open();
  dax::Block long_block = longer_chain(rig, 1).blocks[6];
  long_block.transactions.resize(6, long_block.transactions[0]);
  rig.peer.send(wire::Block{long_block});
  EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "too many block transactions");
  rig.peer.send(wire::Chain{6, {long_block}});
  EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "too many block transactions");
  rig.peer.send(page(longer_chain(rig, 20), 0, 26));
  EXPECT_EQ(rig.peer.expect<wire::Reject>().reason, "too many blocks in chain message");
  EXPECT_EQ(rig.chain_copy().blocks.size(), 6u);
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, OneSessionPerAddress) {
  SessionRig rig;
  rig.start_and_open();
  auto pair = test::connected_pair();
  test::FakePeer second(std::move(pair.client));
  EXPECT_TRUE(
      serve_peer_connection(std::move(pair.server), " tcp://127.0.0.1:40001", false, rig.config, *rig.shared).ok());
  EXPECT_TRUE(second.wait_closed());
  EXPECT_EQ(second.tags(), Tags{});
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, ASilentPeerHearsFromTheSessionAgain) {
  SessionRig rig;
  rig.shared->timings.io_limit = 50ms;
  rig.shared->timings.refresh_after = 150ms;
  rig.start_and_open();
  for (int round = 0; round < 2; ++round) {
    Tags got;
    for (int i = 0; i < 4; ++i) {
      auto m = rig.peer.next(1000ms);
      ASSERT_TRUE(m.has_value());
      got.emplace_back(wire_message_tag(*m));
    }
    EXPECT_EQ(got, (Tags{"version", "inv", "get_peer_list", "get_mempool"}));
  }
  EXPECT_TRUE(rig.end().ok());
}

TEST(PeerSessionTest, ALineCutByAReadTimeOutIsKept) {
  SessionRig rig;
  rig.shared->timings.io_limit = 50ms;
  rig.start_and_open();
  rig.peer.send_raw(R"({"type":"pi)");
  std::this_thread::sleep_for(200ms);
  rig.peer.send_raw("ng\",\"nonce\":5}\n");
  EXPECT_EQ(rig.peer.expect<wire::Pong>().nonce, 5u);
  EXPECT_TRUE(rig.end().ok());
}

// Lines are the protocol's only framing: once a write has timed out half way
// the session writes nothing more and ends, so a peer that only reads slowly
// never gets the rest of another message glued to the cut line, and it is not
// scored for the node's failed send.
TEST(PeerSessionTest, AWriteCutByATimeOutEndsTheSessionWithNothingAfterIt) {
  SessionRig rig;
  rig.shared->timings.io_limit = 100ms;
  // Far from the limit: a send failure scored against the peer would draw
  // rejects and keep the session going.
  rig.config.p2p.max_peer_errors = 10;
  test::SocketPair pair = test::connected_pair();
  // Small buffers: a few pages fill them and the next write times out.
  for (auto [socket, option] : {std::pair{&pair.server, SO_SNDBUF}, std::pair{&pair.client, SO_RCVBUF}}) {
    const int bytes = 4096;
    ASSERT_EQ(::setsockopt(socket->fd(), SOL_SOCKET, option, &bytes, sizeof bytes), 0);
  }
  rig.start_on(std::move(pair));
  EXPECT_EQ(rig.peer.take(4), (Tags{"version", "get_addr", "get_peer_list", "get_mempool"}));
  for (int i = 0; i < 40; ++i) rig.peer.send(wire::GetChain{0});
  // Long enough for a page to time out, short of what a session that kept
  // on writing would take to reach the score limit.
  std::this_thread::sleep_for(4 * rig.shared->timings.io_limit);

  Tags got;
  while (auto m = rig.peer.next(2000ms)) got.emplace_back(wire_message_tag(*m));
  // Whole pages, then the cut line and the end of the connection.
  ASSERT_TRUE(rig.peer.closed());
  EXPECT_TRUE(rig.peer.close_kind() == ErrorKind::EndOfStream || rig.peer.close_kind() == ErrorKind::ConnectionLost)
      << rig.peer.close_error();
  EXPECT_LT(got.size(), 40u);
  EXPECT_EQ(got, Tags(got.size(), "chain"));
  const Status ended = rig.finish();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(is_time_out(ended.error())) << ended.error().chain();
}

TEST(PeerSessionTest, PeerTextIsPrintedEscaped) {
  SessionRig rig;
  // The megabyte reason below can take a loaded machine longer than the rig's
  // usual limit to read, which would end the session instead.
  rig.shared->timings.io_limit = std::chrono::seconds(3);
  rig.start_and_open();
  testing::internal::CaptureStderr();
  rig.peer.send(wire::Reject{"bad\x1b[31m\nthing"});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "peer 127.0.0.1:40001 reject: bad\\u{1b}[31m\\nthing\n");

  // A reason of a megabyte is cut like every other peer text.
  testing::internal::CaptureStderr();
  rig.peer.send(wire::Reject{std::string(1 << 20, '\n')});
  EXPECT_EQ(rig.peer.drain(), Tags{});
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string head = "peer 127.0.0.1:40001 reject: ";
  EXPECT_EQ(printed.rfind(head, 0), 0u);
  EXPECT_LE(printed.size(), head.size() + kMaxPrintedPeerText + 1);
  EXPECT_EQ(printed.substr(printed.size() - 6), "\\n...\n");
  EXPECT_TRUE(rig.end().ok());

  const Error ended = Error("unknown variant `\x07x`").context("read failed");
  EXPECT_EQ(session_end_line("outbound", "h:1", ended),
            "p2p outbound h:1 ended: read failed: unknown variant `\\u{7}x`");
}

TEST(PeerSessionTest, RegtestBootnodesWinTies) {
  NodeConfig config = test::regtest_config();
  config.p2p.bootnodes = {" tcp://127.0.0.1:5000 ", "127.0.0.1:5001"};
  EXPECT_TRUE(is_regtest_bootnode(config, "127.0.0.1:5000"));
  EXPECT_TRUE(is_regtest_bootnode(config, "tcp://127.0.0.1:5001"));
  EXPECT_FALSE(is_regtest_bootnode(config, "127.0.0.1:5002"));
  config.network.name = "testnet";
  EXPECT_FALSE(is_regtest_bootnode(config, "127.0.0.1:5000"));
}

TEST(PeerSessionTest, OutboundSessionsAreBounded) {
  test::TempDir tmp;
  NodeConfig config = test::regtest_config();
  config.node.data_dir = tmp.path().string();
  auto shared = std::make_shared<NodeShared>();
  shared->chain.replace(new_chain_state(config).value());
  shared->outbound_sessions = kMaxOutboundSessions;
  auto pair = test::connected_pair();
  test::FakePeer peer(std::move(pair.client));
  EXPECT_FALSE(start_outbound_peer(std::move(pair.server), "127.0.0.1:40002", config, shared));
  EXPECT_TRUE(peer.wait_closed());
  EXPECT_EQ(shared->outbound_sessions.load(), kMaxOutboundSessions);

  // Below the bound the session runs on its own thread until stopped.
  shared->outbound_sessions = 0;
  auto pair2 = test::connected_pair();
  test::FakePeer peer2(std::move(pair2.client));
  ASSERT_TRUE(start_outbound_peer(std::move(pair2.server), "127.0.0.1:40003", config, shared));
  EXPECT_EQ(peer2.expect<wire::Version>().height, 0u);
  shared->request_stop();
  EXPECT_TRUE(shared->wait_for_threads(5s));
  EXPECT_EQ(shared->outbound_sessions.load(), 0u);
  EXPECT_TRUE(peer2.wait_closed());
}

}  // namespace
}  // namespace dax::p2p
