// The miner map's geometry and colours against their stated numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/miner_map.hpp"

namespace dax::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Width is the larger of the available room and 720 points. Height is 360 times the zoom, kept
// within 300 and 500.
TEST(MinerMapLayout, SizesClampsAndColumns) {
  struct Case {
    float zoom;
    float available;
    float width;
    float height;
  };
  // Each row gives zoom, available width, then the expected width and height. Zoom 1.2 is the one
  // scaled row that stays within both height bounds: 360 * 1.2 = 432.
  const std::vector<Case> cases = {
      {1.0F, 900.0F, 900.0F, 360.0F}, {0.65F, 900.0F, 900.0F, 300.0F},  // 234 is raised to the lower bound
      {0.8F, 900.0F, 900.0F, 300.0F},                                   // 288 too
      {1.8F, 900.0F, 900.0F, 500.0F},                                   // 648 is cut to the upper bound
      {1.2F, 430.0F, 720.0F, 432.0F},                                   // a narrow panel still gets 720 points
  };
  for (const Case& c : cases) {
    const MapLayout layout = map_layout(MapPoint{100.0F, 50.0F}, c.available, c.zoom);
    EXPECT_FLOAT_EQ(layout.whole.left, 100.0F);
    EXPECT_FLOAT_EQ(layout.whole.top, 50.0F);
    EXPECT_FLOAT_EQ(layout.whole.width(), c.width) << c.zoom;
    EXPECT_FLOAT_EQ(layout.whole.height(), c.height) << c.zoom;
    // The world is set in by 16 points on the left, 28 at the top and 18 at the bottom: 100 + 16 =
    // 116 and 50 + 28 = 78. These margins are the same at each zoom in the table.
    EXPECT_FLOAT_EQ(layout.area.left, 116.0F);
    EXPECT_FLOAT_EQ(layout.area.top, 78.0F);
    EXPECT_FLOAT_EQ(layout.area.bottom, layout.whole.bottom - 18.0F);
  }

  const MapLayout one = map_layout(MapPoint{0, 0}, 1000.0F, 1.0F);
  // The stream begins 245 points from the right edge and a card is 220 wide, which leaves 25
  // points beside it. The world ends at 272, so 27 points separate it from the cards.
  EXPECT_FLOAT_EQ(one.whole.right - one.stream_left, 245.0F);
  EXPECT_FLOAT_EQ(one.card_width, 220.0F);
  EXPECT_FLOAT_EQ(one.card_height, 54.0F);
  EXPECT_FLOAT_EQ(one.whole.right - one.area.right, 272.0F);
  // The room left for the stream stays within 220 and 300 points.
  EXPECT_FLOAT_EQ(
      map_layout(MapPoint{0, 0}, 1000.0F, 0.65F).whole.right - map_layout(MapPoint{0, 0}, 1000.0F, 0.65F).area.right,
      232.0F);
  // The distance is the stream's room plus 12 points. At zoom 1 that is 260 + 12 = 272, at 0.65
  // the lower bound gives 220 + 12 = 232, and at 1.8 the upper one gives 300 + 12 = 312.
  EXPECT_FLOAT_EQ(
      map_layout(MapPoint{0, 0}, 1000.0F, 1.8F).whole.right - map_layout(MapPoint{0, 0}, 1000.0F, 1.8F).area.right,
      312.0F);
}

