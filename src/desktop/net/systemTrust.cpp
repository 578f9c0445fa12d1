#include "desktop/net/systemTrust.h"

#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace corva {
namespace {

constexpr int kMaxChain = 16;       // certificates of a peer's chain looked at
constexpr int kMaxSameHash = 16;    // HASH.0 … HASH.15: distinct names that share a hash
constexpr size_t kMaxCached = 256;  // authorities kept loaded

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parsed(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return nullptr;
  const unsigned char* at = der->data;
  X509Ptr x(d2i_X509(nullptr, &at, der->len));
  g_byte_array_unref(der);
  return x;
}

// The names under which the hashed directory files the authorities that may anchor `chain`.
std::set<unsigned long> namesToLookUp(GTlsCertificate* chain) {
  std::set<unsigned long> hashes;
  int depth = 0;
  for (GTlsCertificate* c = chain; c && depth < kMaxChain; c = g_tls_certificate_get_issuer(c)) {
    ++depth;
    X509Ptr x = parsed(c);
    if (!x) continue;
    for (const X509_NAME* name : {X509_get_issuer_name(x.get()), X509_get_subject_name(x.get())}) {
      int ok = 0;
      const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
      if (ok) hashes.insert(hash);
    }
  }
  return hashes;
}

struct Lookup {
  std::string directory;
  std::mutex lock;
  std::map<std::string, GRef<GTlsDatabase>> authorities;  // by file, those that loaded
};

// The database of one authority file, kept once it loaded. A file that did not load (caught
// half-written by update-ca-certificates, out of file descriptors) is read again next time,
// so one bad moment does not distrust its authority for the rest of the run.
GRef<GTlsDatabase> authority(Lookup& lookup, const std::string& path) {
  {
    std::lock_guard guard(lookup.lock);
    auto found = lookup.authorities.find(path);
    if (found != lookup.authorities.end()) return found->second;
  }
  auto database = GRef<GTlsDatabase>::adopt(g_tls_file_database_new(path.c_str(), nullptr));
  if (!database) return database;
  std::lock_guard guard(lookup.lock);
  if (lookup.authorities.size() < kMaxCached) lookup.authorities.emplace(path, database);
  return database;
}

GTlsCertificateFlags verify(Lookup& lookup, GTlsCertificate* chain, const char* purpose,
                            GSocketConnectable* identity, GTlsInteraction* interaction,
                            GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                            GError** error) {
  for (unsigned long hash : namesToLookUp(chain)) {
    for (int n = 0; n < kMaxSameHash; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "/%08lx.%d", hash, n);
      const std::string path = lookup.directory + name;
      if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) break;
      if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
      }
      GRef<GTlsDatabase> database = authority(lookup, path);
      if (!database) continue;
      const GTlsCertificateFlags result = g_tls_database_verify_chain(
          database.get(), chain, purpose, identity, interaction, flags, cancellable, nullptr);
      if (result == 0) return result;
    }
  }
  // Refused; also what else is wrong (dates, name), for a refusal that says so.
  return static_cast<GTlsCertificateFlags>(g_tls_certificate_verify(chain, identity, nullptr) |
                                           G_TLS_CERTIFICATE_UNKNOWN_CA);
}

}  // namespace

}  // namespace corva

// The GObject type, in C linkage terms: GIO calls these through the class structure.
extern "C" {

typedef struct {
  GTlsDatabase parent;
  corva::Lookup* lookup;
} CorvaSystemTrust;

typedef struct {
  GTlsDatabaseClass parent;
} CorvaSystemTrustClass;

G_DEFINE_TYPE(CorvaSystemTrust, corva_system_trust, G_TYPE_TLS_DATABASE)

static void corva_system_trust_finalize(GObject* object) {
  delete reinterpret_cast<CorvaSystemTrust*>(object)->lookup;
  G_OBJECT_CLASS(corva_system_trust_parent_class)->finalize(object);
}

static GTlsCertificateFlags corva_system_trust_verify_chain(
    GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
    GSocketConnectable* identity, GTlsInteraction* interaction, GTlsDatabaseVerifyFlags flags,
    GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<CorvaSystemTrust*>(database);
  return corva::verify(*self->lookup, chain, purpose, identity, interaction, flags, cancellable,
                       error);
}

// Nothing is looked up by handle or by issuer: the app needs verification only.
static gchar* corva_system_trust_create_certificate_handle(GTlsDatabase*, GTlsCertificate*) {
  return nullptr;
}
static GTlsCertificate* corva_system_trust_lookup_certificate_for_handle(
    GTlsDatabase*, const gchar*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
    GError**) {
  return nullptr;
}
static GTlsCertificate* corva_system_trust_lookup_certificate_issuer(
    GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
    GError**) {
  return nullptr;
}
static GList* corva_system_trust_lookup_certificates_issued_by(GTlsDatabase*, GByteArray*,
                                                               GTlsInteraction*,
                                                               GTlsDatabaseLookupFlags,
                                                               GCancellable*, GError**) {
  return nullptr;
}

static void corva_system_trust_class_init(CorvaSystemTrustClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = corva_system_trust_finalize;
  GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = corva_system_trust_verify_chain;
  database->create_certificate_handle = corva_system_trust_create_certificate_handle;
  database->lookup_certificate_for_handle = corva_system_trust_lookup_certificate_for_handle;
  database->lookup_certificate_issuer = corva_system_trust_lookup_certificate_issuer;
  database->lookup_certificates_issued_by = corva_system_trust_lookup_certificates_issued_by;
}

static void corva_system_trust_init(CorvaSystemTrust* self) { self->lookup = new corva::Lookup; }

}  // extern "C"

namespace corva {
namespace {

// Whether `directory` holds at least one hashed authority entry (8 hex digits, ".", digit).
bool hasHashedEntries(const std::string& directory) {
  GDir* dir = g_dir_open(directory.c_str(), 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    size_t hex = 0;
    while (hex < 8 && g_ascii_isxdigit(name[hex])) ++hex;
    if (hex == 8 && name[8] == '.' && g_ascii_isdigit(name[9])) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

}  // namespace

GRef<GTlsDatabase> newSystemTrustDatabase(const std::string& directory) {
  auto* self =
      reinterpret_cast<CorvaSystemTrust*>(g_object_new(corva_system_trust_get_type(), nullptr));
  self->lookup->directory = directory;
  return GRef<GTlsDatabase>::adopt(G_TLS_DATABASE(self));
}

GTlsDatabase* systemTrustDatabase() {
  static GTlsDatabase* const database = [] {
    GTlsBackend* backend = g_tls_backend_get_default();
    if (hasHashedEntries(kSystemCertificateDirectory)) {
      GRef<GTlsDatabase> own = newSystemTrustDatabase(kSystemCertificateDirectory);
      // Also GIO's default: a TLS connection reads the default database while it is made,
      // before its owner can hand it another one.
      g_tls_backend_set_default_database(backend, own.get());
      return static_cast<GTlsDatabase*>(g_object_ref(own.get()));
    }
    return g_tls_backend_get_default_database(backend);
  }();
  return database;
}

}  // namespace corva
