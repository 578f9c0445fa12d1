// Any bytes at all into the Base64 decoder and the AES operations:
//  - the scalar and the AVX2 decoder give identical bytes, and so does the app-facing operation;
//  - encode, decode, encode again is stable, on both paths and with line breaks;
//  - the input itself encodes identically on both paths and decodes back;
//  - AES: decryption of arbitrary input either fails or re-encrypts to the same input, and
//    encryption always decrypts back.
// Buffers are exactly as large as the codec asks for, so AddressSanitizer sees any overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "encoding/aesAdditions.h"
#include "encoding/base64.h"
#include "encoding/base64Codec.h"
#include "platform/log.h"

namespace {

using corva::Bytes;
using corva::base64::Path;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

Bytes decodeWith(Path path, const char* text, std::size_t size) {
  Bytes out(corva::base64::decodedCapacity(size));
  out.resize(corva::base64::decode(text, size, out.data(), path));
  return out;
}

std::string encodeWith(Path path, const std::uint8_t* data, std::size_t size, std::size_t width) {
  const std::size_t length = corva::base64::encodedLength(size, width);
  auto buffer = std::make_unique<char[]>(length);
  const std::size_t written = corva::base64::encode(data, size, buffer.get(), width, path);
  require(written == length);
  return std::string(buffer.get(), written);
}

// Both paths must agree; the common result is returned.
std::string encodeBoth(const Bytes& data, std::size_t width) {
  const std::string scalar = encodeWith(Path::scalar, data.data(), data.size(), width);
  require(encodeWith(Path::avx2, data.data(), data.size(), width) == scalar);
  return scalar;
}

Bytes decodeBoth(const std::string& text) {
  const Bytes scalar = decodeWith(Path::scalar, text.data(), text.size());
  require(decodeWith(Path::avx2, text.data(), text.size()) == scalar);
  return scalar;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corva::setLogSink([](const std::string&) {});  // failed decryptions are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  // Decoding arbitrary text.
  const Bytes decoded = decodeWith(Path::scalar, text, size);
  require(decodeWith(Path::avx2, text, size) == decoded);
  const auto viaApi = corva::dataWithBase64EncodedString(std::string_view(text, size));
  require(viaApi.has_value() != decoded.empty());
  if (viaApi) require(*viaApi == decoded);
  const auto asText = corva::stringWithBase64EncodedString(std::string_view(text, size));
  if (asText) {
    require(Bytes(asText->begin(), asText->end()) == decoded);
    require(corva::isValidUtf8(*asText));
  }

  // Encode, decode, encode: stable, with and without line breaks.
  const std::size_t width = size > 0 ? data[0] : 0;
  if (!decoded.empty()) {
    for (std::size_t w : {std::size_t{0}, width}) {
      const std::string once = encodeBoth(decoded, w);
      const Bytes back = decodeBoth(once);
      require(back == decoded);
      require(encodeBoth(back, w) == once);
    }
  }

  // The input as bytes.
  const Bytes input(data, data + size);
  if (size > 0) {
    const std::string encoded = encodeBoth(input, width);
    require(decodeBoth(encoded) == input);
    require(corva::base64EncodedStringWithWrapWidth(input, width) == encoded);
  } else {
    require(!corva::base64EncodedString(input).has_value());
  }

  // AES under a key taken from the input's first bytes (up to 40, past the 32 that count).
  const std::string_view key(text, size < 40 ? size : 40);
  if (const auto plain = corva::AES256DecryptWithKey(input, key)) {
    require(corva::AES256EncryptWithKey(*plain, key) == input);
  }
  const auto sealed = corva::AES256EncryptWithKey(input, key);
  require(sealed.has_value() && sealed->size() == (size / 16 + 1) * 16);
  require(corva::AES256DecryptWithKey(*sealed, key) == input);
  return 0;
}
