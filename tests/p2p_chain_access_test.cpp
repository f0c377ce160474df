// How the chain a peer's pages extend reaches "chain.json": pages of a chain
// still coming are saved only as the chain doubles, and all of it once the
// pages end; what another process saved meanwhile is not written away.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "p2p/exchange/chain_access.hpp"
#include "p2p/exchange/peer_messages.hpp"
#include "p2p/state/node_shared.hpp"
#include "platform/files.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dax::p2p {
namespace {

using namespace std::chrono_literals;

struct AccessRig {
  test::TempDir tmp;
  NodeConfig config = [this] {
    NodeConfig c = test::regtest_config();
    c.node.data_dir = tmp.path().string();
    return c;
  }();
  // Genesis and 79 blocks; the file starts with the first 10.
  ChainState full = [this] {
    ChainState state = new_chain_state(config).value();
    test::mine_blocks(state, config, test::make_key(1), 79);
    return state;
  }();

  AccessRig() {
    ChainState own = new_chain_state(config).value();
    for (std::size_t h = 1; h < 10; ++h) EXPECT_TRUE(connect_block(own, full.blocks[h], config).ok());
    EXPECT_TRUE(save_chain_state(config, own).ok());
  }

  // Connects the ten blocks from `from` on.
  ChainAccess::Editor page_from(std::size_t from) const {
    return [this, from](ChainState& own) -> Result<bool> {
      for (std::size_t h = from; h < from + 10; ++h) DAX_TRY_STATUS(connect_block(own, full.blocks[h], config));
      return true;
    };
  }

  std::size_t stored_blocks() const { return load_chain_state(config).value().blocks.size(); }
};

// The blocks the file holds after each page of ten: saved at 20, 40 and 80.
const std::vector<std::size_t> kStoredAfterPages = {20, 20, 40, 40, 40, 40, 80};

struct Access {
  const char* name;
  std::function<void(AccessRig&, const std::function<void(ChainAccess&)>&)> run;
};

const Access kAccesses[] = {
    {"stored",
     [](AccessRig& rig, const std::function<void(ChainAccess&)>& body) {
       StoredChainAccess access(rig.config);
       body(access);
     }},
    {"shared",
     [](AccessRig& rig, const std::function<void(ChainAccess&)>& body) {
       SharedChain chain;
       chain.replace(load_chain_state_shared(rig.config).value());
       SharedChainAccess access(rig.config, chain);
       body(access);
     }},
};

TEST(ChainAccessTest, PagesStillComingAreSavedAsTheChainDoublesAndAllOnceTheyEnd) {
  for (const Access& kind : kAccesses) {
    SCOPED_TRACE(kind.name);
    AccessRig rig;
    kind.run(rig, [&](ChainAccess& access) {
      for (std::size_t k = 0; k < kStoredAfterPages.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(access.change_catching_up(rig.page_from(10 + 10 * k)).ok());
        EXPECT_EQ(rig.stored_blocks(), kStoredAfterPages[k]);
        // The pages kept back are what the access reads and tells.
        EXPECT_EQ(access.tip().value().height, 19 + 10 * k);
      }
      ASSERT_TRUE(access.save_owed().ok());
      EXPECT_EQ(load_chain_state(rig.config).value().blocks, rig.full.blocks);
    });
  }
}

// A peer that told its tip: a doubling save with that tip before the next
// doubling is put off to the save at the end, which follows soon; past a tip
// told too low, the chain is saved at every doubling all the same.
class NoAddresses final : public PeerAddresses {
 public:
  Status learn(std::span<const std::string>) override { return success(); }
  Result<std::vector<std::string>> known(std::size_t) override { return std::vector<std::string>{}; }
};

// A peer's empty pool, its answer to every idle refresh, changes nothing: the
// node's memory stays the very state the process loaded, though another
// thread reads it meanwhile (a change would copy the whole chain for it),
// and a data directory that cannot be held fails it as it fails a change.
TEST(ChainAccessTest, AnEmptyPoolLeavesMemoryTheLoadedStateAndFailsAsAChangeWould) {
  AccessRig rig;
  const std::shared_ptr<const ChainState> read_elsewhere = load_chain_state_shared(rig.config).value();
  SharedChain chain;
  chain.replace(read_elsewhere);
  SharedChainAccess access(rig.config, chain);
  NoAddresses addresses;
  std::vector<WireMessage> sent;
  PeerMessageHandler handler(rig.config, "127.0.0.1:40001", session_handling(false), access, addresses,
                             [&](const WireMessage& m) -> Status {
                               sent.push_back(m);
                               return success();
                             });
  ASSERT_TRUE(handler.handle(WireMessage(wire::Mempool{})).ok());
  EXPECT_TRUE(sent.empty());
  const ChainState* memory = nullptr;
  ASSERT_TRUE(chain
                  .read([&](const ChainState& own) -> Status {
                    memory = &own;
                    return success();
                  })
                  .ok());
  EXPECT_EQ(memory, read_elsewhere.get());
  EXPECT_EQ(load_chain_state_shared(rig.config).value(), read_elsewhere);
  EXPECT_EQ(rig.stored_blocks(), 10u);

  NodeConfig unusable = rig.config;
  unusable.node.data_dir = (rig.tmp.path() / "chain.json").string();
  SharedChainAccess broken(unusable, chain);
  const Status nothing = broken.change_nothing();
  const Status unchanged = broken.change([](ChainState&) -> Result<bool> { return false; });
  ASSERT_FALSE(unchanged.ok());
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), unchanged.error());
  EXPECT_EQ(nothing.error().is_own_fault(), unchanged.error().is_own_fault());
}

