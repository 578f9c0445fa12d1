/*
 * Keeps the installed Services as a bare, unowned pointer; current() logs and aborts when nothing
 * was installed first.
 */
#include "services/services.h"

#include <cstdlib>

#include "platform/log.h"

namespace corva {
namespace {
Services* g_services = nullptr;
}

void Services::install(Services* services) { g_services = services; }

Services& Services::current() {
  if (!g_services) {
    diag("Services::current - no services installed");
    std::abort();
  }
  return *g_services;
}

}  // namespace corva
