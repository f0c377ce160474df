// ctest-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "chain/signature_batch.hpp"
#include "crypto/secp256k1.hpp"

namespace dax {
namespace {

// One signed input: the check verifies as made, and fails once the script
// it claims to spend is another.
struct SignedInput {
  Transaction tx;
  std::array<std::uint8_t, 25> script{};
  CompressedPublicKey key{};
  Bytes signature;

  explicit SignedInput(std::uint8_t seed) {
    SecretKey secret{};
    secret[31] = seed;
    key = *public_key_from_secret(secret);
    tx.inputs.resize(1);
    tx.inputs[0].previous_output.vout = seed;
    tx.outputs.resize(1);
    script.fill(seed);
    signature = sign_ecdsa_der(secret, signature_hash(tx, 0, ByteView(script)).value());
  }

  PendingSignature check(bool valid) const {
    PendingSignature out{&tx, 0, script, ByteView(key), ByteView(signature)};
    if (!valid) out.script_pubkey[0] ^= 1;
    return out;
  }
};

TEST(OverlappedSignatureBatchTest, AFailureInAnyBatchHandedOffIsReported) {
  std::vector<SignedInput> inputs;
  for (std::uint8_t seed = 1; seed <= 40; ++seed) inputs.emplace_back(seed);
  // Each batch is "g" (every check verifies) or "b" (its last one does not);
  // `handed` is what each hand-off answers, `finished` what the end does.
  struct Case {
    std::string batches;
    std::vector<bool> handed;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"g", {true}, true},
      {"ggg", {true, true, true}, true},
      {"b", {true}, false},
      {"gb", {true, true}, false},
      {"bg", {true, false}, false},
      {"gbg", {true, true, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batches);
    OverlappedSignatureBatch verifying;
    std::vector<bool> handed;
    for (char kind : c.batches) {
      SignatureBatch batch;
      for (std::size_t i = 0; i < inputs.size(); ++i) batch.add(inputs[i].check(kind == 'g' || i + 1 < inputs.size()));
      handed.push_back(verifying.hand_off(batch));
      if (handed.back()) {
        EXPECT_EQ(batch.size(), 0u);
      }
    }
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(verifying.finish(), c.finished);
    // Finishing again waits for nothing and keeps the answer.
    EXPECT_EQ(verifying.finish(), c.finished);
  }
}

// Batches large enough for the workers: each answer is what verifying the
// checks one by one in hand-off order gives, whichever check fails.
TEST(OverlappedSignatureBatchTest, WorkersAnswerAsVerifyingInOrderDoes) {
  std::vector<SignedInput> inputs;
  for (int seed = 1; seed <= 200; ++seed) inputs.emplace_back(static_cast<std::uint8_t>(seed));
  constexpr std::size_t kBatches = 3;
  struct Case {
    const char* name;
    std::vector<std::size_t> bad;  // positions in the whole run, batch * 200 + index
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"first of the first batch", {0}},
      {"last of the first batch", {199}},
      {"middle of the second batch", {300}},
      {"last of the last batch", {599}},
      {"one in every batch", {17, 333, 598}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto is_bad = [&](std::size_t at) { return std::find(c.bad.begin(), c.bad.end(), at) != c.bad.end(); };
    std::vector<bool> expected_handed;
    bool all_good = true;
    for (std::size_t b = 0; b < kBatches; ++b) {
      expected_handed.push_back(all_good);
      for (std::size_t i = 0; i < inputs.size() && all_good; ++i) all_good = !is_bad(b * inputs.size() + i);
    }
    OverlappedSignatureBatch verifying;
    std::vector<bool> handed;
    for (std::size_t b = 0; b < kBatches; ++b) {
      SignatureBatch batch;
      for (std::size_t i = 0; i < inputs.size(); ++i) batch.add(inputs[i].check(!is_bad(b * inputs.size() + i)));
      handed.push_back(verifying.hand_off(batch));
    }
    // A hand-off answers for every batch before it; a failure in the last
    // one shows only at the end.
    EXPECT_EQ(handed, expected_handed);
    EXPECT_EQ(verifying.finish(), all_good);
  }
}

TEST(OverlappedSignatureBatchTest, TheChecksAreTheOnesASingleBatchRuns) {
  const SignedInput input(7);
  for (bool valid : {true, false}) {
    SignatureBatch alone;
    alone.add(input.check(valid));
    SignatureBatch handed;
    handed.add(input.check(valid));
    OverlappedSignatureBatch verifying;
    ASSERT_TRUE(verifying.hand_off(handed));
    EXPECT_EQ(verifying.finish(), alone.verify_all());
    EXPECT_EQ(verify_pending_signature(input.check(valid)), valid);
  }
}

}  // namespace
}  // namespace dax
