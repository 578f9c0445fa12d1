// Which network errors count as "nothing answered" (a load worth trying again), with the
// errors that the web engine and libsoup report on this machine.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop/net/transportFailure.h"

namespace {

struct ErrorCase {
  const char* name;
  GQuark domain;
  int code;
  bool transport;
};

TEST(TransportFailure, TellsAnUnreachablePeerFromOtherErrors) {
  const ErrorCase cases[] = {
      // What the engine reported for: no default route, a refused port, a reset, a server that
      // closed without answering, a host name without a network.
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true},
      {"host unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
      {"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {"reset", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true},
      {"closed before the answer", G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, true},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {"not connected", G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, true},
      {"name not found", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {"resolver busy", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
      // Not a peer that could not be reached.
      {"cancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"permission", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, false},
      {"resolver internal", G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, false},
      {"bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false},
      {"not TLS", G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, false},
      {"handshake", G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, false},
      {"TLS cut off", G_TLS_ERROR, G_TLS_ERROR_EOF, false},
      // Another domain with the same number as a refused connection.
      {"other domain", g_quark_from_static_string("WebKitNetworkError"),
       G_IO_ERROR_CONNECTION_REFUSED, false},
  };
  for (const auto& row : cases) {
    GError* error = g_error_new_literal(row.domain, row.code, row.name);
    EXPECT_EQ(corva::isTransportFailure(error), row.transport) << row.name;
    g_error_free(error);
  }
  EXPECT_FALSE(corva::isTransportFailure(nullptr));
}

}  // namespace
