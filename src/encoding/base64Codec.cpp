#include "encoding/base64Codec.h"

#include <array>
#include <cstring>

#include "encoding/base64Kernels.h"

namespace corva::base64 {
namespace {

// RFC 4648, table 1.
constexpr char kAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two characters: half the lookups of one per character.
struct CharPair {
  char c[2];
};
constexpr std::array<CharPair, 4096> kPairs = [] {
  std::array<CharPair, 4096> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {{kAlphabet[i >> 6], kAlphabet[i & 0x3f]}};
  return t;
}();

// Marks a character that decoding skips.
constexpr std::uint8_t kSkip = 99;

// The decoding table proper: 128 entries, alphabet characters to their values, every other
// entry (padding, line breaks, spaces, "-" and "_" among them) the skip marker.
constexpr std::array<std::uint8_t, 128> kDecodeTable = [] {
  std::array<std::uint8_t, 128> t{};
  t.fill(kSkip);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

// The table as the decoder uses it, on raw text bytes. Bytes of 128 and above belong to
// non-ASCII characters, which the lossy ASCII conversion turns into "?", and "?" is skipped:
// so they are skipped here directly, with no conversion pass.
constexpr std::array<std::uint8_t, 256> kDecodeBytes = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kSkip);
  for (std::size_t i = 0; i < 128; ++i) t[i] = kDecodeTable[i];
  return t;
}();

// One table per position in a 4-character group, holding the value already shifted to where
// its bits land in the 3 output bytes (little end first). A character outside the alphabet sets
// bit 24, so one OR of four lookups decodes a clean group and flags a dirty one, with no branch
// per character.
constexpr std::uint32_t kBad = 0x01FFFFFF;
constexpr std::array<std::uint32_t, 256> shiftedTable(int position) {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = kDecodeBytes[c];
    if (v == kSkip) {
      t[c] = kBad;
      continue;
    }
    switch (position) {
      case 0:
        t[c] = v << 2;
        break;
      case 1:
        t[c] = (v >> 4) | ((v & 0x0f) << 12);
        break;
      case 2:
        t[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        break;
      default:
        t[c] = v << 16;
        break;
    }
  }
  return t;
}
constexpr auto kD0 = shiftedTable(0);
constexpr auto kD1 = shiftedTable(1);
constexpr auto kD2 = shiftedTable(2);
constexpr auto kD3 = shiftedTable(3);

inline std::uint32_t cleanGroup(const unsigned char* p) {
  return kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
}

bool useAvx2(Path path) {
  static const bool available = detail::cpuHasAvx2();
  return path != Path::scalar && available;
}

void encodeGroupsScalar(const std::uint8_t* in, std::size_t groups, char* out) {
  for (std::size_t i = 0; i < groups; ++i, in += 3, out += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].c, 2);
    std::memcpy(out + 2, kPairs[v & 0xfff].c, 2);
  }
}

}  // namespace

bool avx2Available() { return useAvx2(Path::avx2); }

std::size_t effectiveWrapWidth(std::size_t wrapWidth) { return wrapWidth / 4 * 4; }

std::size_t encodedLength(std::size_t length, std::size_t wrapWidth) {
  const std::size_t width = effectiveWrapWidth(wrapWidth);
  const std::size_t groups = length / 3;
  std::size_t n = groups * 4 + (length % 3 ? 4 : 0);
  if (width != 0) n += 2 * (groups / (width / 4));
  return n;
}

std::size_t encode(const std::uint8_t* data, std::size_t length, char* out, std::size_t wrapWidth,
                   Path path) {
  const bool vector = useAvx2(path);
  const std::uint8_t* in = data;
  const std::uint8_t* const end = data + length;
  char* o = out;
  auto encodeGroups = [&](std::size_t groups) {
    if (vector) {
      const std::size_t done =
          detail::encodeGroupsAvx2(in, groups, static_cast<std::size_t>(end - in), o);
      in += done * 3;
      o += done * 4;
      groups -= done;
    }
    encodeGroupsScalar(in, groups, o);
    in += groups * 3;
    o += groups * 4;
  };

  std::size_t groups = length / 3;
  const std::size_t width = effectiveWrapWidth(wrapWidth);
  if (width == 0) {
    encodeGroups(groups);
  } else {
    // A break follows every group that fills a line, the last full group included.
    const std::size_t perLine = width / 4;
    for (; groups >= perLine; groups -= perLine) {
      encodeGroups(perLine);
      *o++ = '\r';
      *o++ = '\n';
    }
    encodeGroups(groups);
  }

  switch (length % 3) {
    case 1:
      o[0] = kAlphabet[in[0] >> 2];
      o[1] = kAlphabet[(in[0] & 0x03) << 4];
      o[2] = '=';
      o[3] = '=';
      o += 4;
      break;
    case 2:
      o[0] = kAlphabet[in[0] >> 2];
      o[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
      o[2] = kAlphabet[(in[1] & 0x0f) << 2];
      o[3] = '=';
      o += 4;
      break;
    default:
      break;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t decodedCapacity(std::size_t length) { return length / 4 * 3 + 3; }

std::size_t decode(const char* text, std::size_t length, std::uint8_t* out, Path path) {
  const bool vector = useAvx2(path);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* const end = p + length;
  std::uint8_t* o = out;
  std::uint32_t acc = 0;
  int collected = 0;
  while (true) {
    // Between groups, take whole clean groups fast; the first byte to skip drops out to the
    // character loop below, which comes back here once it has completed a group.
    if (collected == 0 && end - p >= 4 && cleanGroup(p) < 0x01000000) {
      if (vector) {
        const std::size_t done =
            detail::decodeCleanAvx2(reinterpret_cast<const char*>(p), end - p, o);
        p += done;
        o += done / 4 * 3;
      }
      for (; end - p >= 4; p += 4, o += 3) {
        const std::uint32_t x = cleanGroup(p);
        if (x >= 0x01000000) break;
        o[0] = static_cast<std::uint8_t>(x);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x >> 16);
      }
    }
    if (p == end) break;
    const std::uint8_t v = kDecodeBytes[*p++];
    if (v == kSkip) continue;
    acc = (acc << 6) | v;
    if (++collected == 4) {
      o[0] = static_cast<std::uint8_t>(acc >> 16);
      o[1] = static_cast<std::uint8_t>(acc >> 8);
      o[2] = static_cast<std::uint8_t>(acc);
      o += 3;
      acc = 0;
      collected = 0;
    }
  }
  // Leftover values: two give one byte, three give two, one gives nothing.
  if (collected == 2) {
    *o++ = static_cast<std::uint8_t>(acc >> 4);
  } else if (collected == 3) {
    *o++ = static_cast<std::uint8_t>(acc >> 10);
    *o++ = static_cast<std::uint8_t>(acc >> 2);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace corva::base64
