/*
 * Draws the live chain panel from top to bottom on each frame: chain figures, miner telemetry,
 * then either tables of peers and blocks or a map, and last a card for a mined block. It reads a
 * snapshot and the mining state, and what it changes is the preferences, each change reported as a
 * PrefsChanged intent. The key and value grids fit themselves to the panel, while the wider tables
 * have their columns measured before the table opens. Measuring and drawing share the helpers that
 * build a row's texts, and they must also agree on fonts and column order, or the columns come out
 * at the wrong width.
 */
#include "ui/live_chain_panel.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model/formatters.hpp"
#include "model/language.hpp"
#include "ui/balance_badges.hpp"
#include "ui/fonts.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/miner_map.hpp"
#include "ui/panels.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace dax::desktop {

namespace {

constexpr float kZoomMin = 0.65F;
constexpr float kZoomMax = 1.8F;
constexpr float kZoomSliderWidth = 150.0F;
constexpr float kCardIconSize = 30.0F;
constexpr float kCardTitleSize = 24.0F;

void small_text(std::string_view value) {
  const ui::ScopedFont small(ui::FontRole::Small);
  ui::text_wrapped(value);
}

// What a column of a table needs: its widest word and its widest line.
class ColumnMeasure {
 public:
  explicit ColumnMeasure(std::size_t columns) : needs_(columns) {}

  // `text` as drawn in `column` in the current font (or the small one),
  // after `lead` points of something else (a status dot).
  void add(std::size_t column, std::string_view text, bool small = false, float lead = 0.0F) {
    // Holds the small font until add returns, so every width below is taken in it; when empty, the
    // current font stays in force.
    const std::optional<ui::ScopedFont> font =
        small ? std::optional<ui::ScopedFont>(std::in_place, ui::FontRole::Small) : std::nullopt;
    // The checked access throws for a column beyond the count given to the constructor.
    ColumnNeed& need = needs_.at(column);
    need.whole = std::max(need.whole, lead + width_of(text));
    float word = 0;
    std::size_t start = 0;
    // Splits at single spaces. For "Mined by" (8 characters) start goes 0, 6, 9 and the loop ends;
    // find gives npos for the last word, which min turns into the text's end. An empty text makes
    // one pass with a width of 0.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(' ', start), text.size());
      word = std::max(word, width_of(text.substr(start, end - start)));
      start = end + 1;
    }
    // The lead is added to the widest word even when it stands before another one, which can only
    // make the column roomier.
    need.word = std::max(need.word, lead + word);
  }
  void add_all(std::span<const std::string_view> row) {
    std::size_t column = 0;
    for (const std::string_view text : row) add(column++, text);
  }
  // The column's texts are never wrapped: its words are its whole texts.
  void needs_whole(std::size_t column) { needs_.at(column).word = needs_.at(column).whole; }
  [[nodiscard]] const std::vector<ColumnNeed>& needs() const { return needs_; }

 private:
  // The end pointer is passed because a string_view need not be null-terminated.
  static float width_of(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }
  std::vector<ColumnNeed> needs_;
};

