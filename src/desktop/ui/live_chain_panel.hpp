// The live chain dashboard: chain and wallet summary, miner telemetry, peers
// and recent blocks as lists or as the miner map, the card of the block mined
// here last, and the feature note.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_intents.hpp"
#include "core/desktop_app.hpp"
#include "model/column_fit.hpp"
#include "model/live_chain_view.hpp"

namespace dax::desktop {

void show_chain_summary_grid(const AppImages& images, const WalletSnapshot& snapshot);
void show_miner_telemetry_grid(const AppImages& images, const WalletSnapshot& snapshot,
                               const MinerTelemetry& telemetry);
void show_miner_status_row(const AppImages& images, const MiningState& mining, bool running,
                           std::string_view payout_address);
// "Web map", "List" and the zoom slider, over the preferences' view mode and
// zoom; a change comes back as PrefsChanged.
void show_peer_view_toggle(const AppImages& images, GuiPrefs& prefs, ViewIntents& out);
void show_peer_rows(const AppImages& images, const std::vector<PeerListEntry>& peers);
// What each column of the peer and the block tables needs in the current
// fonts: their grids give every column at least its widest word.
std::vector<ColumnNeed> peer_column_needs(const std::vector<PeerListEntry>& peers);
std::vector<ColumnNeed> block_column_needs(const WalletSnapshot& snapshot, std::uint32_t now,
                                           std::string_view payout_address);
void show_recent_blocks(const WalletSnapshot& snapshot, const Clock& wall_clock, std::string_view payout_address);
void show_mined_block_card(const AppImages& images, const MinedBlockRecord& record, TimePoint now);
void show_pooled_mining_note(const WalletSnapshot& snapshot);
// The icon at 30 x 30 (when loaded), then the title at 24 points.
void icon_text_row(const AppImages& images, std::string_view icon, std::string_view title);

MinerTelemetry miner_telemetry(const MiningState& mining, std::uint8_t gpu_percent);

// The card's texts, `since_found` being the time since the block was found.
std::string mined_block_card_icon(const AppImages& images, const MinedBlockRecord& record);
std::string mined_block_card_title(const MinedBlockRecord& record);
std::string mined_block_card_label(const MinedBlockRecord& record, std::chrono::steady_clock::duration since_found);
std::string_view mined_block_card_note(const MinedBlockRecord& record);

}  // namespace dax::desktop
