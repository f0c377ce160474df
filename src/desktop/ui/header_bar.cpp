#include "ui/header_bar.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/view_intents.hpp"
#include "model/formatters.hpp"
#include "model/version.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kTitleGap = 12.0F;
constexpr float kBadgeGap = 12.0F;
constexpr float kTitleSpace = 10.0F;
constexpr float kPictureGap = 6.0F;
constexpr float kLogoRadius = 25.0F;
constexpr std::size_t kNetworkChars = 64;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

float role_height(ui::FontRole role) {
  const ImFont* font = ui::app_font(role);
  return font != nullptr ? font->FontSize : ImGui::GetFontSize();
}

const GifAnimation* themed_animation(const std::optional<GifAnimation>& normal,
                                     const std::optional<GifAnimation>& white, bool dark) {
  const std::optional<GifAnimation>& first = dark ? white : normal;
  const std::optional<GifAnimation>& second = dark ? normal : white;
  if (first) return &*first;
  if (second) return &*second;
  return nullptr;
}

std::optional<TextureHandle> still_picture(const AppImages& images, bool dark) {
  const std::optional<TextureHandle>& first = dark ? images.mining_off_white : images.mining_off;
  const std::optional<TextureHandle>& second = dark ? images.mining_off : images.mining_off_white;
  return first ? first : second;
}

std::uint64_t elapsed_ms(const StatusStripInput& in) {
  const TimePoint since = in.mining.phase_changed_at.value_or(in.started_at);
  const TimePoint now = in.platform.clock.now();
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

void draw_logo(const AppImages& images) {
  if (images.logo) {
    ui::image(*images.logo, ImVec2(kLogoSize, kLogoSize));
    return;
  }
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kLogoSize, kLogoSize));
  const ImVec2 centre(min.x + kLogoSize / 2.0F, min.y + kLogoSize / 2.0F);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, kLogoRadius, ImGui::GetColorU32(ImGuiCol_ButtonActive), 48);
  const ui::ScopedFont initial_font(ui::FontRole::Initial26);
  // The initial of the product name.
  const std::string initial(kAppName, 1);
  const ImVec2 size = ImGui::CalcTextSize(initial.c_str());
  ui::text_at(ImVec2(centre.x - size.x / 2.0F, centre.y - size.y / 2.0F), ImGui::GetColorU32(ImGuiCol_Text), initial);
}

// Places the next item of a row that starts at `top` and is `row_height`
// high so that their middles meet.
void centre_in_row(float top, float row_height, float item_height) {
  ImGui::SetCursorPosY(top + std::max(0.0F, (row_height - item_height) / 2.0F));
}

}  // namespace

std::string version_line(std::string_view network) {
  const std::string shown = display_text(network, kNetworkChars);
  if (equals_ignoring_ascii_case(network, "testnet")) return std::string(kAppVersion) + " (Testnet)";
  if (equals_ignoring_ascii_case(network, "regtest") || equals_ignoring_ascii_case(network, "regtest-lan")) {
    return std::string(kAppVersion) + " (" + shown + ")";
  }
  return kAppVersion;
}

std::string update_badge_text(UpdateState state, std::string_view latest_version) {
  switch (state) {
    case UpdateState::Checking: return "Checking updates";
    case UpdateState::Ready: return "Update " + display_text(latest_version, kNetworkChars) + " ready";
    case UpdateState::Installing: return "Installing update";
    case UpdateState::Failed: return "Update issue";
    case UpdateState::Idle:
    case UpdateState::UpToDate: break;
  }
  return "Updates";
}

std::optional<std::uint64_t> install_countdown_secs(const UpdaterState& updater, TimePoint now) {
  if (!updater.install_deadline || updater.state != UpdateState::Ready) return std::nullopt;
  if (*updater.install_deadline <= now) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(*updater.install_deadline - now).count());
}