// A grid whose columns are as wide as their widest word at the least, so a
// cell wraps only between words: the room of the panel goes to the whole
// texts first. A grid whose words do not fit the panel scrolls sideways.
template <typename Rows>
void grid(const char* id, ImVec2 spacing, bool striped, const std::vector<ColumnNeed>& needs, Rows&& rows) {
  const auto columns = static_cast<int>(needs.size());
  // Between two columns lie both cells' padding; outside the first and the last none.
  const float gaps = spacing.x * static_cast<float>(std::max(columns - 1, 0));
  // A point a column for the toolkit's rounding of the widths.
  const float slack = static_cast<float>(columns);
  // Gaps and slack are taken off first, so the fitted widths cover the cells' contents alone; both
  // are added back in the total below.
  const ColumnFit fit = fit_columns(needs, ImGui::GetContentRegionAvail().x - gaps - slack);
  float total = gaps + slack;
  for (const float width : fit.widths) total += width;
  // Kept as a callable because the same table is drawn either straight into the panel or inside
  // the scrolling strip.
  const auto table = [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0F, spacing.y / 2.0F));
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings |
                                  (striped ? ImGuiTableFlags_RowBg : ImGuiTableFlags_None);
    // A width of 0 lets the table use the room there is. When the words do not fit, the full total
    // is asked for, so the columns keep their widths and the strip scrolls. EndTable may be called
    // only when this returns true.
    if (ImGui::BeginTable(id, columns, flags, ImVec2(fit.overflows ? total : 0.0F, 0.0F))) {
      for (int column = 0; column < columns; ++column) {
        // The columns get no names here, because header_cells draws the titles as an ordinary row.
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                                fit.widths[static_cast<std::size_t>(column)]);
      }
      rows();
      ImGui::EndTable();
    }
    // Outside the if, since the style was pushed whether or not the table opened.
    ImGui::PopStyleVar();
  };
  if (!fit.overflows) return table();
  // The scrolled cells belong to the strip, not to the panel around it.
  const std::string area = std::string(id) + "-area";
  ui::DrawTrace* recorder = ui::trace();
  // The recorder may be absent. Its push and pop have to stay paired around the strip.
  if (recorder != nullptr) recorder->push_window(area);
  ui::sideways_scroll_area(area, ImGui::GetTextLineHeightWithSpacing() * 4.0F, table);
  if (recorder != nullptr) recorder->pop_window();
}

// An amount's or a figure's width on one line at full size.
float amount_width(const AppImages& images, const WalletSnapshot& snapshot, const GridRow& row) {
  // Branches in the same way as show_amount, since grid_row relies on this width to decide whether
  // the drawing will fit.
  if (row.amount) return balance_badges_width(images, snapshot, row.value);
  const std::string shown = display_text(row.value);
  return ImGui::CalcTextSize(shown.c_str()).x;
}

void show_amount(const AppImages& images, const WalletSnapshot& snapshot, const GridRow& row) {
  if (row.amount) {
    show_balance_badges(images, snapshot, row.value);
  } else {
    // Drawn whole, because a figure cut short or broken over lines could be misread.
    ui::whole_text(display_text(row.value));
  }
}

// A word of the text begins with a digit ("2,100,000 blocks", "#12",
// "RTX 3060"): shortened, such a text would read as another figure.
bool holds_figure(std::string_view text) {
  // The start of the text counts as the start of a word, so a leading digit is found without a
  // space before it.
  bool word_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit_next = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    // "RTX 3060" matches at the 3 after the space and "#12" at its '#', while "dax1abc" does not
    // match, its digit lying inside a word. A '#' with no digit after it is not a figure.
    if (word_start && ((c >= '0' && c <= '9') || (c == '#' && digit_next))) return true;
    word_start = c == ' ';
  }
  return false;
}

// Draws one row of the grid; false when the row's figure is too wide for its
// cell and is left for the caller to draw under the key.
bool grid_row(const AppImages& images, const WalletSnapshot& snapshot, const GridRow& row) {
  // Plain texts such as names and paths take the path that may shorten them; amounts and figures
  // go on to be measured.
  if (!row.amount && !is_amount_text(row.value) && !holds_figure(row.value)) {
    key_value_row_text(images, row.icon, row.key, row.value);
    return true;
  }
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  icon_value_row(images, row.icon, row.key);
  ImGui::TableSetColumnIndex(1);
  // The key is already in place when this gives false, so the caller adds only the value, beneath
  // the table.
  if (ImGui::GetContentRegionAvail().x < amount_width(images, snapshot, row)) return false;
  show_amount(images, snapshot, row);
  return true;
}

