// The TLS check on Linux with OpenSSL: the handshake runs over memory buffers pumped through the
// TcpStream, so it keeps the stream's stop checks and time-out; verification is recorded (every
// problem of the chain, not only the first) but never aborts the handshake.
#include "platform/tls_check.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Reports what a TLS server offers, or what a PEM chain is worth, as a TlsCheckResult. CheckTls
// drives the handshake by hand, moving bytes between two memory BIOs and the stream, then reads
// the leaf certificate and verifies the chain as a separate step. CheckCertificate skips the
// network and feeds certificates from text into the same two steps. During verification,
// RecordProblem notes each fault in a ChainProblems reached through the context's extra-data slot,
// and VerifyChain turns those notes into result flags. OpenSSL objects are held in unique_ptr with
// this deleter, except where ownership passes to the library.
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
};

// What the verify callback saw along the chain.
struct ChainProblems {
  bool expired = false;
  bool untrusted = false;
  bool name_mismatch = false;
  bool other = false;
  int first_error = X509_V_OK;
};

// The verification's slot for its ChainProblems, allocated once per process.
int ProblemsIndex() {
  static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this for certificates that pass as well as for problems; ok is 0 for a problem.
// Returning 1 tells it to carry on.
int RecordProblem(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* problems = static_cast<ChainProblems*>(X509_STORE_CTX_get_ex_data(store, ProblemsIndex()));
  if (!problems) return 0;
  const int error = X509_STORE_CTX_get_error(store);
  // Keeps the first error, since later ones would overwrite the context's own; it supplies the
  // message shown.
  if (problems->first_error == X509_V_OK) problems->first_error = error;
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      // Also set for a certificate that is not valid yet.
      problems->expired = true;
      break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      problems->untrusted = true;
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      problems->name_mismatch = true;
      break;
    default:
      // Anything without a flag of its own, such as a wrong purpose, still prevents verified.
      problems->other = true;
  }
  return 1;  // go on: every problem of the chain is reported, not only the first
}

// Every certificate of a PEM text, in order.
std::unique_ptr<STACK_OF(X509), SslFree> ReadPem(const std::string& pem) {
  std::unique_ptr<STACK_OF(X509), SslFree> certs(sk_X509_new_null());
  std::unique_ptr<BIO, SslFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!certs || !bio) return certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The stack owns the certificate after a successful push; after a failed one it must be freed
    // here.
    if (!sk_X509_push(certs.get(), cert)) X509_free(cert);
  }
  // The loop ends by failing to find another certificate, which leaves an error queued that a
  // later call could mistake for its own.
  ERR_clear_error();
  return certs;
}

// The store a chain must end in: the given anchors, else the system's.
std::unique_ptr<X509_STORE, SslFree> TrustStore(const std::string& anchors_pem) {
  std::unique_ptr<X509_STORE, SslFree> store(X509_STORE_new());
  if (!store) return store;
  // Given anchors replace the system's and are not added to them.
  if (anchors_pem.empty()) {
    X509_STORE_set_default_paths(store.get());
    return store;
  }
  auto anchors = ReadPem(anchors_pem);
  // The store takes its own reference to each certificate, so the list can be freed on return.
  for (int i = 0; anchors && i < sk_X509_num(anchors.get()); ++i) X509_STORE_add_cert(store.get(), sk_X509_value(anchors.get(), i));
  return store;
}

