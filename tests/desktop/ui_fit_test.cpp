// The main view at the smallest and the default window size, in languages
// with long and with wide captions: every amount is drawn whole, and nothing
// of a panel lies outside it or over another label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/headless_ui.hpp"
#include "ui/frame_ui.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::ui::TraceItem;
using desktop::ui::TraceKind;

const char* const kPanels[] = {desktop::kHeaderWindow, desktop::kStripWindow, desktop::kMiningWindow,
                               desktop::kActivityWindow, desktop::kLiveChainWindow};

void fill(desktop::DesktopApp& app, bool peers) {
  app.prefs.setup_complete = true;
  desktop::WalletSnapshot& s = app.snapshot;
  s.network = "regtest";
  s.spendable = "1234567.15897999";
  s.total = "1234592.15897999";
  s.immature = "25.00000001";
  s.next_reward = "50.12345678";
  s.mur_balance = "1000000.00000001";
  s.wallet_key_count = 1;
  s.p2p_enabled = true;
  s.known_peers = 120;
  s.globally_live_peers = 17;
  s.direct_reachable_peers = 9;
  for (int i = 0; i < (peers ? 24 : 0); ++i) {
    desktop::PeerListEntry peer;
    peer.node_id = fmt::format("node-{}", i);
    peer.reachable = i % 3 == 0;
    peer.global_live = i % 3 == 1;
    peer.role = "miner";
    peer.height = 1000 + i;
    if (i % 4 == 0) peer.kns_names = {fmt::format("miner{}.dax", i)};
    s.peers.push_back(peer);
  }
  desktop::ActivityEntry sent;
  sent.txid = std::string(64, 'f');
  sent.kind = "Transfer";
  sent.status = "Confirmed";
  sent.direction = "Outgoing";
  sent.amount = "-1234567.12345678 DAX";
  sent.fee = "0.00010000 DAX";
  sent.counterparty = "rdax" + std::string(40, 'q');
  s.activity = {sent};
  for (int k = 0; k < 7; ++k) {
    desktop::RecentBlock block;
    block.height = 500 - k;
    block.reward = "50.00000000";
    block.hash = std::string(64, 'a' + k);
    block.miner = k == 0 ? "" : "rdaxsomeoneelse";
    s.recent_blocks.push_back(block);
  }
}

bool overlap(const TraceItem& a, const TraceItem& b) {
  return a.min.x + 1 < b.max.x && b.min.x + 1 < a.max.x && a.min.y + 1 < b.max.y && b.min.y + 1 < a.max.y;
}

TEST(MainViewFit, AmountsWholeAndNothingOutsideItsPanelOrOverALabel) {
  struct View {
    ImVec2 size;
    desktop::PeerViewMode mode;
    bool peers;  // without them the map shows its waiting text where the own marker may lie
  };
  std::vector<View> views;
  // The smallest and the default size, and both widths as tall as the panels'
  // whole content, which a person scrolls to.
  for (const ImVec2 size : {ImVec2(980, 680), ImVec2(1220, 820), ImVec2(980, 2600), ImVec2(1220, 2600)}) {
    for (const desktop::PeerViewMode mode : {desktop::PeerViewMode::Web, desktop::PeerViewMode::List}) {
      for (const bool peers : {true, false}) views.push_back({size, mode, peers});
    }
  }
  for (const View& view : views) {
    for (const desktop::Language language :
         {desktop::Language::EnUs, desktop::Language::ElGr, desktop::Language::ZhCn}) {
      HeadlessUi ui(view.size);
      UiApp fixture;
      desktop::DesktopApp& app = fixture.app;
      fill(app, view.peers);
      app.prefs.language = language;
      app.prefs.peer_view_mode = view.mode;
      desktop::UiState state;
      ui.frames(3, [&] { desktop::frame_ui(app, state); });
      const std::string what = fmt::format("{}x{} {}{} language {}", view.size.x, view.size.y,
                                           view.mode == desktop::PeerViewMode::Web ? "map" : "list",
                                           view.peers ? "" : " without peers", static_cast<int>(language));
      for (const char* amount : {"1234567.15897999 DAX", "1234592.15897999 DAX", "1000000.00000001 MUR",
                                 "25.00000001 DAX", "50.12345678 DAX", "-1234567.12345678 DAX"}) {
        EXPECT_TRUE(ui.trace.has_text(amount)) << what << ": " << amount << " is not drawn whole";
      }
      for (const char* panel : kPanels) {
        const TraceItem* frame = ui.trace.find(TraceKind::Window, panel);
        ASSERT_NE(frame, nullptr) << what << " " << panel;
        std::vector<const TraceItem*> labels;
        for (const TraceItem& item : ui.trace.items()) {
          if (item.window != panel || item.kind == TraceKind::Window || item.kind == TraceKind::Separator) continue;
          EXPECT_GE(item.min.x, frame->min.x - 1) << what << " " << panel << ": " << item.label;
          EXPECT_LE(item.max.x, frame->max.x + 1) << what << " " << panel << ": " << item.label << " is cut";
          if (item.kind == TraceKind::Text && !item.label.empty()) labels.push_back(&item);
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
          for (std::size_t j = i + 1; j < labels.size(); ++j) {
            EXPECT_FALSE(overlap(*labels[i], *labels[j]))
                << what << " " << panel << ": \"" << labels[i]->label << "\" over \"" << labels[j]->label << "\"";
          }
        }
      }
    }
  }
}

// The widest word of `text` drawn at `size` points.
float widest_word(const std::string& text, float size) {
  float widest = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    widest = std::max(widest, ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0F, word.c_str()).x);
    start = end + 1;
  }
  return widest;
}

// The peer and block tables from the smallest window to a wide screen:
// every word of every cell keeps its width (none runs downwards or breaks
// mid-word), the block numbers stand on one line, and a table too wide for
// the panel scrolls sideways in a strip of its own.
TEST(MainViewFit, TableCellsBreakOnlyBetweenWords) {
  for (const float width : {980.0F, 1220.0F, 1920.0F, 2560.0F}) {
    // Tall enough for the whole panel: at 980 the balances stand under their keys.
    HeadlessUi ui(ImVec2(width, 2600.0F));
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    fill(app, true);
    app.prefs.peer_view_mode = desktop::PeerViewMode::List;
    desktop::UiState state;
    ui.frames(3, [&] { desktop::frame_ui(app, state); });
    const std::string what = fmt::format("{} wide", width);
    std::size_t cells = 0;
    for (const TraceItem& item : ui.trace.of_kind(TraceKind::Text)) {
      const bool in_tables = item.window == "##peer-rows-area" || item.window == "##recent-blocks-area";
      if (item.window != desktop::kLiveChainWindow && !in_tables) continue;
      if (item.label.empty()) continue;
      ++cells;
      EXPECT_LE(widest_word(item.label, item.font_size), item.max.x - item.min.x + 1.5F)
          << what << ": \"" << item.label << "\" breaks inside a word";
    }
    EXPECT_GT(cells, 100U) << what;
    for (const char* number : {"#500", "#494"}) {
      const TraceItem* block = ui.trace.find(TraceKind::Text, number);
      ASSERT_NE(block, nullptr) << what << " " << number;
      EXPECT_LT(block->max.y - block->min.y, block->font_size * 1.6F) << what << ": " << number << " wraps";
    }
  }
}

}  // namespace
}  // namespace dax::test
