// Saves whose file is in place but whose directory could not be synced, and
// saves that failed before the new file was in place: what the commands say.
// ctest-labels: threads
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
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

}  // namespace
}  // namespace dax