// Expiry, trust and the name of leaf (with the intermediates sent beside it).
void VerifyChain(X509* leaf, STACK_OF(X509)* sent, const std::string& verify_name, const std::string& anchors_pem,
                 TlsCheckResult& result) {
  // Declared before ctx so that it is destroyed after it; the context uses the store without
  // owning it.
  std::unique_ptr<X509_STORE, SslFree> store = TrustStore(anchors_pem);
  std::unique_ptr<X509_STORE_CTX, SslFree> ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, sent) != 1) {
    result.untrusted = true;
    result.verify_error = "the certificate could not be checked";
    return;
  }
  // Requires the chain to be usable for a TLS server, not merely validly signed.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  if (!verify_name.empty()) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Tried as an IP address first, because addresses are matched against the certificate's IP
    // entries. A text such as example.com fails to parse and is set as a host name instead. An
    // empty name skips the name check.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, verify_name.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set1_host(param, verify_name.c_str(), verify_name.size());
    }
  }
  ChainProblems problems;
  // Hands the callback a pointer to this local, which lives until the verification below has
  // finished.
  X509_STORE_CTX_set_ex_data(ctx.get(), ProblemsIndex(), &problems);
  X509_STORE_CTX_set_verify_cb(ctx.get(), RecordProblem);
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  result.expired = problems.expired;
  result.untrusted = problems.untrusted;
  result.name_mismatch = problems.name_mismatch;
  // The callback lets verification go on past problems, so ok can be true for a bad chain; the
  // recorded flags must be clear as well.
  result.verified = ok && !problems.expired && !problems.untrusted && !problems.name_mismatch && !problems.other;
  if (!result.verified) {
    // Falls back to the context's error when verification failed without the callback recording
    // anything.
    const int first = problems.first_error != X509_V_OK ? problems.first_error : X509_STORE_CTX_get_error(ctx.get());
    result.verify_error = X509_verify_cert_error_string(first);
  }
}

std::string VersionName(const SSL* ssl) {
  switch (SSL_version(ssl)) {
    case TLS1_3_VERSION:
      return "TLS 1.3";
    case TLS1_2_VERSION:
      return "TLS 1.2";
    case TLS1_1_VERSION:
      return "TLS 1.1";
    case TLS1_VERSION:
      return "TLS 1.0";
  }
  return SSL_get_version(ssl);
}

// Gives the date as OpenSSL converts it, in UTC, or an empty string when the time is missing or
// malformed.
std::string DateText(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &tm);
  return text;
}

// Fills in the common name, the DNS and IP alternative names and the expiry date. Absent parts
// leave their fields as they were.
void ReadCertificate(X509* cert, TlsCheckResult& result) {
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn)) > 0) result.subject = cn;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DNS) {
        const ASN1_IA5STRING* dns = name->d.dNSName;
        // Built from pointer and length, because the data is not guaranteed to end in a zero byte.
        result.names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                  static_cast<size_t>(ASN1_STRING_length(dns)));
      } else if (name->type == GEN_IPADD) {
        ASN1_OCTET_STRING* ip = name->d.iPAddress;
        const unsigned char* b = ASN1_STRING_get0_data(ip);
        const int n = ASN1_STRING_length(ip);
        char buffer[64] = {};
        if (n == 4) {
          std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        } else if (n == 16) {
          int at = 0;
          // Writes eight hex groups without shortening runs of zeros, as in 2001:db8:0:0:0:0:0:1.
          // At most 39 characters result, which fits the buffer.
          for (int k = 0; k < 16; k += 2) {
            at += std::snprintf(buffer + at, sizeof(buffer) - static_cast<size_t>(at), k ? ":%x" : "%x",
                                (b[k] << 8) | b[k + 1]);
          }
        }
        // An address of any other length leaves the buffer empty and is not listed.
        if (buffer[0]) result.names.emplace_back(buffer);
      }
    }
    GENERAL_NAMES_free(names);
  }
  result.not_after = DateText(X509_get0_notAfter(cert));
}

}  // namespace

