/*
 * Paints the world map of peers and the stream of recent block cards afresh on each call, straight
 * into the window's draw list. show_global_miner_map works out the height and opens a scroll area,
 * in which paint_map fixes one layout, one theme and one animation time for all the painters.
 * Texts inside the map are measured before the markers are painted, because the marker labels must
 * avoid them. The same measured positions and sizes are then used to draw those texts, so the
 * measuring and the painting have to be changed together.
 */
#include "ui/miner_map.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "model/formatters.hpp"
#include "model/live_chain_view.hpp"
#include "model/miner_map.hpp"
#include "ui/style.hpp"
#include "ui/trace.hpp"
#include "ui/view_frames.hpp"
#include "util/clock.hpp"

namespace dax::desktop {

namespace {

// Names the point of the text's box that lands on the given position. map_text turns it into an
// offset from the top left corner, which is where text_at starts drawing.
enum class Anchor { TopLeft, Centre, LeftCentre, BottomLeft, TopRight };

ImVec2 at(MapPoint point) { return ImVec2(point.x, point.y); }
ImU32 colour(MapColour c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// With `opaque` the style's alpha is replaced by 1. The selection colour needs this because it
// fills the own marker, and the window background because cards are blended against it.
ImU32 theme_colour(ImGuiCol which, bool opaque = false) {
  ImVec4 value = ImGui::GetStyleColorVec4(which);
  if (opaque) value.w = 1.0F;
  return ImGui::ColorConvertFloat4ToU32(value);
}

// Inverse of `colour`. It goes through ImGui's shift constants, so it holds for either channel
// order ImGui can be built with; each cast keeps the low byte, which drops the channels above it.
MapColour map_colour(ImU32 packed) {
  return MapColour{
      static_cast<std::uint8_t>(packed >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(packed >> IM_COL32_G_SHIFT),
      static_cast<std::uint8_t>(packed >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(packed >> IM_COL32_A_SHIFT)};
}

// Text of `points` size placed by one of its corners, edges or its centre.
void map_text(MapPoint point, Anchor anchor, float points, ImU32 tint, std::string_view value) {
  // The size has to be in force before measuring and stay so until the text is drawn, otherwise
  // the offsets below would belong to another font size.
  const ui::ScopedTextSize size(points);
  const ImVec2 extent = ImGui::CalcTextSize(value.data(), value.data() + value.size());
  ImVec2 pos = at(point);
  switch (anchor) {
    case Anchor::TopLeft: break;
    case Anchor::Centre: pos = ImVec2(pos.x - extent.x / 2.0F, pos.y - extent.y / 2.0F); break;
    case Anchor::LeftCentre: pos.y -= extent.y / 2.0F; break;
    case Anchor::BottomLeft: pos.y -= extent.y; break;
    case Anchor::TopRight: pos.x -= extent.x; break;
  }
  ui::text_at(pos, tint, value);
}

// Measures without drawing. The result matches map_text only when both get the same size, so
// callers keep the size they measured with and pass it on.
ImVec2 text_extent(float points, std::string_view value) {
  const ui::ScopedTextSize size(points);
  return ImGui::CalcTextSize(value.data(), value.data() + value.size());
}

// The size, at most `points`, at which `value` fits `room` points: a narrow
// map keeps its fixed texts inside it.
float fitting_points(float points, float room, std::string_view value) {
  // Width is taken to grow in proportion to size, and the result is rounded down to a quarter
  // point so that it errs on the small side. With 13 points, a width of 150 and a room of 100, 13
  // * 100 / 150 is 8.67, which becomes 8.5. Text that already fits, or has no width, keeps its
  // size, which also avoids a division by zero.
  const float width = text_extent(points, value).x;
  if (width <= room || width <= 0.0F) return points;
  return std::floor(points * room / width * 4.0F) / 4.0F;
}

// Colours looked up once per paint in paint_map and handed to the painters, so that one frame uses
// one theme throughout.
struct MapTheme {
  bool dark;
  MapPalette palette;
  ImU32 text;
  ImU32 weak;
  ImU32 selection;
};

// Painted first, since a draw list stacks in call order: background, map area, grid, land over the
// grid, then the outline on top of land that reaches the edge.
void paint_world(ImDrawList* draw, const MapLayout& layout, const MapTheme& theme) {
  const MapRect& r = layout.whole;
  const MapRect& l = layout.area;
  draw->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), colour(theme.palette.background), 12.0F);
  draw->AddRectFilled(ImVec2(l.left, l.top), ImVec2(l.right, l.bottom), colour(theme.palette.map_area), 10.0F);
  const ImU32 grid = colour(theme.palette.grid);
  // Only the inner lines are drawn, as the outline covers the edges. An area 600 wide gets
  // vertical lines at 100, 200, 300, 400 and 500 from its left; the horizontal ones below divide
  // the height into four.
  for (int k = 1; k <= 5; ++k) {
    const float x = l.left + l.width() * static_cast<float>(k) / 6.0F;
    draw->AddLine(ImVec2(x, l.top), ImVec2(x, l.bottom), grid, 0.6F);
  }
  for (int k = 1; k <= 3; ++k) {
    const float y = l.top + l.height() * static_cast<float>(k) / 4.0F;
    draw->AddLine(ImVec2(l.left, y), ImVec2(l.right, y), grid, 0.6F);
  }
  for (const LandBlob& blob : kLandBlobs) {
    draw->AddCircleFilled(at(project(l, blob.centre)), blob.radius, colour(theme.palette.land));
  }
  draw->AddRect(ImVec2(l.left, l.top), ImVec2(l.right, l.bottom), grid, 10.0F, 0, 1.0F);
  constexpr std::string_view kTitle = "Global miner map - approximate / privacy-preserving";
  // The 36 taken from the width is the 18 point margin on both sides.
  map_text(MapPoint{r.left + 18.0F, r.top + 10.0F}, Anchor::TopLeft, fitting_points(13.0F, r.width() - 36.0F, kTitle),
           theme.text, kTitle);
}

// The fixed texts inside the area (the counters and the legend), which the
// marker labels keep clear of.
constexpr std::string_view kWaiting = "Waiting for global peer telemetry...";

// Carries the measured sizes and places from area_texts to the painters. `rects` holds the space
// the labels may not use; `waiting_points` matters only while there are no peers.
struct AreaTexts {
  float counters_points = 12.0F;
  float waiting_points = 14.0F;
  std::array<LegendItem, 3> legend{};
  std::vector<MapRect> rects;
};

// The legend flows left to right along the bottom of the area; an item that
// would pass the area's right edge starts a row above.
AreaTexts area_texts(const MinerMapInput& in, const MapRect& l) {
  AreaTexts texts;
  const std::string counters = map_counters_text(in.snapshot);
  texts.counters_points = fitting_points(12.0F, l.width() - 24.0F, counters);
  const ImVec2 counted = text_extent(texts.counters_points, counters);
  // The same corner, 12 points in from the left and top, is used by paint_legend to draw the
  // counters. Moving one without the other would let labels run over them.
  texts.rects.push_back(MapRect{l.left + 12.0F, l.top + 12.0F, l.left + 12.0F + counted.x, l.top + 12.0F + counted.y});
  if (in.snapshot.peers.empty()) {
    texts.waiting_points = fitting_points(14.0F, l.width() - 16.0F, kWaiting);
    const ImVec2 waiting = text_extent(texts.waiting_points, kWaiting);
    const MapPoint centre{(l.left + l.right) / 2.0F, (l.top + l.bottom) / 2.0F};
    texts.rects.push_back(MapRect{centre.x - waiting.x / 2.0F, centre.y - waiting.y / 2.0F, centre.x + waiting.x / 2.0F,
                                  centre.y + waiting.y / 2.0F});
  }
  texts.legend = map_legend(l);
  // An item keeps the place map_legend gave it unless the one before reaches further. Take an area
  // from 0 to 200, dots wished at 12, 80 and 160, and labels 60 wide: the first stays at 12, the
  // second is pushed to 96, and the third would start at 180 and end at 248, past 192, so it goes
  // to 12, one row up.
  float x = l.left;
  float y = texts.legend[0].dot.y;
  bool first_row = true;
  for (LegendItem& item : texts.legend) {
    const ImVec2 extent = text_extent(11.0F, item.label);
    if (first_row) x = std::max(x, item.dot.x);
    // The second condition stops an item that already stands at the row's start from wrapping
    // again: a label too wide for the area would only leave an empty row behind.
    if (x + 8.0F + extent.x > l.right - 8.0F && x > l.left + 12.0F) {
      x = l.left + 12.0F;
      y -= 18.0F;
      // From here on the wished x positions belong to the row below, so items simply follow one
      // another.
      first_row = false;
    }
    item.dot = MapPoint{x, y};
    item.text = MapPoint{x + 8.0F, y};
    // Starts 4 points left of the dot's centre because the dot is drawn with that radius.
    texts.rects.push_back(MapRect{x - 4.0F, y - extent.y / 2.0F, x + 8.0F + extent.x, y + extent.y / 2.0F});
    x += 8.0F + extent.x + 16.0F;
  }
  return texts;
}

// Draws the own marker, then the peers, and the labels last. Discs and taken rectangles are
// gathered along the way, so that place_map_labels knows what every label has to avoid.
void paint_markers(ImDrawList* draw, const MinerMapInput& in, const MapLayout& layout, const MapTheme& theme, float t,
                   const AreaTexts& texts) {
  const float zoom = in.zoom;
  const MapPoint own = own_marker_position(layout.area, in.payout_address, t);
  const bool live = own_marker_live(in.last_block_mined_at, in.platform.clock.now());
  const ImU32 own_colour = live ? colour(kLiveColour) : theme.selection;
  draw->AddCircleFilled(at(own), own_marker_radius(zoom), own_colour);
  draw->AddCircle(at(own), own_ring_radius(t), own_colour, 0, 1.0F);

  std::vector<MapDisc> discs{{own, own_marker_radius(zoom)}};
  std::vector<MapRect> taken = texts.rects;
  if (live) {
    map_text(MapPoint{own.x, own.y - 22.0F}, Anchor::Centre, 11.0F, colour(kLiveColour), " mined");
    const ImVec2 mined = text_extent(11.0F, " mined");
    // Must cover exactly what map_text centred above. With the marker at y 100 and text 12 high,
    // the rectangle runs from 72 to 84.
    taken.push_back(MapRect{own.x - mined.x / 2.0F, own.y - 22.0F - mined.y / 2.0F, own.x + mined.x / 2.0F,
                            own.y - 22.0F + mined.y / 2.0F});
  }
  const ImVec2 you = text_extent(12.0F, "you");
  // `wishes`, `labels` and `points` run in parallel, with this miner at index 0. Whatever is added
  // to one must be added to the others, since the last loop reads them by the same index.
  std::vector<LabelWish> wishes{{own, 20.0F, you.x, you.y}};
  std::vector<std::string> labels{"you"};
  std::vector<float> points{12.0F};

  // Every marker before any label, so that no marker is drawn over a label.
  const std::size_t markers = std::min(in.snapshot.peers.size(), kMaxPeerMarkers);
  for (std::size_t i = 0; i < markers; ++i) {
    const PeerListEntry& peer = in.snapshot.peers[i];
    const MapPoint place = peer_marker_position(layout.area, peer, i, t);
    const PeerMarkerStyle style = peer_marker_style(peer, zoom);
    const MapColour marker = style.kind == PeerMarkerKind::Direct ? kDirectColour
                             : style.kind == PeerMarkerKind::Live ? kLiveColour
                                                                  : map_colour(theme.weak);
    // Offline peers get a plain disc only, without the link to the own marker and without the
    // animated ring.
    if (style.kind != PeerMarkerKind::Offline) {
      const ImU32 faded = colour(linear_faded(marker, 0.55F));
      draw->AddLine(at(own), at(place), faded, style.line_width);
      draw->AddCircle(at(place), peer_ring_radius(style.radius, i, t), faded, 0, 0.7F);
    }
    draw->AddCircleFilled(at(place), style.radius, colour(marker));
    // Recorded even for peers past kMaxPeerLabels: they get no label, but the labels of others
    // still have to keep off their markers.
    discs.push_back(MapDisc{place, style.radius});
    if (i < kMaxPeerLabels) {
      labels.push_back(display_text(peer_display_label(peer), 48));
      const ImVec2 extent = text_extent(9.5F, labels.back());
      wishes.push_back(LabelWish{place, 15.0F, extent.x, extent.y});
      points.push_back(9.5F);
    }
  }
  // A label that finds no free place beside its marker is left out rather
  // than drawn over another one.
  const std::vector<std::optional<MapRect>> placed = place_map_labels(wishes, discs, taken, layout.area);
  for (std::size_t k = 0; k < placed.size(); ++k) {
    if (!placed[k]) continue;
    map_text(MapPoint{placed[k]->left, placed[k]->top}, Anchor::TopLeft, points[k], theme.text, labels[k]);
  }
}

void paint_legend(ImDrawList* draw, const MinerMapInput& in, const MapLayout& layout, const MapTheme& theme,
                  const AreaTexts& texts) {
  const MapRect& l = layout.area;
  // The same test as in area_texts, so the text is drawn exactly when its size was fitted and its
  // space reserved.
  if (in.snapshot.peers.empty()) {
    map_text(MapPoint{(l.left + l.right) / 2.0F, (l.top + l.bottom) / 2.0F}, Anchor::Centre, texts.waiting_points,
             colour(theme.palette.grey), kWaiting);
  }
  const std::array<LegendItem, 3>& legend = texts.legend;
  // Matched to the legend by index, so the order here must follow that of the items from
  // map_legend.
  const std::array<ImU32, 3> dots{colour(kDirectColour), colour(kLiveColour), colour(theme.palette.grey)};
  for (std::size_t i = 0; i < legend.size(); ++i) {
    draw->AddCircleFilled(at(legend[i].dot), 4.0F, dots[i]);
    map_text(legend[i].text, Anchor::LeftCentre, 11.0F, theme.text, legend[i].label);
  }
  map_text(MapPoint{l.left + 12.0F, l.top + 12.0F}, Anchor::TopLeft, texts.counters_points, theme.text,
           map_counters_text(in.snapshot));
}

void paint_block_stream(ImDrawList* draw, const MinerMapInput& in, const MapLayout& layout, const MapTheme& theme) {
  const float x0 = layout.stream_left;
  map_text(MapPoint{x0, layout.stream_top + 10.0F}, Anchor::TopLeft, 13.0F, theme.text, "Global block stream");
  const std::vector<RecentBlock>& blocks = in.snapshot.recent_blocks;
  if (blocks.empty()) {
    map_text(MapPoint{x0, layout.stream_top + 36.0F}, Anchor::TopLeft, 13.0F, theme.text,
             "Global blocks will stream here");
    return;
  }
  // Block times are Unix times, so their age is taken from the wall clock and not from the clock
  // that drives the animations.
  const std::uint32_t now = saturated_unix_time(*in.platform.wall_clock);
  // What a card is laid over: the map's background on the window's.
  const MapColour backdrop = blend_over(theme.palette.background, map_colour(theme_colour(ImGuiCol_WindowBg, true)));
  const std::size_t cards = std::min(blocks.size(), kMaxBlockCards);
  for (std::size_t k = 0; k < cards; ++k) {
    const RecentBlock& block = blocks[k];
    const std::uint32_t age = block_card_age(now, block.time);
    const float y = block_card_top(layout, k, age);
    // The position depends on the block's age as well as on its index, so a card that does not fit
    // is skipped by itself and the later ones are still tried.
    if (!block_card_fits(layout, y)) continue;
    const std::uint8_t alpha = block_card_alpha(k, age);
    const float hc = layout.card_height;
    const float right = x0 + layout.card_width;
    const MapColour fill = block_card_fill(is_own_block(block, in.payout_address), alpha);
    draw->AddRectFilled(ImVec2(x0, y), ImVec2(right, y + hc), colour(fill), 8.0F);
    // A faded card on the light theme is pale: its text darkens or firms up to stay readable.
    const ImU32 text = colour(readable_card_text(MapColour{255, 255, 255, alpha}, fill, backdrop));
    MapColour label_wanted = kCardLabelColour;
    label_wanted.a = alpha;
    const ImU32 label = colour(readable_card_text(label_wanted, fill, backdrop));
    // The title and the miner share the top line: in a narrow card the
    // miner gets smaller rather than run into the title.
    const std::string title = display_text(block_card_title(block), 64);
    const std::string miner = display_text(recent_block_miner_label(block, in.payout_address), 48);
    const float title_points = fitting_points(13.0F, layout.card_width - 20.0F, title);
    // The 28 is 10 points of margin at each side and a gap of 8 between the two texts. The title
    // is fitted first, as its final width decides what is left for the miner.
    const float miner_points =
        fitting_points(11.0F, layout.card_width - 28.0F - text_extent(title_points, title).x, miner);
    map_text(MapPoint{x0 + 10.0F, y + 10.0F}, Anchor::TopLeft, title_points, text, title);
    map_text(MapPoint{x0 + 10.0F, y + hc - 10.0F}, Anchor::BottomLeft, 11.0F, text,
             display_text(shorten_middle(block.hash)));
    map_text(MapPoint{right - 10.0F, y + 10.0F}, Anchor::TopRight, miner_points, label, miner);
  }
}

void paint_map(const MinerMapInput& in, float available_width) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const MapLayout layout = fitted_map_layout(MapPoint{origin.x, origin.y}, available_width, in.zoom);
  // Drawing through the draw list takes no room in ImGui's layout; this item does, and gives the
  // scroll area its content size. It moves the cursor, so the origin is read before it.
  ImGui::Dummy(ImVec2(layout.whole.width(), layout.whole.height()));
  const bool dark = is_dark_mode();
  const MapTheme theme{dark, map_palette(dark), theme_colour(ImGuiCol_Text), theme_colour(ImGuiCol_TextDisabled),
                       theme_colour(ImGuiCol_TextSelectedBg, true)};
  // Seconds since the start of the animations, read once so that all the markers and rings of a
  // frame are at the same moment.
  const float t = std::chrono::duration<float>(in.platform.clock.now() - in.started_at).count();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_world(draw, layout, theme);
  const AreaTexts texts = area_texts(in, layout.area);
  // Needs the finished area_texts. The legend and counters follow, so they lie on top of any
  // marker that drifts beneath them.
  paint_markers(draw, in, layout, theme, t, texts);
  paint_legend(draw, in, layout, theme, texts);
  paint_block_stream(draw, in, layout, theme);
}

}  // namespace

void show_global_miner_map(const MinerMapInput& in) {
  const float available = ImGui::GetContentRegionAvail().x;
  // Only the height is wanted here, so the origin does not matter. The width is measured before
  // the scroll area opens and passed on to paint_map, so both layouts come from the same width and
  // zoom.
  const float height = fitted_map_layout(MapPoint{}, available, in.zoom).whole.height();
  ui::sideways_scroll_area("##global-miner-map", height, [&] { paint_map(in, available); });
}

}  // namespace dax::desktop
