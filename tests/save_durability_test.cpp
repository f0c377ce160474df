// Saves whose file is in place but whose directory could not be synced or
// whose later steps failed, and saves that failed before the new file was in
// place: what the commands say.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "support/file_call_fault.hpp"
#include "support/fsync_fault.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

std::string unsynced_warning(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/'));
  return "warning: saved " + path + " but could not sync its directory: could not sync directory " + dir +
         ": Input/output error (os error 5)\n";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The system's text for `error` as a failed file call gives it.
std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

class SaveDurabilityTest : public DaemonTest {
 protected:
  // A funded wallet holding the second asset's supply.
  void fund() {
    payer = new_key();
    set_config("mur", "protocol_address", "\"" + payer + "\"");
    mine(payer, 10);
  }
  std::string payer;
  const std::string payee = test::make_key(5).text;
};

// The new file is in place when the directory's sync fails: the command gives
// its result, and the failure as a warning.
TEST_F(SaveDurabilityTest, AFileInPlaceWhoseDirectoryWasNotSyncedIsReportedSavedWithAWarning) {
  struct Case {
    std::vector<std::string> words;
    std::string printed;  // a part of the output the result gives
    std::string file;     // the file whose save is warned about
    bool pools;           // whether it adds a transaction to the mempool
  };
  fund();
  const std::vector<Case> cases = {
      {{"send", payee, "1"}, "txid: ", "chain.json", true},
      {{"send-mur", payee, "3", "0.00002", "DAX"}, "asset: MUR\n", "chain.json", true},
      {{"kns-register", "carol"}, "\"name\": \"carol.dax\"", "chain.json", true},
      {{"wallet-new"}, "address: ", "wallet.json", false},
      {{"mine", "1"}, "mined height=11 ", "chain.json", false},
  };
  std::size_t pooled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    DaemonRun r;
    {
      const test::FsyncFault fault("/node", EIO);
      r = run(c.words);
      EXPECT_GT(fault.failed_calls(), 0);
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
    EXPECT_TRUE(contains(r.err, unsynced_warning(data_dir() + "/" + c.file))) << r.err;
    if (c.pools) {
      // The transaction reported is the one stored.
      EXPECT_EQ(chain().mempool.size(), ++pooled);
      EXPECT_TRUE(contains(r.out, block_hash_hex(transaction_id(chain().mempool.back())))) << r.out;
    }
  }
  EXPECT_EQ(wallet().keys.size(), 2U);
  EXPECT_EQ(chain().blocks.size(), 12U);
  EXPECT_EQ(run_ok({"validate"}).rfind("OK height=11 ", 0), 0U);
}

TEST_F(SaveDurabilityTest, InitAndAFirstMinerKeyAreReportedWithAWarningPerUnsyncedFile) {
  DaemonRun init;
  {
    const test::FsyncFault fault("/node", EIO);
    init = run({"init"});
  }
  ASSERT_TRUE(init.ok) << init.error;
  EXPECT_EQ(init.out.rfind("initialized regtest\nheight: 0\n", 0), 0U) << init.out;
  EXPECT_EQ(init.err, unsynced_warning(chain_path()) + unsynced_warning(wallet_path()));

  DaemonRun mined;
  {
    const test::FsyncFault fault("/node", EIO);
    mined = run({"mine", "1"});
  }
  ASSERT_TRUE(mined.ok) << mined.error;
  ASSERT_EQ(wallet().keys.size(), 1U);
  EXPECT_EQ(mined.out.rfind("created miner address: " + wallet().keys[0].address + "\nmined height=1 ", 0), 0U)
      << mined.out;
  EXPECT_EQ(mined.err.rfind(unsynced_warning(wallet_path()) + unsynced_warning(chain_path()), 0), 0U) << mined.err;
}

// A save that failed before its file was in place is an error, and the new
// miner address is not shown: its key is not stored.
TEST_F(SaveDurabilityTest, AMinerKeyThatCouldNotBeSavedIsNeverPrinted) {
  ASSERT_TRUE(run({"wallet-list"}).ok);  // the empty wallet file exists
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    DaemonRun r;
    {
      const test::FsyncFault fault("/wallet.tmp", error);
      r = run({"mine", "1"});
    }
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(contains(r.out, "created miner address")) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(wallet().keys.empty());
    EXPECT_EQ(chain().blocks.size(), 1U);
  }
}

