/*
 * Runs the preflight command through the command line on shipped configuration files and checks
 * the JSON it prints. Each run edits a file's text, points it at a scratch data directory, and
 * parses the output into a Report whose rows are looked up by name. The last test calls the
 * helpers for placeholders, raw addresses and name resolution directly.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "build_settings.hpp"
#include "main/cli.hpp"
#include "main/preflight.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

// A failed preflight still prints its rows, so doc is filled in whether ok is true or false; error
// stays empty on success.
struct Report {
  bool ok = false;
  std::string error;
  nlohmann::json doc;
  // name -> row
  bool passed(const std::string& name) const {
    for (const auto& row : doc["checks"])
      if (row["name"] == name) return row["ok"].get<bool>();
    // Without this failure, an EXPECT_FALSE on a misspelled row name would pass unnoticed.
    ADD_FAILURE() << "no row " << name;
    return false;
  }
  std::string detail(const std::string& name) const {
    for (const auto& row : doc["checks"])
      if (row["name"] == name) return row["detail"].get<std::string>();
    return "";
  }
};

class PreflightTest : public ::testing::Test {
 protected:
  // Runs preflight on a shipped file with edits; the data directory is scratch.
  Report run(const std::string& file, std::vector<std::pair<std::string, std::string>> edits = {}) {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/" + file);
    // The file must have such a line: if it is missing, replace gets npos as its position and
    // throws.
    auto data_line = text.find("data_dir = ");
    text.replace(data_line, text.find('\n', data_line) - data_line,
                 "data_dir = \"" + (dir.path() / fmt::format("d{}", runs++)).string() + "\"");
    for (const auto& [from, to] : edits) {
      // Only the first match is replaced, in text that earlier edits have already changed. A
      // pattern must therefore be long enough to hit the intended line first, which is why some
      // carry part of the trailing comment.
      auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    std::string path = dir.write("c.toml", text);
    std::ostringstream out, err;
    Status st = run_cli({"--config", path, "preflight"}, out, err);
    Report r;
    r.ok = st.ok();
    if (!st.ok()) r.error = st.error().chain();
    r.doc = nlohmann::json::parse(out.str());
    return r;
  }
  test::TempDir dir;
  // Numbers the data directories d0, d1 and so on, so that runs within one test share no chain
  // data, while c.toml is simply overwritten.
  int runs = 0;
};

const std::string kOfficialMainnet = std::string(build::kMainnetSeedHost) + ":17444";

TEST_F(PreflightTest, RowCountsByNetwork) {
  Report regtest = run("regtest.toml");
  EXPECT_EQ(regtest.doc["checks"].size(), 14u);
  EXPECT_FALSE(regtest.ok);
  EXPECT_EQ(regtest.error, kPreflightFailed);
  EXPECT_EQ(regtest.doc["network"], "regtest");
  EXPECT_EQ(regtest.doc["height"], 0);
  // The capital M is enough to lose the mainnet rows: 14 remain, as for regtest, instead of 24.
  EXPECT_EQ(run("mainnet.toml", {{"name = \"mainnet\"", "name = \"Mainnet\""}}).doc["checks"].size(), 14u);
  EXPECT_EQ(run("testnet.toml").doc["checks"].size(), 21u);
}

// The overall result is not checked, because it depends on whether the seed host resolves where
// the test runs.
TEST_F(PreflightTest, ShippedMainnetPassesAllButResolution) {
  Report r = run("mainnet.toml");
  ASSERT_EQ(r.doc["checks"].size(), 24u);
  for (const auto& row : r.doc["checks"]) {
    if (row["name"] == "mainnet_seed_domains_resolve") continue;  // needs the real seed host in DNS
    EXPECT_TRUE(row["ok"].get<bool>()) << row.dump();
  }
  // The detail states the rule even though the row passed.
  EXPECT_EQ(r.detail("mainnet_seed_domain_is_official"), "official mainnet DNS seed must be " + kOfficialMainnet);
  EXPECT_EQ(r.doc["genesis_hash"].get<std::string>().size(), 64u);
}

TEST_F(PreflightTest, SeedListRules) {
  // The leading space and the scheme are stripped before seeds are compared, so this entry repeats
  // the configured seed and the count stays at one.
  Report same = run("mainnet.toml", {{"bootnodes = []", "bootnodes = [\" tcp://" + kOfficialMainnet + "\"]"}});
  EXPECT_TRUE(same.passed("mainnet_dns_seed_exactly_one"));
  EXPECT_TRUE(same.passed("mainnet_seed_domain_is_official"));
  Report two = run("mainnet.toml", {{"bootnodes = []", "bootnodes = [\"other.host.net:17444\"]"}});
  EXPECT_FALSE(two.passed("mainnet_dns_seed_exactly_one"));
  EXPECT_EQ(two.detail("mainnet_dns_seed_exactly_one"), "2 DNS seed domain(s) configured");
  EXPECT_FALSE(two.passed("mainnet_seed_domain_is_official"));
  Report raw = run("mainnet.toml", {{"bootnodes = []", "bootnodes = [\"[::1]:17444\"]"}});
  EXPECT_FALSE(raw.passed("mainnet_seeds_are_dns_not_raw_ip"));
  Report placeholder = run("mainnet.toml", {{"bootnodes = []", "bootnodes = [\"seed.Example.org:1\"]"}});
  EXPECT_FALSE(placeholder.passed("mainnet_seeds_not_placeholders"));
}

TEST_F(PreflightTest, ConfigurationRules) {
  // The matched text swallows the # that opens the line's comment, so the replacement puts one
  // back; otherwise the rest of the comment would be read as TOML.
  EXPECT_FALSE(run("mainnet.toml", {{"enabled = false                  # no remote-call", "enabled = true #"},
                                    {"auth_token = \"\"", "auth_token = \"change_this_now\""}})
                   .passed("mainnet_rpc_off_or_secret"));
  EXPECT_FALSE(run("mainnet.toml", {{"enabled = false                  # no remote-call", "enabled = true #"}})
                   .passed("mainnet_rpc_off_or_secret"));
  // Remote calls are off here, so even a placeholder token passes.
  EXPECT_TRUE(
      run("mainnet.toml", {{"auth_token = \"\"", "auth_token = \"YOUR_TOKEN\""}}).passed("mainnet_rpc_off_or_secret"));
  EXPECT_TRUE(run("mainnet.toml", {{"activation_height = 1000 ", "activation_height = 4294967295 "}})
                  .passed("mainnet_kns_activation_safe"));
  // The fresh chain is at height 0, so 499 is one block short of the required 500.
  Report early = run("mainnet.toml", {{"activation_height = 1000 ", "activation_height = 499 "}});
  EXPECT_FALSE(early.passed("mainnet_kns_activation_safe"));
  EXPECT_EQ(early.detail("mainnet_kns_activation_safe"),
            "KNS activation #499 should be at least 500 blocks ahead of current height 0");
  // Surrounding spaces, letter case and a final dot make no difference, and the next check shows
  // that the suffix may be left out.
  EXPECT_TRUE(run("mainnet.toml", {{"protocol_name = \"kns.dax\"", "protocol_name = \" KNS.DAX. \""}})
                  .passed("kns_protocol_name"));
  EXPECT_TRUE(
      run("mainnet.toml", {{"protocol_name = \"kns.dax\"", "protocol_name = \"kns\""}}).passed("kns_protocol_name"));
  EXPECT_TRUE(run("mainnet.toml", {{"\"105000000000000000000000000\"", "\"+105000000000000000000000000\""}})
                  .passed("mur_supply_cap_105m"));
}

TEST(PreflightHelpersTest, PlaceholdersRawAddressesAndResolution) {
  EXPECT_TRUE(is_placeholder_value("   "));
  EXPECT_TRUE(is_placeholder_value("my_seed_host"));
  EXPECT_TRUE(is_placeholder_value("x.example.com"));
  EXPECT_FALSE(is_placeholder_value("seed.daxdoza.net:17444"));
  EXPECT_TRUE(seed_is_raw_ip("1.2.3.4:17444"));
  // A repeated scheme prefix is stripped too, leaving the bracketed address.
  EXPECT_TRUE(seed_is_raw_ip(" tcp://tcp://[::1]:17444"));
  EXPECT_FALSE(seed_is_raw_ip("::1"));  // unbracketed: the host part is empty
  EXPECT_FALSE(seed_is_raw_ip("seed.host:1"));
  EXPECT_TRUE(seed_domain_resolves("127.0.0.1:5"));
  EXPECT_TRUE(seed_domain_resolves("localhost:17444"));
  // The name itself resolves, as the line above shows. These three fail on the port: absent, above
  // 65535, and empty.
  EXPECT_FALSE(seed_domain_resolves("localhost"));
  EXPECT_FALSE(seed_domain_resolves("localhost:99999"));
  EXPECT_FALSE(seed_domain_resolves("localhost:"));
}

}  // namespace
}  // namespace dax
