// Vector kernels of the Base64 codec, built for AVX2 without -mavx2 on the whole tree. Only
// base64Codec.cpp calls them, and only after avx2Available() said yes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace corva::base64::detail {

// Whether this build has the AVX2 kernels and this processor can run them.
bool cpuHasAvx2();

// Encodes up to `groups` 3-byte groups in steps of eight; the loads run 4 bytes past the
// groups they use, so it stops while fewer than 28 bytes are readable at `data`. Returns the
// number of groups written (4 characters each).
std::size_t encodeGroupsAvx2(const std::uint8_t* data, std::size_t groups, std::size_t readable,
                             char* out);

// Decodes whole 32-character blocks of alphabet characters and stops before the first block
// that holds any other byte. Returns the characters consumed (a multiple of 32); 3 bytes are
// written per 4 of them.
std::size_t decodeCleanAvx2(const char* text, std::size_t length, std::uint8_t* out);

}  // namespace corva::base64::detail
