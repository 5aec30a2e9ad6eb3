// The TLS check on Windows with Schannel and CryptoAPI: the handshake runs with manual certificate
// validation (so an expired or untrusted certificate still completes it), the tokens pumped through
// the TcpStream; the certificate is then checked against the system's chain engine and the SSL
// policy for the name.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
#include <sspi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tls_check.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The SSL policy's "ignore" checks (the same values as WinINet's SECURITY_FLAG_*).
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
// Added to the policy checks only when the name is an IP address, which HasIpAddress has compared
// by then.
constexpr DWORD kIgnoreNameInvalid = 0x00001000;
constexpr DWORD kIgnoreDateInvalid = 0x00002000;

// The first call measures, the second converts. The length is passed explicitly, so no terminator
// is counted, and empty text returns early because the API rejects a zero length.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Length -1 makes the count include the terminator: "abc" gives n = 4, and the final resize cuts
// the string back to 3. A count of 1 or less means a failure or no text.
std::string Utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lx", code);
  return text;
}

// Schannel reports the negotiated protocol as a bit flag. Anything older than TLS 1.0, or unknown,
// falls through to "TLS ?".
std::string VersionName(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
  if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
  if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
  if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
  return "TLS ?";
}

// Owns the handles one check opens.
struct Handles {
  // The two security handles are plain structures without a null value, so separate flags record
  // whether they were really obtained. The pointers below use nullptr for that.
  CredHandle credentials{};
  bool have_credentials = false;
  CtxtHandle context{};
  bool have_context = false;
  PCCERT_CONTEXT cert = nullptr;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  HCERTSTORE anchors = nullptr;
  HCERTSTORE extra = nullptr;
  HCERTSTORE sent = nullptr;  // CheckCertificate's chain
  // Releases in reverse order of dependence: the chain before the certificate and stores it was
  // built from, the collection before the anchors store it refers to, the context before its
  // credentials. A copy of this struct would release everything twice.
  ~Handles() {
    if (chain) CertFreeCertificateChain(chain);
    if (cert) CertFreeCertificateContext(cert);
    if (extra) CertCloseStore(extra, 0);
    if (sent) CertCloseStore(sent, 0);
    if (anchors) CertCloseStore(anchors, 0);
    if (have_context) DeleteSecurityContext(&context);
    if (have_credentials) FreeCredentialsHandle(&credentials);
  }
};

// A memory store with every certificate of the PEM text; nullptr when none could be read. first,
// when given, receives the first certificate of the text.
HCERTSTORE LoadCertificates(const std::string& pem, PCCERT_CONTEXT* first = nullptr) {
  // The caller owns the returned store and, separately, the certificate placed in *first; both
  // need their own release.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!store) return nullptr;
  int loaded = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  // The position moves past a block before it is decoded, so each continue resumes after it: one
  // unreadable block among three still leaves two loaded. A BEGIN line without an END line stops
  // the scan.
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
    const size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    at = stop + end.size();
    DWORD size = 0;
    // With no output buffer this call only reports the decoded size; the second one decodes into a
    // buffer of that size.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
      continue;
    }
    // A context is requested only while nothing has been loaded. If the first block is unreadable,
    // *first therefore receives the next certificate that could be added.
    PCCERT_CONTEXT added = nullptr;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                         first && loaded == 0 ? &added : nullptr)) {
      if (added) *first = added;
      ++loaded;
    }
  }
  if (loaded == 0) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}

// Only fills in what the result displays: common name, alternative names and end date. The
// judgement is left to VerifyCertificate, and a field whose data is missing keeps its earlier
// value.
void ReadCertificate(PCCERT_CONTEXT cert, TlsCheckResult& result) {
  wchar_t name[256] = {};
  // The returned length counts the terminator, so 1 means that there is no common name.
  if (CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 256) > 1) {
    result.subject = Utf8(name);
  }
  // The extension points into the certificate and is not freed. The decoded names are allocated by
  // CryptDecodeObjectEx because of CRYPT_DECODE_ALLOC_FLAG and have to be released with LocalFree.
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (ext && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                 CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        result.names.push_back(Utf8(entry.pwszDNSName));
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
        const BYTE* b = entry.IPAddress.pbData;
        char text[64] = {};
        if (entry.IPAddress.cbData == 4) {
          std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        } else if (entry.IPAddress.cbData == 16) {
          // Writes eight hexadecimal groups without shortening runs of zeros: bytes 0x0a and 0x0b
          // become "a0b", two zero bytes become "0". The longest result has 39 characters and fits
          // the buffer. An entry of any other length leaves text empty and is not listed.
          int at = 0;
          for (int k = 0; k < 16; k += 2) {
            at += std::snprintf(text + at, sizeof(text) - static_cast<size_t>(at), k ? ":%x" : "%x",
                                (b[k] << 8) | b[k + 1]);
          }
        }
        if (text[0]) result.names.emplace_back(text);
      }
    }
    LocalFree(names);
  }
  SYSTEMTIME st{};
  // NotAfter is in UTC, and so is the printed date, for example "2031-04-09".
  if (FileTimeToSystemTime(&cert->pCertInfo->NotAfter, &st)) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    result.not_after = text;
  }
}

