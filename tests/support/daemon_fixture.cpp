/*
 * Drives the command line front inside the test's own process against a configuration file in a
 * scratch directory. The constructor writes that file, and config() loads it afresh on each call,
 * so a change made by set_config is seen by the next chain(), wallet() or mine(). The fixture
 * keeps no chain or wallet in memory: its helpers load them, work on a copy, and a change lasts
 * only once it is saved.
 */
#include "support/daemon_fixture.hpp"

#include <sstream>

#include "consensus/block_template.hpp"
#include "consensus/config_loader.hpp"
#include "consensus/validation.hpp"
#include "main/cli.hpp"
#include "store/chain_store.hpp"
#include "support/chain_fixture.hpp"
#include "wallet/address.hpp"

namespace dax::test {

std::string set_toml_value(std::string text, const std::string& section, const std::string& key,
                           const std::string& value) {
  // The pattern starts with a newline, so the section header needs a line before it.
  const std::size_t head = text.find("\n[" + section + "]\n");
  EXPECT_NE(head, std::string::npos) << section;
  // The key must already stand in the section, because the search does not stop at the next
  // header. The newline that ends the header can also be the one before the key.
  const std::size_t line = text.find("\n" + key + " = ", head + 1);
  EXPECT_NE(line, std::string::npos) << key;
  // In "\n[p2p]\nenabled = true\n" `line` is 6, the newline before the key. The first 7 characters
  // are kept, "enabled = false" is written, and the copy resumes at the old line's end, which
  // drops anything that followed the old value.
  std::string out = text.substr(0, line + 1);
  out.append(key).append(" = ").append(value);
  out.append(text, text.find('\n', line + 1), std::string::npos);
  return out;
}

DaemonTest::DaemonTest() { write_config(base_config_text()); }

std::string DaemonTest::base_config_text() const {
  std::string text = slurp(std::string(DAX_SOURCE_DIR) + "/config/regtest.toml");
  // set_toml_value inserts its value as it stands, so a string must bring its own quotes.
  std::string quoted_dir = "\"";
  quoted_dir.append(data_dir()).append("\"");
  text = set_toml_value(text, "node", "data_dir", quoted_dir);
  return set_toml_value(text, "p2p", "enabled", "false");
}

void DaemonTest::write_config(const std::string& text) { config_path = dir.write("regtest.toml", text); }

void DaemonTest::set_config(const std::string& section, const std::string& key, const std::string& value) {
  write_config(set_toml_value(slurp(config_path), section, key, value));
}

NodeConfig DaemonTest::config() const {
  auto loaded = load_node_config(config_path);
  EXPECT_TRUE(loaded.ok()) << loaded.error().chain();
  return std::move(loaded).value();
}

DaemonRun DaemonTest::run(const std::vector<std::string>& words) {
  std::vector<std::string> args{"--config", config_path};
  args.insert(args.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  Status status = run_cli(args, out, err);
  // A failed command is returned as data and does not fail the test, so refusals can be tested;
  // run_ok adds that expectation.
  return {status.ok(), out.str(), err.str(), status.ok() ? "" : status.error().chain()};
}

std::string DaemonTest::run_ok(const std::vector<std::string>& words) {
  DaemonRun r = run(words);
  EXPECT_TRUE(r.ok) << (words.empty() ? "" : words.front()) << ": " << r.error;
  return r.out;
}

ChainState DaemonTest::chain() const {
  auto state = load_chain_state(config());
  EXPECT_TRUE(state.ok()) << state.error().chain();
  return std::move(state).value();
}

WalletFile DaemonTest::wallet() const {
  auto w = load_wallet(config());
  EXPECT_TRUE(w.ok()) << w.error().chain();
  return std::move(w).value();
}

void DaemonTest::save_wallet_file(const WalletFile& w) const {
  Status s = save_wallet(config(), w);
  ASSERT_TRUE(s.ok()) << s.error().chain();
}

std::string DaemonTest::new_key() {
  const std::string out = run_ok({"wallet-new"});
  const std::string tag = "address: ";
  EXPECT_EQ(out.rfind(tag, 0), 0U) << out;
  // For "address: abc\n" the tag is 9 long and the newline is at 12, which leaves the 3 characters
  // "abc".
  return out.substr(tag.size(), out.find('\n') - tag.size());
}

void DaemonTest::mine(const std::string& address, int count) {
  const NodeConfig cfg = config();
  ChainState state = chain();
  const Address payee = decode_address(address).value();
  for (int i = 0; i < count; ++i) {
    auto block = build_block_template(state, cfg, payee, static_cast<std::uint64_t>(i));
    ASSERT_TRUE(block.ok()) << block.error().chain();
    finish_block(block.value());
    auto hash = connect_block(state, block.value(), cfg);
    ASSERT_TRUE(hash.ok()) << hash.error().chain();
  }
  // Saved once after the loop: a failed assertion above returns early and leaves the stored chain
  // as it was.
  Status saved = save_chain_state(cfg, state);
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
}

}  // namespace dax::test