TEST(ChainAccessTest, ThePeersToldTipPutsOffTheLastDoublingSave) {
  struct Told {
    std::size_t peer_blocks;
    std::vector<std::size_t> stored_after_pages;
  };
  const Told kTold[] = {
      {80, {20, 20, 20, 20, 20, 20, 80}},
      {81, {20, 20, 40, 40, 40, 40, 40}},
      {30, {10, 30, 30, 30, 60, 60, 60}},
  };
  for (const Access& kind : kAccesses) {
    for (const Told& told : kTold) {
      SCOPED_TRACE(std::string(kind.name) + " told " + std::to_string(told.peer_blocks));
      AccessRig rig;
      kind.run(rig, [&](ChainAccess& access) {
        access.note_peer_blocks(told.peer_blocks);
        for (std::size_t k = 0; k < told.stored_after_pages.size(); ++k) {
          SCOPED_TRACE(k);
          ASSERT_TRUE(access.change_catching_up(rig.page_from(10 + 10 * k)).ok());
          EXPECT_EQ(rig.stored_blocks(), told.stored_after_pages[k]);
        }
        ASSERT_TRUE(access.save_owed().ok());
        EXPECT_EQ(load_chain_state(rig.config).value().blocks, rig.full.blocks);
      });
    }
  }
}

TEST(ChainAccessTest, ACatchUpSaveIsDueAtEachDoublingButTheOneBeforeTheToldTip) {
  struct Case {
    std::size_t blocks, saved, peer_blocks;
    bool due;
  };
  const Case kCases[] = {
      {19, 10, 0, false}, {20, 10, 0, true},  {40, 20, 80, false}, {40, 20, 41, false},
      {40, 20, 81, true}, {80, 20, 80, true}, {40, 20, 40, true},  {40, 20, 30, true},
      {1, 0, 0, true},    {1, 0, 2, false},   {39, 20, 60, false}, {0, 0, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " " + std::to_string(c.saved) + " " + std::to_string(c.peer_blocks));
    EXPECT_EQ(catch_up_save_due(c.blocks, c.saved, c.peer_blocks), c.due);
  }
}

// A run of pages that stops before its end (its peer silent, its end
// missed) is saved at the first look that finds no page kept since the one
// before; a look while pages still come leaves them be.
TEST(ChainAccessTest, PagesKeptBackByARunThatStalledAreSavedAtTheNextLook) {
  AccessRig rig;
  SharedChain chain;
  chain.replace(load_chain_state_shared(rig.config).value());
  SharedChainAccess access(rig.config, chain);
  access.note_peer_blocks(80);
  ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  ASSERT_TRUE(access.change_catching_up(rig.page_from(30)).ok());
  EXPECT_EQ(rig.stored_blocks(), 20u);
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  EXPECT_EQ(rig.stored_blocks(), 20u);
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  EXPECT_EQ(rig.stored_blocks(), 40u);
  // Nothing owed: nothing written.
  const auto written = std::filesystem::last_write_time(rig.tmp.path() / "chain.json");
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  EXPECT_EQ(std::filesystem::last_write_time(rig.tmp.path() / "chain.json"), written);
  EXPECT_EQ(chain.copy().blocks, load_chain_state(rig.config).value().blocks);
}

