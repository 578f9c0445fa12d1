// The cached splash image "new_splash.png" in the documents folder: written whole or not at all.
#pragma once
#include <string>

#include "platform/value.h"

namespace corva {

// <Documents>/new_splash.png of the installed services.
std::string splashCachePath();

// The packaged splash for a screen of `screenHeight` points, by file name without ".png"
// (the 667-point picture for any height without one of its own).
std::string packagedSplashName(double screenHeight);

// The data files' atomic writer (writeFileAtomically) for bytes: mode 0600, folders 0700, the
// old file or the new one, never a part. Any thread. False (logged, `path` untouched) on failure.
bool writePrivateFileAtomically(const std::string& path, const Bytes& data);

}  // namespace corva