TEST(MinerMapProjection, SpansTheAreaAndClampsOutsideValues) {
  // With 360 by 180 points one degree is one point, so expected values can be worked out by hand:
  // x = 10 + (longitude + 180) and y = 20 + (90 - latitude).
  const MapRect area{10.0F, 20.0F, 370.0F, 200.0F};  // 360 x 180
  struct Case {
    GeoPoint place;
    MapPoint point;
  };
  // Longitude 90 and latitude 45 give x = 10 + 270 = 280 and y = 20 + 45 = 65. Longitude -300 is
  // treated as -180 and latitude 120 as 90, so a bad coordinate lands on the border instead of
  // outside the map.
  const std::vector<Case> cases = {
      {{-180, 90}, {10, 20}}, {{180, -90}, {370, 200}}, {{0, 0}, {190, 110}},      {{90, 45}, {280, 65}},
      {{-300, 0}, {10, 110}}, {{0, 120}, {190, 20}},    {{500, -100}, {370, 200}},
  };
  for (const Case& c : cases) {
    const MapPoint p = project(area, c.place);
    EXPECT_FLOAT_EQ(p.x, c.point.x) << c.place.longitude << "," << c.place.latitude;
    EXPECT_FLOAT_EQ(p.y, c.point.y) << c.place.longitude << "," << c.place.latitude;
  }
}

TEST(MinerMapIdentity, TheLocalIdentityLandsWhereTheNumbersSay) {
  // Places on the map derive from this hash, so a change in it would move the markers. Exact
  // values are therefore pinned here.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(own_identity(""), "local");
  // An identity made of blanks counts as none and falls back to "local"; otherwise the blanks
  // around it are trimmed.
  EXPECT_EQ(own_identity(" \t\n"), "local");
  EXPECT_EQ(own_identity("  dax1abc "), "dax1abc");

  const std::uint64_t h = fnv1a64("local");
  EXPECT_EQ(h, 0x249f1fb6f3a680e8ULL);
  // The own anchor is (h + 2) mod 7. This hash leaves 4 when divided by 7, so the index is 6.
  EXPECT_EQ(own_anchor_index(h), 6U);
  const GeoPoint place = identity_place(h, own_anchor_index(h));
  EXPECT_NEAR(place.longitude, 136.067F, 0.001F);
  EXPECT_NEAR(place.latitude, -22.282F, 0.001F);

  const MapRect area{0, 0, 1000, 1000};
  const MapPoint at = project(area, place);
  // (136.067 + 180) / 360 is about 0.878 of the width, and (90 + 22.282) / 180 about 0.624 of the
  // height. The square area of 1000 points lets these fractions be read off directly.
  EXPECT_NEAR(at.x / 1000.0F, 0.878F, 0.0005F);
  EXPECT_NEAR(at.y / 1000.0F, 0.624F, 0.0005F);
  // At t = 0 the wobble is (0, 2).
  const MapPoint marker = own_marker_position(area, "", 0.0F);
  EXPECT_FLOAT_EQ(marker.x, at.x);
  EXPECT_FLOAT_EQ(marker.y, at.y + 2.0F);
  // Both spellings trim to the same identity, and at equal times the wobble is equal too, so the
  // positions match exactly.
  EXPECT_EQ(own_marker_position(area, " local ", 3.0F), own_marker_position(area, "local", 3.0F));
}

