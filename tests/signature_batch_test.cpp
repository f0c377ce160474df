// ctest-labels: threads
#include <gtest/gtest.h>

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
