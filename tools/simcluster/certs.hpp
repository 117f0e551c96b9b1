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

// Creates the three files in `dir` (which must exist); throws std::runtime_error on failure.
CertFiles writeTestCertificates(const std::string& dir);

}  // namespace simcluster
