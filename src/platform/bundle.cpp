/*
 * Wraps the parsed Info.plist dictionary and the resource folder, answering settings by key and
 * resource paths by joining names onto that folder.
 */
#include "platform/bundle.h"

#include <fstream>
#include <sstream>

#include "platform/log.h"

namespace corva {

Bundle::Bundle(Dict info, std::string resourceDir)
    : m_info(std::move(info)), m_resourceDir(std::move(resourceDir)) {}

Bundle Bundle::load(const std::string& resourceDir) {
  std::ifstream in(resourceDir + "/Info.plist", std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  std::string error;
  auto parsed = parsePlist(data.str(), &error);
  // A parse that succeeds but is not a dictionary, such as a top-level array, is handled like a
  // parse failure: logged, empty settings, same resource folder.
  if (!parsed || !parsed->dict()) {
    diag(">>>>>> Bundle::load - %s/Info.plist: %s", resourceDir.c_str(),
         error.empty() ? "not a dictionary" : error.c_str());
    return Bundle({}, resourceDir);
  }
  return Bundle(*parsed->dict(), resourceDir);
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = m_info.find(key);
  if (it == m_info.end()) return std::nullopt;
  return it->second;
}

std::string Bundle::string(const std::string& key, const std::string& fallback) const {
  auto it = m_info.find(key);
  // A key whose value is not a text, such as a number, also gives the fallback.
  if (it == m_info.end() || !it->second.string()) return fallback;
  return *it->second.string();
}

std::string Bundle::pathForResource(const std::string& name) const {
  return m_resourceDir + "/" + name;
}

}  // namespace corva
