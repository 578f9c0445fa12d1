// Which network errors say that nothing answered: worth trying again once the network or the
// server is back.
#pragma once
#include <glib.h>

namespace corva {

// True for GIO and resolver errors of an unreachable, refusing, resetting or silent peer (no
// network, a name that does not resolve, refused, reset, closed before the answer, timed out).
// False for everything else, TLS errors among them: a refused certificate or a failed
// handshake does not get better by itself.
bool isTransportFailure(const GError* error);

}  // namespace corva
