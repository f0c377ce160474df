#include <gtest/gtest.h>

#include <string>

#include "support/chain_fixture.hpp"
#include "support/daemon_fixture.hpp"

namespace dax {
namespace {

using test::DaemonRun;
using test::DaemonTest;

constexpr const char* kProtocolAddress = "rdax1b8c3d95d6ca1f1ec06541c46617ef09442eaee48dec5723b";
constexpr const char* kMurProtocolAddress = "rdax15dee630602c075a6b43973c42db2ac4429e7e0ce0f040134";
const std::string kZeroTxid(64, '0');

class KnsMurCommandsTest : public DaemonTest {};

TEST_F(KnsMurCommandsTest, PriceOfACanonicalName) {
  // 1,000,000 + 10,000 * (32 - 5 + 1)^2 atoms.
  const std::string expected = "{\n"
                               "  \"activation_height\": 1,\n"
                               "  \"marker_atoms\": 1,\n"
                               "  \"name\": \"alice.dax\",\n"
                               "  \"price_atoms\": 8840000,\n"
                               "  \"price_dax\": \"0.0884\",\n"
                               "  \"protocol_address\": \"" + std::string(kProtocolAddress) + "\",\n"
                               "  \"protocol_name\": \"kns.dax\"\n"
                               "}\n";
  for (const char* typed : {"alice.dax", " Alice.DAX.. ", "ALICE"}) EXPECT_EQ(run_ok({"kns-price", typed}), expected);
  // Pricing reads no data file and works with the service off.
  EXPECT_FALSE(std::filesystem::exists(chain_path()));
  set_config("kns", "enabled", "false");
  EXPECT_EQ(run_ok({"kns-price", "alice"}), expected);
}

TEST_F(KnsMurCommandsTest, NameRulesRefuseBadNames) {
  struct Case {
    const char* name;
    const char* error;
  };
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

TEST_F(KnsMurCommandsTest, ResolveFreeAndReservedNames) {
  EXPECT_EQ(run_ok({"kns-resolve", " Bob.dax "}), "{\n  \"found\": false,\n  \"name\": \"bob.dax\"\n}\n");
  EXPECT_EQ(run_ok({"kns-resolve", "KNS"}), "{\n"
                                            "  \"address\": \"" + std::string(kProtocolAddress) + "\",\n"
                                            "  \"found\": true,\n"
                                            "  \"height\": 0,\n"
                                            "  \"name\": \"kns.dax\",\n"
                                            "  \"price_dax\": \"0\",\n"
                                            "  \"txid\": \"" + kZeroTxid + "\"\n"
                                            "}\n");
}

TEST_F(KnsMurCommandsTest, ListOfAFreshChain) {
  const std::string reserved_row = "    {\n"
                                   "      \"address\": \"" + std::string(kProtocolAddress) + "\",\n"
                                   "      \"height\": 0,\n"
                                   "      \"name\": \"kns.dax\",\n"
                                   "      \"price_dax\": \"0\",\n"
                                   "      \"txid\": \"" + kZeroTxid + "\"\n"
                                   "    }\n";
  const std::string all = "{\n  \"count\": 1,\n  \"height\": 0,\n  \"names\": [\n" + reserved_row +
                          "  ],\n  \"network\": \"regtest\"\n}\n";
  EXPECT_EQ(run_ok({"kns-list"}), all);
  EXPECT_EQ(run_ok({"kns-list", kProtocolAddress}), all);
  EXPECT_EQ(run_ok({"kns-list", test::make_key(5).text}),
            "{\n  \"count\": 0,\n  \"height\": 0,\n  \"names\": [],\n  \"network\": \"regtest\"\n}\n");

  struct Case {
    std::string owner;
    const char* error;
  };
  const Case cases[] = {
      {test::make_key(5, "tdax").text, "address prefix mismatch"},
      {"rdax1", "invalid address format"},
      {"nonsense", "address missing separator"},
  };
  for (const Case& c : cases) EXPECT_EQ(run({"kns-list", c.owner}).error, c.error) << c.owner;

  set_config("kns", "enabled", "false");
  EXPECT_EQ(run_ok({"kns-list"}),
            "{\n  \"count\": 0,\n  \"height\": 0,\n  \"names\": [],\n  \"network\": \"regtest\"\n}\n");
}

TEST_F(KnsMurCommandsTest, MurBalanceOfAnAddressOrTheDefaultKey) {
  EXPECT_EQ(run({"mur-balance"}).error, "usage: mur-balance [address]");
  mine(test::make_key(1).text, 1);
  EXPECT_EQ(run_ok({"mur-balance", kMurProtocolAddress}),
            "address: " + std::string(kMurProtocolAddress) +
                "\nmur_units: 105000000000000000000000000\nmur: 105000000 MUR\n");
  // White space around the address: shown and looked up trimmed.
  EXPECT_EQ(run_ok({"mur-balance", std::string(" ") + kMurProtocolAddress + "\n"}),
            "address: " + std::string(kMurProtocolAddress) +
                "\nmur_units: 105000000000000000000000000\nmur: 105000000 MUR\n");
  const std::string address = new_key();
  EXPECT_EQ(run_ok({"mur-balance"}), "address: " + address + "\nmur_units: 0\nmur: 0 MUR\n");
  EXPECT_EQ(run({"mur-balance", test::make_key(5, "tdax").text}).error, "address prefix mismatch");
  EXPECT_EQ(run({"mur-balance", ""}).error, "address missing separator");

  set_config("mur", "enabled", "false");
  EXPECT_EQ(run_ok({"mur-balance", kMurProtocolAddress}),
            "address: " + std::string(kMurProtocolAddress) + "\nmur_units: 0\nmur: 0 MUR\n");
}

}  // namespace
}  // namespace dax
