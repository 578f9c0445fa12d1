// Package settings: the app's Info.plist.
#pragma once
#include <optional>
#include <string>

#include "platform/value.h"

namespace corva {

class Bundle {
 public:
  Bundle() = default;
  Bundle(Dict info, std::string resourceDir);
  // Loads <resourceDir>/Info.plist; an unreadable file gives an empty dictionary (logged).
  static Bundle load(const std::string& resourceDir);

  const Dict& infoDictionary() const { return m_info; }
  std::optional<Value> objectForInfoDictionaryKey(const std::string& key) const;
  // A text setting, or `fallback` when absent or not a text.
  std::string string(const std::string& key, const std::string& fallback = "") const;
  std::string bundleIdentifier() const { return string("CFBundleIdentifier"); }
  // Full path of a packaged resource file.
  std::string pathForResource(const std::string& name) const;
  const std::string& resourceDir() const { return m_resourceDir; }

 private:
  Dict m_info;
  std::string m_resourceDir;
};

}  // namespace corva