// Whether the certificate's subjectAltName holds this IP address (4 or 16 bytes).
bool HasIpAddress(PCCERT_CONTEXT cert, const unsigned char* ip, size_t size) {
  // A certificate without the extension, or with one that cannot be decoded, holds no address and
  // gives false.
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD bytes = 0;
  if (!ext || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &bytes)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // Comparing the length first keeps memcmp inside the entry and stops a 4-byte address from
    // matching the start of a 16-byte one.
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == size &&
            memcmp(entry.IPAddress.pbData, ip, size) == 0;
  }
  LocalFree(names);
  return found;
}

// Expiry, trust and the name, each on its own: the SSL policy alone stops at the first problem.
void VerifyCertificate(Handles& h, const TlsCheckRequest& request, TlsCheckResult& result) {
  // The call returns -1 before the validity period and 1 after it, so a certificate that is not
  // valid yet is also reported as expired.
  result.expired = CertVerifyTimeValidity(nullptr, h.cert->pCertInfo) != 0;
  // For CheckCertificate this is the store LoadCertificates made from the text, so the other
  // certificates there serve as intermediates.
  HCERTSTORE additional = h.cert->hCertStore;  // the intermediates the server sent
  if (!request.trust_anchors_pem.empty()) {
    h.anchors = LoadCertificates(request.trust_anchors_pem);
    // A collection searches several stores as one without copying them, so the chain engine sees
    // both the sent certificates and the given anchors. Its member stores stay open in Handles for
    // as long as it is used.
    h.extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (h.extra) {
      CertAddStoreToCollection(h.extra, h.cert->hCertStore, 0, 0);
      if (h.anchors) CertAddStoreToCollection(h.extra, h.anchors, 0, 0);
      additional = h.extra;
    }
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  // The chain must allow server authentication. A certificate issued for another purpose sets an
  // error bit that survives into other_status below.
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  // The zero flags request no revocation check. When no chain can be built there is nothing
  // further to examine: the function returns before the name is compared, and verified is not set.
  if (!CertGetCertificateChain(nullptr, h.cert, nullptr, additional, &para, 0, nullptr, &h.chain)) {
    result.untrusted = true;
    result.verify_error = "no certificate chain could be built (" + Hex(GetLastError()) + ")";
    return;
  }
  const DWORD status = h.chain->TrustStatus.dwErrorStatus;
  // This status covers the whole chain, so an expired intermediate marks the result as expired
  // even when the server's own certificate is in date.
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) result.expired = true;
  if (request.trust_anchors_pem.empty()) {
    result.untrusted = (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
  } else {
    // Given anchors replace the system's store: the chain must end at one of them.
    bool anchored = false;
    // The last element of the first simple chain is its top, and it must be the very certificate
    // found among the anchors. The system's untrusted-root bit is not consulted here, since a
    // private root sets it even when it was given. If no anchor could be read, h.anchors is null
    // and the result is untrusted.
    if (h.anchors && h.chain->cChain > 0 && h.chain->rgpChain[0]->cElement > 0) {
      const PCERT_SIMPLE_CHAIN simple = h.chain->rgpChain[0];
      PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      PCCERT_CONTEXT found = CertFindCertificateInStore(h.anchors, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root,
                                                        nullptr);
      // The search returns a reference of its own, released at once because only the match
      // matters.
      if (found) {
        anchored = true;
        CertFreeCertificateContext(found);
      }
    }
    result.untrusted = !anchored || (status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0;
  }
  // Removes the bits judged above and those about nesting and revocation, which do not count here.
  // What remains, such as an invalid signature or a wrong usage, prevents verified.
  const DWORD other_status = status & ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT |
                                                          CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_TIME_NESTED |
                                                          CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                                          CERT_TRUST_IS_OFFLINE_REVOCATION);

  // The name, with trust and dates left to the checks above. An IP address is matched against
  // the certificate's IP entries here: not every SSL policy does that (Wine's does not).
  std::wstring name = Wide(request.verify_name);
  // Large enough for either family. ip_size stays 0 for a DNS name, and the code below uses it to
  // tell the two cases apart.
  unsigned char ip[16];
  size_t ip_size = 0;
  if (InetPtonW(AF_INET, name.c_str(), ip) == 1) {
    ip_size = 4;
  } else if (InetPtonW(AF_INET6, name.c_str(), ip) == 1) {
    ip_size = 16;
  }
  if (ip_size) result.name_mismatch = !HasIpAddress(h.cert, ip, ip_size);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // Dates and unknown roots are ignored because the policy reports a single error: an expired
  // certificate could otherwise hide a wrong name. For an IP address the name check is off as
  // well, and no server name is passed, so its text is not compared as a DNS name.
  ssl.fdwChecks = kIgnoreUnknownCa | kIgnoreDateInvalid | kIgnoreRevocation | (ip_size ? kIgnoreNameInvalid : 0);
  ssl.pwszServerName = name.empty() || ip_size ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS policy_status{};
  policy_status.cbSize = sizeof(policy_status);
  bool other = other_status != 0;
  // A false return means the policy could not be evaluated at all; the verdict of a completed
  // check is in dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, h.chain, &policy, &policy_status)) {
    other = true;
  } else if (policy_status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    result.name_mismatch = true;
  } else if (policy_status.dwError != 0 && policy_status.dwError != static_cast<DWORD>(CERT_E_EXPIRED) &&
             policy_status.dwError != static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) &&
             policy_status.dwError != static_cast<DWORD>(CERT_E_CHAINING)) {
    // Reached only for errors that expired, untrusted and name_mismatch do not already express, so
    // the code itself goes into the message.
    other = true;
    result.verify_error = "certificate policy error " + Hex(policy_status.dwError);
  }
  result.verified = !result.expired && !result.untrusted && !result.name_mismatch && !other;
  // Only one reason is worded, in this order: a certificate that is both expired and issued for
  // another name reads as expired, though both flags are set. A policy error text written above is
  // kept.
  if (!result.verified && result.verify_error.empty()) {
    result.verify_error = result.expired       ? "certificate has expired"
                          : result.untrusted   ? "certificate is not trusted"
                          : result.name_mismatch ? "certificate is not valid for this name"
                                                 : "certificate chain error " + Hex(status);
  }
}

}  // namespace