std::optional<TextureHandle> status_picture(const StatusStripInput& in, bool dark) {
  const AppImages& images = in.images;
  if (in.mining.phase == MiningPhase::Idle) {
    if (trim_ascii(in.payout_address).empty()) return std::nullopt;
    return still_picture(images, dark);
  }
  const GifAnimation* animation = in.mining.phase == MiningPhase::Preparing
                                      ? themed_animation(images.mining_prep, images.mining_prep_white, dark)
                                      : themed_animation(images.mining_on, images.mining_on_white, dark);
  if (animation == nullptr) return still_picture(images, dark);
  const std::optional<std::size_t> frame = animation_frame_index(*animation, elapsed_ms(in));
  if (!frame || *frame >= animation->frames.size()) return still_picture(images, dark);
  return animation->frames[*frame];
}

float header_row_height() {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float title_block = role_height(ui::FontRole::Title32) + spacing + kTitleSpace + spacing +
                            role_height(ui::FontRole::Weak16) + spacing + role_height(ui::FontRole::Small);
  return std::max(kLogoSize, title_block);
}

float status_row_height() { return std::max(kStatusPictureSize, role_height(ui::FontRole::BodyStrong)); }

ViewIntents header_bar_view(const AppImages& images, const WalletSnapshot& snapshot, const UpdaterState& updater,
                            bool mining_running) {
  ViewIntents out;
  const float row = header_row_height();
  const float top = ImGui::GetCursorPosY();

  centre_in_row(top, row, kLogoSize);
  draw_logo(images);
  ImGui::SameLine(0.0F, kTitleGap);
  const float block_x = ImGui::GetCursorPosX();
  ImGui::SetCursorPosY(top);
  ImGui::BeginGroup();
  show_app_title(snapshot.network);
  {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text("Installer + auto-update ready build");
  }
  ImGui::EndGroup();
  const float block_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;

  // The badges hug the right edge: the mining badge last, the update badge
  // before it.
  const std::string mining = mining_running ? "MINING" : "IDLE";
  float mining_width = 0;
  float mining_height = 0;
  {
    const ui::ScopedFont strong(ui::FontRole::Strong16);
    const ImVec2 size = ImGui::CalcTextSize(mining.c_str());
    mining_width = size.x;
    mining_height = size.y;
  }
  const std::string badge = update_badge_text(updater.state, updater.latest_version);
  const std::optional<TextureHandle> badge_icon =
      updater.state == UpdateState::Ready ? ui_icon(images.icons, "updates-available", is_dark_mode()) : std::nullopt;
  ui::ButtonLook look;
  look.icon = badge_icon ? &*badge_icon : nullptr;
  look.icon_size = kButtonIconSize;
  const float badge_width = ui::button_width(badge, look);
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float badges_x =
      std::max(right - (badge_width + kBadgeGap + mining_width), std::max(block_x, block_end + kBadgeGap));

  ImGui::SameLine();
  ImGui::SetCursorPosX(badges_x);
  centre_in_row(top, row, ImGui::GetFrameHeight());
  out.add_if(ui::button(badge + "##update_badge", look), ViewIntent::OpenUpdates);
  ImGui::SameLine(0.0F, kBadgeGap);
  centre_in_row(top, row, mining_height);
  {
    const ui::ScopedFont strong(ui::FontRole::Strong16);
    ui::text(mining);
  }
  ImGui::SetCursorPosY(top + row);
  return out;
}

void show_app_title(std::string_view network) {
  {
    const ui::ScopedFont title(ui::FontRole::Title32);
    ui::text(kAppName);
  }
  add_space(kTitleSpace);
  const ui::ScopedFont weak(ui::FontRole::Weak16);
  ui::text_weak(version_line(network));
}