// Once a command's file is renamed into place, its change is made: whatever
// fails after it (the chain file's read-only open that follows its rename; a
// look at the data directory, or its creation again, once a first miner key
// is saved) is a warning beside the command's result, never its failure.
TEST_F(SaveDurabilityTest, AChangeInPlaceIsReportedWhateverFailsAfterItsRename) {
  if (!test::FileCallFault::available()) GTEST_SKIP() << "no file call can be failed in this build";
  using test::FileCall;
  fund();
  mine(payer, 30);  // coins for a payment of each run
  const WalletFile funded = wallet();
  WalletFile empty = funded;
  empty.keys.clear();
  empty.default_index.reset();
  const std::string chain_file = chain_path();
  const std::string node_dir = data_dir();
  // A later call that fails: its kind and path, the rename it follows, and
  // the start of the warning it gives.
  struct Step {
    FileCall call;
    std::string path;
    std::string renamed;
    std::string warning;
  };
  const Step reopened{
      FileCall::OpenForReading, "/chain.json", "/chain.json",
      "warning: saved " + chain_file + " but could not open it again: could not read " + chain_file + ": "};
  const std::string unchecked = "warning: using " + node_dir + " although it could not be checked: could not ";
  const Step looked_at{FileCall::Status, "/node", "/wallet.json", unchecked};
  const Step made_again{FileCall::MakeDirectory, "/node", "/wallet.json", unchecked};
  struct Case {
    std::string what;
    std::vector<std::string> words;
    bool new_key;  // run on an empty wallet: "mine" saves a miner key first
    const Step& step;
  };
  const std::vector<Case> cases = {
      {"send", {"send", payee, "1"}, false, reopened},
      {"send-mur", {"send-mur", payee, "3", "0.00002", "DAX"}, false, reopened},
      {"kns-register", {"kns-register", "carol"}, false, reopened},
      {"mine", {"mine", "1"}, false, reopened},
      {"mine with a new key, chain reopened", {"mine", "1"}, true, reopened},
      {"mine with a new key, data directory looked at", {"mine", "1"}, true, looked_at},
      {"mine with a new key, data directory made again", {"mine", "1"}, true, made_again},
  };
  int registered = 0;
  for (const Case& c : cases) {
    for (const int error : {EIO, ENOSPC}) {
      int failed = 0;
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(c.what + ", call " + std::to_string(nth) + ", " + os_error(error));
        save_wallet_file(c.new_key ? empty : funded);
        std::vector<std::string> words = c.words;
        // Each registration its own name.
        if (words.front() == "kns-register") words[1] += std::string(1, static_cast<char>('a' + registered++));
        const ChainState before = chain();
        DaemonRun r;
        bool hit = false;
        {
          const test::FileCallFault fault(c.step.renamed, c.step.call, c.step.path, nth, error);
          r = run(words);
          hit = fault.failed();
        }
        ASSERT_TRUE(r.ok) << r.error;
        if (!hit) break;
        ++failed;
        EXPECT_TRUE(contains(r.err, c.step.warning)) << r.err;
        EXPECT_TRUE(contains(r.err, os_error(error) + "\n")) << r.err;
        const ChainState after = chain();
        if (words.front() == "mine") {
          ASSERT_EQ(after.blocks.size(), before.blocks.size() + 1);
          EXPECT_TRUE(contains(r.out, "mined height=" + std::to_string(before.blocks.size()) + " ")) << r.out;
        } else {
          // The transaction reported is the one stored.
          ASSERT_EQ(after.mempool.size(), before.mempool.size() + 1);
          EXPECT_TRUE(contains(r.out, block_hash_hex(transaction_id(after.mempool.back())))) << r.out;
        }
        if (c.new_key) {
          ASSERT_EQ(wallet().keys.size(), 1U);
          EXPECT_EQ(r.out.rfind("created miner address: " + wallet().keys[0].address + "\n", 0), 0U) << r.out;
        }
      }
      EXPECT_GT(failed, 0) << c.what;
    }
  }
  EXPECT_EQ(run_ok({"validate"}).rfind("OK height=", 0), 0U);
}

// A chain save that fails once the miner key is saved is still the command's
// failure, and the key it saved is shown all the same.
TEST_F(SaveDurabilityTest, AMinedBlockThatCouldNotBeSavedFailsButShowsTheSavedKey) {
  ASSERT_TRUE(run({"init"}).ok);  // the chain and an empty wallet
  const WalletFile empty = wallet();
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    save_wallet_file(empty);
    DaemonRun r;
    {
      const test::FsyncFault fault("/chain.tmp", error);
      r = run({"mine", "1"});
    }
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.error, "could not write " + data_dir() + "/chain.tmp: " + os_error(error))) << r.error;
    ASSERT_EQ(wallet().keys.size(), 1U);
    EXPECT_EQ(r.out, "created miner address: " + wallet().keys[0].address + "\n");
    EXPECT_EQ(chain().blocks.size(), 1U);
  }
}

}  // namespace
}  // namespace dax
