/*
 * Resolves the splash cache path from the installed services, picks a packaged splash by screen
 * height and writes bytes through the atomic text writer.
 */
#include "services/splashCache.h"

#include "platform/atomicFile.h"
#include "services/services.h"

namespace corva {

std::string splashCachePath() { return Services::current().paths.documents() + "/new_splash.png"; }

std::string packagedSplashName(double screenHeight) {
  // Exact comparisons only: a height of 480.5 or 800 gets the default.
  if (screenHeight == 480) return "splash_sub_960";
  if (screenHeight == 568) return "splash_sub_1136";
  if (screenHeight == 736) return "splash_sub_2208";
  return "splash_sub_1334";
}

bool writePrivateFileAtomically(const std::string& path, const Bytes& data) {
  return writeFileAtomically(path, std::string(data.begin(), data.end()));
}

}  // namespace corva
