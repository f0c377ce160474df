/*
 * Computes where things on the miner map go and how they are coloured, without drawing or keeping
 * state; time comes in as an argument. The layout comes first, since its rectangles feed the
 * projection, legend and card positions. A marker goes from identity text to hash, to an anchor
 * with an offset, to a point in the area, and then gets a small time-driven wobble. A card's age
 * drives its position and opacity, and its blended fill then decides the text colour. Labels are
 * placed greedily around markers already positioned.
 */
#include "model/miner_map.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "util/text.hpp"

namespace dax::desktop {

namespace {

// The standard 64-bit FNV offset basis and prime; changing either moves the markers to other
// places.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// Full widths in degrees, centred on the anchor, so an offset reaches half of each: 17 and 9.
constexpr float kLongitudeSpread = 34.0F;
constexpr float kLatitudeSpread = 18.0F;
constexpr auto kLiveMarkerTime = std::chrono::seconds(14);

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// The sRGB curve is linear near black and a power curve above; the two functions are inverses,
// each with its own threshold.
float srgb_to_linear(float c) { return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F); }
float linear_to_srgb(float l) { return l <= 0.0031308F ? l * 12.92F : 1.055F * std::pow(l, 1.0F / 2.4F) - 0.055F; }

// Clamping before the cast keeps out-of-range results from wrapping; 0.5 becomes 127.5 and rounds
// to 128.
std::uint8_t to_byte(float unit) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0F, 1.0F) * 255.0F));
}

float fraction(float value) { return std::clamp(value, 0.0F, 1.0F); }

MapPoint offset(MapPoint point, MapPoint by) { return MapPoint{point.x + by.x, point.y + by.y}; }

}  // namespace

MapPalette map_palette(bool dark) {
  // The colours are set by position, in the order background, map area, grid, land, grey.
  if (dark)
    return MapPalette{{15, 18, 25, 235}, {20, 37, 55, 180}, {90, 120, 150, 55}, {75, 92, 86, 120}, {80, 80, 80, 255}};
  return MapPalette{
      {236, 241, 247, 245}, {210, 229, 244, 160}, {80, 120, 150, 55}, {120, 155, 132, 115}, {165, 165, 165, 255}};
}

float map_height(float zoom) { return std::clamp(360.0F * zoom, 300.0F, 500.0F); }
float map_width(float available_width) { return std::max(available_width, 720.0F); }

// At zoom 1, origin 0 and width 1000, the whole is 1000 by 360, the stream keeps 260, the area
// runs from 16 to 728 across and 28 to 342 down, and cards start at 755.
MapLayout map_layout(MapPoint origin, float available_width, float zoom) {
  MapLayout layout;
  layout.whole = MapRect{origin.x, origin.y, origin.x + map_width(available_width), origin.y + map_height(zoom)};
  const MapRect& r = layout.whole;
  const float stream_room = std::min(std::max(260.0F * zoom, 220.0F), 300.0F);
  layout.area = MapRect{r.left + 16.0F, r.top + 28.0F, r.right - stream_room - 12.0F, r.bottom - 18.0F};
  layout.stream_left = r.right - 245.0F * zoom;
  layout.card_width = 220.0F * zoom;
  layout.card_height = 54.0F * zoom;
  layout.stream_top = r.top;
  return layout;
}

// At origin 0, width 400 and zoom 1 the world is 360 high, the stream starts there and needs 34 +
// 69 x 6 + 2 = 450, so the whole ends at 810.
MapLayout fitted_map_layout(MapPoint origin, float available_width, float zoom) {
  if (available_width >= kWideMapWidth) return map_layout(origin, available_width, zoom);
  MapLayout layout;
  const float width = std::max(available_width, 0.0F);
  const float world = map_height(zoom);
  layout.card_height = 54.0F * zoom;
  layout.card_width = std::min(220.0F * zoom, std::max(width - 32.0F, 0.0F));
  layout.stream_top = origin.y + world;
  layout.stream_left = origin.x + 16.0F;
  // These spacings must match block_card_top: the 2 covers the drop of an aged card, so the last
  // of kMaxBlockCards still fits.
  const float stream = 34.0F + (15.0F + layout.card_height) * static_cast<float>(kMaxBlockCards) + 2.0F;
  layout.whole = MapRect{origin.x, origin.y, origin.x + width, layout.stream_top + stream};
  layout.area =
      MapRect{origin.x + 16.0F, origin.y + 28.0F, origin.x + std::max(width - 16.0F, 16.0F), origin.y + world - 18.0F};
  return layout;
}