// A run whose session has asked its peer for the next page is given the
// answer limit before it counts as stalled: a peer busy with a save of its
// own answers late, and its pages go on. Once the limit has passed, the next
// look that finds nothing kept since the one before saves the run.
TEST(ChainAccessTest, ARunAwaitingItsNextPageStallsOnlyOnceTheAnswerLimitHasPassed) {
  AccessRig rig;
  SharedChain chain;
  chain.replace(load_chain_state_shared(rig.config).value());
  SharedChainAccess access(rig.config, chain, 300ms);
  access.note_peer_blocks(80);
  // The first page doubles the chain and is saved; the second is kept.
  ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
  ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
  const auto asked = std::chrono::steady_clock::now();
  access.expect_page();
  for (int look = 0; look < 3; ++look) ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  if (std::chrono::steady_clock::now() - asked < 300ms) {
    EXPECT_EQ(rig.stored_blocks(), 20u);
  }
  std::this_thread::sleep_until(asked + 350ms);
  ASSERT_TRUE(chain.save_stalled(rig.config).ok());
  EXPECT_EQ(rig.stored_blocks(), 30u);
  EXPECT_EQ(chain.copy().blocks, load_chain_state(rig.config).value().blocks);
}

TEST(ChainAccessTest, AChangeThatCannotWaitSavesThePagesKeptBack) {
  for (const Access& kind : kAccesses) {
    SCOPED_TRACE(kind.name);
    AccessRig rig;
    kind.run(rig, [&](ChainAccess& access) {
      ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
      ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
      ASSERT_EQ(rig.stored_blocks(), 20u);
      ASSERT_TRUE(access.change(rig.page_from(30)).ok());
      EXPECT_EQ(rig.stored_blocks(), 40u);
    });
  }
}

TEST(ChainAccessTest, ASaveOfPagesKeptBackTakesInWhatAnotherProcessSavedMeanwhile) {
  for (const Access& kind : kAccesses) {
    SCOPED_TRACE(kind.name);
    AccessRig rig;
    kind.run(rig, [&](ChainAccess& access) {
      ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
      ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
      // Another process puts a payment into the file it sees: 20 blocks.
      ChainState other = load_chain_state(rig.config).value();
      const Transaction& coinbase = other.blocks.at(1).transactions.at(0);
      const Transaction tx =
          test::signed_tx({test::output_of(coinbase, 0)},
                          {TxOut{coinbase.outputs[0].value - 10'000, test::make_key(2).script}}, test::make_key(1));
      ASSERT_TRUE(accept_to_mempool(other, tx, rig.config).ok());
      ASSERT_TRUE(save_chain_state(rig.config, other).ok());

      ASSERT_TRUE(access.save_owed().ok());
      const ChainState stored = load_chain_state(rig.config).value();
      EXPECT_EQ(stored.blocks.size(), 30u);
      EXPECT_EQ(stored.mempool, std::vector<Transaction>{tx});
    });
  }
}

// The same when the other writer is another process, which this one's
// loaded chain does not see: the file it saved, or wrote in place, is taken
// in by the save of what was kept back on top of the file this one wrote.
TEST(ChainAccessTest, ASaveOfPagesKeptBackTakesInWhatAnotherProcessWroteMeanwhile) {
  for (const bool in_place : {false, true}) {
    for (const Access& kind : kAccesses) {
      SCOPED_TRACE(std::string(kind.name) + (in_place ? " in place" : " saved"));
      AccessRig rig;
      kind.run(rig, [&](ChainAccess& access) {
        ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
        ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
        const Transaction& coinbase = rig.full.blocks.at(1).transactions.at(0);
        const Transaction tx =
            test::signed_tx({test::output_of(coinbase, 0)},
                            {TxOut{coinbase.outputs[0].value - 10'000, test::make_key(2).script}}, test::make_key(1));
        const std::string chain_path = chain_file_path(rig.config);
        // Only the child reads the file: this process must learn of the
        // change from the file alone.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          auto other = load_chain_state(rig.config);
          bool done = other.ok() && accept_to_mempool(other.value(), tx, rig.config).ok();
          if (done) {
            done = in_place ? platform::write_file(chain_path, chain_document_text(other.value())).ok()
                            : save_chain_state(rig.config, other.value()).ok();
          }
          _exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        ASSERT_TRUE(access.save_owed().ok());
        const ChainState stored = load_chain_state(rig.config).value();
        EXPECT_EQ(stored.blocks.size(), 30u);
        EXPECT_EQ(stored.mempool, std::vector<Transaction>{tx});
      });
    }
  }
}

TEST(ChainAccessTest, AReloadLeavesAFileOnlyBehindPagesStillComingAsItIs) {
  AccessRig rig;
  SharedChain chain;
  chain.replace(load_chain_state_shared(rig.config).value());
  SharedChainAccess access(rig.config, chain);
  ASSERT_TRUE(access.change_catching_up(rig.page_from(10)).ok());
  ASSERT_TRUE(access.change_catching_up(rig.page_from(20)).ok());
  const ReloadReport report = chain.reload(rig.config);
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(rig.stored_blocks(), 20u);
  EXPECT_EQ(chain.tip().height, 29u);
  ASSERT_TRUE(access.save_owed().ok());
  EXPECT_EQ(rig.stored_blocks(), 30u);
}

}  // namespace
}  // namespace dax::p2p
