// The /__sim/ control paths that tests use: journal, faults, scenario.
#pragma once
#include "simServer.h"

namespace storesim {

void addControlRoutes(SimServer& server);

}  // namespace storesim