TEST(MinerMapIdentity, AnchorsWrapAndPeersUseTheirFirstNonBlankIdentity) {
  // (h + 2) wraps around 64 bits before the modulo.
  EXPECT_EQ(own_anchor_index(UINT64_MAX), 1U);  // (2^64 - 1 + 2) mod 2^64 = 1
  // Peers take h mod 7 without the added 2. For the own marker the wrap matters: without it, 2^64
  // + 1 would leave 3 when divided by 7 instead of 1.
  EXPECT_EQ(peer_anchor_index(UINT64_MAX), UINT64_MAX % 7);

  // The fields are filled from the weakest to the strongest, and each new one has to win over
  // those set before it. The resulting order is node_id, miner_address, listen_addr,
  // observed_addr, addr.
  PeerListEntry peer;
  peer.addr = "10.0.0.1:1";
  EXPECT_EQ(peer_identity(peer), "10.0.0.1:1");
  peer.observed_addr = "obs";
  EXPECT_EQ(peer_identity(peer), "obs");
  peer.listen_addr = "listen";
  EXPECT_EQ(peer_identity(peer), "listen");
  peer.miner_address = " \t ";  // blank: skipped
  EXPECT_EQ(peer_identity(peer), "listen");
  // Unlike own_identity, peer_identity only uses trimming to decide whether a field is blank. The
  // blanks stay in the result, and so they would count in its hash.
  peer.miner_address = " miner ";  // taken as stored
  EXPECT_EQ(peer_identity(peer), " miner ");
  peer.node_id = "node";
  EXPECT_EQ(peer_identity(peer), "node");

  // Same identity, same place; only the wobble phase differs.
  PeerListEntry twin;
  twin.node_id = "node";
  twin.addr = "elsewhere";
  const MapRect area{0, 0, 720, 360};
  // The index, 0 or 5, feeds only the wobble. Taking each peer's wobble away again must leave the
  // same base point, although the two addr values differ.
  const MapPoint a = peer_marker_position(area, peer, 0, 0.0F);
  const MapPoint b = peer_marker_position(area, twin, 5, 0.0F);
  const MapPoint wa = peer_wobble(0, 0.0F);
  const MapPoint wb = peer_wobble(5, 0.0F);
  EXPECT_NEAR(a.x - wa.x, b.x - wb.x, 1e-3F);
  EXPECT_NEAR(a.y - wa.y, b.y - wb.y, 1e-3F);
  EXPECT_NE(a, b);

  const std::uint64_t h = fnv1a64("node");
  const GeoPoint place = identity_place(h, peer_anchor_index(h));
  const GeoPoint anchor = kMapAnchors.at(h % 7);
  // Bits 8 to 15 of the hash shift the longitude by up to 17 degrees either way, and bits 16 to 23
  // the latitude by up to 9. A byte of 0 gives -0.5 * 34 = -17, and 255 gives +17. This spreads
  // out peers that share an anchor.
  EXPECT_NEAR(place.longitude, anchor.longitude + (static_cast<float>((h >> 8) & 255) / 255.0F - 0.5F) * 34.0F, 1e-4F);
  EXPECT_NEAR(place.latitude, anchor.latitude + (static_cast<float>((h >> 16) & 255) / 255.0F - 0.5F) * 18.0F, 1e-4F);
}

TEST(MinerMapMotion, WobbleAndRings) {
  const float t = 2.5F;
  const MapPoint own = own_wobble(t);
  // The sway is at most 3 points sideways and 2 up or down. The two rates differ, 0.45 and 0.39,
  // so the marker does not keep to a single closed ellipse.
  EXPECT_FLOAT_EQ(own.x, 3.0F * std::sin(0.45F * t));
  EXPECT_FLOAT_EQ(own.y, 2.0F * std::cos(0.39F * t));
  const MapPoint peer = peer_wobble(3, t);
  // The phase uses the index plus one: index 3 gives the factor 4. Peer 0 therefore already has a
  // phase of its own and does not sway in step with the own marker.
  EXPECT_FLOAT_EQ(peer.x, 3.0F * std::sin(1.37F * 4.0F + 0.45F * t));
  EXPECT_FLOAT_EQ(peer.y, 2.0F * std::cos(0.91F * 4.0F + 0.39F * t));
  EXPECT_FLOAT_EQ(own_ring_radius(0.0F), 20.0F);
  // The time is pi / 2, where a sine is at its peak. The ring is then 2 points wider than the 20
  // it has at time 0.
  EXPECT_FLOAT_EQ(own_ring_radius(1.57079632679F), 22.0F);
  EXPECT_FLOAT_EQ(peer_ring_radius(7.5F, 0, 0.0F), 13.0F);
  EXPECT_FLOAT_EQ(own_marker_radius(1.5F), 15.0F);
}

