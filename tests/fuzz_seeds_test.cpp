#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <variant>

#include "chain/chain_document_fast.hpp"
#include "consensus/config_loader.hpp"
#include "json/json.hpp"
#include "main/explorer/http.hpp"
#include "p2p/wire/lan_beacon.hpp"
#include "p2p/wire/wire_message.hpp"
#include "store/chain_image.hpp"
#include "store/chain_store.hpp"
#include "support/temp_dir.hpp"
#include "targets.hpp"
#include "util/text.hpp"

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

// The seeds of a door whose first byte picks a part reach that part: a seed
// its part cannot read only reaches the part's first refusal. Every part of a
// door has seeds.
TEST(FuzzSeeds, EachDoorSeedReachesThePartItPicks) {
  struct Case {
    const char* target;
    std::size_t parts;  // first-byte values that pick a part; 0 when the input has no such byte
    // The error, or "" when the seed reaches its part; `part` is its first byte.
    std::function<std::string(std::size_t part, std::string_view rest)> read;
  };
  auto lines_read = [](std::string_view rest) {
    std::string errors;
    for (std::size_t end = 0; !rest.empty();
         rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1)) {
      end = rest.find('\n');
      const auto message = p2p::read_wire_message_json(rest.substr(0, end));
      if (!message.ok()) errors += message.error().chain() + "; ";
    }
    return errors;
  };
  const Case cases[] = {
      {"explorer_request", 0,
       [](std::size_t, std::string_view rest) {
         return explorer::parse_request_line(rest).method.empty() ? std::string("no method") : std::string();
       }},
      {"chain_files", 2,
       [](std::size_t part, std::string_view rest) {
         if (part == 0) {
           return read_chain_image(fuzz::framed_chain_image(rest), fuzz::kImageKey) ? std::string()
                                                                                    : std::string("no image");
         }
         return rest.size() >= 2 ? std::string() : std::string("no record length");
       }},
      {"node_files", 5,
       [](std::size_t part, std::string_view rest) {
         if (!is_valid_utf8(rest)) return std::string("not UTF-8");
         if (part == 3) return std::string();  // "node_id" is no JSON
         auto parsed = json::parse(rest);
         return parsed.ok() ? std::string() : parsed.error().chain();
       }},
      {"peer_messages", 3,
       [&](std::size_t, std::string_view rest) {
         // Only the refused seed holds a line that is no message, and one.
         const std::string errors = lines_read(rest);
         if (rest.find("not a message") == std::string_view::npos) return errors;
         return std::count(errors.begin(), errors.end(), ';') == 1 ? std::string() : errors;
       }},
  };
  for (const Case& c : cases) {
    const fs::path folder = fs::path(DAX_SOURCE_DIR) / "fuzz/seeds" / (std::string(c.target) + "_fuzz");
    std::set<std::size_t> parts;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string seed = test::slurp(entry.path().string());
      std::string_view rest = seed;
      std::size_t part = 0;
      if (c.parts > 0) {
        ASSERT_FALSE(seed.empty()) << entry.path();
        part = static_cast<unsigned char>(seed[0]);
        EXPECT_LT(part, c.parts) << entry.path();
        rest.remove_prefix(1);
      }
      parts.insert(part);
      EXPECT_EQ(c.read(part, rest), "") << entry.path();
    }
    EXPECT_EQ(parts.size(), std::max<std::size_t>(c.parts, 1)) << c.target << ": a seed of every part";
  }
}

}  // namespace
}  // namespace dax
