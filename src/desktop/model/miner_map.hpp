// The geometry and colours of the global miner map: where the map, its area
// and the block stream lie, where each miner's marker sits (a hash of its
// identity picks a region and an offset, so no real location is shown), how
// markers wobble and pulse, and how the block cards fade. The view paints
// what these give.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/wallet_snapshot.hpp"

namespace dax::desktop {

struct MapPoint {
  float x = 0;
  float y = 0;
  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

struct MapRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  [[nodiscard]] float width() const { return right - left; }
  [[nodiscard]] float height() const { return bottom - top; }
  friend bool operator==(const MapRect&, const MapRect&) = default;
};

// Unmultiplied alpha; 255 is opaque.
struct MapColour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend bool operator==(const MapColour&, const MapColour&) = default;
};

struct GeoPoint {
  float longitude = 0;
  float latitude = 0;
};

struct LandBlob {
  GeoPoint centre;
  float radius = 0;  // points, whatever the zoom
};

inline constexpr std::array<GeoPoint, 7> kMapAnchors{{
    {-100, 42},
    {-62, -16},
    {12, 50},
    {22, 4},
    {47, 28},
    {102, 34},
    {136, -25},
}};

inline constexpr std::array<LandBlob, 8> kLandBlobs{{
    {{-105, 46}, 34},
    {{-76, 16}, 18},
    {{-60, -18}, 24},
    {{12, 48}, 16},
    {{22, 2}, 28},
    {{66, 35}, 24},
    {{105, 35}, 34},
    {{138, -25}, 18},
}};

inline constexpr std::size_t kMaxPeerMarkers = 64;
inline constexpr std::size_t kMaxPeerLabels = 18;
inline constexpr std::size_t kMaxBlockCards = 6;

inline constexpr MapColour kDirectColour{72, 168, 255, 255};
inline constexpr MapColour kLiveColour{66, 220, 120, 255};
inline constexpr MapColour kCardLabelColour{190, 255, 210, 255};

struct MapPalette {
  MapColour background;
  MapColour map_area;
  MapColour grid;
  MapColour land;
  MapColour grey;
};
MapPalette map_palette(bool dark);

// The map's rectangles at a zoom, for a map whose top-left corner is `origin`
// in a layout `available_width` wide.
struct MapLayout {
  MapRect whole;          // R
  MapRect area;           // L, the world
  float stream_left = 0;  // x0 of the block stream
  float card_width = 0;
  float card_height = 0;
  float stream_top = 0;  // the top the stream's title and cards count from
};
MapLayout map_layout(MapPoint origin, float available_width, float zoom);
// The map as drawn in a panel: map_layout when the panel is at least
// kWideMapWidth wide; in a narrower one the world takes the whole width and
// the block stream lies under it (from `stream_top`), so nothing lies outside
// the panel.
inline constexpr float kWideMapWidth = 720.0F;
MapLayout fitted_map_layout(MapPoint origin, float available_width, float zoom);
// 360 x zoom, within 300 to 500.
float map_height(float zoom);
// The available width, at least 720.
float map_width(float available_width);

// (longitude, latitude) in the area, each fraction kept within 0 to 1.
MapPoint project(const MapRect& area, GeoPoint place);

// 64-bit FNV-1a of the text's bytes.
std::uint64_t fnv1a64(std::string_view text);

// The identity's place before the wobble: its anchor moved by the hash's
// second and third bytes (up to 17 degrees of longitude, 9 of latitude).
GeoPoint identity_place(std::uint64_t hash, std::size_t anchor_index);

// The payout address trimmed, or "local" when blank.
std::string own_identity(std::string_view payout_address);
std::size_t own_anchor_index(std::uint64_t hash);
// The first non-blank of node id, miner address, listen and observed
// address, as stored; else the address.
std::string_view peer_identity(const PeerListEntry& peer);
std::size_t peer_anchor_index(std::uint64_t hash);

// The slow circling of the markers, t in seconds since the program started.
MapPoint own_wobble(float t);
MapPoint peer_wobble(std::size_t index, float t);

MapPoint own_marker_position(const MapRect& area, std::string_view payout_address, float t);
MapPoint peer_marker_position(const MapRect& area, const PeerListEntry& peer, std::size_t index, float t);

// The own marker shows the live colour for 14 s after a block was found here.
bool own_marker_live(std::optional<std::chrono::steady_clock::time_point> last_block_mined_at,
                     std::chrono::steady_clock::time_point now);
float own_marker_radius(float zoom);
float own_ring_radius(float t);

enum class PeerMarkerKind : std::uint8_t { Direct, Live, Offline };
struct PeerMarkerStyle {
  PeerMarkerKind kind = PeerMarkerKind::Offline;
  float radius = 0;
  float line_width = 0;  // 0: no line and no ring
};
PeerMarkerStyle peer_marker_style(const PeerListEntry& peer, float zoom);
float peer_ring_radius(float marker_radius, std::size_t index, float t);

// Each colour channel taken to linear light, scaled by `factor` with the
// alpha, and brought back.
MapColour linear_faded(MapColour colour, float factor);

// The legend along the bottom of the area: dot centre and text start.
struct LegendItem {
  MapPoint dot;
  MapPoint text;  // left end, vertically centred
  std::string_view label;
};
std::array<LegendItem, 3> map_legend(const MapRect& area);
// "{} global live - {} direct - {} known".
std::string map_counters_text(const WalletSnapshot& snapshot);

// A block card: its age (0 when the block lies ahead of the clock), place,
// opacity and whether it still fits in the map.
std::uint32_t block_card_age(std::uint32_t now_unix, std::uint32_t block_time);
float block_card_top(const MapLayout& layout, std::size_t index, std::uint32_t age);
bool block_card_fits(const MapLayout& layout, float top);
std::uint8_t block_card_alpha(std::size_t index, std::uint32_t age);
MapColour block_card_fill(bool own_block, std::uint8_t alpha);

// `top` laid over an opaque `backdrop`, in the painter's blending; opaque.
MapColour blend_over(MapColour top, MapColour backdrop);
// The contrast ratio of two opaque colours, 1 to 21.
double contrast_ratio(MapColour a, MapColour b);
// The least contrast a card's text keeps with its card.
inline constexpr double kCardTextContrast = 3.0;
// A card text's colour: `wanted` as it is when it shows with at least
// kCardTextContrast on `card` laid over `backdrop`; else `wanted` as little
// more opaque as reaches it; else the one of white and near-black that does.
MapColour readable_card_text(MapColour wanted, MapColour card, MapColour backdrop);
// A label that belongs beside a marker, `gap` from the marker's centre to
// the label's middle.
struct LabelWish {
  MapPoint marker;
  float gap = 0;
  float width = 0;
  float height = 0;
};
// A marker's disc, which no label may cover.
struct MapDisc {
  MapPoint centre;
  float radius = 0;
};
// Where each label goes, in order of the wishes (earlier ones first): under
// its marker, else over it, else right or left of it, moved sideways to stay
// within `inside`; never over a label placed before, a rectangle in `taken`
// or another marker's disc. A label with no free place is left out (none).
std::vector<std::optional<MapRect>> place_map_labels(const std::vector<LabelWish>& wishes,
                                                     const std::vector<MapDisc>& discs,
                                                     const std::vector<MapRect>& taken, const MapRect& inside);

// "#{}  {} DAX".
std::string block_card_title(const RecentBlock& block);

}  // namespace dax::desktop