namespace {

// One message of the strip after the status: on the status row when it fits
// beside what is there, else on lines of its own below the row, wrapped at
// the strip's width.
struct StripMessage {
  std::string text;
  ui::FontRole role;
  bool alert;
  bool on_row = true;
  float height = 0;  // wrapped, when below the row
};

struct StripPlan {
  std::vector<StripMessage> messages;
  float height = 0;
};

float text_width(ui::FontRole role, const std::string& text) {
  const ui::ScopedFont font(role);
  return ImGui::CalcTextSize(text.c_str()).x;
}

float wrapped_height(ui::FontRole role, const std::string& text, float width) {
  const ui::ScopedFont font(role);
  return ImGui::CalcTextSize(text.c_str(), nullptr, false, std::max(width, 1.0F)).y;
}

StripPlan plan_status_strip(const StatusStripInput& in, float content_width) {
  StripPlan plan;
  const float row = status_row_height();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The picture, when there is one, comes first; its absence leaves room.
  float x = status_picture(in, is_dark_mode()) ? kStatusPictureSize + kPictureGap : 0.0F;
  x += text_width(ui::FontRole::BodyStrong, display_text(in.messages.status, 512));
  // The spinner of a snapshot on its way.
  if (in.snapshot_wanted) x += spacing + ImGui::GetTextLineHeight();
  bool row_full = false;
  plan.height = row;
  if (in.messages.notice) plan.messages.push_back({display_text(*in.messages.notice, 512), ui::FontRole::Body, false});
  if (in.messages.alert) plan.messages.push_back({display_text(*in.messages.alert, 512), ui::FontRole::Body, true});
  for (StripMessage& message : plan.messages) {
    const float start = x + spacing + 1.0F + spacing;
    const float width = text_width(message.role, message.text);
    if (!row_full && start + width <= content_width) {
      x = start + width;
      continue;
    }
    // Once one message went below, the rest follow it there, in order.
    row_full = true;
    message.on_row = false;
    message.height = wrapped_height(message.role, message.text, content_width);
    plan.height += ImGui::GetStyle().ItemSpacing.y + message.height;
  }
  return plan;
}

void draw_strip_message(const StripMessage& message) {
  const ui::ScopedFont font(message.role);
  if (message.alert) ImGui::PushStyleColor(ImGuiCol_Text, alert_colour());
  if (message.on_row) {
    ui::text(message.text);
  } else {
    ui::text_wrapped(message.text);
  }
  if (message.alert) ImGui::PopStyleColor();
}

}  // namespace

float status_strip_height(const StatusStripInput& in, float content_width) {
  return plan_status_strip(in, content_width).height;
}

void show_mining_animation(const StatusStripInput& in) {
  const float row = status_row_height();
  const float top = ImGui::GetCursorPosY();
  const StripPlan plan = plan_status_strip(in, ImGui::GetContentRegionAvail().x);
  const std::optional<TextureHandle> picture = status_picture(in, is_dark_mode());
  float text_height = 0;
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    text_height = ImGui::GetTextLineHeight();
    if (picture) {
      centre_in_row(top, row, kStatusPictureSize);
      ui::image(*picture, ImVec2(kStatusPictureSize, kStatusPictureSize));
      ImGui::SameLine(0.0F, kPictureGap);
    }
    centre_in_row(top, row, text_height);
    ui::text(display_text(in.messages.status, 512));
    if (in.snapshot_wanted) {
      ImGui::SameLine();
      centre_in_row(top, row, text_height);
      ui::busy_spinner(in.platform.window);
    }
  }
  for (const StripMessage& message : plan.messages) {
    if (!message.on_row) continue;
    ImGui::SameLine();
    ImGui::SetCursorPosY(top);
    ui::separator_vertical(row);
    ImGui::SameLine();
    centre_in_row(top, row, text_height);
    draw_strip_message(message);
  }
  ImGui::SetCursorPosY(top + row);
  for (const StripMessage& message : plan.messages) {
    if (message.on_row) continue;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().ItemSpacing.y);
    draw_strip_message(message);
  }
}

