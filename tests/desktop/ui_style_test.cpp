// The style adjustment, themes, the icon rule and the font set.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/headless_ui.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"

namespace dax::test {
namespace {

using desktop::IconMap;
using desktop::TextureHandle;
using desktop::ui::FontRole;

// Checks how the app picks icon variants, adjusts the ImGui style, applies themes and builds its
// fonts. Some tests work on a local ImGuiStyle or ImFontAtlas and need no context. Those that call
// apply_theme or app_font first create a HeadlessUi, because the theme is written to the current
// ImGui context's style and the fonts are in that context's atlas. Font tests ask for glyphs
// without the fallback, so a missing character shows up as null.
TEST(UiIcon, PicksTheVariantOfTheThemeAndFallsBackToTheOther) {
  const TextureHandle plain{1, 16, 16};
  const TextureHandle white{2, 16, 16};
  struct Case {
    const char* what;
    IconMap icons;
    bool dark;
    std::optional<std::uint64_t> expected;
  };
  // The texture id tells which variant was returned. For "dark, plain only" the white variant is
  // wanted but absent, so the plain one with id 1 is taken. An icon of another name, such as
  // "sync", is no substitute and gives an empty result.
  const std::vector<Case> cases = {
      {"dark, both", {{"send", plain}, {"send-white", white}}, true, 2},
      {"light, both", {{"send", plain}, {"send-white", white}}, false, 1},
      {"dark, plain only", {{"send", plain}}, true, 1},
      {"light, white only", {{"send-white", white}}, false, 2},
      {"dark, none", {{"sync", plain}}, true, std::nullopt},
      {"light, none", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TextureHandle> icon = desktop::ui_icon(c.icons, "send", c.dark);
    // Must stop the test on a mismatch: past this point an icon implies an expected id, so reading
    // *c.expected below is valid.
    ASSERT_EQ(icon.has_value(), c.expected.has_value()) << c.what;
    if (icon) {
      EXPECT_EQ(icon->id, *c.expected) << c.what;
    }
  }
}

TEST(AppStyle, FloatingWindowsAreOpaqueAndApplyingAgainChangesNothing) {
  for (const bool dark : {true, false}) {
    ImGuiStyle style;
    if (dark) {
      ImGui::StyleColorsDark(&style);
    } else {
      ImGui::StyleColorsLight(&style);
    }
    if (dark) {
      // Confirms that there is something to correct; if the toolkit's colour were already opaque,
      // the alpha check below would prove nothing.
      ASSERT_LT(style.Colors[ImGuiCol_WindowBg].w, 1.0F);  // the toolkit's own is translucent
    }
    // A marker value that the adjustment must leave as it is.
    style.WindowRounding = 3.0F;
    const ImVec4 text = style.Colors[ImGuiCol_Text];
    desktop::apply_app_style(style);
    // A window over the chain panel hides it: no background lets text through.
    for (const ImGuiCol col : {ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg}) {
      EXPECT_EQ(style.Colors[col].w, 1.0F) << "dark " << dark << " colour " << col;
    }
    const ImGuiStyle once = style;
    // Applied to a style that is already adjusted. A relative change, such as adding to the
    // padding or scaling it, would differ from the first result here.
    desktop::apply_app_style(style);
    EXPECT_EQ(std::memcmp(once.Colors, style.Colors, sizeof style.Colors), 0) << "dark " << dark;
    EXPECT_EQ(once.ItemSpacing.x, style.ItemSpacing.x);
    EXPECT_EQ(once.ItemSpacing.y, style.ItemSpacing.y);
    EXPECT_EQ(once.FramePadding.x, style.FramePadding.x);
    EXPECT_EQ(once.FramePadding.y, style.FramePadding.y);
    // Everything else stays, the theme's colours included.
    EXPECT_EQ(style.WindowRounding, 3.0F);
    EXPECT_EQ(style.Colors[ImGuiCol_Text].y, text.y);
  }
}

// The toolkit's child areas (a table's sideways strip) have no background of
// their own; made opaque they must not turn black under the Light theme's dark text.
TEST(AppStyle, AChildAreaTakesTheWindowsColourInEachTheme) {
  HeadlessUi ui;
  for (const desktop::Theme theme : {desktop::Theme::Light, desktop::Theme::Dark}) {
    desktop::apply_theme(theme);
    const ImGuiStyle& style = ImGui::GetStyle();
    // ImGui's own child background is black with alpha 0. Raising only the alpha would give solid
    // black, so the three colour channels are compared with the window's as well.
    const ImVec4 child = style.Colors[ImGuiCol_ChildBg];
    const ImVec4 window = style.Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(child.x, window.x) << static_cast<int>(theme);
    EXPECT_EQ(child.y, window.y) << static_cast<int>(theme);
    EXPECT_EQ(child.z, window.z) << static_cast<int>(theme);
    EXPECT_EQ(child.w, 1.0F) << static_cast<int>(theme);
  }
  desktop::apply_theme(desktop::Theme::Dark);
}

TEST(AppStyle, ThemesKeepTheAdjustmentAndFramesAreAtLeastTheMinimumHigh) {
  HeadlessUi ui;
  struct Case {
    desktop::Theme theme;
    bool dark;
  };
  // System is expected to come out dark in this environment, the same as Dark.
  for (const Case c :
       {Case{desktop::Theme::Light, false}, Case{desktop::Theme::Dark, true}, Case{desktop::Theme::System, true}}) {
    desktop::apply_theme(c.theme);
    EXPECT_EQ(desktop::is_dark_mode(), c.dark) << static_cast<int>(c.theme);
    // Checked after each theme, since changing the theme must not lose the spacing and padding of
    // the app's adjustment.
    EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 10.0F);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 7.0F);
  }
  float small_frame = 0;
  float body_frame = 0;
  // Measured inside a frame because ImGui's frame height is the current font size plus twice the
  // vertical frame padding, here 2 × 7 = 14. Small is the harder case, as its lower text makes a
  // lower frame.
  ui.frame([&] {
    body_frame = ImGui::GetFrameHeight();
    // Changes the font until the end of the lambda, so the body height has to be taken before this
    // line.
    const desktop::ui::ScopedFont small(FontRole::Small);
    small_frame = ImGui::GetFrameHeight();
  });
  EXPECT_GE(body_frame, desktop::kMinWidgetHeight);
  EXPECT_GE(small_frame, desktop::kMinWidgetHeight);
}

// Looks only at the first character of the text. FindGlyph would return the fallback glyph for a
// missing character and so hide the gap.
bool has_glyph(FontRole role, const char* utf8) {
  const ImFont* font = desktop::ui::app_font(role);
  if (font == nullptr) return false;
  unsigned int codepoint = 0;
  ImTextCharFromUtf8(&codepoint, utf8, nullptr);
  return font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) != nullptr;
}

