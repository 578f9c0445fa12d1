/*
 * Tests base64 encoding and decoding, both through the Bytes and string helpers and through the
 * low-level codec's scalar and AVX2 paths. Each path is compared with reference models that work
 * one character at a time. Encoding is checked for padding and for the line-break rule. Decoding
 * is checked for skipping every byte outside the alphabet, and both sides are also run on long
 * random inputs. A last group checks that the text helpers accept only decoded bytes that form
 * valid UTF-8.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoding/base64.h"
#include "encoding/base64Codec.h"

namespace corva {
namespace {

using base64::Path;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// --- Reference models, written straight from the codec's rules, one character at a time ---

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string referenceEncode(const Bytes& in, std::size_t wrapWidth) {
  // The width is rounded down to whole four-character groups, so 66 acts as 64, and widths 1 to 3
  // act as 0, which means no breaks.
  const std::size_t width = wrapWidth / 4 * 4;
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    // A break follows a full group when the length plus the two break characters is a multiple of
    // the width plus two. With width 64 that happens at 64 characters (66 % 66) and again at 130
    // (132 % 66). The padded tail is added after the loop, so it never gets a break.
    if (width != 0 && (out.size() + 2) % (width + 2) == 0) out += "\r\n";
  }
  if (in.size() - i == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  } else if (in.size() - i == 1) {
    const std::uint32_t v = in[i] << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  }
  return out;
}

Bytes referenceDecode(std::string_view text) {
  // The value 99 marks a character outside the alphabet. Only ASCII indices are needed because
  // high bytes become '?' first.
  std::array<int, 128> table;
  table.fill(99);
  for (std::size_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int(i);
  std::vector<int> values;
  for (unsigned char c : text) {
    if (c >= 128) c = '?';  // the lossy ASCII conversion
    // Anything not in the alphabet, including '=', whitespace and '?', is skipped, so padding
    // never ends decoding.
    if (table[c] != 99) values.push_back(table[c]);
  }
  Bytes out;
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const std::uint32_t v =
        (values[i] << 18) | (values[i + 1] << 12) | (values[i + 2] << 6) | values[i + 3];
    out.insert(out.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  // Leftover values: two give one byte, three give two, and a single value yields nothing. For
  // "YQ", Y is 24 and Q is 16, so (24 << 2) | (16 >> 4) = 97, which is "a". The dropped low bits
  // of Q are never checked.
  if (values.size() - i >= 2) out.push_back(std::uint8_t((values[i] << 2) | (values[i + 1] >> 4)));
  if (values.size() - i == 3)
    out.push_back(std::uint8_t((values[i + 1] << 4) | (values[i + 2] >> 2)));
  return out;
}

std::string encodeWith(Path path, const Bytes& in, std::size_t wrapWidth) {
  std::string out(base64::encodedLength(in.size(), wrapWidth), '\0');
  const std::size_t n = base64::encode(in.data(), in.size(), out.data(), wrapWidth, path);
  // The length predicted by encodedLength must equal what encode writes, with or without line
  // breaks.
  EXPECT_EQ(n, out.size()) << "encodedLength disagrees with encode";
  out.resize(n);
  return out;
}

Bytes decodeWith(Path path, std::string_view text) {
  // The buffer is sized by decodedCapacity, then shrunk to the count that decode returns.
  Bytes out(base64::decodedCapacity(text.size()));
  out.resize(base64::decode(text.data(), text.size(), out.data(), path));
  return out;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// --- Encoding ---

struct EncodeCase {
  std::string input;
  std::size_t wrapWidth;
  std::string expected;
};

TEST(Base64Encode, ProducesTheExpectedText) {
  const std::string zeros48(48, '\0'), zeros49(49, '\0');
  const std::string a64(64, 'A');
  // zeros48 is 16 full groups, or 64 characters, so width 64 ends on a break. zeros49 adds one
  // byte, which appears as "AA==" after the break.
  const EncodeCase cases[] = {
      {"abc", 0, "YWJj"},
      {"ab", 0, "YWI="},
      {"a", 0, "YQ=="},
      {"foobar", 0, "Zm9vYmFy"},
      {"fooba", 0, "Zm9vYmE="},
      {"foob", 0, "Zm9vYg=="},
      {"\xfb\xff\xbf", 0, "+/+/"},
      // A full last line keeps its break; a padded group never gets one.
      {zeros48, 64, a64 + "\r\n"},
      {zeros49, 64, a64 + "\r\nAA=="},
      {zeros49, 66, a64 + "\r\nAA=="},
      {zeros49, 1, a64 + "AA=="},
      {zeros49, 2, a64 + "AA=="},
      {zeros49, 3, a64 + "AA=="},
      {"abcdef", 4, "YWJj\r\nZGVm\r\n"},
      {"abcd", 4, "YWJj\r\nZA=="},
      {"abcdefg", 8, "YWJjZGVm\r\nZw=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "input of " << c.input.size() << " bytes, width " << c.wrapWidth);
    EXPECT_EQ(base64EncodedStringWithWrapWidth(bytesOf(c.input), c.wrapWidth), c.expected);
    // The Bytes and string_view overloads must give the same text as both low-level paths.
    EXPECT_EQ(base64EncodedStringWithWrapWidth(std::string_view(c.input), c.wrapWidth), c.expected);
    EXPECT_EQ(encodeWith(Path::scalar, bytesOf(c.input), c.wrapWidth), c.expected);
    EXPECT_EQ(encodeWith(Path::avx2, bytesOf(c.input), c.wrapWidth), c.expected);
  }
  EXPECT_EQ(base64EncodedString(bytesOf("abc")), "YWJj");
  EXPECT_EQ(base64EncodedString(std::string_view("\xec\x95\x88\xeb\x85\x95")), "7JWI64WV");
}

TEST(Base64Encode, EmptyInputGivesNoText) {
  // Empty input gives nullopt rather than an empty string, with or without a wrap width.
  EXPECT_EQ(base64EncodedString(Bytes{}), std::nullopt);
  EXPECT_EQ(base64EncodedStringWithWrapWidth(Bytes{}, 64), std::nullopt);
  EXPECT_EQ(base64EncodedString(std::string_view("")), std::nullopt);
  EXPECT_EQ(base64EncodedStringWithWrapWidth(std::string_view(""), 76), std::nullopt);
}

// Both paths against the break rule "(length + 2) is a multiple of (width + 2)", for lengths
// that end on every offset of the vector blocks and widths around the group size.
TEST(Base64Encode, BothPathsFollowTheLineBreakRule) {
  std::mt19937 rng(7);
  // ~std::size_t{0} rounds down to a multiple of four, and adding two still does not wrap, so this
  // width is never reached.
  const std::size_t widths[] = {
      0, 1, 3, 4, 5, 7, 8, 12, 16, 32, 60, 64, 66, 76, 100, 1000, ~std::size_t{0}};
  for (std::size_t length = 0; length <= 400; ++length) {
    const Bytes in = randomBytes(rng, length);
    for (std::size_t width : widths) {
      const std::string expected = referenceEncode(in, width);
      ASSERT_EQ(encodeWith(Path::scalar, in, width), expected)
          << "scalar, length " << length << ", width " << width;
      ASSERT_EQ(encodeWith(Path::avx2, in, width), expected)
          << "avx2, length " << length << ", width " << width;
    }
  }
}

// --- Decoding ---

struct DecodeCase {
  std::string text;
  std::optional<std::string> expected;
};

TEST(Base64Decode, SkipsEverythingOutsideTheAlphabet) {
  using namespace std::string_literals;
  // "YQ==YQ==" decodes as the values 24, 16, 24 and 16 run together, giving 0x61, 0x06 and 0x10.
  const DecodeCase cases[] = {
      // valid
      {"YWJj", "abc"},
      {"YW\r\nJj", "abc"},
      {" Y W J j ", "abc"},
      {"YQ", "a"},
      {"YQ==", "a"},
      {"YWJjZA", "abcd"},
      {"YWJjZGU", "abcde"},
      {"YWJjZ", "abc"},           // a single leftover value yields nothing
      {"YW=Jj", "abc"},           // "=" is skipped, not an end
      {"YQ==YQ==", "a\x06\x10"},  // padding in the middle does not end decoding
      {"YR==", "a"},              // leftover bits are not checked
      {"-_YW.Jj!", "abc"},        // URL-safe characters are not in the alphabet
      {"YW\0Jj"s, "abc"},
      {"Y\xc3\xa9WJj", "abc"},             // a non-ASCII character counts as "?"
      {"\xd9\xd7\xca\xea", std::nullopt},  // high bytes are not folded onto ASCII letters
      // nothing to decode
      {"", std::nullopt},
      {"Y", std::nullopt},
      {"====", std::nullopt},
      {"\r\n \t-_", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    const std::optional<Bytes> expected =
        c.expected ? std::optional<Bytes>(bytesOf(*c.expected)) : std::nullopt;
    EXPECT_EQ(dataWithBase64EncodedString(c.text), expected);
    EXPECT_EQ(base64DecodedData(c.text), expected);
    // The low-level calls return an empty buffer where the helpers return nullopt.
    EXPECT_EQ(decodeWith(Path::scalar, c.text), expected.value_or(Bytes{}));
    EXPECT_EQ(decodeWith(Path::avx2, c.text), expected.value_or(Bytes{}));
  }
}

// Every byte value at every position of clean text: the vector classification must agree with
// the table on each byte in each lane.
TEST(Base64Decode, BothPathsAgreeOnEveryByteAtEveryPosition) {
  std::mt19937 rng(11);
  // The clean text is 96 random alphabet characters. Each of the 256 byte values is placed at each
  // of the 96 positions, giving 24576 texts, and each one is checked against the reference model.
  std::string clean(96, 'A');
  for (auto& c : clean) c = kAlphabet[rng() % 64];
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t pos = 0; pos < clean.size(); ++pos) {
      std::string text = clean;
      text[pos] = static_cast<char>(byte);
      const Bytes expected = referenceDecode(text);
      ASSERT_EQ(decodeWith(Path::scalar, text), expected) << "byte " << byte << " at " << pos;
      ASSERT_EQ(decodeWith(Path::avx2, text), expected) << "byte " << byte << " at " << pos;
    }
  }
}

TEST(Base64Decode, BothPathsAgreeOnMixedText) {
  std::mt19937 rng(13);
  const std::string noise = "=\r\n -_?\t\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    // From clean runs with rare noise to mostly noise.
    const unsigned noisePercent = std::array{0u, 1u, 5u, 30u, 90u}[round % 5];
    std::string text(rng() % 300, 'A');
    for (auto& c : text) {
      if (rng() % 100 < noisePercent) {
        // A quarter of the noise is any byte at all; the rest comes from the list of padding,
        // whitespace, URL-safe and high bytes.
        c = rng() % 4 == 0 ? static_cast<char>(rng()) : noise[rng() % noise.size()];
      } else {
        c = kAlphabet[rng() % 64];
      }
    }
    const Bytes expected = referenceDecode(text);
    ASSERT_EQ(decodeWith(Path::scalar, text), expected) << "round " << round;
    ASSERT_EQ(decodeWith(Path::avx2, text), expected) << "round " << round;
  }
}

// --- Round trips ---

TEST(Base64RoundTrip, BytesSurviveEncodeThenDecode) {
  std::mt19937 rng(17);
  // Lengths run from 1 to 99 one at a time, then 100, 137 and so on up to 581. Zero is left out
  // because empty input encodes to nullopt.
  for (std::size_t length = 1; length <= 600; length += (length < 100 ? 1 : 37)) {
    const Bytes in = randomBytes(rng, length);
    for (std::size_t width : {0, 4, 64, 76}) {
      const auto text = base64EncodedStringWithWrapWidth(in, width);
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(dataWithBase64EncodedString(*text), in)
          << "length " << length << " width " << width;
    }
  }
  // 2^20 + 1 bytes leave a remainder of 2 after whole groups of three, so the text ends in one
  // '='.
  const Bytes big = randomBytes(rng, (1 << 20) + 1);
  EXPECT_EQ(dataWithBase64EncodedString(*base64EncodedStringWithWrapWidth(big, 76)), big);
  EXPECT_EQ(dataWithBase64EncodedString(*base64EncodedString(big)), big);
}

// --- Texts ---

TEST(Base64Text, DecodedBytesMustBeUtf8) {
  // The string helpers return nullopt when the decoded bytes are not valid UTF-8, and also when no
  // bytes are decoded at all.
  const DecodeCase cases[] = {
      // valid
      {"7JWI64WV", "\xec\x95\x88\xeb\x85\x95"},
      {"AA==", std::string(1, '\0')},
      {"YWJj", "abc"},
      // invalid
      {"/w==", std::nullopt},    // 0xFF
      {"wA==", std::nullopt},    // 0xC0, an overlong lead
      {"7aCA", std::nullopt},    // a surrogate
      {"7JWI64", std::nullopt},  // a character cut short
      {"====", std::nullopt},    // no bytes at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(stringWithBase64EncodedString(c.text), c.expected);
    EXPECT_EQ(base64DecodedString(c.text), c.expected);
  }
  // The buffer form keeps bytes that are no text.
  EXPECT_EQ(base64DecodedData("/w=="), Bytes{0xff});
}

TEST(Base64Text, Utf8Validation) {
  // The cases sit on both sides of each limit the validator checks: lead bytes, overlong forms,
  // the surrogate range, the top code point, truncation and continuation bytes.
  const std::pair<std::string_view, bool> cases[] = {
      // valid
      {"", true},
      {"plain", true},
      {"\xc2\x80", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      // invalid
      {"\x80", false},
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf0\x8f\xbf\xbf", false},  // overlong
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xe3\x81", false},      // cut short
      {"\xe3\x81\x41", false},  // bad continuation
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(isValidUtf8(bytes), valid) << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace corva