TEST(MinerMapMarkers, StyleFollowsReachability) {
  struct Case {
    bool reachable;
    bool live;
    PeerMarkerKind kind;
    float radius;
    float line;
  };
  // Reachability is looked at first, so a reachable peer is Direct whether or not it is globally
  // live. The base radius is multiplied by the zoom: 7.5 * 1.2 = 9 points for a direct peer.
  const std::vector<Case> cases = {
      {true, true, PeerMarkerKind::Direct, 7.5F * 1.2F, 1.1F},
      {true, false, PeerMarkerKind::Direct, 7.5F * 1.2F, 1.1F},
      {false, true, PeerMarkerKind::Live, 6.5F * 1.2F, 0.6F},
      {false, false, PeerMarkerKind::Offline, 5.0F * 1.2F, 0.0F},
  };
  for (const Case& c : cases) {
    PeerListEntry peer;
    peer.reachable = c.reachable;
    peer.global_live = c.live;
    const PeerMarkerStyle style = peer_marker_style(peer, 1.2F);
    EXPECT_EQ(style.kind, c.kind);
    EXPECT_FLOAT_EQ(style.radius, c.radius);
    EXPECT_FLOAT_EQ(style.line_width, c.line);
  }
}

TEST(MinerMapMarkers, OwnMarkerIsLiveForFourteenSeconds) {
  // A made-up time point, so the result does not hang on the real clock or on how fast the test
  // runs.
  const steady_clock::time_point found = steady_clock::time_point{} + std::chrono::hours(5);
  EXPECT_FALSE(own_marker_live(std::nullopt, found));
  EXPECT_TRUE(own_marker_live(found, found));
  // The limit itself still counts as live, and one millisecond more ends it.
  EXPECT_TRUE(own_marker_live(found, found + seconds(14)));
  EXPECT_FALSE(own_marker_live(found, found + seconds(14) + milliseconds(1)));
  EXPECT_FALSE(own_marker_live(found, found + seconds(60)));
}

TEST(MinerMapColours, PalettesAndTheLinearFade) {
  EXPECT_EQ(map_palette(true).background, (MapColour{15, 18, 25, 235}));
  EXPECT_EQ(map_palette(true).map_area, (MapColour{20, 37, 55, 180}));
  EXPECT_EQ(map_palette(true).grid, (MapColour{90, 120, 150, 55}));
  EXPECT_EQ(map_palette(true).land, (MapColour{75, 92, 86, 120}));
  EXPECT_EQ(map_palette(true).grey, (MapColour{80, 80, 80, 255}));
  EXPECT_EQ(map_palette(false).background, (MapColour{236, 241, 247, 245}));
  EXPECT_EQ(map_palette(false).map_area, (MapColour{210, 229, 244, 160}));
  EXPECT_EQ(map_palette(false).grid, (MapColour{80, 120, 150, 55}));
  EXPECT_EQ(map_palette(false).land, (MapColour{120, 155, 132, 115}));
  EXPECT_EQ(map_palette(false).grey, (MapColour{165, 165, 165, 255}));

  // White and black are the fixed points of the transfer curve; 255 * 0.55
  // in linear light is 196 in sRGB, the alpha is scaled directly.
  EXPECT_EQ(linear_faded(MapColour{255, 255, 255, 255}, 0.55F), (MapColour{196, 196, 196, 140}));
  // Alpha skips the transfer curve: 100 * 0.55 = 55. In the white case above it is 255 * 0.55 =
  // 140.25, stored as 140.
  EXPECT_EQ(linear_faded(MapColour{0, 0, 0, 100}, 0.55F), (MapColour{0, 0, 0, 55}));
  // A factor of 1 has to survive the way into linear light and back without a rounding step
  // showing up in any channel.
  EXPECT_EQ(linear_faded(kDirectColour, 1.0F), kDirectColour);
  const MapColour direct = linear_faded(kDirectColour, 0.55F);
  EXPECT_EQ(direct.b, 196);
  EXPECT_EQ(direct.a, 140);
  // Darker channels lose more of their sRGB value than the plain factor.
  EXPECT_LT(direct.r, 72 * 0.80);
  // Together with the line above this brackets the faded red between about 35.6 and 57.6. Its
  // start value of 72 sits low on the curve, where fading takes away more than it does near white.
  EXPECT_GT(direct.r, 72 * 0.55 * 0.9);
}

