/*
 * Lays out and draws the status strip in two steps: a plan measures the texts and decides which
 * messages share the status row, then the drawing follows that plan. The height query runs the
 * same plan, so for equal input, width and style both put the same messages on the row. The
 * picture is chosen apart from it, from the mining phase, the elapsed time and the theme, and its
 * presence shifts the texts to the right. Nothing is kept between frames, so the functions that
 * measure or draw need the toolkit's current fonts and style.
 */
#include "ui/status_strip.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "model/formatters.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "ui/widgets.hpp"

namespace dax::desktop {

namespace {

// Counted in the plan's width and used again when drawing; if the two differed, a message planned
// for the row could run past its end.
constexpr float kPictureGap = 6.0F;

std::string_view trim_ascii(std::string_view text) {
  // Compared by hand because std::isspace depends on the locale and is undefined for negative char
  // values, which UTF-8 bytes can be.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The result points into the optional passed in, so it is valid only as long as those images are.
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

// Without a phase change yet, the time runs from started_at. A clock at or before the start gives
// 0, since a negative count would turn into a huge unsigned one.
std::uint64_t elapsed_ms(const StatusStripInput& in) {
  const TimePoint since = in.mining.phase_changed_at.value_or(in.started_at);
  const TimePoint now = in.platform.clock.now();
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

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
  // The toolkit wraps only at a positive width; the floor of 1 keeps a zero or negative width from
  // measuring the text as one unwrapped line.
  return ImGui::CalcTextSize(text.c_str(), nullptr, false, std::max(width, 1.0F)).y;
}

// Walks along the row with x as the end of what is placed so far. With a picture (46), a status
// 100 wide and spacing 10, x is 146 and a notice starts at 167; 120 wide, it ends at 287 and fits
// in 300. An alert would then start at 308 and goes below.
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
    // A message costs a gap, the 1 wide vertical separator and another gap before its own text.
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

// Phases other than Idle and Preparing use the mining_on animations. A missing animation, or one
// with no frame for this time, falls back to the still picture, which may be missing too.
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
  // An index at or past the frame count counts as no frame, so the access below stays in range.
  if (!frame || *frame >= animation->frames.size()) return still_picture(images, dark);
  return animation->frames[*frame];
}

float status_row_height() { return std::max(kStatusPictureSize, ui::role_height(ui::FontRole::BodyStrong)); }

// The width must be the one left at the cursor when the strip is drawn: drawing plans anew from
// that, and another width could wrap differently.
float status_strip_height(const StatusStripInput& in, float content_width) {
  return plan_status_strip(in, content_width).height;
}

void show_mining_animation(const StatusStripInput& in) {
  const float row = status_row_height();
  const float top = ImGui::GetCursorPosY();
  // Planned before the first item, while the whole width is still available.
  const StripPlan plan = plan_status_strip(in, ImGui::GetContentRegionAvail().x);
  const std::optional<TextureHandle> picture = status_picture(in, is_dark_mode());
  float text_height = 0;
  {
    const ui::ScopedFont strong(ui::FontRole::BodyStrong);
    text_height = ImGui::GetTextLineHeight();
    if (picture) {
      ui::centre_in_row(top, row, kStatusPictureSize);
      ui::image(*picture, ImVec2(kStatusPictureSize, kStatusPictureSize));
      ImGui::SameLine(0.0F, kPictureGap);
    }
    ui::centre_in_row(top, row, text_height);
    ui::text(display_text(in.messages.status, 512));
    if (in.snapshot_wanted) {
      ImGui::SameLine();
      ui::centre_in_row(top, row, text_height);
      ui::busy_spinner(in.platform.window);
    }
  }
  for (const StripMessage& message : plan.messages) {
    if (!message.on_row) continue;
    ImGui::SameLine();
    // SameLine returns to the previous item's line, which centring may have lowered; the separator
    // spans the full row and so starts from its top.
    ImGui::SetCursorPosY(top);
    ui::separator_vertical(row);
    ImGui::SameLine();
    ui::centre_in_row(top, row, text_height);
    draw_strip_message(message);
  }
  // Texts without the picture can end above the row's bottom, so the cursor is moved there by hand
  // before the wrapped lines.
  ImGui::SetCursorPosY(top + row);
  for (const StripMessage& message : plan.messages) {
    if (message.on_row) continue;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().ItemSpacing.y);
    draw_strip_message(message);
  }
}

}  // namespace dax::desktop
