// One-shot synchronisation against scripted peers and a library node, all on
// 127.0.0.1.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/mempool.hpp"
#include "p2p/exchange/sync.hpp"
#include "p2p/node/listener.hpp"
#include "p2p/peers/peer_book.hpp"
#include "p2p/peers/peer_registry.hpp"
#include "p2p/wire/version_messages.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/library_node.hpp"
#include "support/session_rig.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<WireMessage>;

using test::ScriptedPeer;

// The four messages every exchange opens with: the chain is asked for only
// once the peer has told its tip.
const std::vector<std::string> kOpening = {"version", "get_addr", "get_peer_list", "get_mempool"};

// What the other side sends in answer to everything before a ping, without
// the pings with which it asks for answers of its own.
Messages replies(test::FakePeer& peer) {
  static std::atomic<std::uint64_t> nonces{1};
  const std::uint64_t nonce = nonces++;
  peer.send(wire::Ping{nonce});
  Messages out;
  while (auto m = peer.next()) {
    if (const auto* pong = std::get_if<wire::Pong>(&*m); pong && pong->nonce == nonce) return out;
    if (!std::holds_alternative<wire::Ping>(*m)) out.push_back(std::move(*m));
  }
  ADD_FAILURE() << "no pong";
  return out;
}

using test::page;

// A peer holding `chain`: announces it, then answers get_headers and get_chain
// (the latter only below `serve_below`) until the other side leaves; gives the
// heights asked for.
std::vector<std::uint32_t> serve_chain(test::FakePeer& peer, const NodeConfig& config, const ChainState& chain,
                                       std::uint32_t serve_below = std::numeric_limits<std::uint32_t>::max()) {
  peer.send(test::peer_version(config, tip_height(chain), test::tip_text(chain)));
  std::vector<std::uint32_t> asked;
  while (auto m = peer.next(2000ms)) {
    if (const auto* get = std::get_if<wire::GetHeaders>(&*m))
      peer.send(build_headers_message(config.p2p.max_blocks_per_message, chain.blocks, get->from_height));
    if (const auto* get = std::get_if<wire::GetChain>(&*m)) {
      asked.push_back(get->from_height);
      if (get->from_height < serve_below) peer.send(page(chain, get->from_height, config.p2p.max_blocks_per_message));
    }
  }
  return asked;
}

// A page request answered with the page of `chain` after `delay`, a ping
// with its pong; false for any other message.
bool answer_page_or_ping(test::FakePeer& p, const WireMessage& m, const ChainState& chain, const NodeConfig& config,
                         std::chrono::milliseconds delay = 0ms) {
  if (const auto* get = std::get_if<wire::GetChain>(&m)) {
    std::this_thread::sleep_for(delay);
    p.send(page(chain, get->from_height, config.p2p.max_blocks_per_message));
    return true;
  }
  if (const auto* ping = std::get_if<wire::Ping>(&m)) {
    p.send(wire::Pong{ping->nonce});
    return true;
  }
  return false;
}

Transaction spend_coinbase(const ChainState& chain, std::size_t height, std::uint64_t fee) {
  const Transaction& coinbase = chain.blocks.at(height).transactions.at(0);
  return test::signed_tx({test::output_of(coinbase, 0)},
                         {TxOut{coinbase.outputs[0].value - fee, test::make_key(2).script}}, test::make_key(1));
}

struct SyncRig {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    c.p2p.enabled = true;
    c.p2p.max_blocks_per_message = 10;
    c.p2p.max_outbound_peers = 4;
    c.p2p.bootnodes.clear();
    return c;
  }();
  std::vector<std::chrono::milliseconds> pauses;
  SyncTimings timings = [this] {
    SyncTimings t;
    t.connect_limit = 1000ms;
    t.io_limit = 500ms;
    t.window = 5s;
    t.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return t;
  }();

  // Saves and returns a chain of genesis and `blocks` more.
  ChainState own_chain(int blocks) {
    ChainState state = new_chain_state(config).value();
    test::mine_blocks(state, config, test::make_key(1), blocks);
    EXPECT_TRUE(save_chain_state(config, state).ok());
    return state;
  }

  ChainState stored() const { return load_chain_state(config).value(); }

  Result<SyncReport> round() { return sync_round(config, timings); }
  Result<SyncReport> passes(unsigned n) { return sync_with_peers(config, n, 350, timings); }
};