TEST(MinerMapLegend, DotsTextsAndCounters) {
  const MapRect area{100, 50, 600, 350};
  const auto legend = map_legend(area);
  EXPECT_EQ(legend[0].label, "direct");
  EXPECT_EQ(legend[1].label, "global live");
  EXPECT_EQ(legend[2].label, "offline/stale");
  // The dots stand 12, 98 and 222 points from the left edge of the area. The gaps are unequal, 86
  // and then 124, so they are fixed places and not an even spacing.
  const float xs[] = {112, 198, 322};
  for (std::size_t i = 0; i < legend.size(); ++i) {
    EXPECT_FLOAT_EQ(legend[i].dot.x, xs[i]);
    // 20 points above the bottom of the area: 350 - 20 = 330.
    EXPECT_FLOAT_EQ(legend[i].dot.y, 330);
    EXPECT_FLOAT_EQ(legend[i].text.x, xs[i] + 8);
    EXPECT_FLOAT_EQ(legend[i].text.y, 330);
  }
  WalletSnapshot snapshot;
  snapshot.globally_live_peers = 3;
  snapshot.direct_reachable_peers = 1;
  snapshot.known_peers = 9;
  EXPECT_EQ(map_counters_text(snapshot), "3 global live - 1 direct - 9 known");
}

TEST(MinerMapBlockStream, CardAgePlaceAndOpacity) {
  // The ages are unsigned, so a plain subtraction for a block ahead of the clock would wrap to a
  // huge number and fade the card at once. Such cases give 0 instead.
  EXPECT_EQ(block_card_age(1000, 990), 10U);
  EXPECT_EQ(block_card_age(1000, 1000), 0U);
  EXPECT_EQ(block_card_age(1000, 1005), 0U);  // ahead of the clock
  EXPECT_EQ(block_card_age(0, 5), 0U);        // clock before 1970

  struct Case {
    std::size_t index;
    std::uint32_t age;
    std::uint8_t alpha;
  };
  // Opacity starts at 238 and loses 34 for each place down the stream and 0.7 for each second,
  // with 35 as the floor. Index 5 at age 5 gives 238 - 170 - 3.5 = 64.5, stored as 64. Index 4 at
  // age 100 would be 32 and is raised to 35. The largest possible age must end at the floor as
  // well.
  const std::vector<Case> cases = {
      {0, 0, 238},  {1, 0, 204}, {2, 0, 170},  {5, 0, 68},          {0, 10, 231}, {0, 1, 237},  // 237.3
      {0, 300, 35}, {5, 5, 64},  {4, 100, 35}, {0, UINT32_MAX, 35},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_card_alpha(c.index, c.age), c.alpha) << c.index << " at age " << c.age;
  }

  const MapLayout layout = map_layout(MapPoint{0, 100}, 900.0F, 1.0F);  // 360 high, cards 54
  // The first card starts 34 points below the top of the map: 100 + 34.
  EXPECT_FLOAT_EQ(block_card_top(layout, 0, 0), 134.0F);
  EXPECT_FLOAT_EQ(block_card_top(layout, 0, 7), 136.0F);  // 2 points lower once a second old
  // One card step is 69 points, the 54 of the card and a gap of 15. The last 2 are the shift of a
  // card that is at least a second old.
  EXPECT_FLOAT_EQ(block_card_top(layout, 2, 1), 100 + 34 + 2 * 69 + 2);
  // Bottom 460, card 54: a card may start at most at 406.
  EXPECT_TRUE(block_card_fits(layout, block_card_top(layout, 3, 5)));  // 343
  // The boundary belongs to the fitting side: 406 + 54 = 460 touches the bottom exactly. At index
  // 4, 410 + 54 = 464 goes past it.
  EXPECT_TRUE(block_card_fits(layout, 406.0F));
  EXPECT_FALSE(block_card_fits(layout, block_card_top(layout, 4, 0)));  // 410
  EXPECT_FALSE(block_card_fits(layout, block_card_top(layout, 5, 0)));

  EXPECT_EQ(block_card_fill(true, 99), (MapColour{64, 150, 96, 99}));
  EXPECT_EQ(block_card_fill(false, 35), (MapColour{66, 102, 145, 35}));
  RecentBlock block;
  block.height = 12;
  block.reward = "50";
  EXPECT_EQ(block_card_title(block), "#12  50 DAX");
}

