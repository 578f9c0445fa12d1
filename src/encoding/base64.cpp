/*
 * Wraps the Base64 codec for byte buffers and texts. Each operation sizes its output from the
 * codec's length functions, lets the codec write into it, then shrinks it to the count the codec
 * returns. Empty input and empty decodes become absent results. Decoding to text also runs the
 * bytes through isValidUtf8.
 */
#include "encoding/base64.h"

#include "encoding/base64Codec.h"

namespace corva {
namespace {

std::optional<std::string> encodeBytes(const std::uint8_t* data, std::size_t length,
                                       std::size_t wrapWidth) {
  // Empty input is answered before the codec is called at all.
  if (length == 0) return std::nullopt;
  std::string out(base64::encodedLength(length, wrapWidth), '\0');
  out.resize(base64::encode(data, length, out.data(), wrapWidth));
  return out;
}

}  // namespace

std::optional<Bytes> dataWithBase64EncodedString(std::string_view text) {
  // decodedCapacity is an upper bound; the decoder skips characters outside the alphabet, so it
  // can write fewer. Input with no alphabet characters decodes to nothing and gives an absent
  // result.
  Bytes out(base64::decodedCapacity(text.size()));
  out.resize(base64::decode(text.data(), text.size(), out.data()));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> base64EncodedStringWithWrapWidth(const Bytes& data,
                                                            std::size_t wrapWidth) {
  return encodeBytes(data.data(), data.size(), wrapWidth);
}

std::optional<std::string> base64EncodedString(const Bytes& data) {
  return base64EncodedStringWithWrapWidth(data, 0);
}

std::optional<std::string> stringWithBase64EncodedString(std::string_view text) {
  std::string out(base64::decodedCapacity(text.size()), '\0');
  // Decodes straight into the string's storage, which needs no copy afterwards.
  out.resize(base64::decode(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(out.data())));
  if (out.empty() || !isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> base64EncodedStringWithWrapWidth(std::string_view text,
                                                            std::size_t wrapWidth) {
  return encodeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), wrapWidth);
}

std::optional<std::string> base64EncodedString(std::string_view text) {
  return base64EncodedStringWithWrapWidth(text, 0);
}

std::optional<std::string> base64DecodedString(std::string_view text) {
  return stringWithBase64EncodedString(text);
}

std::optional<Bytes> base64DecodedData(std::string_view text) {
  return dataWithBase64EncodedString(text);
}

// Walks one sequence at a time: the lead byte fixes how many continuation bytes follow (1 to 3),
// and C0, C1, F5 to FF and stray continuation bytes are refused. Some lead bytes narrow the second
// byte's range; for example E0 80 80 fails because 80 is below A0, and ED A0 80 (a surrogate)
// fails because A0 is above 9F.
bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The bytes left, counting the lead byte, must exceed `extra`; otherwise the sequence is cut
    // off at the end of the input.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace corva
