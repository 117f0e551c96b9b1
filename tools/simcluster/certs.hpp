// A throwaway certificate authority and a server certificate for 127.0.0.1, ::1 and localhost,
// written as PEM files, so that the client's TLS verification is exercised for real.
#pragma once

#include <string>

namespace simcluster {

struct CertFiles {
  std::string caCert;      // ca.crt
  std::string serverCert;  // server.crt
  std::string serverKey;   // server.key
};

// How the server certificate is made; tests of what the client refuses change it.
struct ServerCertShape {
  std::string commonName;       // exactly this CN; empty: "simcluster" and a number of its own
  bool subjectAltNames = true;  // IP:127.0.0.1, IP:::1, DNS:localhost; without: the CN alone
  bool rsaKey = false;          // RSA 2048, which RSA key exchange needs, instead of P-256
};

// Creates the three files in `dir` (which must exist); throws std::runtime_error on failure.
CertFiles writeTestCertificates(const std::string& dir, const ServerCertShape& shape = {});

}  // namespace simcluster
