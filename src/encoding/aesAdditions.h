// AES-256 for byte buffers under a text key: CBC mode, an all-zero IV and PKCS#7 padding, so any
// standard AES-256-CBC implementation with the same 32-byte key and a zero IV agrees.
//
// The key is the text's UTF-8 bytes followed by zero bytes up to 32; a text longer than 32
// bytes contributes its first 32. Results are absent on failure; a failed decryption logs
// ">> AES256DecryptWithKey - <status name>" (status names in aesStatusName). Stateless;
// callable from any thread.
#pragma once
#include <optional>
#include <string_view>

#include "platform/value.h"

namespace corva {

std::optional<Bytes> AES256EncryptWithKey(const Bytes& data, std::string_view key);
std::optional<Bytes> AES256DecryptWithKey(const Bytes& data, std::string_view key);

// The failure statuses the two operations report, by their design values.
enum class AesStatus : int {
  success = 0,
  paramError = -4300,
  bufferTooSmall = -4301,
  memoryFailure = -4302,
  alignmentError = -4303,
  decodeError = -4304,
  unimplemented = -4305,
  overflow = -4306,
};

// "kCCParamError" and so on; nullptr for success and for values outside the table.
const char* aesStatusName(AesStatus status);

}  // namespace corva
