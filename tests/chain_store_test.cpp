// ctest-labels: threads
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/serialize.hpp"
#include "chain/storage.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/mempool.hpp"
#include "consensus/validation.hpp"
#include "crypto/fast_digest.hpp"
#include "crypto/hash.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "store/chain_store_probe.hpp"
#include "support/chain_fixture.hpp"
#include "support/fresh_load.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"
#include "util/hex.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;
using test::make_key;
using test::mine_blocks;
using test::output_of;
using test::signed_tx;

class ChainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = test::regtest_config();
    config.node.data_dir = (dir.path() / "data" / "regtest").string();
    chain_path = config.node.data_dir + "/chain.json";
  }
  std::string load_error() {
    auto r = load_chain_state(config);
    return r.ok() ? "ok" : r.error().chain();
  }
  // A chain with spends, outputs and a pooled payment.
  ChainState busy_state() {
    ChainState s = new_chain_state(config).value();
    mine_blocks(s, config, make_key(1), 3);
    auto coin = output_of(s.blocks[1].transactions[0], 0);
    std::vector<TxOut> outs;
    for (int i = 0; i < 11; ++i) outs.push_back(TxOut{100'000, make_key(2).script});
    Transaction fan = signed_tx({coin}, outs, make_key(1));
    EXPECT_TRUE(
        connect_block(s, test::next_block(s, config, make_key(1), {fan}, coin.coin.value - 1'100'000), config).ok());
    Transaction pooled = signed_tx({output_of(fan, 3)}, {TxOut{90'000, make_key(1).script}}, make_key(2));
    EXPECT_TRUE(accept_to_mempool(s, pooled, config).ok());
    return s;
  }

  test::TempDir dir;
  NodeConfig config;
  std::string chain_path;
};

TEST_F(ChainStoreTest, FirstLoadCreatesAGenesisOnlyFile) {
  ChainState state = load_chain_state(config).value();
  ASSERT_TRUE(fs::exists(chain_path));
  EXPECT_EQ(state, new_chain_state(config).value());
  const std::string text = test::slurp(chain_path);
  Block g = state.blocks[0];
  std::string script_lines;
  for (std::size_t i = 0; i < g.transactions[0].inputs[0].signature_script.size(); ++i)
    script_lines +=
        fmt::format("{}                {}", i == 0 ? "" : ",\n", g.transactions[0].inputs[0].signature_script[i]);
  const std::string expected = fmt::format(
      "{{\n  \"network\": \"regtest\",\n  \"blocks\": [\n    {{\n      \"header\": {{\n"
      "        \"version\": 1,\n        \"prev_block_hash\": \"{}\",\n        \"merkle_root\": \"{}\",\n"
      "        \"time\": {},\n        \"bits\": 545259519,\n        \"nonce\": 0\n      }},\n"
      "      \"transactions\": [\n        {{\n          \"version\": 1,\n          \"inputs\": [\n            {{\n"
      "              \"previous_output\": {{\n                \"txid\": \"{}\",\n                \"vout\": 4294967295\n"
      "              }},\n              \"signature_script\": [\n{}\n              ],\n"
      "              \"sequence\": 4294967295\n            }}\n          ],\n          \"outputs\": [],\n"
      "          \"locktime\": 0\n        }}\n      ]\n    }}\n  ],\n  \"utxos\": [],\n  \"mempool\": []\n}}",
      std::string(64, '0'), block_hash_hex(g.header.merkle_root), config.consensus.genesis_time, std::string(64, '0'),
      script_lines);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(load_chain_state(config).value(), state);
  EXPECT_EQ(test::slurp(chain_path), text);
}

TEST_F(ChainStoreTest, SavedStateLoadsBackAndSavesIdentically) {
  ChainState state = busy_state();
  ASSERT_TRUE(save_chain_state(config, state).ok());
  const std::string first = test::slurp(chain_path);
  ChainState loaded = load_chain_state(config).value();
  EXPECT_EQ(loaded, state);
  ASSERT_TRUE(save_chain_state(config, loaded).ok());
  EXPECT_EQ(test::slurp(chain_path), first);
  // The fan-out's outputs 0..10 are stored in text order: 0, 1, 10, 2, ...
  Hash256 fan = transaction_id(state.blocks[4].transactions[1]);
  std::string prefix = "\"txid\": \"" + block_hash_hex(fan) + "\",\n        \"vout\": ";
  std::vector<std::string> order;
  for (std::size_t at = first.find(prefix); at != std::string::npos; at = first.find(prefix, at + 1)) {
    std::size_t start = at + prefix.size();
    order.push_back(first.substr(start, first.find('\n', start) - start));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(ChainStoreTest, BadFilesAreRefusedAndLeftAsTheyWere) {
  ChainState state = busy_state();
  ASSERT_TRUE(save_chain_state(config, state).ok());
  const std::string good = test::slurp(chain_path);
  auto replace = [&](std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::string utxos_only = good.substr(good.find("\"utxos\": [") + 10);
  std::string first_utxo = utxos_only.substr(0, utxos_only.find("\n    }") + 6);
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
      {"trailing", good + " x", "trailing characters"},
      {"not utf-8", good.substr(0, 20) + "\xff" + good.substr(20), "stream did not contain valid UTF-8"},
      {"other network", replace(good, "\"regtest\"", "\"regtest2\""), "network mismatch"},
      {"duplicate utxo", replace(good, "\"utxos\": [", "\"utxos\": [" + first_utxo + ","), "duplicate persisted UTXO"},
      {"missing mempool", replace(good, ",\n  \"mempool\"", ",\n  \"mempool_old\""), "missing field `mempool`"},
      {"no blocks", good.substr(0, good.find("\"blocks\": [") + 11) + good.substr(good.find("\n  ],\n  \"utxos\"")),
       "genesis mismatch"},
      {"changed value",
       good.substr(0, good.find("\"utxos\"")) +
           replace(good.substr(good.find("\"utxos\"")), "\"value\": 100000", "\"value\": 100001"),
       "UTXO mismatch after replay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)dir.write("data/regtest/chain.json", c.text);
    std::string error = load_error();
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    // The file is the node's own, whatever rule it breaks.
    EXPECT_TRUE(load_chain_state(config).error().is_own_fault());
    EXPECT_EQ(test::slurp(chain_path), c.text);
  }
  // Unknown members are skipped, and a stale temporary file changes nothing.
  (void)dir.write("data/regtest/chain.json",
                  replace(good, "{\n  \"network\"", "{\n  \"comment\": [1, {}],\n  \"network\""));
  (void)dir.write("data/regtest/chain.tmp", "garbage");
  EXPECT_EQ(load_error(), "ok");
}

TEST_F(ChainStoreTest, AByteThatIsNotUtf8IsRefusedWhereverItStands) {
  ChainState state = busy_state();
  ASSERT_TRUE(save_chain_state(config, state).ok());
  const std::string good = test::slurp(chain_path);
  auto broken = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Inside values both readers take as well formed, and in a member skipped.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"network", broken("\"regtest\"", "\"reg\xfftest\"")},
      {"network, overlong", broken("\"regtest\"", "\"reg\xc0\xaftest\"")},
      {"skipped member", broken("{\n  \"network\"", "{\n  \"comment\": \"\xe2\x28\xa1\",\n  \"network\"")},
      {"after the last brace", good + "\xff"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    (void)dir.write("data/regtest/chain.json", text);
    EXPECT_EQ(load_error(), "stream did not contain valid UTF-8");
  }
}

TEST_F(ChainStoreTest, UnchangedReloadGivesWhatAFreshReplayGives) {
  ChainState state = busy_state();
  ASSERT_TRUE(save_chain_state(config, state).ok());
  ASSERT_EQ(load_chain_state(config).value(), state);
  EXPECT_EQ(load_chain_state(config).value(), state);  // from the cache

  // The clock rule is checked again on every load.
  FixedClock past(config.consensus.genesis_time - config.consensus.max_future_time_secs);
  EXPECT_EQ(load_chain_state(config, past).error().message(), "future timestamp");
  EXPECT_EQ(load_chain_state(config).value(), state);

  // Another configuration, or other bytes, are validated afresh.
  NodeConfig other = config;
  other.consensus.coinbase_maturity = 50;
  EXPECT_EQ(load_chain_state(other).error().message(), "premature coinbase spend");
  std::string text = test::slurp(chain_path);
  std::string tampered = text;
  tampered.replace(tampered.find("\"nonce\": 0"), 10, "\"nonce\": 7");
  (void)dir.write("data/regtest/chain.json", tampered);
  EXPECT_EQ(load_error(), "genesis mismatch");
  (void)dir.write("data/regtest/chain.json", text);
  EXPECT_EQ(load_chain_state(config).value(), state);
}

TEST_F(ChainStoreTest, AGrownChainIsCheckedLikeAFreshReplay) {
  ChainState state = busy_state();
  ASSERT_TRUE(save_chain_state(config, state).ok());
  {
    auto first = load_chain_state(config);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    ASSERT_EQ(first.value(), state);
  }
  // Saved after growing: the next load gives the saved state.
  ChainState grown = state;
  mine_blocks(grown, config, make_key(4), 2);
  ASSERT_TRUE(save_chain_state(config, grown).ok());
  auto reloaded = load_chain_state(config);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().chain();
  EXPECT_EQ(reloaded.value(), grown);
  EXPECT_EQ(test::fresh_load(config).value(), grown);

  // Grown by another writer with a flaw above the validated blocks, or in
  // their outputs: the same error as a replay from genesis.
  ASSERT_EQ(load_chain_state(config).value(), grown);
  ChainState bad = grown;
  mine_blocks(bad, config, make_key(4), 1);
  bad.blocks.back().header.prev_block_hash[0] ^= 1;
  const std::string text = chain_document_text(bad);
  ChainState tampered_utxo = grown;
  mine_blocks(tampered_utxo, config, make_key(4), 1);
  tampered_utxo.utxos.begin()->second.tx_out.value += 1;
  for (const std::string& body : {text, chain_document_text(tampered_utxo)}) {
    (void)dir.write("data/regtest/chain.json", body);
    auto whole = test::fresh_load(config);
    ASSERT_FALSE(whole.ok());
    const std::string expected = whole.error().chain();
    ASSERT_TRUE(save_chain_state(config, grown).ok());
    {
      auto again = load_chain_state(config);  // the validated chain is cached
      ASSERT_TRUE(again.ok()) << again.error().chain();
      ASSERT_EQ(again.value(), grown);
    }
    (void)dir.write("data/regtest/chain.json", body);
    auto reload = load_chain_state(config);
    ASSERT_FALSE(reload.ok());
    EXPECT_EQ(reload.error().chain(), expected);
  }

  // A state that fails the replay is saved as asked but not taken as valid.
  ASSERT_TRUE(save_chain_state(config, grown).ok());
  ASSERT_TRUE(load_chain_state(config).ok());
  ASSERT_TRUE(save_chain_state(config, tampered_utxo).ok());
  EXPECT_EQ(load_error(), "UTXO mismatch after replay");
}

// A save that extends the chain this process validated checks only the
// blocks it adds, from the state's own registry and ledger and over a layer
// of the validated outputs: every verdict must be the replay's.
TEST_F(ChainStoreTest, AnExtensionIsJudgedAsAWholeReplayJudgesIt) {
  ChainState base = busy_state();
  ChainState base_bare = base;
  base_bare.cache.reset();
  struct Case {
    const char* name;
    bool passes;
    std::function<void(ChainState&)> change;
  };
  const std::vector<Case> cases = {
      {"one block", true, [&](ChainState& s) { mine_blocks(s, config, make_key(4), 1); }},
      {"one block spending the pool", true,
       [&](ChainState& s) {
         ASSERT_FALSE(s.mempool.empty());
         ASSERT_TRUE(connect_block(s, test::next_block(s, config, make_key(4), {s.mempool[0]}, 10'000), config).ok());
       }},
      {"three blocks", true, [&](ChainState& s) { mine_blocks(s, config, make_key(4), 3); }},
      {"no block", true, [&](ChainState&) {}},
      {"an output's value changed", false,
       [&](ChainState& s) {
         mine_blocks(s, config, make_key(4), 1);
         s.utxos.begin()->second.tx_out.value += 1;
       }},
      {"an output dropped", false,
       [&](ChainState& s) {
         mine_blocks(s, config, make_key(4), 1);
         s.utxos.erase(s.utxos.begin());
       }},
      {"an output added", false,
       [&](ChainState& s) {
         mine_blocks(s, config, make_key(4), 1);
         CoinRecord coin = s.utxos.begin()->second;
         OutPoint extra = s.utxos.begin()->first;
         extra.vout += 100;
         s.utxos.emplace(extra, coin);
       }},
      {"an added block's link broken", false,
       [&](ChainState& s) {
         mine_blocks(s, config, make_key(4), 1);
         s.blocks.back().header.prev_block_hash[0] ^= 1;
       }},
      {"an added block's coinbase overpaying", false,
       [&](ChainState& s) {
         mine_blocks(s, config, make_key(4), 1);
         s.blocks.back().transactions[0].outputs[0].value += 1;
       }},
  };
  auto verdict = [](const Status& status) { return status.ok() ? std::string("ok") : status.error().chain(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainState next = base;
    c.change(next);
    const std::string replayed = verdict(verify_chain_replay(next, config, system_clock()));
    EXPECT_EQ(replayed == "ok", c.passes) << replayed;
    EXPECT_EQ(verdict(verify_chain_extension(base, next, config, system_clock())), replayed);
    EXPECT_EQ(verdict(verify_chain_extension(base_bare, next, config, system_clock())), replayed);
  }
}

// The cached state a save grows in place, or replaces, must be what a fresh
// load of the saved file gives, and a state another holder kept is never
// changed under it.
TEST_F(ChainStoreTest, TheStateKeptAfterASaveIsWhatAFreshLoadGives) {
  const ChainState base = busy_state();
  struct Case {
    const char* name;
    bool held;            // another holder keeps the cached state
    bool replaced_first;  // another writer replaced the file before the save
    std::function<void(ChainState&)> change;
  };
  auto one_block = [&](ChainState& s) { mine_blocks(s, config, make_key(4), 1); };
  // The last block replaced by a branch of two.
  auto reorg = [&](ChainState& s) {
    ChainState other = build_candidate_chain(std::vector<Block>(s.blocks.begin(), s.blocks.end() - 1), config).value();
    mine_blocks(other, config, make_key(5), 2);
    ASSERT_TRUE(try_adopt_chain(s, other.blocks, config, false).value());
  };
  const std::vector<Case> cases = {
      {"one block", false, false, one_block},
      {"one block, the old state held", true, false, one_block},
      {"a reorg", false, false, reorg},
      {"one block over a replaced file", false, true, one_block},
      {"a pool change", false, false, [&](ChainState& s) { s.mempool.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_chain_state(config, base).ok());
    std::shared_ptr<const ChainState> held = load_chain_state_shared(config).value();
    ASSERT_EQ(*held, base);
    if (!c.held) held.reset();
    ChainState next = base;
    c.change(next);
    if (c.replaced_first) {
      ChainState other = new_chain_state(config).value();
      mine_blocks(other, config, make_key(6), 2);
      ASSERT_TRUE(write_chain_file(chain_path, other).ok());
    }
    ASSERT_TRUE(save_chain_state(config, next).ok());
    auto cached = load_chain_state(config);
    ASSERT_TRUE(cached.ok()) << cached.error().chain();
    auto whole = test::fresh_load(config);
    ASSERT_TRUE(whole.ok()) << whole.error().chain();
    EXPECT_EQ(cached.value(), next);
    EXPECT_EQ(whole.value(), next);
    EXPECT_EQ(chain_document_text(cached.value()), test::slurp(chain_path));
    if (c.held) {
      EXPECT_EQ(*held, base);
    }
    // The kept state grows on from there exactly as a loaded one does.
    ChainState further = cached.value();
    mine_blocks(further, config, make_key(7), 1);
    ASSERT_TRUE(save_chain_state(config, further).ok());
    EXPECT_EQ(load_chain_state(config).value(), further);
    EXPECT_EQ(test::fresh_load(config).value(), further);
  }
}

// A change under a hold takes over the loaded state itself when nothing else
// holds it, and a copy when something does; what it saves or gives back is
// the loaded state from then on, equal to what a fresh load gives.
TEST_F(ChainStoreTest, AChangeTakesTheLoadedStateOverUnlessAnotherHolderReadsIt) {
  const ChainState base = busy_state();
  enum class End { Saved, GivenBack, Dropped };
  struct Case {
    const char* name;
    bool held;  // another holder keeps the loaded state
    End end;
    std::function<void(ChainState&)> change;
  };
  auto pay = [&](ChainState& s) {
    Transaction tx =
        signed_tx({output_of(s.blocks[4].transactions[1], 5)}, {TxOut{90'000, make_key(3).script}}, make_key(2));
    ASSERT_TRUE(accept_to_mempool(s, tx, config).ok());
  };
  auto one_block = [&](ChainState& s) { mine_blocks(s, config, make_key(4), 1); };
  auto nothing = [](ChainState&) {};
  const std::vector<Case> cases = {
      {"a payment", false, End::Saved, pay},
      {"a payment, the state held", true, End::Saved, pay},
      {"a block", false, End::Saved, one_block},
      {"a block, the state held", true, End::Saved, one_block},
      {"nothing, given back", false, End::GivenBack, nothing},
      {"nothing, given back, the state held", true, End::GivenBack, nothing},
      {"dropped", false, End::Dropped, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_chain_state(config, base).ok());
    std::shared_ptr<const ChainState> held = load_chain_state_shared(config).value();
    const std::weak_ptr<const ChainState> watched = held;
    // The heap buffers of a block's transactions move with the state and
    // are new in a copy.
    const Transaction* first_txs = held->blocks[1].transactions.data();
    if (!c.held) held.reset();
    ChainState expected = base;
    c.change(expected);

    std::shared_ptr<const ChainState> kept;
    {
      const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
      ChainState state = load_chain_state(hold, config).value();
      EXPECT_EQ(state.blocks[1].transactions.data() == first_txs, !c.held);
      c.change(state);
      if (c.end == End::Saved) kept = save_chain_state(hold, config, std::move(state)).value();
      if (c.end == End::GivenBack) kept = return_unchanged_chain_state(hold, std::move(state));
    }
    if (kept) {
      EXPECT_EQ(kept->blocks[1].transactions.data() == first_txs, !c.held);
    }
    std::shared_ptr<const ChainState> again = load_chain_state_shared(config).value();
    if (c.end == End::Saved) {
      EXPECT_EQ(again, kept);
    }
    if (c.end == End::GivenBack) {
      EXPECT_EQ(again, c.held ? held : kept);
    }
    if (c.held) {
      EXPECT_EQ(*held, base);
    }
    // A state that may have changed is never the one a weak watcher saw.
    if (!c.held) {
      EXPECT_TRUE(watched.expired());
    }
    EXPECT_EQ(*again, expected);
    EXPECT_EQ(chain_document_text(*again), test::slurp(chain_path));
    EXPECT_EQ(test::fresh_load(config).value(), expected);
  }
}

TEST_F(ChainStoreTest, KillDuringSavesLeavesALoadableFile) {
  ChainState small = busy_state();
  ChainState big = small;
  mine_blocks(big, config, make_key(3), 20);
  ASSERT_TRUE(save_chain_state(config, small).ok());
  for (int round = 0; round < 3; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_chain_state(config, i % 2 == 0 ? big : small);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto loaded = load_chain_state(config);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    EXPECT_TRUE(loaded.value() == small || loaded.value() == big);
  }
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// The record kept beside the file after a whole replay spares later loads of
// the same bytes the replay; a record that does not name the file's bytes and
// the loader's settings, or one damaged, must leave every load as a load
// without it gives.
TEST_F(ChainStoreTest, AStaleOrDamagedCheckRecordNeverChangesALoad) {
  const ChainState good = busy_state();
  ChainState tampered = good;
  tampered.blocks[4].transactions[1].inputs[0].signature_script.back() ^= 1;
  const std::string record_path = config.node.data_dir + "/chain.checked";
  // Every load below misses this process's validated state: each under a
  // configuration the chain does not read that no load used before.
  int variant = 0;
  auto fresh = [&](NodeConfig c) {
    c.p2p.max_inbound_peers = 1000 + ++variant;
    return c;
  };
  auto outcome = [&](const NodeConfig& c, const Clock& clock = system_clock()) -> std::string {
    auto state = load_chain_state(fresh(c), clock);
    return state.ok() ? "ok " + chain_document_text(state.value()) : "error: " + state.error().chain();
  };
  // What a process that loaded nothing gives for the file alone.
  auto whole_outcome = [&](const NodeConfig& c, const Clock& clock) -> std::string {
    auto state = test::fresh_load(c, clock);
    return state.ok() ? "ok " + chain_document_text(state.value()) : "error: " + state.error().chain();
  };
  // A load with no record beside the file, which leaves none when it fails.
  auto without_record = [&](const NodeConfig& c, const Clock& clock = system_clock()) {
    fs::remove(record_path);
    return outcome(c, clock);
  };
  // The record a whole replay of `state` under `c` leaves.
  auto record_of = [&](const ChainState& state, const NodeConfig& c) {
    EXPECT_TRUE(write_chain_file(chain_path, state).ok());
    fs::remove(record_path);
    EXPECT_EQ(outcome(c), "ok " + chain_document_text(state));
    EXPECT_TRUE(fs::exists(record_path));
    return test::slurp(record_path);
  };
  NodeConfig one_per_block = config;
  one_per_block.consensus.max_block_transactions = 1;
  const FixedClock past(config.consensus.genesis_time - config.consensus.max_future_time_secs);

  struct Case {
    const char* name;
    const ChainState& file;
    const NodeConfig& loader;
    const Clock& clock;
    std::function<std::string()> record;
  };
  const std::vector<Case> cases = {
      {"the record of the file itself", good, config, system_clock(), [&] { return record_of(good, config); }},
      {"damaged", good, config, system_clock(),
       [&] {
         std::string r = record_of(good, config);
         r[r.size() / 2] ^= 1;
         return r;
       }},
      {"cut short", good, config, system_clock(), [&] { return record_of(good, config).substr(0, 40); }},
      {"empty", good, config, system_clock(), [] { return std::string(); }},
      {"of the bytes before a signature changed", tampered, config, system_clock(),
       [&] { return record_of(good, config); }},
      {"of the same bytes under other settings", good, one_per_block, system_clock(),
       [&] { return record_of(good, config); }},
      {"of the same bytes, loaded before the blocks' times", good, config, past,
       [&] { return record_of(good, config); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = c.record();
    ASSERT_TRUE(write_chain_file(chain_path, c.file).ok());
    const std::string expected = without_record(c.loader, c.clock);
    EXPECT_EQ(expected, whole_outcome(c.loader, c.clock));
    ASSERT_TRUE(platform::write_file(record_path, record).ok());
    EXPECT_EQ(outcome(c.loader, c.clock), expected);
    // And again, with whatever record that load left.
    EXPECT_EQ(outcome(c.loader, c.clock), expected);
  }
  EXPECT_NE(without_record(config), without_record(one_per_block));
  EXPECT_EQ(outcome(config, past), "error: future timestamp");
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// A save leaves the process knowing the file's bytes without reading them
// back; whatever another writer does to the file right after, in the same
// clock tick or not, the next load sees it.
TEST_F(ChainStoreTest, AChangeRightAfterASaveIsSeenByTheNextLoad) {
  const ChainState base = busy_state();
  ChainState longer = base;
  mine_blocks(longer, config, make_key(3), 1);
  auto outcome = [](Result<ChainState> r) {
    return r.ok() ? "ok " + chain_document_text(r.value()) : r.error().chain();
  };
  // The genesis nonce is the same length in every digit.
  auto tamper = [](std::string text) {
    const std::size_t at = text.find("\"nonce\": ") + 9;
    text[at] = text[at] == '7' ? '8' : '7';
    return text;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"replaced by another state", [&] { ASSERT_TRUE(write_chain_file(chain_path, longer).ok()); }},
      {"replaced by the same bytes", [&] { ASSERT_TRUE(write_chain_file(chain_path, base).ok()); }},
      {"rewritten in place, same size",
       [&] { ASSERT_TRUE(platform::write_file(chain_path, tamper(test::slurp(chain_path))).ok()); }},
      {"cut in place", [&] { fs::resize_file(chain_path, fs::file_size(chain_path) / 2); }},
      {"removed", [&] { fs::remove(chain_path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_chain_state(config, base).ok());
    ASSERT_EQ(load_chain_state(config).value(), base);
    c.change();
    const std::string loaded = outcome(load_chain_state(config));
    EXPECT_EQ(loaded, outcome(test::fresh_load(config)));
    EXPECT_EQ(loaded.rfind("ok ", 0) == 0, fs::exists(chain_path) && loaded == "ok " + test::slurp(chain_path));
  }
}

// The record of a chain checked under the former digest (SHA-256 of the
// file) names no file: the load replays and finds the fault.
TEST_F(ChainStoreTest, ARecordOfTheFormerDigestSparesNoReplay) {
  ChainState good = busy_state();
  ASSERT_TRUE(save_chain_state(config, good).ok());
  const std::string record_path = config.node.data_dir + "/chain.checked";
  const std::string record = test::slurp(record_path);
  const std::string settings_line = record.substr(record.find('\n', record.find('\n') + 1) + 1);
  ChainState tampered = good;
  tampered.blocks[4].transactions[1].inputs[0].signature_script.back() ^= 1;
  ASSERT_TRUE(write_chain_file(chain_path, tampered).ok());
  const std::string text = test::slurp(chain_path);
  const std::string old_record =
      record.substr(0, record.find('\n') + 1) + hex_encode(sha256(as_bytes(text))) + "\n" + settings_line;
  ASSERT_TRUE(platform::write_file(record_path, old_record).ok());
  NodeConfig fresh = config;
  fresh.p2p.max_inbound_peers += 9;
  auto loaded = load_chain_state(fresh);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(), test::fresh_load(config).error().chain());
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// The binary image beside the file only spares the parse: an image that is
// missing, of other bytes or settings, cut, damaged or not an image at all
// leaves every load, and the file, as a load without it gives.
TEST_F(ChainStoreTest, AStaleOrDamagedImageNeverChangesALoad) {
  const ChainState good = busy_state();
  ChainState other = good;
  mine_blocks(other, config, make_key(3), 1);
  ChainState tampered = good;
  tampered.blocks[4].transactions[1].inputs[0].signature_script.back() ^= 1;
  const std::string image_path = config.node.data_dir + "/chain.image";
  const std::string record_path = config.node.data_dir + "/chain.checked";
  int variant = 0;
  auto fresh = [&](NodeConfig c) {
    c.p2p.max_inbound_peers = 2000 + ++variant;
    return c;
  };
  auto outcome = [&](const NodeConfig& c) -> std::string {
    auto state = load_chain_state(fresh(c));
    return state.ok() ? "ok " + chain_document_text(state.value()) : "error: " + state.error().chain();
  };
  // The image a whole load of `state` leaves.
  auto image_of = [&](const ChainState& state) {
    EXPECT_TRUE(write_chain_file(chain_path, state).ok());
    fs::remove(image_path);
    fs::remove(record_path);
    EXPECT_EQ(outcome(config), "ok " + chain_document_text(state));
    EXPECT_TRUE(fs::exists(image_path));
    return test::slurp(image_path);
  };
  auto flip = [](std::string s, std::size_t at) {
    s[at] ^= 1;
    return s;
  };
  NodeConfig one_per_block = config;
  one_per_block.consensus.max_block_transactions = 1;
  struct Case {
    const char* name;
    const ChainState& file;
    const NodeConfig& loader;
    bool keep_record;
    std::function<std::string()> image;
  };
  const std::vector<Case> cases = {
      {"the image of the file itself", good, config, true, [&] { return image_of(good); }},
      {"of another chain", good, config, true, [&] { return image_of(other); }},
      {"of the bytes before a signature changed", tampered, config, false, [&] { return image_of(good); }},
      {"of the same bytes under other settings", good, one_per_block, false, [&] { return image_of(good); }},
      {"damaged in its last byte", good, config, true, [&] { return flip(image_of(good), image_of(good).size() - 1); }},
      {"damaged in its key", good, config, true, [&] { return flip(image_of(good), 30); }},
      {"cut short", good, config, true, [&] { return image_of(good).substr(0, image_of(good).size() - 9); }},
      {"grown", good, config, true, [&] { return image_of(good) + "x"; }},
      {"empty", good, config, true, [] { return std::string(); }},
      {"a chain document", good, config, true, [&] { return chain_document_text(good); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = c.image();
    ASSERT_TRUE(write_chain_file(chain_path, c.file).ok());
    fs::remove(image_path);
    fs::remove(record_path);
    const std::string expected = outcome(c.loader);
    {
      auto whole = test::fresh_load(c.loader);
      EXPECT_EQ(expected, whole.ok() ? "ok " + chain_document_text(whole.value()) : "error: " + whole.error().chain());
    }
    if (!c.keep_record) fs::remove(record_path);
    ASSERT_TRUE(platform::write_file(image_path, image).ok());
    EXPECT_EQ(outcome(c.loader), expected);
    EXPECT_EQ(outcome(c.loader), expected);  // with whatever that load left
    EXPECT_EQ(test::slurp(chain_path), chain_document_text(c.file));
  }
  // A save of a grown chain leaves the image of what it wrote.
  ASSERT_TRUE(write_chain_file(chain_path, good).ok());
  ASSERT_EQ(load_chain_state(config).value(), good);
  fs::remove(image_path);
  ASSERT_TRUE(save_chain_state(config, other).ok());
  ASSERT_TRUE(fs::exists(image_path));
  EXPECT_EQ(outcome(config), "ok " + chain_document_text(other));
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// Another process grows, rewrites or damages the file this process loaded
// last. The reload takes the blocks it already holds from memory when the
// file's image begins with them: whatever the file holds, and whichever
// derived files the other writer left beside it, the reload must give what a
// whole load of the same bytes gives.
TEST_F(ChainStoreTest, AReloadAfterAnotherWriterGivesWhatAWholeLoadGives) {
  const ChainState base = busy_state();
  const std::string image_path = config.node.data_dir + "/chain.image";
  const std::string record_path = config.node.data_dir + "/chain.checked";
  int variant = 0;
  auto fresh = [&](NodeConfig c) {
    c.p2p.max_inbound_peers = 3000 + ++variant;
    return c;
  };
  auto outcome = [](Result<ChainState> r) {
    return r.ok() ? "ok " + chain_document_text(r.value()) : "error: " + r.error().chain();
  };
  auto grown_by = [&](int blocks) {
    ChainState s = base;
    mine_blocks(s, config, make_key(4), blocks);
    return s;
  };
  ChainState pooled = base;
  ASSERT_TRUE(accept_to_mempool(pooled,
                                signed_tx({output_of(pooled.blocks[4].transactions[1], 5)},
                                          {TxOut{90'000, make_key(3).script}}, make_key(2)),
                                config)
                  .ok());
  ChainState spends_pool = base;
  ASSERT_TRUE(
      connect_block(spends_pool, test::next_block(spends_pool, config, make_key(4), {base.mempool[0]}, 10'000), config)
          .ok());
  ChainState rewritten = new_chain_state(config).value();
  mine_blocks(rewritten, config, make_key(5), static_cast<int>(base.blocks.size()) + 1);
  ChainState shorter = base;
  shorter.blocks.pop_back();
  shorter = build_candidate_chain(shorter.blocks, config, system_clock()).value();
  // The last block replaced by one of the same size paying another key, then
  // one more: an image that begins with as many bytes of blocks as the held
  // one encodes, other bytes.
  ChainState forked = shorter;
  {
    const std::uint64_t subsidy = test::next_block(shorter, config, make_key(6)).transactions[0].outputs[0].value;
    const std::uint64_t fee = base.blocks.back().transactions[0].outputs[0].value - subsidy;
    const Transaction& fan = base.blocks.back().transactions[1];
    ASSERT_TRUE(connect_block(forked, test::next_block(forked, config, make_key(6), {fan}, fee), config).ok());
    ImageBlocks held, replaced;
    (void)chain_image_bytes(base, "", &held);
    (void)chain_image_bytes(forked, "", &replaced);
    ASSERT_EQ(held.size, replaced.size);
    ASSERT_NE(held.digest, replaced.digest);
  }
  mine_blocks(forked, config, make_key(4), 1);
  ChainState overpaying = grown_by(1);
  overpaying.blocks.back().transactions[0].outputs[0].value += 1;
  ChainState odd_output = grown_by(1);
  odd_output.utxos.begin()->second.tx_out.value += 1;
  const std::string one_block = chain_document_text(grown_by(1));
  // A hex digit of block 2's merkle root: the same length, another block.
  std::string early_changed = one_block;
  {
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = early_changed.find("\"merkle_root\": \"", at + 1);
    at += 16;
    early_changed[at] = early_changed[at] == 'a' ? 'b' : 'a';
  }

  // How the other writer leaves the files: saving a state as a grown chain is
  // saved (the file, its record and image), loading the written text afresh
  // (which leaves record and image only for bytes that pass), or writing the
  // text alone (record and image stay those of the file before).
  enum class Writer { Saver, Loader, TextOnly };
  struct Case {
    const char* name;
    std::string text;
    std::optional<ChainState> state;  // for the saver
  };
  auto of = [](const char* name, const ChainState& s) { return Case{name, chain_document_text(s), s}; };
  const std::vector<Case> cases = {
      of("one block appended", grown_by(1)),
      of("several blocks appended", grown_by(3)),
      of("a payment pooled, no block", pooled),
      of("a block spending the pool", spends_pool),
      of("another chain from genesis, longer", rewritten),
      of("the chain one block shorter", shorter),
      of("the last block replaced, one more on top", forked),
      of("the same bytes", base),
      of("a new block overpaying its coinbase", overpaying),
      of("a new block and an output's value changed", odd_output),
      {"an early block changed, same length", early_changed, std::nullopt},
      {"cut inside the new block", one_block.substr(0, one_block.rfind("\"utxos\"") - 200), std::nullopt},
      {"cut inside the outputs", one_block.substr(0, one_block.size() - 300), std::nullopt},
      {"a byte more at the end", one_block + "x", std::nullopt},
  };
  // The other writer is another process: this one's loaded chain stays.
  auto write_as = [&](Writer writer, const Case& c) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool done = true;
      if (writer == Writer::Saver) {
        done = load_chain_state(config).ok() && save_chain_state(config, *c.state).ok();
      } else {
        done = platform::write_file(chain_path, c.text).ok();
        if (writer == Writer::Loader) (void)load_chain_state(fresh(config));
      }
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(test::slurp(chain_path), c.text);
  };
  for (const bool from_image : {false, true}) {
    for (const Writer writer : {Writer::Saver, Writer::Loader, Writer::TextOnly}) {
      for (const Case& c : cases) {
        if (writer == Writer::Saver && !c.state) continue;
        SCOPED_TRACE(std::string(c.name) + (from_image ? ", loaded from its image" : ", saved here") +
                     (writer == Writer::Saver    ? ", saved"
                      : writer == Writer::Loader ? ", loaded"
                                                 : ", written"));
        // The chain this process holds: the one it saved, or, as a process
        // that only reads, the one its first load took from the image.
        ASSERT_TRUE(save_chain_state(config, base).ok());
        const NodeConfig loader = from_image ? fresh(config) : config;
        ASSERT_EQ(load_chain_state(loader).value(), base);
        write_as(writer, c);
        const std::string reloaded = outcome(load_chain_state(loader));
        EXPECT_EQ(reloaded, outcome(test::fresh_load(config)));
        EXPECT_EQ(reloaded, outcome(load_chain_state(fresh(config))));
        fs::remove(image_path);
        fs::remove(record_path);
        EXPECT_EQ(reloaded, outcome(load_chain_state(fresh(config))));
        EXPECT_EQ(test::slurp(chain_path), c.text);
      }
    }
  }
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// Every fast road gives what a whole load gives, so only the road tells that
// one was passed by: each load below must take the road its files offer.
TEST_F(ChainStoreTest, EachLoadTakesTheFastestRoadItsFilesOffer) {
  using Bytes = ChainLoadRoad::Bytes;
  using From = ChainLoadRoad::From;
  using Check = ChainLoadRoad::Check;
  const ChainState base = busy_state();
  ChainState grown = base;
  mine_blocks(grown, config, make_key(4), 2);
  const std::string image_path = config.node.data_dir + "/chain.image";
  const std::string record_path = config.node.data_dir + "/chain.checked";
  // Each a configuration no load used before: a process that loaded nothing.
  int variant = 0;
  auto another_process = [&] {
    NodeConfig c = config;
    c.p2p.max_inbound_peers = 4000 + ++variant;
    return c;
  };
  auto settle = [&] {
    const std::int64_t hour_ago = platform::file_clock_ns() - std::int64_t{3600} * 1'000'000'000;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {hour_ago / 1'000'000'000, hour_ago % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, chain_path.c_str(), times, 0), 0);
    while (!platform::FileStamp(platform::file_status(chain_path).value(), platform::file_clock_ns()).settled())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  struct Case {
    const char* name;
    // Leaves the files as the case has them and gives the loader's configuration.
    std::function<NodeConfig()> arrange;
    ChainLoadRoad road;
  };
  const std::vector<Case> cases = {
      {"the file this process saved",
       [&] { return config; },
       {Bytes::StatusVouched, From::LoadedChain, Check::ClockRule}},
      {"its bytes written again by another writer",
       [&] {
         EXPECT_TRUE(write_chain_file(chain_path, base).ok());
         return config;
       },
       {Bytes::Hashed, From::LoadedChain, Check::ClockRule}},
      {"another process's load beside the record and image",
       another_process,
       {Bytes::RecordNamed, From::Image, Check::ClockRule}},
      {"another process's load beside the image and a record that does not name the file's status",
       [&] {
         std::string record = platform::read_file(record_path).value();
         record.erase(record.rfind('\n', record.size() - 2) + 1);
         EXPECT_TRUE(platform::write_file(record_path, record).ok());
         return another_process();
       },
       {Bytes::Hashed, From::Image, Check::ClockRule}},
      {"another process's load of a settled file its record names",
       [&] {
         settle();
         EXPECT_TRUE(load_chain_state(another_process()).ok());  // names the file by its status
         return another_process();
       },
       {Bytes::RecordNamed, From::Image, Check::ClockRule}},
      {"another process's load beside the record alone",
       [&] {
         fs::remove(image_path);
         return another_process();
       },
       {Bytes::RecordNamed, From::FastRead, Check::ClockRule}},
      {"another process's load of the file alone",
       [&] {
         fs::remove(image_path);
         fs::remove(record_path);
         return another_process();
       },
       {Bytes::Hashed, From::FastRead, Check::Replay}},
      {"grown by another writer, the record and image left of the former bytes",
       [&] {
         EXPECT_TRUE(write_chain_file(chain_path, grown).ok());
         return config;
       },
       {Bytes::Hashed, From::FastRead, Check::Extension}},
      {"another writer's text in a form only the exact reader reads",
       [&] {
         std::string text = chain_document_text(base);
         text.replace(text.find("\"regtest\""), 9, "\"\\u0072egtest\"");
         EXPECT_TRUE(platform::write_file(chain_path, text).ok());
         return another_process();
       },
       {Bytes::Hashed, From::ExactRead, Check::Replay}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved over the chain this process loaded: the save knows its bytes.
    ASSERT_TRUE(save_chain_state(config, base).ok());
    ASSERT_TRUE(load_chain_state(config).ok());
    ASSERT_TRUE(save_chain_state(config, base).ok());
    const NodeConfig loader = c.arrange();
    auto loaded = load_chain_state(loader);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    EXPECT_EQ(last_chain_load_road(), c.road);
    EXPECT_EQ(loaded.value(), test::fresh_load(config).value());
  }
}

}  // namespace
}  // namespace dax

namespace dax {
namespace {

// A load that read the file's text, by either reader.
bool parsed(const ChainLoadRoad& road) {
  return road.from == ChainLoadRoad::From::FastRead || road.from == ChainLoadRoad::From::ExactRead;
}

// A reader and a saver on one data directory. Whichever file a reader finds,
// the derived files beside it are the saver's of that file or of a later
// one, never older ones a reader left; and what every load gives is what a
// load of the same bytes with no derived files gives.
class ReaderBesideSaverTest : public ChainStoreTest {
 protected:
  void SetUp() override {
    ChainStoreTest::SetUp();
    record_path = config.node.data_dir + "/chain.checked";
    image_path = config.node.data_dir + "/chain.image";
    base = busy_state();
    grown = base;
    mine_blocks(grown, config, make_key(3), 1);
  }
  // Misses this process's loaded chain: as a process that loads the file
  // for the first time, with the derived files beside it.
  NodeConfig fresh() {
    NodeConfig c = config;
    c.p2p.max_inbound_peers = 4000 + ++variant;
    return c;
  }
  static std::string outcome(const Result<ChainState>& r) {
    return r.ok() ? "ok " + chain_document_text(r.value()) : "error: " + r.error().chain();
  }
  // What a load of the file's bytes gives with no derived files beside it.
  std::string whole_load() {
    fs::remove(record_path);
    fs::remove(image_path);
    return outcome(load_chain_state(fresh()));
  }
  void remove_derived() {
    fs::remove(record_path);
    fs::remove(image_path);
  }
  // Whether the record and image beside the file are those of its bytes.
  ::testing::AssertionResult derived_current() {
    const std::string text = test::slurp(chain_path);
    const std::string record = test::slurp(record_path);
    std::size_t key_end = 0;
    for (int line = 0; line < 3 && key_end != std::string::npos; ++line) key_end = record.find('\n', key_end) + 1;
    if (record.substr(record.find('\n') + 1, 32) != fast_digest_hex(fast_digest(text)))
      return ::testing::AssertionFailure() << "the record names other bytes: " << record;
    const std::optional<ChainState> imaged = read_chain_image(test::slurp(image_path), record.substr(0, key_end));
    if (!imaged || !(*imaged == parse_chain_document(text, config).value()))
      return ::testing::AssertionFailure() << "the image is not of the file";
    return ::testing::AssertionSuccess();
  }
  // Saves the grown chain from another process, a saver that loads under its
  // hold, adds the block and saves, as a miner does.
  void save_grown_elsewhere() {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool done = false;
      {
        Result<StorageHold> hold = StorageHold::acquire(config.node.data_dir);
        if (hold.ok()) {
          Result<ChainState> state = load_chain_state(hold.value(), config);
          done = state.ok() && connect_block(state.value(), grown.blocks.back(), config).ok() &&
                 save_chain_state(hold.value(), config, std::move(state).value()).ok();
        }
      }
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string record_path;
  std::string image_path;
  ChainState base;
  ChainState grown;
  int variant = 0;
};

// After another process's save, a reader that held the file before knows the
// new one from its record and image: neither a parse nor a read of the file.
TEST_F(ReaderBesideSaverTest, AfterASaveAReaderTakesTheImageWithoutReadingTheFile) {
  ASSERT_TRUE(save_chain_state(config, base).ok());
  const NodeConfig reader = fresh();
  ASSERT_EQ(load_chain_state(reader).value(), base);
  save_grown_elsewhere();
  ASSERT_EQ(test::slurp(chain_path), chain_document_text(grown));
  EXPECT_TRUE(derived_current());
  const std::string reloaded = outcome(load_chain_state(reader));
  const ChainLoadRoad seen = last_chain_load_road();
  EXPECT_EQ(seen.from, ChainLoadRoad::From::Image);
  EXPECT_NE(seen.bytes, ChainLoadRoad::Bytes::Hashed);
  // And a process that loads the file for the first time.
  ASSERT_EQ(outcome(load_chain_state(fresh())), reloaded);
  EXPECT_EQ(last_chain_load_road().from, ChainLoadRoad::From::Image);
  EXPECT_NE(last_chain_load_road().bytes, ChainLoadRoad::Bytes::Hashed);
  EXPECT_EQ(reloaded, whole_load());
  EXPECT_EQ(reloaded, "ok " + chain_document_text(grown));
}

// The derived files are in place before the file takes its name: a save
// whose file cannot take it leaves them naming bytes that are nowhere, which
// costs a later load only the parse.
TEST_F(ReaderBesideSaverTest, TheDerivedFilesAreInPlaceBeforeTheFileTakesItsName) {
  ASSERT_TRUE(save_chain_state(config, base).ok());
  ASSERT_EQ(load_chain_state(config).value(), base);
  fs::remove(chain_path);
  fs::create_directories(chain_path + "/in-the-way");
  ASSERT_FALSE(save_chain_state(config, grown).ok());
  fs::remove_all(chain_path);
  ASSERT_TRUE(platform::write_file(chain_path, chain_document_text(grown)).ok());
  EXPECT_TRUE(derived_current());
  ASSERT_TRUE(write_chain_file(chain_path, base).ok());
  const std::string loaded = outcome(load_chain_state(fresh()));
  EXPECT_TRUE(parsed(last_chain_load_road()));
  EXPECT_EQ(loaded, "ok " + chain_document_text(base));
  EXPECT_EQ(loaded, whole_load());
}

// A reader that parsed a file with no derived files beside it would leave
// them; not while a saver holds the directory's lock (the saver leaves those
// of what it writes, and the reader does not wait for it), and not when a
// saver has replaced the file since it was read.
TEST_F(ReaderBesideSaverTest, AReaderLeavesNoDerivedFileOlderThanTheFile) {
  // A saver that holds the lock until the reader has loaded (three seconds
  // at most), then saves the grown chain.
  {
    ASSERT_TRUE(write_chain_file(chain_path, base).ok());
    remove_derived();
    int held[2];
    int loaded[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(loaded), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool done = false;
      {
        Result<StorageHold> hold = StorageHold::acquire(config.node.data_dir);
        Result<ChainState> state = Error("no hold");
        if (hold.ok()) state = load_chain_state(hold.value(), config);
        remove_derived();
        char byte = 1;
        if (state.ok() && write(held[1], &byte, 1) == 1) {
          pollfd wait_for{loaded[0], POLLIN, 0};
          (void)poll(&wait_for, 1, 3000);
          done = connect_block(state.value(), grown.blocks.back(), config).ok() &&
                 save_chain_state(hold.value(), config, std::move(state).value()).ok();
        }
      }
      _exit(done ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    EXPECT_EQ(outcome(load_chain_state(fresh())), "ok " + chain_document_text(base));
    EXPECT_TRUE(parsed(last_chain_load_road()));
    EXPECT_EQ(write(loaded[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], loaded[0], loaded[1]}) close(fd);
    ASSERT_EQ(test::slurp(chain_path), chain_document_text(grown));
    EXPECT_TRUE(derived_current()) << "a saver at work";
  }
  // A saver that replaced the file, with its derived files, after the
  // reader read it: the reader's clock is first read after the read.
  {
    NodeConfig other = config;
    other.node.data_dir = (dir.path() / "other").string();
    ASSERT_TRUE(create_data_directory(other.node.data_dir).ok());
    ASSERT_TRUE(write_chain_file(other.node.data_dir + "/chain.json", base).ok());
    ASSERT_TRUE(load_chain_state(other).ok());
    ASSERT_TRUE(save_chain_state(other, grown).ok());
    ASSERT_TRUE(write_chain_file(chain_path, base).ok());
    remove_derived();
    class ReplacingClock final : public Clock {
     public:
      ReplacingClock(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
      [[nodiscard]] std::int64_t unix_seconds() const override {
        if (!replaced_) {
          replaced_ = true;
          for (const char* name : {"/chain.image", "/chain.checked", "/chain.json"})
            fs::rename(from_ + name, to_ + name);
        }
        return system_clock().unix_seconds();
      }

     private:
      std::string from_;
      std::string to_;
      mutable bool replaced_ = false;
    };
    const ReplacingClock clock(other.node.data_dir, config.node.data_dir);
    EXPECT_EQ(outcome(load_chain_state(fresh(), clock)), "ok " + chain_document_text(base));
    ASSERT_EQ(test::slurp(chain_path), chain_document_text(grown));
    EXPECT_TRUE(derived_current()) << "a file replaced since it was read";
    EXPECT_EQ(outcome(load_chain_state(fresh())), "ok " + chain_document_text(grown));
    EXPECT_EQ(last_chain_load_road().from, ChainLoadRoad::From::Image);
  }
}

// The saver names the file in its record by a status it stamped the file
// with before the file took its name. Whatever changes the file after the
// save, a reader that loads it afresh, and one that followed it by that
// status, gives what a load with no derived files gives.
TEST_F(ReaderBesideSaverTest, AFileChangedAfterTheSaveIsNotTheOneItsStatusNamed) {
  auto tamper = [](std::string text) {
    const std::size_t at = text.find("\"nonce\": ") + 9;
    text[at] = text[at] == '7' ? '8' : '7';
    return text;
  };
  auto edit_in_place = [&](const std::string& text) {
    std::FILE* f = std::fopen(chain_path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}},
      {"rewritten in place, same size", [&] { edit_in_place(tamper(test::slurp(chain_path))); }},
      {"rewritten in place, its modification time put back",
       [&] {
         const fs::file_time_type written = fs::last_write_time(chain_path);
         edit_in_place(tamper(test::slurp(chain_path)));
         fs::last_write_time(chain_path, written);
       }},
      {"replaced by other bytes of the same size",
       [&] {
         ASSERT_TRUE(platform::write_file(chain_path + ".new", tamper(test::slurp(chain_path))).ok());
         fs::rename(chain_path + ".new", chain_path);
       }},
      {"cut in place", [&] { fs::resize_file(chain_path, fs::file_size(chain_path) / 2); }},
      {"its record naming another status",
       [&] {
         std::string record = test::slurp(record_path);
         record[record.size() - 2] = record[record.size() - 2] == '1' ? '2' : '1';
         ASSERT_TRUE(platform::write_file(record_path, record).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_chain_file(chain_path, base).ok());
    const NodeConfig follower = fresh();
    ASSERT_EQ(load_chain_state(follower).value(), base);
    save_grown_elsewhere();
    ASSERT_TRUE(load_chain_state(follower).ok());
    EXPECT_NE(last_chain_load_road().bytes, ChainLoadRoad::Bytes::Hashed);
    c.change();
    const std::string followed = outcome(load_chain_state(follower));
    const std::string afresh = outcome(load_chain_state(fresh()));
    const std::string expected = whole_load();
    EXPECT_EQ(followed, expected);
    EXPECT_EQ(afresh, expected);
  }
}

}  // namespace
}  // namespace dax