// Two columns as wide as the panel, keys at their width and values in the
// rest, so that the grid never scrolls sideways: a name or a path too long
// for its cell is shortened there, and a figure or an amount too wide for it
// goes under its key at full size, the grid going on beneath. Tables of one id share their
// columns, and the keys' column is as wide as the widest key, so the keys
// stay aligned across the break.
void key_value_grid(const char* id, ImVec2 spacing, const AppImages& images, const WalletSnapshot& snapshot,
                    const std::vector<GridRow>& rows) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0F, spacing.y / 2.0F));
  float key_width = 0.0F;
  // Taken over all the rows, not just those of one table, so that every piece of a split grid gets
  // the same key column.
  for (const GridRow& row : rows) key_width = std::max(key_width, icon_value_row_width(row.key));
  std::size_t next = 0;
  while (next < rows.size()) {
    // When the table does not open, next cannot move on, so leaving the loop here is what keeps it
    // from running forever.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) break;
    ImGui::TableSetupColumn("key", ImGuiTableColumnFlags_WidthFixed, key_width);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    const GridRow* below = nullptr;
    // The increment runs before the condition is tested again, so next is already past a row that
    // did not fit. With five rows and row 2 too wide, the first table holds rows 0 to 2, the value
    // of row 2 goes beneath it, and a second table starts at row 3.
    for (; next < rows.size() && below == nullptr; ++next) {
      if (!grid_row(images, snapshot, rows[next])) below = &rows[next];
    }
    ImGui::EndTable();
    // No row was left over, which means all rows are drawn and the outer loop ends at its next
    // test.
    if (below == nullptr) continue;
    ImGui::Indent(spacing.x / 2.0F);
    show_amount(images, snapshot, *below);
    ImGui::Unindent(spacing.x / 2.0F);
  }
  ImGui::PopStyleVar();
}

// Needs an open table with at least as many columns as there are titles; the titles are drawn in
// the colour of disabled text.
void header_cells(std::span<const std::string_view> titles) {
  ImGui::TableNextRow();
  int column = 0;
  for (const std::string_view title : titles) {
    ImGui::TableSetColumnIndex(column++);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ui::text_wrapped(title);
    ImGui::PopStyleColor();
  }
}

void cell(int column, std::string_view value) {
  ImGui::TableSetColumnIndex(column);
  ui::text_wrapped(value);
}

// Never wraps its value, so the column must have been measured with needs_whole.
void amount_cell(int column, std::string_view value) {
  ImGui::TableSetColumnIndex(column);
  ui::whole_text(value);
}

