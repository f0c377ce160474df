// ctest-labels: threads
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/serialize.hpp"
#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

// The tests compare error output with this text as a whole, so its final newline counts too.
constexpr const char* kOnlyLocalWarning =
    "WARNING: transaction is only in this local mempool until a peer is reachable or this node mines a block.\n";
// Only relay-mempool is expected to print this one, and only when the mempool holds something;
// send reports the same lack of peers with the text above.
constexpr const char* kNoPeersWarning =
    "WARNING: no peers accepted outbound relay; check peers/connectivity or keep this node mining.\n";

// A wallet with one key whose first two coinbases (10 DAX) are spendable and
// which holds the MUR supply.
class PaymentCommandsTest : public DaemonTest {
 protected:
  // The key comes first because its address goes into the config, and that address is set before
  // the first block is mined. With tip 7 the coinbases of heights 1 and 2 are old enough to spend,
  // since 7 - 2 = 5; those of heights 3 to 7 are not. Amounts in the tests below rely on exactly
  // these two coins of 5 DAX.
  void SetUp() override {
    payer = new_key();
    set_config("mur", "protocol_address", "\"" + payer + "\"");
    mine(payer, 7);
  }
  std::string payer;
  const std::string payee = test::make_key(5).text;
};

// Runs send with its default fee and checks the stored transaction as well as the printed report,
// then sends again with an explicit fee. Both payments fit only because there are two spendable
// coins: the first one is already taken by the pooled payment.
TEST_F(PaymentCommandsTest, SendAdmitsSavesAndReportsNoPeers) {
  DaemonRun r = run({"send", payee, "1.5"});
  ASSERT_TRUE(r.ok) << r.error;
  const ChainState state = chain();
  ASSERT_EQ(state.mempool.size(), 1U);
  const Transaction& tx = state.mempool.back();
  const std::string txid = block_hash_hex(transaction_id(tx));
  EXPECT_EQ(r.out, "txid: " + txid + "\nlocal_mempooltx: 1\nrelayed_to_peers: 0\n");
  EXPECT_EQ(r.err, kOnlyLocalWarning);
  // One DAX is 100,000,000 atoms, so 1.5 DAX is 150,000,000. The payment is output 0, ahead of the
  // change.
  EXPECT_EQ(tx.outputs.at(0).value, 150'000'000U);
  EXPECT_EQ(tx.outputs.at(0).script_pubkey, test::make_key(5).script);

  // The default fee of 0.00001 DAX is all that is not paid or returned.
  std::uint64_t spent = 0;
  // A pooled payment leaves the confirmed outputs in place until a block takes it in, so its
  // inputs can still be looked up here. After mining, at() would throw.
  for (const TxIn& in : tx.inputs) spent += state.utxos.at(in.previous_output).tx_out.value;
  std::uint64_t paid = 0;
  for (const TxOut& out : tx.outputs) paid += out.value;
  EXPECT_EQ(spent - paid, 1000U);

  EXPECT_EQ(run_ok({"mempool"}), "mempooltx: 1\n" + txid + "\n");
  // The prefix is 12 characters long and ends in a space, so a height of 70 would not pass for 7.
  EXPECT_EQ(run_ok({"validate"}).substr(0, 12), "OK height=7 ");

  // An explicit fee and surrounding white space on the recipient.
  r = run({"send", " " + payee + " ", "0.25", "0.0001"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.out.find("\nlocal_mempooltx: 2\n"), std::string::npos);
}

// Each case must fail with its exact message, print nothing and leave both the chain and the
// wallet file as they were.
TEST_F(PaymentCommandsTest, RefusedSendsLeaveTheFilesAlone) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::string usage = "usage: send <address-or-name.dax> <amount> [fee]";
  const std::string foreign = test::make_key(5, "tdax").text;
  // Cases with two bad words pin the order of the checks: a foreign address with the amount "abc"
  // must report the address. An empty fee word is refused and does not stand for the default. The
  // wallet can spend 10 DAX, so 11 parses well but falls short, and a fee of 0 parses but is below
  // the relay minimum.
  const Case cases[] = {
      {{"send"}, usage},
      {{"send", payee}, usage},
      // The recipient is checked before the amount, the amount before the fee.
      {{"send", foreign, "abc"}, "address prefix mismatch"},
      {{"send", "Nobody.DAX", "abc"}, "KNS name not found: Nobody.DAX"},
      {{"send", "  nobody.dax\t", "1"}, "KNS name not found: nobody.dax"},
      {{"send", "bad_name.dax", "1"}, "KNS accepts only latin letters a-z and digits 0-9"},
      {{"send", ".DAX", "1"}, "KNS name is empty"},
      {{"send", "", "1"}, "address missing separator"},
      {{"send", payee.substr(0, payee.size() - 1) + "0", "1"}, "invalid address checksum"},
      {{"send", payee, "abc", "x"}, "invalid digit found in string"},
      {{"send", payee, ""}, "invalid amount"},
      {{"send", payee, "-1"}, "invalid amount"},
      {{"send", payee, "1.123456789"}, "invalid fractional amount"},
      {{"send", payee, "21000001"}, "amount exceeds MAX_MONEY"},
      {{"send", payee, "1", "x"}, "invalid digit found in string"},
      {{"send", payee, "1", ""}, "invalid amount"},
      {{"send", payee, "11"}, "insufficient spendable balance"},
      {{"send", payee, "1", "0"}, "fee below min relay fee"},
  };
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
}

