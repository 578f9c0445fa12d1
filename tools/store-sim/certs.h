// Certificates for the simulator's HTTPS server: a local CA and a server certificate it signs.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace storesim {

struct ServerCertificate {
  std::filesystem::path caCertFile;      // ca.pem: what a client trusts
  std::filesystem::path serverCertFile;  // server.pem: the server certificate, then the CA
  std::filesystem::path serverKeyFile;   // server-key.pem
  bool caReused = false;                 // true when ca.pem came from an earlier run
};

// Writes ca.pem / ca-key.pem (kept when they are still a usable CA pair) and a fresh
// server.pem / server-key.pem for 127.0.0.1, 127.0.0.2 and localhost into `dir`.
// Key files are 0600. Returns nothing and sets `error` on failure.
std::optional<ServerCertificate> prepareCertificates(const std::filesystem::path& dir,
                                                     std::string& error);

}  // namespace storesim
