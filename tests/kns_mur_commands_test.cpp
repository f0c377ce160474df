// ctest-labels: threads
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/serialize.hpp"

#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

// The holder of the reserved name kns.dax in the expected texts below.
constexpr const char* kProtocolAddress = "rdax1b8c3d95d6ca1f1ec06541c46617ef09442eaee48dec5723b";
constexpr const char* kMurProtocolAddress = "rdax15dee630602c075a6b43973c42db2ac4429e7e0ce0f040134";
// Shown as the txid of the reserved name, which no transaction registered.
const std::string kZeroTxid(64, '0');

// Adds nothing to DaemonTest; it groups the tests and is the base for the fixture with funds
// further down.
class KnsMurCommandsTest : public DaemonTest {};

// For alice the label has 5 letters, so the sum is 1,000,000 + 10,000 * 784 = 8,840,000 atoms, or
// 0.0884 DAX at 100,000,000 atoms each. The suffix .dax is not counted.
TEST_F(KnsMurCommandsTest, PriceOfACanonicalName) {
  // 1,000,000 + 10,000 * (32 - 5 + 1)^2 atoms.
  const std::string expected =
      "{\n"
      "  \"activation_height\": 1,\n"
      "  \"marker_atoms\": 1,\n"
      "  \"name\": \"alice.dax\",\n"
      "  \"price_atoms\": 8840000,\n"
      "  \"price_dax\": \"0.0884\",\n"
      "  \"protocol_address\": \"" +
      std::string(kProtocolAddress) +
      "\",\n"
      "  \"protocol_name\": \"kns.dax\"\n"
      "}\n";
  // Blanks, capitals, trailing dots and a left-out suffix all lead to the same name, so the output
  // must be the same to the byte.
  for (const char* typed : {"alice.dax", " Alice.DAX.. ", "ALICE"}) EXPECT_EQ(run_ok({"kns-price", typed}), expected);
  // Pricing reads no data file and works with the service off.
  EXPECT_FALSE(std::filesystem::exists(chain_path()));
  set_config("kns", "enabled", "false");
  EXPECT_EQ(run_ok({"kns-price", "alice"}), expected);
}