std::uint64_t whole_seconds(std::chrono::steady_clock::duration span) {
  // A negative span would turn into a huge number in the unsigned result, so it counts as 0.
  // Fractions are cut off: 1.9 seconds gives 1.
  if (span <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

// Gathers the figures for the telemetry rows; all come from the mining state except the GPU
// percentage, which is the caller's setting.
MinerTelemetry miner_telemetry(const MiningState& mining, std::uint8_t gpu_percent) {
  MinerTelemetry t;
  t.cpu_hash_rate = mining.cpu_hash_rate;
  t.cpu_total_hashes = mining.cpu_total_hashes;
  t.gpu_hash_rate = mining.gpu_hash_rate;
  t.gpu_total_hashes = mining.gpu_total_hashes;
  t.gpu_batch = mining.gpu_batch;
  t.cpu_workers = mining.cpu_workers;
  t.gpu_device = mining.gpu_device;
  t.mining_duty = mining.duty;
  t.gpu_percent = gpu_percent;
  t.mining_height = mining.height;
  return t;
}

// Builds its rows anew on each call, so the grid follows the snapshot without keeping anything
// between frames.
void show_chain_summary_grid(const AppImages& images, const WalletSnapshot& snapshot) {
  const std::vector<GridRow> rows = chain_summary_rows(snapshot);
  key_value_grid("##chain-summary", ImVec2(28.0F, 8.0F), images, snapshot, rows);
}

void show_miner_telemetry_grid(const AppImages& images, const WalletSnapshot& snapshot,
                               const MinerTelemetry& telemetry) {
  const std::vector<GridRow> rows = miner_telemetry_rows(telemetry);
  key_value_grid("##miner-telemetry", ImVec2(28.0F, 8.0F), images, snapshot, rows);
}

void show_miner_status_row(const AppImages& images, const MiningState& mining, bool running,
                           std::string_view payout_address) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The width of each piece is measured before it is drawn, because continue_row has to know it to
  // place the piece.
  const auto next_text = [&](const std::string& value) {
    ui::continue_row(ImGui::CalcTextSize(value.c_str()).x);
    ui::text(value);
  };
  const auto next_separator = [&] {
    ui::continue_row(1.0F + spacing);
    ui::separator_vertical(ImGui::GetTextLineHeight());
  };
  status_dot(images, running);
  next_text("Local miner");
  // An address of nothing but white space is trimmed to empty and shown as "Guest".
  const std::string payout(trim_unicode(payout_address));
  next_text(payout.empty() ? std::string("Guest") : display_text(shorten_middle(payout)));
  next_separator();
  next_text(format_hashrate(mining.cpu_hash_rate));
  next_separator();
  next_text(running ? "mining" : "idle");
}

void show_peer_view_toggle(const AppImages& images, GuiPrefs& prefs, ViewIntents& out) {
  if (icon_toggle(images, prefs.peer_view_mode == PeerViewMode::Web, "web-map", "Web map")) {
    prefs.peer_view_mode = PeerViewMode::Web;
    out.add(ViewIntent::PrefsChanged);
  }
  // Estimates the next toggle's width from its caption, the icon and the gap between them; a new
  // caption has to be changed here as well as in the call below.
  ui::continue_row(ui::button_width("List") + kButtonIconSize + ImGui::GetStyle().ItemInnerSpacing.x);
  if (icon_toggle(images, prefs.peer_view_mode == PeerViewMode::List, "list", "List")) {
    prefs.peer_view_mode = PeerViewMode::List;
    out.add(ViewIntent::PrefsChanged);
  }
  ui::continue_row(ImGui::CalcTextSize("Zoom").x + ImGui::GetStyle().ItemSpacing.x + kZoomSliderWidth, 12.0F);
  ImGui::AlignTextToFramePadding();
  ui::text("Zoom");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kZoomSliderWidth);
  // Works on a clamped copy, so merely drawing the slider does not alter the preference: a stored
  // 3.0 shows as 1.8 and stays 3.0 until the user moves the slider.
  float zoom = std::clamp(prefs.peer_zoom, kZoomMin, kZoomMax);
  // The label must be the same as the slider's, since the focus code finds the control by the id
  // made from it.
  ui::before_edit_control("##peer-zoom");
  // The flag applies the limits to a value typed into the slider too, not just to dragging.
  const bool moved = ImGui::SliderFloat("##peer-zoom", &zoom, kZoomMin, kZoomMax, "", ImGuiSliderFlags_AlwaysClamp);
  // Has to follow the slider directly, as it reads the toolkit's last item.
  ui::focus_control(ui::FocusKind::Edit, true);
  // Reports a change only when the value really differs, so the preferences are not marked as
  // changed for nothing.
  if (moved && zoom != prefs.peer_zoom) {
    prefs.peer_zoom = zoom;
    out.add(ViewIntent::PrefsChanged);
  }
}

