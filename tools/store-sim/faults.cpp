/*
 * parseFault turns a test's JSON into a Fault and rejects any unknown or mistyped member. Faults
 * stores at most one fault per exact path in a mutex-guarded map. take is called as requests
 * arrive and counts down a limited fault until it is removed, and list renders the stored faults
 * for the control API.
 */
#include "faults.h"

namespace storesim {

std::optional<Fault> parseFault(const nlohmann::json& object, std::string& error) {
  if (!object.is_object()) {
    error = "a fault is a JSON object";
    return std::nullopt;
  }
  Fault fault;
  auto path = object.find("path");
  // "path" is checked before any other member, so it must be present and start with '/'.
  if (path == object.end() || !path->is_string() || path->get<std::string>().empty() ||
      path->get<std::string>()[0] != '/') {
    error = "\"path\" must be a text beginning with /";
    return std::nullopt;
  }
  fault.path = path->get<std::string>();
  // Every other member must have a known name and the right type; "status":700 or "times":0 falls
  // through to the "bad or unknown member" error.
  for (const auto& [key, value] : object.items()) {
    if (key == "path") continue;
    // Only statuses from 100 to 599 are accepted.
    if (key == "status" && value.is_number_integer() && value.get<int>() >= 100 &&
        value.get<int>() <= 599) {
      fault.status = value.get<int>();
    } else if (key == "body" && value.is_string()) {
      fault.body = value.get<std::string>();
    } else if (key == "contentType" && value.is_string()) {
      fault.contentType = value.get<std::string>();
    } else if (key == "delayMs" && value.is_number_integer() && value.get<long>() >= 0) {
      fault.delayMs = value.get<long>();
    } else if (key == "drop" && value.is_boolean()) {
      fault.drop = value.get<bool>();
    } else if (key == "times" && value.is_number_integer() && value.get<long>() > 0) {
      fault.times = value.get<long>();
    } else if (key == "headers" && value.is_object()) {
      // A non-text header value rejects the whole fault, even if other headers were already
      // copied.
      for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) {
          error = "\"headers\" values must be texts";
          return std::nullopt;
        }
        fault.headers[name] = text.get<std::string>();
      }
    } else {
      error = "bad or unknown member \"" + key + "\"";
      return std::nullopt;
    }
  }
  return fault;
}

void Faults::set(Fault fault) {
  std::lock_guard lock(mutex_);
  // The path is copied before the fault is moved into the map.
  std::string path = fault.path;
  faults_[path] = std::move(fault);
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> Faults::take(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = faults_.find(path);
  if (found == faults_.end()) return std::nullopt;
  // The caller gets a copy taken before the count is reduced, so the copy still holds the count
  // from before this use.
  Fault fault = found->second;
  // With no `times` the fault stays until it is cleared. With times 2, the first take leaves 1 and
  // the second reaches 0 and erases it, so exactly two requests are affected.
  if (found->second.times && --*found->second.times <= 0) faults_.erase(found);
  return fault;
}

nlohmann::json Faults::list() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [path, fault] : faults_) {
    nlohmann::json item = {{"path", path}, {"delayMs", fault.delayMs}, {"drop", fault.drop}};
    if (fault.status) item["status"] = *fault.status;
    if (fault.body) item["body"] = *fault.body;
    if (fault.times) item["times"] = *fault.times;
    if (!fault.headers.empty()) item["headers"] = fault.headers;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace storesim
