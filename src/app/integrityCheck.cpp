/*
 * Hashes each listed resource file with SHA-256 through OpenSSL and compares the hex text with the
 * recorded digest. Every file is checked even after a failure, so the log names each missing or
 * changed one.
 */
#include "app/integrityCheck.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/value.h"

namespace corva {

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets `length` to the digest size, 32 bytes for SHA-256, and only that many bytes
  // become hex.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hexString(digest, length);
}

bool verifyResources(const std::string& resourceDir,
                     const std::vector<std::pair<std::string, std::string>>& digests) {
  bool ok = true;
  for (const auto& [name, expected] : digests) {
    // A file that cannot be opened counts as missing.
    std::ifstream in(resourceDir + "/" + name, std::ios::binary);
    if (!in) {
      diag(">>>>>> %s - missing resource: %s", "verifyResources", name.c_str());
      ok = false;
      continue;
    }
    std::stringstream data;
    data << in.rdbuf();
    // The comparison is exact text, so the recorded digest must be written the way hexString
    // writes it.
    if (sha256Hex(data.str()) != expected) {
      diag(">>>>>> %s - modified resource: %s", "verifyResources", name.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace corva
