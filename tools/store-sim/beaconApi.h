// The beacon-management service: POST /osd/bms_api/<name> on the plain-HTTP server.
#pragma once
#include "simServer.h"

namespace storesim {

// The canned answer for a known API name (without rCode/rMsg), or null for an unknown one.
nlohmann::json beaconAnswer(const std::string& name, const nlohmann::json& request);

void addBeaconRoutes(SimServer& server);

}  // namespace storesim