// The counters of a report, in declaration order.
std::vector<std::uint64_t> counters(const SyncReport& r) {
  return {r.peers_contacted, r.peer_errors, r.best_peer_height, r.chains_adopted, r.blocks_connected, r.txs_accepted};
}

TEST(SyncTest, WithoutAPeerTwoQuietPassesAndOnePause) {
  struct Case {
    const char* name;
    bool enabled;
    unsigned passes;
  };
  const Case cases[] = {
      {"nothing listens", true, 4},
      {"one pass asked", true, 1},
      {"no pass asked is one", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    const ChainState own = rig.own_chain(3);
    rig.config.p2p.enabled = c.enabled;
    rig.config.p2p.bootnodes = {"127.0.0.1:1"};
    const SyncReport report = rig.passes(c.passes).value();
    EXPECT_EQ(counters(report), std::vector<std::uint64_t>(6, 0));
    EXPECT_EQ(report.height, 3u);
    EXPECT_EQ(report.tip_hash, test::tip_text(own));
    EXPECT_EQ(rig.pauses, std::vector<std::chrono::milliseconds>{350ms});
  }
}

TEST(SyncTest, WithTheNetworkOffNothingIsWaitedFor) {
  for (unsigned passes : {0u, 1u, 4u}) {
    SCOPED_TRACE(passes);
    SyncRig rig;
    const ChainState own = rig.own_chain(3);
    rig.config.p2p.enabled = false;
    rig.config.p2p.bootnodes = {"127.0.0.1:1"};
    const SyncReport report = rig.passes(passes).value();
    EXPECT_EQ(counters(report), std::vector<std::uint64_t>(6, 0));
    EXPECT_EQ(report.height, 3u);
    EXPECT_EQ(report.tip_hash, test::tip_text(own));
    EXPECT_TRUE(rig.pauses.empty());
  }
}

TEST(SyncTest, OnePassTakesAChainWhosePagesKeepComingPastItsWindow) {
  SyncRig rig;
  rig.timings.window = 1s;
  rig.timings.io_limit = 2s;
  const ChainState own = rig.own_chain(0);
  ChainState longer = own;
  test::mine_blocks(longer, rig.config, test::make_key(3), 250);
  // A page every 100 ms: the 25 pages take far longer than the window.
  ScriptedPeer peer([&](test::FakePeer& p) {
    p.send(test::peer_version(rig.config, tip_height(longer), test::tip_text(longer)));
    while (auto m = p.next(3000ms)) (void)answer_page_or_ping(p, *m, longer, rig.config, 100ms);
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const SyncReport report = rig.round().value();
  peer.stop();
  EXPECT_EQ(report.blocks_connected, 250u);
  EXPECT_EQ(report.height, 250u);
  EXPECT_EQ(rig.stored().blocks, longer.blocks);
}

// The window is the time waited for the peer: a wait here (for the storage
// lock another writer holds, or a long save) that outlasts it does not end
// the exchange before the chain has come.
TEST(SyncTest, TimeTakenHereToHandleAMessageIsNotCountedAgainstTheWindow) {
  SyncRig rig;
  rig.timings.window = 300ms;
  rig.timings.io_limit = 3s;
  const ChainState own = rig.own_chain(0);
  ChainState longer = own;
  test::mine_blocks(longer, rig.config, test::make_key(3), 30);
  ScriptedPeer peer([&](test::FakePeer& p) {
    bool held = false;
    while (auto m = p.next(3000ms)) {
      if (std::holds_alternative<wire::Version>(*m) && !held) {
        // The version is handled while another writer holds the lock.
        held = true;
        auto hold = StorageHold::acquire(rig.config.node.data_dir);
        ASSERT_TRUE(hold.ok());
        p.send(test::peer_version(rig.config, tip_height(longer), test::tip_text(longer)));
        std::this_thread::sleep_for(1000ms);
      } else {
        (void)answer_page_or_ping(p, *m, longer, rig.config);
      }
    }
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const SyncReport report = rig.round().value();
  peer.stop();
  EXPECT_EQ(report.blocks_connected, 30u);
  EXPECT_EQ(rig.stored().blocks, longer.blocks);
}

TEST(SyncTest, ALongerChainArrivesInPagesAndThenThePassesGoQuiet) {
  SyncRig rig;
  const ChainState own = rig.own_chain(0);
  ChainState longer = own;
  test::mine_blocks(longer, rig.config, test::make_key(3), 25);
  std::mutex lock;
  std::vector<std::vector<std::uint32_t>> asked;
  ScriptedPeer peer([&](test::FakePeer& p) {
    auto heights = serve_chain(p, rig.config, longer);
    std::lock_guard<std::mutex> guard(lock);
    asked.push_back(std::move(heights));
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const SyncReport report = rig.passes(4).value();
  peer.stop();
  // The first pass connects every block; the next two are quiet and end it.
  EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{3, 0, 25, 0, 25, 0}));
  EXPECT_EQ(report.height, 25u);
  EXPECT_EQ(report.tip_hash, test::tip_text(longer));
  EXPECT_EQ(rig.stored().blocks, longer.blocks);
  EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{350ms, 350ms}));
  // The pages above the own tip, each once; the quiet passes ask for none.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (std::vector<std::uint32_t>{1, 11, 21}));
  EXPECT_EQ(asked[1], (std::vector<std::uint32_t>{}));
  EXPECT_EQ(asked[2], (std::vector<std::uint32_t>{}));
}

TEST(SyncTest, PagesAndBlocksThatDoNotFitAskForTheRightPage) {
  SyncRig rig;
  const ChainState base = rig.own_chain(9);
  ChainState own = base;
  test::mine_blocks(own, rig.config, test::make_key(1), 1);
  ASSERT_TRUE(save_chain_state(rig.config, own).ok());
  ChainState longer = own;
  test::mine_blocks(longer, rig.config, test::make_key(3), 6);
  // Leaves the own chain below its tip: block 11 does not link to block 10.
  ChainState fork = base;
  test::mine_blocks(fork, rig.config, test::make_key(4), 2);

  struct Step {
    const char* name;
    WireMessage sent;
    Messages answer;
  };
  const std::vector<Step> steps = {
      // A page of blocks the node has already is not asked for again.
      {"prefix below the tip", page(own, 3, 3), {}},
      {"a gap above the tip", page(longer, 15, 2), {wire::GetChain{11}}},
      // The fork point is looked for in the peer's headers from the own tip
      // down, never with pages from genesis.
      {"a next page that does not link", page(fork, 11, 1), {wire::GetHeaders{1}}},
      {"the headers down to the fork point", build_headers_message(10, fork.blocks, 1), {wire::GetChain{10}}},
      {"a block above the tip", wire::Block{longer.blocks[12]}, {wire::GetHeaders{1}}},
      {"the next block", wire::Block{longer.blocks[11]}, {}},
  };
  std::vector<Messages> got;
  std::vector<std::string> tips;
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    for (const Step& step : steps) {
      p.send(step.sent);
      got.push_back(replies(p));
      tips.push_back(test::tip_text(load_chain_state(rig.config).value()));
    }
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const SyncReport report = rig.round().value();
  peer.stop();
  ASSERT_EQ(got.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(got[i], steps[i].answer);
    EXPECT_EQ(tips[i], test::tip_text(i + 1 < steps.size() ? own : rig.stored()));
  }
  EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(rig.stored().blocks, std::vector<Block>(longer.blocks.begin(), longer.blocks.begin() + 12));
}

TEST(SyncTest, AForkWithMoreWorkIsAdopted) {
  struct Case {
    const char* name;
    int fork_blocks;            // above the six shared blocks
    std::uint32_t serve_below;  // pages from here on go unanswered
  };
  const Case cases[] = {
      {"ends with a short page", 8, std::numeric_limits<std::uint32_t>::max()},
      // From the fork point 6 up the branch fills one page exactly.
      {"full pages, then the peer goes quiet", 10, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    const ChainState base = rig.own_chain(5);
    ChainState own = base;
    test::mine_blocks(own, rig.config, test::make_key(5), 3);
    ASSERT_TRUE(save_chain_state(rig.config, own).ok());
    ChainState fork = base;
    test::mine_blocks(fork, rig.config, test::make_key(6), c.fork_blocks);
    ScriptedPeer peer([&](test::FakePeer& p) { (void)serve_chain(p, rig.config, fork, c.serve_below); });
    rig.config.p2p.bootnodes = {peer.addr()};

    const SyncReport report = rig.round().value();
    EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{1, 0, tip_height(fork), 1, 0, 0}));
    EXPECT_EQ(report.tip_hash, test::tip_text(fork));
    EXPECT_EQ(rig.stored().blocks, fork.blocks);
  }
}

TEST(SyncTest, WhatTheFirstPeerDoesDecidesWhetherTheNextIsTried) {
  struct Case {
    const char* name;
    std::function<void(test::FakePeer&, const NodeConfig&, const ChainState&)> first;
    const char* error;  // nullptr: the synchronisation goes on
    std::size_t second_peer_connections;
    std::uint64_t peer_errors;
    // None: whether the opening went out before the reset is up to timing.
    std::optional<std::uint64_t> peers_contacted = 2;
    // A loaded machine can take longer than the rig's limit to move a line of
    // megabytes, which would end the exchange quietly instead.
    std::chrono::milliseconds io_limit = 500ms;
  };
  auto version_with = [](void (*spoil)(wire::Version&)) {
    return [spoil](test::FakePeer& p, const NodeConfig& config, const ChainState& own) {
      wire::Version v = test::peer_version(config, tip_height(own), test::tip_text(own));
      spoil(v);
      p.send(v);
      (void)p.wait_closed();
    };
  };
  const Case cases[] = {
      {"leaves after the opening",
       [](test::FakePeer& p, const NodeConfig&, const ChainState&) { EXPECT_EQ(p.take(4), kOpening); }, nullptr, 1, 1},
      // A full node drops a connection it has no slot for.
      {"resets the connection at once", [](test::FakePeer& p, const NodeConfig&, const ChainState&) { p.reset(); },
       nullptr, 1, 1, std::nullopt},
      {"resets the connection under a reply",
       [](test::FakePeer& p, const NodeConfig& config, const ChainState& own) {
         EXPECT_EQ(p.take(4), kOpening);
         p.send(test::peer_version(config, tip_height(own) + 5, test::tip_text(own)));
         p.reset();
       },
       nullptr, 1, 1},
      {"another network", version_with([](wire::Version& v) { v.network = "othernet"; }), "network mismatch", 0, 0},
      {"another magic", version_with([](wire::Version& v) { v.magic = "0x1"; }), "magic mismatch", 0, 0},
      {"another protocol", version_with([](wire::Version& v) { v.protocol = 3; }), "unsupported protocol 3", 0, 0},
      {"an oversized user agent", version_with([](wire::Version& v) { v.user_agent = std::string(4'000'000, 'u'); }),
       "oversized user_agent in version", 0, 0, 2, 3s},
      {"a page that is too large",
       [](test::FakePeer& p, const NodeConfig& config, const ChainState& own) {
         ChainState longer = own;
         test::mine_blocks(longer, config, test::make_key(3), 11);
         p.send(page(longer, 0, 11));
         (void)p.wait_closed();
       },
       "too many blocks in chain message", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.timings.io_limit = c.io_limit;
    const ChainState own = rig.own_chain(2);
    // Both listeners play the same script: whichever is dialled first (the
    // candidates go in address order) plays the case, the other stays quiet.
    std::atomic<int> dialled{0};
    auto script = [&](test::FakePeer& p) {
      if (dialled++ == 0) {
        c.first(p, rig.config, own);
      } else {
        (void)p.wait_closed();
      }
    };
    ScriptedPeer a(script);
    ScriptedPeer b(script);
    rig.config.p2p.bootnodes = {a.addr(), b.addr()};

    auto result = rig.round();
    a.stop();
    b.stop();
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().chain();
      if (c.peers_contacted) {
        EXPECT_EQ(result.value().peers_contacted, *c.peers_contacted);
      }
      EXPECT_EQ(result.value().peer_errors, c.peer_errors);
    }
    EXPECT_EQ(a.connections() + b.connections(), 1 + c.second_peer_connections);
  }
}

TEST(SyncTest, APeerThatNeverFallsSilentIsLeftWhenTheWindowCloses) {
  SyncRig rig;
  (void)rig.own_chain(0);
  rig.timings.io_limit = 2s;
  rig.timings.window = 300ms;
  bool left = false;
  // A ping whenever the other side has answered everything, for up to about
  // five seconds.
  ScriptedPeer peer([&](test::FakePeer& p) {
    for (int i = 0; i < 150 && !p.closed(); ++i) {
      p.send(wire::Ping{static_cast<std::uint64_t>(i)});
      (void)p.tags(30ms);
    }
    left = p.closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  auto result = rig.round();
  peer.stop();
  ASSERT_TRUE(result.ok()) << result.error().chain();
  const SyncReport report = result.value();
  EXPECT_TRUE(left);
  EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 0}));
}

TEST(SyncTest, TheExchangeEndsOnThePongOfItsPingOnceEverythingIsAnswered) {
  // After the opening and its one ping the peer plays a script; an inv of a
  // block of the own chain below its tip marks how far the exchange read
  // (best_peer_height), since it asks for nothing. The read limit ends the
  // exchanges that do not end on their pong.
  using Script = std::function<void(test::FakePeer&, std::uint64_t nonce)>;
  const Messages answers = {wire::Addr{}, wire::PeerList{}, wire::Mempool{}};
  SyncRig rig_of_chain;
  const ChainState own = rig_of_chain.own_chain(3);
  auto marker = [&](std::uint32_t height) {
    return wire::Inv{height, block_hash_hex(block_header_hash(own.blocks[height].header)), "0"};
  };
  auto send_all = [](test::FakePeer& p, const Messages& messages) {
    for (const WireMessage& m : messages) p.send(m);
  };
  struct Case {
    const char* name;
    Script script;
    std::uint32_t read_up_to;  // the highest inv the exchange took in
  };
  const Case cases[] = {
      {"answers, then its pong",
       [&](test::FakePeer& p, std::uint64_t nonce) {
         send_all(p, answers);
         p.send(wire::Pong{nonce});
         (void)p.try_send(marker(2));
       },
       0},
      {"its pong first, then its answers",
       [&](test::FakePeer& p, std::uint64_t nonce) {
         p.send(wire::Pong{nonce});
         p.send(marker(1));
         send_all(p, answers);
         (void)p.try_send(marker(2));
       },
       1},
      {"answers and pongs with other nonces",
       [&](test::FakePeer& p, std::uint64_t nonce) {
         send_all(p, answers);
         p.send(wire::Pong{nonce + 1});
         p.send(wire::Pong{0});
         p.send(marker(2));
       },
       2},
      {"its pong twice, an answer missing",
       [&](test::FakePeer& p, std::uint64_t nonce) {
         send_all(p, Messages(answers.begin(), answers.end() - 1));
         p.send(wire::Pong{nonce});
         p.send(wire::Pong{nonce});
         p.send(marker(2));
       },
       2},
      {"answers, then silence", [&](test::FakePeer& p, std::uint64_t) { send_all(p, answers); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    ASSERT_TRUE(save_chain_state(rig.config, own).ok());
    std::vector<std::string> after;
    ScriptedPeer peer([&](test::FakePeer& p) {
      EXPECT_EQ(p.take(4), kOpening);
      const wire::Ping ping = p.expect<wire::Ping>();
      c.script(p, ping.nonce);
      // Nothing more: one ping for the one round of requests.
      after = p.tags(200ms);
      EXPECT_TRUE(p.wait_closed());
    });
    rig.config.p2p.bootnodes = {peer.addr()};

    const SyncReport report = rig.round().value();
    peer.stop();
    EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{1, 0, c.read_up_to, 0, 0, 0}));
    EXPECT_TRUE(after.empty()) << after.front();
  }
}

// Taking only the tip, an exchange ends at the version or inv that tells the
// own tip: the peer's other answers (here a transaction) are not waited for.
// A peer on another tip is heard out. A pass after a quiet one takes only
// the tip.
TEST(SyncTest, TakingOnlyTheTipAnExchangeEndsWhenThePeerTellsTheOwnTip) {
  SyncRig rig_of_chain;
  const ChainState own = rig_of_chain.own_chain(5);
  const Transaction tx = spend_coinbase(own, 1, 10'000);
  auto tip_at = [&](std::uint32_t height) {
    return std::pair{height, block_hash_hex(block_header_hash(own.blocks[height].header))};
  };
  struct Case {
    const char* name;
    bool tip_only;
    std::vector<std::pair<std::uint32_t, std::string>> told;  // a version, then invs
    std::uint64_t txs_accepted;
  };
  const Case cases[] = {
      {"the own tip in the version", true, {tip_at(5)}, 0},
      {"a lower block, then the own tip by inv", true, {tip_at(4), tip_at(5)}, 0},
      {"a lower block only", true, {tip_at(4)}, 1},
      {"the own tip, all answers taken", false, {tip_at(5)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    ASSERT_TRUE(save_chain_state(rig.config, own).ok());
    rig.timings.tip_only = c.tip_only;
    bool closed = false;
    ScriptedPeer peer([&](test::FakePeer& p) {
      EXPECT_EQ(p.take(4), kOpening);
      p.send(test::peer_version(rig.config, c.told[0].first, c.told[0].second));
      for (std::size_t i = 1; i < c.told.size(); ++i) p.send(wire::Inv{c.told[i].first, c.told[i].second, "0"});
      (void)p.try_send(wire::Tx{tx});
      closed = p.wait_closed();
    });
    rig.config.p2p.bootnodes = {peer.addr()};

    const SyncReport report = rig.round().value();
    peer.stop();
    EXPECT_TRUE(closed);
    EXPECT_EQ(report.peers_contacted, 1u);
    EXPECT_EQ(report.txs_accepted, c.txs_accepted);
    EXPECT_EQ(rig.stored().mempool.size(), c.txs_accepted);
  }

  // After a quiet pass the next one takes only the tip: of a peer that offers
  // a transaction after its version each time, only the first is taken.
  SyncRig rig;
  ASSERT_TRUE(save_chain_state(rig.config, own).ok());
  const Transaction offered[] = {tx, spend_coinbase(own, 2, 10'000)};
  int connection = 0;
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    p.send(test::peer_version(rig.config, 5, test::tip_text(own)));
    (void)p.try_send(wire::Tx{offered[std::min(connection++, 1)]});
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};
  const SyncReport report = rig.passes(4).value();
  peer.stop();
  EXPECT_EQ(report.peers_contacted, 2u);
  EXPECT_EQ(report.txs_accepted, 1u);
  EXPECT_EQ(rig.stored().mempool, std::vector<Transaction>{tx});
}

TEST(SyncTest, APageAskedForOrServedIsARoundOfItsOwn) {
  SyncRig rig;
  ChainState own = rig.own_chain(3);
  ChainState longer = own;
  test::mine_blocks(longer, rig.config, test::make_key(3), 12);
  std::vector<std::string> got;
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(5), (std::vector<std::string>{"version", "get_addr", "get_peer_list", "get_mempool", "ping"}));
    // A full page asks for the next one, and a page served may draw the
    // peer's request for the next; a mempool sent and a ping answered draw
    // nothing.
    p.send(page(longer, 0, 10));
    p.send(wire::GetChain{0});
    p.send(wire::GetMempool{});
    got = p.drain();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  ASSERT_TRUE(rig.round().ok());
  peer.stop();
  EXPECT_EQ(got, (std::vector<std::string>{"get_chain", "ping", "chain", "ping", "mempool"}));
}

TEST(SyncTest, APlainTextLineIsSkippedAndTransactionsAreAdmitted) {
  SyncRig rig;
  const ChainState own = rig.own_chain(5);
  const Transaction tx = spend_coinbase(own, 1, 10'000);
  const Transaction tx2 = spend_coinbase(own, 2, 10'000);
  const Transaction conflict = spend_coinbase(own, 1, 20'000);
  Messages got;
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    p.send_raw("GET / HTTP/1.1\r\n");
    p.send(wire::Tx{tx});
    p.send(wire::Tx{tx});  // already pooled: refused
    p.send(wire::Mempool{{tx2, conflict}});
    got = replies(p);
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const SyncReport report = rig.round().value();
  peer.stop();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{1, 1, 0, 0, 0, 2}));
  EXPECT_EQ(rig.stored().mempool, (std::vector<Transaction>{tx, tx2}));
}

TEST(SyncTest, RequestsAreAnsweredFromTheChainFile) {
  SyncRig rig;
  rig.config.p2p.max_blocks_per_message = 2;
  ChainState own = rig.own_chain(5);
  const Transaction tx = spend_coinbase(own, 1, 10'000);
  ASSERT_TRUE(accept_to_mempool(own, tx, rig.config).ok());
  ASSERT_TRUE(save_chain_state(rig.config, own).ok());
  Messages got;
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    p.send(wire::GetHeaders{2});
    p.send(wire::GetChain{3});
    p.send(wire::GetChain{6});
    p.send(wire::GetMempool{});
    p.send(wire::GetAddr{});
    p.send(wire::Reject{"no"});
    got = replies(p);
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  ASSERT_TRUE(rig.round().ok());
  peer.stop();
  const Messages want = {build_headers_message(2, own.blocks, 2), page(own, 3, 2), wire::Chain{6, {}},
                         wire::Mempool{{tx}}};
  EXPECT_EQ(got, want);
}

TEST(SyncTest, AddressesAndPeerListsAreKept) {
  SyncRig rig;
  const ChainState own = rig.own_chain(0);
  // Only the bootnode is dialled: the addresses learned below are never tried.
  rig.config.p2p.max_outbound_peers = 1;
  // Writing the 4 MB peer list can take the peer longer than the rig's read
  // limit on a loaded machine under a sanitizer; the exchange must wait for it.
  rig.timings.io_limit = 3s;
  wire::Addr addr;
  addr.addrs = {rig.config.p2p.bind, "bad host:1", " tcp://127.0.0.1:1 "};
  for (int port = 2; port <= 200; ++port) addr.addrs.push_back("127.0.0.1:" + std::to_string(port));
  const std::uint64_t now = unix_time_u64(system_clock());
  const P2PObservedPeer listed{"0a0b0c0d0e0f0a0b", "127.0.0.1:9", "127.0.0.1:7", 4, "", "/x/", "node", "", now};
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    p.send(test::peer_version(rig.config, 0, test::tip_text(own)));
    p.send(addr);
    P2PObservedPeer poisoned = listed;
    poisoned.node_id = std::string(64, '1');
    poisoned.user_agent = std::string(4'000'000, 'u');
    p.send(wire::PeerList{{listed, poisoned}});
    EXPECT_TRUE(replies(p).empty());
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  ASSERT_TRUE(rig.round().ok());
  peer.stop();
  // Of the first 128 entries the own address and the malformed one are left out.
  const PeerAddrSet book = load_peer_book(rig.config).value();
  EXPECT_EQ(book.size(), 126u);
  EXPECT_TRUE(book.contains("127.0.0.1:1"));
  EXPECT_TRUE(book.contains("127.0.0.1:126"));
  EXPECT_FALSE(book.contains("127.0.0.1:127"));

  // The entry whose user agent is past its bound is not merged.
  const auto registry = load_peer_registry(rig.config.node.data_dir).value();
  ASSERT_EQ(registry.size(), 2u);
  for (const P2PObservedPeer& entry : registry) {
    if (entry.node_id == test::kFakePeerId) {
      EXPECT_EQ(entry.observed_addr, peer.addr());
    } else {
      EXPECT_EQ(entry.node_id, listed.node_id);
      EXPECT_EQ(entry.listen_addr, "127.0.0.1:7");
    }
  }
}

TEST(SyncTest, APeerBookThatCannotBeWrittenEndsTheSynchronisation) {
  SyncRig rig;
  const ChainState own = rig.own_chain(0);
  // The book's folder is a file: learning an address cannot be saved. The
  // failure is an I/O error, as a lost connection is, but our own: it ends
  // the synchronisation instead of skipping the peer.
  rig.config.p2p.peer_file = "blocker/peers.json";
  ASSERT_TRUE(platform::write_file((rig.tmp.path() / "blocker").string(), "").ok());
  ScriptedPeer peer([&](test::FakePeer& p) {
    EXPECT_EQ(p.take(4), kOpening);
    p.send(test::peer_version(rig.config, 0, test::tip_text(own)));
    p.send(wire::Addr{{"127.0.0.1:9"}});
    (void)p.wait_closed();
  });
  rig.config.p2p.bootnodes = {peer.addr()};

  const auto result = rig.round();
  peer.stop();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is_own_fault());
}

TEST(SyncTest, ARunningNodeHandsOverItsChainAndThenItsMempool) {
  SyncRig rig;
  const ChainState own = rig.own_chain(0);
  ChainState theirs = own;
  test::mine_blocks(theirs, rig.config, test::make_key(1), 25);
  const Transaction tx = spend_coinbase(theirs, 1, 10'000);
  ASSERT_TRUE(accept_to_mempool(theirs, tx, rig.config).ok());
  test::LibraryNode node(theirs);
  node.shared->timings.refresh_after = std::chrono::hours(1);
  node.start();
  rig.config.p2p.bootnodes = {node.addr};

  // The mempool arrives before the blocks it spends from, so only the second
  // pass admits it; the third is quiet like the second and ends the run.
  const SyncReport report = rig.passes(4).value();
  EXPECT_EQ(counters(report), (std::vector<std::uint64_t>{3, 0, 25, 0, 25, 1}));
  const ChainState stored = rig.stored();
  EXPECT_EQ(stored.blocks, theirs.blocks);
  EXPECT_EQ(stored.mempool, std::vector<Transaction>{tx});
  EXPECT_EQ(rig.pauses.size(), 2u);
}

}  // namespace
}  // namespace dax::p2p