namespace {

// The number of titles sets the number of columns, and their order has to match the column indices
// used in measuring and in drawing.
constexpr std::array<std::string_view, 5> kPeerTitles = {"Status", "Public address", "Height", "Tip", "Role"};
constexpr std::array<std::string_view, 6> kBlockTitles = {"Block", "Reward", "Txs", "Age", "Mined by", "Hash"};

// The texts of a peer row, in column order (the status's after its dot).
struct PeerRowTexts {
  // A view is enough here, because the state texts are literals that outlive the row.
  std::string_view state;
  std::string label;
  std::string height;
  std::string tip;
  std::string role;
};

std::string_view peer_state_text(const PeerListEntry& peer) {
  // A direct connection wins over the global status: a peer that is both reachable and live reads
  // " direct". The leading space sets the word off from the dot before it.
  if (peer.reachable) return " direct";
  return peer.global_live ? " online" : " offline";
}

PeerRowTexts peer_row_texts(const PeerListEntry& peer) {
  // The values follow the order of the struct's fields. A missing height or tip becomes "-", so
  // the cell is not left empty.
  return {peer_state_text(peer), display_text(peer_display_label(peer), 64),
          peer.height ? fmt::format("#{}", *peer.height) : std::string("-"),
          peer.tip_hash.empty() ? std::string("-") : display_text(shorten_middle(peer.tip_hash)),
          display_text(peer_status_text(peer), 96)};
}

struct BlockRowTexts {
  std::string height;
  std::string reward;
  std::string txs;
  std::string age;
  std::string miner;
  std::string hash;
};

// The age depends on the time passed in, so measuring and drawing show the same text only for
// times that give the same age.
BlockRowTexts block_row_texts(const RecentBlock& block, std::uint32_t now, std::string_view payout_address) {
  return {fmt::format("#{}", block.height),
          fmt::format("{} DAX", block.reward),
          std::to_string(block.tx_count),
          recent_block_age_text(now, block.time),
          display_text(recent_block_miner_label(block, payout_address), 64),
          display_text(shorten_middle(block.hash))};
}

}  // namespace

std::vector<ColumnNeed> peer_column_needs(const std::vector<PeerListEntry>& peers) {
  ColumnMeasure measure(kPeerTitles.size());
  // The titles are measured like any other text, so a column of short values is still wide enough
  // for its heading.
  measure.add_all(kPeerTitles);
  // The dot, the gap after it, and the state's text.
  const float dot = std::max(kDotIconSize, ImGui::GetTextLineHeight()) + 2.0F;
  for (const PeerListEntry& peer : peers) {
    const PeerRowTexts row = peer_row_texts(peer);
    measure.add(0, row.state, false, dot);
    measure.add(1, row.label);
    measure.add(2, row.height);
    measure.add(3, row.tip);
    // The role is measured in the small font because show_peer_rows draws it in that font.
    measure.add(4, row.role, true);
  }
  return measure.needs();
}

std::vector<ColumnNeed> block_column_needs(const WalletSnapshot& snapshot, std::uint32_t now,
                                           std::string_view payout_address) {
  ColumnMeasure measure(kBlockTitles.size());
  measure.add_all(kBlockTitles);
  for (const RecentBlock& block : snapshot.recent_blocks) {
    const BlockRowTexts row = block_row_texts(block, now, payout_address);
    measure.add(0, row.height);
    // An amount is drawn whole: it has no word to break at.
    measure.add(1, row.reward);
    // Repeated after each reward, since a longer one raises only the whole width and its widest
    // word would fall short of it.
    measure.needs_whole(1);
    measure.add(2, row.txs);
    measure.add(3, row.age);
    measure.add(4, row.miner);
    measure.add(5, row.hash);
  }
  return measure.needs();
}

// Runs as the row callback of grid, inside the open table, and fills the columns in the order
// peer_column_needs measured them.
void show_peer_rows(const AppImages& images, const std::vector<PeerListEntry>& peers) {
  header_cells(kPeerTitles);
  for (const PeerListEntry& peer : peers) {
    const PeerRowTexts row = peer_row_texts(peer);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    show_peer_state_label(images, peer);
    cell(1, row.label);
    cell(2, row.height);
    cell(3, row.tip);
    ImGui::TableSetColumnIndex(4);
    // The scope ends with each turn of the loop, so the next peer's first cells are back in the
    // normal font.
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text_wrapped(row.role);
  }
}