// Every card of the stream, own or not, young or faded, on either theme's
// backdrop, keeps its texts readable; where the stated colours read already
// (a young card on the dark theme) they stay as they are.
TEST(MinerMapBlockStream, CardTextsStayReadableOnBothThemes) {
  // The map's background is itself slightly transparent, so it has to be laid over an opaque
  // window colour before a contrast can be worked out.
  const MapColour dark_window{15, 15, 15, 255};
  const MapColour light_window{240, 240, 240, 255};
  const struct {
    const char* theme;
    MapColour backdrop;
  } themes[] = {{"dark", blend_over(map_palette(true).background, dark_window)},
                {"light", blend_over(map_palette(false).background, light_window)}};
  for (const auto& theme : themes) {
    for (const bool own : {true, false}) {
      // Two themes, two kinds of card, six places and four ages make 96 cards, with two texts
      // each. The ages run from a new card to one whose opacity has reached the floor.
      for (std::size_t k = 0; k < 6; ++k) {
        for (const std::uint32_t age : {0U, 30U, 120U, 400U}) {
          const std::uint8_t alpha = block_card_alpha(k, age);
          const MapColour card = block_card_fill(own, alpha);
          // Contrast is defined for the colours the eye sees, so the layers are flattened from
          // below: the card over the backdrop first, then the text over that result.
          const MapColour under = blend_over(card, theme.backdrop);
          MapColour label = kCardLabelColour;
          label.a = alpha;
          for (const MapColour wanted : {MapColour{255, 255, 255, alpha}, label}) {
            // The function gets the raw card and backdrop colours and may return a colour other
            // than the wanted one. The check looks only at the contrast achieved, not at which
            // colour was picked.
            const MapColour shown = readable_card_text(wanted, card, theme.backdrop);
            EXPECT_GE(contrast_ratio(blend_over(shown, under), under), kCardTextContrast)
                << theme.theme << " own " << own << " card " << k << " age " << age;
          }
        }
      }
    }
  }
  const MapColour young{255, 255, 255, block_card_alpha(0, 0)};
  // A text that reads well already must come back unchanged, alpha included. Without this check,
  // always returning a stronger colour would pass the loop above.
  EXPECT_EQ(readable_card_text(young, block_card_fill(false, young.a), themes[0].backdrop), young);
  // Plain contrast figures: black on white is the most there is.
  EXPECT_NEAR(contrast_ratio({0, 0, 0, 255}, {255, 255, 255, 255}), 21.0, 0.01);
  EXPECT_NEAR(contrast_ratio({118, 118, 118, 255}, {255, 255, 255, 255}), 4.54, 0.02);
}

