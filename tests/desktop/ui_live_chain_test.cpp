// The live chain dashboard and its miner map drawn headless.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/language.hpp"
#include "model/miner_map.hpp"
#include "support/app_views.hpp"
#include "support/headless_ui.hpp"
#include "ui/frame_ui.hpp"
#include "ui/live_chain_panel.hpp"
#include "ui/miner_map.hpp"
#include "ui/panels.hpp"
#include "ui/trace.hpp"

namespace dax::test {
namespace {

using desktop::Language;
using desktop::MinedBlockRecord;
using desktop::PeerListEntry;
using desktop::PeerViewMode;
using desktop::RecentBlock;
using desktop::ui::DrawTrace;
using desktop::ui::TraceItem;
using desktop::ui::TraceKind;
using std::chrono::seconds;

// Draws the live chain dashboard, and the miner map on its own, in headless windows and checks the
// recorded trace for texts, order, sizes, colours and images. Each test builds a fresh window and
// app, fills the snapshot, preferences and mining state, and then draws. Ages come out exact
// because time is faked: blocks are stamped relative to kNow, while mined-block times are taken
// from the fixture's clock, which the test then advances. Clicks are queued before the frame that
// answers them.
constexpr std::uint32_t kNow = 1'800'000'000;  // the fake wall clock

// Gives the index of the first exact match. A missing text records a failure and yields
// texts.size(), so the test runs on and the order checks after it may fail as a consequence; the
// first message names the real cause.
std::size_t position_of(const std::vector<std::string>& texts, const std::string& text) {
  const auto it = std::find(texts.begin(), texts.end(), text);
  EXPECT_NE(it, texts.end()) << text;
  return static_cast<std::size_t>(it - texts.begin());
}

// Counts exact matches, for values the panel is expected to draw a known number of times.
std::size_t count_text(const DrawTrace& trace, const std::string& text) {
  std::size_t n = 0;
  for (const TraceItem& item : trace.of_kind(TraceKind::Text)) n += item.label == text ? 1 : 0;
  return n;
}

RecentBlock block(std::uint32_t height, std::uint32_t time, std::string miner = "dax1miner") {
  RecentBlock b;
  b.height = height;
  b.time = time;
  b.reward = "50";
  b.tx_count = 1;
  b.miner = std::move(miner);
  // The height as 64 hex digits padded with zeros, so blocks of different heights have different
  // hashes.
  b.hash = fmt::format("{:064x}", height);
  return b;
}

// Every peer gets the same address; tests tell them apart by id, names and the two flags.
PeerListEntry peer(std::string id, bool reachable, bool live) {
  PeerListEntry p;
  p.node_id = std::move(id);
  p.addr = "127.0.0.1:1";
  p.reachable = reachable;
  p.global_live = live;
  return p;
}

// Tall enough that nothing of the panel lies outside the window: the
// toolkit skips the contents of a scroll area out of sight.
const ImVec2 kTallDisplay(1220.0F, 3000.0F);

struct Dashboard {
  HeadlessUi ui{kTallDisplay};
  UiApp fixture;
  // Refers into fixture, so fixture has to stay declared above it.
  desktop::DesktopApp& app = fixture.app;
  void draw() {
    ui.in_window([&] { show_live_chain_panel(app); });
  }
};

TEST(LiveChainPanel, SectionsInOrderWithTheSummaryAndTelemetryValues) {
  Dashboard d;
  d.app.snapshot.network = "regtest";
  d.app.snapshot.spendable = "12.5";
  d.app.snapshot.total = "62.5";
  d.app.snapshot.mur_balance = "3";
  d.app.snapshot.p2p_enabled = false;
  // The bytes before "regtest" are U+202E, which reverses the direction of the text after it. The
  // panel has to draw U+FFFD in its place, as checked below, so that a path cannot be displayed in
  // a misleading order.
  d.app.snapshot.data_dir = "/data/\xE2\x80\xAEregtest";
  d.app.mining.duty = 100;
  d.app.prefs.gpu_percent = 0;
  d.app.prefs.peer_view_mode = PeerViewMode::List;
  d.draw();
  // Texts come in drawing order, so comparing indices checks the layout from top to bottom.
  const std::vector<std::string> texts = d.ui.trace.texts_in("test");
  const std::size_t live = position_of(texts, "Live chain data");
  const std::size_t network = position_of(texts, "regtest");
  const std::size_t spendable = position_of(texts, "12.5 DAX");
  const std::size_t total = position_of(texts, "62.5 DAX");
  const std::size_t p2p = position_of(texts, "disabled");
  const std::size_t telemetry = position_of(texts, "Miner telemetry");
  const std::size_t duty = position_of(texts, "100% CPU / 0% GPU");
  const std::size_t peers = position_of(texts, "Peers / block stream");
  EXPECT_LT(live, network);
  EXPECT_LT(network, spendable);
  EXPECT_LT(spendable, total);
  EXPECT_LT(total, p2p);
  EXPECT_LT(p2p, telemetry);
  EXPECT_LT(telemetry, duty);
  EXPECT_LT(duty, peers);
  EXPECT_EQ(count_text(d.ui.trace, "3 MUR"), 2U);  // beside both balances
  EXPECT_EQ(count_text(d.ui.trace, "off"), 2U);    // GPU hashrate and workers
  EXPECT_TRUE(d.ui.trace.has_text("/data/\xEF\xBF\xBDregtest"));
  // The feature note stays folded until opened.
  EXPECT_FALSE(
      d.ui.trace.has_text("Pooled mining stays disabled. MUR native coin is enabled after network activation."));
  // No card without a mined block.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Your "); }), 0);
}

TEST(LiveChainPanel, LongValuesAreShortenedToThePanelWithTheWholeTextKept) {
  // The chain panel's width at the window's minimum size, and the whole screen.
  for (const float width : {420.0F, 1220.0F}) {
    HeadlessUi ui{ImVec2(width, 3000.0F)};
    UiApp fixture;
    // The tail "/chain" is distinctive, so the test can see that shortening takes from the middle
    // and keeps both ends.
    const std::string data_dir = "/home/someone/with a long name/DAX Doza installs/checkout/build/data/regtest/" +
                                 std::string(120, 'd') + "/chain";
    fixture.app.snapshot.data_dir = data_dir;
    fixture.app.snapshot.network = "regtest";
    ui.frames(3, [&] {  // the table settles its column widths over frames
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      desktop::ui::begin_window("test", nullptr, ImGuiWindowFlags_NoDecoration);
      show_live_chain_panel(fixture.app);
      desktop::ui::end_window();
    });
    const std::vector<TraceItem> texts = ui.trace.of_kind(TraceKind::Text);
    // The drawn label is not known in full, since the cut depends on the width; it is recognised
    // by its two ends.
    const auto shown = std::find_if(texts.begin(), texts.end(), [](const TraceItem& item) {
      return item.label.ends_with("/chain") && item.label.starts_with("/home/");
    });
    ASSERT_NE(shown, texts.end()) << width;
    EXPECT_NE(shown->label.find("..."), std::string::npos) << width;
    EXPECT_EQ(shown->detail, data_dir) << width;  // the whole text, for the hover
    EXPECT_LE(shown->max.x, width) << width << ": the row is cut at the panel's edge";
    // Every text of the summary and the telemetry stays inside the panel:
    // nothing to scroll sideways to.
    for (auto item = texts.begin(); item != texts.end() && item->label != "Peers / block stream"; ++item) {
      EXPECT_LE(item->max.x, width + 0.5F) << width << ": " << item->label;
    }
    EXPECT_TRUE(ui.trace.has_text("regtest")) << width;  // short values stay whole
  }
}

// At the window's smallest size, in every language, each figure of the
// summary and the telemetry is drawn whole on one line, inside the panel:
// a figure cut inside its digits reads as another.
TEST(LiveChainPanel, NoFigureOfTheGridsIsCutAtTheSmallestSizeInAnyLanguage) {
  // The width is taken from the layout function and not written out, so the test follows any
  // change in how the side panels share the smallest window.
  const desktop::FrameLayout smallest =
      desktop::frame_layout(ImVec2(0, 0), ImVec2(980.0F, 680.0F), 60.0F, 50.0F, 430.0F, true);
  const float width = smallest.central.size.x;
  for (const desktop::LanguageInfo& info : desktop::all_languages()) {
    HeadlessUi ui{ImVec2(width, 3000.0F)};
    UiApp fixture;
    desktop::DesktopApp& app = fixture.app;
    app.prefs.language = info.language;
    desktop::WalletSnapshot& s = app.snapshot;
    s.network = "regtest";
    // The figures are long on purpose, since short ones would fit at any width and prove nothing.
    s.tip_height = 1'234'567;
    s.mempool_tx_count = 123'456;
    s.wallet_key_count = 12;
    s.coinbase_maturity = 100'000;
    s.target_spacing_secs = 86'400;
    s.halving_interval = 2'100'000;
    s.pow_bits = "0x1d00ffff";
    s.p2p_enabled = true;
    s.peers_loading = false;
    s.globally_live_peers = 1234;
    s.direct_reachable_peers = 567;
    s.known_peers = 8901;
    s.kns_name_count = 12'345;
    app.mining.cpu_total_hashes = 123'456'789'012;
    app.mining.gpu_batch = 65'536;
    app.mining.gpu_total_hashes = 987'654'321'098;
    app.mining.gpu_device = "GeForce RTX 3060 Ti 8 GB";
    app.mining.cpu_workers = 16;
    app.mining.duty = 100;
    // One above the tip, so "#1234568" can only be the height being mined and not the tip.
    app.mining.height = 1'234'568;
    ui.frames(3, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      desktop::ui::begin_window("test", nullptr, ImGuiWindowFlags_NoDecoration);
      show_live_chain_panel(app);
      desktop::ui::end_window();
    });
    // Each text is spelled as the panel formats it: some figures carry thousands separators, such
    // as "2,100,000 blocks", others do not, such as "100000 blocks".
    const auto figures = std::vector<std::string>{"1234567",
                                                  "123456",
                                                  "12",
                                                  "100000 blocks",
                                                  "86400 seconds",
                                                  "2,100,000 blocks",
                                                  "0x1d00ffff",
                                                  "1234 global live / 567 direct / 8901 known",
                                                  "12345 names",
                                                  "123,456,789,012",
                                                  "987,654,321,098",
                                                  "65536",
                                                  "GeForce RTX 3060 Ti 8 GB",
                                                  "#1234568"};
    for (const std::string& figure : figures) {
      // A shortened figure is recorded under its shortened label, so the lookup for the full text
      // comes back null.
      const TraceItem* shown = ui.trace.find(TraceKind::Text, figure);
      ASSERT_NE(shown, nullptr) << info.code << ": \"" << figure << "\" is not drawn whole";
      EXPECT_LE(shown->max.x, width + 0.5F) << info.code << ": " << figure;
      // Text broken onto a second line would be about two line heights tall; the extra point only
      // absorbs rounding.
      EXPECT_LE(shown->max.y - shown->min.y, ImGui::GetTextLineHeight() + 1.0F)
          << info.code << ": \"" << figure << "\" wraps";
    }
  }
}

TEST(TextFitted, KeepsWholeCodePointsAndTheLongestFormThatFits) {
  // Each byte counts as one unit, so the widths below are byte counts. "abcdefghij" is 10 bytes
  // against a limit of 9: the dots take 3 and the other 6 are shared as 3 and 3. A limit of 3
  // leaves room for the dots alone. With six two-byte letters and a limit of 10, 7 bytes remain,
  // which hold three whole letters: two in front and one behind.
  const auto bytes = [](std::string_view v) { return static_cast<float>(v.size()); };
  EXPECT_EQ(desktop::ui::shortened_to_width("short", 10.0F, bytes), "short");
  EXPECT_EQ(desktop::ui::shortened_to_width("abcdefghij", 9.0F, bytes), "abc...hij");
  EXPECT_EQ(desktop::ui::shortened_to_width("abcdefghij", 3.0F, bytes), "...");
  // "ΩΩΩΩΩΩ" is 12 bytes; no Ω is split.
  EXPECT_EQ(desktop::ui::shortened_to_width("\u03A9\u03A9\u03A9\u03A9\u03A9\u03A9", 10.0F, bytes),
            "\u03A9\u03A9...\u03A9");
}

TEST(LiveChainPanel, ListViewPeersAndBlocks) {
  Dashboard d;
  d.app.prefs.peer_view_mode = PeerViewMode::List;
  d.app.prefs.payout_address = "dax1mine";
  PeerListEntry direct = peer("n1", true, true);
  // The spaces around the role must be trimmed, since the status cell is expected to read "miner -
  // direct".
  direct.role = " miner ";
  direct.kns_names = {"alpha.dax"};
  direct.height = 12;
  direct.tip_hash = std::string(64, 'b');
  PeerListEntry offline = peer("n2", false, false);
  // 125 seconds is shown as "last seen 2m ago": whole minutes, rounded down.
  offline.seen_age_secs = 125;
  // With no name to show, the peer goes by its miner address, cut to the first 10 and last 8
  // characters: "dax1peermi...eerminer".
  offline.miner_address = "dax1peerminerpeerminerpeerminerpeerminer";
  offline.user_agent = "agent\x1b[31m";
  // Has no name, miner address or last-seen age, so it takes the fallbacks: "Guest" and a plain
  // "offline".
  PeerListEntry unseen = peer("n3", false, false);
  d.app.snapshot.peers = {direct, offline, unseen};
  // Stamped five seconds after the fake clock and mined by the payout address. It must read "clock
  // +5s" and not a negative age, and " you" must win over the block's name.
  RecentBlock ahead = block(9, kNow + 5, "dax1mine");
  ahead.kns_names = {"mine.dax"};
  d.app.snapshot.recent_blocks = {ahead, block(8, kNow - 30, "dax1someoneelsesomeoneelsesomeone")};
  d.draw();

  const std::vector<std::string> texts = d.ui.trace.texts_in("test");
  // Peer rows: header, then each row's cells in column order.
  const std::size_t status = position_of(texts, "Status");
  const std::size_t role = position_of(texts, "Role");
  // The leading space belongs to the label and keeps this cell apart from the status text "miner -
  // direct" at the end of the row.
  const std::size_t direct_label = position_of(texts, " direct");
  const std::size_t alpha = position_of(texts, "alpha.dax");
  const std::size_t height = position_of(texts, "#12");
  const std::size_t tip = position_of(texts, "bbbbbbbbbb...bbbbbbbb");
  const std::size_t direct_status = position_of(texts, "miner - direct");
  const std::size_t offline_label = position_of(texts, "last seen 2m ago");
  const std::size_t unseen_label = position_of(texts, "offline");
  EXPECT_LT(status, role);
  EXPECT_LT(role, direct_label);
  EXPECT_LT(direct_label, alpha);
  EXPECT_LT(alpha, height);
  EXPECT_LT(height, tip);
  EXPECT_LT(tip, direct_status);
  EXPECT_LT(direct_status, offline_label);
  EXPECT_LT(offline_label, unseen_label);
  // One for each of the two unreachable peers; the status text "offline" has no leading space and
  // is not counted.
  EXPECT_EQ(count_text(d.ui.trace, " offline"), 2U);
  EXPECT_TRUE(d.ui.trace.has_text("dax1peermi...eerminer"));
  // The payout address is set, so the status row does not add a "Guest" of its own.
  EXPECT_EQ(count_text(d.ui.trace, "Guest"), 1U);  // the third peer
  // Missing heights and tips read "-": the second peer's and the third's.
  EXPECT_EQ(std::count(texts.begin() + static_cast<std::ptrdiff_t>(status),
                       texts.begin() + static_cast<std::ptrdiff_t>(unseen_label), std::string("-")),
            4);

  // Recent blocks: own block despite its name, the clock running behind.
  const std::size_t mined_by = position_of(texts, "Mined by");
  const std::size_t nine = position_of(texts, "#9");
  const std::size_t clock = position_of(texts, "clock +5s");
  const std::size_t you = position_of(texts, " you");
  const std::size_t eight = position_of(texts, "#8");
  EXPECT_LT(mined_by, nine);
  EXPECT_LT(nine, clock);
  EXPECT_LT(clock, you);
  EXPECT_LT(you, eight);
  EXPECT_TRUE(d.ui.trace.has_text("30s"));
  EXPECT_FALSE(d.ui.trace.has_text("mine.dax"));
  EXPECT_TRUE(d.ui.trace.has_text("Local miner"));
  EXPECT_TRUE(d.ui.trace.has_text("idle"));
  // The payout address is short enough to be drawn without cutting.
  EXPECT_TRUE(d.ui.trace.has_text("dax1mine"));
}

TEST(LiveChainPanel, EmptyListsShowTheirPlaceholders) {
  Dashboard d;
  d.app.prefs.peer_view_mode = PeerViewMode::List;
  d.draw();
  EXPECT_TRUE(d.ui.trace.has_text(
      "No global peer telemetry yet. DAX Doza is using automatic discovery / DNS seed peer exchange."));
  EXPECT_TRUE(d.ui.trace.has_text("No global blocks yet."));
  EXPECT_TRUE(d.ui.trace.has_text("Guest"));  // no payout address in the status row
  // With no peers the table's header is left out as well, not just its rows.
  EXPECT_FALSE(d.ui.trace.has_text("Status"));
}

TEST(LiveChainPanel, TheViewToggleAndItsPreference) {
  struct Case {
    PeerViewMode before;
    const char* click;
    PeerViewMode after;
  };
  // Covers a switch in each direction and a click on the view already chosen.
  const std::vector<Case> cases = {
      {PeerViewMode::Web, "List", PeerViewMode::List},
      {PeerViewMode::List, "Web map", PeerViewMode::Web},
      {PeerViewMode::Web, "Web map", PeerViewMode::Web},  // marks the file dirty all the same
  };
  for (const Case& c : cases) {
    Dashboard d;
    d.app.prefs.peer_view_mode = c.before;
    // Has to come before draw(), which both answers the click and draws the view beneath the
    // toggle.
    d.ui.trace.click(c.click);
    d.draw();
    EXPECT_EQ(d.app.prefs.peer_view_mode, c.after) << c.click;
    EXPECT_TRUE(d.app.flags.prefs_dirty) << c.click;
    const TraceItem* web = d.ui.trace.find(TraceKind::Button, "Web map");
    const TraceItem* list = d.ui.trace.find(TraceKind::Button, "List");
    ASSERT_NE(web, nullptr);
    ASSERT_NE(list, nullptr);
    // In the frame of the click the toggle still shows the old choice; it catches up in the second
    // frame, checked further down.
    EXPECT_EQ(web->value, c.before == PeerViewMode::Web);
    // The view below the toggle already follows the click; the map and the
    // lists never show together.
    const bool map = d.ui.trace.has_text("Global miner map - approximate / privacy-preserving");
    EXPECT_EQ(map, c.after == PeerViewMode::Web) << c.click;
    EXPECT_EQ(d.ui.trace.has_text("Peers / other miners"), c.after == PeerViewMode::List) << c.click;
    d.draw();
    EXPECT_EQ(d.ui.trace.find(TraceKind::Button, "Web map")->value, c.after == PeerViewMode::Web);
    EXPECT_EQ(d.ui.trace.find(TraceKind::Button, "List")->value, c.after == PeerViewMode::List);
    // The zoom control is there in both views, not only beside the map.
    EXPECT_TRUE(d.ui.trace.has_text("Zoom"));
  }
}

TEST(LiveChainPanel, TheMinedBlockCard) {
  struct Case {
    bool confirmed;
    std::uint32_t confirmations;
    bool visual;
    bool confirmed_icon;
    const char* title;
    const char* label;
    std::uint64_t icon;
  };
  // The second row has 0 confirmations on a confirmed block and must still read 1. The third has
  // no confirmed icon loaded and falls back to the pending one, texture 1. The last turns visuals
  // off, and a null title stands for no card.
  const std::vector<Case> cases = {
      {false, 0, true, true, "Your pending mined block #21",
       "Pending active-chain confirmation. Reward candidate: 50 DAX | Transactions: 3 | 7s ago", 1},
      {true, 0, true, true, "Your confirmed mined block #21",
       "Confirmed on the active chain with 1 confirmation(s). Reward: 50 DAX | Transactions: 3 | solved 7s ago", 2},
      {true, 4, true, false, "Your confirmed mined block #21",
       "Confirmed on the active chain with 4 confirmation(s). Reward: 50 DAX | Transactions: 3 | solved 7s ago", 1},
      {false, 0, false, true, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    Dashboard d;
    d.app.prefs.peer_view_mode = PeerViewMode::List;
    d.app.prefs.visual_enabled = c.visual;
    // The first number is the texture id, which is what the icon column of the table refers to.
    d.app.images.icons["your-pending-mined-block"] = desktop::TextureHandle{1, 64, 64};
    if (c.confirmed_icon) d.app.images.icons["your-confirmed-mined-block"] = desktop::TextureHandle{2, 64, 64};
    MinedBlockRecord record;
    record.height = 21;
    record.reward = "50";
    record.tx_count = 3;
    record.hash = std::string(64, 'c');
    record.confirmations = c.confirmations;
    // The wording follows confirmed_announced and not this count, as the row with a confirmed
    // block and a count of 0 shows.
    record.confirmed_announced = c.confirmed;
    // Stamped first, and the clock is moved afterwards, which gives the "7s ago" in the expected
    // texts.
    record.found_at = d.fixture.fakes.clock.now();
    d.fixture.fakes.clock.advance(seconds(7));
    d.app.mining.pending_mined_block = record;
    d.draw();
    if (c.title == nullptr) {
      EXPECT_FALSE(d.ui.trace.has_text("Your pending mined block #21"));
      continue;
    }
    const TraceItem* title = d.ui.trace.find(TraceKind::Text, c.title);
    ASSERT_NE(title, nullptr) << c.title;
    EXPECT_EQ(title->font_size, 24.0F);
    EXPECT_TRUE(d.ui.trace.has_text(c.label)) << c.label;
    EXPECT_TRUE(d.ui.trace.has_text("cccccccccc...cccccccc"));
    bool icon = false;
    for (const TraceItem& image : d.ui.trace.of_kind(TraceKind::Image)) {
      // Texture and width are matched together, so the same texture drawn at another size does not
      // pass for the card's icon.
      if (image.texture == c.icon && image.width == 30.0F) icon = true;
    }
    EXPECT_TRUE(icon) << c.title;
    EXPECT_TRUE(d.ui.trace.has_text(c.confirmed
                                        ? "This card remains visible until your next mined-block candidate "
                                          "appears. Coinbase rewards still mature according to network rules."
                                        : "If a competing block wins, this pending card is removed as stale. "
                                          "The confirmation sound plays only after active-chain confirmation."));
  }
}

TEST(LiveChainPanel, GreekAndFrenchHeadings) {
  for (const Language language : {Language::ElGr, Language::FrFr}) {
    Dashboard d;
    d.app.prefs.language = language;
    d.draw();
    // The expected heading comes from translate() with the same pair of texts, so the test checks
    // that the panel follows the language preference, not the wording of a translation.
    EXPECT_TRUE(d.ui.trace.has_text(desktop::translate(language, "Live chain data", "Ζωντανά δεδομένα αλυσίδας")));
    EXPECT_TRUE(d.ui.trace.has_text(desktop::translate(language, "Miner telemetry", "Miner telemetry")));
    EXPECT_TRUE(d.ui.trace.has_text(desktop::translate(language, "Peers / block stream", "Peers / block stream")));
  }
}

// The map, drawn alone.
struct MapView {
  HeadlessUi ui;
  UiApp fixture;
  desktop::DesktopApp& app = fixture.app;
  void draw() {
    ui.in_window([&] { show_global_miner_map(app); });
  }
  // Null when no text with that label was drawn, so callers test the result before reading its
  // size or colour.
  const TraceItem* text(const std::string& label) const { return ui.trace.find(TraceKind::Text, label); }
};

TEST(GlobalMinerMap, EmptyMapShowsItsPlaceholdersLegendAndCounters) {
  MapView m;
  // The counters come from these three snapshot fields and not from the peer list, which is empty
  // here. The numbers differ, so a mix-up between them would show.
  m.app.snapshot.known_peers = 4;
  m.app.snapshot.direct_reachable_peers = 1;
  m.app.snapshot.globally_live_peers = 2;
  m.draw();
  const TraceItem* title = m.text("Global miner map - approximate / privacy-preserving");
  ASSERT_NE(title, nullptr);
  EXPECT_FLOAT_EQ(title->font_size, 13.0F);
  const TraceItem* waiting = m.text("Waiting for global peer telemetry...");
  ASSERT_NE(waiting, nullptr);
  EXPECT_FLOAT_EQ(waiting->font_size, 14.0F);
  EXPECT_EQ(waiting->colour, IM_COL32(80, 80, 80, 255));
  for (const char* legend : {"direct", "global live", "offline/stale"}) {
    const TraceItem* item = m.text(legend);
    ASSERT_NE(item, nullptr) << legend;
    EXPECT_FLOAT_EQ(item->font_size, 11.0F);
  }
  const TraceItem* counters = m.text("2 global live - 1 direct - 4 known");
  ASSERT_NE(counters, nullptr);
  EXPECT_FLOAT_EQ(counters->font_size, 12.0F);
  EXPECT_NE(m.text("Global block stream"), nullptr);
  EXPECT_NE(m.text("Global blocks will stream here"), nullptr);
  // Without a leading space this is the label of the user's own marker on the map; " you" with a
  // space belongs to a block card.
  const TraceItem* you = m.text("you");
  ASSERT_NE(you, nullptr);
  EXPECT_FLOAT_EQ(you->font_size, 12.0F);
  EXPECT_EQ(m.text(" mined"), nullptr);
}

TEST(GlobalMinerMap, OwnMarkerShowsMinedForFourteenSeconds) {
  // The limit is inclusive: at 14 seconds the label is still drawn, at 15 it is gone.
  for (const int ago : {0, 14, 15}) {
    MapView m;
    // The block is stamped before the clock advances, so its age at drawing is exactly ago
    // seconds.
    m.app.mining.last_block_mined_at = m.fixture.fakes.clock.now();
    m.fixture.fakes.clock.advance(seconds(ago));
    m.draw();
    const TraceItem* mined = m.text(" mined");
    EXPECT_EQ(mined != nullptr, ago <= 14) << ago;
    if (mined != nullptr) {
      EXPECT_EQ(mined->colour, IM_COL32(66, 220, 120, 255));
    }
  }
}

TEST(GlobalMinerMap, BoundedMarkersLabelsAndCards) {
  MapView m;
  // The remainder by 3 mixes the kinds: 0 is directly reachable, 1 is live globally, 2 is neither.
  // Each peer has its own name, so its label can be looked up.
  for (int i = 0; i < 70; ++i) {
    PeerListEntry p = peer(fmt::format("node-{}", i), i % 3 == 0, i % 3 == 1);
    p.kns_names = {fmt::format("peer{}.dax", i)};
    m.app.snapshot.peers.push_back(p);
  }
  m.app.prefs.payout_address = "dax1mine";
  m.app.prefs.peer_zoom = 0.65F;  // 300 points high with small cards: five fit
  for (std::uint32_t k = 0; k < 8; ++k) {
    // Heights run down from 100 and ages up from 0 seconds. Only the second block, k == 1, belongs
    // to the payout address.
    RecentBlock b = block(100 - k, kNow - k, k == 1 ? "dax1mine" : "dax1someone");
    m.app.snapshot.recent_blocks.push_back(b);
  }
  m.draw();
  std::size_t labels = 0;
  for (const TraceItem& item : m.ui.trace.of_kind(TraceKind::Text)) {
    if (item.label.starts_with("peer")) {
      ++labels;
      EXPECT_FLOAT_EQ(item.font_size, 9.5F);
    }
  }
  // Labels go to the front of the list: peer17 still gets one and peer18 does not, although 70
  // peers were given.
  EXPECT_EQ(labels, desktop::kMaxPeerLabels);
  EXPECT_NE(m.text("peer17.dax"), nullptr);
  EXPECT_EQ(m.text("peer18.dax"), nullptr);
  EXPECT_EQ(m.text("Waiting for global peer telemetry..."), nullptr);

  // Cards newest first, fading; the sixth does not fit, the rest get none.
  for (std::uint32_t k = 0; k < 8; ++k) {
    const TraceItem* title = m.text(fmt::format("#{}  50 DAX", 100 - k));
    if (k >= 5) {
      EXPECT_EQ(title, nullptr) << k;
      continue;
    }
    ASSERT_NE(title, nullptr) << k;
    // Block k is both the k-th in the list and k seconds old, so k serves for both arguments.
    const std::uint8_t alpha = desktop::block_card_alpha(k, k);
    EXPECT_EQ(title->colour, IM_COL32(255, 255, 255, alpha)) << k;
    EXPECT_FLOAT_EQ(title->font_size, 13.0F);
  }
  // The shift leaves the top byte of the packed colour, its alpha; 238 means that even the newest
  // card is not fully opaque.
  EXPECT_EQ(m.text("#100  50 DAX")->colour >> IM_COL32_A_SHIFT, 238U);
  const TraceItem* you = m.text(" you");
  ASSERT_NE(you, nullptr);
  // The own card's label is green but fades with the same alpha as the rest of that card.
  EXPECT_EQ(you->colour, IM_COL32(190, 255, 210, desktop::block_card_alpha(1, 1)));
  // Five cards are drawn and one of them is the user's own, which leaves four that show the other
  // miner's address.
  EXPECT_EQ(count_text(m.ui.trace, "dax1someone"), 4U);
}

TEST(GlobalMinerMap, CardsThatDoNotFitAreLeftOut) {
  MapView m;
  m.app.prefs.peer_zoom = 1.0F;  // 360 high: four cards fit
  // All six blocks carry the same time, so age plays no part and only the height of the map
  // decides which cards are drawn.
  for (std::uint32_t k = 0; k < 6; ++k) m.app.snapshot.recent_blocks.push_back(block(50 - k, kNow));
  m.draw();
  for (std::uint32_t k = 0; k < 6; ++k) {
    // The newest four, #50 to #47, are drawn; #46 and #45 must be missing altogether.
    EXPECT_EQ(m.text(fmt::format("#{}  50 DAX", 50 - k)) != nullptr, k < 4) << k;
  }
}

}  // namespace
}  // namespace dax::test