TlsCheckResult CheckTls(TcpStream& stream, const TlsCheckRequest& request) {
  TlsCheckResult result;

  std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    result.error = "TLS library could not start";
    return result;
  }
  // Set explicitly so that a higher minimum from the system's OpenSSL configuration does not apply
  // to this check.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  // The chain is checked after the handshake, so that a certificate that does not verify still
  // lets it complete and is reported.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) {
    result.error = "TLS library could not start";
    return result;
  }
  if (!request.server_name.empty()) {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(request.server_name.c_str()));
  }
  if (!request.alpn.empty()) {
    std::string wire;
    for (const std::string& a : request.alpn) {
      // The wire format gives each name a one-byte length, so empty names and those over 255 bytes
      // cannot be expressed.
      if (a.empty() || a.size() > 255) continue;
      // "h2" becomes the byte 2 followed by h2, and further names follow directly without a
      // separator.
      wire.push_back(static_cast<char>(a.size()));
      wire += a;
    }
    if (!wire.empty()) {
      SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
  }
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!in || !out) {
    // Until SSL_set_bio runs, nothing else owns these two; BIO_free accepts null for the one that
    // failed.
    BIO_free(in);
    BIO_free(out);
    result.error = "TLS library could not start";
    return result;
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both now
  SSL_set_connect_state(ssl.get());

  // One deadline covers the whole handshake, however many reads it takes.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
  char buffer[16384];
  for (;;) {
    // Works on the bytes already in the input buffer; when they run out it reports WANT_READ,
    // since a memory BIO does not wait.
    const int r = SSL_do_handshake(ssl.get());
    // Whatever the library wrote goes out first, whether or not it now waits for the server.
    while (BIO_ctrl_pending(out) > 0) {
      const int n = BIO_read(out, buffer, sizeof(buffer));
      if (n <= 0) break;
      if (!stream.SendAll(std::string_view(buffer, static_cast<size_t>(n)))) {
        result.error = "connection reset during the handshake";
        return result;
      }
    }
    // Tested after sending, because the step that completes the handshake can itself produce a
    // last client message the server needs.
    if (r == 1) break;
    const int reason = SSL_get_error(ssl.get(), r);
    // Waiting for input is the one reason to continue; anything else ends the check with the
    // library's text, or the default when no error is queued.
    if (reason != SSL_ERROR_WANT_READ) {
      const unsigned long code = ERR_get_error();
      char text[256] = "handshake failed";
      if (code) ERR_error_string_n(code, text, sizeof(text));
      ERR_clear_error();
      result.error = text;
      return result;
    }
    // Ends the check when no bytes arrive; result.error is passed in for the reason, and
    // handshake_done is not set.
    const long n = ReceiveHandshakeBytes(stream, buffer, sizeof(buffer), request, deadline, result.error);
    if (n <= 0) return result;
    BIO_write(in, buffer, static_cast<int>(n));
  }

  result.handshake_done = true;
  result.version = VersionName(ssl.get());
  // Returns a reference of our own, which leaf releases below.
  X509* cert = SSL_get1_peer_certificate(ssl.get());
  if (!cert) {
    result.verify_error = "the server sent no certificate";
    return result;
  }
  std::unique_ptr<X509, SslFree> leaf(cert);
  ReadCertificate(leaf.get(), result);
  // The sent chain still belongs to the SSL object, so ssl must outlive this call.
  VerifyChain(leaf.get(), SSL_get_peer_cert_chain(ssl.get()), request.verify_name, request.trust_anchors_pem, result);
  return result;
}

// The first certificate in the text is taken as the leaf, so the order matters; the whole list is
// also offered as intermediates.
TlsCheckResult CheckCertificate(const std::string& chain_pem, const std::string& verify_name,
                                const std::string& trust_anchors_pem) {
  TlsCheckResult result;
  auto chain = ReadPem(chain_pem);
  if (!chain || sk_X509_num(chain.get()) == 0) {
    result.error = "no certificate in the text";
    return result;
  }
  // Borrowed from the chain, which frees it; it must not get an owner of its own.
  X509* leaf = sk_X509_value(chain.get(), 0);
  ReadCertificate(leaf, result);
  VerifyChain(leaf, chain.get(), verify_name, trust_anchors_pem, result);
  return result;
}

}  // namespace velmora::platform
