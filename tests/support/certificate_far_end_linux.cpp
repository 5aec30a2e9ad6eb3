// The certificate far end on Linux: certificates made with OpenSSL's API, served through memory
// buffers over the test's own TcpStream, one connection at a time.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/tcp_socket.h"
#include "support/certificate_far_end.h"

namespace velmora::test {
namespace {

using Clock = std::chrono::steady_clock;

EVP_PKEY* NewKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

// Returns false when the value text does not parse or the append fails. X509_add_ext stores a
// copy, so the local extension is freed in both outcomes.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for subject_cn signed by issuer_key (issuer null: self-signed), valid from
// from_days to to_days around now.
X509* MakeCertificate(EVP_PKEY* key, const std::string& subject_cn, X509* issuer, EVP_PKEY* issuer_key, long from_days,
                      long to_days, bool ca, const std::string& names, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Offsets are in seconds from now: from_days -10 and to_days -1 give a certificate that ended
  // 86400 seconds ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(subject_cn.c_str()), -1,
                             -1, 0);
  // A self-signed certificate copies its own subject here, so the subject entry has to be added
  // first.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  bool ok = AddExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) ok = ok && AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!names.empty()) ok = ok && AddExtension(cert, signer, NID_subject_alt_name, names);
  if (!ca) ok = ok && AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  // Signing comes last because the signature covers every field and extension set above. With no
  // issuer_key the certificate's own key signs. The caller owns the returned certificate.
  if (!ok || X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data only points into the BIO's buffer, so the text is copied before BIO_free.
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace

struct CertificateFarEnd::State {
  std::string problem;
  std::string ca_pem;
  SSL_CTX* ctx = nullptr;
  platform::TcpListener listener;
  std::atomic<int> handshakes{0};
  std::jthread thread;  // joined first by ~CertificateFarEnd

  // One connection: the handshake through memory buffers, ended by the peer, a failure or 3 s.
  void ServeOne(platform::TcpStream& client, const std::stop_token& stop) {
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object takes ownership of both BIOs, and SSL_free below releases them with it.
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(3);
    char buffer[16384];
    while (!stop.stop_requested() && Clock::now() < until) {
      const int r = SSL_do_handshake(ssl);
      // Pending output is sent before the result is examined, because a finished or failed
      // handshake can still leave a last message or alert to deliver.
      while (BIO_ctrl_pending(out) > 0) {
        const int n = BIO_read(out, buffer, sizeof(buffer));
        if (n <= 0 || !client.SendAll(std::string_view(buffer, static_cast<size_t>(n)))) break;
      }
      if (r == 1) {
        ++handshakes;
        break;
      }
      // WANT_READ means the input buffer ran dry and the peer must send more. Anything else, such
      // as the peer's alert rejecting the certificate, ends the connection uncounted.
      if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) break;
      // Zero ends the connection; a negative result goes round again, so the stop request and the
      // deadline are rechecked.
      const long n = client.Receive(buffer, sizeof(buffer), 100);
      if (n == 0) break;
      if (n > 0) BIO_write(in, buffer, static_cast<int>(n));
    }
    // OpenSSL's error queue belongs to the thread, and this thread serves every connection. A
    // leftover error could make SSL_get_error misjudge the next handshake.
    ERR_clear_error();
    SSL_free(ssl);
  }
};

CertificateFarEnd::CertificateFarEnd(FarCertificate kind, const std::string& name) : state_(std::make_unique<State>()) {
  EVP_PKEY* ca_key = NewKey();
  EVP_PKEY* key = NewKey();
  // The CA's validity, two days either side of now, encloses the one-day window of the trusted
  // certificate.
  X509* ca = ca_key ? MakeCertificate(ca_key, "Velmora doctor test CA", nullptr, nullptr, -2, 2, true, "", 1) : nullptr;
  X509* cert = nullptr;
  const std::string names = "DNS:" + name + ",IP:127.0.0.1";
  if (ca && key) {
    switch (kind) {
      case FarCertificate::kTrusted:
        cert = MakeCertificate(key, name, ca, ca_key, -1, 1, false, names, 2);
        break;
      case FarCertificate::kExpired:
        cert = MakeCertificate(key, name, ca, ca_key, -10, -1, false, names, 3);
        break;
      case FarCertificate::kSelfSigned:
        // The CA is still made and published through CaPem(), but it has no part in this
        // signature, so a check anchored on it finds no chain.
        cert = MakeCertificate(key, name, nullptr, nullptr, -1, 1, false, names, 4);
        break;
    }
  }
  if (cert) {
    state_->ca_pem = Pem(ca);
    state_->ctx = SSL_CTX_new(TLS_server_method());
    if (!state_->ctx || SSL_CTX_use_certificate(state_->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(state_->ctx, key) != 1) {
      state_->problem = "the TLS server could not take the certificate";
    }
  } else {
    state_->problem = "the test certificates could not be made";
  }
  // The context holds its own references to the certificate and key, and the free functions accept
  // null, so this cleanup serves success and failure alike.
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  if (state_->problem.empty() && !state_->listener.Listen(0)) state_->problem = "no loopback port to listen on";
  // After a problem no thread is started, which is why the destructor tests joinable().
  if (!state_->problem.empty()) return;
  // The thread captures the heap-allocated State rather than this object; the destructor joins it
  // before State goes away.
  State* s = state_.get();
  s->thread = std::jthread([s](std::stop_token stop) {
    while (!stop.stop_requested()) {
      platform::TcpStream client = s->listener.Accept(50);
      if (client.Valid()) s->ServeOne(client, stop);
    }
  });
}

// The join must precede SSL_CTX_free, since ServeOne creates its SSL objects from that context.
CertificateFarEnd::~CertificateFarEnd() {
  if (state_->thread.joinable()) {
    state_->thread.request_stop();
    state_->thread.join();
  }
  if (state_->ctx) SSL_CTX_free(state_->ctx);
}

bool CertificateFarEnd::Ready() const { return state_->problem.empty(); }
const std::string& CertificateFarEnd::Problem() const { return state_->problem; }
int CertificateFarEnd::Port() const { return state_->listener.Port(); }
const std::string& CertificateFarEnd::CaPem() const { return state_->ca_pem; }
// The serving thread raises this atomic count after its own side completes, so a client may finish
// its handshake slightly before the number changes.
int CertificateFarEnd::Handshakes() const { return state_->handshakes; }

}  // namespace velmora::test
