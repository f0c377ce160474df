/*
 * Drives the command line in-process, from the configuration file to the text printed and the
 * files left on disk. Each test gets its own scratch data directory, so what one command writes
 * there is what the next one in that test finds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "main/cli.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

// Runs daxd's front on a copy of the regtest configuration whose data
// directory lies in a scratch directory.
class ChainCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = test::slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
    const std::string from = "data_dir = \"data/regtest\"";
    // The pattern must occur in the file: on a miss, replace gets npos and throws.
    text.replace(text.find(from), from.size(), "data_dir = \"" + data_dir() + "\"");
    config_path = dir.write("regtest.toml", text);
  }
  std::string data_dir() const { return (dir.path() / "node").string(); }
  std::string run(const std::string& command) {
    std::ostringstream out;
    std::ostringstream err;
    Status status = run_cli({"--config", config_path, command}, out, err);
    // A failure comes back as text in place of the output, so tests compare both in the same way;
    // what went to err is dropped.
    if (!status.ok()) return "error: " + status.error().chain();
    return out.str();
  }

  test::TempDir dir;
  std::string config_path;
};

TEST_F(ChainCommandsTest, InitValidateAndWalletAddressOnAFreshDirectory) {
  const std::string first = run("init");
  EXPECT_EQ(first.substr(0, first.find('\n')), "initialized regtest");
  EXPECT_NE(first.find("\nheight: 0\nbestblockhash: "), std::string::npos);
  EXPECT_NE(first.find("\nwallet_keys: 0\nlocal address mining: create/paste enabled | "), std::string::npos);
  EXPECT_TRUE(fs::exists(data_dir() + "/chain.json"));
  EXPECT_TRUE(fs::exists(data_dir() + "/wallet.json"));
  // A second init must report the existing chain, not start over.
  EXPECT_EQ(run("init"), first);

  // 15 is the length of "bestblockhash: "; the 64 hex digits follow it.
  std::string hash = first.substr(first.find("bestblockhash: ") + 15, 64);
  EXPECT_EQ(run("validate"), "OK height=0 bestblockhash=" + hash + "\n");
  EXPECT_EQ(run("wallet-address"), "wallet empty; run wallet-new\n");
}

TEST_F(ChainCommandsTest, WalletAddressCreatesTheWallet) {
  EXPECT_EQ(run("wallet-address"), "wallet empty; run wallet-new\n");
  EXPECT_TRUE(fs::exists(data_dir() + "/wallet.json"));
  EXPECT_FALSE(fs::exists(data_dir() + "/chain.json"));
}

TEST_F(ChainCommandsTest, ValidateRefusesATamperedFile) {
  ASSERT_EQ(run("init").substr(0, 11), "initialized");
  const std::string path = data_dir() + "/chain.json";
  std::string text = test::slurp(path);
  std::string tampered = text;
  // Right after init the only block is genesis, so the first nonce found is its own.
  tampered.replace(tampered.find("\"nonce\": 0"), 10, "\"nonce\": 1");
  (void)dir.write("node/chain.json", tampered);
  EXPECT_EQ(run("validate"), "error: genesis mismatch");
  // Refusing must leave the file as it was.
  EXPECT_EQ(test::slurp(path), tampered);
  tampered = text;
  tampered.replace(tampered.find("\"regtest\""), 9, "\"testnet\"");
  (void)dir.write("node/chain.json", tampered);
  EXPECT_EQ(run("validate"), "error: network mismatch");
  (void)dir.write("node/chain.json", text.substr(0, text.size() / 2));
  EXPECT_EQ(run("validate").substr(0, 24), "error: EOF while parsing");
}

}  // namespace
}  // namespace dax
