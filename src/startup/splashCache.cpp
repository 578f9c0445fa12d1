/*
 * Names the splash cache file in the documents folder and writes bytes to it through the
 * platform's atomic file write.
 */
#include "startup/splashCache.h"

#include "app/services.h"
#include "platform/atomicFile.h"

namespace corva {

std::string splashCachePath() { return Services::current().paths.documents() + "/new_splash.png"; }

bool writePrivateFileAtomically(const std::string& path, const Bytes& data) {
  return writeFileAtomically(path, std::string(data.begin(), data.end()));
}

}  // namespace corva