// Both commands apply the same rules before they print anything. An empty name is a bad name,
// while a name left out altogether is a usage error.
TEST_F(KnsMurCommandsTest, NameRulesRefuseBadNames) {
  struct Case {
    const char* name;
    const char* error;
  };
  // The last label has 26 letters and 7 digits, 33 characters, one more than the limit. In .dax
  // nothing is left once the suffix is taken off.
  const Case cases[] = {
      {"", "KNS name is empty"},
      {".dax", "KNS name is empty"},
      {"bad_name.dax", "KNS accepts only latin letters a-z and digits 0-9"},
      {"caf\xc3\xa9", "KNS accepts only latin letters a-z and digits 0-9"},
      {"abcdefghijklmnopqrstuvwxyz0123456", "KNS label too long; max 32 chars"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"kns-price", "kns-resolve"}) {
      DaemonRun r = run({command, c.name});
      EXPECT_FALSE(r.ok) << command << " " << c.name;
      EXPECT_EQ(r.error, c.error) << command << " " << c.name;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(run({"kns-price"}).error, "usage: kns-price <name.dax>");
  EXPECT_EQ(run({"kns-resolve"}).error, "usage: kns-resolve <name.dax>");
}

// A free name is an answer and not a failure: the command succeeds with found set to false. The
// reserved name is there before any block is mined, at height 0 and with no price.
TEST_F(KnsMurCommandsTest, ResolveFreeAndReservedNames) {
  EXPECT_EQ(run_ok({"kns-resolve", " Bob.dax "}), "{\n  \"found\": false,\n  \"name\": \"bob.dax\"\n}\n");
  EXPECT_EQ(run_ok({"kns-resolve", "KNS"}),
            "{\n"
            "  \"address\": \"" +
                std::string(kProtocolAddress) +
                "\",\n"
                "  \"found\": true,\n"
                "  \"height\": 0,\n"
                "  \"name\": \"kns.dax\",\n"
                "  \"price_dax\": \"0\",\n"
                "  \"txid\": \"" +
                kZeroTxid +
                "\"\n"
                "}\n");
}

TEST_F(KnsMurCommandsTest, ListOfAFreshChain) {
  // Ends without a comma because it is the only row of the list.
  const std::string reserved_row =
      "    {\n"
      "      \"address\": \"" +
      std::string(kProtocolAddress) +
      "\",\n"
      "      \"height\": 0,\n"
      "      \"name\": \"kns.dax\",\n"
      "      \"price_dax\": \"0\",\n"
      "      \"txid\": \"" +
      kZeroTxid +
      "\"\n"
      "    }\n";
  const std::string all =
      "{\n  \"count\": 1,\n  \"height\": 0,\n  \"names\": [\n" + reserved_row + "  ],\n  \"network\": \"regtest\"\n}\n";
  EXPECT_EQ(run_ok({"kns-list"}), all);
  // The protocol address owns the one name there is, so filtering by it changes nothing.
  EXPECT_EQ(run_ok({"kns-list", kProtocolAddress}), all);
  // A valid address that owns no name gives an empty list, not an error.
  EXPECT_EQ(run_ok({"kns-list", test::make_key(5).text}),
            "{\n  \"count\": 0,\n  \"height\": 0,\n  \"names\": [],\n  \"network\": \"regtest\"\n}\n");

  struct Case {
    std::string owner;
    const char* error;
  };
  // The first address has the form of a good one but the prefix tdax, so it is refused for its
  // network. The other two fail earlier, on their form.
  const Case cases[] = {
      {test::make_key(5, "tdax").text, "address prefix mismatch"},
      {"rdax1", "invalid address format"},
      {"nonsense", "address missing separator"},
  };
  for (const Case& c : cases) EXPECT_EQ(run({"kns-list", c.owner}).error, c.error) << c.owner;

  // With the service off the reserved name disappears from the list too, and the command still
  // succeeds.
  set_config("kns", "enabled", "false");
  EXPECT_EQ(run_ok({"kns-list"}),
            "{\n  \"count\": 0,\n  \"height\": 0,\n  \"names\": [],\n  \"network\": \"regtest\"\n}\n");
}

// One MUR is 10^18 units, so 105000000 MUR is 105 followed by 24 zeros.
TEST_F(KnsMurCommandsTest, MurBalanceOfAnAddressOrTheDefaultKey) {
  // There is no wallet key yet to fall back on, so leaving out the address is a usage error.
  EXPECT_EQ(run({"mur-balance"}).error, "usage: mur-balance [address]");
  mine(test::make_key(1).text, 1);
  EXPECT_EQ(run_ok({"mur-balance", kMurProtocolAddress}),
            "address: " + std::string(kMurProtocolAddress) +
                "\nmur_units: 105000000000000000000000000\nmur: 105000000 MUR\n");
  // White space around the address: shown and looked up trimmed.
  EXPECT_EQ(run_ok({"mur-balance", std::string(" ") + kMurProtocolAddress + "\n"}),
            "address: " + std::string(kMurProtocolAddress) +
                "\nmur_units: 105000000000000000000000000\nmur: 105000000 MUR\n");
  // From here on the wallet has a key, and the command without an address reports on it.
  const std::string address = new_key();
  EXPECT_EQ(run_ok({"mur-balance"}), "address: " + address + "\nmur_units: 0\nmur: 0 MUR\n");
  EXPECT_EQ(run({"mur-balance", test::make_key(5, "tdax").text}).error, "address prefix mismatch");
  // An empty argument still counts as an address and is refused; it does not stand for the default
  // key.
  EXPECT_EQ(run({"mur-balance", ""}).error, "address missing separator");

  // Turning the service off makes the balance read as zero, though the chain file still holds the
  // same blocks.
  set_config("mur", "enabled", "false");
  EXPECT_EQ(run_ok({"mur-balance", kMurProtocolAddress}),
            "address: " + std::string(kMurProtocolAddress) + "\nmur_units: 0\nmur: 0 MUR\n");
}

// A good and a bad name must give the same message, which shows that the target is settled before
// the name is looked at.
TEST_F(KnsMurCommandsTest, RegisterNeedsATargetBeforeAnyNameRule) {
  mine(test::make_key(1).text, 1);
  // Kept to show that the refused commands wrote nothing to the chain file.
  const std::string before = chain_text();
  for (const char* name : {"alice", "bad_name"}) {
    DaemonRun r = run({"kns-register", name});
    EXPECT_EQ(r.error, "wallet empty; pass target-address or create a wallet key") << name;
  }
  EXPECT_EQ(run({"kns-register"}).error, "usage: kns-register <name.dax> [target-address] [fee]");
  EXPECT_EQ(chain_text(), before);
}

// A wallet key with 10 DAX spendable.
class KnsRegisterTest : public KnsMurCommandsTest {
 protected:
  void SetUp() override {
    owner = new_key();
    // Each block pays 5 DAX. After seven blocks the oldest two rewards are spendable, 10 DAX, and
    // the other 25 are still immature.
    mine(owner, 7);
  }
  // The output expected from kns-register. Call it after the command and before anything else is
  // pooled or mined, because the txid is taken from the last transaction in the pool. pooled is
  // the number of transactions expected there, the new one included.
  std::string register_doc(const std::string& name, const std::string& price, const std::string& target,
                           std::size_t pooled) {
    const std::string txid = block_hash_hex(transaction_id(chain().mempool.back()));
    return "{\n"
           "  \"local_mempooltx\": " +
           std::to_string(pooled) +
           ",\n"
           "  \"name\": \"" +
           name +
           "\",\n"
           "  \"price_dax\": \"" +
           price +
           "\",\n"
           "  \"relayed_to_peers\": 0,\n"
           "  \"target_address\": \"" +
           target +
           "\",\n"
           "  \"txid\": \"" +
           txid +
           "\"\n"
           "}\n";
  }
  // The address of the wallet's key: it receives the block rewards and is the target when a
  // command names none.
  std::string owner;
};

TEST_F(KnsRegisterTest, RegisterThenResolveOnceMined) {
  DaemonRun r = run({"kns-register", " Alice.DAX. "});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, register_doc("alice.dax", "0.0884", owner, 1));
  EXPECT_EQ(r.err, "");
  // Taken now because mining moves the transaction out of the pool, and its last entry could not
  // be asked for afterwards.
  const std::string txid = block_hash_hex(transaction_id(chain().mempool.back()));
  // The registry is built from blocks only.
  EXPECT_EQ(run_ok({"kns-resolve", "alice"}), "{\n  \"found\": false,\n  \"name\": \"alice.dax\"\n}\n");

  // The eighth block takes in the registration, so the name resolves at height 8.
  mine(owner, 1);
  EXPECT_EQ(run_ok({"kns-resolve", "ALICE.dax"}),
            "{\n"
            "  \"address\": \"" +
                owner +
                "\",\n"
                "  \"found\": true,\n"
                "  \"height\": 8,\n"
                "  \"name\": \"alice.dax\",\n"
                "  \"price_dax\": \"0.0884\",\n"
                "  \"txid\": \"" +
                txid +
                "\"\n"
                "}\n");
  // The twelve characters include the blank after the 8, so a height such as 80 would not match.
  EXPECT_EQ(run_ok({"validate"}).substr(0, 12), "OK height=8 ");

  // A target of its own and an explicit fee.
  const std::string other = test::make_key(5).text;
  r = run({"kns-register", "bob", other, "0.0001"});
  ASSERT_TRUE(r.ok) << r.error;
  // bob has three letters, so its price is 1,000,000 + 10,000 * 900 atoms, or 0.1 DAX. The pool
  // count is 1 again because the registration of alice was mined.
  EXPECT_EQ(r.out, register_doc("bob.dax", "0.1", other, 1));
}