void show_recent_blocks(const WalletSnapshot& snapshot, const Clock& wall_clock, std::string_view payout_address) {
  header_cells(kBlockTitles);
  // Read once for the whole table, so the ages of all blocks are reckoned from the same moment.
  const std::uint32_t now = saturated_unix_time(wall_clock);
  for (const RecentBlock& block : snapshot.recent_blocks) {
    const BlockRowTexts row = block_row_texts(block, now, payout_address);
    ImGui::TableNextRow();
    cell(0, row.height);
    amount_cell(1, row.reward);
    cell(2, row.txs);
    cell(3, row.age);
    cell(4, row.miner);
    cell(5, row.hash);
  }
}

void icon_text_row(const AppImages& images, std::string_view icon, std::string_view title) {
  // Kept because both the icon and the title are placed from the row's top, and drawing the icon
  // moves the cursor.
  const float top = ImGui::GetCursorPosY();
  const ui::ScopedFont heading(ui::FontRole::Heading);
  const ui::ScopedTextSize size(kCardTitleSize);
  // The taller of icon and text sets the line, and each is centred in it: with text 24 points high
  // the line is 30, the icon starts at the top and the text 3 points below.
  const float line = std::max(kCardIconSize, ImGui::GetTextLineHeight());
  // Without a texture the title is drawn alone from where the cursor stands.
  if (const std::optional<TextureHandle> texture = ui_icon(images.icons, icon, is_dark_mode())) {
    ImGui::SetCursorPosY(top + (line - kCardIconSize) / 2.0F);
    ui::image(*texture, ImVec2(kCardIconSize, kCardIconSize));
    ImGui::SameLine();
    ImGui::SetCursorPosY(top + (line - ImGui::GetTextLineHeight()) / 2.0F);
  }
  ui::text_wrapped(title);
}

std::string mined_block_card_icon(const AppImages& images, const MinedBlockRecord& record) {
  // The confirmed icon is named only when it can be found; otherwise even a confirmed block gets
  // the pending one, whose presence is not checked here.
  if (record.confirmed_announced && ui_icon(images.icons, "your-confirmed-mined-block", is_dark_mode())) {
    return "your-confirmed-mined-block";
  }
  return "your-pending-mined-block";
}

std::string mined_block_card_title(const MinedBlockRecord& record) {
  return record.confirmed_announced ? fmt::format("Your confirmed mined block #{}", record.height)
                                    : fmt::format("Your pending mined block #{}", record.height);
}

std::string mined_block_card_label(const MinedBlockRecord& record, std::chrono::steady_clock::duration since_found) {
  const std::uint64_t seconds = whole_seconds(since_found);
  if (record.confirmed_announced) {
    // A record already announced as confirmed may still carry a count of 0; the max shows it as 1,
    // so the sentence does not contradict itself.
    return fmt::format(
        "Confirmed on the active chain with {} confirmation(s). Reward: {} DAX | Transactions: {} | solved {}s ago",
        std::max<std::uint32_t>(record.confirmations, 1), record.reward, record.tx_count, seconds);
  }
  return fmt::format("Pending active-chain confirmation. Reward candidate: {} DAX | Transactions: {} | {}s ago",
                     record.reward, record.tx_count, seconds);
}

// The note follows the same flag as the title and the label, so the three texts of a card agree on
// its state.
std::string_view mined_block_card_note(const MinedBlockRecord& record) {
  if (record.confirmed_announced) {
    return "This card remains visible until your next mined-block candidate appears. Coinbase rewards still mature "
           "according to network rules.";
  }
  return "If a competing block wins, this pending card is removed as stale. The confirmation sound plays only after "
         "active-chain confirmation.";
}

void show_mined_block_card(const AppImages& images, const MinedBlockRecord& record, TimePoint now) {
  ui::framed_group("##mined-block-card", [&] {
    icon_text_row(images, mined_block_card_icon(images, record), mined_block_card_title(record));
    // If the block's time lies after now, the span is negative and the card reads 0 seconds.
    ui::text_wrapped(mined_block_card_label(record, now - record.found_at));
    ui::text(display_text(shorten_middle(record.hash)));
    small_text(mined_block_card_note(record));
  });
}

