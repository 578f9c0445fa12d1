// Checks that the packaged resources are the ones the app was built with.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace corva {

// True when every listed file exists under `resourceDir` with the recorded SHA-256 (hex).
// Logs each mismatch.
bool verifyResources(const std::string& resourceDir,
                     const std::vector<std::pair<std::string, std::string>>& digests);

std::string sha256Hex(const std::string& data);

}  // namespace corva