TEST(MinerMapLayout, APanelNarrowerThanTheWideMapGetsTheStreamUnderTheWorld) {
  // 719 is just below the 720 points at which the wide arrangement starts. map_layout would widen
  // each of these to 720, whereas fitted_map_layout keeps to the room it is given.
  for (const float available : {274.0F, 400.0F, 719.0F}) {
    const MapLayout layout = fitted_map_layout(MapPoint{100.0F, 50.0F}, available, 1.0F);
    EXPECT_FLOAT_EQ(layout.whole.width(), available);
    EXPECT_LE(layout.area.right, layout.whole.right);
    EXPECT_LE(layout.stream_left + layout.card_width, layout.whole.right);
    // The cards begin at or below the lower edge of the world, so the two do not share any height.
    EXPECT_GE(layout.stream_top, layout.area.bottom);
    // Every card of the stream fits under the world.
    for (std::size_t k = 0; k < kMaxBlockCards; ++k) {
      // Age 1 is the demanding case, since a card sits 2 points lower from its first second on.
      EXPECT_TRUE(block_card_fits(layout, block_card_top(layout, k, 1))) << available << " card " << k;
    }
  }
  const MapLayout wide = fitted_map_layout(MapPoint{0, 0}, 900.0F, 1.0F);
  EXPECT_EQ(wide.whole, map_layout(MapPoint{0, 0}, 900.0F, 1.0F).whole);
  // From 720 points up the result is that of map_layout, with the stream beside the world and
  // starting at the top of the map.
  EXPECT_FLOAT_EQ(wide.stream_top, wide.whole.top);
}

TEST(MinerMapLabels, NoLabelOverAnotherOverAMarkerOrOutsideTheArea) {
  const MapRect area{0, 0, 300, 200};
  struct Case {
    const char* what;
    std::vector<LabelWish> wishes;
    std::vector<MapDisc> discs;
    std::vector<std::optional<MapPoint>> top_left;  // none: left out
  };
  // A wish holds the marker's centre, the distance to the label's centre, and the label's width
  // and height. Under (100, 100) the corner is (100 - 20, 100 + 15 - 6) = (80, 109); over it, the
  // top is 100 - 15 - 6 = 79. Near the right edge 275 + 40 would reach 315, so the left side moves
  // to 260. The disc of radius 60 covers heights 40 to 160, and with them both places.
  const std::vector<Case> cases = {
      {"alone, under its marker", {{{100, 100}, 15, 40, 12}}, {{{100, 100}, 7}}, {MapPoint{80, 109}}},
      {"two on one place: the second goes over",
       {{{100, 100}, 15, 40, 12}, {{100, 100}, 15, 40, 12}},
       {{{100, 100}, 7}},
       {MapPoint{80, 109}, MapPoint{80, 79}}},
      {"a marker under it: over instead",
       {{{100, 100}, 15, 40, 12}},
       {{{100, 100}, 7}, {{100, 118}, 5}},
       {MapPoint{80, 79}}},
      {"at the right edge: moved inside", {{{295, 100}, 15, 40, 12}}, {}, {MapPoint{260, 109}}},
      {"nowhere free (a wide disc): left out", {{{100, 100}, 15, 40, 12}}, {{{100, 100}, 60}}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto placed = place_map_labels(c.wishes, c.discs, {}, area);
    // The result has one slot for each wish, in the order of the wishes, so a label left out does
    // not shift the later ones.
    ASSERT_EQ(placed.size(), c.top_left.size()) << c.what;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      ASSERT_EQ(placed[i].has_value(), c.top_left[i].has_value()) << c.what << " " << i;
      if (!placed[i]) continue;
      EXPECT_FLOAT_EQ(placed[i]->left, c.top_left[i]->x) << c.what << " " << i;
      EXPECT_FLOAT_EQ(placed[i]->top, c.top_left[i]->y) << c.what << " " << i;
      EXPECT_LE(placed[i]->right, area.right) << c.what;
    }
  }
  // A taken rectangle (the legend, the counters) is kept clear too.
  const auto beside = place_map_labels({{{100, 100}, 15, 40, 12}}, {}, {MapRect{70, 105, 130, 125}}, area);
  ASSERT_TRUE(beside[0].has_value());
  EXPECT_FLOAT_EQ(beside[0]->top, 79.0F);
}

}  // namespace
}  // namespace dax::desktop