// Each command must fail with one exact message, print nothing and leave both the chain and the
// wallet as they were.
TEST_F(KnsRegisterTest, RefusedRegistrationsLeaveTheFilesAlone) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Most rows carry more than one bad argument, and the message tells which is checked first. With
  // a good address, bad_name and the fee x give the name error, so the name comes before the fee.
  // A fee of 9.99 plus the price of 0.0884 is 10.0784 DAX, more than the 10 that can be spent.
  const Case cases[] = {
      // The target comes first, then the name, its price and the fee.
      {{"kns-register", "bad_name", test::make_key(5, "tdax").text, "x"}, "address prefix mismatch"},
      {{"kns-register", "bad_name", "junk", "x"}, "address missing separator"},
      {{"kns-register", "bad_name", test::make_key(5).text, "x"}, "KNS accepts only latin letters a-z and digits 0-9"},
      {{"kns-register", "", test::make_key(5).text}, "KNS name is empty"},
      {{"kns-register", "carol", test::make_key(5).text, "x"}, "invalid digit found in string"},
      {{"kns-register", "carol", test::make_key(5).text, ""}, "invalid amount"},
      {{"kns-register", "kns"}, "KNS name already registered"},
      {{"kns-register", "carol", test::make_key(5).text, "9.99"},
       "insufficient spendable balance for KNS registration"},
      {{"kns-register", "carol", test::make_key(5).text, "0"}, "fee below min relay fee"},
  };
  // Taken once before the loop, so a change made by one command also shows in the rows that
  // follow.
  const std::string chain_before = chain_text();
  const std::string wallet_before = wallet_text();
  for (const Case& c : cases) {
    DaemonRun r = run(c.words);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_EQ(r.err, "") << c.error;
    EXPECT_EQ(chain_text(), chain_before) << c.error;
    EXPECT_EQ(wallet_text(), wallet_before) << c.error;
  }
  // Switched off last, because the rows above need the service on to reach their own errors.
  set_config("kns", "enabled", "false");
  EXPECT_EQ(run({"kns-register", "carol"}).error, "KNS is disabled on this network");
  EXPECT_EQ(chain_text(), chain_before);
}

