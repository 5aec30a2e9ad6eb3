// A real TLS server on 127.0.0.1 whose certificate the test makes at run time (no key is ever
// committed): from a test CA and valid now, from the test CA and expired, or self-signed. Linux
// serves with OpenSSL. The Windows build has no server: Wine's Schannel has no server side and
// the build cannot start Linux tools, so Ready() is false there, with the reason in Problem().
#pragma once
#include <memory>
#include <string>

namespace velmora::test {

enum class FarCertificate {
  kTrusted,     // issued by the test CA for the name, valid now
  kExpired,     // issued by the test CA for the name, ended yesterday
  kSelfSigned,  // issued by itself for the name: the test CA does not vouch for it
};

class CertificateFarEnd {
 public:
  // A certificate for name (a DNS name; 127.0.0.1 is always in it too). Handshakes are served on a
  // thread this object joins.
  CertificateFarEnd(FarCertificate kind, const std::string& name);
  ~CertificateFarEnd();
  CertificateFarEnd(const CertificateFarEnd&) = delete;
  CertificateFarEnd& operator=(const CertificateFarEnd&) = delete;

  bool Ready() const;
  const std::string& Problem() const;
  int Port() const;
  // The test CA's certificate (PEM): the one trust anchor a test gives the check.
  const std::string& CaPem() const;
  // Handshakes the server completed so far.
  int Handshakes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::test
