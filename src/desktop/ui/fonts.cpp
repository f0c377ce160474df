#include "ui/fonts.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>

#include <stb_truetype.h>

#include "core/paths.hpp"
#include "model/language.hpp"

namespace dax::desktop::ui {

namespace {

struct RoleFont {
  const char* name;  // the atlas entry's name, which app_font checks
  float size;
  bool strong;
  // Shows translated captions and peer texts: every glyph the interface
  // can show, with CJK merged in. The other roles show fixed English texts.
  bool full;
};

constexpr std::array<RoleFont, kFontRoleCount> kRoles{{
    {"dax-body", 14.0F, false, true},
    {"dax-body-strong", 14.0F, true, true},
    {"dax-small", 13.0F, false, true},
    {"dax-heading", 19.0F, true, true},
    {"dax-text-15", 15.0F, false, false},
    {"dax-weak-16", 16.0F, false, false},
    {"dax-strong-16", 16.0F, true, false},
    {"dax-initial-26", 26.0F, true, false},
    {"dax-title-32", 32.0F, true, false},
    {"dax-title-34", 34.0F, false, false},
}};

// Large glyphs gain nothing from horizontal oversampling.
int oversample_for(float size) { return size >= 24.0F ? 1 : 2; }

constexpr std::uintmax_t kMaxFontBytes = 64U * 1024U * 1024U;

// The atlas stops the program on font data it cannot parse, so bytes are
// checked with the same TrueType reader before it takes them.
bool is_usable_font(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.size() > kMaxFontBytes) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, data, offset) != 0;
}

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Font files are read once per process; the atlas borrows their bytes, so
// they stay alive for the rest of the run.
const std::string* cached_file(const std::string& path) {
  static std::map<std::string, std::optional<std::string>> files;
  auto it = files.find(path);
  if (it == files.end()) {
    std::optional<std::string> bytes;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > 0 && size <= kMaxFontBytes) {
      std::string data;
      data.resize(static_cast<std::size_t>(size));
      std::ifstream in(path, std::ios::binary);
      if (in.read(data.data(), static_cast<std::streamsize>(data.size())) && is_usable_font(data)) {
        bytes = std::move(data);
      }
    }
    it = files.emplace(path, std::move(bytes)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const std::string* kept_custom_font(std::string bytes) {
  static std::list<std::string> kept;
  kept.push_back(std::move(bytes));
  return &kept.back();
}

constexpr const char* kSymbols = "\xE2\x97\x8F\xE2\x98\x80\xF0\x9F\x8C\x99\xE2\x80\xA6\xEF\xBF\xBD";  // ● ☀ 🌙 … �

ImVector<ImWchar> build_ranges(bool full) {
  static const ImWchar kLatin1[] = {0x0020, 0x00FF, 0};
  static const ImWchar kMore[] = {0x0100, 0x017F, 0x0370, 0x03FF, 0};  // Latin Extended-A, Greek
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(kLatin1);
  builder.AddText(kSymbols);
  if (full) {
    builder.AddRanges(kMore);
    const std::string translated = all_translated_text();
    builder.AddText(translated.c_str(), translated.c_str() + translated.size());
  }
  ImVector<ImWchar> built;
  builder.BuildRanges(&built);
  return built;
}

// Only the glyphs the interface can show: whole CJK blocks take far too long
// to rasterise.
const ImWchar* glyph_ranges(bool full) {
  static const ImVector<ImWchar> full_ranges = build_ranges(true);
  static const ImVector<ImWchar> latin_ranges = build_ranges(false);
  return full ? full_ranges.Data : latin_ranges.Data;
}

ImFont* add_font(ImFontAtlas& atlas, const std::string& bytes, const RoleFont& role, bool merge, int oversample) {
  ImFontConfig config;
  // Marked as the atlas's own so that it takes the bytes without copying
  // them (a copy per role of a CJK font is tens of megabytes), then marked
  // borrowed so that it never frees them: the cache keeps them for the run.
  config.FontDataOwnedByAtlas = true;
  config.MergeMode = merge;
  config.OversampleH = oversample;
  config.OversampleV = 1;
  std::strncpy(config.Name, role.name, sizeof(config.Name) - 1);
  // The atlas never writes to the font data.
  void* data = const_cast<char*>(bytes.data());
  ImFont* font =
      atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), role.size, &config, glyph_ranges(role.full));
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

}  // namespace

float font_size(FontRole role) { return kRoles.at(static_cast<std::size_t>(role)).size; }

FontSources app_font_sources(const ProcessHost& process) {
  FontSources sources;
  sources.custom = read_asset_bytes(process, kCustomFontAsset);
  return sources;
}

bool build_app_fonts(ImFontAtlas& atlas, const FontSources& sources) {
  std::lock_guard<std::mutex> lock(cache_mutex());
  atlas.Clear();
  const std::string* custom =
      sources.custom && is_usable_font(*sources.custom) ? kept_custom_font(*sources.custom) : nullptr;
  const std::string* regular = cached_file(sources.regular);
  const std::string* bold = cached_file(sources.bold);
  const std::string* cjk = cached_file(sources.cjk);
  if (bold == nullptr) bold = regular;
  if (custom == nullptr && regular == nullptr) {
    atlas.AddFontDefault();
    return false;
  }
  for (const RoleFont& role : kRoles) {
    const std::string* primary = custom != nullptr ? custom : (role.strong ? bold : regular);
    const int oversample = oversample_for(role.size);
    add_font(atlas, *primary, role, false, oversample);
    // Glyphs the program's own font lacks come from the system's.
    if (custom != nullptr && regular != nullptr)
      add_font(atlas, role.strong ? *bold : *regular, role, true, oversample);
    if (role.full && cjk != nullptr) add_font(atlas, *cjk, role, true, 1);
  }
  return true;
}

ImFont* app_font(FontRole role) {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const auto index = static_cast<int>(role);
  if (atlas == nullptr || atlas->Fonts.Size != static_cast<int>(kFontRoleCount)) return nullptr;
  ImFont* font = atlas->Fonts[index];
  if (font == nullptr || font->ConfigData == nullptr || !font->IsLoaded()) return nullptr;
  if (std::strcmp(font->ConfigData->Name, kRoles.at(static_cast<std::size_t>(index)).name) != 0) return nullptr;
  return font;
}

ScopedFont::ScopedFont(FontRole role) {
  if (ImFont* font = app_font(role)) {
    ImGui::PushFont(font);
    pushed_ = true;
  }
}

ScopedFont::~ScopedFont() {
  if (pushed_) ImGui::PopFont();
}

float role_height(FontRole role) {
  const ImFont* font = app_font(role);
  return font != nullptr ? font->FontSize : ImGui::GetFontSize();
}

}  // namespace dax::desktop::ui
