#include "ui/setup_page.hpp"

#include <string>

#include <imgui.h>

#include "app/setup.hpp"
#include "ui/fonts.hpp"
#include "ui/trace.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

constexpr float kPageSpace = 18.0F;
constexpr float kBlockMargin = 18.0F;
constexpr float kAfterHeading = 8.0F;
constexpr float kBeforeSection = 14.0F;
constexpr float kBlockRounding = 6.0F;

void heading(const char* text) {
  {
    const ui::ScopedFont font(ui::FontRole::Heading);
    ui::text(text);
  }
  add_space(kAfterHeading);
}

void line(const std::string& text) { ui::text_wrapped(text); }

void small(const std::string& text) {
  const ui::ScopedFont font(ui::FontRole::Small);
  ui::text_wrapped(text);
}

// A bordered block with an inner margin on every side, as wide as the area:
// its frame is drawn behind the content once the content's height is known.
class FramedBlock {
 public:
  FramedBlock() : draw_(ImGui::GetWindowDrawList()) {
    min_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    draw_->ChannelsSplit(2);
    draw_->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(min_.x + kBlockMargin, min_.y + kBlockMargin));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width_ - 2 * kBlockMargin);
  }
  ~FramedBlock() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 max(min_.x + width_, ImGui::GetItemRectMax().y + kBlockMargin);
    draw_->ChannelsSetCurrent(0);
    draw_->AddRectFilled(min_, max, ImGui::GetColorU32(ImGuiCol_FrameBg, 0.35F), kBlockRounding);
    draw_->AddRect(min_, max, ImGui::GetColorU32(ImGuiCol_Border), kBlockRounding);
    draw_->ChannelsMerge();
    ImGui::SetCursorScreenPos(min_);
    ImGui::Dummy(ImVec2(width_, max.y - min_.y));
  }
  FramedBlock(const FramedBlock&) = delete;
  FramedBlock& operator=(const FramedBlock&) = delete;

 private:
  ImDrawList* draw_;
  ImVec2 min_;
  float width_ = 0;
};

}  // namespace

ViewIntents setup_page_view(GuiPrefs& prefs) {
  ViewIntents out;
  add_space(kPageSpace);
  {
    const ui::ScopedFont title(ui::FontRole::Title34);
    ui::text("DAX Doza setup");
  }
  {
    const ui::ScopedFont subtitle(ui::FontRole::Text15);
    ui::text_wrapped("Full node and solo miner. The installer handles normal setup.");
  }
  add_space(kPageSpace);

  const FramedBlock block;
  heading("1. Network channel");
  // The page pins the main network; the choice is not a change to save.
  prefs.setup_profile = SetupProfile::Mainnet;
  line("This installer is configured for Mainnet.");
  small(
      "Mainnet and Testnet are separate apps. Switching networks inside one app is disabled to prevent accidental "
      "cross-network mistakes.");

  add_space(kBeforeSection);
  heading("2. Automatic peer discovery");
  line("No IP addresses, no bootstrap mode, no command files.");
  small(std::string(setup_profile_info(prefs.setup_profile).discovery_text));
  add_space(kAfterHeading);
  prefs.setup_listen_for_peers = true;
  line("Peer connections: enabled automatically");
  small("DAX Doza runs an embedded full P2P node in the background while the GUI is open.");

  add_space(kBeforeSection);
  heading("3. Ready-to-run Linux app");
  line("The installer creates the normal DAX Doza entry point.");
  small("Advanced CLI tools stay available under tools/ for operators only.");

  add_space(kBeforeSection);
  setup_buttons(out);
  return out;
}

void setup_buttons(ViewIntents& out) {
  out.add_if(ui::button("Start DAX Doza"), ViewIntent::StartSetup);
  ImGui::SameLine();
  out.add_if(ui::button("Reset setup"), ViewIntent::ResetSetup);
}

}  // namespace dax::desktop
