// Device facts on Windows: MachineGuid and CurrentBuildNumber from the 64-bit registry view,
// the computer names, CNG SHA-256 and the system-preferred random generator.
#include "platform/device_info.h"
#include "platform/windows/utf16.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace velmora::platform {
namespace {

// A REG_SZ value of HKLM in the 64-bit view, read into a buffer of buffer_bytes.
std::optional<std::string> ReadMachineString(const wchar_t* key, const wchar_t* value, DWORD buffer_bytes) {
  // One element beyond buffer_bytes keeps a zero after the data: 256 bytes give 129 elements.
  std::vector<wchar_t> buffer(buffer_bytes / sizeof(wchar_t) + 1, L'\0');
  // Goes in as the capacity in bytes and comes back as the bytes stored, terminator included,
  // hence the trimming below.
  DWORD size = buffer_bytes;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                            buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  size_t chars = size / sizeof(wchar_t);
  while (chars > 0 && buffer[chars - 1] == L'\0') --chars;
  return Narrow(buffer.data(), chars);
}

}  // namespace

std::optional<std::string> ReadMachineId() {
  auto id = ReadMachineString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", 256);
  // An empty value counts as missing, so a returned id is never empty.
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::string ReadHostName() {
  wchar_t dns[256] = {};
  DWORD size = 256;
  // On success size is the length without the terminator, so it can be passed on as it is.
  if (GetComputerNameExW(ComputerNameDnsHostname, dns, &size) && size > 0) return Narrow(dns, size);
  wchar_t netbios[16] = {};
  // The first call may have overwritten size, so it is set again: 15 characters of a NetBIOS name
  // plus the terminator.
  size = 16;
  if (GetComputerNameW(netbios, &size) && size > 0) return Narrow(netbios, size);
  return "";
}

const char* DeviceOsName() { return "Windows"; }
const char* DefaultComputerName() { return "Windows-PC"; }
bool OsVersionIsBuildNumber() { return true; }

std::optional<std::string> ReadOsVersionValue() {
  return ReadMachineString(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber", 128);
}

std::optional<std::array<unsigned char, 32>> Sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no object buffer given, CNG allocates the hash object itself and frees it in
  // BCryptDestroyHash.
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  if (ok) {
    // Finishing runs only if the data was accepted; on either outcome the hash is destroyed before
    // its provider is closed.
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                        static_cast<ULONG>(bytes.size()), 0) == 0 &&
         BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return digest;
}

bool RandomBytes(unsigned char* out, size_t count) {
  // The null algorithm handle is valid only together with this flag.
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace velmora::platform
