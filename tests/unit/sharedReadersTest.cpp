// The small readers that several parts of the app share: hex text, a PNG's header, a push's
// alert.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/imageCodec.h"
#include "platform/value.h"
#include "push/pushClient.h"

namespace corva {
namespace {

using nlohmann::json;

TEST(SharedReaders, HexTextBecomesItsBytesOrNothing) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"00ff7Fa0", Bytes{0x00, 0xff, 0x7f, 0xa0}},
      {"AB", Bytes{0xab}},
      {"", std::nullopt},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // not a hex digit
      {"-1", std::nullopt},
      {"0x12", std::nullopt},  // no prefix
      {" 12", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesOfHex(c.text), c.bytes) << "\"" << c.text << "\"";
  // Both ways round.
  const Bytes all = [] {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
  }();
  EXPECT_EQ(bytesOfHex(hexString(all)), all);
}

TEST(SharedReaders, APngHeaderTellsItsSizeAndNothingElseDoes) {
  // Signature, IHDR's length and type, width 750, height 1334 (big-endian).
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
               0,    0,   0x02, 0xEE, 0,  0,   0x05, 0x36};
  auto size = pngHeaderSize(png.data(), png.size());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 750);
  EXPECT_EQ(size->height, 1334);

  // The largest claim is read as it is, not as a negative number.
  Bytes huge = png;
  std::fill(huge.begin() + 16, huge.end(), 0xFF);
  ASSERT_TRUE(pngHeaderSize(huge.data(), huge.size()));
  EXPECT_EQ(pngHeaderSize(huge.data(), huge.size())->width, 4294967295.0);

  Bytes badSignature = png;
  badSignature[1] = 'J';
  Bytes otherChunk = png;
  otherChunk[12] = 'i';
  EXPECT_FALSE(pngHeaderSize(badSignature.data(), badSignature.size()));
  EXPECT_FALSE(pngHeaderSize(otherChunk.data(), otherChunk.size()));
  EXPECT_FALSE(pngHeaderSize(png.data(), 23));
}

TEST(SharedReaders, APushsAlertIsReadTheSameForTheAlertAndTheNotification) {
  struct Case {
    json payload;
    std::string title, body, text;
  };
  const Case cases[] = {
      {{{"aps", {{"alert", "본문만"}}}}, "", "본문만", "본문만"},
      {{{"aps", {{"alert", {{"title", "제목"}, {"body", "본문"}}}}}}, "제목", "본문", "제목\n본문"},
      {{{"aps", {{"alert", {{"title", "제목"}}}}}}, "제목", "", "제목"},
      {{{"aps", {{"alert", {{"title", 3}, {"body", "본문"}}}}}}, "", "본문", "본문"},
      {{{"aps", {{"alert", 5}}}}, "", "", ""},
      {{{"aps", "alert"}}, "", "", ""},
      {{{"alert", "not under aps"}}, "", "", ""},
      {json::array({1, 2}), "", "", ""},
  };
  for (const Case& c : cases) {
    PushAlert alert = pushAlert(c.payload);
    EXPECT_EQ(alert.title, c.title) << c.payload.dump();
    EXPECT_EQ(alert.body, c.body) << c.payload.dump();
    EXPECT_EQ(pushAlertText(c.payload), c.text) << c.payload.dump();
  }
}

}  // namespace
}  // namespace corva
