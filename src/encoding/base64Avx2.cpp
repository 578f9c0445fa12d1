// AVX2 kernels after the published vector Base64 techniques (Muła, Lemire and Klomp): bytes are
// spread so that every 32-bit lane holds one 3-byte group, the four 6-bit fields are moved into
// place with two multiplies, and characters come from a 16-entry offset table; decoding checks
// a whole block against two nibble tables and packs the values back with two multiply-adds.
#include "encoding/base64Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVA_BASE64_X86 1
#endif

namespace corva::base64::detail {

#if CORVA_BASE64_X86

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

namespace {

__attribute__((target("avx2"))) inline __m256i encodeBlock(__m256i in) {
  // Each lane: bytes s0 s1 s2 of a group become s1 s0 s2 s1, so that every field sits in a
  // 16-bit half where one multiply moves it to its byte.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i v = _mm256_shuffle_epi8(in, spread);
  // Fields 1 and 3 by a high multiply (shift right), fields 2 and 4 by a low one (shift left).
  const __m256i first = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                           _mm256_set1_epi32(0x04000040));
  const __m256i second = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                            _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(first, second);
  // Class of each value: 13 for A-Z, 0 for a-z, 1..10 for digits, 11 for "+", 12 for "/".
  __m256i cls = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  cls = _mm256_or_si256(cls, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, cls));
}

__attribute__((target("avx2"))) inline __m256i load24(const std::uint8_t* p) {
  // Two 16-byte loads, 12 bytes apart: each 128-bit lane gets four groups.
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

}  // namespace

__attribute__((target("avx2"))) std::size_t encodeGroupsAvx2(const std::uint8_t* data,
                                                             std::size_t groups,
                                                             std::size_t readable, char* out) {
  std::size_t done = 0;
  // Two blocks per round keep both multiply units busy.
  while (groups - done >= 16 && done * 3 + 52 <= readable) {
    const __m256i a = encodeBlock(load24(data + done * 3));
    const __m256i b = encodeBlock(load24(data + done * 3 + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 4), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 4 + 32), b);
    done += 16;
  }
  while (groups - done >= 8 && done * 3 + 28 <= readable) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 4),
                        encodeBlock(load24(data + done * 3)));
    done += 8;
  }
  return done;
}

namespace {

struct DecodeTables {
  __m256i lo, hi, roll;
};

// Nibble classification: a byte is outside the alphabet exactly when the bit sets of its low
// and its high nibble meet.
__attribute__((target("avx2"))) inline DecodeTables decodeTables() {
  return {
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A,  //
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A),
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10,  //
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10),
      // Added to a character by its high nibble ("/" takes slot 1) to give its value.
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                       0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
  };
}

// False when any byte of the block is outside the alphabet; else its 32 values in *values.
__attribute__((target("avx2"))) inline bool decodeValues(const DecodeTables& t, __m256i in,
                                                         __m256i* values) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
  const __m256i loNibbles = _mm256_and_si256(in, nibble);
  const __m256i lo = _mm256_shuffle_epi8(t.lo, loNibbles);
  const __m256i hi = _mm256_shuffle_epi8(t.hi, hiNibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  const __m256i slash = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/'));
  *values = _mm256_add_epi8(in, _mm256_shuffle_epi8(t.roll, _mm256_add_epi8(slash, hiNibbles)));
  return true;
}

__attribute__((target("avx2"))) inline void packAndStore(__m256i values, std::uint8_t* out) {
  // Four 6-bit values per 32-bit lane become one 24-bit number, then 3 bytes, big end first.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(
      groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  // Exactly 24 bytes: the caller's buffer has no slack to spare.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t decodeCleanAvx2(const char* text, std::size_t length,
                                                            std::uint8_t* out) {
  const DecodeTables tables = decodeTables();
  std::size_t done = 0;
  while (length - done >= 64) {
    __m256i a, b;
    if (!decodeValues(tables, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done)),
                      &a) ||
        !decodeValues(tables,
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done + 32)), &b)) {
      break;
    }
    packAndStore(a, out);
    packAndStore(b, out + 24);
    out += 48;
    done += 64;
  }
  while (length - done >= 32) {
    __m256i a;
    if (!decodeValues(tables, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done)),
                      &a)) {
      break;
    }
    packAndStore(a, out);
    out += 24;
    done += 32;
  }
  return done;
}

#else  // no x86: the scalar path does all the work

bool cpuHasAvx2() { return false; }
std::size_t encodeGroupsAvx2(const std::uint8_t*, std::size_t, std::size_t, char*) { return 0; }
std::size_t decodeCleanAvx2(const char*, std::size_t, std::uint8_t*) { return 0; }

#endif

}  // namespace corva::base64::detail
