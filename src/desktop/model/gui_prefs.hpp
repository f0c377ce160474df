// The desktop program's user settings and their file,
// "data/dax-core-gui-settings.json": one member per line, keys in record
// order, enumerations by variant name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "util/error.hpp"

namespace dax::desktop {

enum class Theme : std::uint8_t { System, Dark, Light };
enum class Language : std::uint8_t { EnUs, ElGr, FrFr, DeDe, EsEs, ZhCn, JaJp, KoKr };
enum class PeerViewMode : std::uint8_t { Web, List };
enum class SetupProfile : std::uint8_t { RegtestLan, Testnet, Mainnet };
enum class ActivityTypeFilter : std::uint8_t { All, Transfer, Mining, KnsRegistration };
enum class ActivityStatusFilter : std::uint8_t { All, Mempool, Confirmed, Immature, Matured };

inline constexpr const char* kGuiPrefsFile = "data/dax-core-gui-settings.json";
inline constexpr const char* kDefaultConfigPath = "config/mainnet.toml";
inline constexpr std::uint64_t kSyncIntervalMinSecs = 5;
inline constexpr std::uint64_t kSyncIntervalMaxSecs = 600;

// The default update address: the publisher's download server (a build
// setting) with the manifest path.
std::string default_update_url();

struct GuiPrefs {
  std::string config_path;
  std::string payout_address;
  std::uint8_t cpu_percent = 50;
  std::uint8_t gpu_percent = 0;
  Theme theme = Theme::Dark;
  Language language = Language::EnUs;
  bool auto_start_windows = false;
  bool sound_enabled = true;
  bool network_sound_enabled = true;
  bool mining_loop_sound_enabled = true;
  bool visual_enabled = true;
  bool auto_sync_wallet_balances = false;
  std::uint64_t auto_sync_wallet_interval_secs = 15;
  bool start_mining_on_open = false;
  bool confirm_plaintext_wallet_risk = false;
  std::uint64_t benchmark_seconds = 3;
  bool pace_to_target_spacing = false;
  PeerViewMode peer_view_mode = PeerViewMode::Web;
  float peer_zoom = 1.0F;
  ActivityTypeFilter activity_type_filter = ActivityTypeFilter::All;
  ActivityStatusFilter activity_status_filter = ActivityStatusFilter::All;
  std::uint64_t activity_page = 0;
  bool setup_complete = false;
  SetupProfile setup_profile = SetupProfile::Mainnet;
  std::string setup_bootnodes;
  std::string setup_advertise_addr;
  bool setup_listen_for_peers = true;
  bool setup_seed_node_mode = false;
  bool allow_isolated_regtest_mining = false;
  bool auto_check_updates = true;
  bool auto_download_updates = true;
  bool auto_install_updates = true;
  bool stop_miner_on_update_available = true;
  std::string update_url;

  friend bool operator==(const GuiPrefs&, const GuiPrefs&) = default;
};

// What building the defaults needs from outside: the detected language and
// the "--config" argument.
struct PrefsDefaultsSource {
  Language detected_language = Language::EnUs;
  std::optional<std::string> config_arg;
};

GuiPrefs default_gui_prefs(const PrefsDefaultsSource& source);

// Reads a parsed object; unknown keys are skipped, a repeated key or a value
// of the wrong type is an error. Absent keys take `defaults`.
Result<GuiPrefs> read_gui_prefs(const json::Value& object, const GuiPrefs& defaults);

// The file text as a record: an object, or an array of the fields in record
// order (missing trailing elements default). Anything else is an error.
Result<GuiPrefs> parse_gui_prefs_text(std::string_view text, const GuiPrefs& defaults);

// The file text: "{", one "  \"key\": value" line per field joined by ",\n",
// then "\n}" with no line break after the brace.
std::string gui_prefs_text(const GuiPrefs& prefs);

// Variant names, as stored.
std::string_view theme_name(Theme value);
std::string_view language_name(Language value);
std::string_view peer_view_mode_name(PeerViewMode value);
std::string_view setup_profile_name(SetupProfile value);
std::string_view activity_type_filter_name(ActivityTypeFilter value);
std::string_view activity_status_filter_name(ActivityStatusFilter value);

// The automatic sync interval held within kSyncIntervalMinSecs..kSyncIntervalMaxSecs.
inline std::uint64_t sync_interval_secs(const GuiPrefs& prefs) {
  return std::clamp(prefs.auto_sync_wallet_interval_secs, kSyncIntervalMinSecs, kSyncIntervalMaxSecs);
}

}  // namespace dax::desktop