TEST(AppFonts, EveryRoleIsBuiltAndTheCaptionRolesCoverEveryLanguage) {
  HeadlessUi ui;
  for (std::size_t i = 0; i < desktop::ui::kFontRoleCount; ++i) {
    const auto role = static_cast<FontRole>(i);
    const ImFont* font = desktop::ui::app_font(role);
    ASSERT_NE(font, nullptr) << i;
    EXPECT_EQ(font->FontSize, desktop::ui::font_size(role)) << i;
  }
  // ImGui uses the first font of the atlas when none is pushed, so Body has to be added before the
  // other roles.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], desktop::ui::app_font(FontRole::Body));
  // Greek, accents, the three CJK languages, Hangul and the symbols.
  for (const char* text : {"Ε", "λ", "ç", "ñ", "ß", "简", "設", "定", "설", "●", "☀", "…", "\xEF\xBF\xBD"}) {
    for (const FontRole role : {FontRole::Body, FontRole::BodyStrong, FontRole::Small, FontRole::Heading}) {
      EXPECT_TRUE(has_glyph(role, text)) << text << " in role " << static_cast<int>(role);
    }
  }
  // Title32 is checked for a Latin letter only; it isn't among the roles that must cover every
  // language.
  EXPECT_TRUE(has_glyph(FontRole::Title32, "D"));
  // Only the glyphs the interface can show: a CJK character no caption uses is absent.
  EXPECT_FALSE(has_glyph(FontRole::Body, "龘"));
}

TEST(AppFonts, MissingOrBrokenFilesFallBackWithoutFailing) {
  struct Case {
    const char* what;
    desktop::ui::FontSources sources;
    bool app_fonts;
  };
  desktop::ui::FontSources missing;
  missing.regular = "/nonexistent/regular.ttf";
  missing.bold = "/nonexistent/bold.ttf";
  missing.cjk = "/nonexistent/cjk.ttc";
  // The font paths keep their defaults here, so only the custom data is bad and the system fonts
  // can take over.
  desktop::ui::FontSources broken_custom;
  broken_custom.custom = std::string("not a font at all");
  // Copies the missing paths too, so neither the custom data nor a system font is usable.
  desktop::ui::FontSources broken_custom_only = missing;
  broken_custom_only.custom = std::string(64, '\0');
  desktop::ui::FontSources no_bold;
  no_bold.bold = "/nonexistent/bold.ttf";
  const std::vector<Case> cases = {
      {"no font files", missing, false},
      {"broken custom font, system fonts present", broken_custom, true},
      {"broken custom font and no system fonts", broken_custom_only, false},
      {"no bold font", no_bold, true},
  };
  for (const Case& c : cases) {
    ImFontAtlas atlas;
    EXPECT_EQ(desktop::ui::build_app_fonts(atlas, c.sources), c.app_fonts) << c.what;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels makes ImGui rasterise the atlas, so this shows that the fonts left
    // after a fallback can really be built.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    EXPECT_NE(pixels, nullptr) << c.what;
    // On success there is one font for each role; after a false result a single font remains for
    // everything.
    EXPECT_EQ(atlas.Fonts.Size, c.app_fonts ? static_cast<int>(desktop::ui::kFontRoleCount) : 1) << c.what;
  }
}

TEST(AppFonts, AProgramFontServesEveryRoleWithTheSystemFontsMergedBehindIt) {
  desktop::ui::FontSources sources;
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
  // The test needs this font installed and fails here if it isn't.
  ASSERT_TRUE(in);
  sources.custom = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ImFontAtlas atlas;
  ASSERT_TRUE(desktop::ui::build_app_fonts(atlas, sources));
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Builds the atlas, which fills the glyph tables that the lookup below reads.
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  const ImFont* body = atlas.Fonts[0];
  // One primary and two merged sources for a caption role.
  EXPECT_EQ(body->ConfigDataCount, 3);
  // DejaVu Serif has no CJK characters, so this glyph must come from a font merged behind it.
  EXPECT_NE(body->FindGlyphNoFallback(0x8BBE), nullptr);  // 设
}

}  // namespace
}  // namespace dax::test
