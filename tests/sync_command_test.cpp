/*
 * Holds the sync report to its exact JSON text, once as the output of the command on a fresh chain
 * and once as formatted from a filled-in report, so member order, indentation and number format
 * are all fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "chain/serialize.hpp"
#include "main/sync_command.hpp"
#include "support/daemon_fixture.hpp"

namespace dax {
namespace {

class SyncCommandTest : public test::DaemonTest {};

TEST_F(SyncCommandTest, WithThePeerNetworkOffTheLocalTipIsReported) {
  const std::string genesis = block_hash_hex(tip_hash(chain()));
  // The command's output ends with a newline after the closing brace; the text from
  // sync_report_json below does not.
  EXPECT_EQ(run_ok({"sync"}),
            "{\n"
            "  \"peers_contacted\": 0,\n"
            "  \"peer_errors\": 0,\n"
            "  \"best_peer_height\": 0,\n"
            "  \"chains_adopted\": 0,\n"
            "  \"blocks_connected\": 0,\n"
            "  \"txs_accepted\": 0,\n"
            "  \"height\": 0,\n"
            "  \"tip_hash\": \"" +
                genesis +
                "\"\n"
                "}\n");
}

TEST(SyncReportJsonTest, MembersInDeclarationOrder) {
  p2p::SyncReport report;
  // The largest 64-bit value shows that counts are printed as integers: passed through a double it
  // would round up to 18446744073709551616.
  report.peers_contacted = 18446744073709551615u;
  report.peer_errors = 2;
  report.best_peer_height = 4294967295u;
  report.chains_adopted = 1;
  report.blocks_connected = 7;
  report.txs_accepted = 3;
  report.height = 9;
  report.tip_hash = "ab";
  EXPECT_EQ(sync_report_json(report),
            "{\n"
            "  \"peers_contacted\": 18446744073709551615,\n"
            "  \"peer_errors\": 2,\n"
            "  \"best_peer_height\": 4294967295,\n"
            "  \"chains_adopted\": 1,\n"
            "  \"blocks_connected\": 7,\n"
            "  \"txs_accepted\": 3,\n"
            "  \"height\": 9,\n"
            "  \"tip_hash\": \"ab\"\n"
            "}");
}

}  // namespace
}  // namespace dax
