/*
 * Encrypts and decrypts byte buffers with AES-256-CBC through OpenSSL's EVP interface. crypt does
 * both directions: it derives the key from the text, checks the length before decrypting, runs the
 * cipher in slices and pads or strips the final block. On failure statusFromOpenSsl turns
 * OpenSSL's error queue into an AesStatus. The public functions turn any status other than success
 * into an absent result, and only decryption logs the status name.
 */
#include "encoding/aesAdditions.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#if OPENSSL_VERSION_MAJOR >= 3
#include <openssl/proverr.h>
#endif

#include <algorithm>
#include <array>
#include <memory>

#include "platform/log.h"

namespace corva {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

// The values are EVP_CipherInit_ex's `enc` argument: 1 encrypts, 0 decrypts.
enum class Direction { encrypt = 1, decrypt = 0 };

// Lets unique_ptr free the cipher context on every return path.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL's reason for the last failure, in the status names callers know. Since OpenSSL 3 the
// cipher itself lives in a provider, which reports under its own library code.
AesStatus statusFromOpenSsl() {
  // Takes the oldest error from this thread's queue and clears the rest, so later calls see no
  // stale errors. An empty queue yields 0, which matches no case below and ends as paramError.
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  const int lib = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  // Memory failure is checked before the library, so it counts whichever library reported it.
  if (reason == ERR_R_MALLOC_FAILURE) return AesStatus::memoryFailure;
  if (lib == ERR_LIB_EVP) {
    if (reason == EVP_R_BAD_DECRYPT) return AesStatus::decodeError;
    if (reason == EVP_R_WRONG_FINAL_BLOCK_LENGTH ||
        reason == EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH) {
      return AesStatus::alignmentError;
    }
  }
#if OPENSSL_VERSION_MAJOR >= 3
  if (lib == ERR_LIB_PROV) {
    if (reason == PROV_R_BAD_DECRYPT) return AesStatus::decodeError;
    if (reason == PROV_R_WRONG_FINAL_BLOCK_LENGTH) return AesStatus::alignmentError;
  }
#endif
  // Any other error, including one in key or IV setup, becomes paramError.
  return AesStatus::paramError;
}

// Writes `*out` only on success; on any failure it leaves `*out` as it was.
AesStatus crypt(Direction direction, const Bytes& data, std::string_view keyText, Bytes* out) {
  // The key: the text's bytes, zero-filled to 32; a longer text gives its first 32 bytes.
  std::array<unsigned char, kKeySize> key{};
  // Example: the key "abc" gives the bytes 61 62 63 followed by 29 zero bytes.
  std::copy_n(keyText.begin(), std::min(keyText.size(), kKeySize), key.begin());

  if (direction == Direction::decrypt) {
    // Settle what OpenSSL would only report as "wrong final block length" for both.
    if (data.size() % kBlockSize != 0) return AesStatus::alignmentError;
    if (data.empty()) return AesStatus::decodeError;  // no padding block to remove
  }

  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return AesStatus::memoryFailure;
  const std::array<unsigned char, kBlockSize> iv{};
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        static_cast<int>(direction)) != 1) {
    return statusFromOpenSsl();
  }

  // PKCS#7 adds at most one block when encrypting: 32 bytes of input become 48, and empty input
  // still becomes one 16-byte block.
  Bytes result(data.size() + kBlockSize);
  std::size_t written = 0;
  // EVP counts in int: feed large buffers in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  // Empty input skips the loop entirely; the final step below still writes or checks the padding
  // block.
  for (std::size_t offset = 0; offset < data.size(); offset += kSlice) {
    const int inLength = static_cast<int>(std::min(kSlice, data.size() - offset));
    int outLength = 0;
    if (EVP_CipherUpdate(ctx.get(), result.data() + written, &outLength, data.data() + offset,
                         inLength) != 1) {
      return statusFromOpenSsl();
    }
    written += static_cast<std::size_t>(outLength);
  }
  int finalLength = 0;
  // Encryption writes the padding block here; decryption checks and strips it, and bad padding
  // comes back as decodeError.
  if (EVP_CipherFinal_ex(ctx.get(), result.data() + written, &finalLength) != 1) {
    return statusFromOpenSsl();
  }
  written += static_cast<std::size_t>(finalLength);
  // Shrinks the buffer from the capacity reserved above to the bytes actually produced.
  result.resize(written);
  *out = std::move(result);
  return AesStatus::success;
}

}  // namespace

const char* aesStatusName(AesStatus status) {
  switch (status) {
    case AesStatus::paramError:
      return "kCCParamError";
    case AesStatus::bufferTooSmall:
      return "kCCBufferTooSmall";
    case AesStatus::memoryFailure:
      return "kCCMemoryFailure";
    case AesStatus::alignmentError:
      return "kCCAlignmentError";
    case AesStatus::decodeError:
      return "kCCDecodeError";
    case AesStatus::unimplemented:
      return "kCCUnimplemented";
    case AesStatus::overflow:
      return "kCCOverflow";
    default:
      return nullptr;
  }
}

std::optional<Bytes> AES256EncryptWithKey(const Bytes& data, std::string_view key) {
  Bytes out;
  // Encryption failures are silent.
  if (crypt(Direction::encrypt, data, key, &out) != AesStatus::success) return std::nullopt;
  return out;
}

std::optional<Bytes> AES256DecryptWithKey(const Bytes& data, std::string_view key) {
  Bytes out;
  const AesStatus status = crypt(Direction::decrypt, data, key, &out);
  if (status == AesStatus::success) return out;
  // Success has no name in aesStatusName, so only real failures are logged.
  if (const char* name = aesStatusName(status)) diag(">> AES256DecryptWithKey - %s", name);
  return std::nullopt;
}

}  // namespace corva
