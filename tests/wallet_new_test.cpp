// ctest-labels: threads
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "util/hex.hpp"
#include "wallet/address.hpp"
#include "wallet/key_creation.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

// Sets or clears the consent variable for one scope.
class ConsentVariable {
 public:
  // Passing nullptr removes the variable, while an empty string sets it to an empty value; the
  // tests need both. The old value is copied into a string first, because the pointer from getenv
  // may not survive the change. The environment belongs to the whole process, so no other thread
  // should be using it meanwhile.
  explicit ConsentVariable(const char* value) {
    if (const char* old = std::getenv(kPlaintextConsentVariable)) saved_ = old;
    if (value == nullptr) {
      ::unsetenv(kPlaintextConsentVariable);
    } else {
      ::setenv(kPlaintextConsentVariable, value, 1);
    }
  }
  // Puts back what was there before, also when a failed assertion leaves the test early.
  ~ConsentVariable() {
    if (saved_) {
      ::setenv(kPlaintextConsentVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kPlaintextConsentVariable);
    }
  }
  // A copy would restore the variable a second time, possibly in the middle of another scope.
  ConsentVariable(const ConsentVariable&) = delete;
  ConsentVariable& operator=(const ConsentVariable&) = delete;

 private:
  // Empty when the variable was not set, which differs from holding an empty string.
  std::optional<std::string> saved_;
};

// The regtest config allows plaintext keys. With that switched off, consent can come only from the
// environment variable or from the grant for the process.
NodeConfig refusing_config() {
  NodeConfig config = test::regtest_config();
  config.wallet.plaintext_keys_allowed = false;
  return config;
}

TEST(KeyCreationTest, RefusalDrawsNothingAndLeavesTheWallet) {
  // A consent variable in the environment of whoever runs the tests would otherwise open the gate.
  ConsentVariable unset(nullptr);
  WalletFile wallet;
  wallet.keys.push_back(WalletKey{"a", "b", "c", "old", 3});
  const WalletFile before = wallet;
  int draws = 0;
  auto r = generate_wallet_key(wallet, refusing_config(), "default", 0, [&](SecretKey&) { ++draws; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), kPlaintextConsentRefused);
  // The gate comes before any randomness is drawn, so a refusal creates no secret at all.
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(wallet, before);
}

TEST(KeyCreationTest, ConsentFromTheEnvironmentIsExactlyOne) {
  const NodeConfig refusing = refusing_config();
  const NodeConfig allowing = test::regtest_config();
  struct Case {
    const char* value;  // nullptr: unset
    bool consent;
  };
  // The value is compared as text with "1", neither trimmed nor read as a number, so "01" and " 1"
  // do not count.
  const Case cases[] = {{nullptr, false}, {"", false},   {"true", false}, {"yes", false},
                        {"01", false},    {" 1", false}, {"1 ", false},   {"1", true}};
  for (const Case& c : cases) {
    ConsentVariable variable(c.value);
    EXPECT_EQ(plaintext_key_consent(refusing), c.consent) << (c.value ? c.value : "(unset)");
    // The configuration switch wins whatever the variable holds.
    EXPECT_TRUE(plaintext_key_consent(allowing)) << (c.value ? c.value : "(unset)");
  }
}

TEST(KeyCreationTest, NewKeyFieldsAndRetriedDraws) {
  const NodeConfig config = test::regtest_config();
  const test::TestKey expected = test::make_key(42);
  int draws = 0;
  // Zero and a value above the group order are not secret keys; they are drawn again.
  auto draw = [&](SecretKey& out) {
    ++draws;
    if (draws == 1) out.fill(0);
    if (draws == 2) out.fill(0xFF);
    if (draws == 3) out = expected.secret;
  };
  WalletFile wallet;
  const WalletKey key = generate_wallet_key(wallet, config, "miner", 17, draw).value();
  // Two refused draws and the accepted third one.
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(key.address, expected.text);
  EXPECT_EQ(key.public_key_hex, hex_encode(expected.public_key));
  EXPECT_EQ(key.secret_key_hex, hex_encode(expected.secret));
  EXPECT_EQ(key.label, "miner");
  EXPECT_EQ(key.created_height, 17U);
  ASSERT_EQ(wallet.keys.size(), 1U);
  EXPECT_EQ(wallet.keys[0], key);
  // The field is optional, and comparing it with 0U fails when it is unset, so this checks both
  // that it was set and that it points at the first key.
  EXPECT_EQ(wallet.default_index, 0U);
}

TEST(KeyCreationTest, DefaultIndexIsSetOnlyWhenUnset) {
  const NodeConfig config = test::regtest_config();
  WalletFile keys_without_default;
  keys_without_default.keys.push_back(WalletKey{"old", "", "", "x", 0});
  ASSERT_TRUE(generate_wallet_key(keys_without_default, config, "default", 0).ok());
  EXPECT_EQ(keys_without_default.keys.size(), 2U);
  EXPECT_EQ(keys_without_default.default_index, 0U);  // the oldest key, not the new one

  WalletFile beyond;
  // An index that is already set stays, even though 9 points past the single key the wallet has
  // afterwards.
  beyond.default_index = 9;
  ASSERT_TRUE(generate_wallet_key(beyond, config, "default", 0).ok());
  EXPECT_EQ(beyond.default_index, 9U);
}

