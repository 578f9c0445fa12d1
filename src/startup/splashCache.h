// The cached splash image "new_splash.png" in the documents folder: written whole or not at all.
#pragma once
#include <string>

#include "platform/value.h"

namespace corva {

// <Documents>/new_splash.png of the installed services.
std::string splashCachePath();

// Writes `data` to a temporary file next to `path` (mode 0600), flushes it to disk and renames
// it over `path`, so readers see the old file or the new one, never a part. Creates the folder
// (0700) when missing. Any thread. False (and `path` untouched) on any failure.
bool writePrivateFileAtomically(const std::string& path, const Bytes& data);

}  // namespace corva
