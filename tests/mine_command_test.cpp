// ctest-labels: threads
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chain/pow.hpp"
#include "chain/serialize.hpp"
#include "consensus/block_template.hpp"
#include "consensus/config_loader.hpp"
#include "consensus/validation.hpp"
#include "main/cli.hpp"
#include "main/mine_command.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/integer.hpp"
#include "wallet/address.hpp"
#include "wallet/key_creation.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

// One command-line invocation as a test sees it: the outcome plus both output streams in full, so
// a test can assert silence as well as text.
struct CliRun {
  bool ok;
  std::string out;
  std::string err;
  std::string error;  // the whole chain
};

// A scratch regtest node with the peer-to-peer section off; `edits` replace
// lines of the shipped file.
class MineCommandTest : public ::testing::Test {
 protected:
  // Each test starts from a valid file and a loaded config; a test that needs other settings calls
  // write_config again, which starts over from the shipped text.
  void SetUp() override { write_config({}); }

  // The two base replacements run first and `edits` after them, in order, so an edit must match
  // the already changed text. To turn the network back on, for example, a test replaces "enabled =
  // false", not the shipped "enabled = true".
  void write_config(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    auto replace = [&](const std::string& from, const std::string& to) {
      const std::size_t at = text.find(from);
      // ASSERT_NE returns from this lambda only: a text that is not found is recorded as a
      // failure, and the remaining replacements and the load still run.
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
    replace("data_dir = \"data/regtest\"", "data_dir = \"" + data_dir() + "\"");
    replace("[p2p]\nenabled = true", "[p2p]\nenabled = false");
    for (const auto& [from, to] : edits) replace(from, to);
    config_path = dir.write("regtest.toml", text);
    // `config` is reloaded from the file just written, so the loaders below and the command read
    // the same settings. Values taken from `config` before a second write_config call are stale.
    config = load_node_config(config_path).value();
  }

  std::string data_dir() const { return (dir.path() / "node").string(); }

  // Goes through the same entry point as the real program, with "--config" placed ahead of the
  // command words. The error chain is read only on failure, because a successful Status has no
  // error to ask for.
  CliRun run(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"--config", config_path};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream out;
    std::ostringstream err;
    Status status = run_cli(args, out, err);
    return {status.ok(), out.str(), err.str(), status.ok() ? "" : status.error().chain()};
  }

  // Both loaders read the data directory again on each call, so a test compares what the command
  // saved and not what it held in memory. They also work before anything is mined: the chain then
  // has just its genesis block and the wallet no keys.
  ChainState chain() { return load_chain_state(config).value(); }
  WalletFile wallet() { return load_wallet(config).value(); }

