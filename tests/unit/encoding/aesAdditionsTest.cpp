/*
 * Checks AES256EncryptWithKey and AES256DecryptWithKey against ciphertexts made with the OpenSSL
 * command line. It then tests how key text becomes a 32-byte key, how failed decryptions are
 * reported and how statuses are named. The fixture sends every log line into a vector, so a test
 * can assert that a call logged nothing or exactly one line. Helpers turn text and hex into Bytes
 * and hash long outputs with OpenSSL's SHA-256, so only a digest needs to be written down.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "encoding/aesAdditions.h"
#include "platform/log.h"

namespace corva {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads two hex digits per byte. An odd trailing digit is dropped, and a non-hex pair makes
// std::stoi throw, which fails the test.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string sha256Hex(const Bytes& data) {
  unsigned char digest[32];
  unsigned int n = 0;
  // EVP_Digest stores the digest length in n, which is 32 for SHA-256, so the loop below yields 64
  // hex digits.
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte becomes its high nibble and then its low nibble, so 0xa5 gives "a5".
  for (unsigned i = 0; i < n; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

class AesAdditions : public testing::Test {
 protected:
  void SetUp() override {
    // TearDown clears this sink, so nothing writes into the fixture's vector once the fixture is
    // gone.
    setLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { setLogSink(nullptr); }
  std::vector<std::string> lines;
};

// Expected ciphertexts come from the command line:
//   printf '%s' PLAINTEXT | openssl enc -aes-256-cbc -K KEYHEX -iv 00000000000000000000000000000000
// where KEYHEX is the key text's bytes, zero-filled to 32 bytes.
struct Vector {
  std::string key;
  std::string plaintext;
  std::string ciphertextHex;
};

TEST_F(AesAdditions, AgreesWithOpenSslCommandLine) {
  const Vector vectors[] = {
      {"", "", "1f788fe6d86c317549697fbf0c07fa43"},
      {"k", "0123456789abcdef",  // 16 bytes give two blocks: one of them all padding
       "44ab4e00d91650c760d3b973b276f4ad4bcaa6c93c02a6a5d012a81f911f5b94"},
      {"corvamall-secret", "hello, world", "b7b31e7aa90b6581c07aeec51b576aff"},
      {"0123456789ABCDEF0123456789ABCDEF", "The quick brown fox jumps over t",
       "a9f7c6e7c0d4abecff861ded6c46221151809cffd46a85e8593fbeab940a8d23"
       "8413aa10f82dfb574c5f0770869fbffd"},
      {"\xeb\xb9\x84\xeb\xb0\x80\xed\x82\xa4",  // a Korean key text
       "\xeb\xa9\xb4\xec\x84\xb8\xec\xa0\x90 \xec\xa3\xbc\xeb\xac\xb8 #1234",
       "0edd5679f1905dc28d74de48d10d89782f51d71592ec59c3bbfeedd0210db599"},
      // Only the first 32 bytes of a longer key text count.
      {"0123456789ABCDEF0123456789ABCDEFXYZ", "abc", "384f73da1ae6cf3b715a595644949e17"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE("key \"" + v.key + "\", plaintext \"" + v.plaintext + "\"");
    // Both directions are checked for every vector, so a wrong padding or key rule shows up on one
    // side or the other.
    EXPECT_EQ(AES256EncryptWithKey(bytesOf(v.plaintext), v.key), fromHex(v.ciphertextHex));
    EXPECT_EQ(AES256DecryptWithKey(fromHex(v.ciphertextHex), v.key), bytesOf(v.plaintext));
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(AesAdditions, AgreesWithOpenSslCommandLineOnALongerBuffer) {
  Bytes plaintext(1000);
  // Each byte is i*7+3 truncated to 8 bits; for example, index 40 gives 283 mod 256 = 27.
  for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = std::uint8_t(i * 7 + 3);
  const auto ciphertext = AES256EncryptWithKey(plaintext, "corvamall-secret");
  ASSERT_TRUE(ciphertext.has_value());
  // 1000 bytes are 62 full blocks plus 8 bytes, so padding adds 8 to reach 1008.
  EXPECT_EQ(ciphertext->size(), 1008u);
  EXPECT_EQ(sha256Hex(*ciphertext),
            "d7be7e150cb22848f26cd66578c00d5255eb5be4032bf7b6c7553610f7546a89");
  EXPECT_EQ(AES256DecryptWithKey(*ciphertext, "corvamall-secret"), plaintext);
}

TEST_F(AesAdditions, KeyIsTheTextZeroFilledTo32Bytes) {
  const Bytes plaintext = bytesOf("duty free");
  const auto withShortKey = AES256EncryptWithKey(plaintext, "k");
  ASSERT_TRUE(withShortKey.has_value());
  // A short key acts as if zero bytes followed it up to 32, while a nonzero second byte changes
  // the result.
  EXPECT_EQ(AES256EncryptWithKey(plaintext, std::string("k") + std::string(31, '\0')),
            withShortKey);
  EXPECT_NE(AES256EncryptWithKey(plaintext, "k\x01"), withShortKey);

  const std::string key32(32, 'x');
  const auto with32 = AES256EncryptWithKey(plaintext, key32);
  // Bytes past the 32nd are ignored, but the 32nd byte itself still counts.
  EXPECT_EQ(AES256EncryptWithKey(plaintext, key32 + "tail beyond the key"), with32);
  EXPECT_NE(AES256EncryptWithKey(plaintext, key32.substr(0, 31) + "y"), with32);
}

struct FailureCase {
  const char* what;
  Bytes ciphertext;
  std::string key;
  std::string logLine;
};

TEST_F(AesAdditions, DecryptionFailuresGiveNothingAndLogTheirStatus) {
  // This is the two-block ciphertext of "0123456789abcdef" under key "k" from the vector table.
  const Bytes good = fromHex("44ab4e00d91650c760d3b973b276f4ad4bcaa6c93c02a6a5d012a81f911f5b94");
  Bytes badLastByte = good;
  // Flipping a bit in the last byte scrambles the whole last decrypted CBC block, so its padding
  // fails the check.
  badLastByte.back() ^= 0x01;
  const FailureCase cases[] = {
      {"15 bytes", Bytes(15, 0x41), "k", ">> AES256DecryptWithKey - kCCAlignmentError"},
      {"33 bytes", Bytes(33, 0x41), "k", ">> AES256DecryptWithKey - kCCAlignmentError"},
      {"empty", Bytes{}, "k", ">> AES256DecryptWithKey - kCCDecodeError"},
      {"wrong key", good, "K", ">> AES256DecryptWithKey - kCCDecodeError"},
      {"damaged padding", badLastByte, "k", ">> AES256DecryptWithKey - kCCDecodeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    // Lengths that are not a multiple of 16 give an alignment error. An empty buffer, a wrong key
    // or broken padding give a decode error. Each failure returns nullopt and logs exactly one
    // line.
    EXPECT_EQ(AES256DecryptWithKey(c.ciphertext, c.key), std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
  }
}

TEST_F(AesAdditions, StatusNames) {
  const std::pair<AesStatus, const char*> names[] = {
      {AesStatus::paramError, "kCCParamError"},
      {AesStatus::bufferTooSmall, "kCCBufferTooSmall"},
      {AesStatus::memoryFailure, "kCCMemoryFailure"},
      {AesStatus::alignmentError, "kCCAlignmentError"},
      {AesStatus::decodeError, "kCCDecodeError"},
      {AesStatus::unimplemented, "kCCUnimplemented"},
      {AesStatus::overflow, "kCCOverflow"},
  };
  for (const auto& [status, name] : names) {
    EXPECT_STREQ(aesStatusName(status), name) << static_cast<int>(status);
  }
  // Success has no name, and neither does a value outside the listed members.
  EXPECT_EQ(aesStatusName(AesStatus::success), nullptr);
  EXPECT_EQ(aesStatusName(static_cast<AesStatus>(-4307)), nullptr);
}

}  // namespace
}  // namespace corva
