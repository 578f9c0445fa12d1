// The Base64 codec under the text and byte-buffer operations: our own alphabet and tables, a
// scalar path, and an AVX2 path chosen at run time. Both paths give byte-identical results.
//
// Buffer-level entry points for callers that manage their own memory (the benchmarks, the
// fuzzer); app code uses the operations in base64.h. Thread-safe, no state between calls.
#pragma once
#include <cstddef>
#include <cstdint>

namespace corva::base64 {

enum class Path {
  best,    // AVX2 when the processor has it, else scalar
  scalar,  // portable code only
  avx2,    // AVX2 kernels; falls back to scalar when the processor lacks AVX2
};

// True when this processor runs the AVX2 kernels.
bool avx2Available();

// The wrap width actually used: rounded down to a multiple of 4 (0 to 3 mean no line breaks).
std::size_t effectiveWrapWidth(std::size_t wrapWidth);

// Exact number of characters encode() writes for `length` input bytes.
std::size_t encodedLength(std::size_t length, std::size_t wrapWidth);

// Encodes `length` bytes into `out`, which holds at least encodedLength(length, wrapWidth)
// characters. A line break is CR LF after every full line of the effective width; a padded
// final group is never followed by one. Returns the number of characters written.
std::size_t encode(const std::uint8_t* data, std::size_t length, char* out, std::size_t wrapWidth,
                   Path path = Path::best);

// Room decode() may need for `length` input characters: (length / 4) * 3 + 3.
std::size_t decodedCapacity(std::size_t length);

// Decodes `length` characters into `out` (at least decodedCapacity(length) bytes). Every
// character outside the alphabet is skipped, "=" included, wherever it stands; bytes of 128 and
// above are skipped too (they stand for non-ASCII characters, which become "?"). Four
// collected values give three bytes; a trailing two give one byte, three give two, one gives
// nothing. Returns the number of bytes written.
std::size_t decode(const char* text, std::size_t length, std::uint8_t* out, Path path = Path::best);

}  // namespace corva::base64
