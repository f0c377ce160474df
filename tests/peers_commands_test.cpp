/*
 * Pins down the two printed forms of a peer survey, character for character. The raw text keeps
 * each field of the snapshot, in a fixed order; the overview is a JSON value whose rows leave out
 * peer addresses, node ids, user agents and errors, and whose members are sorted when it is
 * written. Two tests hand the same made-up snapshot straight to the printing functions, so a
 * difference between their expected texts comes from the form alone. The last test goes through
 * the commands themselves, on a daemon with no peers to report.
 */
#include "main/peers_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json_document.hpp"
#include "support/daemon_fixture.hpp"

namespace dax {
namespace {

// Three rows: everything present (payout address with spaces around it),
// everything absent, and a blank payout address.
p2p::PeerSnapshot sample_snapshot() {
  p2p::PeerSnapshot s;
  s.enabled = true;
  // Larger than the three rows below, so a printer that counted rows instead of copying this field
  // would print 3 and fail.
  s.known_peers = 5;
  s.reachable_peers = 1;
  s.direct_reachable_peers = 1;
  // Two here against one row marked global_live, for the same reason: the total is printed as
  // given, not added up from the rows.
  s.globally_live_peers = 2;
  p2p::PeerStatus full;
  full.addr = "127.0.0.1:5";
  full.reachable = true;
  full.global_live = true;
  full.height = 12;
  full.tip_hash = "ab";
  full.user_agent = "/u/";
  full.error = "e";
  full.node_id = "n1";
  full.observed_addr = "127.0.0.1:6";
  full.listen_addr = "127.0.0.1:5";
  full.role = "miner";
  full.miner_address = " rdaxQ ";
  full.last_seen_unix = 1'800'000'000;
  full.seen_age_secs = 3;
  p2p::PeerStatus bare;
  // Nothing but the address is set, so this row relies on the defaults of PeerStatus: false for
  // the flags and no value for the rest, printed as null.
  bare.addr = "127.0.0.1:7";
  p2p::PeerStatus blank_payout = bare;
  // Present but only spaces. The raw text must print it quoted as it stands, while the overview
  // must treat it like a missing address.
  blank_payout.miner_address = "  ";
  s.peers = {full, bare, blank_payout};
  return s;
}

TEST(PeersCommandsTest, RawPrintsEveryFieldInDeclarationOrderWithNulls) {
  const std::string text = peer_snapshot_text(sample_snapshot());
  // A row with nothing but its address, and its payout address as written.
  auto bare_row = [](const std::string& miner_address) {
    // The argument goes in without added quotes, so the caller passes finished JSON: null, or a
    // string with its own quotation marks.
    return "    {\n"
           "      \"addr\": \"127.0.0.1:7\",\n"
           "      \"reachable\": false,\n"
           "      \"global_live\": false,\n"
           "      \"height\": null,\n"
           "      \"tip_hash\": null,\n"
           "      \"user_agent\": null,\n"
           "      \"error\": null,\n"
           "      \"node_id\": null,\n"
           "      \"observed_addr\": null,\n"
           "      \"listen_addr\": null,\n"
           "      \"role\": null,\n"
           "      \"miner_address\": " +
           miner_address +
           ",\n"
           "      \"last_seen_unix\": null,\n"
           "      \"seen_age_secs\": null\n"
           "    }";
  };
  EXPECT_EQ(text,
            "{\n"
            "  \"enabled\": true,\n"
            "  \"known_peers\": 5,\n"
            "  \"reachable_peers\": 1,\n"
            "  \"direct_reachable_peers\": 1,\n"
            "  \"globally_live_peers\": 2,\n"
            "  \"peers\": [\n"
            "    {\n"
            "      \"addr\": \"127.0.0.1:5\",\n"
            "      \"reachable\": true,\n"
            "      \"global_live\": true,\n"
            "      \"height\": 12,\n"
            "      \"tip_hash\": \"ab\",\n"
            "      \"user_agent\": \"/u/\",\n"
            "      \"error\": \"e\",\n"
            "      \"node_id\": \"n1\",\n"
            "      \"observed_addr\": \"127.0.0.1:6\",\n"
            "      \"listen_addr\": \"127.0.0.1:5\",\n"
            "      \"role\": \"miner\",\n"
            "      \"miner_address\": \" rdaxQ \",\n"
            "      \"last_seen_unix\": 1800000000,\n"
            "      \"seen_age_secs\": 3\n"
            "    },\n" +
                bare_row("null") + ",\n" + bare_row("\"  \"") +
                "\n"
                "  ]\n"
                "}");
}

TEST(PeersCommandsTest, OverviewHidesWhereAndWhoAndSortsItsMembers) {
  // Sorting happens in the writer, which is why "peers" lands between "known_peers" and "privacy"
  // here but comes last in the raw text.
  const std::string text = json::write_sorted(peer_overview_json(sample_snapshot()), json::Layout::Indented);
  // Serves for both the absent and the blank payout address: each becomes "Guest", so the two rows
  // are identical.
  const std::string guest_row =
      "    {\n"
      "      \"height\": null,\n"
      "      \"last_seen_unix\": null,\n"
      "      \"public_address\": \"Guest\",\n"
      "      \"reachable\": false,\n"
      "      \"role\": null,\n"
      "      \"tip_hash\": null\n"
      "    }";
  // The blank check must not trim what is shown: " rdaxQ " keeps its spaces. The direct and
  // globally live totals are left out.
  EXPECT_EQ(text,
            "{\n"
            "  \"enabled\": true,\n"
            "  \"known_peers\": 5,\n"
            "  \"peers\": [\n"
            "    {\n"
            "      \"height\": 12,\n"
            "      \"last_seen_unix\": 1800000000,\n"
            "      \"public_address\": \" rdaxQ \",\n"
            "      \"reachable\": true,\n"
            "      \"role\": \"miner\",\n"
            "      \"tip_hash\": \"ab\"\n"
            "    },\n" +
                guest_row + ",\n" + guest_row +
                "\n"
                "  ],\n"
                "  \"privacy\": \"peer IPs hidden; use peers-raw only for local operator debugging\",\n"
                "  \"reachable_peers\": 1\n"
                "}");
}

class PeersCommandTest : public test::DaemonTest {};

TEST_F(PeersCommandTest, WithThePeerSectionOffBothPrintAnEmptySurvey) {
  // An empty list prints as [] on one line even in the indented layout, and the command ends its
  // output with a newline that the functions above don't add.
  EXPECT_EQ(run_ok({"peers"}),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"known_peers\": 0,\n"
            "  \"peers\": [],\n"
            "  \"privacy\": \"peer IPs hidden; use peers-raw only for local operator debugging\",\n"
            "  \"reachable_peers\": 0\n"
            "}\n");
  EXPECT_EQ(run_ok({"peers-raw"}),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"known_peers\": 0,\n"
            "  \"reachable_peers\": 0,\n"
            "  \"direct_reachable_peers\": 0,\n"
            "  \"globally_live_peers\": 0,\n"
            "  \"peers\": []\n"
            "}\n");
}

}  // namespace
}  // namespace dax
