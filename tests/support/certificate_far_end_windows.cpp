// The certificate far end in the Windows build: none (Ready() is false with the reason), so the
// handshake certificate tests are skipped there and say why; CheckCertificate's own test covers
// CryptoAPI's part.
#include "support/certificate_far_end.h"

namespace velmora::test {

struct CertificateFarEnd::State {
  std::string problem = "the Windows build has no TLS test server (Wine's Schannel cannot serve)";
  std::string ca_pem;
};

CertificateFarEnd::CertificateFarEnd(FarCertificate, const std::string&) : state_(std::make_unique<State>()) {}
CertificateFarEnd::~CertificateFarEnd() = default;
bool CertificateFarEnd::Ready() const { return false; }
const std::string& CertificateFarEnd::Problem() const { return state_->problem; }
int CertificateFarEnd::Port() const { return 0; }
const std::string& CertificateFarEnd::CaPem() const { return state_->ca_pem; }
int CertificateFarEnd::Handshakes() const { return 0; }

}  // namespace velmora::test