// Failures up to the end of the handshake go to result.error; problems with the certificate go to
// verify_error and its flags. Handles releases whatever was obtained at every return.
TlsCheckResult CheckTls(TcpStream& stream, const TlsCheckRequest& request) {
  TlsCheckResult result;
  Handles h;
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // Manual validation keeps Schannel from rejecting the certificate itself, which would end the
  // handshake before it could be examined. The second flag stops it from picking a client
  // certificate by itself.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry{};
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                     nullptr, &cred, nullptr, nullptr, &h.credentials, &expiry);
  if (status != SEC_E_OK) {
    result.error = "TLS library could not start (" + Hex(static_cast<unsigned long>(status)) + ")";
    return result;
  }
  // Set only after success, so the destructor does not free credentials that were never acquired.
  h.have_credentials = true;

  // The ALPN offer goes in with the first call.
  std::vector<unsigned char> alpn_buffer;
  {
    std::string list;
    // Each protocol is written as a length byte and its name: "h2" takes 3 bytes and "http/1.1" 9,
    // together 12. Empty names and those over 255 bytes cannot be written this way and are
    // skipped.
    for (const std::string& a : request.alpn) {
      if (a.empty() || a.size() > 255) continue;
      list.push_back(static_cast<char>(a.size()));
      list += a;
    }
    if (!list.empty()) {
      // The structures end in variable-length arrays, so offsets are used instead of sizeof, which
      // would add padding. The header takes 4 + 6 = 10 bytes; with the 12-byte list above the
      // buffer has 22, and ProtocolListsSize is 6 + 12 = 18.
      const size_t header = offsetof(SEC_APPLICATION_PROTOCOLS, ProtocolLists) +
                            offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList);
      alpn_buffer.resize(header + list.size());
      auto* protocols = reinterpret_cast<SEC_APPLICATION_PROTOCOLS*>(alpn_buffer.data());
      protocols->ProtocolListsSize =
          static_cast<unsigned long>(offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList) + list.size());
      protocols->ProtocolLists[0].ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
      protocols->ProtocolLists[0].ProtocolListSize = static_cast<unsigned short>(list.size());
      memcpy(protocols->ProtocolLists[0].ProtocolList, list.data(), list.size());
    }
  }

  // This name goes to Schannel for the handshake; the certificate is compared with verify_name,
  // which may differ.
  std::wstring target = Wide(request.server_name);
  // ISC_REQ_ALLOCATE_MEMORY lets Schannel allocate the output tokens, which is why each one is
  // released with FreeContextBuffer.
  const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  // One deadline covers the whole handshake, so a server that sends a little at a time does not
  // extend it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
  std::string received;
  char chunk[16384];
  bool first = true;
  for (;;) {
    SecBuffer out_buffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out{SECBUFFER_VERSION, 1, out_buffers};
    // The buffers are rebuilt on each round because Schannel changes their types and sizes, and
    // because received may have moved its data since the last call.
    SecBuffer in_buffers[2] = {{static_cast<unsigned long>(received.size()), SECBUFFER_TOKEN, received.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer alpn_in[1] = {{static_cast<unsigned long>(alpn_buffer.size()), SECBUFFER_APPLICATION_PROTOCOLS,
                             alpn_buffer.data()}};
    SecBufferDesc alpn_desc{SECBUFFER_VERSION, 1, alpn_in};
    ULONG attributes = 0;
    // The first call has no context and no server data, only the ALPN offer if there is one. Later
    // calls pass the same context as input and output, with the received bytes.
    status = InitializeSecurityContextW(&h.credentials, first ? nullptr : &h.context,
                                        target.empty() ? nullptr : target.data(), wanted, 0, 0,
                                        first ? (alpn_buffer.empty() ? nullptr : &alpn_desc) : &in, 0, &h.context, &out,
                                        &attributes, nullptr);
    // Only a successful first call creates a context, so only then may the destructor delete it.
    if (first) h.have_context = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
    first = false;
    // The token is sent before the status is looked at, because the client's last message can come
    // together with SEC_E_OK. It is freed whether or not the sending worked.
    if (out_buffers[0].cbBuffer > 0 && out_buffers[0].pvBuffer) {
      const bool sent = stream.SendAll(std::string_view(static_cast<const char*>(out_buffers[0].pvBuffer),
                                                        out_buffers[0].cbBuffer));
      FreeContextBuffer(out_buffers[0].pvBuffer);
      if (!sent) {
        result.error = "connection reset during the handshake";
        return result;
      }
    }
    if (status == SEC_E_OK) break;
    if (status == SEC_I_CONTINUE_NEEDED) {
      // SECBUFFER_EXTRA counts the unused bytes at the end of the input: with 900 received and 200
      // extra, the first 700 are erased. On the first round in_buffers was not passed, so its type
      // is still EMPTY and the loop goes on to read.
      if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0) {
        received.erase(0, received.size() - in_buffers[1].cbBuffer);
        continue;  // a further message is already here
      }
      // Everything was consumed. After SEC_E_INCOMPLETE_MESSAGE the bytes are kept instead, and
      // the next ones are appended, because Schannel needs the message from its start.
      received.clear();
    } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
      result.error = "handshake failed (" + Hex(static_cast<unsigned long>(status)) + ")";
      return result;
    }
    const long n = ReceiveHandshakeBytes(stream, chunk, sizeof(chunk), request, deadline, result.error);
    if (n <= 0) return result;
    received.append(chunk, static_cast<size_t>(n));
  }

  // Set before the certificate is examined: a completed handshake with a bad certificate is still
  // reported as done.
  result.handshake_done = true;
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&h.context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
    result.version = VersionName(info.dwProtocol);
  }
  // The returned context is a reference that Handles has to free; its store holds the certificates
  // the server sent.
  if (QueryContextAttributesW(&h.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &h.cert) != SEC_E_OK || !h.cert) {
    h.cert = nullptr;
    result.verify_error = "the server sent no certificate";
    return result;
  }
  ReadCertificate(h.cert, result);
  VerifyCertificate(h, request, result);
  return result;
}

// Applies the checks of CheckTls to PEM text without a connection. The first certificate that
// loads is the one checked, so it has to come before its intermediates. The handshake and version
// fields are not filled in here.
TlsCheckResult CheckCertificate(const std::string& chain_pem, const std::string& verify_name,
                                const std::string& trust_anchors_pem) {
  TlsCheckResult result;
  Handles h;
  h.sent = LoadCertificates(chain_pem, &h.cert);
  if (!h.sent || !h.cert) {
    result.error = "no certificate in the text";
    return result;
  }
  // VerifyCertificate reads just these two fields of the request, so the connection settings can
  // keep their defaults.
  TlsCheckRequest request;
  request.verify_name = verify_name;
  request.trust_anchors_pem = trust_anchors_pem;
  ReadCertificate(h.cert, result);
  VerifyCertificate(h, request, result);
  return result;
}

}  // namespace velmora::platform
