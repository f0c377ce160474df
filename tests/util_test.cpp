/*
 * Pins down the small utilities by their exact results: errors and the results that carry them,
 * integer and hex parsing, Unicode trimming and UTF-8 checks, and hash functions. Error messages
 * are compared word for word, so a change of wording fails here even if the logic is unchanged.
 * The tests share no state and can run in any order; the only common piece is a small function
 * that passes a result through DAX_TRY.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "crypto/hash.hpp"
#include "util/error.hpp"
#include "util/hex.hpp"
#include "util/integer.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"
#include "util/u128.hpp"

namespace dax {
namespace {

TEST(ErrorTest, ChainRendersOutermostFirst) {
  Error e = Error("No such file or directory (os error 2)").context("failed to read x.toml");
  EXPECT_EQ(e.message(), "failed to read x.toml");
  EXPECT_EQ(e.chain(), "failed to read x.toml: No such file or directory (os error 2)");
  Result<int> r = Error("inner");
  r = std::move(r).context("outer");
  EXPECT_EQ(r.error().chain(), "outer: inner");
}

// Gives DAX_TRY a function to return from: an error in the argument leaves at the first line, and
// only a value reaches the doubling.
Result<int> doubled(Result<int> in) {
  int v = DAX_TRY(std::move(in));
  return v * 2;
}

TEST(ErrorTest, TryPropagates) {
  EXPECT_EQ(doubled(21).value(), 42);
  EXPECT_EQ(doubled(Error("bad")).error().message(), "bad");
}

TEST(ErrorTest, WhoseFaultAFailureIsSurvivesContextAndTry) {
  EXPECT_EQ(Error("bad prev hash").fault(), Fault::Input);
  // System errors of files and resources are the process's own.
  const Error disk = os_error(ENOSPC);
  EXPECT_TRUE(disk.is_own_fault());
  EXPECT_EQ(disk.kind(), ErrorKind::Io);
  EXPECT_EQ(disk.message(), "No space left on device (os error 28)");

  // The mark is set before the context is added, so this checks that wrapping keeps both the mark
  // and the kind of the inner error.
  Status saved = Status(Error("Is a directory (os error 21)", ErrorKind::Io)).as_own_fault().context("save failed");
  EXPECT_TRUE(saved.error().is_own_fault());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_EQ(saved.error().chain(), "save failed: Is a directory (os error 21)");
  EXPECT_TRUE(doubled(Result<int>(Error("inner")).as_own_fault()).error().is_own_fault());
  // Marking a success changes nothing: the value stays, and an ok status stays ok.
  EXPECT_EQ(Result<int>(4).as_own_fault().value(), 4);
  EXPECT_TRUE(Status().as_own_fault().ok());
}

// One leading plus and leading zeros are accepted, while spaces are not trimmed and a lone sign
// counts as a bad digit, not as empty text. In "99999999999x" the tenth nine already passes
// 4294967295, so the x is never the reason given; in "1x99999999999" the x comes first.
TEST(IntegerTest, ParsesByTheOneRule) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", nullptr, 0},
      {"+42", nullptr, 42},
      {"007", nullptr, 7},
      {"4294967295", nullptr, 4294967295u},
      {"", kIntEmpty, 0},
      {"+", kIntInvalidDigit, 0},
      {"-", kIntInvalidDigit, 0},
      {"-1", kIntInvalidDigit, 0},
      {"++1", kIntInvalidDigit, 0},
      {" 1", kIntInvalidDigit, 0},
      {"1 ", kIntInvalidDigit, 0},
      {"4294967296", kIntTooLarge, 0},
      {"99999999999x", kIntTooLarge, 0},  // the first failure from the left decides
      {"1x99999999999", kIntInvalidDigit, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_u32(c.text);
    if (c.error == nullptr) {
      // ASSERT stops the test here because a failed result has no value to compare; the streamed
      // text names the row.
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r.value(), c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
  // Each width is tried at its largest value and one above it, where a missed overflow check would
  // wrap to 0.
  EXPECT_EQ(parse_u64("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(parse_u64("18446744073709551616").error().message(), kIntTooLarge);
  EXPECT_EQ(u128_to_string(parse_u128("340282366920938463463374607431768211455").value()),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(parse_u128("340282366920938463463374607431768211456").error().message(), kIntTooLarge);
  EXPECT_EQ(parse_uint<std::uint32_t>("fFfFfFfF", 16).value(), 0xFFFFFFFFu);
}

TEST(HexTest, RoundTripAndErrors) {
  Bytes bytes{0x00, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00abff");
  EXPECT_EQ(hex_decode("00ABff").value(), bytes);
  EXPECT_EQ(hex_decode("abc").error().message(), "Odd number of digits");
  EXPECT_EQ(hex_decode("0g").error().message(), "Invalid character 'g' at position 1");
  EXPECT_EQ(hex_decode("'0").error().message(), "Invalid character '\\'' at position 0");
  EXPECT_EQ(hex_decode("0\n").error().message(), "Invalid character '\\n' at position 1");
  // The literal is split because a hex escape takes every hex digit that follows: "\x7f0" would be
  // one escape, too large for a char.
  EXPECT_EQ(hex_decode("\x7f"
                       "0")
                .error()
                .message(),
            "Invalid character '\\u{7f}' at position 0");
}

TEST(TextTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  a b \t\r\n"), "a b");
  // These spaces take two or three bytes each in UTF-8, so trimming must go by code point, not by
  // byte, at both ends.
  EXPECT_EQ(trim_unicode("\u00a0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode("   "), "");
  // A byte that is not valid UTF-8 counts as text: it is kept, and the space behind it still goes.
  EXPECT_EQ(trim_unicode("x\xff "), "x\xff");
  EXPECT_TRUE(is_valid_utf8("h\u00e9llo"));
  EXPECT_FALSE(is_valid_utf8("\xff\xfe"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  // The two bytes carry the value 0x2F, a slash, which must be written as one byte.
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

// Fixed digests catch an error in padding or byte order that comparing the functions with
// themselves would not show.
TEST(HashTest, KnownVectors) {
  EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256d(as_bytes(""))), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
  EXPECT_EQ(hex_encode(ripemd160(as_bytes("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

}  // namespace
}  // namespace dax