// An empty mempool gives no warning although no peer was reached; two pooled payments do. Relaying
// must not rewrite the chain file, whatever the result.
TEST_F(PaymentCommandsTest, RelayMempoolCountsAndWarns) {
  DaemonRun r = run({"relay-mempool"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "mempooltx: 0\nrelayed_to_peers_total: 0\n");
  EXPECT_EQ(r.err, "");

  (void)run_ok({"send", payee, "1"});
  (void)run_ok({"send", payee, "2"});
  const std::string before = chain_text();
  r = run({"relay-mempool"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "mempooltx: 2\nrelayed_to_peers_total: 0\n");
  EXPECT_EQ(r.err, kNoPeersWarning);
  EXPECT_EQ(chain_text(), before);
}

// With the network switched on but no peer to talk to, both commands still succeed and report as
// they do with it off.
TEST_F(PaymentCommandsTest, EnabledNetworkWithoutPeersKeepsThePaymentLocal) {
  set_config("p2p", "enabled", "true");
  DaemonRun r = run({"send", payee, "1"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string txid = block_hash_hex(transaction_id(chain().mempool.back()));
  EXPECT_EQ(r.out, "txid: " + txid + "\nlocal_mempooltx: 1\nrelayed_to_peers: 0\n");
  EXPECT_EQ(r.err, kOnlyLocalWarning);

  r = run({"relay-mempool"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "mempooltx: 1\nrelayed_to_peers_total: 0\n");
  EXPECT_EQ(r.err, kNoPeersWarning);
}

// Paying 1 DAX from a 5 DAX coin leaves change, which goes to the default key. Without one the
// send must fail before anything is saved.
TEST_F(PaymentCommandsTest, ChangeNeedsADefaultKey) {
  WalletFile w = wallet();
  w.default_index.reset();
  save_wallet_file(w);
  const std::string before = chain_text();
  DaemonRun r = run({"send", payee, "1"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "wallet empty");
  EXPECT_EQ(chain_text(), before);
}

// Sends MUR twice, with the fee in MUR and then in DAX, and mines both payments in one block. The
// balances before that block already include the pooled transfer.
TEST_F(PaymentCommandsTest, SendMurWithEitherFeeAsset) {
  DaemonRun r = run({"send-mur", payee, "2.5"});
  ASSERT_TRUE(r.ok) << r.error;
  std::string txid = block_hash_hex(transaction_id(chain().mempool.back()));
  EXPECT_EQ(r.out, "txid: " + txid +
                       "\nasset: MUR\namount_mur: 2.5\nfee_asset: MUR\nlocal_mempooltx: 1\n"
                       "relayed_to_peers: 0\n");
  EXPECT_EQ(r.err, "");  // no warning for 0 peers
  EXPECT_EQ(run_ok({"mur-balance", payee}), "address: " + payee + "\nmur_units: 2500000000000000000\nmur: 2.5 MUR\n");
  // 105,000,000 less the 2.5 sent and the default fee of 0.001 is 104,999,997.499 MUR; one MUR has
  // 18 decimals.
  EXPECT_EQ(run_ok({"mur-balance"}),
            "address: " + payer + "\nmur_units: 104999997499000000000000000\nmur: 104999997.499 MUR\n");

  // The smallest MUR amount, one unit, must survive parsing and printing without rounding. The fee
  // asset is accepted in lower case with spaces around it.
  r = run({"send-mur", payee, "0.000000000000000001", "0.0001", " dax "});
  ASSERT_TRUE(r.ok) << r.error;
  txid = block_hash_hex(transaction_id(chain().mempool.back()));
  EXPECT_EQ(r.out, "txid: " + txid +
                       "\nasset: MUR\namount_mur: 0.000000000000000001\nfee_asset: DAX\n"
                       "local_mempooltx: 2\nrelayed_to_peers: 0\n");

  mine(payer, 1);
  EXPECT_EQ(chain().mempool.size(), 0U);
  EXPECT_EQ(run_ok({"validate"}).substr(0, 12), "OK height=8 ");
  EXPECT_EQ(run_ok({"mur-balance", payee}),
            "address: " + payee + "\nmur_units: 2500000000000000001\nmur: 2.500000000000000001 MUR\n");
}

TEST_F(PaymentCommandsTest, RefusedMurSendsLeaveTheFilesAlone) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::string usage = "usage: send-mur <address-or-name.dax> <amount_mur> [fee] [fee_asset=MUR|DAX]";
  // The fee asset decides how the fee is parsed: an empty fee gives the MUR message by default and
  // the DAX message with "DAX", where nine decimals are one too many. Sending all 105,000,000 MUR
  // passes the supply limit but leaves nothing for the fee, so the balance check refuses it.
  const Case cases[] = {
      {{"send-mur"}, usage},
      {{"send-mur", payee}, usage},
      {{"send-mur", test::make_key(5, "tdax").text, "x"}, "address prefix mismatch"},
      {{"send-mur", "Nobody.Dax", "x"}, "KNS name not found: Nobody.Dax"},
      {{"send-mur", payee, ""}, "invalid MUR amount"},
      {{"send-mur", payee, "1.0000000000000000001"}, "invalid MUR fractional amount"},
      {{"send-mur", payee, "105000001"}, "MUR amount exceeds total supply"},
      {{"send-mur", payee, "1", ""}, "invalid MUR amount"},
      {{"send-mur", payee, "1", "", "DAX"}, "invalid amount"},
      {{"send-mur", payee, "1", "0.000000001", "dax"}, "invalid fractional amount"},
      // Any fee asset other than DAX is read as a MUR fee and refused by name.
      {{"send-mur", payee, "1", "0.001", "EUR"}, "MUR fee asset must be DAX or MUR"},
      {{"send-mur", payee, "0"}, "MUR amount must be non-zero"},
      {{"send-mur", payee, "105000000"}, "insufficient MUR balance"},
  };
  const std::string chain_before = chain_text();
  const std::string wallet_before = wallet_text();
  for (const Case& c : cases) {
    DaemonRun r = run(c.words);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_EQ(chain_text(), chain_before) << c.error;
    EXPECT_EQ(wallet_text(), wallet_before) << c.error;
  }
}

}  // namespace
}  // namespace dax