void show_balance_badges(const AppImages& images, const WalletSnapshot& snapshot, std::string_view dax_amount) {
  const bool dark = is_dark_mode();
  const float line = std::max(kButtonIconSize, ImGui::GetTextLineHeight());
  const auto pair_width = [&](std::string_view icon_name, const std::string& amount) {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    const float icon = ui_icon(images.icons, icon_name, dark) ? kButtonIconSize + 6.0F : 0.0F;
    return icon + ImGui::CalcTextSize(amount.c_str()).x;
  };
  const auto pair = [&](float top, std::string_view icon_name, const std::string& amount) {
    if (const std::optional<TextureHandle> icon = ui_icon(images.icons, icon_name, dark)) {
      centre_in_row(top, line, kButtonIconSize);
      ui::image(*icon, ImVec2(kButtonIconSize, kButtonIconSize));
      ImGui::SameLine(0.0F, 6.0F);
    }
    centre_in_row(top, line, ImGui::GetTextLineHeight());
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    // An amount is never cut: in a narrow cell it shrinks, then wraps.
    ui::whole_text(amount);
  };
  const float top = ImGui::GetCursorPosY();
  pair(top, "dax", display_text(dax_amount, 64) + " DAX");
  const std::string mur = display_text(snapshot.mur_balance, 64) + " MUR";
  ImGui::SameLine();
  // In a narrow cell the MUR balance goes under the DAX one instead of past the edge.
  const float separated = 1.0F + 2.0F * ImGui::GetStyle().ItemSpacing.x + pair_width("mur", mur);
  if (ImGui::GetContentRegionAvail().x < separated) {
    ImGui::NewLine();
    pair(ImGui::GetCursorPosY(), "mur", mur);
    return;
  }
  ImGui::SetCursorPosY(top);
  ui::separator_vertical(line);
  ImGui::SameLine();
  pair(top, "mur", mur);
}

ViewIntents updates_window_view(const UpdaterState& updater, const AppImages& images, GuiPrefs& prefs, TimePoint now,
                                bool& close_request) {
  ViewIntents out;
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    ui::text("DAX Doza updater");
  }
  {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text(std::string("Current version: ") + kAppVersion);
    if (!trim_ascii(updater.latest_version).empty()) {
      ui::text("Latest downloaded version: " + display_text(updater.latest_version, kNetworkChars));
    }
  }
  add_space(8.0F);
  bool changed = false;
  changed |= ui::checkbox("Auto check for updates", &prefs.auto_check_updates);
  changed |= ui::checkbox("Auto download updates", &prefs.auto_download_updates);
  changed |= ui::checkbox("Auto install downloaded updates", &prefs.auto_install_updates);
  changed |= ui::checkbox("Stop miner when update is ready", &prefs.stop_miner_on_update_available);
  add_space(8.0F);
  ui::text("Update URL");
  ImGui::SetNextItemWidth(-FLT_MIN);
  changed |= ui::input_text("##update_url", &prefs.update_url);
  out.add_if(changed, ViewIntent::PrefsChanged);
  add_space(10.0F);
  ui::text_wrapped(display_text(updater.message, 1024));
  if (const std::optional<std::uint64_t> left = install_countdown_secs(updater, now)) {
    const ui::ScopedFont small(ui::FontRole::Small);
    ui::text("Automatic install countdown: " + std::to_string(*left) + "s");
  }
  add_space(10.0F);
  show_update_buttons(updater, images, close_request, out);
  return out;
}

void show_update_buttons(const UpdaterState& updater, const AppImages& images, bool& close_request, ViewIntents& out) {
  out.add_if(icon_button(images, "check-now", "Check now"), ViewIntent::CheckUpdates);
  bool installing = false;
  if (updater.state == UpdateState::Ready) {
    ImGui::SameLine();
    installing = out.add_if(icon_button(images, "install-and-restart", "Install & restart"), ViewIntent::InstallUpdate);
    // An install that starts leaves the state; "Later" is then gone.
    if (!installing) {
      ImGui::SameLine();
      if (out.add_if(ui::button("Later"), ViewIntent::DismissUpdate)) close_request = true;
    }
  }
  ImGui::SameLine();
  if (out.add_if(ui::button("Close"), ViewIntent::DismissUpdate)) close_request = true;
}

}  // namespace dax::desktop
