/*
 * Creates a local certificate authority and a server certificate it signs, and writes both as PEM
 * files for the HTTPS server. prepareCertificates first tries to reload ca.pem and ca-key.pem, and
 * keeps them when usableCa accepts the pair; otherwise it makes a new P-256 key and a self-signed
 * CA and writes both. It then makes a new server key and leaf certificate on every run, signed by
 * that CA. Every OpenSSL object is held in a unique_ptr with the Free deleter, and every file goes
 * through writeFile's temporary-file-and-rename path.
 */
#include "certs.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace storesim {
namespace {

namespace fs = std::filesystem;

// One overload per OpenSSL type, so each unique_ptr alias below releases its object through the
// matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// Lifetimes are in seconds because X509_gmtime_adj takes an offset in seconds: 3650 days for the
// CA and 365 days for the server, so kCaMinRemaining is 366 days.
constexpr long kDay = 24L * 60 * 60;
constexpr long kCaLifetime = 3650 * kDay;
constexpr long kServerLifetime = 365 * kDay;
// A reused CA must outlive the server certificate it signs now.
constexpr long kCaMinRemaining = kServerLifetime + kDay;

// Only the earliest queued OpenSSL error goes into the message; the rest of the thread's queue is
// cleared so a later message doesn't report stale entries, and an empty queue gives just `what`.
std::string openSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return what + (code != 0 ? std::string(": ") + text : std::string());
}

// Returns a null PKey if generation fails, and every caller checks for that.
PKey newKey() { return PKey(EVP_EC_gen("P-256")); }

// The context has no config database, so a value can't refer to config sections; the issuer is set
// so that "keyid:always" can find the signer's subject key identifier; the local extension is
// freed on both the success and the failure path.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The serial is 120 random bits, which can never be negative and stays under the 20-octet limit
// for serials; the top bit may be zero, so some serials are shorter.
bool setRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, Free> bn(BN_new());
  if (!bn || BN_rand(bn.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  return BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// Adds O and then CN, in that order; for the self-signed CA the same name also becomes the issuer.
bool setName(X509_NAME* name, const char* commonName) {
  return X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("corvamall store-sim"),
                                    -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                    0) == 1;
}

// A certificate for `key`, signed by `issuerKey` (itself when issuer is null).
Cert makeCertificate(EVP_PKEY* key, const char* commonName, long lifetime, X509* issuer,
                     EVP_PKEY* issuerKey, bool isCa) {
  // Version value 2 means X.509 v3 (the count starts at zero), which extensions require.
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get())) return {};
  // Backdated an hour so that small clock differences never make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  // notAfter is now plus `lifetime` seconds, so a server certificate made today expires in 365
  // days.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime);
  if (!setName(X509_get_subject_name(cert.get()), commonName)) return {};
  // When there is no issuer the certificate signs itself, so its issuer name is its own subject
  // and the key identifiers come from its own key.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return {};
  // The public key must be set before the subject key identifier, because "hash" is computed from
  // this key.
  if (X509_set_pubkey(cert.get(), key) != 1) return {};
  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // CA:TRUE and keyCertSign are what X509_check_ca in usableCa looks for when this CA is reloaded
  // on a later run.
  if (isCa) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid:always" fails unless the signer carries a subject key identifier, which every CA made
    // here has; the alternative names cover the three addresses that clients dial.
    ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name,
                      "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost");
  }
  if (!ok) return {};
  // A self-signed CA has no issuerKey, so it signs with its own key, using SHA-256.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return {};
  return cert;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool writeFile(const fs::path& path, const std::string& data, mode_t mode, std::string& error) {
  // The temporary file sits in the same directory as the target, so the rename stays on one
  // filesystem and replaces the target in one step.
  fs::path temp = path;
  temp += ".tmp";
  // O_TRUNC empties any temporary file left over from an earlier failed run.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot write " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  // open's mode applies only when the file is created and is masked by umask, so fchmod forces
  // 0600 or 0644 even on a leftover file.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t written = 0;
  // The loop continues after short writes and retries on EINTR; a write that returns zero counts
  // as failure, so the loop cannot spin.
  while (ok && written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  // fsync and close run even after a failed write, so the descriptor is always closed; putting
  // `ok` after each call keeps short-circuiting from skipping that call.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  // errno is from the last call that failed, and the temporary file is removed so no partial file
  // stays behind.
  if (!ok) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

// The memory BIO owns the bytes that `data` points to, so they are copied into the string before
// the BIO is freed.
std::string pemOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// A missing or unparseable file gives a null Cert, which usableCa treats as unusable, so the CA is
// then regenerated.
Cert readCert(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

PKey readKey(const fs::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "r"));
  return PKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// An earlier CA is kept only if it is a CA, matches its key and stays valid long enough.
bool usableCa(X509* cert, EVP_PKEY* key) {
  // A key that doesn't match the certificate, or a certificate that isn't a CA, leads to a fresh
  // CA pair.
  if (!cert || !key || X509_check_private_key(cert, key) != 1) return false;
  if (X509_check_ca(cert) < 1) return false;
  // The CA must still be valid 366 days from now: a CA that expires in 300 days is replaced even
  // though it is valid today. Its notBefore must also be in the past.
  time_t later = time(nullptr) + kCaMinRemaining;
  return X509_cmp_time(X509_get0_notAfter(cert), &later) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

}  // namespace

std::optional<ServerCertificate> prepareCertificates(const fs::path& dir, std::string& error) {
  std::error_code ec;
  // create_directories also succeeds when the directory already exists.
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return std::nullopt;
  }
  ServerCertificate out;
  out.caCertFile = dir / "ca.pem";
  out.serverCertFile = dir / "server.pem";
  out.serverKeyFile = dir / "server-key.pem";
  const fs::path caKeyFile = dir / "ca-key.pem";

  Cert ca = readCert(out.caCertFile);
  PKey caKey = readKey(caKeyFile);
  // A missing file leaves errors in OpenSSL's queue; clearing them keeps openSslError from
  // reporting them later.
  ERR_clear_error();
  if (usableCa(ca.get(), caKey.get())) {
    out.caReused = true;
  } else {
    caKey = newKey();
    if (!caKey) {
      error = openSslError("cannot make the CA key");
      return std::nullopt;
    }
    ca =
        makeCertificate(caKey.get(), "corvamall store-sim CA", kCaLifetime, nullptr, nullptr, true);
    if (!ca) {
      error = openSslError("cannot make the CA certificate");
      return std::nullopt;
    }
    // The key is written before the certificate. If the certificate write then fails, the old
    // ca.pem no longer matches the new key, so the next run rejects the pair and regenerates it.
    if (!writeFile(caKeyFile, pemOf(caKey.get()), 0600, error) ||
        !writeFile(out.caCertFile, pemOf(ca.get()), 0644, error)) {
      return std::nullopt;
    }
  }

  // The server key is made new on every run and is never reloaded.
  PKey key = newKey();
  // When key generation fails, an empty Cert is produced, so the single check below covers both
  // failures.
  Cert server =
      key ? makeCertificate(key.get(), "localhost", kServerLifetime, ca.get(), caKey.get(), false)
          : Cert();
  if (!server) {
    error = openSslError("cannot make the server certificate");
    return std::nullopt;
  }
  if (!writeFile(out.serverKeyFile, pemOf(key.get()), 0600, error) ||
      !writeFile(out.serverCertFile, pemOf(server.get()) + pemOf(ca.get()), 0644, error)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace storesim