void show_pooled_mining_note(const WalletSnapshot& snapshot) {
  // The summary goes through display_text with a limit of 512 before it is wrapped to the panel.
  ui::text_wrapped(display_text(snapshot.feature_summary, 512));
  small_text("Pooled mining stays disabled. MUR native coin is enabled after network activation.");
}

ViewIntents live_chain_view(GuiPrefs& prefs, const LiveChainInput& in) {
  ViewIntents out;
  const AppImages& images = in.images;
  const WalletSnapshot& snapshot = in.snapshot;
  const Language language = prefs.language;
  icon_label_row(images, "live-chain-data", translate(language, "Live chain data", "Ζωντανά δεδομένα αλυσίδας"));
  add_space(8.0F);
  show_chain_summary_grid(images, snapshot);
  add_space(12.0F);
  ui::separator();
  add_space(12.0F);

  icon_label_row(images, "miner-telemetry", translate(language, "Miner telemetry", "Miner telemetry"));
  add_space(8.0F);
  show_miner_telemetry_grid(images, snapshot, miner_telemetry(in.mining, prefs.gpu_percent));
  add_space(14.0F);
  ui::separator();
  add_space(12.0F);

  icon_label_row(images, "peers-block-stream", translate(language, "Peers / block stream", "Peers / block stream"));
  add_space(6.0F);
  // Drawn before the mode is tested below, so a click on a toggle switches the view in the same
  // frame.
  show_peer_view_toggle(images, prefs, out);
  add_space(8.0F);

  if (prefs.peer_view_mode == PeerViewMode::List) {
    ui::framed_group("##miner-status", [&] {
      show_miner_status_row(images, in.mining, in.miner_running, prefs.payout_address);
      small_text(
          "Green dot means this local public address mined a block recently. IPs are hidden; peer status is global "
          "when direct TCP is not possible.");
    });
    add_space(8.0F);
    icon_heading(images, "peers-other-miners", "Peers / other miners");
    // An empty list gets a sentence in place of a table that would hold only its headings.
    if (!snapshot.peers.empty()) {
      grid("##peer-rows", ImVec2(18.0F, 6.0F), true, peer_column_needs(snapshot.peers),
           [&] { show_peer_rows(images, snapshot.peers); });
    } else {
      small_text("No global peer telemetry yet. DAX Doza is using automatic discovery / DNS seed peer exchange.");
    }
    add_space(10.0F);
    icon_heading(images, "recent-global-blocks", "Recent global blocks");
    if (!snapshot.recent_blocks.empty()) {
      const std::string payout = prefs.payout_address;
      // The ages are part of what is measured, so the time is needed before the table opens.
      const std::uint32_t now = saturated_unix_time(*in.platform.wall_clock);
      grid("##recent-blocks", ImVec2(18.0F, 6.0F), true, block_column_needs(snapshot, now, payout),
           [&] { show_recent_blocks(snapshot, *in.platform.wall_clock, payout); });
    } else {
      small_text("No global blocks yet.");
    }
  } else {
    // The map takes the place of both tables and the status row, and is given the stored zoom and
    // payout address.
    show_global_miner_map(
        {snapshot, in.platform, prefs.payout_address, prefs.peer_zoom, in.mining.last_block_mined_at, in.started_at});
  }

  add_space(14.0F);
  // The card needs both the visual preference and a recorded block; testing the second first in
  // this condition's body order is what makes the dereference below valid.
  if (prefs.visual_enabled && in.mining.pending_mined_block)
    show_mined_block_card(images, *in.mining.pending_mined_block, in.platform.clock.now());
  add_space(12.0F);
  // True only while the section is open, so the note takes no room when it is folded.
  if (ImGui::CollapsingHeader("Feature status")) show_pooled_mining_note(snapshot);
  return out;
}

}  // namespace dax::desktop