  test::TempDir dir;
  std::string config_path;
  NodeConfig config;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds the expected output line from the saved block itself, which ties the printed hash to what
// is stored. `at` throws if the command left fewer blocks than the test expects.
std::string mined_line(const ChainState& state, std::uint32_t height) {
  return "mined height=" + std::to_string(height) +
         " hash=" + block_hash_hex(block_header_hash(state.blocks.at(height).header));
}

TEST_F(MineCommandTest, MineZeroOnAnEmptyWalletCreatesAMinerKeyAndMinesNothing) {
  const CliRun first = run({"mine", "0"});
  ASSERT_TRUE(first.ok) << first.error;
  const WalletFile w = wallet();
  ASSERT_EQ(w.keys.size(), 1u);
  EXPECT_EQ(w.keys[0].label, "miner");
  EXPECT_EQ(w.keys[0].created_height, 0u);
  EXPECT_EQ(w.default_index, 0u);
  // This is the whole output: with a count of zero, no "mined" line may follow the address.
  EXPECT_EQ(first.out, "created miner address: " + w.keys[0].address + "\n");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(w.keys[0].address.rfind("rdax1", 0), 0u);
  EXPECT_EQ(first.err, "");
  // Only genesis is there.
  EXPECT_EQ(chain().blocks.size(), 1u);

  // The key is now the default one: nothing more is created.
  const CliRun again = run({"mine", "+0"});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(wallet(), w);
}

TEST_F(MineCommandTest, MinesConsecutiveBlocksToTheDefaultKeyAndTheChainValidates) {
  // Creating the key in a separate run keeps the "created miner address" line out of the output
  // compared below.
  ASSERT_TRUE(run({"mine", "0"}).ok);
  const std::string payee = wallet().keys.at(0).address;

  const CliRun mined = run({"mine", "3"});
  ASSERT_TRUE(mined.ok) << mined.error;
  EXPECT_EQ(mined.err, "");
  const ChainState state = chain();
  // Genesis plus three mined blocks, so the heights of the new ones are 1 to 3.
  ASSERT_EQ(state.blocks.size(), 4u);
  EXPECT_EQ(lines_of(mined.out),
            (std::vector<std::string>{mined_line(state, 1), mined_line(state, 2), mined_line(state, 3)}));
  for (std::uint32_t h = 1; h <= 3; ++h) {
    EXPECT_EQ(coinbase_payee_address("rdax", state.blocks[h].transactions), payee) << h;
  }

  // Without a count one block is mined, on top of the saved chain.
  const CliRun one = run({"mine"});
  ASSERT_TRUE(one.ok) << one.error;
  const ChainState after = chain();
  ASSERT_EQ(after.blocks.size(), 5u);
  EXPECT_EQ(one.out, mined_line(after, 4) + "\n");
  // The validate command loads the saved chain in a run of its own; height 4 is the last index of
  // the five blocks.
  EXPECT_EQ(run({"validate"}).out,
            "OK height=4 bestblockhash=" + block_hash_hex(block_header_hash(after.blocks[4].header)) + "\n");
}

// Each run also carries an unusable address. The error must still be the one about the count,
// which shows that the count is parsed first.
TEST_F(MineCommandTest, TheDispatcherRefusesABadCountBeforeTheCommandRuns) {
  struct Case {
    std::string count;
    const char* message;
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned count can hold. A sign without digits is
  // an invalid digit, while an empty text has its own message; spaces are not trimmed.
  const Case cases[] = {
      {"", kIntEmpty},          {"-1", kIntInvalidDigit},     {"+", kIntInvalidDigit},
      {"-", kIntInvalidDigit},  {" 1", kIntInvalidDigit},     {"1 ", kIntInvalidDigit},
      {"2x", kIntInvalidDigit}, {"4294967296", kIntTooLarge}, {"99999999999999999999", kIntTooLarge},
  };
  for (const Case& c : cases) {
    const CliRun r = run({"mine", c.count, "not-an-address"});
    EXPECT_FALSE(r.ok) << c.count;
    EXPECT_EQ(r.error, c.message) << "'" << c.count << "'";
    EXPECT_EQ(r.out, "");
  }
  // SetUp writes the configuration file but not the node's directory, so its absence shows that no
  // run got as far as loading or saving.
  EXPECT_FALSE(fs::exists(data_dir())) << "no data file may be touched";
}

TEST_F(MineCommandTest, PayoutAddressArgument) {
  // Both keys come from the same seed, so the two addresses differ through their prefix and not
  // through the key.
  const test::TestKey ours = test::make_key(7, "rdax");
  const test::TestKey theirs = test::make_key(7, "tdax");
  std::string bad_checksum = ours.text;
  // Swaps the last character for one that is certain to differ: '0' becomes '1' and anything else
  // becomes '0'. Prefix and separator stay intact, so the checksum is what fails.
  bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
  struct Case {
    std::string address;
    const char* error;
  };
  // An empty address counts as given and is refused; it does not fall back to the wallet's default
  // key.
  const Case refused[] = {
      {theirs.text, "address prefix mismatch"},
      {"rdax", "address missing separator"},
      {bad_checksum, "invalid address checksum"},
      {"", "address missing separator"},
  };
  for (const Case& c : refused) {
    const CliRun r = run({"mine", "1", c.address});
    EXPECT_EQ(r.error, c.error) << c.address;
    EXPECT_EQ(r.out, "");
  }
  // None of the refused runs mined anything, so the heights below start at 1.
  EXPECT_EQ(chain().blocks.size(), 1u);

  // A valid address is paid and no wallet key is made; extra words are ignored.
  const CliRun paid = run({"mine", "2", ours.text, "extra"});
  ASSERT_TRUE(paid.ok) << paid.error;
  const ChainState state = chain();
  ASSERT_EQ(state.blocks.size(), 3u);
  EXPECT_EQ(lines_of(paid.out), (std::vector<std::string>{mined_line(state, 1), mined_line(state, 2)}));
  EXPECT_EQ(coinbase_payee_address("rdax", state.blocks[2].transactions), ours.text);
  EXPECT_TRUE(wallet().keys.empty());
}

TEST_F(MineCommandTest, ADefaultIndexPastTheLastKeyStaysAndLeavesTheWalletEmpty) {
  WalletFile w = wallet();
  WalletFile scratch = w;
  // The key is generated in a copy and only the key list is taken over. The index is then set by
  // hand and the file saved last, so the run starts with one key and an index of 5.
  ASSERT_TRUE(generate_wallet_key(scratch, config, "old", 0).ok());
  w.keys = scratch.keys;
  w.default_index = 5;
  ASSERT_TRUE(save_wallet(config, w).ok());

  const CliRun r = run({"mine", "1"});
  // The command creates a key because index 5 selects none, but the new key lands at index 1 and 5
  // still selects none. The run fails, yet the key it made and announced stays in the wallet file.
  EXPECT_EQ(r.error, "wallet empty");
  const WalletFile saved = wallet();
  ASSERT_EQ(saved.keys.size(), 2u);
  EXPECT_EQ(saved.keys[1].label, "miner");
  EXPECT_EQ(saved.default_index, 5u);
  EXPECT_EQ(r.out, "created miner address: " + saved.keys[1].address + "\n");
  EXPECT_EQ(chain().blocks.size(), 1u);
}

TEST_F(MineCommandTest, KeyCreationNeedsConsentFromTheConfigurationOrTheEnvironment) {
  write_config({{"plaintext_keys_allowed = true", "plaintext_keys_allowed = false"}});
  struct Case {
    const char* env;  // nullptr: unset
    bool created;
  };
  // Only the exact text "1" counts as consent. The accepting case has to be last: all cases share
  // one wallet file, and a key created earlier would break the empty-wallet checks of the cases
  // after it.
  const Case cases[] = {{nullptr, false}, {"", false}, {"true", false}, {" 1", false}, {"01", false}, {"1", true}};
  for (const Case& c : cases) {
    if (c.env == nullptr) {
      unsetenv("DAX_ALLOW_PLAINTEXT_WALLET");
    } else {
      setenv("DAX_ALLOW_PLAINTEXT_WALLET", c.env, 1);
    }
    const CliRun r = run({"mine", "0"});
    // Cleared straight after the run, since the environment belongs to the whole process and would
    // carry over into later cases and tests.
    unsetenv("DAX_ALLOW_PLAINTEXT_WALLET");
    // A null pointer can't be turned into a string, so the unset case gets a word of its own for
    // the messages.
    const std::string shown = c.env == nullptr ? "unset" : c.env;
    if (c.created) {
      EXPECT_TRUE(r.ok) << shown << ": " << r.error;
      EXPECT_EQ(wallet().keys.size(), 1u) << shown;
    } else {
      EXPECT_EQ(r.error, kPlaintextConsentRefused) << shown;
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_TRUE(wallet().keys.empty()) << shown;
    }
  }
}

TEST_F(MineCommandTest, WithTheNetworkEnabledAndNoPeerTheBlockIsMinedQuietly) {
  write_config({{"[p2p]\nenabled = false", "[p2p]\nenabled = true"}});
  const CliRun r = run({"mine", "1"});
  ASSERT_TRUE(r.ok) << r.error;
  const ChainState state = chain();
  ASSERT_EQ(state.blocks.size(), 2u);
  // The wallet starts empty, so the first line of output announces the new key; the mined line is
  // the last one.
  EXPECT_EQ(lines_of(r.out).back(), mined_line(state, 1));
  // Nobody reached: no "relayed_to_peers" line and no warning.
  EXPECT_EQ(r.out.find("relayed_to_peers"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// The blocks the straightforward miner makes: for extra value 0, 1, ...
// build the candidate and call check_proof_of_work on nonce 0, 1, ...; the
// counts of unsuccessful tries before each block's hit.
struct ReferenceRun {
  std::vector<Block> blocks;
  std::vector<std::uint64_t> misses;
};

// `state` is taken by value: connecting blocks moves this private copy forward and nothing is
// saved, so the real command can start from the same chain afterwards. `nonce_space` must be above
// zero, or the search for a block never ends.
ReferenceRun mine_by_loop(ChainState state, const NodeConfig& config, const Address& payee, const Clock& clock,
                          int count, std::uint64_t nonce_space) {
  ReferenceRun run;
  for (int b = 0; b < count; ++b) {
    // Starts at zero for each block but is not reset when the extra value moves on, so it adds up
    // over all candidates tried for that block.
    std::uint64_t misses = 0;
    std::optional<Block> found;
    for (std::uint64_t extra = 0; !found; ++extra) {
      Block block = build_block_template(state, config, payee, extra, clock).value();
      // The 64-bit counter lets the limit be as high as 2^32; a 32-bit one would wrap to zero
      // before reaching it.
      for (std::uint64_t n = 0; n < nonce_space; ++n) {
        block.header.nonce = static_cast<std::uint32_t>(n);
        if (check_proof_of_work(block.header).value()) {
          found = block;
          // Leaves before the increment, so the successful try is not counted as a miss.
          break;
        }
        ++misses;
      }
    }
    run.blocks.push_back(*found);
    run.misses.push_back(misses);
    // The next template builds on this state, so the block has to be connected before the loop
    // goes on.
    EXPECT_TRUE(connect_block(state, *found, config, clock).ok());
  }
  return run;
}

TEST_F(MineCommandTest, GivesTheStraightforwardMinersBlocksAndPausesEveryTenThousandMisses) {
  struct Case {
    int duty;
    std::uint64_t nonce_space;  // small: the extra value moves on and the misses add up across candidates
  };
  // Duty 40 should pause for 60 ms at a time, 99 for 1 ms and 100 not at all. With 8 nonces per
  // candidate and about one hit in 65,536 tries, a block takes around 8,192 candidates, which
  // exercises the step to the next extra value.
  const Case cases[] = {{40, kNonceSpace}, {40, 8}, {99, kNonceSpace}, {100, 8}};
  const test::TestKey payee = test::make_key(3, "rdax");
  for (const Case& c : cases) {
    SCOPED_TRACE("duty " + std::to_string(c.duty) + ", nonce space " + std::to_string(c.nonce_space));
    // A fresh directory for each case, so every one starts from genesis.
    test::TempDir scratch;
    std::string text = test::slurp(config_path);
    // About one try in 65,536 succeeds from height 1 on.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"pow_bits = \"0x207fffff\"", "pow_bits = \"0x1f00ffff\""},
        {"duty_cycle_percent = 100", "duty_cycle_percent = " + std::to_string(c.duty)},
        {data_dir(), (scratch.path() / "node").string()}};
    // The source is the file SetUp wrote, so the node directory to replace is already the scratch
    // one. A text that is not found makes `replace` throw, because npos lies past the end.
    for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
    const NodeConfig cfg = load_node_config(scratch.write("c.toml", text)).value();
    // Both miners read the same fixed time; with a running clock their headers could differ and
    // the blocks could not be compared for equality.
    const FixedClock clock(cfg.consensus.genesis_time + 3600);
    // Has to run before run_mine, which saves its blocks to the same directory; loaded later, the
    // reference would start from a longer chain.
    const ReferenceRun expected =
        mine_by_loop(load_chain_state(cfg, clock).value(), cfg, payee.address, clock, 2, c.nonce_space);

    std::vector<std::chrono::milliseconds> sleeps;
    // Records each requested pause and returns at once, so the test doesn't wait.
    const MineEnvironment env{clock, [&](std::chrono::milliseconds ms) { sleeps.push_back(ms); }, c.nonce_space};
    std::ostringstream out;
    std::ostringstream err;
    const CommandContext ctx{cfg, config_path, {}, out, err};
    // Called directly and not through run_cli, since this is where the clock, the sleeper and the
    // nonce space can be passed in.
    const Status status = run_mine(ctx, 2, payee.text, env);
    ASSERT_TRUE(status.ok()) << status.error().chain();

    const ChainState state = load_chain_state(cfg, clock).value();
    ASSERT_EQ(state.blocks.size(), 3u);
    EXPECT_EQ(state.blocks[1], expected.blocks[0]);
    EXPECT_EQ(state.blocks[2], expected.blocks[1]);
    std::uint64_t pauses = 0;
    // Whole pauses are counted per block and the remainder is dropped: misses of 25,000 and 9,000
    // give 2 + 0 pauses, not the 3 that their sum would give.
    for (std::uint64_t misses : expected.misses) pauses += c.duty < 100 ? misses / kTriesPerPause : 0;
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(pauses, std::chrono::milliseconds(100 - c.duty)));
    EXPECT_EQ(lines_of(out.str()), (std::vector<std::string>{mined_line(state, 1), mined_line(state, 2)}));
  }
}

// Another miner's block lands in "chain.json" while a search runs (at its
// first duty-cycle pause): the block found on the old tip is dropped and the
// command mines again on the new one, ending with as many blocks of its own
// as it was asked for.
TEST_F(MineCommandTest, ABlockFoundAfterTheTipMovedIsDroppedAndMinedAgain) {
  // About one try in 65,536 succeeds, and duty 40 pauses every 10,000 misses.
  write_config({{"pow_bits = \"0x207fffff\"", "pow_bits = \"0x1f00ffff\""},
                {"duty_cycle_percent = 100", "duty_cycle_percent = 40"}});
  // Taken after write_config, which replaced `config`.
  const FixedClock clock(config.consensus.genesis_time + 3600);
  const test::TestKey ours = test::make_key(3, "rdax");
  const test::TestKey other = test::make_key(4, "rdax");
  std::optional<Block> competitor;
  const MineEnvironment env{clock, [&](std::chrono::milliseconds) {
                              // Only the first pause brings in a rival block. Without this return,
                              // each later pause would move the tip again.
                              if (competitor) return;
                              ChainState state = load_chain_state(config, clock).value();
                              // Pays a different key, so the rival block can be told from the
                              // command's own at the same height.
                              competitor = mine_by_loop(state, config, other.address, clock, 1, kNonceSpace).blocks[0];
                              ASSERT_TRUE(connect_block(state, *competitor, config, clock).ok());
                              ASSERT_TRUE(save_chain_state(config, state).ok());
                            }};
  std::ostringstream out;
  std::ostringstream err;
  const CommandContext ctx{config, config_path, {}, out, err};
  const Status status = run_mine(ctx, 2, ours.text, env);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  // The scenario needs a first search that misses often enough to reach a pause. A change of key,
  // clock or difficulty could make it hit sooner, and this check would then report that no rival
  // block was made.
  ASSERT_TRUE(competitor.has_value());

  const ChainState state = load_chain_state(config, clock).value();
  // Genesis, the rival block and the two that were asked for.
  ASSERT_EQ(state.blocks.size(), 4u);
  EXPECT_EQ(state.blocks[1], *competitor);
  for (std::uint32_t height : {2u, 3u})
    EXPECT_EQ(coinbase_payee_address("rdax", state.blocks[height].transactions), ours.text) << height;
  // The dropped block prints nothing: the first line is already for height 2.
  EXPECT_EQ(lines_of(out.str()), (std::vector<std::string>{mined_line(state, 2), mined_line(state, 3)}));
}

}  // namespace
}  // namespace dax
