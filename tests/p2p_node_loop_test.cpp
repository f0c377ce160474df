// The node's main loop in-process: the reload of "chain.json" against the
// in-memory chain, dialling known peers, the status line and the pause.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/node/node.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/shared_text_stream.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A coin of the base chain, paid on to another key.
Transaction pay(const ChainState& chain, std::size_t height, const test::TestKey& signer = test::make_key(1)) {
  // The base chain is mined to key 1, so the default signer owns this coin and another signer
  // makes a payment that is refused. The output leaves 10'000 as the fee, and the receiving key
  // follows the height, so payments from different heights differ.
  const Transaction& coinbase = chain.blocks.at(height).transactions[0];
  return test::signed_tx({test::output_of(coinbase, 0)},
                         {TxOut{coinbase.outputs[0].value - 10'000, test::make_key(50 + height).script}}, signer);
}

// The chain is taken by value, so the caller's copy stays as it was. Another key pays another
// coinbase, so two calls with different keys give competing forks of the same base.
ChainState extended(ChainState chain, const NodeConfig& config, std::uint32_t key, int blocks) {
  test::mine_blocks(chain, config, test::make_key(key), blocks);
  return chain;
}

// What the file looked like: its bytes and the time it was last written.
struct FileStamp {
  std::string bytes;
  // The time catches a rewrite with identical bytes, which comparing the content alone would miss.
  fs::file_time_type written;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Holds the two sides that the loop reconciles: the shared in-memory chain and "chain.json" in a
// temporary directory. The base chain is genesis plus eight blocks, so its height is 8. Neither
// side is filled at the start; each test sets memory and file on its own and then runs a reload or
// a pass on the test's thread.
class NodeLoopTest : public ::testing::Test {
 protected:
  NodeLoopTest() {
    config = test::regtest_config();
    config.node.data_dir = tmp.path().string();
    config.p2p.enabled = true;
    base = new_chain_state(config).value();
    test::mine_blocks(base, config, test::make_key(1), 8);
  }
  ~NodeLoopTest() override {
    // Sessions started by a pass run on threads of their own. They are stopped and awaited here,
    // in the destructor's body, while the members are still alive.
    shared->request_stop();
    EXPECT_TRUE(shared->wait_for_threads(10s));
  }

  void set_memory(const ChainState& state) { shared->chain.replace(state); }
  ChainState memory() { return shared->chain.copy(); }
  // A failed ASSERT leaves only this helper: the test is marked as failed but runs on.
  void write_file(const ChainState& state) { ASSERT_TRUE(save_chain_state(config, state).ok()); }
  ChainState file() { return load_chain_state(config).value(); }
  [[nodiscard]] std::string chain_path() const { return (tmp.path() / "chain.json").string(); }
  FileStamp stamp() { return {test::slurp(chain_path()), fs::last_write_time(chain_path())}; }

  // One whole pass; gives its output.
  std::string pass() {
    std::ostringstream out;
    node_pass(config, shared, out);
    return out.str();
  }

  test::TempDir tmp;
  NodeConfig config;
  ChainState base;
  std::shared_ptr<NodeShared> shared = std::make_shared<NodeShared>();
};

TEST_F(NodeLoopTest, AFileChainThatWinsIsAdoptedWithoutARewrite) {
  // Two more blocks make height 10 against 8 in memory, so the file's chain wins.
  const ChainState longer = extended(base, config, 2, 2);
  set_memory(base);
  write_file(longer);
  const FileStamp before = stamp();

  const ReloadReport report = reload_chain_file(config, *shared);
  EXPECT_TRUE(report.adopted);
  // After adoption memory equals the file, so there is nothing to write back.
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(memory().blocks, longer.blocks);
  EXPECT_EQ(stamp(), before);

  // Nothing changed since: the next passes leave the file alone too.
  pass();
  pass();
  EXPECT_EQ(stamp(), before);
}

// While memory is what the file holds, the node and the process's loaded
// chain hold one state between them, and idle passes leave it be.
TEST_F(NodeLoopTest, MemoryAndTheLoadedFileAreOneState) {
  // The address leaves the lock only to be compared. It is not followed, since the state may be
  // replaced once the read has ended.
  auto memory_at = [&] {
    const ChainState* at = nullptr;
    EXPECT_TRUE(shared->chain
                    .read([&](const ChainState& own) {
                      at = &own;
                      return success();
                    })
                    .ok());
    return at;
  };
  // The returned pointer is a temporary, so the address stays meaningful only because the loaded
  // state has another owner.
  auto loaded_at = [&] { return load_chain_state_shared(config).value().get(); };
  write_file(base);
  // The shared pointer itself is handed over rather than a copy of the chain, which is what makes
  // the two addresses equal.
  shared->chain.replace(load_chain_state_shared(config).value());
  const ChainState* start = memory_at();
  EXPECT_EQ(start, loaded_at());
  pass();
  pass();
  EXPECT_EQ(memory_at(), start);
  EXPECT_EQ(loaded_at(), start);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<ChainState()> expected;
  };
  const ChainState longer = extended(base, config, 2, 2);
  // The cases build on each other and must keep their order: the first brings memory to height 9,
  // the second expects that same chain, and the third beats it with height 10.
  const std::vector<Case> cases = {
      {"a block connected in memory",
       [&] {
         ASSERT_TRUE(shared->chain
                         .change(config,
                                 [&](ChainState& own) -> Result<bool> {
                                   test::mine_blocks(own, config, test::make_key(3), 1);
                                   return true;
                                 })
                         .ok());
       },
       [&] { return extended(base, config, 3, 1); }},
      {"a change that changes nothing",
       [&] { ASSERT_TRUE(shared->chain.change(config, [](ChainState&) -> Result<bool> { return false; }).ok()); },
       [&] { return extended(base, config, 3, 1); }},
      {"a longer chain another writer saved",
       [&] {
         write_file(longer);
         // The write alone does not touch memory; this pass reloads the file and adopts its chain.
         pass();
       },
       [&] { return longer; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // A change may move the state to a new address, so it is taken afresh here. Both sides must
    // agree on it, and two idle passes must not move it again.
    const ChainState* now = memory_at();
    EXPECT_EQ(now, loaded_at());
    EXPECT_EQ(memory(), c.expected());
    pass();
    pass();
    EXPECT_EQ(memory_at(), now);
  }
  EXPECT_EQ(load_chain_state(config).value(), longer);
}

TEST_F(NodeLoopTest, AFileChainThatLosesIsOverwrittenInTheSamePass) {
  const ChainState longer = extended(base, config, 2, 2);
  // Both forks reach height 10, so the tip hash alone decides. Which hash is smaller is not known
  // before mining, hence the swap that makes fork_a the winner held in memory.
  ChainState fork_a = extended(base, config, 3, 2);
  ChainState fork_b = extended(base, config, 4, 2);
  // As high as memory, with the larger tip: it loses the tie.
  if (block_hash_hex(tip_hash(fork_a)) > block_hash_hex(tip_hash(fork_b))) std::swap(fork_a, fork_b);

  struct Case {
    const char* name;
    const ChainState& memory;
    const ChainState* file;  // nullptr: the file is deleted
  };
  for (const Case& c : {Case{"a shorter chain", longer, &base}, Case{"a fork that loses the tie", fork_a, &fork_b},
                        Case{"a deleted file comes back as genesis", longer, nullptr}}) {
    SCOPED_TRACE(c.name);
    // The case before left its own winner on both sides, so memory and file are set anew each
    // time.
    set_memory(c.memory);
    if (c.file) {
      write_file(*c.file);
    } else {
      fs::remove(chain_path());
    }
    const ReloadReport report = reload_chain_file(config, *shared);
    // This holds for the deleted file too: a missing file loads as a genesis chain, which then
    // loses to memory like any shorter one.
    EXPECT_TRUE(report.file_loaded);
    EXPECT_FALSE(report.adopted);
    EXPECT_TRUE(report.saved);
    EXPECT_EQ(file().blocks, c.memory.blocks);
    EXPECT_EQ(memory().blocks, c.memory.blocks);
  }
}

TEST_F(NodeLoopTest, AnUnloadableFileIsLeftAsItIs) {
  NodeConfig other = config;
  // Only the network name differs, so the document is well formed and is refused for its network,
  // unlike the cut-off JSON beside it.
  other.network.name = "testnet";
  const std::string other_network = chain_document_text(new_chain_state(other).value());
  for (const std::string& text : {std::string("{\"network\":"), other_network}) {
    SCOPED_TRACE(text.substr(0, 20));
    set_memory(base);
    std::ofstream(chain_path(), std::ios::binary | std::ios::trunc) << text;
    const FileStamp before = stamp();
    // A full pass is run rather than the reload alone, to show that the node goes on with its own
    // chain.
    const std::string out = pass();
    // A losing or missing file is replaced by memory, but one that does not load is left alone,
    // bytes and time alike.
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(memory(), base);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("p2p status height=8 ", 0), 0u) << out;
  }
}

TEST_F(NodeLoopTest, NewFileTransactionsAreAdmittedSavedAndRelayed) {
  test::RecordingListener peer;
  // The listener stands in as the only bootnode, so whatever the pass relays arrives there and can
  // be read back.
  config.p2p.bootnodes = {peer.addr()};
  const Transaction in_memory = pay(base, 1);
  const Transaction from_file = pay(base, 2);
  ChainState mem = base;
  ASSERT_TRUE(accept_to_mempool(mem, in_memory, config).ok());
  set_memory(mem);
  // As many transactions as memory, but another one: counts alone would miss it.
  ChainState on_disk = base;
  // The list is set directly, without the mempool's checks, so the payment is first judged when
  // the node reloads the file.
  on_disk.mempool = {from_file};
  write_file(on_disk);

  pass();
  // Memory's own transaction keeps its place and the admitted one follows. The file is rewritten
  // with both in that order.
  EXPECT_EQ(memory().mempool, (std::vector<Transaction>{in_memory, from_file}));
  EXPECT_EQ(file().mempool, (std::vector<Transaction>{in_memory, from_file}));
  // Only the newly admitted transaction goes out.
  auto got = peer.connections(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(test::tags_of(got[0]), (std::vector<std::string>{"version", "tx", "ping"}));
  EXPECT_EQ(std::get<wire::Tx>(got[0][1]).tx, from_file);

  // Memory now holds everything the file has: nothing to admit, no rewrite.
  const FileStamp before = stamp();
  const ReloadReport again = reload_chain_file(config, *shared);
  EXPECT_TRUE(again.admitted.empty());
  EXPECT_FALSE(again.saved);
  EXPECT_EQ(stamp(), before);
}

TEST_F(NodeLoopTest, AtMostMaxTransactionsNewOnesAreOfferedInFileOrder) {
  const test::TestKey stranger = test::make_key(77);
  // The first two are refused (signed by a key that does not own the coins).
  ChainState on_disk = base;
  on_disk.mempool = {pay(base, 1, stranger), pay(base, 2, stranger), pay(base, 3), pay(base, 4), pay(base, 5)};
  struct Case {
    std::size_t max_transactions;
    std::size_t admitted;
  };
  // The limit counts transactions offered, not admitted. With 2, only the two refused ones are
  // tried, and the three good ones behind them wait; with 0 nothing is offered; with 5 all are
  // tried and three get in.
  for (const Case c : {Case{2, 0}, Case{0, 0}, Case{5, 3}}) {
    SCOPED_TRACE(c.max_transactions);
    config.mempool.max_transactions = c.max_transactions;
    set_memory(base);
    write_file(on_disk);
    const ReloadReport report = reload_chain_file(config, *shared);
    EXPECT_EQ(report.admitted.size(), c.admitted);
    // Both sides hold the same blocks here, so an admitted transaction is the only cause for a
    // rewrite. Refused or untried ones leave the file as it was.
    EXPECT_EQ(report.saved, c.admitted > 0);
    EXPECT_EQ(memory().mempool.size(), c.admitted);
  }
}

TEST_F(NodeLoopTest, AOneShotPaymentInALosingFileSurvives) {
  // "send" saved a payment on the chain it loaded, while the node had gone
  // two blocks further.
  const ChainState longer = extended(base, config, 2, 2);
  // The coin was mined at height 3, below the point where the longer chain goes on, so the payment
  // is valid on both chains.
  const Transaction payment = pay(base, 3);
  ChainState on_disk = base;
  on_disk.mempool = {payment};
  set_memory(longer);
  write_file(on_disk);

  const ReloadReport report = reload_chain_file(config, *shared);
  EXPECT_FALSE(report.adopted);
  // The file's transactions must be taken in before the losing file is overwritten; in the other
  // order the payment would be lost with it.
  EXPECT_EQ(report.admitted, std::vector<Transaction>{payment});
  EXPECT_EQ(memory().mempool, std::vector<Transaction>{payment});
  const ChainState rewritten = file();
  EXPECT_EQ(rewritten.blocks, longer.blocks);
  EXPECT_EQ(rewritten.mempool, std::vector<Transaction>{payment});
}

TEST_F(NodeLoopTest, TheStatusLineShowsTheChainAndThePeerCounts) {
  {
    MutexLock guard(shared->known.lock);
    // The sets are filled by hand, with no connection behind them. "a:1" is in both, so the known
    // count of 3 includes the active peer.
    shared->known.addrs = {"a:1", "b:1", "c:1"};
  }
  {
    MutexLock guard(shared->active.lock);
    shared->active.addrs = {"a:1"};
  }
  set_memory(base);
  EXPECT_EQ(node_status_line(*shared),
            "p2p status height=8 tip=" + block_hash_hex(tip_hash(base)) + " peers=3 active=1");
  // A state without blocks has no tip. The line then shows height 0 and 64 zeros instead of
  // failing; a chain of genesis alone also has height 0, but a real tip hash.
  set_memory(ChainState{});
  EXPECT_EQ(node_status_line(*shared), "p2p status height=0 tip=" + std::string(64, '0') + " peers=3 active=1");
}

// The node takes the storage lock under its chain lock. A thread that waited
// for the chain lock while holding the storage lock could deadlock against
// the node's next save, so every way into the shared chain refuses it at once.
// Pages a peer's run kept back while more were to come: a pass that finds
// the run stalled since the pass before writes them before its status line,
// and a stopped node writes them at once.
TEST_F(NodeLoopTest, PagesKeptBackAreWrittenOnceTheirRunStallsOrTheNodeStops) {
  const ChainState longer = extended(base, config, 2, 4);
  const std::string tip = "p2p status height=12 tip=" + block_hash_hex(tip_hash(longer)) + " ";
  const ChainEditor take_four = [&](ChainState& own) -> Result<bool> {
    // The base holds 9 blocks and the longer chain 13, so this connects heights 9 to 12.
    for (std::size_t h = base.blocks.size(); h < longer.blocks.size(); ++h)
      DAX_TRY_STATUS(connect_block(own, longer.blocks[h], config));
    return true;
  };
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "stalled");
    write_file(base);
    set_memory(base);
    // The last argument is 13 here, one above the height of 12 that the four blocks reach, and the
    // file still holds the base right afterwards.
    ASSERT_TRUE(shared->chain.change_catching_up(config, take_four, longer.blocks.size()).ok());
    ASSERT_EQ(file().blocks, base.blocks);
    if (stop) {
      // Stopping needs no pass to notice the stall: the finishing call writes the blocks by
      // itself.
      EXPECT_TRUE(finish_stopped_node(config, *shared, 1s).ok());
    } else {
      // The first pass sees the run for the first time and writes nothing, though its status line
      // already shows height 12. The second finds no progress since then and saves. This is the
      // exception to overwriting a losing file in the same pass.
      EXPECT_EQ(pass().rfind(tip, 0), 0u);
      EXPECT_EQ(file().blocks, base.blocks);
      EXPECT_EQ(pass().rfind(tip, 0), 0u);
    }
    EXPECT_EQ(file().blocks, longer.blocks);
  }
}

TEST_F(NodeLoopTest, NoWayIntoTheSharedChainIsTakenUnderTheStorageLock) {
  // In this style the child process runs the test binary afresh up to the death statement instead
  // of only forking, which suits a process that may have threads. The set-up above is therefore
  // repeated in each child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_memory(base);
  const Transaction payment = pay(base, 1);
  struct Case {
    const char* name;
    std::function<void()> enter;
  };
  const Case cases[] = {
      {"the hand-over of a stored transaction", [&] { (void)shared->chain.take_transaction(config, payment); }},
      {"the tip", [&] { (void)shared->chain.tip(); }},
      {"a change", [&] { (void)shared->chain.change(config, [](ChainState&) -> Result<bool> { return false; }); }},
      {"the status line", [&] { (void)node_status_line(*shared); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hold is taken in the child alone and ends with it, so the parent never owns the storage
    // lock and can enter the chain afterwards. The child must die with this text on its error
    // output.
    EXPECT_DEATH(
        {
          const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
          c.enter();
        },
        "chain lock was asked for under the storage lock");
  }
  // Once the hold has ended, the hand-over admits the transaction, once.
  EXPECT_TRUE(shared->chain.take_transaction(config, payment));
  // The transaction is already in the mempool, so the second hand-over reports false and adds
  // nothing.
  EXPECT_FALSE(shared->chain.take_transaction(config, payment));
  EXPECT_EQ(memory().mempool, std::vector<Transaction>{payment});
}

TEST(NodePauseTest, TheIntervalIsClampedToOneToThreeSeconds) {
  NodeConfig config = test::regtest_config();
  struct Case {
    std::uint64_t interval_secs;
    std::chrono::seconds pause;
  };
  // Zero is raised to 1 s and 10 is cut to 3 s, while 1, 2 and 3 pass unchanged, which covers both
  // ends of the range.
  for (const Case c : {Case{0, 1s}, Case{1, 1s}, Case{2, 2s}, Case{3, 3s}, Case{10, 3s}}) {
    config.p2p.connect_interval_secs = c.interval_secs;
    EXPECT_EQ(pass_pause(config), c.pause) << c.interval_secs;
  }
}

// Adds two listeners to be dialled, and helpers to fill the known set and to wait for a session.
// Derived members go first, so the listeners are destroyed before the base destructor stops the
// sessions and waits for them.
class DialTest : public NodeLoopTest {
 protected:
  void know(const std::vector<std::string>& addrs) {
    MutexLock guard(shared->known.lock);
    // The whole set is replaced, so addresses from an earlier call are gone.
    shared->known.addrs = PeerAddrSet(addrs.begin(), addrs.end());
  }
  bool active(const std::string& addr) {
    // A session may enter itself in the active set after the dial call has returned, so this polls
    // for about three seconds. The lock is released before each sleep so that the session's thread
    // can take it.
    for (int i = 0; i < 300; ++i) {
      {
        MutexLock guard(shared->active.lock);
        if (shared->active.addrs.contains(addr)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::RecordingListener peer_a;
  test::RecordingListener peer_b;
};

TEST_F(DialTest, NoBudgetMeansNoDialling) {
  write_file(base);
  set_memory(base);
  config.p2p.max_outbound_peers = 0;
  know({peer_a.addr(), peer_b.addr()});
  EXPECT_EQ(dial_known_peers(config, shared), 0u);
}

TEST_F(DialTest, AnUnreachablePeerDoesNotUseTheBudget) {
  write_file(base);
  set_memory(base);
  config.p2p.max_outbound_peers = 1;
  // "127.0.0.1:1" refuses; whichever listener comes first takes the one
  // connection of the budget.
  know({"127.0.0.1:1", peer_a.addr(), peer_b.addr(), "127.0.0.1:2", "127.0.0.1:3"});
  // The result counts connections made, not attempts: the three refusing addresses may be tried on
  // the way without using up the budget of one.
  EXPECT_EQ(dial_known_peers(config, shared), 1u);
  EXPECT_TRUE(active(peer_a.addr()) || active(peer_b.addr()));
}

TEST_F(DialTest, RunningOutboundSessionsCountAgainstTheLimit) {
  write_file(base);
  set_memory(base);
  config.p2p.max_outbound_peers = 2;
  test::RecordingListener peer_c;
  test::RecordingListener peer_d;
  know({peer_a.addr(), peer_b.addr(), peer_c.addr(), peer_d.addr()});
  // Four addresses are open, so only the limit of 2 keeps the number down.
  EXPECT_EQ(dial_known_peers(config, shared), 2u);
  // The two sessions still run: the next passes dial nobody.
  EXPECT_EQ(dial_known_peers(config, shared), 0u);
  EXPECT_EQ(dial_known_peers(config, shared), 0u);
  EXPECT_EQ(shared->outbound_sessions.load(), 2u);
}

TEST_F(DialTest, NodesDoNotAllDialTheSameAddressFirst) {
  write_file(base);
  config.p2p.max_outbound_peers = 1;
  PeerAddrSet known;
  for (int port = 1; port <= 7; ++port) known.insert("127.0.0.1:" + std::to_string(port));
  known.insert(peer_a.addr());
  known.insert(peer_b.addr());
  // Seven refusing addresses and two listeners: in the set's order every
  // node's one connection would go to the same listener.
  std::set<std::string> first;
  // Stops as soon as both listeners have been reached. If the order is an even random one, 20
  // nodes all choosing the same listener has a chance of about 1 in 500,000.
  for (int i = 0; i < 20 && first.size() < 2; ++i) {
    // Known peers and running sessions are kept per node, so each round needs a new one; a node
    // that has dialled has spent its budget of one.
    auto node = std::make_shared<NodeShared>();
    node->chain.replace(base);
    {
      MutexLock guard(node->known.lock);
      node->known.addrs = known;
    }
    ASSERT_EQ(dial_known_peers(config, node), 1u);
    for (int k = 0; k < 300; ++k) {
      {
        MutexLock guard(node->active.lock);
        if (!node->active.addrs.empty()) {
          first.insert(*node->active.addrs.begin());
          break;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    // The fixture's destructor waits only for its own shared state, so each extra node must be
    // stopped and awaited here.
    node->request_stop();
    ASSERT_TRUE(node->wait_for_threads(10s));
  }
  EXPECT_EQ(first.size(), 2u);
}

TEST_F(DialTest, AnAddressWithARunningConnectionIsNotDialled) {
  write_file(base);
  set_memory(base);
  know({peer_a.addr()});
  {
    MutexLock guard(shared->active.lock);
    // Marked active by hand, without a session, so the address alone must be enough to keep it
    // from being dialled.
    shared->active.addrs = {peer_a.addr()};
  }
  EXPECT_EQ(dial_known_peers(config, shared), 0u);
  // The node's own address is never dialled either.
  know({config.p2p.bind});
  EXPECT_EQ(dial_known_peers(config, shared), 0u);
}

TEST_F(NodeLoopTest, TheNodeStartsServesAndStopsOnRequest) {
  config.p2p.bind = "127.0.0.1:0";
  test::SharedTextStream out;
  Status ended;
  // The result is written on the node's thread and read only after the join, which makes the plain
  // variable sufficient.
  std::thread node([&] { ended = run_p2p_node_until_stopped(config, shared, out, NodeOptions{10ms, {}}); });
  // Waits up to three seconds for the first pass. If it never comes, the stop below still ends the
  // thread and the text check fails instead of the test hanging.
  for (int i = 0; i < 300 && out.text().find("p2p status") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  shared->request_stop();
  node.join();
  ASSERT_TRUE(ended.ok()) << ended.error().chain();
  const std::string text = out.text();
  // The first line repeats the configured address, port 0 included, not the port the kernel
  // picked. The advertised address is empty because the node is bound to loopback.
  EXPECT_EQ(text.rfind("DAX P2P node listening on 127.0.0.1:0\n"
                       "Network=regtest advertise_addr= automatic_discovery=dns public_seed_domains=0\n"
                       "p2p status height=0 tip=",
                       0),
            0u)
      << text;
}

// The embedding program's signal comes once, with the chain loaded and the
// listener up, before any pass; a start that fails never gives it.
TEST_F(NodeLoopTest, TheListeningSignalComesOnceAfterTheBindAndNeverOnAFailedStart) {
  config.p2p.bind = "127.0.0.1:0";
  test::SharedTextStream out;
  int signals = 0;
  bool chain_loaded = false;
  // Starts as the failing value, as the flag above does, so a signal that never comes cannot pass
  // the checks.
  bool passed_before = true;
  NodeOptions options{10ms, {}};
  options.on_listening = [&] {
    ++signals;
    chain_loaded = !shared->chain.copy().blocks.empty();
    passed_before = out.text().find("p2p status") != std::string::npos;
  };
  Status ended;
  std::thread node([&] { ended = run_p2p_node_until_stopped(config, shared, out, options); });
  for (int i = 0; i < 300 && out.text().find("p2p status") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  shared->request_stop();
  node.join();
  ASSERT_TRUE(ended.ok()) << ended.error().chain();
  EXPECT_EQ(signals, 1);
  EXPECT_TRUE(chain_loaded);
  EXPECT_FALSE(passed_before);

  // This listener already holds the port, so the second start fails at the bind.
  test::RecordingListener taken;
  config.p2p.bind = taken.addr();
  // The first shared state has already been asked to stop, so the failing start gets a new one.
  auto fresh = std::make_shared<NodeShared>();
  options.on_listening = [&] { ++signals; };
  EXPECT_FALSE(run_p2p_node_until_stopped(config, fresh, out, options).ok());
  // Still the count from the first run: the failed start added nothing.
  EXPECT_EQ(signals, 1);
}

TEST_F(NodeLoopTest, TheStartFailsBeforeServing) {
  std::ostringstream out;
  // Refused before the data directory is used: no chain file appears.
  config.p2p.enabled = false;
  EXPECT_EQ(run_p2p_node_until_stopped(config, shared, out).error().chain(), kNodeModeDisabled);
  EXPECT_FALSE(fs::exists(chain_path()));

  config.p2p.enabled = true;
  test::RecordingListener taken;
  config.p2p.bind = taken.addr();
  // The call is made on the test's own thread, which works because it returns as soon as the bind
  // fails.
  const Status bound = run_p2p_node_until_stopped(config, shared, out);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message(), "failed to bind p2p listener on " + taken.addr());
  // The same stream served both failed starts, so neither of them printed even the listening line.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace dax::p2p
