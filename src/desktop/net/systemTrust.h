// The system's certificate authorities as a TLS database that reads only the authorities a
// peer's chain names.
//
// GnuTLS's default database parses the whole system store (about 150 certificates) once for
// the database and once more for every TLS connection: megabytes and tens of milliseconds in
// the UI process for the few requests the app makes itself. This one looks the issuers up in
// the hashed directory that update-ca-certificates keeps (/etc/ssl/certs/HASH.N, OpenSSL's
// layout, built from the same certificates as the store GnuTLS reads), loads just those, and
// lets GIO's own verification decide against each of them.
#pragma once
#include <gio/gio.h>

#include <string>

#include "desktop/gref.h"

namespace corva {

inline constexpr const char* kSystemCertificateDirectory = "/etc/ssl/certs";

// A database over the hashed directory `directory`. A chain is trusted when it verifies, with
// the peer's identity, against one authority of the directory whose subject is the issuer or
// the subject of one of the chain's certificates; anything that cannot be read trusts nothing
// (and is read again at the next look-up). An authority that loaded stays loaded while the
// database lives.
// Safe to use from any thread.
GRef<GTlsDatabase> newSystemTrustDatabase(const std::string& directory);

// The process's database over kSystemCertificateDirectory, made GIO's default database on the
// first call (before the first TLS connection); GnuTLS's default database when the directory
// has no hashed entries (a system without update-ca-certificates).
GTlsDatabase* systemTrustDatabase();

}  // namespace corva