MapPoint project(const MapRect& area, GeoPoint place) {
  // Longitude and latitude map linearly, with north at the top: (12, 50) lands at 192/360 across
  // and 40/180 down.
  const float u = fraction((place.longitude + 180.0F) / 360.0F);
  const float v = fraction((90.0F - place.latitude) / 180.0F);
  return MapPoint{area.left + area.width() * u, area.top + area.height() * v};
}

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = kFnvOffset;
  for (const char c : text) {
    // The cast matters where char is signed: a non-ASCII byte would otherwise sign-extend and
    // disturb the upper bits. The multiplication wraps modulo 2^64 by design, and empty text
    // returns the offset basis.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

GeoPoint identity_place(std::uint64_t hash, std::size_t anchor_index) {
  // The modulo keeps at() from throwing, whatever index is passed.
  const GeoPoint anchor = kMapAnchors.at(anchor_index % kMapAnchors.size());
  const auto b1 = static_cast<float>((hash >> 8U) & 255U);
  const auto b2 = static_cast<float>((hash >> 16U) & 255U);
  // Bytes 0 to 255 become -0.5 to 0.5 of the spread: from anchor (-100, 42), b1 = 255 and b2 = 0
  // give (-83, 33).
  return GeoPoint{anchor.longitude + (b1 / 255.0F - 0.5F) * kLongitudeSpread,
                  anchor.latitude + (b2 / 255.0F - 0.5F) * kLatitudeSpread};
}

std::string own_identity(std::string_view payout_address) {
  const std::string_view trimmed = trim_unicode(payout_address);
  return trimmed.empty() ? std::string("local") : std::string(trimmed);
}

// The 2 shifts the own marker two anchors on from where a peer with the same hash would sit:
// remainder 6 gives index 1.
std::size_t own_anchor_index(std::uint64_t hash) { return static_cast<std::size_t>((hash + 2U) % kMapAnchors.size()); }

// The result is a view into the peer and must not outlive it. It is not trimmed, so surrounding
// spaces change the hash and the place, and the last fallback may be blank.
std::string_view peer_identity(const PeerListEntry& peer) {
  for (const std::string* candidate : {&peer.node_id, &peer.miner_address, &peer.listen_addr, &peer.observed_addr}) {
    if (!blank(*candidate)) return *candidate;
  }
  return peer.addr;
}

std::size_t peer_anchor_index(std::uint64_t hash) { return static_cast<std::size_t>(hash % kMapAnchors.size()); }

MapPoint own_wobble(float t) { return MapPoint{3.0F * std::sin(0.45F * t), 2.0F * std::cos(0.39F * t)}; }

MapPoint peer_wobble(std::size_t index, float t) {
  // Counting from 1 keeps the first peer out of step with the own marker, which moves at the same
  // rates with phase 0.
  const auto phase = static_cast<float>(index + 1);
  return MapPoint{3.0F * std::sin(1.37F * phase + 0.45F * t), 2.0F * std::cos(0.91F * phase + 0.39F * t)};
}

MapPoint own_marker_position(const MapRect& area, std::string_view payout_address, float t) {
  const std::uint64_t hash = fnv1a64(own_identity(payout_address));
  return offset(project(area, identity_place(hash, own_anchor_index(hash))), own_wobble(t));
}

// The resting place depends on the identity alone; the index only sets the wobble phase, so
// reordering the list shifts a marker by a few points at most.
MapPoint peer_marker_position(const MapRect& area, const PeerListEntry& peer, std::size_t index, float t) {
  const std::uint64_t hash = fnv1a64(peer_identity(peer));
  return offset(project(area, identity_place(hash, peer_anchor_index(hash))), peer_wobble(index, t));
}

bool own_marker_live(std::optional<std::chrono::steady_clock::time_point> last_block_mined_at,
                     std::chrono::steady_clock::time_point now) {
  if (!last_block_mined_at) return false;
  // A block found "later" than now (a clock step) counts as just found.
  return now <= *last_block_mined_at || now - *last_block_mined_at <= kLiveMarkerTime;
}

float own_marker_radius(float zoom) { return 10.0F * zoom; }
// The sine is lifted to 0 to 2, so the ring swings between 18 and 22 points.
float own_ring_radius(float t) { return 18.0F + 2.0F * (std::sin(t) + 1.0F); }

PeerMarkerStyle peer_marker_style(const PeerListEntry& peer, float zoom) {
  if (peer.reachable) return PeerMarkerStyle{PeerMarkerKind::Direct, 7.5F * zoom, 1.1F};
  if (peer.global_live) return PeerMarkerStyle{PeerMarkerKind::Live, 6.5F * zoom, 0.6F};
  return PeerMarkerStyle{PeerMarkerKind::Offline, 5.0F * zoom, 0.0F};
}

float peer_ring_radius(float marker_radius, std::size_t index, float t) {
  // The ring stays 5 to 6 points outside the marker, with the index staggering the pulses.
  return marker_radius + 5.0F + (std::sin(static_cast<float>(index) + 2.0F * t) + 1.0F) / 2.0F;
}

// Colour fades in linear light but alpha directly: opaque white at factor 0.5 becomes about 188
// per channel with alpha 128.
MapColour linear_faded(MapColour colour, float factor) {
  const auto channel = [factor](std::uint8_t value) {
    return to_byte(linear_to_srgb(srgb_to_linear(static_cast<float>(value) / 255.0F) * factor));
  };
  return MapColour{channel(colour.r), channel(colour.g), channel(colour.b),
                   to_byte(static_cast<float>(colour.a) / 255.0F * factor)};
}

std::array<LegendItem, 3> map_legend(const MapRect& area) {
  const float y = area.bottom - 20.0F;
  const auto item = [&](float dx, std::string_view label) {
    return LegendItem{MapPoint{area.left + dx, y}, MapPoint{area.left + dx + 8.0F, y}, label};
  };
  return {item(12.0F, "direct"), item(98.0F, "global live"), item(222.0F, "offline/stale")};
}

std::string map_counters_text(const WalletSnapshot& snapshot) {
  return fmt::format("{} global live - {} direct - {} known", snapshot.globally_live_peers,
                     snapshot.direct_reachable_peers, snapshot.known_peers);
}

std::uint32_t block_card_age(std::uint32_t now_unix, std::uint32_t block_time) {
  // Comparing first avoids unsigned wrap-around, which would make a block ahead of the clock look
  // extremely old.
  return now_unix > block_time ? now_unix - block_time : 0U;
}

// A card drops 2 points once, when its age reaches a second: with stream top 0 and card height 54,
// index 2 sits at 172, then at 174.
float block_card_top(const MapLayout& layout, std::size_t index, std::uint32_t age) {
  return layout.stream_top + 34.0F + (15.0F + layout.card_height) * static_cast<float>(index) +
         2.0F * static_cast<float>(std::min<std::uint32_t>(age, 1U));
}

bool block_card_fits(const MapLayout& layout, float top) { return top <= layout.whole.bottom - layout.card_height; }

std::uint8_t block_card_alpha(std::size_t index, std::uint32_t age) {
  // Working in double lets large ages go negative and be clamped instead of wrapping. Index 1 at
  // age 20 gives 238 - 34 - 14 = 190; the floor of 35 keeps old cards visible.
  const double a = 238.0 - 34.0 * static_cast<double>(index) - 0.7 * static_cast<double>(age);
  return static_cast<std::uint8_t>(std::clamp(a, 35.0, 238.0));
}

MapColour block_card_fill(bool own_block, std::uint8_t alpha) {
  return own_block ? MapColour{64, 150, 96, alpha} : MapColour{66, 102, 145, alpha};
}

MapColour blend_over(MapColour top, MapColour backdrop) {
  const float a = static_cast<float>(top.a) / 255.0F;
  const auto mix = [a](std::uint8_t over, std::uint8_t under) {
    // Mixes the encoded values, not linear light: 200 over 100 at alpha 51 gives 120. The
    // backdrop's own alpha is ignored.
    return to_byte((static_cast<float>(over) * a + static_cast<float>(under) * (1.0F - a)) / 255.0F);
  };
  return MapColour{mix(top.r, backdrop.r), mix(top.g, backdrop.g), mix(top.b, backdrop.b), 255};
}

double contrast_ratio(MapColour a, MapColour b) {
  const auto luminance = [](MapColour c) {
    const auto lin = [](std::uint8_t v) { return static_cast<double>(srgb_to_linear(static_cast<float>(v) / 255.0F)); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // The 0.05 avoids division by zero and makes white on black 1.05 / 0.05 = 21; taking max over
  // min makes the argument order irrelevant.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// The first opacity from `colour`'s own up at which it reads on `under`.
std::optional<MapColour> readable_opacity(MapColour colour, MapColour under) {
  // The counter is an int because a byte would wrap after 255 and the loop would never end.
  for (int alpha = colour.a; alpha <= 255; ++alpha) {
    MapColour tried = colour;
    tried.a = static_cast<std::uint8_t>(alpha);
    if (contrast_ratio(blend_over(tried, under), under) >= kCardTextContrast) return tried;
  }
  return std::nullopt;
}

}  // namespace

MapColour readable_card_text(MapColour wanted, MapColour card, MapColour backdrop) {
  const MapColour under = blend_over(card, backdrop);
  if (auto kept = readable_opacity(wanted, under)) return *kept;
  constexpr MapColour kWhite{255, 255, 255, 255};
  constexpr MapColour kInk{20, 24, 30, 255};
  // One of the two reaches kCardTextContrast on any card: they contrast by about 17.8 to 1, so a
  // colour between them is at least about 4.2 from one.
  return contrast_ratio(kWhite, under) >= contrast_ratio(kInk, under) ? kWhite : kInk;
}

namespace {

bool overlaps(const MapRect& a, const MapRect& b) {
  // Strict comparisons let rectangles share an edge without counting as overlapping.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool covers(const MapRect& rect, const MapDisc& disc) {
  // Clamping the centre finds the rectangle's nearest point, the centre itself when inside. The
  // rectangle must not be inverted, since clamp needs ordered bounds.
  const float x = std::clamp(disc.centre.x, rect.left, rect.right);
  const float y = std::clamp(disc.centre.y, rect.top, rect.bottom);
  const float dx = disc.centre.x - x;
  const float dy = disc.centre.y - y;
  return dx * dx + dy * dy < disc.radius * disc.radius;
}

// A label's rectangle around `middle`, moved sideways into `inside`.
MapRect label_at(MapPoint middle, const LabelWish& wish, const MapRect& inside) {
  float left = middle.x - wish.width / 2.0F;
  // The left edge wins when the label is wider than `inside`; it then sticks out on the right and
  // place_map_labels rejects it by width.
  left = std::max(inside.left, std::min(left, inside.right - wish.width));
  const float top = middle.y - wish.height / 2.0F;
  return MapRect{left, top, left + wish.width, top + wish.height};
}

}  // namespace

// Greedy with no backtracking: a placed label never moves for a later one. The result has one
// entry per wish in the same order, so callers can pair them by index.
std::vector<std::optional<MapRect>> place_map_labels(const std::vector<LabelWish>& wishes,
                                                     const std::vector<MapDisc>& discs,
                                                     const std::vector<MapRect>& taken, const MapRect& inside) {
  std::vector<std::optional<MapRect>> placed;
  std::vector<MapRect> used = taken;
  for (const LabelWish& wish : wishes) {
    const MapPoint m = wish.marker;
    // Near places first, then the same ones a line and two lines further out.
    std::vector<MapPoint> middles;
    for (const float further : {0.0F, 12.0F, 24.0F}) {
      const float gap = wish.gap + further;
      // Beside the marker the gap reaches the label's near edge, while above and below it reaches
      // the middle: gap 10 and width 40 put the side middle 30 away.
      const float side = gap + wish.width / 2.0F;
      middles.insert(middles.end(), {{m.x, m.y + gap}, {m.x, m.y - gap}, {m.x + side, m.y}, {m.x - side, m.y}});
    }
    std::optional<MapRect> chosen;
    for (const MapPoint middle : middles) {
      const MapRect rect = label_at(middle, wish, inside);
      // Only the sideways position was corrected, so vertical overflow is rejected here.
      if (rect.top < inside.top || rect.bottom > inside.bottom || rect.width() > inside.width()) continue;
      const bool free =
          std::none_of(used.begin(), used.end(), [&](const MapRect& other) { return overlaps(rect, other); }) &&
          std::none_of(discs.begin(), discs.end(), [&](const MapDisc& disc) { return covers(rect, disc); });
      if (free) {
        chosen = rect;
        break;
      }
    }
    // A label left out reserves no space, so later wishes may still use it.
    if (chosen) used.push_back(*chosen);
    placed.push_back(chosen);
  }
  return placed;
}

std::string block_card_title(const RecentBlock& block) {
  return fmt::format("#{}  {} DAX", block.height, block.reward);
}

}  // namespace dax::desktop