// The process's consent cannot be withdrawn, so it is granted only in a child
// process: the other tests of this binary still see a process without it.
TEST(KeyCreationDeathTest, ProcessConsentOpensTheGateWithoutTheEnvironment) {
  // Expectations that fail in the child would not reach the parent, so the child folds five
  // conditions into its exit code: 0 if all hold, otherwise 1. _Exit ends it at once, without
  // running destructors or exit handlers.
  EXPECT_EXIT(
      {
        ConsentVariable unset(nullptr);
        const NodeConfig refusing = refusing_config();
        const bool refused_before = !plaintext_key_consent(refusing);
        grant_plaintext_key_consent_for_process();
        WalletFile wallet;
        const bool created = generate_wallet_key(wallet, refusing, "gui-miner", 0).ok();
        const bool environment_untouched = std::getenv(kPlaintextConsentVariable) == nullptr;
        std::_Exit(refused_before && created && wallet.keys.size() == 1 && plaintext_key_consent(refusing) &&
                           environment_untouched
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class WalletNewTest : public DaemonTest {};

TEST_F(WalletNewTest, PrintsAddressAndPublicKeyButNeverTheSecret) {
  DaemonRun r = run({"wallet-new"});
  ASSERT_TRUE(r.ok) << r.error;
  const WalletFile w = wallet();
  ASSERT_EQ(w.keys.size(), 1U);
  const WalletKey& key = w.keys[0];
  EXPECT_EQ(r.out, "address: " + key.address + "\npublic_key: " + key.public_key_hex + "\n");
  EXPECT_EQ(r.err, "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n");
  EXPECT_EQ(r.out.find(key.secret_key_hex), std::string::npos);
  EXPECT_EQ(r.err.find(key.secret_key_hex), std::string::npos);
  // The text prefix of the network is followed by the separator 1.
  EXPECT_EQ(key.address.rfind("rdax1", 0), 0U);
  // 66 digits are the 33 bytes of a compressed key, whose first byte, 02 or 03, tells whether y is
  // even or odd.
  ASSERT_EQ(key.public_key_hex.size(), 66U);
  EXPECT_TRUE(key.public_key_hex.starts_with("02") || key.public_key_hex.starts_with("03"));
  EXPECT_EQ(key.secret_key_hex.size(), 64U);
  EXPECT_EQ(key.label, "default");
  EXPECT_EQ(key.created_height, 0U);
  EXPECT_EQ(w.default_index, 0U);
  // Works the address out again from the printed public key, so the two cannot belong to different
  // keys.
  EXPECT_EQ(decode_address(key.address).value(),
            address_from_public_key("rdax", *compress_public_key(hex_decode(key.public_key_hex).value())));
  // The star marks the default key.
  EXPECT_EQ(run_ok({"wallet-list"}), "* " + key.address + " label=default created_height=0\n");
}

TEST_F(WalletNewTest, SecondKeyIsAppendedAtTheTipHeight) {
  const std::string first = new_key();
  // Three blocks put the tip at height 3, which the second key has to record; the first was made
  // at height 0.
  mine(first, 3);
  const std::string second = new_key();
  const WalletFile w = wallet();
  ASSERT_EQ(w.keys.size(), 2U);
  EXPECT_EQ(w.keys[1].address, second);
  EXPECT_EQ(w.keys[1].created_height, 3U);
  EXPECT_EQ(w.default_index, 0U);
  EXPECT_NE(w.keys[0].secret_key_hex, w.keys[1].secret_key_hex);
}

TEST_F(WalletNewTest, ConsentGateThroughTheCommand) {
  // With the switch off, the environment variable alone decides in this test.
  set_config("wallet", "plaintext_keys_allowed", "false");
  {
    ConsentVariable unset(nullptr);
    EXPECT_EQ(run({"wallet-new"}).error, kPlaintextConsentRefused);
    // The refusal comes before any storage is opened, so not even empty chain or wallet files
    // appear.
    EXPECT_FALSE(std::filesystem::exists(chain_path()));
    EXPECT_FALSE(std::filesystem::exists(wallet_path()));
  }
  (void)run_ok({"wallet-list"});  // the wallet file exists before the attempts
  const std::string before = wallet_text();
  // The cast gives the null entry the same type as the strings; with a bare nullptr the element
  // type of the list could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "true", " 1", ""}) {
    ConsentVariable variable(value);
    DaemonRun r = run({"wallet-new"});
    EXPECT_FALSE(r.ok) << (value ? value : "(unset)");
    EXPECT_EQ(r.error, kPlaintextConsentRefused);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(wallet_text(), before);
  }
  ConsentVariable variable("1");
  DaemonRun r = run({"wallet-new"});
  ASSERT_TRUE(r.ok) << r.error;
  // Exactly one key shows that none of the refused attempts added any.
  EXPECT_EQ(wallet().keys.size(), 1U);
}

}  // namespace
}  // namespace dax
