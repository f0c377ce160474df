/*
 * Lays out content whose size is known only once it has been drawn. The frame and the sideways
 * strip measure their body, keep the result in the window's state storage under their id and use
 * it on the next frame, so an id must stay the same between frames and be unique in its scope. The
 * text helpers instead measure first and pick a size within the same frame, through a scope object
 * that sets and restores the window's font scale.
 */
#include "ui/view_frames.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/trace.hpp"

namespace dax::desktop::ui {

namespace {

constexpr float kFrameRounding = 6.0F;
constexpr auto kSpinnerFrame = std::chrono::milliseconds(50);

// The hash takes in the current ID stack, so one name under two scopes gives two keys. Passing
// both ends lets the view lack a closing null.
ImGuiID id_of(std::string_view id) { return ImGui::GetID(id.data(), id.data() + id.size()); }

}  // namespace

void framed_group(std::string_view id, const std::function<void()>& body, float margin) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = id_of(id);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Leaves the content at least 1 point in a very narrow panel: with a margin of 8 the frame is
  // never under 17 wide.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0F * margin + 1.0F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill goes under the content, so it uses the height the group had on
  // the previous frame; the border is drawn afterwards at today's height.
  const float last_height = storage->GetFloat(key, 0.0F);
  if (last_height > 0.0F) {
    draw->AddRectFilled(start, ImVec2(start.x + width, start.y + last_height),
                        ImGui::GetColorU32(ImGuiCol_FrameBg, 0.45F), kFrameRounding);
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  // The content ends `margin` before the frame's right edge: wrapped text
  // and the room widgets measure stop there.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float work_right = window->WorkRect.Max.x;
  const float content_right = window->ContentRegionRect.Max.x;
  const float inner_right = start.x + width - margin;
  // Taking the smaller edge means the frame can only narrow the window's limits. They belong to
  // the whole window, so both are put back after the body.
  window->WorkRect.Max.x = std::min(work_right, inner_right);
  window->ContentRegionRect.Max.x = std::min(content_right, inner_right);
  ImGui::BeginGroup();
  // Widgets with equal labels in two groups get different ids this way.
  ImGui::PushID(static_cast<int>(key));
  body();
  ImGui::PopID();
  ImGui::EndGroup();
  window->WorkRect.Max.x = work_right;
  window->ContentRegionRect.Max.x = content_right;
  // The last item is now the whole group. With a start at 100, content ending at 150 and a margin
  // of 8, the height is 58.
  const float height = ImGui::GetItemRectMax().y - start.y + margin;
  storage->SetFloat(key, height);
  draw->AddRect(start, ImVec2(start.x + width, start.y + height), ImGui::GetColorU32(ImGuiCol_Border), kFrameRounding);
  // The cursor goes back so that one item covers the whole frame; the layout then continues below
  // the border, not below the content.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
}

void sideways_scroll_area(std::string_view id, float first_height, const std::function<void()>& body) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = id_of(id);
  const float content_height = storage->GetFloat(key, first_height);
  const ImGuiID width_key = ImGui::GetID("##content-width", nullptr);
  // A second storage slot for the same strip: the height sits under `key`, the width under the
  // mixed key. Before the first measurement the width is 0, so no scrollbar room is added.
  const float content_width = storage->GetFloat(width_key ^ key, 0.0F);
  const float width = ImGui::GetContentRegionAvail().x;
  // An excess of up to half a point does not count as overflow.
  const bool scrolls = content_width > width + 0.5F;
  const float height = content_height + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0F);
  const std::string name(id);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  // The wheel is left to the parent window, so the page still scrolls while the pointer is over
  // the strip.
  const bool visible = ImGui::BeginChild(name.c_str(), ImVec2(width, height), false,
                                         ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  // A strip that is clipped away keeps its last measurements.
  if (visible) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const ImVec2 max = ImGui::GetItemRectMax();
    storage->SetFloat(key, std::ceil(max.y - top.y));
    storage->SetFloat(width_key ^ key, std::ceil(max.x - top.x));
  }
  // EndChild is due whatever BeginChild returned.
  ImGui::EndChild();
}

void continue_row(float width, float spacing) {
  // The room can be measured only after moving onto the row; NewLine then undoes the move if it is
  // too small.
  ImGui::SameLine(0.0F, spacing);
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

void centre_in_row(float top, float row_height, float item_height) {
  // A row of 24 puts an item of 16 down by 4; an item taller than the row stays at the top.
  ImGui::SetCursorPosY(top + std::max(0.0F, (row_height - item_height) / 2.0F));
}

void busy_spinner(WindowHost& window) {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  // Two points inside the box, so the 2-point stroke does not reach past it.
  const float radius = size * 0.5F - 2.0F;
  const ImVec2 centre(pos.x + size * 0.5F, pos.y + size * 0.5F);
  const auto t = static_cast<float>(ImGui::GetTime());
  // Six radians a second is a little under one turn a second.
  const float start = t * 6.0F;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5F, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0F);
  window.request_repaint_after(kSpinnerFrame);
}

// A text 210 wide at size 16 in a room of 150 needs 11.43, which is rounded down to a quarter
// point: 11.25. In a room of 50 the result would be 3.75, so the smallest size, 10, is used.
float whole_text_size(float width, float size, float room) {
  if (width <= room || width <= 0.0F) return size;
  // Text widths grow in proportion to the size; the floor keeps it inside.
  return std::max(kSmallestWholeText, std::min(size, std::floor(size * room / width * 4.0F) / 4.0F));
}

void whole_text(std::string_view value) {
  const float room = ImGui::GetContentRegionAvail().x;
  const float width = ImGui::CalcTextSize(value.data(), value.data() + value.size()).x;
  if (width <= room) {
    text(value);
    return;
  }
  // Already at the smallest size, it must still wrap rather than run past the edge.
  const ScopedTextSize smaller(whole_text_size(width, ImGui::GetFontSize(), room));
  if (ImGui::CalcTextSize(value.data(), value.data() + value.size()).x <= room) {
    text(value);
  } else {
    text_wrapped(value);
  }
}

ScopedTextSize::ScopedTextSize(float points) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  previous_scale_ = window->FontWindowScale;
  // The scale is relative to the base size: 12 points on a base of 16 is 0.75.
  if (g.FontBaseSize > 0.0F) ImGui::SetWindowFontScale(points / g.FontBaseSize);
}

// Acts on the window that is current now, so the scope must end in the window it began in.
ScopedTextSize::~ScopedTextSize() { ImGui::SetWindowFontScale(previous_scale_); }

}  // namespace dax::desktop::ui
