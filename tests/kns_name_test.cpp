/*
 * Checks the text and arithmetic layer of KNS: turning typed text into a canonical name, pricing a
 * name by its length, and reading and writing the marker script that claims one. Pricing and
 * marker parsing both take raw text such as " X.DAX " or "Alice" and normalise it first, so a bad
 * label fails in either. The small configuration fixes the label limit and the address prefix, on
 * which the expected prices and the valid owners depend. No chain or wallet state is involved, and
 * the tests share nothing but constants.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/records.hpp"
#include "names/kns_name.hpp"
#include "wallet/address.hpp"

namespace dax {
namespace {

constexpr const char* kLetters = "KNS accepts only latin letters a-z and digits 0-9";
constexpr const char* kEmpty = "KNS name is empty";

// Valid addresses of the key hash of secret key 1 on networks "abc" and "xyz".
constexpr const char* kOwnerAbc = "abc1751e76e8199196d454941c45d1b3a323f1433bd6566e1299";
// Same address as kOwnerAbc with its hex digits in capitals. A parsed marker must hand it back in
// this spelling, not lowered.
constexpr const char* kOwnerAbcUpper = "abc1751E76E8199196D454941C45D1B3A323F1433BD6566E1299";
// Shares its forty digits after the "1" with kOwnerAbc; the last eight differ, because they depend
// on the prefix.
constexpr const char* kOwnerXyz = "xyz1751e76e8199196d454941c45d1b3a323f1433bd6b0b48383";

NodeConfig test_config() {
  NodeConfig config;
  config.network.address_prefix = "abc";
  config.kns.max_label_chars = 32;
  config.kns.base_registration_atoms = 100'000'000;
  config.kns.price_coefficient_atoms = 1'000'000;
  return config;
}

// Raw bytes of the text, with no length byte or opcode in front: a marker script is its text and
// nothing else.
Bytes script_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Outer whitespace goes first, then trailing dots, then one ".dax" suffix; what is left must be a
// plain label. Whitespace is not trimmed again after the dots, so "alice. " passes while "alice ."
// keeps its space and is refused. Only one suffix is removed: "alice.dax.dax" leaves "alice.dax",
// whose dot is not allowed. "dax" has no dot in front and so is a label of its own.
TEST(KnsNameTest, Normalisation) {
  const struct {
    std::string text;
    const char* result;  // canonical name, or the error message
    bool ok;
  } cases[] = {
      {"  Alice.DAX  ", "alice.dax", true},
      {"alice", "alice.dax", true},
      {"alice...", "alice.dax", true},
      {"alice.dax.", "alice.dax", true},
      {"\u3000Bob\u00a0\n", "bob.dax", true},
      {"alice. ", "alice.dax", true},
      {"dax", "dax.dax", true},
      {"x.dax", "x.dax", true},
      {"007", "007.dax", true},
      {"", kEmpty, false},
      {"   ", kEmpty, false},
      {"...", kEmpty, false},
      {".dax", kEmpty, false},
      {" .DAX. ", kEmpty, false},
      {"alice.dax.dax", kLetters, false},
      {"al-ice", kLetters, false},
      {"al_ice", kLetters, false},
      {"al ice", kLetters, false},
      {"alice .", kLetters, false},
      {".alice", kLetters, false},
      {"\u00e9", kLetters, false},
      {std::string(32, 'a') + ".dax", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.dax", true},
      {std::string(33, 'a'), "KNS label too long; max 32 chars", false},
  };
  for (const auto& c : cases) {
    auto r = normalize_kns_name(c.text, 32);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(r.value(), c.result) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.result) << c.text;
    }
  }
}

TEST(KnsNameTest, LabelLengthIsCountedInBytesBeforeCharacters) {
  const std::string two_e_acute = "\u00e9\u00e9";  // four bytes
  // The same text gives two different errors as the limit moves from 3 to 4, which shows that the
  // length is judged before the characters.
  auto too_long = normalize_kns_name(two_e_acute, 3);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "KNS label too long; max 3 chars");

  auto refused = normalize_kns_name(two_e_acute, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kLetters);

  // The suffix does not count towards the label.
  EXPECT_EQ(normalize_kns_name("abc.dax", 3).value(), "abc.dax");
}

// With u = 32 - length + 1, the price is base + coefficient * u * u. 32 letters give u = 1, so
// 101,000,000; "abc" gives u = 30, so 100,000,000 + 900,000,000; "X" gives u = 32, so 100,000,000
// + 1,024,000,000.
TEST(KnsPriceTest, WorkedExample) {
  const NodeConfig config = test_config();
  EXPECT_EQ(kns_price(config, std::string(32, 'q')).value(), 101'000'000U);
  EXPECT_EQ(kns_price(config, "abc").value(), 1'000'000'000U);
  EXPECT_EQ(kns_price(config, " X.DAX ").value(), 1'124'000'000U);

  auto bad = kns_price(config, "a-b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), kLetters);
}

TEST(KnsPriceTest, ZeroCoefficientAndOverflow) {
  NodeConfig config = test_config();
  config.kns.price_coefficient_atoms = 0;
  EXPECT_EQ(kns_price(config, "a").value(), 100'000'000U);
  EXPECT_EQ(kns_price(config, std::string(32, 'a')).value(), 100'000'000U);

  // Each step of the formula can overflow 64 bits by itself, so each has a row that reaches
  // exactly 2^64 there. The last row stops at 2^64 - 1 and must pass.
  const struct {
    std::uint64_t coefficient;
    std::uint64_t base;
    std::size_t label_len;  // u = 33 - label_len
    bool overflow;
  } cases[] = {
      {std::uint64_t{1} << 63, 0, 31, true},                       // u = 2, first product
      {std::uint64_t{1} << 62, 0, 31, true},                       // u = 2, second product
      {std::uint64_t{1} << 63, 0, 32, false},                      // u = 1
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63, 32, true},  // the sum
      {(std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63, 32, false},
  };
  for (const auto& c : cases) {
    config.kns.price_coefficient_atoms = c.coefficient;
    config.kns.base_registration_atoms = c.base;
    auto r = kns_price(config, std::string(c.label_len, 'a'));
    if (c.overflow) {
      ASSERT_FALSE(r.ok()) << c.coefficient;
      EXPECT_EQ(r.error().message(), "KNS price overflow");
    } else {
      ASSERT_TRUE(r.ok()) << c.coefficient << ": " << r.error().message();
      // Holds without the square because the passing rows have u = 1.
      EXPECT_EQ(r.value(), c.coefficient + c.base);
    }
  }
}

// Name and owner are treated differently: the name comes back normalised, the owner only trimmed.
// The tag is case-sensitive, unlike the name. Any defect gives an empty result rather than an
// error, including a changed last address digit and a trailing byte that UTF-8 does not allow.
TEST(KnsMarkerTest, Parsing) {
  const NodeConfig config = test_config();
  using Marker = std::optional<std::pair<std::string, std::string>>;
  const std::string owner = kOwnerAbc;
  const struct {
    std::string script;
    Marker expected;
  } cases[] = {
      {"KNS1|Alice|" + owner, Marker{{"alice.dax", owner}}},
      {"KNS1|alice.dax| \t" + owner + "\n", Marker{{"alice.dax", owner}}},
      {std::string("KNS1|bob|") + kOwnerAbcUpper, Marker{{"bob.dax", kOwnerAbcUpper}}},
      {"KNS1|Alice|" + owner + "|", std::nullopt},
      {"KNS1|alice.dax", std::nullopt},
      {"KNS1|", std::nullopt},
      {"KNS1", std::nullopt},
      {"kns1|alice|" + owner, std::nullopt},
      {std::string("KNS1|alice|") + kOwnerXyz, std::nullopt},
      {"KNS1|al-ice|" + owner, std::nullopt},
      {"KNS1||" + owner, std::nullopt},
      {"KNS1|alice|", std::nullopt},
      {"KNS1|alice|" + owner.substr(0, owner.size() - 1) + "0", std::nullopt},
      {"KNS1|alice|" + owner + "\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_kns_marker(script_of(c.script), config), c.expected) << c.script;
  }
}

TEST(KnsMarkerTest, BuiltScriptParsesBack) {
  const Bytes script = kns_marker_script("alice.dax", kOwnerAbc);
  EXPECT_EQ(script, script_of(std::string("KNS1|alice.dax|") + kOwnerAbc));
  const auto marker = parse_kns_marker(script, test_config());
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->first, "alice.dax");
  EXPECT_EQ(marker->second, kOwnerAbc);
}

TEST(KnsMarkerTest, CollectsEveryMarkerInOutputOrder) {
  const NodeConfig config = test_config();
  const Address owner = decode_address(kOwnerAbc).value();
  const std::vector<TxOut> outputs = {
      {5000, p2pkh_script_for_address(owner)},
      {1000, kns_marker_script("alice.dax", kOwnerAbc)},
      {1000, script_of("KNS1|broken")},
      {7, script_of(std::string("KNS1|Bob| ") + kOwnerAbc)},
  };
  // The third field is the position among all outputs, so skipped ones still count and "bob.dax"
  // has 3. The fourth is the output's value, collected as it is: 1000 and 7 both go through, since
  // judging the amount is not done here.
  const std::vector<KnsRegistration> expected = {
      {"alice.dax", kOwnerAbc, 1, 1000},
      {"bob.dax", kOwnerAbc, 3, 7},
  };
  EXPECT_EQ(collect_kns_registrations(outputs, config), expected);
  EXPECT_TRUE(collect_kns_registrations({outputs[0], outputs[2]}, config).empty());
}

}  // namespace
}  // namespace dax
