/*
 * Reads and writes the settings record from one table, kFields, which pairs each key with a
 * pointer to its member. Reading starts from a copy of the defaults and overwrites the members
 * found, through read_field, for both the object and the array form. Writing walks the same table
 * through append_value, so keys, order and types cannot drift apart between the two directions.
 * Enumerations pass through the name tables, where a name's position is its enumerator's value.
 */
#include "model/gui_prefs.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

#include "build_settings.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

namespace dax::desktop {
namespace {

// Each list below must keep the order of its enumeration: variant_name indexes it by value, and
// read_field casts the position found back to the enumerator.
constexpr std::array<std::string_view, 3> kThemeNames = {"System", "Dark", "Light"};
constexpr std::array<std::string_view, 8> kLanguageNames = {"EnUs", "ElGr", "FrFr", "DeDe",
                                                            "EsEs", "ZhCn", "JaJp", "KoKr"};
constexpr std::array<std::string_view, 2> kPeerViewModeNames = {"Web", "List"};
constexpr std::array<std::string_view, 3> kSetupProfileNames = {"RegtestLan", "Testnet", "Mainnet"};
constexpr std::array<std::string_view, 4> kActivityTypeNames = {"All", "Transfer", "Mining", "KnsRegistration"};
constexpr std::array<std::string_view, 5> kActivityStatusNames = {"All", "Mempool", "Confirmed", "Immature", "Matured"};

// Picks the name list by type at compile time, so reading and writing share the same one. A new
// enumeration among the settings needs its own branch here and an alternative in Member.
template <class E>
constexpr std::span<const std::string_view> variant_names() {
  if constexpr (std::is_same_v<E, Theme>) return kThemeNames;
  if constexpr (std::is_same_v<E, Language>) return kLanguageNames;
  if constexpr (std::is_same_v<E, PeerViewMode>) return kPeerViewModeNames;
  if constexpr (std::is_same_v<E, SetupProfile>) return kSetupProfileNames;
  if constexpr (std::is_same_v<E, ActivityTypeFilter>) return kActivityTypeNames;
  if constexpr (std::is_same_v<E, ActivityStatusFilter>) return kActivityStatusNames;
}

template <class E>
std::string_view variant_name(E value) {
  const auto names = variant_names<E>();
  const auto index = static_cast<std::size_t>(value);
  // A value outside the enumeration gives an empty name instead of reading past the list.
  return index < names.size() ? names[index] : std::string_view{};
}

// One pointer to member per field type; the file's key order is this table's.
using Member =
    std::variant<std::string GuiPrefs::*, std::uint8_t GuiPrefs::*, std::uint64_t GuiPrefs::*, bool GuiPrefs::*,
                 float GuiPrefs::*, Theme GuiPrefs::*, Language GuiPrefs::*, PeerViewMode GuiPrefs::*,
                 SetupProfile GuiPrefs::*, ActivityTypeFilter GuiPrefs::*, ActivityStatusFilter GuiPrefs::*>;

// One setting: its key in the file and where it lives in GuiPrefs. The alternative held by the
// variant also decides how the value is read and written.
struct Field {
  std::string_view key;
  Member member;
};

// The order matters twice: gui_prefs_text writes in it, and read_array_form assigns elements by
// it, so a row put in the middle shifts the meaning of every later array element. The count must
// match the rows, since a larger one would leave entries with an empty key and a null member
// pointer.
const std::array<Field, 34> kFields = {{
    {"config_path", &GuiPrefs::config_path},
    {"payout_address", &GuiPrefs::payout_address},
    {"cpu_percent", &GuiPrefs::cpu_percent},
    {"gpu_percent", &GuiPrefs::gpu_percent},
    {"theme", &GuiPrefs::theme},
    {"language", &GuiPrefs::language},
    {"auto_start_windows", &GuiPrefs::auto_start_windows},
    {"sound_enabled", &GuiPrefs::sound_enabled},
    {"network_sound_enabled", &GuiPrefs::network_sound_enabled},
    {"mining_loop_sound_enabled", &GuiPrefs::mining_loop_sound_enabled},
    {"visual_enabled", &GuiPrefs::visual_enabled},
    {"auto_sync_wallet_balances", &GuiPrefs::auto_sync_wallet_balances},
    {"auto_sync_wallet_interval_secs", &GuiPrefs::auto_sync_wallet_interval_secs},
    {"start_mining_on_open", &GuiPrefs::start_mining_on_open},
    {"confirm_plaintext_wallet_risk", &GuiPrefs::confirm_plaintext_wallet_risk},
    {"benchmark_seconds", &GuiPrefs::benchmark_seconds},
    {"pace_to_target_spacing", &GuiPrefs::pace_to_target_spacing},
    {"peer_view_mode", &GuiPrefs::peer_view_mode},
    {"peer_zoom", &GuiPrefs::peer_zoom},
    {"activity_type_filter", &GuiPrefs::activity_type_filter},
    {"activity_status_filter", &GuiPrefs::activity_status_filter},
    {"activity_page", &GuiPrefs::activity_page},
    {"setup_complete", &GuiPrefs::setup_complete},
    {"setup_profile", &GuiPrefs::setup_profile},
    {"setup_bootnodes", &GuiPrefs::setup_bootnodes},
    {"setup_advertise_addr", &GuiPrefs::setup_advertise_addr},
    {"setup_listen_for_peers", &GuiPrefs::setup_listen_for_peers},
    {"setup_seed_node_mode", &GuiPrefs::setup_seed_node_mode},
    {"allow_isolated_regtest_mining", &GuiPrefs::allow_isolated_regtest_mining},
    {"auto_check_updates", &GuiPrefs::auto_check_updates},
    {"auto_download_updates", &GuiPrefs::auto_download_updates},
    {"auto_install_updates", &GuiPrefs::auto_install_updates},
    {"stop_miner_on_update_available", &GuiPrefs::stop_miner_on_update_available},
    {"update_url", &GuiPrefs::update_url},
}};

// The keys alone, copied out of kFields in the same order, so that position k in this list is also
// row k of the table. Built on the first call and kept for the life of the program.
const std::array<std::string_view, kFields.size()>& field_keys() {
  static const auto keys = [] {
    std::array<std::string_view, kFields.size()> out{};
    for (std::size_t k = 0; k < kFields.size(); ++k) out[k] = kFields[k].key;
    return out;
  }();
  return keys;
}

// Values just below 2^128 still round to the largest float; only what would
// become infinite is refused.
constexpr double kFloatOverflow = 0x1.ffffffp127;

// Brings every kind of JSON number to double first, then checks the range once before narrowing to
// float.
Result<float> float_from_number(const json::Number& number) {
  double value = 0;
  switch (number.kind) {
    case json::Number::Kind::Unsigned: value = static_cast<double>(number.u); break;
    case json::Number::Kind::Negative: value = static_cast<double>(number.i); break;
    case json::Number::Kind::Float: value = number.f; break;
    case json::Number::Kind::BigInteger: {
      const std::string& digits = number.digits;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // Digits too large even for a double, or not consumed to the end, are refused.
      if (ec != std::errc{} || end != digits.data() + digits.size()) return Error("number out of range");
      break;
    }
  }
  // Written as a negated comparison so that NaN is refused too.
  if (!(std::fabs(value) < kFloatOverflow)) return Error("number out of range for f32");
  constexpr float kMax = std::numeric_limits<float>::max();
  // Values between the largest float and the limit are clamped by hand, because the language does
  // not define the result of casting a double beyond the float range.
  if (std::fabs(value) > kMax) return value > 0 ? kMax : -kMax;
  return static_cast<float>(value);
}

// Takes the value whole before looking at its kind, so the error can describe what was found
// instead. Integers are accepted: 1 reads as 1.0.
Result<float> read_f32(json::Reader& reader) {
  json::Value value = DAX_TRY(reader.read_value());
  if (value.kind() != json::Value::Kind::Number) return Error(json::invalid_type(json::describe(value), "f32"));
  return float_from_number(value.as_number());
}

// Reads one value into the member at row index. The visitor is compiled once per alternative of
// Member, and the member's type T selects the matching reader, so a new row of a known type needs
// no change here.
Status read_field(json::Reader& reader, std::size_t index, GuiPrefs& out) {
  return std::visit(
      [&](auto member) -> Status {
        using T = std::remove_reference_t<decltype(out.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out.*member = DAX_TRY(reader.read_string());
        } else if constexpr (std::is_same_v<T, bool>) {
          out.*member = DAX_TRY(reader.read_bool());
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
          out.*member = DAX_TRY(reader.read_u8());
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.*member = DAX_TRY(reader.read_u64());
        } else if constexpr (std::is_same_v<T, float>) {
          out.*member = DAX_TRY(read_f32(reader));
        } else {
          // The reader gives the position of the name in the list, for example 1 for "Dark", which
          // the cast turns into Theme::Dark.
          const std::size_t variant = DAX_TRY(reader.read_identifier(variant_names<T>()));
          out.*member = static_cast<T>(variant);
        }
        return success();
      },
      kFields[index].member);
}

// The object form: any order, unknown members skipped, repeats refused,
// every member optional.
Status read_object_form(json::Reader& reader, GuiPrefs& out) {
  // One bit per field, here the low 34 bits. The shift is defined only below 64, so the table must
  // stay shorter than that.
  const json::RecordShape shape{"struct GuiPrefs", field_keys(), (std::uint64_t{1} << kFields.size()) - 1};
  return reader.read_record(shape, [&](json::Reader& r, std::size_t k) { return read_field(r, k, out); });
}

// The array form: the fields in record order; missing trailing ones keep
// their defaults, one too many is refused.
Status read_array_form(json::Reader& reader, GuiPrefs& out) {
  // Lives outside the callback, which captures it by reference, so it counts across elements.
  std::size_t next = 0;
  return reader.read_seq([&](json::Reader& r) -> Status {
    // With 34 fields, a 35th element arrives when next is 34 and is reported as length 35.
    if (next >= kFields.size())
      return Error(json::invalid_length(next + 1, json::elements_in_sequence(kFields.size())));
    return read_field(r, next++, out);
  });
}

std::string zoom_text(float zoom) {
  // JSON has no infinities; a zoom that became one is stored as the default.
  if (!std::isfinite(zoom)) zoom = 1.0F;
  std::array<char, 32> buffer{};
  // Without a precision, to_chars gives the shortest text that reads back as the same float.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), zoom);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  // Keeps the number recognisable as a float: 1 becomes "1.0", while 1.25 and 1e+20 stay as they
  // are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The counterpart of read_field: the type behind the pointer selects the JSON form, and what is
// appended must be something read_field accepts for that type.
void append_value(std::string& out, const GuiPrefs& prefs, const Member& member) {
  std::visit(
      [&](auto pointer) {
        const auto& value = prefs.*pointer;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          json::append_string(out, value);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint64_t>) {
          // to_string widens the 8-bit values to int, so 50 is written as digits and not as a
          // character.
          out += std::to_string(value);
        } else if constexpr (std::is_same_v<T, float>) {
          out += zoom_text(value);
        } else {
          json::append_string(out, variant_name(value));
        }
      },
      member);
}

}  // namespace

std::string default_update_url() {
  return std::string("https://") + dax::build::kUpdateHost + "/mainnet/linux-x64/manifest.json";
}

// Only these three members depend on the caller or the build; the rest keep the initial values
// given in GuiPrefs.
GuiPrefs default_gui_prefs(const PrefsDefaultsSource& source) {
  GuiPrefs prefs;
  prefs.config_path = source.config_arg.value_or(kDefaultConfigPath);
  prefs.language = source.detected_language;
  prefs.update_url = default_update_url();
  return prefs;
}

Result<GuiPrefs> read_gui_prefs(const json::Value& object, const GuiPrefs& defaults) {
  // Works on a copy, so an error halfway returns no partly filled record and leaves the defaults
  // untouched.
  GuiPrefs out = defaults;
  json::Reader reader(object);
  const Status read =
      object.kind() == json::Value::Kind::Array ? read_array_form(reader, out) : read_object_form(reader, out);
  if (!read.ok()) return read.error();
  return out;
}

Result<GuiPrefs> parse_gui_prefs_text(std::string_view text, const GuiPrefs& defaults) {
  GuiPrefs out = defaults;
  json::Reader reader(text);
  // Looks past JSON white space to choose the form. Text that is empty or starts with anything but
  // a bracket goes to the object form, which then reports the error.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  const bool array = first != std::string_view::npos && text[first] == '[';
  DAX_TRY_STATUS(array ? read_array_form(reader, out) : read_object_form(reader, out));
  DAX_TRY_STATUS(reader.finish());
  return out;
}

std::string gui_prefs_text(const GuiPrefs& prefs) {
  std::string out = "{\n";
  for (std::size_t k = 0; k < kFields.size(); ++k) {
    // The comma goes before each member but the first, since JSON allows none after the last.
    if (k > 0) out += ",\n";
    out += "  ";
    json::append_string(out, kFields[k].key);
    out += ": ";
    append_value(out, prefs, kFields[k].member);
  }
  out += "\n}";
  return out;
}

// The names returned here and below are views of string constants and stay valid for the life of
// the program.
std::string_view theme_name(Theme value) { return variant_name(value); }
std::string_view language_name(Language value) { return variant_name(value); }
std::string_view peer_view_mode_name(PeerViewMode value) { return variant_name(value); }
std::string_view setup_profile_name(SetupProfile value) { return variant_name(value); }
std::string_view activity_type_filter_name(ActivityTypeFilter value) { return variant_name(value); }
std::string_view activity_status_filter_name(ActivityStatusFilter value) { return variant_name(value); }

}  // namespace dax::desktop