TEST_F(KnsRegisterTest, ListIsOrderedByNameAndFiltersByOwner) {
  const std::string other = test::make_key(5).text;
  // zed is registered first and abc second, so a list in order of registration would fail the
  // checks below. Each is mined at once, which gives them heights 8 and 9.
  ASSERT_TRUE(run({"kns-register", "zed"}).ok);
  mine(owner, 1);
  ASSERT_TRUE(run({"kns-register", "abc", other}).ok);
  mine(owner, 1);
  // A snapshot taken after both blocks, from which row looks up the transactions.
  const ChainState state = chain();
  // The text of one listed name, without the comma or line break behind it, so it matches in the
  // middle of the list as well as at its end.
  auto row = [&](const std::string& name, const std::string& address, std::uint32_t height) {
    // Index 0 is the transaction that pays the miner; the registration is the only other one in
    // its block. Blocks are indexed by their height.
    const Transaction& tx = state.blocks.at(height).transactions.at(1);
    return "    {\n"
           "      \"address\": \"" +
           address +
           "\",\n"
           "      \"height\": " +
           std::to_string(height) +
           ",\n"
           "      \"name\": \"" +
           name +
           "\",\n"
           "      \"price_dax\": \"0.1\",\n"
           "      \"txid\": \"" +
           block_hash_hex(transaction_id(tx)) +
           "\"\n"
           "    }";
  };
  const std::string list = run_ok({"kns-list"});
  // Searching backward from position 0 can match only at the start, so this tests a prefix. The
  // count of 3 is the two new names and the reserved one.
  EXPECT_EQ(list.rfind("{\n  \"count\": 3,\n  \"height\": 9,\n  \"names\": [\n", 0), 0U) << list;
  const std::size_t abc = list.find(row("abc.dax", other, 9));
  const std::size_t reserved = list.find("\"name\": \"kns.dax\"");
  const std::size_t zed = list.find(row("zed.dax", owner, 8));
  // These two must stop the test: npos is the largest value, so a missing zed would still pass the
  // order check below.
  ASSERT_NE(abc, std::string::npos) << list;
  ASSERT_NE(zed, std::string::npos) << list;
  EXPECT_LT(abc, reserved);
  EXPECT_LT(reserved, zed);
  EXPECT_EQ(run_ok({"kns-list", owner}), "{\n  \"count\": 1,\n  \"height\": 9,\n  \"names\": [\n" +
                                             row("zed.dax", owner, 8) + "\n  ],\n  \"network\": \"regtest\"\n}\n");
}

