#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <variant>

#include "chain/chain_document_fast.hpp"
#include "consensus/chain_store.hpp"
#include "consensus/config_loader.hpp"
#include "json/json.hpp"
#include "p2p/wire/lan_beacon.hpp"
#include "p2p/wire/wire_message.hpp"
#include "support/temp_dir.hpp"

namespace dax {
namespace {

namespace fs = std::filesystem;

// A seed its target cannot read only reaches the first error of the parser.
TEST(FuzzSeeds, EachSeedIsAnInputOfItsTargetsKind) {
  std::set<std::size_t> wire_kinds;
  struct Case {
    const char* target;
    std::function<std::string(const std::string&)> read;  // the error, or "" when the seed reads
  };
  auto error_of = [](const auto& result) { return result.ok() ? std::string() : result.error().chain(); };
  const Case cases[] = {
      {"json_fuzz", [&](const std::string& s) { return error_of(json::parse(s)); }},
      {"wire_message_fuzz",
       [&](const std::string& s) {
         auto message = p2p::read_wire_message_json(s);
         if (message.ok()) wire_kinds.insert(message.value().index());
         return error_of(message);
       }},
      {"beacon_fuzz", [&](const std::string& s) { return error_of(p2p::read_lan_beacon_json(s)); }},
      {"config_text_fuzz", [&](const std::string& s) { return error_of(parse_node_config_text(s)); }},
      {"value_texts_fuzz", [](const std::string& s) { return s.empty() ? std::string("empty") : std::string(); }},
      {"chain_document_fast_fuzz",
       [&](const std::string& s) {
         if (!read_chain_document_fast(s)) return std::string("refused by the fast reader");
         NodeConfig config;
         config.network.name = read_chain_document_fast(s)->network;
         return error_of(parse_chain_document(s, config));
       }},
  };
  for (const Case& c : cases) {
    const fs::path folder = fs::path(DAX_SOURCE_DIR) / "fuzz/seeds" / c.target;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      ++seeds;
      EXPECT_EQ(c.read(test::slurp(entry.path().string())), "") << entry.path();
    }
    EXPECT_GT(seeds, 0u) << c.target;
  }
  EXPECT_EQ(wire_kinds.size(), std::variant_size_v<p2p::WireMessage>) << "a seed line of every message type";
}

}  // namespace
}  // namespace dax
