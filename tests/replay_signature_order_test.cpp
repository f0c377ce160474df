// ctest-labels: threads
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chain/chain_state.hpp"
#include "chain/serialize.hpp"
#include "consensus/chain_adoption.hpp"
#include "consensus/validation.hpp"
#include "support/chain_fixture.hpp"

namespace dax {
namespace {

using test::finish_block;
using test::make_key;
using test::next_block;
using test::output_of;
using test::signed_tx;
using test::Spend;
using test::TestKey;

// Payment blocks 4 to 10, each of 14 payments of 50 signed inputs: 700 checks
// a block, so signature batches of 2048 end after blocks 6 and 9 and block 10
// is left for the end.
constexpr std::size_t kFirstPaymentBlock = 4;
constexpr std::size_t kPaymentBlocks = 7;
constexpr std::size_t kPaymentsPerBlock = 14;
constexpr std::size_t kInputsPerPayment = 50;
constexpr std::uint64_t kPiece = 1'000'000;

void append_unchecked(ChainState& state, Block block) {
  UtxoMapView view(state.utxos);
  auto height = static_cast<std::uint32_t>(state.blocks.size());
  for (std::size_t i = 0; i < block.transactions.size(); ++i)
    (void)connect_transaction(block.transactions[i], view, height, i == 0);
  state.blocks.push_back(std::move(block));
}

// The chain: a coinbase split into pieces (block 3), then the payment blocks
// spending them to a key whose coins are never spent again, so a changed
// payment changes no later input.
const ChainState& payment_chain(const NodeConfig& config) {
  static const ChainState chain = [&] {
    const TestKey alice = make_key(1);
    const TestKey bob = make_key(2);
    ChainState s = new_chain_state(config).value();
    for (int i = 0; i < 2; ++i) append_unchecked(s, next_block(s, config, alice));
    const Spend reward = output_of(s.blocks[1].transactions[0], 0);
    const std::size_t pieces = kPaymentBlocks * kPaymentsPerBlock * kInputsPerPayment;
    const std::vector<TxOut> split(pieces, TxOut{kPiece, alice.script});
    const Transaction fan_out = signed_tx({reward}, split, alice);
    append_unchecked(s, next_block(s, config, alice, {fan_out}, reward.coin.value - pieces * kPiece));
    std::uint32_t next_piece = 0;
    for (std::size_t b = 0; b < kPaymentBlocks; ++b) {
      std::vector<Transaction> payments;
      for (std::size_t p = 0; p < kPaymentsPerBlock; ++p) {
        std::vector<Spend> coins;
        for (std::size_t i = 0; i < kInputsPerPayment; ++i) coins.push_back(output_of(fan_out, next_piece++));
        payments.push_back(signed_tx(coins, {TxOut{kInputsPerPayment * kPiece - 10'000, bob.script}}, alice));
      }
      append_unchecked(s, next_block(s, config, alice, payments, kPaymentsPerBlock * 10'000));
    }
    return s;
  }();
  return chain;
}

// Connects block after block with each signature verified as it is reached.
std::string sequential_replay(const ChainState& stored, const NodeConfig& config) {
  ChainState state = new_chain_state(config).value();
  for (std::size_t i = 1; i < stored.blocks.size(); ++i) {
    auto r = connect_block(state, stored.blocks[i], config);
    if (!r.ok()) return r.error().chain();
  }
  return state.utxos == stored.utxos ? "ok" : "UTXO mismatch after replay";
}

std::string batched_replay(const ChainState& state, const NodeConfig& config) {
  auto r = verify_chain_replay(state, config);
  return r.ok() ? "ok" : r.error().chain();
}

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

struct Fault {
  std::size_t block;
  std::size_t tx;  // 0: the coinbase claims one atom too many
  std::size_t input = 0;
};

// The chain with the faults made, its headers chained and mined again from
// the first block changed.
ChainState with_faults(const ChainState& good, const std::vector<Fault>& faults) {
  ChainState s = good;
  std::size_t first = s.blocks.size();
  for (const Fault& f : faults) {
    Transaction& tx = s.blocks[f.block].transactions[f.tx];
    if (f.tx == 0) {
      tx.outputs[0].value += 1;
    } else {
      tx.inputs[f.input].signature_script.back() ^= 1;
    }
    first = std::min(first, f.block);
  }
  for (std::size_t h = first; h < s.blocks.size(); ++h) {
    s.blocks[h].header.prev_block_hash = block_header_hash(s.blocks[h - 1].header);
    finish_block(s.blocks[h]);
  }
  return s;
}

TEST(ReplaySignatureOrderTest, BatchedVerificationReportsWhatTheSequentialReplayDoes) {
  const NodeConfig config = test::regtest_config();
  const ChainState& good = payment_chain(config);
  ASSERT_EQ(good.blocks.size(), kFirstPaymentBlock + kPaymentBlocks);
  const std::size_t last = good.blocks.size() - 1;
  const std::string bad_signature = "signature verification failed";

  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no fault", {}, "ok"},
      {"first input of the first payment block", {{kFirstPaymentBlock, 1, 0}}, bad_signature},
      {"last input of the last block", {{last, kPaymentsPerBlock, kInputsPerPayment - 1}}, bad_signature},
      {"last input of the first batch", {{6, kPaymentsPerBlock, kInputsPerPayment - 1}}, bad_signature},
      {"first input of the second batch", {{7, 1, 0}}, bad_signature},
      {"one in each batch", {{5, 3, 7}, {8, 2, 0}, {last, 1, 1}}, bad_signature},
      {"bad signature, then a bad block two batches on", {{5, 9, 20}, {last, 0}}, bad_signature},
      {"bad block, then a bad signature a batch on", {{5, 0}, {8, 4, 4}}, "coinbase overclaim"},
      {"bad block, then a bad signature in the same batch", {{7, 0}, {8, 1, 0}}, "coinbase overclaim"},
      {"bad signature and bad coinbase in one block", {{9, 0}, {9, 14, 49}}, bad_signature},
      {"bad block after every full batch verified", {{last, 0}}, "coinbase overclaim"},
  };
  // A sanitizer may start a thread of its own along with the program's first:
  // count once one thread has come and gone.
  std::thread([] {}).join();
  const std::size_t threads_before = thread_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainState s = with_faults(good, c.faults);
    EXPECT_EQ(sequential_replay(s, config), c.error);
    EXPECT_EQ(batched_replay(s, config), c.error);
    // Every worker is joined on every way out.
    EXPECT_EQ(thread_count(), threads_before);
  }
}

// Connects the stored chain's blocks above genesis one by one; the count
// connected and the first error, as a run reports them.
std::pair<std::size_t, std::string> one_by_one(const ChainState& stored, const NodeConfig& config, ChainState& state) {
  for (std::size_t i = 1; i < stored.blocks.size(); ++i) {
    auto r = connect_block(state, stored.blocks[i], config);
    if (!r.ok()) return {i - 1, r.error().chain()};
  }
  return {stored.blocks.size() - 1, "ok"};
}

TEST(ReplaySignatureOrderTest, ARunOfBlocksConnectsAndFailsAsBlockByBlockDoes) {
  const NodeConfig config = test::regtest_config();
  const ChainState& good = payment_chain(config);
  const std::size_t last = good.blocks.size() - 1;
  const std::vector<std::vector<Fault>> cases = {
      {},
      {{kFirstPaymentBlock, 1, 0}},
      {{last, kPaymentsPerBlock, kInputsPerPayment - 1}},
      {{5, 3, 7}, {8, 2, 0}},
      {{5, 0}, {8, 4, 4}},
      {{9, 0}, {9, 14, 49}},
      {{last, 0}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const ChainState s = with_faults(good, cases[c]);
    ChainState expected = new_chain_state(config).value();
    const auto [expected_count, expected_error] = one_by_one(s, config, expected);

    ChainState state = new_chain_state(config).value();
    std::vector<Block> run(s.blocks.begin() + 1, s.blocks.end());
    const BlockRunOutcome outcome = connect_block_run(state, run, config);
    EXPECT_EQ(outcome.connected, expected_count);
    EXPECT_EQ(outcome.status.ok() ? "ok" : outcome.status.error().chain(), expected_error);
    EXPECT_EQ(state.blocks, expected.blocks);
    EXPECT_EQ(state.utxos, expected.utxos);
  }
}

}  // namespace
}  // namespace dax