// One operator's day on a fresh node, the chain replayed after every step.
TEST_F(KnsMurCommandsTest, ScriptedSession) {
  // Runs validate after a step and names that step on failure, which points to the command that
  // damaged the chain.
  auto validated = [&](const std::string& step) {
    const std::string out = run_ok({"validate"});
    EXPECT_EQ(out.rfind("OK height=", 0), 0U) << step << ": " << out;
  };
  const std::string me = new_key();
  // The value is JSON text, so the address carries its own quotes. It is set before the first
  // block, and the MUR supply then belongs to the wallet's own key.
  set_config("mur", "protocol_address", "\"" + me + "\"");
  validated("wallet-new");
  mine(me, 7);
  // Seven blocks at 5 DAX make 35, of which the first two have matured.
  EXPECT_EQ(run_ok({"balance"}), "spendable: 10 DAX\nimmature:  25 DAX\ntotal:     35 DAX\nmur:       105000000 MUR\n");
  validated("balance");

  const test::TestKey friend_key = test::make_key(5);
  const std::string sent = run_ok({"send", friend_key.text, "1"});
  EXPECT_EQ(sent.rfind("txid: ", 0), 0U) << sent;
  validated("send");
  // The prefix "txid: " has 6 characters and the id 64 hex digits, so this cuts the id out of the
  // output of send.
  EXPECT_EQ(run_ok({"mempool"}), "mempooltx: 1\n" + sent.substr(6, 64) + "\n");
  validated("mempool");
  EXPECT_NE(run_ok({"kns-price", "Carol"}).find("\"price_dax\": \"0.0884\""), std::string::npos);
  validated("kns-price");
  // The payment is still in the pool, so the registration is the second entry.
  const std::string registered = run_ok({"kns-register", "carol", friend_key.text});
  EXPECT_NE(registered.find("\"local_mempooltx\": 2,"), std::string::npos) << registered;
  validated("kns-register");

  mine(me, 1);
  validated("mine");
  const std::string resolved = run_ok({"kns-resolve", "carol.dax"});
  EXPECT_NE(resolved.find("\"address\": \"" + friend_key.text + "\""), std::string::npos) << resolved;
  EXPECT_NE(resolved.find("\"height\": 8,"), std::string::npos) << resolved;
  validated("kns-resolve");
  const std::string listed = run_ok({"kns-list"});
  EXPECT_NE(listed.find("\"count\": 2,"), std::string::npos) << listed;
  EXPECT_LT(listed.find("carol.dax"), listed.find("kns.dax"));
  validated("kns-list");

  // The name stands for its owner's address.
  ASSERT_TRUE(run({"send", " Carol.DAX ", "0.5"}).ok);
  // The snapshot needs a name of its own because by_name refers into it; a reference into a
  // temporary would dangle.
  const ChainState pooled = chain();
  const Transaction& by_name = pooled.mempool.back();
  // Half a DAX in atoms. Together with the script below it shows that the name was replaced by the
  // address of its owner, despite the blanks and capitals.
  EXPECT_EQ(by_name.outputs.at(0).value, 50'000'000U);
  EXPECT_EQ(by_name.outputs.at(0).script_pubkey, friend_key.script);
  validated("send to a name");
  // The fee is paid in DAX, so the MUR balance falls by the amount alone. The pool count of 2
  // includes the payment to the name.
  const std::string mur_sent = run_ok({"send-mur", "carol.dax", "3", "0.00002", "DAX"});
  EXPECT_NE(mur_sent.find("\namount_mur: 3\nfee_asset: DAX\nlocal_mempooltx: 2\n"), std::string::npos) << mur_sent;
  validated("send-mur");
  // The transfer is not mined yet, and the balance shows it already. Names differ: they resolve
  // only once they are in a block.
  EXPECT_EQ(run_ok({"mur-balance", friend_key.text}),
            "address: " + friend_key.text + "\nmur_units: 3000000000000000000\nmur: 3 MUR\n");
  validated("mur-balance");

  mine(me, 1);
  validated("mine");
  // 105000000 less the 3 sent, with no fee taken in MUR.
  EXPECT_EQ(run_ok({"mur-balance"}),
            "address: " + me + "\nmur_units: 104999997000000000000000000\nmur: 104999997 MUR\n");
  EXPECT_EQ(run_ok({"mempool"}), "mempooltx: 0\n");
  validated("end");
}

}  // namespace
}  // namespace dax
