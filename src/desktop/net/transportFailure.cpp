#include "desktop/net/transportFailure.h"

#include <gio/gio.h>

namespace corva {

bool isTransportFailure(const GError* error) {
  if (!error) return false;
  if (error->domain == G_RESOLVER_ERROR) {
    // Without a network no name resolves.
    return error->code == G_RESOLVER_ERROR_NOT_FOUND ||
           error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE;
  }
  if (error->domain != G_IO_ERROR) return false;
  switch (error->code) {
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CONNECTION_CLOSED:  // reset by the peer (the same code as a broken pipe)
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PARTIAL_INPUT:  // closed before the whole answer came
      return true;
    default:
      return false;
  }
}

}  // namespace corva
